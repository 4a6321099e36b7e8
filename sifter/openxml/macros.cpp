// Removing macros from packages: the VBA project of word-processing
// documents and spreadsheets, and the Excel 4.0 macro sheets of
// spreadsheets, with the entries that point to them.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

common::Bytes bytesOf(const std::string& s) { return common::Bytes(s.begin(), s.end()); }

// A part of the source as text, or none when it cannot be read.
Result<std::string> readText(OOXML_WRITER& w, const std::string& name) {
  if (!w.Reader) return Fail("archive is empty");
  auto bytes = ReadContentByPath(*w.Reader, name);
  if (!bytes) return bytes.error();
  return common::AsString(common::View(*bytes));
}

void store(OOXML_WRITER& w, const std::string& name, const std::string& text) {
  // A part missing from the list stays missing.
  (void)w.UpdateFile({name, bytesOf(text)});
}

// New bytes for a part, moved in rather than copied: the part that
// UpdateFile would give them (the first of its name in any case).
void store(OOXML_WRITER& w, const std::string& name, common::Bytes&& bytes) {
  for (ARCHIVE_FILE& part : w.ArchiveFiles) {
    if (common::EqualFold(part.pathName, name)) {
      part.data = std::move(bytes);
      return;
    }
  }
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return std::string();
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// Where the start tag that begins at `at` ends (just past its ">"), with ">"
// inside quoted attribute values passed over; npos when it never ends.
size_t tagEnd(const std::string& text, size_t at, size_t limit) {
  char quote = 0;
  for (size_t i = at; i < limit; ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The member name, in lower case, that a relationship of a part in `folder`
// ("word/") leads to; empty for a target outside the package. Part names
// are the same whatever their letter case.
std::string targetPart(const std::string& folder, std::string_view targetMode, std::string_view fullTarget) {
  if (common::EqualFold(targetMode, "External")) return std::string();
  const std::string_view target = fullTarget.substr(0, fullTarget.find('#'));
  const size_t colon = target.find(':');
  if (colon != std::string_view::npos && target.find('/') > colon) return std::string();  // has a scheme
  const std::string joined =
      !target.empty() && target[0] == '/' ? std::string(target.substr(1)) : folder + std::string(target);
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    const std::string part = joined.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return common::ToLower(out);
}
std::string targetPart(const std::string& folder, const RELATIONSHIP_VIEW& r) {
  return targetPart(folder, r.TargetMode, r.Target);
}

// A relationships part written anew, straight into the bytes of the new
// part: the relationships kept, in their order, each with its attributes.
class RelationshipsText {
 public:
  // `size`: about what the part will take (the old part's size).
  explicit RelationshipsText(size_t size) {
    out_.reserve(size + 256);
    append(kDeclaration);
    append("<Relationships xmlns=\"");
    append(kNamespaceRelationships);
    append("\">");
  }
  void Add(const RELATIONSHIP_VIEW& r) {
    append("<Relationship Id=\"");
    appendEscaped(r.Id);
    append("\" Type=\"");
    appendEscaped(r.Type);
    append("\" Target=\"");
    appendEscaped(r.Target);
    append("\"");
    if (!r.TargetMode.empty()) {
      append(" TargetMode=\"");
      appendEscaped(r.TargetMode);
      append("\"");
    }
    append("/>");
  }
  common::Bytes Finish() && {
    append("</Relationships>");
    return std::move(out_);
  }

 private:
  void append(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void appendEscaped(std::string_view s) {
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }))
      return append(s);
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char* entity = nullptr;
      switch (s[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        default: continue;
      }
      append(s.substr(from, i - from));
      append(entity);
      from = i + 1;
    }
    append(s.substr(from));
  }

  common::Bytes out_;
};

// Whether a text may name one of `names` (lower case), in any letter case
// (MayHoldWord). No lower-cased copy of the text is made.
bool mayName(common::ByteView text, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (MayHoldWord(text, name)) return true;
  return false;
}

std::string writeContentTypes(const CONTENTTYPES& types) {
  std::string ct = kDeclaration;
  ct += "<Types xmlns=\"" + std::string(kNamespaceContentTypes) + "\">";
  for (const TAG_DEFAULT& d : types.Defaults)
    ct += "<Default Extension=\"" + EscapeXML(d.Extension) + "\" ContentType=\"" + EscapeXML(d.ContentType) + "\"/>";
  for (const TAG_OVERRIDES& o : types.Overrides)
    ct += "<Override PartName=\"" + EscapeXML(o.PartName) + "\" ContentType=\"" + EscapeXML(o.ContentType) + "\"/>";
  ct += "</Types>";
  return ct;
}

std::string extensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return name.substr(dot + 1);
}

// The content types of the parts that stay: no Override for a removed part
// (`removed` sees the part name in lower case, without its leading "/"),
// and no Default of the VBA project's type unless a remaining part without
// an Override still takes its type from it. Says whether an entry went.
bool dropRemovedParts(CONTENTTYPES& types, const OOXML_WRITER& w,
                      const std::function<bool(const std::string&)>& removed) {
  const size_t before = types.Defaults.size() + types.Overrides.size();
  std::erase_if(types.Overrides, [&](const TAG_OVERRIDES& o) {
    const std::string name = common::ToLower(o.PartName);
    return removed(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  });
  std::set<std::string> overridden;
  for (const TAG_OVERRIDES& o : types.Overrides) overridden.insert(common::ToLower(o.PartName));
  std::erase_if(types.Defaults, [&](const TAG_DEFAULT& d) {
    if (!common::EqualFold(d.Extension, "bin") || !common::EndsWith(common::ToLower(d.ContentType), "vbaproject"))
      return false;
    for (const ARCHIVE_FILE& part : w.ArchiveFiles)
      if (common::EqualFold(extensionOf(part.pathName), d.Extension) &&
          !overridden.count("/" + common::ToLower(part.pathName)))
        return false;
    return true;
  });
  return types.Defaults.size() + types.Overrides.size() != before;
}

// The stored name of a part, found without regard to case; empty when the
// package has none.
std::string storedName(const OPENXML& info, const std::string& name) {
  if (info.Has(name)) return name;
  for (const auto& [stored, isFile] : info.Paths)
    if (isFile && common::EqualFold(stored, name)) return stored;
  return std::string();
}

const char* const kVbaProjectRelType = "/relationships/vbaProject";
const uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The folder a relationships part's targets are relative to, "" for the
// package's own ("_rels/.rels"); none for a part outside a "_rels" folder.
std::optional<std::string> sourceFolder(const std::string& relsName) {
  const std::string lower = common::ToLower(relsName);
  if (!common::EndsWith(lower, ".rels")) return std::nullopt;
  if (common::StartsWith(lower, "_rels/")) return lower.find('/', 6) == std::string::npos ? std::optional<std::string>("")
                                                                                          : std::nullopt;
  const size_t at = lower.rfind("/_rels/");
  if (at == std::string::npos || lower.find('/', at + 7) != std::string::npos) return std::nullopt;
  return relsName.substr(0, at + 1);
}

// The relationships part of a part ("word/vbaProject.bin" has
// "word/_rels/vbaProject.bin.rels"), in lower case.
std::string relsPartOf(const std::string& lowerName) {
  const size_t slash = lowerName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : lowerName.substr(0, slash + 1);
  return folder + "_rels/" + lowerName.substr(slash + 1) + ".rels";
}

// A part of the source, or none when it cannot be read.
Result<common::Bytes> readBytes(OOXML_WRITER& w, const std::string& name) {
  if (!w.Reader) return Fail("archive is empty");
  return ReadContentByPath(*w.Reader, name);
}

// The relationships parts as the clean reads them. One part, the one the
// clean reads whatever it names (the main part's), is read and parsed once
// and kept for every look at it, so that a large one is neither inflated
// nor parsed again; every other part is read for each look, and parsed
// only when it may name what the look is for.
class RelationshipsParts {
 public:
  RelationshipsParts(OOXML_WRITER& w, std::string kept) : w_(w), keptName_(std::move(kept)) {}

  bool IsKept(const std::string& name) const { return !keptName_.empty() && name == keptName_; }
  // The kept part as the source holds it, read and parsed on the first call.
  Result<const ParsedRelationships*> Kept() {
    if (!kept_) {
      auto bytes = readBytes(w_, keptName_);
      if (!bytes) kept_.emplace(bytes.error());
      else kept_.emplace(ParsedRelationships::Parse(std::move(*bytes)));
    }
    if (!kept_->ok()) return kept_->error();
    return &**kept_;
  }

 private:
  OOXML_WRITER& w_;
  std::string keptName_;
  std::optional<Result<ParsedRelationships>> kept_;
};

// Bytes parsed into `into`.
Result<const ParsedRelationships*> parseInto(std::optional<ParsedRelationships>& into, common::Bytes&& bytes) {
  auto parsed = ParsedRelationships::Parse(std::move(bytes));
  if (!parsed) return parsed.error();
  into = std::move(*parsed);
  return &*into;
}

// The lower-case names of the parts that are a VBA project: the kind's
// vbaProject.bin (any case), and every part that a relationship of the
// project's type names and that is a compound file.
Result<std::set<std::string>> projectParts(OOXML_WRITER& w, RelationshipsParts& rels) {
  const OPENXML& info = w.ParsedInfo;
  std::set<std::string> parts;
  std::set<std::string> files;
  for (const auto& [name, isFile] : info.Paths)
    if (isFile) files.insert(common::ToLower(name));
  const std::string own = common::ToLower(info.DocumentTypeName + "/vbaProject.bin");
  if (files.count(own)) parts.insert(own);
  const std::vector<std::string> project = {"vbaproject"};
  for (const ARCHIVE_FILE& part : w.ArchiveFiles) {
    const std::optional<std::string> folder = sourceFolder(part.pathName);
    if (!folder) continue;
    // What names no project cannot lead to one; an unreadable part is
    // looked at again when its relationships are settled.
    std::optional<ParsedRelationships> scratch;
    Result<const ParsedRelationships*> parsed = Fail("not read");
    if (rels.IsKept(part.pathName)) {
      parsed = rels.Kept();
    } else {
      auto bytes = readBytes(w, part.pathName);
      if (!bytes || !mayName(common::View(*bytes), project)) continue;
      parsed = parseInto(scratch, std::move(*bytes));
    }
    if (!parsed) continue;
    std::vector<std::string> targets;
    (*parsed)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      if (common::EndsWith(r.Type, kVbaProjectRelType)) targets.push_back(targetPart(*folder, r));
      return true;
    });
    for (const std::string& target : targets) {
      if (target.empty() || parts.count(target) || !files.count(target)) continue;
      const ooxmlZip::File* f = w.Reader ? w.Reader->Find(target) : nullptr;
      auto bytes = f ? f->ReadAll() : Result<common::Bytes>(Fail("archive is empty"));
      if (bytes && bytes->size() >= 8 && std::equal(kCompoundFileSignature, kCompoundFileSignature + 8, bytes->begin()))
        parts.insert(target);
    }
  }
  return parts;
}

// The relationships parts that stay, each without its internal
// relationships to a removed part (`removed`: lower-case names), as new
// parts by part name. `done` names parts already settled. A part that names
// a removed part and cannot be parsed fails the clean: the relationship
// would stay.
Result<std::map<std::string, common::Bytes>> relationshipsWithout(OOXML_WRITER& w, RelationshipsParts& rels,
                                                                   const std::set<std::string>& removed,
                                                                   const std::set<std::string>& done) {
  std::map<std::string, common::Bytes> out;
  if (removed.empty()) return out;
  // Every target that leads to a part names its file.
  std::set<std::string> baseSet;
  for (const std::string& r : removed) baseSet.insert(r.substr(r.rfind('/') + 1));
  const std::vector<std::string> baseNames(baseSet.begin(), baseSet.end());
  for (const ARCHIVE_FILE& part : w.ArchiveFiles) {
    if (done.count(part.pathName) || removed.count(common::ToLower(part.pathName))) continue;
    const std::optional<std::string> folder = sourceFolder(part.pathName);
    if (!folder) continue;
    std::optional<ParsedRelationships> scratch;
    Result<const ParsedRelationships*> parsed = Fail("not read");
    if (part.data.empty() && rels.IsKept(part.pathName)) {
      parsed = rels.Kept();
    } else {
      // Its current bytes: its new data when the clean gave it some, else
      // the source's.
      auto bytes = part.data.empty() ? readBytes(w, part.pathName) : Result<common::Bytes>(part.data);
      if (!bytes) return bytes.error();
      if (!mayName(common::View(*bytes), baseNames)) continue;
      parsed = parseInto(scratch, std::move(*bytes));
    }
    if (!parsed) return Fail("relationships part " + part.pathName + ": " + parsed.errorText());
    // The part with the relationships that stay, in one walk; it is kept
    // only when any went.
    RelationshipsText text((*parsed)->Size());
    bool gone = false;
    (*parsed)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      if (removed.count(targetPart(*folder, r))) gone = true;
      else text.Add(r);
      return true;
    });
    if (gone) out[part.pathName] = std::move(text).Finish();
  }
  return out;
}

struct RemovedSheets {
  std::vector<std::string> texts;  // the removed elements as written
  std::set<int64_t> indexes;       // their places among the sheets
  int64_t total = 0;               // sheets before the removal
};

// Removes the sheet elements of the given relationship ids from the first
// sheets element of a workbook text.
RemovedSheets removeSheets(std::string& text, const std::set<std::string>& ids) {
  RemovedSheets removed;
  const size_t open = text.find("<sheets>");
  const size_t close = text.find("</sheets>");
  // The sheets cannot be located (a prefixed element, or the end before the
  // start): the workbook stays as it is.
  if (open == std::string::npos || close == std::string::npos || close < open) return removed;
  std::string region = text.substr(open, close - open);
  std::string kept;
  size_t pos = 0;
  int64_t index = 0;
  for (;;) {
    size_t at = region.find("<sheet", pos);
    if (at == std::string::npos) break;
    const size_t nameEnd = at + 6;
    const char next = nameEnd < region.size() ? region[nameEnd] : '\0';
    if (!(next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/' || next == '>')) {
      kept.append(region, pos, nameEnd - pos);
      pos = nameEnd;
      continue;
    }
    size_t end = tagEnd(region, nameEnd, region.size());
    if (end == std::string::npos) break;
    // A sheet written with content ends with its end tag.
    if (region[end - 2] != '/') {
      size_t endTag = region.find("</sheet>", end);
      if (endTag == std::string::npos) break;
      end = endTag + 8;
    }
    const std::string element = region.substr(at, end - at);
    std::string rid;
    size_t r = element.find("r:id=\"");
    if (r != std::string::npos) {
      size_t from = r + 6;
      size_t to = element.find('"', from);
      if (to != std::string::npos) rid = trim(std::string_view(element).substr(from, to - from));
    }
    kept.append(region, pos, at - pos);
    if (r != std::string::npos && ids.count(rid)) {
      removed.texts.push_back(element);
      removed.indexes.insert(index);
    } else {
      kept += element;
    }
    ++index;
    pos = end;
  }
  kept.append(region, pos, std::string::npos);
  removed.total = index;
  if (!removed.texts.empty()) text.replace(open, close - open, kept);
  return removed;
}

std::string writeDefinedName(const TAG_DEFINEDNAME& d) {
  std::string out = "<definedName";
  for (const XMLATTR& a : d.Attrs) out += " " + a.Name + "=\"" + EscapeXML(a.Value) + "\"";
  out += ">" + EscapeXML(d.Value) + "</definedName>";
  return out;
}

// Drops the defined names that refer to a removed sheet by name; the other
// names stay. A sheet-local name keeps the scope of its own sheet: its
// localSheetId (a place among the sheets) is renumbered for the sheets
// removed before it, and a name local to a removed sheet goes with it.
void removeDefinedNames(std::string& text, const RemovedSheets& removed) {
  const std::string open = "<definedNames>", close = "</definedNames>";
  if (!common::Contains(text, open) || !common::Contains(text, close)) return;
  DEFINEDNAMES names;
  if (ParseXMLTag(text, open, close, names)) return;

  std::string kept;
  for (TAG_DEFINEDNAME& d : names.DefinedNames) {
    bool drop = false;
    size_t bang = d.Value.find('!');
    if (bang != std::string::npos) {
      const std::string quoted = "\"" + d.Value.substr(0, bang) + "\" ";
      for (const std::string& el : removed.texts)
        if (common::Contains(el, quoted)) drop = true;
    }
    for (XMLATTR& a : d.Attrs) {
      if (a.Name != "localSheetId") continue;
      auto n = common::ParseInt(a.Value);
      if (!n || *n < 0 || *n >= removed.total) continue;
      if (removed.indexes.count(*n)) {
        drop = true;
        continue;
      }
      int64_t before = int64_t(std::distance(removed.indexes.begin(), removed.indexes.lower_bound(*n)));
      a.Value = std::to_string(*n - before);
    }
    if (!drop) kept += writeDefinedName(d);
  }
  const size_t start = text.find(open);
  const size_t end = text.find(close, start + open.size());
  if (start == std::string::npos || end == std::string::npos) return;
  text.replace(start, end + close.size() - start, kept.empty() ? std::string() : open + kept + close);
}

// Every match of "<Template>.*</Template>" with the dot not matching a line
// end (greedy: to the last end tag on the line) becomes the Normal template.
std::string replaceTemplates(const std::string& text) {
  const std::string open = "<Template>", close = "</Template>", normal = "<Template>Normal</Template>";
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(open, pos);
    if (at == std::string::npos) break;
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string_view line(text.data() + at, lineEnd - at);
    size_t last = line.rfind(close);
    if (last == std::string_view::npos || last < open.size()) {
      out.append(text, pos, at + open.size() - pos);
      pos = at + open.size();
      continue;
    }
    out.append(text, pos, at - pos);
    out += normal;
    pos = at + last + close.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

Error DocxCleanAllMacros(OOXML_WRITER& w) {
  try {
    const OPENXML& info = w.ParsedInfo;
    const std::string& kind = info.DocumentTypeName;
    // The document's own relationships are read and parsed once, for every
    // look the clean takes at them.
    const std::string mainPart = info.MainPart.empty() ? std::string("word/document.xml") : info.MainPart;
    const std::string relsName = storedName(info, RelationshipsPartOf(mainPart));
    RelationshipsParts relsParts(w, relsName);
    auto found = projectParts(w, relsParts);
    if (!found) return found.error();
    // The project part, its relationships part and its data part; a project
    // that a relationship names elsewhere goes with its relationships part.
    std::set<std::string> project = {common::ToLower(kind + "/vbaProject.bin"), common::ToLower(kind + "/vbaData.xml"),
                                     common::ToLower(kind + "/_rels/vbaProject.bin.rels")};
    for (const std::string& p : *found) {
      project.insert(p);
      project.insert(relsPartOf(p));
    }
    // Every project part the reader found, wherever it lies, with its
    // relationships and its data part.
    for (const std::string& part : info.VBAProjectParts) {
      const std::string lower = common::ToLower(part);
      project.insert(lower);
      project.insert(relsPartOf(lower));
      project.insert(lower.substr(0, lower.rfind('/') + 1) + "vbadata.xml");
    }
    std::set<std::string> removed;
    for (const auto& [name, isFile] : info.Paths)
      if (isFile && project.count(common::ToLower(name))) removed.insert(common::ToLower(name));

    // The relationships are settled before anything goes: a project part
    // deleted under a relationship that still names it leaves a package
    // that does not open. The document's own relationships must be read
    // whatever they name.
    if (!relsName.empty()) {
      auto parsed = relsParts.Kept();
      if (!parsed) return parsed.error();
    }
    // Relationships to the project's parts go even when a part is missing
    // already.
    std::set<std::string> gone = removed;
    gone.insert(project.begin(), project.end());
    auto rels = relationshipsWithout(w, relsParts, gone, {});
    if (!rels) return rels.error();
    auto types = ParseContentTypes(info.ContentTypesText);
    if (!types) return types.error();

    for (const auto& [name, isFile] : info.Paths)
      if (isFile && removed.count(common::ToLower(name))) (void)w.DeleteFile(name);
    if (dropRemovedParts(*types, w, [&](const std::string& part) { return project.count(part) || removed.count(part); }))
      store(w, "[Content_Types].xml", writeContentTypes(*types));
    for (auto& [name, bytes] : *rels) store(w, name, std::move(bytes));
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Error XlsxCleanAllMacros(OOXML_WRITER& w) {
  try {
    const OPENXML& info = w.ParsedInfo;
    // The workbook's relationships are read and parsed once.
    const std::string wanted = "xl/_rels/workbook.xml.rels";
    const std::string stored = storedName(info, wanted);
    const std::string relsName = stored.empty() ? wanted : stored;
    RelationshipsParts relsParts(w, relsName);
    auto found = projectParts(w, relsParts);
    if (!found) return found.error();
    // The project and every part in the macro-sheet folder (part names are
    // the same whatever their letter case).
    std::set<std::string> removed;
    for (const auto& [name, isFile] : info.Paths) {
      if (!isFile) continue;
      const std::string lower = common::ToLower(name);
      if (found->count(lower) || common::StartsWith(lower, "xl/macrosheets/")) removed.insert(lower);
    }

    auto types = ParseContentTypes(info.ContentTypesText);
    if (!types) return types.error();

    // The workbook's relationships: without those to the project and to
    // the macro sheets, whose ids the workbook part names.
    auto rels = relsParts.Kept();
    if (!rels) return rels.error();
    const std::string own = common::ToLower(info.DocumentTypeName + "/vbaProject.bin");
    std::set<std::string> gone = removed;
    gone.insert(own);
    std::set<std::string> macroSheetIds;
    RelationshipsText kept((*rels)->Size());
    bool dropped = false;
    (*rels)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      if (common::EndsWith(r.Type, "xlMacrosheet")) {
        macroSheetIds.insert(std::string(r.Id));
        dropped = true;
      } else if (r.Target == "vbaProject.bin" || gone.count(targetPart("xl/", r))) {
        dropped = true;
      } else {
        kept.Add(r);
      }
      return true;
    });
    auto others = relationshipsWithout(w, relsParts, gone, {relsName});
    if (!others) return others.error();

    std::optional<std::string> workbook;
    if (!macroSheetIds.empty()) {
      auto text = readText(w, "xl/workbook.xml");
      if (!text) return text.error();
      std::string edited = *text;
      RemovedSheets gone = removeSheets(edited, macroSheetIds);
      removeDefinedNames(edited, gone);
      if (edited != *text) workbook = std::move(edited);
    }

    for (const auto& [name, isFile] : info.Paths)
      if (isFile && removed.count(common::ToLower(name))) (void)w.DeleteFile(name);
    if (dropRemovedParts(*types, w, [&](const std::string& part) {
          return part == own || common::StartsWith(part, "xl/macrosheets/") || removed.count(part);
        }))
      store(w, "[Content_Types].xml", writeContentTypes(*types));
    if (dropped) store(w, relsName, std::move(kept).Finish());
    for (auto& [name, bytes] : *others) store(w, name, std::move(bytes));
    if (workbook) store(w, "xl/workbook.xml", *workbook);
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

void OOXML_WRITER::DocxRemoveWordTemplateInjection() {
  const std::string settingsRels = "word/_rels/settings.xml.rels";
  if (!ParsedInfo.Has(settingsRels)) return;
  (void)DeleteFile(settingsRels);

  if (ParsedInfo.Has("docProps/app.xml")) {
    auto app = readText(*this, "docProps/app.xml");
    if (app && common::Contains(*app, "<Template>")) store(*this, "docProps/app.xml", replaceTemplates(*app));
  }
  if (ParsedInfo.Has("word/settings.xml")) {
    auto settings = readText(*this, "word/settings.xml");
    if (settings) {
      const std::string element = "<w:attachedTemplate";
      size_t at = settings->find(element);
      if (at != std::string::npos && at >= 2) {
        size_t end = settings->find("/>", at);
        if (end != std::string::npos) {
          settings->erase(at, end + 2 - at);
          store(*this, "word/settings.xml", *settings);
        }
      }
    }
  }
}

}  // namespace sifter::openxml
