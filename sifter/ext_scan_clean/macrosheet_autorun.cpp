// Spreadsheets that start an Excel 4.0 macro sheet by themselves: a built-in
// auto-run name pointing into a hidden sheet that the workbook's
// relationships show to be a macro sheet.
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

const char* const kAutoRunNames[] = {"auto_activate", "auto_close", "auto_deactivate", "auto_open"};

// Names are compared in lower case.
bool isAutoRunName(std::string_view key) {
  for (const char* n : kAutoRunNames)
    if (common::EqualFold(key, n)) return true;
  return false;
}

Result<scanclean::ACTION_RESULT> scan(const ooxmlZip::Reader& zip) {
  scanclean::ACTION_RESULT none;
  auto workbookBytes = openxml::ReadContentByPath(zip, "xl/workbook.xml");
  if (!workbookBytes) return none;
  const std::string workbook = common::AsString(common::View(*workbookBytes));
  // Only the unprefixed elements are looked for.
  for (const char* tag : {"<definedNames>", "</definedNames>", "<sheets>", "</sheets>"})
    if (!common::Contains(workbook, tag)) return none;

  openxml::SHEETS sheets;
  if (Error e = openxml::ParseXMLTag(workbook, "<sheets>", "</sheets>", sheets)) return e;
  openxml::DEFINEDNAMES names;
  if (Error e = openxml::ParseXMLTag(workbook, "<definedNames>", "</definedNames>", names)) return e;

  // The first hidden sheet of each name (the very-hidden state does not
  // count), so that each defined name costs one lookup however many sheets
  // the workbook has.
  std::unordered_map<std::string_view, const openxml::TAG_SHEET*> hidden;
  hidden.reserve(sheets.Sheets.size());
  for (const openxml::TAG_SHEET& s : sheets.Sheets)
    if (common::EqualFold(s.State, "hidden")) hidden.emplace(s.Name, &s);

  // Sheet name to its relationship id.
  std::unordered_map<std::string_view, std::string_view> started;
  for (const openxml::TAG_DEFINEDNAME& d : names.DefinedNames) {
    const std::string_view name = d.Name;
    const std::string_view ref = d.Value;
    if (ref.empty() || ref.find('!') == std::string_view::npos || name.size() < 6 ||
        !common::EqualFold(name.substr(0, 6), "_xlnm."))
      continue;
    // A quoted sheet name keeps its quotes, and so matches no sheet.
    const std::string_view sheet = ref.substr(0, ref.find('!'));
    if (!isAutoRunName(name.substr(6))) continue;
    if (started.count(sheet)) continue;
    auto found = hidden.find(sheet);
    if (found != hidden.end()) started[sheet] = found->second->Rid;
  }
  if (started.empty()) return none;

  auto relsBytes = openxml::ReadContentByPath(zip, "xl/_rels/workbook.xml.rels");
  if (!relsBytes) return none;
  // The ids of the relationships that lead to macro sheets.
  std::unordered_set<std::string> macroSheets;
  if (openxml::ForEachRelationship(std::move(*relsBytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
        if (common::StartsWith(r.Target, "macrosheets/")) macroSheets.insert(std::string(r.Id));
        return true;
      }))
    return none;
  for (const auto& [sheet, rid] : started) {
    if (macroSheets.count(std::string(rid))) {
      scanclean::ACTION_RESULT hit;
      hit.ExtendVirusID = scanclean::kFinderHeuristic;
      hit.VirusName = HeuristicVirusName();
      return hit;
    }
  }
  return none;
}

}  // namespace

Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const openxml::OPENXML& pkg,
                                                             const ooxmlZip::Reader& zip) {
  if (!common::Contains(pkg.ContentTypesText, "xl/macrosheets/")) return scanclean::ACTION_RESULT();
  try {
    return scan(zip);
  } catch (const std::bad_alloc&) {
    // A workbook too large for memory: nothing found in it.
    return scanclean::ACTION_RESULT();
  }
}

Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const scanclean::CONTEXT& ctx,
                                                             const openxml::OPENXML& pkg) {
  if (!common::Contains(pkg.ContentTypesText, "xl/macrosheets/")) return scanclean::ACTION_RESULT();
  auto zip = ooxmlZip::OpenReader(ctx.Filename);
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = ScanOoXMLMacroSheetsAutoRun(pkg, **zip);
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
