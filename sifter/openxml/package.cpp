// Reading a package: its part names, content types, document kind and VBA
// projects.
//
// Parts are found as Office finds them. Part names are the same whatever
// their ASCII case. The main document part is the target of the package's
// officeDocument relationship, and its content type says which kind of
// document it is; a package without such a relationship is taken by the
// first content-type override that names a usual main part. The VBA project
// is the target of the main part's vbaProject relationship; the part at the
// usual name ("word/vbaProject.bin") is read as well, so that every project
// part of the package reaches the scanner. The settings, external links and
// macro sheets are likewise those the main part's relationships name (and a
// macro sheet is any part of a macro sheet's content type), beside those at
// the usual names.
#include <algorithm>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

const char* const kContentTypesPart = "[Content_Types].xml";
const char* const kVBAProjectContentType = "application/vnd.ms-office.vbaProject";
const char* const kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
const char* const kVBAProjectRelationship = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";

// The relationships of a main part that lead to the parts beside it that
// the detectors read, transitional and strict.
const char* const kSettingsRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/settings",
};
const char* const kWebSettingsRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/webSettings",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/webSettings",
};
const char* const kExternalLinkRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/externalLink",
};
// The stories of a word-processing document beside its main part, where
// Word keeps fields as in the body: headers, footers, footnotes, endnotes
// and comments.
const char* const kStoryRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/header",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/footer",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/footnotes",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/endnotes",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/comments",
};
// Where a workbook or a presentation places ActiveX controls: its sheets
// and slides.
const char* const kSheetRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/dialogsheet",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/chartsheet",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/dialogsheet",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/slide",
};
const char* const kMacroSheetRelationships[] = {
    "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet",
    "http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet",
};
const char* const kMacroSheetContentTypes[] = {
    "application/vnd.ms-excel.macrosheet+xml",
    "application/vnd.ms-excel.intlmacrosheet+xml",
};
// Where Excel writes its macro sheets.
const char* const kMacroSheetFolder = "xl/macrosheets/";

// The main part that names the document kind when no relationship does.
const struct {
  const char* partName;
  const char* kind;
} kMainParts[] = {
    {"/word/document.xml", "word"},
    {"/xl/workbook.xml", "xl"},
    {"/ppt/presentation.xml", "ppt"},
};

// The content types of main parts: documents, templates, add-ins and shows,
// with and without macros.
const struct {
  const char* contentType;
  const char* kind;
} kMainContentTypes[] = {
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", "word"},
    {"application/vnd.ms-word.document.macroEnabled.main+xml", "word"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml", "word"},
    {"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", "word"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", "xl"},
    {"application/vnd.ms-excel.sheet.macroEnabled.main+xml", "xl"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", "xl"},
    {"application/vnd.ms-excel.template.macroEnabled.main+xml", "xl"},
    {"application/vnd.ms-excel.addin.macroEnabled.main+xml", "xl"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml", "ppt"},
    {"application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml", "ppt"},
    {"application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.template.main+xml", "ppt"},
    {"application/vnd.ms-powerpoint.template.macroEnabled.main+xml", "ppt"},
    {"application/vnd.ms-powerpoint.addin.macroEnabled.main+xml", "ppt"},
};

std::string folderOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string_view withoutLeadingSlash(std::string_view name) {
  return !name.empty() && name[0] == '/' ? name.substr(1) : name;
}

// The member that holds a part, or none; a folder holds no part.
const ooxmlZip::File* partMember(const ooxmlZip::Reader& zip, std::string_view part) {
  if (part.empty()) return nullptr;
  const ooxmlZip::File* f = zip.Find(part);
  return f && !f->IsDir() ? f : nullptr;
}

// The parts that relationships of a part lead to, those of a type among
// `types` (compared without regard to case), in document order: none when
// the part has no readable relationships.
std::vector<std::string> targetsOf(const ooxmlZip::Reader& zip, std::string_view part,
                                   std::initializer_list<const char*> types) {
  std::vector<std::string> targets;
  const ooxmlZip::File* f = partMember(zip, RelationshipsPartOf(part));
  if (!f) return targets;
  auto bytes = f->ReadAll();
  if (!bytes) return targets;
  Error e = ForEachRelationship(std::move(*bytes), [&](const RELATIONSHIP_VIEW& r) {
    for (const char* t : types)
      if (common::EqualFold(r.Type, t)) targets.push_back(ResolveTarget(part, r.Target, r.TargetMode));
    return true;
  });
  if (e) {
    NoteUnreadPart(f->Name, e);
    targets.clear();
  }
  return targets;
}

template <size_t N>
bool isOneOf(std::string_view s, const char* const (&list)[N]) {
  for (const char* t : list)
    if (common::EqualFold(s, t)) return true;
  return false;
}

// The targets of the main part's relationships, by what they lead to, in
// document order, from one walk of its relationships part.
struct MainPartTargets {
  std::vector<std::string> projects, settings, webSettings, externalLinks, macroSheets, stories, sheets;
  std::shared_ptr<const PARSEDPART> parsed;  // none when the part is missing or does not parse
};

// From this size on, a main part's relationships part that a reading parses
// is marked by the digest of its compressed bytes, so that a later reading of
// the same package can take the parse on; a smaller part costs less to read
// again than to mark.
constexpr uint64_t kHandedOnFrom = uint64_t(1) << 20;

// The SHA-256 of a member's compressed bytes as the archive holds them;
// empty when they cannot be read.
std::string compressedDigest(const ooxmlZip::File& f) {
  auto opened = f.OpenRaw();
  if (!opened) return std::string();
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  common::Bytes bytes;
  std::vector<uint8_t> piece(64 * 1024);
  for (;;) {
    auto n = in->Read(piece.data(), piece.size());
    if (!n) return std::string();
    if (*n == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + std::ptrdiff_t(*n));
  }
  if (in->Close()) return std::string();
  return common::HashSHA256(common::View(bytes));
}

bool sameMember(const PARSEDPART& known, const ooxmlZip::File& f) {
  return known.Name == f.Name && known.HeaderOffset == f.HeaderOffset() && known.CompressedSize == f.CompressedSize64 &&
         known.UncompressedSize == f.UncompressedSize64 && known.Method == f.Method && known.CRC32 == f.CRC32;
}

MainPartTargets mainPartTargets(const ooxmlZip::Reader& zip, const std::string& mainPart,
                                const std::shared_ptr<const PARSEDPART>& known) {
  MainPartTargets t;
  const ooxmlZip::File* f = partMember(zip, RelationshipsPartOf(mainPart));
  if (!f) return t;
  try {
    auto part = std::make_shared<PARSEDPART>();
    part->Name = f->Name;
    part->HeaderOffset = f->HeaderOffset();
    part->CompressedSize = f->CompressedSize64;
    part->UncompressedSize = f->UncompressedSize64;
    part->Method = f->Method;
    part->CRC32 = f->CRC32;
    // The digest is taken only of a part that an earlier parse may serve,
    // or whose parse may serve a later reading: not of one that cannot be
    // read whole at all.
    const bool large = f->UncompressedSize64 >= kHandedOnFrom;
    if (large && known && known->Parsed && sameMember(*known, *f)) part->Digest = compressedDigest(*f);
    if (known && known->Parsed && !part->Digest.empty() && known->Digest == part->Digest && sameMember(*known, *f)) {
      part->Parsed = known->Parsed;
    } else {
      auto bytes = f->ReadAll();
      if (!bytes) return t;
      if (large && part->Digest.empty()) part->Digest = compressedDigest(*f);
      auto parsed = ParsedRelationships::Parse(std::move(*bytes));
      if (!parsed) {
        NoteUnreadPart(f->Name, parsed.error());
        return t;
      }
      part->Parsed = std::make_shared<const ParsedRelationships>(std::move(*parsed));
    }
    part->Parsed->ForEach([&](const RELATIONSHIP_VIEW& r) {
      std::vector<std::string>* into = common::EqualFold(r.Type, kVBAProjectRelationship) ? &t.projects
                                       : isOneOf(r.Type, kSettingsRelationships)          ? &t.settings
                                       : isOneOf(r.Type, kWebSettingsRelationships)       ? &t.webSettings
                                       : isOneOf(r.Type, kExternalLinkRelationships)      ? &t.externalLinks
                                       : isOneOf(r.Type, kMacroSheetRelationships)        ? &t.macroSheets
                                       : isOneOf(r.Type, kStoryRelationships)             ? &t.stories
                                       : isOneOf(r.Type, kSheetRelationships)             ? &t.sheets
                                                                                          : nullptr;
      if (into) into->push_back(ResolveTarget(mainPart, r.Target, r.TargetMode));
      return true;
    });
    t.parsed = std::move(part);
  } catch (const std::bad_alloc&) {
    return MainPartTargets();  // as a part that does not parse
  }
  return t;
}

// The stored names of the members that targets lead to, each once, in the
// targets' order.
std::vector<std::string> storedParts(const ooxmlZip::Reader& zip, const std::vector<std::string>& targets) {
  std::vector<std::string> parts;
  std::unordered_set<const ooxmlZip::File*> seen;
  for (const std::string& target : targets) {
    const ooxmlZip::File* f = partMember(zip, target);
    if (f && seen.insert(f).second) parts.push_back(f->Name);
  }
  return parts;
}

// A workbook's macro sheets: by folder, by content type and by the
// workbook's relationships (see OPENXML::MacroSheetParts).
std::vector<std::string> macroSheetParts(const ooxmlZip::Reader& zip, const CONTENTTYPES& types, const OPENXML& pkg,
                                         const std::vector<std::string>& related) {
  std::set<std::string> parts;
  const bool folderNamed = common::Contains(pkg.ContentTypesText, kMacroSheetFolder);
  // Whether the default of each extension (the first one given for it) is
  // a macro sheet's; looked up once per member.
  common::NameMap<bool> defaults;
  bool byDefault = false;
  for (const TAG_DEFAULT& d : types.Defaults) {
    const bool sheet = isOneOf(d.ContentType, kMacroSheetContentTypes);
    if (defaults.emplace(common::ToLower(d.Extension), sheet).second) byDefault |= sheet;
  }
  common::NameSet overridden;
  for (const TAG_OVERRIDES& o : types.Overrides) {
    const std::string_view name = withoutLeadingSlash(o.PartName);
    if (byDefault) overridden.insert(common::ToLower(name));
    if (!isOneOf(o.ContentType, kMacroSheetContentTypes)) continue;
    if (const ooxmlZip::File* f = partMember(zip, name)) parts.insert(f->Name);
  }
  if (folderNamed || byDefault) {
    for (const ooxmlZip::File& f : zip.File) {
      if (f.IsDir()) continue;
      const std::string lower = common::ToLower(f.Name);
      if (folderNamed && common::StartsWith(lower, kMacroSheetFolder)) parts.insert(f.Name);
      // A part without an override takes the default of its extension.
      if (!byDefault || overridden.count(lower)) continue;
      const size_t slash = lower.rfind('/');
      const size_t dot = lower.rfind('.');
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) continue;
      auto d = defaults.find(lower.substr(dot + 1));
      if (d != defaults.end() && d->second) parts.insert(f.Name);
    }
  }
  for (std::string& p : storedParts(zip, related)) parts.insert(std::move(p));
  return std::vector<std::string>(parts.begin(), parts.end());
}

const char* kindOfContentType(std::string_view type) {
  for (const auto& t : kMainContentTypes)
    if (common::EqualFold(type, t.contentType)) return t.kind;
  return nullptr;
}

// The main part through the package's officeDocument relationship: its
// stored name and kind, or nothing when no relationship leads to a part of
// a main part's content type.
bool mainPartByRelationship(const ooxmlZip::Reader& zip, const CONTENTTYPES& types, OPENXML& pkg) {
  for (const std::string& target : targetsOf(zip, "", {kOfficeDocumentTypes[0], kOfficeDocumentTypes[1]})) {
    const ooxmlZip::File* f = partMember(zip, target);
    if (!f) continue;
    const char* kind = kindOfContentType(ContentTypeOf(types, f->Name));
    if (!kind) continue;
    pkg.MainPart = f->Name;
    pkg.DocumentTypeName = kind;
    return true;
  }
  return false;
}

// The main part by the first override that names a usual main part.
void mainPartByName(const ooxmlZip::Reader& zip, const CONTENTTYPES& types, OPENXML& pkg) {
  for (const TAG_OVERRIDES& o : types.Overrides) {
    const std::string part = common::ToLower(o.PartName);
    for (const auto& main : kMainParts) {
      if (part != main.partName) continue;
      pkg.DocumentTypeName = main.kind;
      const ooxmlZip::File* f = partMember(zip, part.substr(1));
      pkg.MainPart = f ? f->Name : part.substr(1);
      return;
    }
  }
}

// A package has one project that Office runs: the target of the main
// part's vbaProject relationship. Readers differ in which of several such
// relationships they follow and in the case of the names they accept, so
// more are read, but no more than this many members of bytes of their own:
// a package of thousands of project parts costs no more than a few. Those
// left are noted as not read: any of them may be the one a reader runs.
constexpr size_t kMaxProjectParts = 8;

// The project parts, each member once: the first and the last target of
// the main part's vbaProject relationships, the usual names in the kind's
// folder and in the main part's, then the other targets in their order.
// Members whose names differ only in case are all taken, since readers
// that tell them apart may take any of them.
std::vector<const ooxmlZip::File*> projectMembers(const ooxmlZip::Reader& zip, const OPENXML& pkg,
                                                  const std::vector<std::string>& targets) {
  std::vector<const ooxmlZip::File*> found;
  std::unordered_set<const ooxmlZip::File*> held;
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    for (const ooxmlZip::File* f : zip.FindAll(part)) {
      if (f->IsDir() || !held.insert(f).second) continue;
      found.push_back(f);
    }
  };
  if (!targets.empty()) {
    add(targets.front());
    add(targets.back());
  }
  add(pkg.DocumentTypeName + "/vbaProject.bin");
  add(folderOf(pkg.MainPart) + "vbaProject.bin");
  for (size_t i = 1; i + 1 < targets.size(); ++i) add(targets[i]);
  return found;
}

// What the project parts that a package's parse reads hold in all, at
// most: the first part is read whatever its size (within the ZIP reader's
// bounds), the others while all stay within this, less for a small package
// (PartGroupBudget: 100 times its size). A real package has one project
// part, and readers that differ take another name of it; twice the most a
// part inflates to free of the ratio bound (16 MiB) is room for two such,
// and bounds what the directories of parts built to cost can make the
// parse do (some 20 ms per MiB for the costliest).
constexpr uint64_t kProjectPartsBudget = uint64_t(32) << 20;
// What a part's declared size counts for at most (a declared size is
// bounded by the ZIP reader, far below this, before the part is read).
constexpr uint64_t kMaxPartsBytes = uint64_t(1) << 40;

// One project part: its compound file (the first part's becomes VbaOLE)
// and the modules of every project in it, within the extraction budget
// that all the package's project parts share. Failures leave the part out.
// The projects of later parts are keyed by the part's name and the
// project's path, so that no project hides another.
void readVBAProject(const ooxmlZip::File& member, bool first, OPENXML& pkg, olefile::VBAEXTRACTBUDGET& budget) {
  auto bytes = member.ReadAll();
  if (!bytes) return;
  auto vba = std::make_shared<VBAOLE>();
  vba->Data = std::move(*bytes);
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(vba->Data.data(), vba->Data.size()), nullptr,
                                 int64_t(vba->Data.size()), false);
  if (!ole) return;
  vba->File = std::move(*ole);
  auto projects = olefile::ExtractAllVBAMacros(vba->File, true, budget);
  if (!pkg.VbaOLE) pkg.VbaOLE = vba;
  if (!projects || projects->empty()) return;
  if (!pkg.VBAMacros) pkg.VBAMacros.emplace();
  for (auto& [path, project] : *projects)
    (*pkg.VBAMacros)[first ? path : member.Name + ":" + path] = std::move(project.VBAModules);
}

Result<OPENXML> parsePackage(const ooxmlZip::Reader& zip, const std::string& path, bool readProjects,
                             const std::shared_ptr<const PARSEDPART>& known) {
  OPENXML pkg;
  bool encryptionInfo = false;
  for (const ooxmlZip::File& f : zip.File) {
    const bool dir = f.IsDir();
    pkg.Paths[f.Name] = !dir;
    if (dir) continue;
    if (common::EqualFold(f.Name, kContentTypesPart)) {
      pkg.Encrypted = false;
      auto bytes = f.ReadAll();
      if (!bytes) return bytes.error();
      // The package's reader fails without its content types: one in an
      // encoding that is not read is not read, which is no package without
      // a threat.
      auto text = DecodeXmlPart(common::View(*bytes));
      if (!text) {
        NoteUnreadPart(f.Name, text.error());
        return text.error();
      }
      pkg.ContentTypesText = std::move(text->Text);
    } else if (common::EqualFold(f.Name, "EncryptionInfo")) {
      encryptionInfo = true;
    }
  }
  if (pkg.ContentTypesText.empty()) {
    if (encryptionInfo) return Fail("target file encrypted");
    return Fail("invalid OpenXML file");
  }

  auto types = ParseContentTypes(pkg.ContentTypesText);
  if (!types) return types.error();
  for (const TAG_DEFAULT& d : types->Defaults)
    if (common::EqualFold(d.Extension, "bin") && common::EqualFold(d.ContentType, kVBAProjectContentType))
      pkg.HasVBAProject = true;
  if (!mainPartByRelationship(zip, *types, pkg)) mainPartByName(zip, *types, pkg);
  if (pkg.DocumentTypeName.empty()) return Fail("unsupported file type: " + path);

  const MainPartTargets targets = mainPartTargets(zip, pkg.MainPart, known);
  pkg.MainPartRelationships = targets.parsed;
  pkg.SettingsParts = storedParts(zip, targets.settings);
  pkg.WebSettingsParts = storedParts(zip, targets.webSettings);
  pkg.ExternalLinkParts = storedParts(zip, targets.externalLinks);
  if (pkg.DocumentTypeName == "word") pkg.StoryParts = storedParts(zip, targets.stories);
  else pkg.SheetParts = storedParts(zip, targets.sheets);
  if (pkg.DocumentTypeName == "xl") {
    pkg.MacroSheetParts = macroSheetParts(zip, *types, pkg, targets.macroSheets);
    // What the macro-sheet detector looks up (it runs on such workbooks only).
    if (targets.parsed && (common::Contains(pkg.ContentTypesText, kMacroSheetFolder) || !pkg.MacroSheetParts.empty())) {
      try {
        MacroSheetTargets sheets(pkg.MacroSheetParts, pkg.MainPart);
        auto ids = std::make_shared<common::NameSet>();
        targets.parsed->Parsed->ForEach([&](const RELATIONSHIP_VIEW& r) {
          if (sheets.Leads(r)) ids->emplace(r.Id);
          return true;
        });
        pkg.MainPartMacroSheetIds = std::move(ids);
      } catch (const std::bad_alloc&) {
        // The detector reads the part again itself.
      }
    }
  }

  const std::vector<const ooxmlZip::File*> projects = projectMembers(zip, pkg, targets.projects);
  // The clean removes these and every part a project relationship names;
  // beyond the first few, the list would only cost it more.
  for (size_t i = 0; i < projects.size() && i < kMaxProjectParts; ++i) pkg.VBAProjectParts.push_back(projects[i]->Name);
  if (!projects.empty()) pkg.HasVBAProject = true;
  // Directory entries that name one local header with the same sizes,
  // method and checksum hold the same bytes: that part is read, parsed and
  // matched once, whatever its names (each of which the clean removes).
  // The parts read stay within their budget (kProjectPartsBudget), and
  // their extraction within one budget for them all, grown with what they
  // hold, as one compound file's projects share one: eight parts of large
  // sources cost what one does. Parts beyond the budget, or beyond
  // kMaxProjectParts, are noted as not read.
  std::set<std::tuple<int64_t, uint64_t, uint64_t, uint16_t, uint32_t>> read;
  std::vector<std::pair<const ooxmlZip::File*, bool>> toRead;  // with whether it is the first
  const uint64_t partsBudget = PartGroupBudget(zip, kProjectPartsBudget);
  uint64_t partsBytes = 0;
  size_t leftOut = 0;
  bool beyondBudget = false;  // else only beyond the count
  std::string firstLeftOut;
  for (size_t i = 0; readProjects && i < projects.size(); ++i) {
    const ooxmlZip::File& f = *projects[i];
    if (!read.emplace(f.HeaderOffset(), f.CompressedSize64, f.UncompressedSize64, f.Method, f.CRC32).second) continue;
    const bool fits = toRead.empty() || f.UncompressedSize64 <= partsBudget - std::min(partsBudget, partsBytes);
    if (!fits || toRead.size() == kMaxProjectParts) {
      if (!leftOut++) firstLeftOut = f.Name;
      beyondBudget |= !fits;
      continue;
    }
    partsBytes += std::min<uint64_t>(f.UncompressedSize64, kMaxPartsBytes);
    toRead.push_back({&f, i == 0});
  }
  if (leftOut)
    common::NoteScanCut("VBA project parts beyond " +
                        (beyondBudget ? "their budget of " + common::SizeText(int64_t(partsBudget))
                                      : "the " + std::to_string(kMaxProjectParts) + " read") +
                        " were not read: " + firstLeftOut +
                        (leftOut > 1 ? " and " + std::to_string(leftOut - 1) + " more" : ""));
  olefile::VBAEXTRACTBUDGET budget = olefile::VBAExtractBudgetFor(int64_t(std::min(partsBytes, kMaxPartsBytes)));
  for (const auto& [f, first] : toRead) readVBAProject(*f, first, pkg, budget);
  return pkg;
}

}  // namespace

void NoteUnreadPart(const std::string& part, const Error& e) {
  common::NoteScanCut(part + " was not read: " + e.text());
}

std::string RelationshipsPartOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

std::string ResolveTarget(std::string_view sourcePart, std::string_view target, std::string_view targetMode) {
  if (common::EqualFold(targetMode, "External")) return std::string();
  target = target.substr(0, target.find('#'));
  const size_t colon = target.find(':');
  if (colon != std::string_view::npos && target.find('/') > colon) return std::string();  // has a scheme
  const std::string joined =
      !target.empty() && target[0] == '/' ? std::string(target.substr(1)) : folderOf(sourcePart) + std::string(target);
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t slash = joined.find('/', pos);
    if (slash == std::string::npos) slash = joined.size();
    const std::string_view part = std::string_view(joined).substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string PercentDecoded(std::string_view target) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    const int hi = target[i] == '%' && i + 2 < target.size() ? hex(target[i + 1]) : -1;
    const int lo = hi >= 0 ? hex(target[i + 2]) : -1;
    if (lo >= 0) {
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

namespace {

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && common::EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

MacroSheetTargets::MacroSheetTargets(const std::vector<std::string>& macroSheetParts, std::string_view workbookPart)
    : workbookPart_(workbookPart) {
  for (const std::string& p : macroSheetParts) sheetParts_.insert(common::ToLower(p));
}

bool MacroSheetTargets::Leads(const RELATIONSHIP_VIEW& r) {
  if (common::StartsWith(r.Target, "macrosheets/") || endsWithFold(r.Type, "/relationships/xlMacrosheet") ||
      endsWithFold(r.Type, "/relationships/xlIntlMacrosheet"))
    return true;
  if (sheetParts_.empty()) return false;
  auto& memo = resolved_[common::EqualFold(r.TargetMode, "External") ? 1 : 0];
  auto [it, added] = memo.try_emplace(r.Target, false);
  if (added) it->second = sheetParts_.count(common::ToLower(ResolveTarget(workbookPart_, r.Target, r.TargetMode))) > 0;
  return it->second;
}

std::string ContentTypeOf(const CONTENTTYPES& types, std::string_view part) {
  part = withoutLeadingSlash(part);
  for (const TAG_OVERRIDES& o : types.Overrides)
    if (common::EqualFold(withoutLeadingSlash(o.PartName), part)) return o.ContentType;
  const size_t slash = part.rfind('/');
  const size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string();
  const std::string_view extension = part.substr(dot + 1);
  for (const TAG_DEFAULT& d : types.Defaults)
    if (common::EqualFold(d.Extension, extension)) return d.ContentType;
  return std::string();
}

Result<common::Bytes> ReadContentByPath(const ooxmlZip::Reader& zip, const std::string& name) {
  const ooxmlZip::File* f = zip.Find(name);
  if (!f) return Fail("archive is empty");
  return f->ReadAll();
}

void LimitWholeReads(ooxmlZip::Reader& zip) {
  zip.LimitWholeReads(std::max(kMinWholeReadsBudget, PartGroupBudget(zip, kWholeReadsBudget)));
}

uint64_t PartGroupBudget(const ooxmlZip::Reader& zip, uint64_t most) {
  const uint64_t size = uint64_t(std::max<int64_t>(zip.Size(), 0));
  const uint64_t grown = size > most / kPartsPerPackageByte ? most : size * kPartsPerPackageByte;
  return std::min(most, std::max(kMinPartsBudget, grown));
}

Result<OPENXML> ParseOpenXmlPackage(const ooxmlZip::Reader& zip, const std::string& name, bool readProjects,
                                    const std::shared_ptr<const PARSEDPART>& known) {
  try {
    return parsePackage(zip, name, readProjects, known);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<OPENXML> InitOpenXmlFile(const std::string& path) {
  auto zip = ooxmlZip::OpenReader(path);
  if (!zip) return zip.error();
  Result<OPENXML> pkg = ParseOpenXmlPackage(**zip, path);
  (*zip)->Close();
  return pkg;
}

}  // namespace sifter::openxml
