// Attacks in Office Open XML packages that carry no macro code: remote
// templates and framesets, OLE objects linked to the web, DDE links and
// DDEAUTO fields, and embedded Equation Editor objects.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <tuple>
#include <unordered_set>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

// The detection names of four detectors, each XOR-scrambled with a key of
// its own.
constexpr uint8_t kOleLinkKey = 0x5A;
constexpr uint8_t kOleLinkName[26] = {0x17, 0x09, 0x15, 0x3C, 0x3C, 0x33, 0x39, 0x3F, 0x74, 0x08, 0x3F, 0x37, 0x35,
                                      0x2E, 0x3F, 0x15, 0x16, 0x1F, 0x16, 0x33, 0x34, 0x31, 0x74, 0x3D, 0x3F, 0x34};
constexpr uint8_t kDDELinkKey = 0x3C;
constexpr uint8_t kDDELinkName[18] = {0x71, 0x6F, 0x79, 0x44, 0x5F, 0x59, 0x50, 0x12, 0x78,
                                      0x78, 0x79, 0x6F, 0x54, 0x59, 0x50, 0x50, 0x12, 0x5D};
constexpr uint8_t kDDEAutoKey = 0x71;
constexpr uint8_t kDDEAutoName[16] = {0x3C, 0x22, 0x26, 0x1E, 0x03, 0x15, 0x5F, 0x35,
                                      0x35, 0x34, 0x30, 0x04, 0x05, 0x1E, 0x5F, 0x10};
constexpr uint8_t kEquationKey = 0x2E;
constexpr uint8_t kEquationName[23] = {0x63, 0x7D, 0x61, 0x48, 0x48, 0x47, 0x4D, 0x4B, 0x00, 0x6D, 0x78, 0x6B,
                                       0x03, 0x1C, 0x1E, 0x1F, 0x19, 0x03, 0x1F, 0x1F, 0x16, 0x16, 0x1C};

template <size_t N>
std::string unscramble(const uint8_t (&name)[N], uint8_t key) {
  return common::AsString(common::View(common::XorBuff(common::ByteView(name, N), key)));
}

// The element of the settings part that names the relationship, in the
// wordprocessing vocabulary (w:attachedTemplate, w:sourceFileName).
struct TemplateKind {
  const char* typeSuffix;
  const char* element;
  const char* name;
};
const TemplateKind kTemplateKinds[] = {
    {"relationships/attachedtemplate", "attachedTemplate", "MSWord.TemplateInjection.a"},
    {"relationships/frame", "sourceFileName", "MSWord.Framesetolelink.a"},
};

// The class identifiers under which Office starts the Equation Editor, as
// compound files store them: Equation 3.0 {0002CE02-0000-0000-C000-
// 000000000046}, and the classes of the editors before it that 3.0 stands
// in for: Equation 2.0 {00021700-...} and the first Microsoft Equation
// {0003000B-...}. An object of any of them runs the same editor.
constexpr uint8_t kEquationClsids[][16] = {
    {0x02, 0xCE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    {0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
    {0x0B, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46},
};
constexpr size_t kClsidLen = 16;
constexpr uint8_t kCompoundSignature[4] = {0xD0, 0xCF, 0x11, 0xE0};

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return std::string();
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// The member names of the package with a prefix (and a suffix), in the name
// table's order.
std::vector<std::string> partsWith(const openxml::OPENXML& pkg, std::string_view prefix, std::string_view suffix = "") {
  std::vector<std::string> names;
  for (const auto& [name, isFile] : pkg.Paths)
    if (common::StartsWith(name, prefix) && common::EndsWith(name, suffix)) names.push_back(name);
  return names;
}

// `names` with those of `more` that it does not hold yet (names compared
// without regard to case, as part names are).
void addParts(std::vector<std::string>& names, const std::vector<std::string>& more) {
  common::NameSet held;
  for (const std::string& n : names) held.insert(common::ToLower(n));
  for (const std::string& n : more)
    if (held.insert(common::ToLower(n)).second) names.push_back(n);
}

// The stored name of the relationships part of each part that has one.
std::vector<std::string> relationshipsPartsOf(const ooxmlZip::Reader& zip, const std::vector<std::string>& parts) {
  std::vector<std::string> rels;
  for (const std::string& p : parts)
    if (const ooxmlZip::File* f = zip.Find(openxml::RelationshipsPartOf(p)); f && !f->IsDir()) rels.push_back(f->Name);
  return rels;
}

// The folder of a part, with its "/" ("" at the top).
std::string folderOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// What a detector reads of a group of parts: the parts (in the order
// given) whose declared sizes fit within the budget when taken smallest
// first (inOrder: in the order given, each that still fits). However many large parts a package holds, its small ones are all
// read, and what the detector inflates and parses stays bounded. A member
// never gives more than its declared size. Names that lead to the bytes of
// a member already taken (directory entries that share one local header)
// are read once. The budget grows with the package (PartGroupBudget, never
// below `least`); the parts it leaves are counted, for the note of a
// detector that finds nothing in the rest.
struct Chosen {
  std::vector<std::string> parts;
  size_t leftOut = 0;
  std::string firstLeftOut;
  uint64_t budget = 0;
};

Chosen withinBudget(const ooxmlZip::Reader& zip, std::vector<std::string> names, uint64_t most, uint64_t least = 0,
                    bool inOrder = false) {
  Chosen chosen;
  chosen.budget = std::max(least, openxml::PartGroupBudget(zip, most));
  std::vector<std::pair<uint64_t, size_t>> bySize;
  std::set<std::tuple<int64_t, uint64_t, uint64_t, uint16_t, uint32_t>> held;
  std::vector<bool> alias(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    const ooxmlZip::File* f = zip.Find(names[i]);
    if (f && !held.emplace(f->HeaderOffset(), f->CompressedSize64, f->UncompressedSize64, f->Method, f->CRC32).second)
      alias[i] = true;
    else
      bySize.push_back({f ? f->UncompressedSize64 : 0, i});
  }
  if (!inOrder) std::sort(bySize.begin(), bySize.end());
  std::vector<bool> taken(names.size(), false);
  uint64_t used = 0;
  for (const auto& [size, i] : bySize) {
    if (size > chosen.budget - used) {
      if (inOrder) continue;
      break;
    }
    used += size;
    taken[i] = true;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (taken[i]) {
      chosen.parts.push_back(std::move(names[i]));
    } else if (!alias[i]) {
      if (!chosen.leftOut++) chosen.firstLeftOut = names[i];
    }
  }
  return chosen;
}

// A detector that found nothing in what its budget let it read has not
// looked at the rest: the scan is not whole.
void noteLeftOut(const Chosen& chosen, const char* what) {
  if (!chosen.leftOut) return;
  common::NoteScanCut(std::string(what) + " beyond their budget of " + common::SizeText(int64_t(chosen.budget)) +
                      " were not read: " + chosen.firstLeftOut +
                      (chosen.leftOut > 1 ? " and " + std::to_string(chosen.leftOut - 1) + " more" : ""));
}

// The most the detectors that read groups of parts read of them (each
// grows with the package up to this, PartGroupBudget). Relationships parts
// of slides and external links are a few kilobytes each. External links
// (Excel keeps a copy of every linked cell in them: tens of megabytes for a
// few large workbooks) and embedded objects (a pasted picture is a bitmap
// of megabytes that packs 100:1 and better) are streamed, never held, so
// their budgets are what inflating and looking through them costs: 256 MiB,
// some 0.3 s, however many parts share it.
constexpr uint64_t kRelationshipsBudget = uint64_t(16) << 20;
constexpr uint64_t kExternalLinksBudget = uint64_t(256) << 20;
constexpr uint64_t kEmbeddingsBudget = uint64_t(256) << 20;

// The budget of a group of streamed parts: as PartGroupBudget grows it with
// the package, and never below what the ZIP reader lets through at any
// ratio for each of them (its free size, 16 MiB): a real part packs at most
// 100:1 or is no larger than that (a picture of one colour, a table of
// empty cells), else the reader refuses it. So what an office application
// writes always fits, up to `most`.
uint64_t streamedGroupBudget(const ooxmlZip::Reader& zip, size_t parts, uint64_t most) {
  const uint64_t freeEach = uint64_t(std::max<int64_t>(ooxmlZip::GetLimits().RatioFreeSize, 0));
  const uint64_t atAnyRatio = parts > most / std::max<uint64_t>(freeEach, 1) ? most : parts * freeEach;
  return std::min(most, std::max(openxml::PartGroupBudget(zip, most), atAnyRatio));
}
bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && common::EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

namespace {

// Whether an element of the settings part names a relationship: an element
// of the kind (in the wordprocessing vocabulary) inside the part's root
// (the settings themselves are no setting) whose r:id (in the relationships
// vocabulary) holds the relationship's id. Every such element counts, not
// only the first.
class NamesRelationship : public openxml::XmlEvents {
 public:
  NamesRelationship(std::string_view element, std::string_view id) : element_(element), id_(id) {}
  void Attach(openxml::XmlReader& reader) { reader_ = &reader; }
  void EndElement(const openxml::XML_NAME&) override { --depth_; }
  void StartElement(const openxml::XML_NAME& name, const std::vector<openxml::XML_ATTRIBUTE>& attrs) override {
    if (++depth_ == 1 || name.Local != element_ ||
        !openxml::InVocabulary(name.Namespace, openxml::Vocabulary::kWordprocessing))
      return;
    const openxml::XML_ATTRIBUTE* rid = openxml::FindAttribute(attrs, openxml::Vocabulary::kDocumentRelationships, "id");
    // As a plain substring, as Word's own reading never needs: an element
    // naming rId10 counts for rId1 too.
    if (rid && rid->Value.find(id_) != std::string_view::npos) {
      named = true;
      reader_->Stop();
    }
  }
  bool named = false;

 private:
  std::string_view element_, id_;
  openxml::XmlReader* reader_ = nullptr;
  size_t depth_ = 0;
};

}  // namespace

std::string ScanItemTemplateInjection(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& relsPart, const std::string& settingsPart) {
  auto bytes = openxml::ReadContentByPath(zip, relsPart);
  if (!bytes) return std::string();
  std::string id;
  const TemplateKind* kind = nullptr;
  Error parsed = openxml::ForEachRelationship(std::move(*bytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
    if (r.Target.empty()) return true;
    // As Word resolves it: "file:///C:/t.dot%6D" is a template with macros.
    const std::string target = common::ToLower(openxml::PercentDecoded(r.Target));
    // A local template only matters when it can carry macros.
    if (common::StartsWith(target, "file:///") && !common::EndsWith(target, ".dotm")) return true;
    const std::string type = common::ToLower(r.Type);
    for (const TemplateKind& k : kTemplateKinds) {
      if (common::EndsWith(type, k.typeSuffix)) {
        kind = &k;
        id = r.Id;
        return false;
      }
    }
    return true;
  });
  if (parsed) openxml::NoteUnreadPart(relsPart, parsed);
  if (!kind || !pkg.Has(settingsPart)) return std::string();

  NamesRelationship events(kind->element, id);
  openxml::XmlReader reader(events);
  events.Attach(reader);
  if (Error e = openxml::ReadXmlPart(zip, settingsPart, reader)) {
    if (!events.named) openxml::NoteUnreadPart(settingsPart, e);
  }
  return events.named ? kind->name : std::string();
}

std::string ScanOleLink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The slides' and external links' relationships within their budget; the
  // document's own relationships are read in any case. External links are
  // those in Excel's folder and those the workbook's relationships name;
  // the document's relationships are those of the main part and those at
  // the usual name.
  std::vector<std::string> parts = partsWith(pkg, "xl/externalLinks/_rels/");
  addParts(parts, relationshipsPartsOf(zip, pkg.ExternalLinkParts));
  for (std::string& p : partsWith(pkg, "ppt/slides/_rels/")) parts.push_back(std::move(p));
  const Chosen chosen = withinBudget(zip, std::move(parts), kRelationshipsBudget);
  parts = chosen.parts;
  std::vector<std::string> own;
  if (pkg.Has("word/_rels/document.xml.rels")) own.push_back("word/_rels/document.xml.rels");
  if (pkg.DocumentTypeName == "word") addParts(own, relationshipsPartsOf(zip, {pkg.MainPart}));
  addParts(parts, own);

  for (const std::string& part : parts) {
    bool linked = false;
    auto look = [&linked](const openxml::RELATIONSHIP_VIEW& r) {
      if (!endsWithFold(r.Type, "relationships/oleobject")) return true;
      // As Office resolves it: "%68ttp://" and "%73cript:%68ttp%3A//" are
      // addresses on the web.
      const std::string target = common::ToLower(openxml::PercentDecoded(r.Target));
      if (target.empty() || !common::Contains(target, "http")) return true;
      for (const char* scheme : {"http:", "https:", "http%3a", "https%3a"})
        if (common::Contains(target, scheme)) linked = true;
      return !linked;
    };
    if (pkg.MainPartRelationships && part == pkg.MainPartRelationships->Name) {
      // The package's reading parsed the main part's relationships already.
      pkg.MainPartRelationships->Parsed->ForEach(look);
    } else {
      auto bytes = openxml::ReadContentByPath(zip, part);
      // Only a relationship of the OLE object's type counts: a part that
      // cannot name that type (a long list of web links) is not parsed.
      if (!bytes || !openxml::MayHoldWord(common::View(*bytes), "oleobject")) continue;
      // A part that does not parse is not read: no hit, but noted.
      if (Error e = openxml::ForEachRelationship(std::move(*bytes), look); e && !linked)
        openxml::NoteUnreadPart(part, e);
    }
    if (linked) return unscramble(kOleLinkName, kOleLinkKey);
  }
  noteLeftOut(chosen, "relationships parts of slides and external links");
  return std::string();
}

namespace {

// A DDE link of an external link that starts a program.
bool startsAProgram(const openxml::OLELINK_ATTRIBUTES& link) {
  const std::string service = trim(common::ToLower(link.DdeService));
  const std::string topic = trim(common::ToLower(link.DdeTopic));
  if (service.empty()) return false;
  if (!common::Contains(service, ".exe") && !common::Contains(service, "powershell")) return false;
  return common::Contains(service, "http:") || common::Contains(service, "https:") || common::Contains(topic, ".exe");
}

}  // namespace

std::string ScanDDELink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  std::vector<std::string> links = partsWith(pkg, "xl/externalLinks/", ".xml");
  addParts(links, pkg.ExternalLinkParts);
  const size_t count = links.size();
  const Chosen chosen =
      withinBudget(zip, std::move(links), kExternalLinksBudget, streamedGroupBudget(zip, count, kExternalLinksBudget));
  // Each part streams by, never held whole: a link to a workbook holds
  // Excel's copy of its cells, megabytes of them, and only the ddeLink
  // elements count; a part that names none is not parsed.
  bool hit = false;
  openxml::DdeLinkEvents events([&](const openxml::OLELINK_ATTRIBUTES& link) {
    hit = startsAProgram(link);
    return !hit;
  });
  const bool found = openxml::ReadXmlGroup(
      zip, chosen.parts, {{"ddelink"}}, "external links", [&]() -> openxml::XmlEvents& { return events; },
      [&](const std::string& part, openxml::XmlReader& reader, Error& e) {
        events.Attach(&reader);
        e = openxml::ReadXmlPart(zip, part, reader);
        return hit;
      });
  if (found) return unscramble(kDDELinkName, kDDELinkKey);
  noteLeftOut(chosen, "external links");
  return std::string();
}

namespace {

// Reads one part piece by piece, never whole, handing each piece to `take`
// until it answers false. True when the part was read to its end or `take`
// stopped the reading; false when it is missing or cannot be read to its
// end, in which case it holds nothing.
bool readPieces(const ooxmlZip::Reader& zip, const std::string& name,
                const std::function<bool(std::string_view)>& take) {
  return !openxml::ForEachPiece(zip, name, [&](common::ByteView piece) {
    return take(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
  });
}

// The field codes of a document part as it streams by, each looked at for a
// DDEAUTO field: what Word and LibreOffice take as a field's code is the
// text of the w:instrText elements from the field's w:fldChar of type
// "begin" to its "separate" or "end" (nested fields have codes of their
// own), however the runs split it, and the w:instr of a w:fldSimple. Text
// of w:instrText outside any field is taken as a code of its own, up to the
// next w:fldChar. A code counts when, past its leading blanks, it begins
// with the field's name in any letter case and a blank; so only its first
// few characters are kept.
class DDEAutoFields : public openxml::XmlEvents {
 public:
  void Attach(openxml::XmlReader& reader) { reader_ = &reader; }

  void StartElement(const openxml::XML_NAME& name, const std::vector<openxml::XML_ATTRIBUTE>& attrs) override {
    ++depth_;
    if (!openxml::InVocabulary(name.Namespace, openxml::Vocabulary::kWordprocessing)) return;
    if (name.Local == "instrText" && !instrDepth_) {
      instrDepth_ = depth_;
    } else if (name.Local == "fldSimple") {
      if (const auto* instr = openxml::FindAttribute(attrs, openxml::Vocabulary::kWordprocessing, "instr")) {
        Code code;
        code.Add(instr->Value);
        look(code);
      }
    } else if (name.Local == "fldChar") {
      const auto* type = openxml::FindAttribute(attrs, openxml::Vocabulary::kWordprocessing, "fldCharType");
      const std::string_view t = type ? type->Value : std::string_view();
      look(orphan_);
      orphan_ = Code();
      if (t == "begin") {
        fields_.emplace_back();
      } else if (!fields_.empty() && (t == "separate" || t == "end")) {
        look(fields_.back());
        fields_.back().done = true;
        if (t == "end") fields_.pop_back();
      }
    }
  }
  void EndElement(const openxml::XML_NAME&) override {
    if (depth_ == instrDepth_) instrDepth_ = 0;
    --depth_;
  }
  void Text(std::string_view text) override {
    if (!instrDepth_) return;
    (fields_.empty() ? orphan_ : fields_.back()).Add(text);
  }
  // The codes still open at the end of the part.
  void Finish() {
    look(orphan_);
    for (Code& c : fields_) look(c);
  }

  bool found = false;

 private:
  struct Code {
    std::string head;  // the code past its leading blanks, its first characters
    bool done = false;
    void Add(std::string_view text) {
      for (char c : text) {
        if (head.size() >= kKept) return;
        if (head.empty() && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) continue;
        head += c;
      }
    }
  };
  static constexpr size_t kKept = kDDEAutoCodeHead;

  void look(Code& code) {
    if (code.done || found) return;
    if (IsDDEAutoCode(code.head)) {
      found = true;
      reader_->Stop();
    }
  }

  openxml::XmlReader* reader_ = nullptr;
  size_t depth_ = 0, instrDepth_ = 0;
  Code orphan_;
  std::vector<Code> fields_;
};

}  // namespace

bool IsDDEAutoCode(std::string_view h) {
  return h.size() >= kDDEAutoCodeHead && common::EqualFold(h.substr(0, 7), "ddeauto") &&
         (h[7] == ' ' || h[7] == '\t' || h[7] == '\r' || h[7] == '\n');
}

std::string DDEAutoName() { return unscramble(kDDEAutoName, kDDEAutoKey); }

std::string ScanDDeAuto(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The document part that the package names (Office finds it through the
  // package's relationship) and the one at the usual name, each once, then
  // the stories beside the main part (headers, footers, notes, comments),
  // where Word runs fields as in the body. All within one budget, in that
  // order whatever the sizes; what the budget leaves is noted as not read.
  std::vector<std::string> documents;
  if (pkg.DocumentTypeName == "word" && !pkg.MainPart.empty()) documents.push_back(pkg.MainPart);
  if (pkg.Has("word/document.xml")) addParts(documents, {"word/document.xml"});
  addParts(documents, pkg.StoryParts);
  const Chosen chosen =
      withinBudget(zip, std::move(documents), openxml::kMostXmlReadBudget, openxml::kMinXmlReadBudget, true);
  // Only a part that may hold such a field is parsed: one with w:instrText
  // (whose text runs may split the name), or with w:fldSimple and the name
  // or a character reference (behind which any letter can stand) in its
  // attribute.
  std::optional<DDEAutoFields> fields;
  const bool found = openxml::ReadXmlGroup(
      zip, chosen.parts, {{"instrtext", "fldsimple"}, {"instrtext", "ddeauto", "&#"}}, "document parts",
      [&]() -> openxml::XmlEvents& { return fields.emplace(); },
      [&](const std::string& part, openxml::XmlReader& reader, Error& e) {
        fields->Attach(reader);
        e = openxml::ReadXmlPart(zip, part, reader);
        if (!fields->found) fields->Finish();
        return fields->found;
      });
  if (found) return DDEAutoName();
  noteLeftOut(chosen, "document parts");
  return std::string();
}

namespace {

// Whether an embedded object is a compound file that holds one of the
// Equation Editor's class identifiers anywhere in its bytes. The object may
// run to megabytes; each piece keeps the bytes a match may begin with from
// the one before.
bool holdsEquationClass(const ooxmlZip::Reader& zip, const std::string& name) {
  std::string window;
  bool head = false, notCompound = false, found = false;
  const bool read = readPieces(zip, name, [&](std::string_view piece) {
    window.append(piece);
    if (!head) {
      if (window.size() < sizeof kCompoundSignature) return true;
      if (std::memcmp(window.data(), kCompoundSignature, sizeof kCompoundSignature) != 0) {
        notCompound = true;
        return false;
      }
      head = true;
    }
    // The identifiers share their last eight bytes: those are looked for,
    // and each place checked against the whole of every identifier.
    const std::string_view tail(reinterpret_cast<const char*>(kEquationClsids[0]) + 8, kClsidLen - 8);
    for (size_t at = window.find(tail, 8); !found && at != std::string::npos; at = window.find(tail, at + 1))
      for (const auto& clsid : kEquationClsids)
        if (std::memcmp(window.data() + at - 8, clsid, kClsidLen) == 0) found = true;
    window.erase(0, window.size() - std::min(window.size(), kClsidLen - 1));
    return true;
  });
  return read && !notCompound && head && found;
}

}  // namespace

std::string ScanCVE2017_118822OLE(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The embeddings folder of the kind and the one beside the main part.
  std::vector<std::string> prefixes = {pkg.DocumentTypeName + "/embeddings/"};
  if (!pkg.MainPart.empty() && folderOf(pkg.MainPart) != pkg.DocumentTypeName + "/")
    prefixes.push_back(folderOf(pkg.MainPart) + "embeddings/");
  std::vector<std::string> parts;
  for (const std::string& prefix : prefixes) addParts(parts, partsWith(pkg, prefix, ".bin"));
  // Every object read is searched whatever its length: padding an exploit
  // object must not hide it. What the budget leaves is noted as not read.
  const size_t count = parts.size();
  const Chosen chosen =
      withinBudget(zip, std::move(parts), kEmbeddingsBudget, streamedGroupBudget(zip, count, kEmbeddingsBudget));
  for (const std::string& part : chosen.parts)
    if (holdsEquationClass(zip, part)) return unscramble(kEquationName, kEquationKey);
  noteLeftOut(chosen, "embedded objects");
  return std::string();
}

Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const openxml::OPENXML* pkg, const ooxmlZip::Reader& zip) {
  if (!pkg) return Fail("ooxml object is nil");
  scanclean::ACTION_RESULT result;
  std::string name;
  try {
    // The settings and web settings at their usual names (when their
    // relationships part is there), then those that the main part's
    // relationships name, each once.
    std::vector<std::pair<std::string, std::string>> pairs;
    common::NameSet held;
    auto add = [&](const std::string& rels, const std::string& settings, bool present) {
      if (present && held.insert(common::ToLower(settings)).second) pairs.push_back({rels, settings});
    };
    const struct {
      const char* rels;
      const char* settings;
      const std::vector<std::string>& related;
    } kinds[] = {
        {"word/_rels/settings.xml.rels", "word/settings.xml", pkg->SettingsParts},
        {"word/_rels/webSettings.xml.rels", "word/webSettings.xml", pkg->WebSettingsParts},
    };
    for (const auto& k : kinds) {
      add(k.rels, k.settings, pkg->Has(k.rels));
      for (const std::string& settings : k.related) {
        const ooxmlZip::File* rels = zip.Find(openxml::RelationshipsPartOf(settings));
        add(rels ? rels->Name : std::string(), settings, rels && !rels->IsDir());
      }
    }
    for (const auto& [rels, settings] : pairs) {
      if (name.empty()) name = ScanItemTemplateInjection(zip, *pkg, rels, settings);
    }
    using Detector = std::string (*)(const ooxmlZip::Reader&, const openxml::OPENXML&);
    for (Detector d :
         {Detector(ScanOleLink), Detector(ScanDDELink), Detector(ScanDDeAuto), Detector(ScanCVE2017_118822OLE)}) {
      if (!name.empty()) break;
      name = d(zip, *pkg);
    }
  } catch (const std::bad_alloc&) {
    // A part too large for memory: nothing found in it.
  }
  if (!name.empty()) {
    result.ExtendVirusID = scanclean::kFinderOOXMLExtendAttack;
    result.VirusName = name;
  }
  return result;
}

Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const scanclean::CONTEXT& ctx, const openxml::OPENXML* pkg) {
  if (!pkg) return Fail("ooxml object is nil");
  // The file the scan opened, never its name again.
  if (!ctx.Reader) return scanclean::ACTION_RESULT();
  auto again = ctx.Reader->Duplicate();
  if (!again) return again.error();
  auto zip = ooxmlZip::OpenReader(std::move(*again));
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = ScanOoxmlExtendAttack(pkg, **zip);
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
