// The records of the package's XML parts, read with pugixml. pugixml knows
// nothing of namespaces, so the root element's namespace is resolved here
// from the xmlns attributes in scope; children and attributes are matched by
// their local names, in any namespace.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <pugixml.hpp>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

// No DOCTYPE nodes, no processing instructions; entities of a DTD are never
// expanded (pugixml has no DTD support at all), so a part cannot pull in
// outside files or grow by entity expansion.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol;

// The part of a qualified name after its first ":", in one pass over it
// (every attribute of every record is looked at so).
std::string_view localName(const char* qname) {
  const char* p = qname;
  while (*p && *p != ':') ++p;
  if (!*p) return std::string_view(qname, size_t(p - qname));
  const char* local = ++p;
  while (*p) ++p;
  return std::string_view(local, size_t(p - local));
}

std::string_view prefixOf(const char* qname) {
  std::string_view n(qname);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? std::string_view() : n.substr(0, colon);
}

// The namespace URI of an element's name: the nearest declaration of its
// prefix (or of the default namespace) on it or an ancestor.
std::string namespaceOf(pugi::xml_node node) {
  const std::string_view prefix = prefixOf(node.name());
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    pugi::xml_attribute a = n.attribute(attr.c_str());
    if (a) return a.value();
  }
  return std::string();
}

// The first attribute of that local name, or the empty text.
std::string attrValue(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a : node.attributes())
    if (localName(a.name()) == local) return a.value();
  return std::string();
}

// The attributes of an element that a record takes, each by its local
// name (the first of each name), in one pass over the element's
// attributes.
template <size_t N>
void takeAttrs(pugi::xml_node node, const std::string_view (&locals)[N], std::string* (&&out)[N]) {
  bool taken[N] = {};
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string_view local = localName(a.name());
    for (size_t i = 0; i < N; ++i) {
      if (!taken[i] && local == locals[i]) {
        out[i]->assign(a.value());
        taken[i] = true;
        break;
      }
    }
  }
}

// The same as views into the parsed text, walked with the plain links of
// the tree: the walks of parts with 100,000 records spent more in the
// library's ranges and iterators than in the records.
template <size_t N>
void takeViews(pugi::xml_node node, const std::string_view (&locals)[N], std::string_view* const (&out)[N]) {
  bool taken[N] = {};
  size_t left = N;
  for (pugi::xml_attribute a = node.first_attribute(); a && left; a = a.next_attribute()) {
    const std::string_view local = localName(a.name());
    for (size_t i = 0; i < N; ++i) {
      if (!taken[i] && local == locals[i]) {
        *out[i] = a.value();
        taken[i] = true;
        --left;
        break;
      }
    }
  }
}

// Each child element of a node with that local name, in document order,
// until `fn` answers false.
template <typename Fn>
void forEachChild(pugi::xml_node node, std::string_view local, Fn fn) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == local && !fn(c)) return;
}

// How many child elements of a node have a local name, so that a record's
// list is sized once.
size_t countChildren(pugi::xml_node node, std::string_view local) {
  size_t n = 0;
  for (pugi::xml_node c : node.children())
    if (c.type() == pugi::node_element && localName(c.name()) == local) ++n;
  return n;
}

// The character data directly inside an element.
std::string charData(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node c : node.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

// Parses a text and gives its root element.
class Parsed {
 public:
  Error Load(std::string_view xml) {
    return loaded(doc_.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_auto));
  }
  // Parses the bytes where they are (they are changed, and must stay while
  // the document is used).
  Error LoadInPlace(common::Bytes& xml) {
    return loaded(doc_.load_buffer_inplace(xml.data(), xml.size(), kParseOptions, pugi::encoding_auto));
  }
  pugi::xml_node root() const { return root_; }
  // Frees the parsed tree (what it pointed to in bytes parsed in place
  // stays there).
  void Release() {
    doc_.reset();
    root_ = pugi::xml_node();
  }

  // The root must have this local name, and the namespace when one is given.
  Error Expect(std::string_view local, const char* ns) const {
    if (localName(root_.name()) != local)
      return Fail("expected element type <" + std::string(local) + "> but have <" +
                  std::string(localName(root_.name())) + ">");
    if (ns) {
      std::string have = namespaceOf(root_);
      if (have != ns)
        return Fail("expected element <" + std::string(local) + "> in name space " + ns + " but have " +
                    (have.empty() ? std::string("no name space") : have));
    }
    return NoError();
  }

 private:
  Error loaded(pugi::xml_parse_result r) {
    if (!r) {
      if (r.status == pugi::status_out_of_memory) return Fail("XML syntax error: out of memory");
      return Fail(std::string("XML syntax error at offset ") + std::to_string(r.offset) + ": " + r.description());
    }
    root_ = doc_.document_element();
    if (!root_) return Fail("EOF");
    return NoError();
  }

  pugi::xml_document doc_;
  pugi::xml_node root_;
};

template <class Fn>
auto guarded(Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return Fail("XML syntax error: out of memory");
  } catch (const std::length_error&) {
    return Fail("XML syntax error: out of memory");
  }
}

}  // namespace

Result<CONTENTTYPES> ParseContentTypes(std::string_view xml) {
  return guarded([&]() -> Result<CONTENTTYPES> {
    Parsed p;
    if (Error e = p.Load(xml)) return e;
    if (Error e = p.Expect("Types", kNamespaceContentTypes)) return e;
    CONTENTTYPES ct;
    for (pugi::xml_node c : p.root().children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view name = localName(c.name());
      if (name == "Override")
        ct.Overrides.push_back({attrValue(c, "PartName"), attrValue(c, "ContentType")});
      else if (name == "Default")
        ct.Defaults.push_back({attrValue(c, "Extension"), attrValue(c, "ContentType")});
    }
    return ct;
  });
}

Result<RELATIONSHIPS> ParseRelationships(std::string_view xml) {
  return guarded([&]() -> Result<RELATIONSHIPS> {
    Parsed p;
    if (Error e = p.Load(xml)) return e;
    if (Error e = p.Expect("Relationships", kNamespaceRelationships)) return e;
    RELATIONSHIPS rels;
    rels.Relationships.reserve(countChildren(p.root(), "Relationship"));
    static const std::string_view kAttrs[] = {"Id", "Type", "Target", "TargetMode"};
    for (pugi::xml_node c : p.root().children()) {
      if (c.type() != pugi::node_element || localName(c.name()) != "Relationship") continue;
      TAG_RELATIONSHIP& r = rels.Relationships.emplace_back();
      takeAttrs(c, kAttrs, {&r.Id, &r.Type, &r.Target, &r.TargetMode});
    }
    return rels;
  });
}

bool MayHideWords(common::ByteView xml) {
  const std::string_view s(reinterpret_cast<const char*>(xml.data()), xml.size());
  if (s.size() >= 2 && ((uint8_t(s[0]) == 0xFE && uint8_t(s[1]) == 0xFF) || (uint8_t(s[0]) == 0xFF && uint8_t(s[1]) == 0xFE)))
    return true;
  if (s.substr(0, 4).find('\0') != std::string_view::npos) return true;
  return s.find("&#") != std::string_view::npos;
}

bool MayHoldWord(common::ByteView xml, std::string_view lower) {
  const std::string_view s(reinterpret_cast<const char*>(xml.data()), xml.size());
  const size_t m = lower.size();
  if (m == 0 || MayHideWords(xml)) return true;
  if (m > s.size()) return false;
  auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; };
  // Horspool's search on folded bytes.
  size_t skip[256];
  std::fill(std::begin(skip), std::end(skip), m);
  for (size_t i = 0; i + 1 < m; ++i) {
    const uint8_t c = uint8_t(lower[i]);
    skip[c] = m - 1 - i;
    if (c >= 'a' && c <= 'z') skip[c - 'a' + 'A'] = m - 1 - i;
  }
  for (size_t at = 0; at + m <= s.size(); at += skip[uint8_t(s[at + m - 1])]) {
    size_t k = m;
    while (k > 0 && fold(uint8_t(s[at + k - 1])) == uint8_t(lower[k - 1])) --k;
    if (k == 0) return true;
  }
  return false;
}

// The relationships are taken out of the tree once, as views into the
// parsed text, and every walk goes over them: a part of 150,000 links is
// walked by several readers in one call. When every view lies in the text
// (it was parsed where it is, not converted from another encoding), the
// tree goes, and with it most of what the parse holds.
struct ParsedRelationships::Doc {
  common::Bytes bytes;
  Parsed parsed;
  std::vector<RELATIONSHIP_VIEW> relationships;
};

ParsedRelationships::ParsedRelationships() = default;
ParsedRelationships::~ParsedRelationships() = default;
ParsedRelationships::ParsedRelationships(ParsedRelationships&&) noexcept = default;
ParsedRelationships& ParsedRelationships::operator=(ParsedRelationships&&) noexcept = default;

Result<ParsedRelationships> ParsedRelationships::Parse(common::Bytes&& xml) {
  return guarded([&]() -> Result<ParsedRelationships> {
    ParsedRelationships out;
    out.doc_ = std::make_unique<Doc>();
    out.doc_->bytes = std::move(xml);
    out.size_ = out.doc_->bytes.size();
    // The text ends with a NUL, as the copy that Load parses does, so that
    // a part parsed here fails where and as it fails there.
    out.doc_->bytes.push_back(0);
    Doc& doc = *out.doc_;
    if (Error e = doc.parsed.LoadInPlace(doc.bytes)) return e;
    if (Error e = doc.parsed.Expect("Relationships", kNamespaceRelationships)) return e;
    static const std::string_view kAttrs[] = {"Id", "Type", "Target", "TargetMode"};
    const char* const begin = reinterpret_cast<const char*>(doc.bytes.data());
    const char* const end = begin + doc.bytes.size();
    bool inText = true;
    auto within = [&](std::string_view v) { return v.empty() || (v.data() >= begin && v.data() + v.size() <= end); };
    doc.relationships.reserve(countChildren(doc.parsed.root(), "Relationship"));
    forEachChild(doc.parsed.root(), "Relationship", [&](pugi::xml_node c) {
      RELATIONSHIP_VIEW& r = doc.relationships.emplace_back();
      takeViews(c, kAttrs, {&r.Id, &r.Type, &r.Target, &r.TargetMode});
      inText = inText && within(r.Id) && within(r.Type) && within(r.Target) && within(r.TargetMode);
      return true;
    });
    if (inText) doc.parsed.Release();
    return out;
  });
}

void ParsedRelationships::ForEach(const std::function<bool(const RELATIONSHIP_VIEW&)>& fn) const {
  if (!doc_) return;
  for (const RELATIONSHIP_VIEW& r : doc_->relationships)
    if (!fn(r)) return;
}

Error ForEachRelationship(common::Bytes&& xml, const std::function<bool(const RELATIONSHIP_VIEW&)>& fn) {
  return guarded([&]() -> Error {
    auto parsed = ParsedRelationships::Parse(std::move(xml));
    if (!parsed) return parsed.error();
    parsed->ForEach(fn);
    return NoError();
  });
}

Result<DEFINEDNAMES> ParseDefinedNames(std::string_view xml) {
  return guarded([&]() -> Result<DEFINEDNAMES> {
    Parsed p;
    if (Error e = p.Load(xml)) return e;
    if (Error e = p.Expect("definedNames", nullptr)) return e;
    DEFINEDNAMES names;
    names.DefinedNames.reserve(countChildren(p.root(), "definedName"));
    for (pugi::xml_node c : p.root().children()) {
      if (c.type() != pugi::node_element || localName(c.name()) != "definedName") continue;
      TAG_DEFINEDNAME& d = names.DefinedNames.emplace_back();
      d.Name = attrValue(c, "name");
      d.Value = charData(c);
      for (pugi::xml_attribute a : c.attributes()) d.Attrs.push_back({a.name(), a.value()});
    }
    return names;
  });
}

Result<SHEETS> ParseSheets(std::string_view xml) {
  return guarded([&]() -> Result<SHEETS> {
    Parsed p;
    if (Error e = p.Load(xml)) return e;
    if (Error e = p.Expect("sheets", nullptr)) return e;
    SHEETS sheets;
    sheets.Sheets.reserve(countChildren(p.root(), "sheet"));
    static const std::string_view kAttrs[] = {"name", "sheetId", "state", "id"};
    for (pugi::xml_node c : p.root().children()) {
      if (c.type() != pugi::node_element || localName(c.name()) != "sheet") continue;
      TAG_SHEET& sheet = sheets.Sheets.emplace_back();
      takeAttrs(c, kAttrs, {&sheet.Name, &sheet.SheetId, &sheet.State, &sheet.Rid});
    }
    return sheets;
  });
}

Result<DDELINK> ParseDDELink(std::string_view xml) {
  return guarded([&]() -> Result<DDELINK> {
    Parsed p;
    if (Error e = p.Load(xml)) return e;
    DDELINK link;
    for (pugi::xml_node c : p.root().children()) {
      if (c.type() != pugi::node_element || localName(c.name()) != "ddeLink") continue;
      link.DdeLink.DdeService = attrValue(c, "ddeService");
      link.DdeLink.DdeTopic = attrValue(c, "ddeTopic");
      break;
    }
    return link;
  });
}

namespace {

constexpr std::string_view kFragmentDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Where the element from the start tag to the next end tag lies in a text.
Result<std::string_view> fragmentInner(std::string_view text, std::string_view startTag, std::string_view endTag) {
  size_t start = text.find(startTag);
  if (start == std::string_view::npos) return Fail("Tag: " + std::string(startTag) + " not found");
  size_t from = start + startTag.size();
  size_t end = text.find(endTag, from);
  if (end == std::string_view::npos) return Fail("Tag: " + std::string(endTag) + " not found");
  return text.substr(from, end - from);
}

Result<std::string> fragment(const std::string& text, const std::string& startTag, const std::string& endTag) {
  auto inner = fragmentInner(text, startTag, endTag);
  if (!inner) return inner.error();
  return std::string(kFragmentDeclaration) + startTag + std::string(*inner) + endTag;
}

// The fragment as fragment() makes it, parsed where it lies: its root must
// have the start tag's local name.
struct ParsedFragment {
  common::Bytes bytes;
  Parsed parsed;
};

Error parseFragment(std::string_view text, std::string_view startTag, std::string_view endTag, std::string_view root,
                    ParsedFragment& out) {
  auto inner = fragmentInner(text, startTag, endTag);
  if (!inner) return inner.error();
  common::Bytes& b = out.bytes;
  b.reserve(kFragmentDeclaration.size() + startTag.size() + inner->size() + endTag.size() + 1);
  for (std::string_view piece : {kFragmentDeclaration, startTag, *inner, endTag}) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(piece.data());
    b.insert(b.end(), from, from + piece.size());
  }
  // Ends with a NUL, as the copy that Load parses does, so that it fails
  // where and as the parse of the text fails.
  b.push_back(0);
  if (Error e = out.parsed.LoadInPlace(b)) return e;
  return out.parsed.Expect(root, nullptr);
}

}  // namespace

Error ForEachSheet(std::string_view workbook, const std::function<void(const SHEET_VIEW&)>& fn) {
  return guarded([&]() -> Error {
    ParsedFragment f;
    if (Error e = parseFragment(workbook, "<sheets>", "</sheets>", "sheets", f)) return e;
    static const std::string_view kAttrs[] = {"name", "sheetId", "state", "id"};
    forEachChild(f.parsed.root(), "sheet", [&](pugi::xml_node c) {
      SHEET_VIEW sheet;
      takeViews(c, kAttrs, {&sheet.Name, &sheet.SheetId, &sheet.State, &sheet.Rid});
      fn(sheet);
      return true;
    });
    return NoError();
  });
}

Error ForEachDefinedName(std::string_view workbook, const std::function<void(const DEFINEDNAME_VIEW&)>& fn) {
  return guarded([&]() -> Error {
    ParsedFragment f;
    if (Error e = parseFragment(workbook, "<definedNames>", "</definedNames>", "definedNames", f)) return e;
    static const std::string_view kAttrs[] = {"name"};
    std::string joined;
    forEachChild(f.parsed.root(), "definedName", [&](pugi::xml_node c) {
      DEFINEDNAME_VIEW d;
      takeViews(c, kAttrs, {&d.Name});
      // The character data directly inside, as charData() joins it; most
      // names hold one piece of text.
      size_t pieces = 0;
      for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
        if (t.type() != pugi::node_pcdata && t.type() != pugi::node_cdata) continue;
        if (++pieces == 1) {
          d.Value = t.value();
        } else {
          if (pieces == 2) joined.assign(d.Value);
          joined += t.value();
        }
      }
      if (pieces > 1) d.Value = joined;
      fn(d);
      return true;
    });
    return NoError();
  });
}

Error ParseXMLTag(const std::string& text, const std::string& startTag, const std::string& endTag, DEFINEDNAMES& out) {
  try {
    auto f = fragment(text, startTag, endTag);
    if (!f) return f.error();
    auto r = ParseDefinedNames(*f);
    if (!r) return r.error();
    out = std::move(*r);
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("XML syntax error: out of memory");
  }
}

Error ParseXMLTag(const std::string& text, const std::string& startTag, const std::string& endTag, SHEETS& out) {
  try {
    auto f = fragment(text, startTag, endTag);
    if (!f) return f.error();
    auto r = ParseSheets(*f);
    if (!r) return r.error();
    out = std::move(*r);
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("XML syntax error: out of memory");
  }
}

std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace sifter::openxml
