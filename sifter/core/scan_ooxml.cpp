// Office Open XML packages: the VBA code of their projects is matched against
// the "ooxml" rules; a workbook without VBA code gives the text of its Excel
// 4.0 macro sheets instead. The gathered text is looked up by digest, then
// the built-in detectors run.
#include <algorithm>
#include <set>
#include <tuple>

#include "autohashsign/autohashsign.h"
#include "core/core.h"
#include "core/project_codes.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "olefile/olefile.h"
#include "openxml/openxml.h"

namespace sifter::core {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

namespace {

constexpr size_t kMinMacroSheetPart = 11;
constexpr size_t kMinHeuristicText = 11;
// The text gathered from macro sheets is held, hashed and matched like the
// source of a VBA project: at most the same budget, less for a small
// package (openxml::PartGroupBudget).
constexpr uint64_t kMacroSheetTextBudget = uint64_t(olefile::kMaxVBASourceBytes);

// The names of the ActiveX controls placed in the package's document, its
// sheets or its slides, folded as VBA's names are (common::FoldCase), each
// between spaces: the name of each
// control element (w:control in Word, control in Excel, p:control in
// PowerPoint, each in its vocabulary) of those parts, as the parts' XML
// gives it: w:name, or the unprefixed name (each is taken from any of the
// three, as a reader of either spelling may). Read only when the package
// holds ActiveX controls (parts in an "activeX" folder, or of an ActiveX
// content type wherever they lie). Names that are not VBA words
// (letters, digits, "_"; the letters of other scripts as VBA takes them)
// name no procedure the rules know.
class ControlNames : public openxml::XmlEvents {
 public:
  void StartElement(const openxml::XML_NAME& name, const std::vector<openxml::XML_ATTRIBUTE>& attrs) override {
    using openxml::Vocabulary;
    if (name.Local != "control") return;
    const bool word = openxml::InVocabulary(name.Namespace, Vocabulary::kWordprocessing);
    if (!word && !openxml::InVocabulary(name.Namespace, Vocabulary::kSpreadsheet) &&
        !openxml::InVocabulary(name.Namespace, Vocabulary::kPresentation))
      return;
    const openxml::XML_ATTRIBUTE* a = openxml::FindAttribute(attrs, Vocabulary::kWordprocessing, "name");
    if (!a || !word) {
      const openxml::XML_ATTRIBUTE* plain = openxml::FindAttribute(attrs, "", "name");
      if (plain) a = plain;
    }
    if (!a || a->Value.empty()) return;
    if (!common::MayBeVBAName(a->Value)) return;
    names += ' ';
    common::AppendFoldedCase(names, a->Value);
  }
  std::string names;
};

std::string controlNames(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // Office loads a control's part by its content type, wherever it lies.
  const bool hasControls =
      common::Contains(common::ToLower(pkg.ContentTypesText), "activex") ||
      std::any_of(pkg.Paths.begin(), pkg.Paths.end(),
                  [](const auto& p) { return common::Contains(common::ToLower(p.first), "/activex/"); });
  if (!hasControls) return std::string();
  // The parts at their usual places, and the sheets and slides wherever the
  // main part's relationships lead to them.
  std::vector<std::string> holders;
  common::NameSet taken;  // lower case
  for (const auto& [path, isFile] : pkg.Paths) {
    const std::string lower = common::ToLower(path);
    const bool holder = lower == common::ToLower(pkg.MainPart) || lower == "/" + common::ToLower(pkg.MainPart) ||
                        common::StartsWith(lower, "xl/worksheets/") || common::StartsWith(lower, "xl/chartsheets/") ||
                        common::StartsWith(lower, "ppt/slides/") || common::StartsWith(lower, "word/document");
    if (isFile && holder && common::EndsWith(lower, ".xml") && taken.insert(lower).second) holders.push_back(path);
  }
  for (const std::string& part : pkg.SheetParts)
    if (taken.insert(common::ToLower(part)).second) holders.push_back(part);
  ControlNames controls;
  // Every holder is read (none holds all the controls): what could not be
  // read is noted.
  (void)openxml::ReadXmlGroup(
      zip, holders, {{"control"}}, "parts that place ActiveX controls",
      [&]() -> openxml::XmlEvents& { return controls; },
      [&](const std::string& part, openxml::XmlReader& reader, Error& e) {
        e = openxml::ReadXmlPart(zip, part, reader);
        return false;
      });
  if (!controls.names.empty()) controls.names += ' ';
  return controls.names;
}

// The first `limit` bytes of a member ("" when it cannot be read).
std::string leadingBytes(const ooxmlZip::Reader& zip, const std::string& name, uint64_t limit) {
  const ooxmlZip::File* f = zip.Find(name);
  if (!f) return std::string();
  auto stream = f->Open();
  if (!stream) return std::string();
  std::string out(size_t(limit), '\0');
  size_t have = 0;
  while (have < out.size()) {
    auto n = (*stream)->Read(reinterpret_cast<uint8_t*>(out.data()) + have, out.size() - have);
    if (!n || *n == 0) break;
    have += *n;
  }
  (void)(*stream)->Close();
  out.resize(have);
  return out;
}

// The text of the workbook's macro sheets (wherever they lie: the reader
// finds them by folder, content type and relationship), in the order of
// their names.
// Which sheets are read is decided by their declared sizes, smallest
// first, within the budget: however many sheets a workbook has and however
// large they claim to be, its small ones are all read, and no sheet is
// inflated only to be left out. The smallest of those that do not fit
// gives what room is left (cut, as a VBA source beyond its budget is).
// What the budget leaves unread is noted: the text looked up and given to
// the heuristic is then not the whole workbook's.
// Directory entries that name one local header with the same sizes, method
// and checksum hold the same bytes: that sheet is read, counted and matched
// once, under the first of its names.
std::string gatherMacroSheets(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  std::vector<std::pair<uint64_t, std::string>> sheets;
  std::set<std::tuple<int64_t, uint64_t, uint64_t, uint16_t, uint32_t>> held;
  for (const std::string& name : pkg.MacroSheetParts) {
    const ooxmlZip::File* f = zip.Find(name);
    if (f && !held.emplace(f->HeaderOffset(), f->CompressedSize64, f->UncompressedSize64, f->Method, f->CRC32).second)
      continue;
    sheets.push_back({f ? f->UncompressedSize64 : 0, name});
  }
  std::vector<std::pair<uint64_t, std::string>> bySize = sheets;
  std::sort(bySize.begin(), bySize.end());
  std::set<std::string> chosen;
  std::string cut;  // the sheet read only in part
  const uint64_t budget = openxml::PartGroupBudget(zip, kMacroSheetTextBudget);
  uint64_t room = budget;
  size_t leftOut = 0;
  std::string firstLeftOut;
  for (const auto& [size, name] : bySize) {
    if (size > room) {
      if (room > 0 && cut.empty()) {
        cut = name;
      } else if (!leftOut++) {
        firstLeftOut = name;
      }
      continue;
    }
    room -= size;
    chosen.insert(name);
  }
  if (!cut.empty() || leftOut) {
    const size_t more = leftOut - (cut.empty() ? 1 : 0);
    const std::string first = cut.empty() ? firstLeftOut : cut + " past its first " + common::SizeText(int64_t(room));
    common::NoteScanCut("macro sheets beyond their budget of " + common::SizeText(int64_t(budget)) +
                        " were not read: " + first + (more ? " and " + std::to_string(more) + " more" : ""));
  }
  // Each sheet's text decoded from its encoding (a sheet in UTF-8 as it is)
  // where it is gathered; a sheet that does not decode adds nothing.
  std::string gathered;
  auto add = [&](const std::string& name, common::ByteView part, bool whole) {
    const size_t before = gathered.size();
    openxml::XmlDecoder decoder;
    Error e = decoder.Take(part, gathered);
    // A sheet cut where the budget cut it keeps what is held of a character.
    if (!e && whole) e = decoder.Finish(gathered);
    if (e) {
      gathered.resize(before);
      openxml::NoteUnreadPart(name, e);
    }
  };
  for (const auto& [size, name] : sheets) {
    if (name == cut) {
      const std::string part = leadingBytes(zip, name, room);
      if (part.size() >= kMinMacroSheetPart) add(name, common::View(part), false);
      continue;
    }
    if (!chosen.count(name)) continue;
    auto part = openxml::ReadContentByPath(zip, name);
    if (part && part->size() >= kMinMacroSheetPart) add(name, common::View(*part), true);
  }
  return gathered;
}

// A hit of a built-in detector as the scan's verdict.
ACTION_RESULT detectorVerdict(const ACTION_RESULT& hit) {
  ACTION_RESULT r;
  r.ExtendVirusID = hit.ExtendVirusID;
  r.VirusName = hit.VirusName;
  r.WBGStatus = scanclean::kStatusBlack;
  r.ExtendAction = scanclean::kActionDelete;
  return r;
}

bool found(const Result<ACTION_RESULT>& r) { return r.ok() && r->ExtendVirusID != 0 && !r->VirusName.empty(); }

}  // namespace

Result<ScanOutcome> ScanOOXML(CONTEXT& ctx) {
  scanclean::RuleSetPtr rules = ctx.EngineCtx ? ctx.EngineCtx->Rules("ooxml") : nullptr;
  if (!rules) return Fail("ooxml database not exist, please reinstall");

  // The package is opened once: its reading, the macro sheets and the
  // detectors all read it through the same directory.
  // Through the file the scan opened: the name may lead elsewhere by now.
  if (!ctx.Reader) return Fail("file is not open");
  auto again = ctx.Reader->Duplicate();
  if (!again) return again.error();
  Result<std::unique_ptr<ooxmlZip::ReadCloser>> opened = ooxmlZip::OpenReader(std::move(*again));
  if (!opened) return opened.error();
  std::unique_ptr<ooxmlZip::ReadCloser> zip = std::move(*opened);
  openxml::LimitWholeReads(*zip);
  struct Closer {
    ooxmlZip::ReadCloser& zip;
    ~Closer() { zip.Close(); }
  } closer{*zip};

  auto parsed = openxml::ParseOpenXmlPackage(*zip, ctx.Filename);
  if (!parsed) return parsed.error();
  const openxml::OPENXML& pkg = *parsed;
  // The clean of this file takes the parse of a large main-part
  // relationships part on (see CONTEXT).
  if (pkg.MainPartRelationships && !pkg.MainPartRelationships->Digest.empty())
    ctx.ScannedRelationships = pkg.MainPartRelationships;
  const std::string& kind = pkg.DocumentTypeName;
  if (kind != "word" && kind != "xl" && kind != "ppt") return Fail("unsupported openxml document");

  ACTION_RESULT result;
  result.Filename = ctx.Filename;

  // The code of each project is matched until one matches; without a match,
  // every project's code goes on to the digest rows and the heuristic.
  std::vector<std::string> codes;
  scanclean::MatchRules matches;
  // The rules see which kind of document the project belongs to.
  const std::string ruleKind = kind == "word" ? scanclean::kKindWord
                               : kind == "xl" ? scanclean::kKindExcel
                                              : scanclean::kKindPowerPoint;
  if (pkg.HasVBAProject && pkg.VBAMacros) {
    // Projects that share their code are matched once.
    codes.reserve(pkg.VBAMacros->size());
    std::set<std::string_view> matched;
    const std::string controls = controlNames(*zip, pkg);
    for (const auto& [project, modules] : *pkg.VBAMacros) {
      if (modules.empty()) continue;
      codes.push_back(olefile::MergeMacrosCode(modules));
      if (!matched.insert(codes.back()).second) continue;
      scanclean::MatchBuffer(*rules, common::View(codes.back()), matches, ruleKind, controls);
      if (!matches.empty()) break;
    }
  }
  const bool codeMatched = !matches.empty();
  if (pkg.VbaOLE && pkg.VbaOLE->File.DirectoryDamage.any())
    common::PrintError(ctx.Filename + " \t vbaProject.bin " + pkg.VbaOLE->File.DirectoryDamage.Text());

  const bool noCode = std::all_of(codes.begin(), codes.end(), [](const std::string& c) { return c.empty(); });
  if (noCode && kind == "xl" && !pkg.MacroSheetParts.empty())
    codes.assign(1, gatherMacroSheets(*zip, pkg));
  // Without a project or macro sheets, the empty text is what is looked up.
  if (codes.empty()) codes.emplace_back();

  auto rowVerdict = [&](const autohashsign::TABLECOLUMNS& row) {
    ACTION_RESULT r;
    r.Filename = ctx.Filename;
    r.ExtendVirusID = scanclean::kFinderDigestRow;
    r.VirusName = row.VirusName;
    r.WBGStatus = row.Wbgstatus;
    r.ExtendAction = row.Action;
    return r;
  };

  auto finish = [&](ACTION_RESULT r) -> Result<ScanOutcome> {
    r.Filename = ctx.Filename;
    return ScanOutcome(std::move(r));
  };

  // What the digest rows leave to the heuristic, and the row that decides
  // when the detectors find nothing.
  std::vector<const std::string*> unsettled;
  std::optional<autohashsign::TABLECOLUMNS> quiet;
  if (codeMatched) {
    // The matching project's code and its row decide; after a failed fill
    // its black row is passed over and the detectors run on that code.
    auto row = autohashsign::ScanAutoSign(common::View(codes.back()), "ooxml", false);
    if (row.ok() && *row && (*row)->Wbgstatus != scanclean::kStatusBlack) return finish(rowVerdict(**row));
    if (!scanclean::FillRuleScanResult(result, matches.front())) return finish(std::move(result));
    unsettled.push_back(&codes.back());
  } else {
    const detail::CodeRows rows = detail::LookUpCodes(codes, "ooxml");
    if (rows.AllSettled()) return finish(rowVerdict(*rows.quiet));
    if (rows.black) return finish(rowVerdict(*rows.black));
    unsettled = rows.unsettled;
    quiet = rows.quiet;
  }

  auto attack = ext_scan_clean::ScanOoxmlExtendAttack(&pkg, *zip);
  if (found(attack)) return finish(detectorVerdict(*attack));

  if (ctx.EngineCtx->EnableHeuristic == 1) {
    for (const std::string* code : unsettled) {
      if (code->size() < kMinHeuristicText) continue;
      ACTION_RESULT heuristic = ext_scan_clean::ScanHeuristicVBA(*code);
      if (heuristic.ExtendVirusID != 0 && !heuristic.VirusName.empty()) return finish(detectorVerdict(heuristic));
    }
  }

  auto autorun = ext_scan_clean::ScanOoXMLMacroSheetsAutoRun(pkg, *zip);
  if (found(autorun)) return finish(detectorVerdict(*autorun));

  // Codes that a row settled keep its verdict.
  if (quiet) return finish(rowVerdict(*quiet));
  return finish(ACTION_RESULT());
}

}  // namespace sifter::core
