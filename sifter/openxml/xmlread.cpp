// Reading the XML parts of a package as an XML parser reads them: the part's
// encoding from its byte order mark and declaration, its text decoded to
// UTF-8 here (so that every reader of the part, streamed or held, sees the
// same text), and its markup read by expat with namespaces.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <new>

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

namespace {

// Between a name's namespace URI, local name and prefix: a character that
// no XML 1.0 text holds, not even by a reference.
constexpr char kSeparator = '\x01';

XML_NAME splitName(const char* n) {
  std::string_view s(n);
  XML_NAME name;
  const size_t first = s.find(kSeparator);
  if (first == std::string_view::npos) {
    name.Local = s;
    return name;
  }
  name.Namespace = s.substr(0, first);
  const size_t second = s.find(kSeparator, first + 1);
  name.Local = s.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  if (second != std::string_view::npos) name.Prefix = s.substr(second + 1);
  return name;
}

}  // namespace

struct XmlReader::Parser {
  XML_Parser p = nullptr;
  XmlReader* owner = nullptr;
  std::vector<XML_ATTRIBUTE> attrs;
  std::vector<XML_DECLARATION> declarations;
  // Where the last event ended: markup that runs on past kMostMarkup
  // without one is held whole by the parser.
  uint64_t lastEventEnd = 0;
  bool doctype = false;

  ~Parser() {
    if (p) XML_ParserFree(p);
  }
  void seen() {
    const XML_Index at = XML_GetCurrentByteIndex(p);
    if (at >= 0) lastEventEnd = uint64_t(at) + uint64_t(std::max(0, XML_GetCurrentByteCount(p)));
  }

  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Parser& self = *static_cast<Parser*>(data);
    self.seen();
    self.attrs.clear();
    for (size_t i = 0; atts[i]; i += 2) self.attrs.push_back({splitName(atts[i]), std::string_view(atts[i + 1])});
    self.owner->events_.StartElement(splitName(name), self.attrs);
    self.declarations.clear();
  }
  static void XMLCALL onEnd(void* data, const XML_Char* name) {
    Parser& self = *static_cast<Parser*>(data);
    self.seen();
    self.owner->events_.EndElement(splitName(name));
  }
  static void XMLCALL onText(void* data, const XML_Char* s, int len) {
    Parser& self = *static_cast<Parser*>(data);
    self.seen();
    self.owner->events_.Text(std::string_view(s, size_t(std::max(len, 0))));
  }
  static void XMLCALL onNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    Parser& self = *static_cast<Parser*>(data);
    self.declarations.push_back({prefix ? std::string_view(prefix) : std::string_view(), uri ? std::string_view(uri) : std::string_view()});
  }
  static void XMLCALL onComment(void* data, const XML_Char*) { static_cast<Parser*>(data)->seen(); }
  static void XMLCALL onInstruction(void* data, const XML_Char*, const XML_Char*) { static_cast<Parser*>(data)->seen(); }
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
  parser_->p = XML_ParserCreateNS("UTF-8", kSeparator);
  if (!parser_->p) throw std::bad_alloc();
  XML_SetReturnNSTriplet(parser_->p, XML_TRUE);
  XML_SetUserData(parser_->p, parser_.get());
  XML_SetElementHandler(parser_->p, Parser::onStart, Parser::onEnd);
  XML_SetCharacterDataHandler(parser_->p, Parser::onText);
  XML_SetStartNamespaceDeclHandler(parser_->p, Parser::onNamespace);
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
    const XML_Status s = XML_Parse(parser_->p, text.data(), int(n), final ? XML_TRUE : XML_FALSE);
    fed_ += n;
    text.remove_prefix(n);
    if (stopped_) return false;
    if (s == XML_STATUS_ERROR) {
      if (parser_->doctype) {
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

bool ReadXmlGroup(const ooxmlZip::Reader& zip, const std::vector<std::string>& parts,
                  std::initializer_list<std::initializer_list<std::string_view>> holds, const char* what,
                  const std::function<XmlEvents&()>& events,
                  const std::function<bool(const std::string&, XmlReader&, Error&)>& read) {
  uint64_t left = kXmlReadBudget;
  Unread unread;
  for (const std::string& part : parts) {
    auto worth = XmlPartHolds(zip, part, holds);
    if (!worth) {
      unread.Add(part, worth.error());
      continue;
    }
    if (!*worth) continue;
    const Error beyond = Fail("beyond the " + common::SizeText(int64_t(kXmlReadBudget)) + " of them parsed");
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
