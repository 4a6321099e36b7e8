// The records of the package's XML parts. Those read whole are parsed from
// their decoded text with pugixml, which parses a large part where it lies,
// several times faster than a streaming parser; it knows nothing of
// namespaces, so the root element's namespace is resolved here from the
// xmlns attributes in scope, children are matched by their local names and
// attributes by their unprefixed names. The workbook's lists and the DDE
// links are read with the streaming reader (xmlread.cpp), by namespace.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <pugixml.hpp>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

// No processing instructions; a document type declaration is kept as a node
// only so that the part is refused (pugixml never expands the entities of a
// DTD, but a conforming reader would, and the reading must be the same).
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_doctype;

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

// The unprefixed attribute of that name, or the empty text.
std::string attrValue(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a : node.attributes())
    if (a.name() == name) return a.value();
  return std::string();
}

// How a record takes an attribute's name: as written (an unprefixed name),
// or by its local name in any namespace.
enum class AttrNames { kUnprefixed, kLocal };

// The attributes of an element that a record takes, each by its name (the
// first of each name), in one pass over the element's attributes.
template <size_t N>
void takeAttrs(pugi::xml_node node, const std::string_view (&locals)[N], std::string* (&&out)[N],
               AttrNames names = AttrNames::kUnprefixed) {
  bool taken[N] = {};
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string_view local = names == AttrNames::kLocal ? localName(a.name()) : std::string_view(a.name());
    for (size_t i = 0; i < N; ++i) {
      if (!taken[i] && local == locals[i]) {
        out[i]->assign(a.value());
        taken[i] = true;
        break;
      }
    }
  }
}

// The same (unprefixed names) as views into the parsed text, walked with the
// plain links of the tree: the walks of parts with 100,000 records spent
// more in the library's ranges and iterators than in the records.
template <size_t N>
void takeViews(pugi::xml_node node, const std::string_view (&locals)[N], std::string_view* const (&out)[N]) {
  bool taken[N] = {};
  size_t left = N;
  for (pugi::xml_attribute a = node.first_attribute(); a && left; a = a.next_attribute()) {
    const std::string_view local = a.name();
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

// Parses a decoded text (UTF-8, whatever its declaration says) and gives its
// root element.
class Parsed {
 public:
  Error Load(std::string_view xml) {
    return loaded(doc_.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8));
  }
  // Parses the bytes where they are (they are changed, and must stay while
  // the document is used).
  Error LoadInPlace(common::Bytes& xml) {
    return loaded(doc_.load_buffer_inplace(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8));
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
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_doctype) return Fail("a document type declaration is not read");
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
  auto encoding = XmlEncodingOf(xml, true);
  if (!encoding || *encoding == XmlEncoding::kUTF16LE || *encoding == XmlEncoding::kUTF16BE) return true;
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
    out.size_ = xml.size();
    // A part in UTF-8 is parsed where it is; one in another encoding, from
    // its decoded text.
    auto encoding = XmlEncodingOf(common::View(xml), true);
    if (!encoding) return encoding.error();
    if (*encoding == XmlEncoding::kUTF8) {
      if (xml.size() >= 3 && xml[0] == 0xEF && xml[1] == 0xBB && xml[2] == 0xBF) xml.erase(xml.begin(), xml.begin() + 3);
      out.doc_->bytes = std::move(xml);
    } else {
      auto text = DecodeXmlPart(common::View(xml));
      if (!text) return text.error();
      common::Bytes().swap(xml);
      out.doc_->bytes.assign(text->Text.begin(), text->Text.end());
    }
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
      takeAttrs(c, kAttrs, {&sheet.Name, &sheet.SheetId, &sheet.State, &sheet.Rid}, AttrNames::kLocal);
    }
    return sheets;
  });
}

void DdeLinkEvents::StartElement(const XML_NAME& name, const std::vector<XML_ATTRIBUTE>& attrs) {
  if (name.Local != "ddeLink" || !InVocabulary(name.Namespace, Vocabulary::kSpreadsheet)) return;
  OLELINK_ATTRIBUTES link;
  if (const XML_ATTRIBUTE* a = FindAttribute(attrs, "", "ddeService")) link.DdeService = a->Value;
  if (const XML_ATTRIBUTE* a = FindAttribute(attrs, "", "ddeTopic")) link.DdeTopic = a->Value;
  if (!found_(link) && reader_) reader_->Stop();
}

Result<DDELINK> ParseDDELink(std::string_view xml) {
  return guarded([&]() -> Result<DDELINK> {
    DDELINK first;
    DdeLinkEvents events([&](const OLELINK_ATTRIBUTES& link) {
      first.DdeLink = link;
      return false;
    });
    XmlReader reader(events, XmlReader::Input::kDecoded);
    events.Attach(&reader);
    (void)reader.Take(common::ByteView(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    if (Error e = reader.Finish()) return e;
    return first;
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

// The reading of a workbook's lists: where the sheets and definedNames
// elements are open, and the sheet or definedName being read, which is
// handed on at its end, when its extent is known.
class WorkbookEvents : public XmlEvents {
 public:
  WorkbookEvents(const std::function<void(const WORKBOOK_SHEET&)>& sheet,
                 const std::function<void(const WORKBOOK_DEFINEDNAME&)>& name, std::vector<WORKBOOK_SPAN>* spans)
      : sheetFn_(sheet), nameFn_(name), spans_(spans) {}
  void Attach(XmlReader& reader) { reader_ = &reader; }

  void StartElement(const XML_NAME& n, const std::vector<XML_ATTRIBUTE>& attrs) override {
    ++depth_;
    const bool spreadsheet = InVocabulary(n.Namespace, Vocabulary::kSpreadsheet);
    const bool child = listDepth_ != 0 && depth_ == listDepth_ + 1 && spreadsheet;
    if (child && inSheets_ && n.Local == "sheet") {
      sheetOpen_ = true;
      sheetText_.clear();
      std::string_view fields[4];
      bool taken[4] = {};
      for (const XML_ATTRIBUTE& a : attrs) {
        int i = -1;
        if (a.Name.Namespace.empty()) {
          i = a.Name.Local == "name" ? 0 : a.Name.Local == "sheetId" ? 1 : a.Name.Local == "state" ? 2 : -1;
        } else if (a.Name.Local == "id" && InVocabulary(a.Name.Namespace, Vocabulary::kDocumentRelationships)) {
          i = 3;
        }
        if (i >= 0 && !taken[i]) fields[i] = a.Value, taken[i] = true;
      }
      // Kept side by side in one text: the views outlive the event.
      for (int i = 0; i < 4; ++i) {
        sheetSpans_[i] = {sheetText_.size(), fields[i].size()};
        sheetText_.append(fields[i]);
      }
      sheetOffset_ = reader_->EventOffset();
      return;
    }
    if (child && inNames_ && n.Local == "definedName") {
      nameOpen_ = true;
      nameValue_.clear();
      nameText_.clear();
      size_t total = n.Namespace.size() + n.Local.size() + n.Prefix.size();
      for (const XML_ATTRIBUTE& a : attrs)
        total += a.Name.Namespace.size() + a.Name.Local.size() + a.Name.Prefix.size() + a.Value.size();
      for (const XML_DECLARATION& d : reader_->Declarations()) total += d.Prefix.size() + d.Uri.size();
      // Reserved whole first, so that the views taken into it stay.
      nameText_.reserve(total);
      auto keep = [&](std::string_view& v) {
        const size_t at = nameText_.size();
        nameText_.append(v);
        v = std::string_view(nameText_).substr(at, v.size());
      };
      nameElement_ = n;
      keep(nameElement_.Namespace), keep(nameElement_.Local), keep(nameElement_.Prefix);
      nameAttrs_ = attrs;
      for (XML_ATTRIBUTE& a : nameAttrs_) keep(a.Name.Namespace), keep(a.Name.Local), keep(a.Name.Prefix), keep(a.Value);
      nameDeclarations_ = reader_->Declarations();
      for (XML_DECLARATION& d : nameDeclarations_) keep(d.Prefix), keep(d.Uri);
      nameOffset_ = reader_->EventOffset();
      nameStartTag_ = reader_->EventSize();
      return;
    }
    if (spreadsheet && listDepth_ == 0 && (n.Local == "sheets" || n.Local == "definedNames")) {
      listDepth_ = depth_;
      inSheets_ = n.Local == "sheets";
      inNames_ = !inSheets_;
      listOffset_ = reader_->EventOffset();
    }
  }

  void EndElement(const XML_NAME&) override {
    const uint64_t end = reader_->EventOffset() + reader_->EventSize();
    if (sheetOpen_ && depth_ == listDepth_ + 1) {
      sheetOpen_ = false;
      WORKBOOK_SHEET s;
      std::string_view* out[4] = {&s.Name, &s.SheetId, &s.State, &s.Rid};
      for (int i = 0; i < 4; ++i) *out[i] = std::string_view(sheetText_).substr(sheetSpans_[i].first, sheetSpans_[i].second);
      s.Offset = sheetOffset_;
      s.Size = end - sheetOffset_;
      sheetFn_(s);
    } else if (nameOpen_ && depth_ == listDepth_ + 1) {
      nameOpen_ = false;
      WORKBOOK_DEFINEDNAME d;
      if (const XML_ATTRIBUTE* a = FindAttribute(nameAttrs_, "", "name")) d.Name = a->Value;
      d.Value = nameValue_;
      d.Offset = nameOffset_;
      d.Size = end - nameOffset_;
      d.StartTagSize = nameStartTag_;
      d.Element = nameElement_;
      d.Declarations = &nameDeclarations_;
      d.Attrs = &nameAttrs_;
      nameFn_(d);
    } else if (listDepth_ != 0 && depth_ == listDepth_) {
      if (inNames_ && spans_) spans_->push_back({listOffset_, end - listOffset_});
      listDepth_ = 0;
      inSheets_ = inNames_ = false;
    }
    --depth_;
  }

  // The character data directly inside a definedName.
  void Text(std::string_view text) override {
    if (nameOpen_ && depth_ == listDepth_ + 1) nameValue_.append(text);
  }

 private:
  XmlReader* reader_ = nullptr;
  const std::function<void(const WORKBOOK_SHEET&)>& sheetFn_;
  const std::function<void(const WORKBOOK_DEFINEDNAME&)>& nameFn_;
  std::vector<WORKBOOK_SPAN>* spans_;
  size_t depth_ = 0, listDepth_ = 0;
  bool inSheets_ = false, inNames_ = false, sheetOpen_ = false, nameOpen_ = false;
  uint64_t listOffset_ = 0, sheetOffset_ = 0, nameOffset_ = 0, nameStartTag_ = 0;
  std::string sheetText_;
  std::pair<size_t, size_t> sheetSpans_[4];
  std::string nameValue_, nameText_;
  XML_NAME nameElement_;
  std::vector<XML_ATTRIBUTE> nameAttrs_;
  std::vector<XML_DECLARATION> nameDeclarations_;
};

}  // namespace

Error ReadWorkbook(std::string_view text, const std::function<void(const WORKBOOK_SHEET&)>& sheet,
                   const std::function<void(const WORKBOOK_DEFINEDNAME&)>& name, std::vector<WORKBOOK_SPAN>* spans) {
  return guarded([&]() -> Error {
    WorkbookEvents events(sheet, name, spans);
    XmlReader reader(events, XmlReader::Input::kDecoded);
    events.Attach(reader);
    (void)reader.Take(common::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return reader.Finish();
  });
}

std::string ReferencedSheet(std::string_view ref) {
  if (!ref.empty() && ref.front() == '\'') {
    // Quoted: up to the quote that a doubled one is not, then the "!".
    std::string sheet;
    for (size_t i = 1; i < ref.size(); ++i) {
      if (ref[i] != '\'') {
        sheet += ref[i];
      } else if (i + 1 < ref.size() && ref[i + 1] == '\'') {
        sheet += '\'';
        ++i;
      } else {
        return i + 1 < ref.size() && ref[i + 1] == '!' ? sheet : std::string();
      }
    }
    return std::string();
  }
  const size_t bang = ref.find('!');
  return bang == std::string_view::npos ? std::string() : std::string(ref.substr(0, bang));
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
