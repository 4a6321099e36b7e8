// Reading the XML parts of a package as an XML parser reads them: the part's
// encoding from its byte order mark and declaration, its text decoded to
// UTF-8 here (so that every reader of the part, streamed or held, sees the
// same text), and its markup read by expat with namespaces.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

struct VocabularyNamespaces {
  Vocabulary vocabulary;
  const char* transitional;
  const char* strict;
};
const VocabularyNamespaces kVocabularies[] = {
    {Vocabulary::kWordprocessing, "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
     "http://purl.oclc.org/ooxml/wordprocessingml/main"},
    {Vocabulary::kSpreadsheet, "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
     "http://purl.oclc.org/ooxml/spreadsheetml/main"},
    {Vocabulary::kPresentation, "http://schemas.openxmlformats.org/presentationml/2006/main",
     "http://purl.oclc.org/ooxml/presentationml/main"},
    {Vocabulary::kDocumentRelationships, "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     "http://purl.oclc.org/ooxml/officeDocument/relationships"},
    {Vocabulary::kExtendedProperties, "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/extendedProperties"},
};

// How much of a part's head its declaration may take: a real one takes
// some fifty bytes.
constexpr size_t kMostHead = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of the declaration's encoding pseudo-attribute, "" when there is
// no declaration or it names none; nothing when the declaration has not
// ended within the head (`whole`: the head is the whole part, and what has
// not ended is none). A declaration written wrongly otherwise is the
// parser's to refuse.
std::optional<std::string> declaredEncoding(std::string_view head, bool whole = false) {
  if (head.size() < 6) {
    const std::string_view opening = std::string_view("<?xml").substr(0, std::min<size_t>(5, head.size()));
    if (!whole && !head.empty() && head.substr(0, opening.size()) == opening) return std::nullopt;
    return std::string();
  }
  if (head.substr(0, 5) != "<?xml" || !isSpace(head[5])) return std::string();
  const size_t end = head.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view decl = head.substr(5, end - 5);
  for (size_t i = 0; i < decl.size();) {
    while (i < decl.size() && isSpace(decl[i])) ++i;
    const size_t nameAt = i;
    while (i < decl.size() && !isSpace(decl[i]) && decl[i] != '=') ++i;
    const std::string_view name = decl.substr(nameAt, i - nameAt);
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return std::string();
    ++i;
    while (i < decl.size() && isSpace(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::string();
    const char quote = decl[i++];
    const size_t close = decl.find(quote, i);
    if (close == std::string_view::npos) return std::string();
    if (name == "encoding") return std::string(decl.substr(i, close - i));
    i = close + 1;
  }
  return std::string();
}

bool oneOf(std::string_view name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (common::EqualFold(name, n)) return true;
  return false;
}

bool startsWith(common::ByteView b, std::initializer_list<uint8_t> bytes) {
  if (b.size() < bytes.size()) return false;
  size_t i = 0;
  for (uint8_t c : bytes)
    if (b[i++] != c) return false;
  return true;
}

}  // namespace

bool InVocabulary(std::string_view namespaceUri, Vocabulary v) {
  for (const VocabularyNamespaces& n : kVocabularies)
    if (n.vocabulary == v) return namespaceUri == n.transitional || namespaceUri == n.strict;
  return false;
}

const char* XmlEncodingName(XmlEncoding e) {
  switch (e) {
    case XmlEncoding::kUTF8:
      return "UTF-8";
    case XmlEncoding::kUTF16LE:
      return "UTF-16LE";
    case XmlEncoding::kUTF16BE:
      return "UTF-16BE";
    case XmlEncoding::kLatin1:
      return "ISO-8859-1";
    case XmlEncoding::kASCII:
      return "US-ASCII";
    case XmlEncoding::kWindows1250:
      return "windows-1250";
    case XmlEncoding::kWindows1251:
      return "windows-1251";
    case XmlEncoding::kWindows1252:
      return "windows-1252";
    case XmlEncoding::kWindows1253:
      return "windows-1253";
    case XmlEncoding::kWindows1254:
      return "windows-1254";
    case XmlEncoding::kWindows1255:
      return "windows-1255";
    case XmlEncoding::kWindows1256:
      return "windows-1256";
    case XmlEncoding::kWindows1257:
      return "windows-1257";
    case XmlEncoding::kWindows1258:
      return "windows-1258";
  }
  return "";
}

namespace {

// What the first bytes of a part say before its declaration is read: an
// encoding of four-byte units or EBCDIC (not read), UTF-16 of either byte
// order, or bytes of 8 bits; with the head as characters of one byte each,
// enough to read the declaration.
struct Head {
  const char* notRead = nullptr;
  bool utf16 = false, bigEndian = false, bom8 = false;
  std::string text;
};

Head headOf(common::ByteView b) {
  Head h;
  if (startsWith(b, {0x00, 0x00, 0xFE, 0xFF}) || startsWith(b, {0xFF, 0xFE, 0x00, 0x00}) ||
      startsWith(b, {0x00, 0x00, 0x00, 0x3C}) || startsWith(b, {0x3C, 0x00, 0x00, 0x00}) ||
      startsWith(b, {0x00, 0x00, 0x3C, 0x00}) || startsWith(b, {0x00, 0x3C, 0x00, 0x00})) {
    h.notRead = "UCS-4";
    return h;
  }
  if (startsWith(b, {0x4C, 0x6F, 0xA7, 0x94})) {
    h.notRead = "EBCDIC";
    return h;
  }
  size_t skip = 0;
  if (startsWith(b, {0xEF, 0xBB, 0xBF})) {
    h.bom8 = true;
    skip = 3;
  } else if (startsWith(b, {0xFE, 0xFF}) || startsWith(b, {0xFF, 0xFE})) {
    h.utf16 = true;
    h.bigEndian = b[0] == 0xFE;
    skip = 2;
  } else if (startsWith(b, {0x3C, 0x00}) || startsWith(b, {0x00, 0x3C})) {
    // "<" in UTF-16 without a mark, as expat and LibreOffice take it.
    h.utf16 = true;
    h.bigEndian = b[0] == 0x00;
  }
  if (h.utf16) {
    for (size_t i = skip; i + 1 < b.size() && h.text.size() < kMostHead; i += 2) {
      const uint16_t unit = h.bigEndian ? uint16_t(b[i] << 8 | b[i + 1]) : uint16_t(b[i + 1] << 8 | b[i]);
      h.text += unit < 0x80 ? char(unit) : '?';
    }
  } else {
    h.text.assign(reinterpret_cast<const char*>(b.data()) + skip, std::min(b.size() - skip, kMostHead));
  }
  return h;
}

// Whether the first bytes of a part say all its declaration says.
bool headComplete(common::ByteView b) {
  if (b.size() < 4) return false;
  const Head h = headOf(b);
  return h.notRead || h.text.size() >= kMostHead || declaredEncoding(h.text).has_value();
}

}  // namespace

Result<XmlEncoding> XmlEncodingOf(common::ByteView b, bool whole) {
  auto notRead = [](std::string_view name) -> Result<XmlEncoding> {
    return Fail("XML in encoding " + std::string(name) + " is not read");
  };
  const Head h = headOf(b);
  if (h.notRead) return notRead(h.notRead);
  std::optional<std::string> declared = declaredEncoding(h.text, whole);
  if (!declared) {
    if (whole || h.text.size() >= kMostHead) return Fail("XML declaration does not end in its first 4 KiB");
    return Fail("XML declaration cut short");
  }
  const std::string& d = *declared;
  auto mismatch = [&](const char* written) -> Result<XmlEncoding> {
    return Fail("XML declared in " + d + " but written in " + written);
  };
  if (h.utf16) {
    if (!d.empty() && !oneOf(d, {"UTF-16", h.bigEndian ? "UTF-16BE" : "UTF-16LE", "ISO-10646-UCS-2", "UCS-2"}))
      return mismatch(h.bigEndian ? "UTF-16BE" : "UTF-16LE");
    return h.bigEndian ? XmlEncoding::kUTF16BE : XmlEncoding::kUTF16LE;
  }
  if (d.empty() || oneOf(d, {"UTF-8", "UTF8"})) return XmlEncoding::kUTF8;
  if (h.bom8) return mismatch("UTF-8");
  if (oneOf(d, {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "latin1", "l1", "IBM819", "CP819", "iso-ir-100", "csISOLatin1"}))
    return XmlEncoding::kLatin1;
  if (oneOf(d, {"US-ASCII", "ASCII", "ANSI_X3.4-1968", "iso-ir-6", "us", "IBM367", "cp367", "csASCII"}))
    return XmlEncoding::kASCII;
  if (oneOf(d, {"UTF-16", "UTF-16LE", "UTF-16BE", "ISO-10646-UCS-2", "UCS-2"})) return mismatch("bytes of 8 bits");
  // windows-1252, cp1252 and x-cp1252, as the character sets are named.
  for (const char* prefix : {"windows-", "cp", "x-cp"}) {
    const size_t n = std::strlen(prefix);
    if (d.size() == n + 4 && common::EqualFold(std::string_view(d).substr(0, n), prefix) &&
        d.compare(n, 3, "125") == 0 && d[n + 3] >= '0' && d[n + 3] <= '8')
      return XmlEncoding(1250 + (d[n + 3] - '0'));
  }
  return notRead(d);
}

// ---------------------------------------------------------------------------
// Decoding.

Error XmlDecoder::decide(bool whole) {
  auto e = XmlEncodingOf(common::View(head_), whole);
  if (!e) return e.error();
  encoding_ = *e;
  decided_ = true;
  std::string head = std::move(head_);
  head_.clear();
  size_t skip = 0;
  if (encoding_ == XmlEncoding::kUTF8 && head.size() >= 3 && uint8_t(head[0]) == 0xEF && uint8_t(head[1]) == 0xBB &&
      uint8_t(head[2]) == 0xBF)
    skip = 3;
  if ((encoding_ == XmlEncoding::kUTF16LE && head.size() >= 2 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xFE) ||
      (encoding_ == XmlEncoding::kUTF16BE && head.size() >= 2 && uint8_t(head[0]) == 0xFE && uint8_t(head[1]) == 0xFF))
    skip = 2;
  head.erase(0, skip);
  head_ = std::move(head);  // decoded by the caller
  return NoError();
}

Error XmlDecoder::decode(common::ByteView bytes, std::string& out) {
  switch (encoding_) {
    case XmlEncoding::kUTF8:
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return NoError();
    case XmlEncoding::kASCII:
      for (uint8_t c : bytes) {
        if (c >= 0x80) return Fail("XML declared in US-ASCII holds a byte of 8 bits");
        out += char(c);
      }
      return NoError();
    case XmlEncoding::kLatin1:
      for (uint8_t c : bytes) common::AppendUTF8(out, c);
      return NoError();
    case XmlEncoding::kWindows1250:
    case XmlEncoding::kWindows1251:
    case XmlEncoding::kWindows1252:
    case XmlEncoding::kWindows1253:
    case XmlEncoding::kWindows1254:
    case XmlEncoding::kWindows1255:
    case XmlEncoding::kWindows1256:
    case XmlEncoding::kWindows1257:
    case XmlEncoding::kWindows1258: {
      // A character a byte: each piece decodes by itself.
      auto text = common::ConvertToUTF8String(bytes, int(encoding_));
      if (!text) return text.error();
      out += *text;
      return NoError();
    }
    case XmlEncoding::kUTF16LE:
    case XmlEncoding::kUTF16BE: {
      const bool big = encoding_ == XmlEncoding::kUTF16BE;
      size_t i = 0;
      auto unitAt = [&](uint8_t first, uint8_t second) -> uint16_t {
        return big ? uint16_t(first << 8 | second) : uint16_t(second << 8 | first);
      };
      while (i < bytes.size()) {
        uint16_t unit;
        if (carry_ >= 0) {
          unit = unitAt(uint8_t(carry_), bytes[i]);
          carry_ = -1;
          i += 1;
        } else if (i + 1 < bytes.size()) {
          unit = unitAt(bytes[i], bytes[i + 1]);
          i += 2;
        } else {
          carry_ = bytes[i];
          break;
        }
        if (highSurrogate_) {
          if (unit < 0xDC00 || unit > 0xDFFF) return Fail("UTF-16 with an unpaired surrogate");
          common::AppendUTF8(out, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
          highSurrogate_ = 0;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
          highSurrogate_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return Fail("UTF-16 with an unpaired surrogate");
        } else {
          common::AppendUTF8(out, unit);
        }
      }
      return NoError();
    }
  }
  return NoError();
}

Error XmlDecoder::Take(common::ByteView piece, std::string& out) {
  if (!decided_) {
    // Enough to know: four bytes, and the declaration's end when there is
    // one (or as much of the head as it may take, two bytes a character);
    // only that much of a piece is held, the rest decoded where it is.
    const size_t most = 2 * kMostHead + 8;
    const size_t take = std::min(piece.size(), most - std::min(most, head_.size()));
    head_.append(reinterpret_cast<const char*>(piece.data()), take);
    if (!headComplete(common::View(head_))) return NoError();
    if (Error e = decide(false)) return e;
    std::string head = std::move(head_);
    head_.clear();
    if (Error e = decode(common::View(head), out)) return e;
    piece = piece.subspan(take);
  }
  return decode(piece, out);
}

Error XmlDecoder::Finish(std::string& out) {
  if (!decided_) {
    if (Error e = decide(true)) return e;
    std::string head = std::move(head_);
    head_.clear();
    if (Error e = decode(common::View(head), out)) return e;
  }
  if (carry_ >= 0) return Fail("UTF-16 with an odd last byte");
  if (highSurrogate_) return Fail("UTF-16 with an unpaired surrogate");
  return NoError();
}

Result<XML_TEXT> DecodeXmlPart(common::ByteView part) {
  XmlDecoder d;
  XML_TEXT text;
  auto e = XmlEncodingOf(part, true);
  if (!e) return e.error();
  // UTF-8, the common case, is copied once.
  if (*e == XmlEncoding::kUTF8) {
    const size_t skip = startsWith(part, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    text.Text.assign(reinterpret_cast<const char*>(part.data()) + skip, part.size() - skip);
    return text;
  }
  text.Text.reserve(part.size());
  if (Error err = d.Take(part, text.Text)) return err;
  if (Error err = d.Finish(text.Text)) return err;
  text.Encoding = d.Encoding();
  return text;
}

std::string AsUTF8Part(const XML_TEXT& text) {
  if (text.Encoding == XmlEncoding::kUTF8) return text.Text;
  const std::string_view t = text.Text;
  std::optional<std::string> declared = declaredEncoding(t.substr(0, kMostHead));
  if (!declared || declared->empty()) return text.Text;
  // The encoding pseudo-attribute's value, which the declaration holds once.
  const size_t end = t.find("?>");
  const size_t name = t.substr(0, end).find("encoding");
  const size_t quote = t.find_first_of("\"'", name);
  const size_t value = quote + 1;
  const size_t close = t.find(t[quote], value);
  return text.Text.substr(0, value) + "UTF-8" + text.Text.substr(close);
}

const XML_ATTRIBUTE* FindAttribute(const std::vector<XML_ATTRIBUTE>& attrs, std::string_view ns, std::string_view local) {
  for (const XML_ATTRIBUTE& a : attrs)
    if (a.Name.Local == local && a.Name.Namespace == ns) return &a;
  return nullptr;
}

const XML_ATTRIBUTE* FindAttribute(const std::vector<XML_ATTRIBUTE>& attrs, Vocabulary v, std::string_view local) {
  for (const XML_ATTRIBUTE& a : attrs)
    if (a.Name.Local == local && InVocabulary(a.Name.Namespace, v)) return &a;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The parser.
//
// Expat reads the markup without its namespace processing, which costs some
// 40% of the reading of dense markup (it expands every name and checks the
// attributes by their expanded names in tables of its own); the names are
// resolved here instead, as the namespaces in XML 1.0 recommendation and
// expat's own processing take them: a prefix is bound by the xmlns:prefix
// attributes of its element and its ancestors, an unprefixed element name
// is in the default namespace, an unprefixed attribute in none; "xml" is
// bound for every part; an unbound prefix, a name with more than one colon
// or none on either side of it, a prefix declared empty, the reserved
// prefixes and namespaces bound otherwise, and two attributes of one
// expanded name are errors, as they are to expat.

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// A name with no colon, or one with a colon between two parts of its own.
bool wellFormedQName(std::string_view name, size_t colon) {
  if (colon == std::string_view::npos) return true;
  return colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string_view::npos;
}

}  // namespace

struct XmlReader::Parser {
  XML_Parser p = nullptr;
  XmlReader* owner = nullptr;
  std::vector<XML_ATTRIBUTE> attrs;
  std::vector<XML_DECLARATION> declarations;
  // Events so far, and where the piece began in which the last one ended
  // (it ended there or after): markup that runs on past kMostMarkup
  // without one is held whole by the parser. Counted, not asked of the
  // parser at each event, which costs a tenth of the reading of empty
  // elements.
  uint64_t events = 0;
  uint64_t lastEventEnd = 0;
  bool doctype = false;
  // An error of the names (see above), or the bound of nesting (a cut),
  // which stopped the parser.
  std::string nameError;
  bool nameCut = false;

  // The namespaces bound, innermost last, each with the depth of the
  // element that binds it and the binding of its prefix it hides (-1:
  // none); the innermost binding of each prefix by its name (a view of the
  // binding's own prefix: a deque keeps its elements in place).
  struct Binding {
    std::string prefix, uri;
    size_t depth = 0;
    ptrdiff_t hidden = -1;
  };
  std::deque<Binding> bindings;
  std::unordered_map<std::string_view, size_t> innermost;
  size_t depth = 0;
  // The prefix resolved last and its namespace, until the bindings change:
  // the markup of a part spells most of its names with one prefix.
  std::string_view lastPrefix;
  std::string_view lastUri;
  bool lastValid = false;

  ~Parser() {
    if (p) XML_ParserFree(p);
  }
  void seen() { ++events; }

  void refuse(XML_Error code) {
    nameError = std::string(XML_ErrorString(code)) + " at line " + std::to_string(XML_GetCurrentLineNumber(p)) +
                ", column " + std::to_string(XML_GetCurrentColumnNumber(p));
    XML_StopParser(p, XML_FALSE);
  }

  bool bind(std::string_view prefix, std::string_view uri) {
    const bool xmlPrefix = prefix == "xml";
    if (prefix == "xmlns") return refuse(XML_ERROR_RESERVED_PREFIX_XMLNS), false;
    if (xmlPrefix != (uri == kXmlNamespace)) {
      refuse(xmlPrefix ? XML_ERROR_RESERVED_PREFIX_XML : XML_ERROR_RESERVED_NAMESPACE_URI);
      return false;
    }
    if (uri == kXmlnsNamespace) return refuse(XML_ERROR_RESERVED_NAMESPACE_URI), false;
    if (uri.empty() && !prefix.empty()) return refuse(XML_ERROR_UNDECLARING_PREFIX), false;
    if (xmlPrefix) return true;  // bound already, to itself
    Binding& b = bindings.emplace_back();
    b.prefix = prefix;
    b.uri = uri;
    b.depth = depth;
    auto [at, fresh] = innermost.try_emplace(b.prefix, bindings.size() - 1);
    if (!fresh) {
      b.hidden = ptrdiff_t(at->second);
      at->second = bindings.size() - 1;
    }
    lastValid = false;
    return true;
  }
  void unbindTo(size_t d) {
    while (!bindings.empty() && bindings.back().depth > d) {
      const Binding& b = bindings.back();
      innermost.erase(b.prefix);
      if (b.hidden >= 0) innermost.emplace(bindings[size_t(b.hidden)].prefix, size_t(b.hidden));
      bindings.pop_back();
      lastValid = false;
    }
  }
  // The namespace of a prefix ("": the default one), false when unbound.
  bool uriOf(std::string_view prefix, std::string_view& uri) {
    if (lastValid && prefix == lastPrefix) {
      uri = lastUri;
      return true;
    }
    if (prefix == "xml") {
      uri = kXmlNamespace;
      return true;
    }
    auto at = innermost.find(prefix);
    if (at == innermost.end()) {
      if (!prefix.empty()) return false;
      uri = std::string_view();
    } else {
      uri = bindings[at->second].uri;
    }
    lastPrefix = at == innermost.end() ? std::string_view() : std::string_view(bindings[at->second].prefix);
    lastUri = uri;
    lastValid = true;
    return true;
  }
  // A qualified name as namespace, local name and prefix; false (and the
  // parser stopped) for a name that is not one, or an unbound prefix.
  bool resolve(const char* qname, bool attribute, XML_NAME& name) {
    // One pass over the name (most are a few letters): its length and its
    // colons.
    size_t size = 0, colon = std::string_view::npos;
    bool colons = false;
    for (; qname[size]; ++size) {
      if (qname[size] != ':') continue;
      if (colon == std::string_view::npos) colon = size;
      else colons = true;
    }
    const std::string_view q(qname, size);
    if (colons || colon == 0 || colon + 1 == size) return refuse(XML_ERROR_INVALID_TOKEN), false;
    if (colon == std::string_view::npos) {
      name.Local = q;
      name.Prefix = std::string_view();
      if (attribute) {
        name.Namespace = std::string_view();
        return true;
      }
      return uriOf(std::string_view(), name.Namespace);
    }
    name.Prefix = q.substr(0, colon);
    name.Local = q.substr(colon + 1);
    if (!uriOf(name.Prefix, name.Namespace)) return refuse(XML_ERROR_UNBOUND_PREFIX), false;
    return true;
  }

  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Parser& self = *static_cast<Parser*>(data);
    if (!self.nameError.empty()) return;
    self.seen();
    if (++self.depth > kMostDepth) {
      self.nameError = "elements nested deeper than " + std::to_string(kMostDepth) + " are not read";
      self.nameCut = true;
      XML_StopParser(self.p, XML_FALSE);
      return;
    }
    // The element's own declarations first: they hold for its names.
    self.declarations.clear();
    size_t plain = 0;  // attributes that are no declaration
    for (size_t i = 0; atts[i]; i += 2) {
      const std::string_view a(atts[i]);
      if (a.size() < 5 || a.compare(0, 5, "xmlns") != 0 || (a.size() > 5 && a[5] != ':')) {
        ++plain;
        continue;
      }
      const std::string_view prefix = a.size() > 5 ? a.substr(6) : std::string_view();
      if (a.size() > 5 && !wellFormedQName(a, 5)) return self.refuse(XML_ERROR_INVALID_TOKEN);
      if (!self.bind(prefix, atts[i + 1])) return;
      self.declarations.push_back({prefix, std::string_view(atts[i + 1])});
    }
    XML_NAME element;
    if (!self.resolve(name, false, element)) return;
    self.attrs.clear();
    size_t prefixed = 0;
    for (size_t i = 0; atts[i] && self.attrs.size() < plain; i += 2) {
      const std::string_view a(atts[i]);
      if (a.size() >= 5 && a.compare(0, 5, "xmlns") == 0 && (a.size() == 5 || a[5] == ':')) continue;
      XML_NAME n;
      if (!self.resolve(atts[i], true, n)) return;
      prefixed += !n.Prefix.empty();
      self.attrs.push_back({n, std::string_view(atts[i + 1])});
    }
    // Attributes of one qualified name the parser refused already; those
    // of two prefixes bound to one namespace meet here.
    if (prefixed > 1 && self.sameExpandedNames()) return self.refuse(XML_ERROR_DUPLICATE_ATTRIBUTE);
    self.owner->events_.StartElement(element, self.attrs);
    self.declarations.clear();
  }
  bool sameExpandedNames() const {
    std::vector<std::pair<std::string_view, std::string_view>> names;
    for (const XML_ATTRIBUTE& a : attrs)
      if (!a.Name.Prefix.empty()) names.emplace_back(a.Name.Namespace, a.Name.Local);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
  }
  static void XMLCALL onEnd(void* data, const XML_Char* name) {
    Parser& self = *static_cast<Parser*>(data);
    if (!self.nameError.empty()) return;
    self.seen();
    XML_NAME element;
    // The start tag's name was resolved under the same bindings.
    if (!self.resolve(name, false, element)) return;
    self.owner->events_.EndElement(element);
    --self.depth;
    if (!self.bindings.empty() && self.bindings.back().depth > self.depth) self.unbindTo(self.depth);
  }
  static void XMLCALL onText(void* data, const XML_Char* s, int len) {
    Parser& self = *static_cast<Parser*>(data);
    self.seen();
    self.owner->events_.Text(std::string_view(s, size_t(std::max(len, 0))));
  }
  static void XMLCALL onComment(void* data, const XML_Char*) { static_cast<Parser*>(data)->seen(); }
  static void XMLCALL onInstruction(void* data, const XML_Char* target, const XML_Char*) {
    Parser& self = *static_cast<Parser*>(data);
    self.seen();
    // A target is a name without a colon.
    if (std::strchr(target, ':')) self.refuse(XML_ERROR_INVALID_TOKEN);
  }
  // A document type may declare entities, internal or loaded from outside:
  // none is read.
  static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Parser& self = *static_cast<Parser*>(data);
    self.doctype = true;
    XML_StopParser(self.p, XML_FALSE);
  }
};

XmlReader::XmlReader(XmlEvents& events, Input input) : events_(events), input_(input), parser_(std::make_unique<Parser>()) {
  parser_->owner = this;
  // The text reaches the parser decoded: its declaration's encoding is
  // not read again.
  parser_->p = XML_ParserCreate("UTF-8");
  if (!parser_->p) throw std::bad_alloc();
  XML_SetUserData(parser_->p, parser_.get());
  XML_SetElementHandler(parser_->p, Parser::onStart, Parser::onEnd);
  XML_SetCharacterDataHandler(parser_->p, Parser::onText);
  XML_SetCommentHandler(parser_->p, Parser::onComment);
  XML_SetProcessingInstructionHandler(parser_->p, Parser::onInstruction);
  XML_SetStartDoctypeDeclHandler(parser_->p, Parser::onDoctype);
  XML_SetParamEntityParsing(parser_->p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlReader::~XmlReader() = default;

const std::vector<XML_DECLARATION>& XmlReader::Declarations() const { return parser_->declarations; }

uint64_t XmlReader::EventOffset() const {
  const XML_Index at = XML_GetCurrentByteIndex(parser_->p);
  return at < 0 ? 0 : uint64_t(at);
}
uint64_t XmlReader::EventSize() const { return uint64_t(std::max(0, XML_GetCurrentByteCount(parser_->p))); }

void XmlReader::Stop() {
  if (stopped_ || failed_) return;
  stopped_ = true;
  XML_StopParser(parser_->p, XML_FALSE);
}

void XmlReader::fail(std::string error, bool cut) {
  if (failed_) return;
  failed_ = true;
  cut_ = cut;
  error_ = std::move(error);
}

bool XmlReader::feed(std::string_view text, bool last) {
  if (failed_ || stopped_) return false;
  // Within the limit; what lies beyond is not read.
  bool beyond = false;
  if (text.size() > limit_ - std::min(limit_, fed_)) {
    text = text.substr(0, size_t(limit_ - std::min(limit_, fed_)));
    beyond = true;
    last = false;
  }
  // Fed in pieces of at most 1 MiB (expat takes an int).
  do {
    const size_t n = std::min<size_t>(text.size(), size_t(1) << 20);
    const bool final = last && n == text.size();
    const uint64_t eventsBefore = parser_->events;
    const XML_Status s = XML_Parse(parser_->p, text.data(), int(n), final ? XML_TRUE : XML_FALSE);
    if (parser_->events != eventsBefore) parser_->lastEventEnd = fed_;
    fed_ += n;
    text.remove_prefix(n);
    if (stopped_) return false;
    if (s == XML_STATUS_ERROR) {
      if (!parser_->nameError.empty()) {
        fail(parser_->nameError, parser_->nameCut);
      } else if (parser_->doctype) {
        fail("a document type declaration is not read", false);
      } else if (XML_GetErrorCode(parser_->p) == XML_ERROR_NO_MEMORY) {
        throw std::bad_alloc();
      } else {
        fail(std::string(XML_ErrorString(XML_GetErrorCode(parser_->p))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser_->p)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser_->p)),
             false);
      }
      return false;
    }
    if (fed_ - std::min(fed_, parser_->lastEventEnd) > kMostMarkup) {
      fail("markup of more than " + common::SizeText(int64_t(kMostMarkup)) + " is not read", true);
      return false;
    }
  } while (!text.empty());
  if (beyond) {
    fail("XML beyond " + common::SizeText(int64_t(limit_)) + " is not read", true);
    return false;
  }
  return true;
}

bool XmlReader::Take(common::ByteView piece) {
  if (failed_ || stopped_ || finished_) return false;
  if (input_ == Input::kDecoded) return feed(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), false);
  const uint64_t room = limit_ - std::min(limit_, taken_);
  const bool beyond = piece.size() > room;
  if (beyond) piece = piece.first(size_t(room));
  taken_ += piece.size();
  decoded_.clear();
  if (Error e = decoder_.Take(piece, decoded_)) {
    fail(e.text(), false);
    return false;
  }
  if (!feed(decoded_, false)) return false;
  if (beyond) {
    fail("XML beyond " + common::SizeText(int64_t(limit_)) + " is not read", true);
    return false;
  }
  return true;
}

Error XmlReader::Finish() {
  if (!finished_ && !failed_ && !stopped_) {
    finished_ = true;
    decoded_.clear();
    if (input_ == Input::kStored) {
      if (Error e = decoder_.Finish(decoded_)) fail(e.text(), false);
    }
    if (!failed_) feed(decoded_, true);
  }
  if (failed_) return Fail(error_);
  return NoError();
}

Error ReadXml(std::string_view text, XmlEvents& events, XmlReader::Input input) {
  XmlReader reader(events, input);
  (void)reader.Take(common::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return reader.Finish();
}

Error ForEachPiece(const ooxmlZip::File& part, const std::function<bool(common::ByteView)>& take) {
  auto opened = part.Open();
  if (!opened) return opened.error();
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) {
      (void)in->Close();
      return n.error();
    }
    if (*n == 0) break;
    if (!take(common::ByteView(buf.data(), *n))) {
      (void)in->Close();
      return NoError();
    }
  }
  return in->Close();
}

Error ForEachPiece(const ooxmlZip::Reader& zip, const std::string& name,
                   const std::function<bool(common::ByteView)>& take) {
  const ooxmlZip::File* part = zip.Find(name);
  if (!part || part->IsDir()) return Fail("archive is empty");
  return ForEachPiece(*part, take);
}

Error ReadXmlPart(const ooxmlZip::Reader& zip, const std::string& name, XmlReader& reader) {
  if (Error e = ForEachPiece(zip, name, [&](common::ByteView piece) { return reader.Take(piece); })) {
    // A member cut short or damaged: what was read counts, the rest is not
    // read.
    (void)reader.Finish();
    return e;
  }
  return reader.Finish();
}

Result<bool> XmlPartHolds(const ooxmlZip::Reader& zip, const std::string& name,
                          std::initializer_list<std::initializer_list<std::string_view>> groups) {
  size_t longest = 1;
  for (const auto& group : groups)
    for (std::string_view w : group) longest = std::max(longest, w.size());
  std::vector<bool> held(groups.size(), false);
  size_t left = groups.size();
  XmlDecoder decoder;
  std::string window, decoded;
  Error decodeError;
  auto search = [&](std::string& text) {
    const std::string lower = common::ToLower(text);
    size_t g = 0;
    for (const auto& group : groups) {
      for (std::string_view w : group) {
        if (held[g] || lower.find(w) == std::string::npos) continue;
        held[g] = true;
        --left;
      }
      ++g;
    }
    // What a word may begin with stays for the next piece.
    text.erase(0, text.size() - std::min(text.size(), longest - 1));
  };
  Error read = ForEachPiece(zip, name, [&](common::ByteView piece) {
    decoded.clear();
    if (Error e = decoder.Take(piece, decoded)) {
      decodeError = e;
      return false;
    }
    window += decoded;
    search(window);
    return left > 0;
  });
  if (decodeError) return decodeError;
  if (read) return read;
  if (left > 0) {
    decoded.clear();
    if (Error e = decoder.Finish(decoded)) return e;
    window += decoded;
    search(window);
  }
  return left == 0;
}

namespace {

// What a group's reading left: the first part and how many, for the note.
struct Unread {
  size_t count = 0;
  std::string first, why;
  void Add(const std::string& part, const Error& e) {
    if (!count++) first = part, why = e.text();
  }
  void Note(const char* what) const {
    if (!count) return;
    common::NoteScanCut(std::string(what) + " were not read: " + first + " (" + why + ")" +
                        (count > 1 ? " and " + std::to_string(count - 1) + " more" : ""));
  }
};

}  // namespace

uint64_t XmlReadBudget(const ooxmlZip::Reader& zip) {
  return std::max(kMinXmlReadBudget, PartGroupBudget(zip, kMostXmlReadBudget));
}

bool ReadXmlGroup(const ooxmlZip::Reader& zip, const std::vector<std::string>& parts,
                  std::initializer_list<std::initializer_list<std::string_view>> holds, const char* what,
                  const std::function<XmlEvents&()>& events,
                  const std::function<bool(const std::string&, XmlReader&, Error&)>& read) {
  const uint64_t budget = XmlReadBudget(zip);
  uint64_t left = budget;
  Unread unread;
  for (const std::string& part : parts) {
    auto worth = XmlPartHolds(zip, part, holds);
    if (!worth) {
      unread.Add(part, worth.error());
      continue;
    }
    if (!*worth) continue;
    const Error beyond = Fail("beyond the " + common::SizeText(int64_t(budget)) + " of them parsed");
    if (left == 0) {
      unread.Add(part, beyond);
      continue;
    }
    XmlReader reader(events());
    reader.Limit(left);
    Error e;
    if (read(part, reader, e)) return true;
    if (e && reader.Cut() && reader.Read() >= left) e = beyond;
    left -= std::min(left, reader.Read());
    if (e) unread.Add(part, e);
  }
  unread.Note(what);
  return false;
}

}  // namespace sifter::openxml
