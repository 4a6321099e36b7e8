// Office Open XML packages: the VBA code of their projects is matched against
// the "ooxml" rules; a workbook without VBA code gives the text of its Excel
// 4.0 macro sheets instead. The gathered text is looked up by digest, then
// the built-in detectors run.
#include "autohashsign/autohashsign.h"
#include "core/core.h"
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
const char* const kMacroSheetFolder = "xl/macrosheets/";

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

  auto parsed = openxml::InitOpenXmlFile(ctx.Filename);
  if (!parsed) return parsed.error();
  const openxml::OPENXML& pkg = *parsed;
  const std::string& kind = pkg.DocumentTypeName;
  if (kind != "word" && kind != "xl" && kind != "ppt") return Fail("unsupported openxml document");

  ACTION_RESULT result;
  result.Filename = ctx.Filename;

  std::string gathered;
  scanclean::MatchRules matches;
  // The rules see which kind of document the project belongs to.
  const std::string ruleKind = kind == "word" ? scanclean::kKindWord
                               : kind == "xl" ? scanclean::kKindExcel
                                              : scanclean::kKindPowerPoint;
  if (pkg.HasVBAProject && pkg.VBAMacros) {
    for (const auto& [project, modules] : *pkg.VBAMacros) {
      if (modules.empty()) continue;
      gathered = olefile::MergeMacrosCode(modules);
      scanclean::MatchBuffer(*rules, common::View(gathered), matches, ruleKind);
      if (!matches.empty()) break;
    }
  }

  std::unique_ptr<ooxmlZip::ReadCloser> reopened;
  if (gathered.empty() && kind == "xl" && common::Contains(pkg.ContentTypesText, kMacroSheetFolder)) {
    auto zip = ooxmlZip::OpenReader(ctx.Filename);
    if (zip) {
      reopened = std::move(*zip);
      // However many sheets a package holds, the text they give together
      // stays within what one part may inflate to.
      const int64_t budget = ooxmlZip::GetLimits().MaxMemberSize;
      for (const auto& [name, isFile] : pkg.Paths) {
        const std::string lower = common::ToLower(name);
        if (lower.size() < 15 || !common::StartsWith(lower, kMacroSheetFolder)) continue;
        auto part = openxml::ReadContentByPath(*reopened, name);
        if (!part || part->size() < kMinMacroSheetPart) continue;
        if (budget > 0 && int64_t(gathered.size() + part->size()) > budget) continue;
        gathered.append(reinterpret_cast<const char*>(part->data()), part->size());
      }
    }
  }

  auto row = autohashsign::ScanAutoSign(common::View(gathered), "ooxml", false);
  const bool haveRow = row.ok() && row->has_value();
  auto rowVerdict = [&]() {
    ACTION_RESULT r;
    r.Filename = ctx.Filename;
    r.ExtendVirusID = scanclean::kFinderDigestRow;
    r.VirusName = (*row)->VirusName;
    r.WBGStatus = (*row)->Wbgstatus;
    r.ExtendAction = (*row)->Action;
    return r;
  };

  auto finish = [&](ACTION_RESULT r) -> Result<ScanOutcome> {
    if (reopened) reopened->Close();
    r.Filename = ctx.Filename;
    return ScanOutcome(std::move(r));
  };

  if (haveRow && (*row)->Wbgstatus != scanclean::kStatusBlack) return finish(rowVerdict());
  if (!matches.empty()) {
    if (!scanclean::FillRuleScanResult(result, matches.front())) return finish(std::move(result));
  } else if (haveRow) {
    return finish(rowVerdict());
  }

  auto attack = ext_scan_clean::ScanOoxmlExtendAttack(ctx, &pkg);
  if (found(attack)) return finish(detectorVerdict(*attack));

  if (gathered.size() >= kMinHeuristicText && ctx.EngineCtx->EnableHeuristic == 1) {
    ACTION_RESULT heuristic = ext_scan_clean::ScanHeuristicVBA(gathered);
    if (heuristic.ExtendVirusID != 0 && !heuristic.VirusName.empty()) return finish(detectorVerdict(heuristic));
  }

  auto autorun = ext_scan_clean::ScanOoXMLMacroSheetsAutoRun(ctx, pkg);
  if (found(autorun)) return finish(detectorVerdict(*autorun));

  return finish(ACTION_RESULT());
}

}  // namespace sifter::core
