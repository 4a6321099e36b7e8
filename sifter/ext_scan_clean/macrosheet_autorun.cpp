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

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && common::EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

// Names are compared in lower case.
bool isAutoRunName(std::string_view key) {
  for (const char* n : kAutoRunNames)
    if (common::EqualFold(key, n)) return true;
  return false;
}

// The relationship types of macro sheets, compared without regard to case.
bool isMacroSheetType(std::string_view type) {
  return endsWithFold(type, "/relationships/xlMacrosheet") || endsWithFold(type, "/relationships/xlIntlMacrosheet");
}

// One workbook part and its relationships part.
Result<scanclean::ACTION_RESULT> scan(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& workbookPart) {
  scanclean::ACTION_RESULT none;
  auto workbookBytes = openxml::ReadContentByPath(zip, workbookPart);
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

  auto relsBytes = openxml::ReadContentByPath(zip, openxml::RelationshipsPartOf(workbookPart));
  if (!relsBytes) return none;
  // The ids of the relationships that lead to macro sheets: a target in
  // Excel's folder for them, a relationship of a macro sheet's type, or a
  // target that is one of the package's macro sheets (found by content
  // type), wherever it lies.
  std::unordered_set<std::string> sheetParts;
  for (const std::string& p : pkg.MacroSheetParts) sheetParts.insert(common::ToLower(p));
  std::unordered_set<std::string> macroSheets;
  if (openxml::ForEachRelationship(std::move(*relsBytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
        if (common::StartsWith(r.Target, "macrosheets/") || isMacroSheetType(r.Type) ||
            (!sheetParts.empty() &&
             sheetParts.count(common::ToLower(openxml::ResolveTarget(workbookPart, r.Target, r.TargetMode)))))
          macroSheets.insert(std::string(r.Id));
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

// A workbook whose content types name Excel's macro-sheet folder, or that
// has a macro sheet elsewhere; any other package is not read at all.
bool hasMacroSheets(const openxml::OPENXML& pkg) {
  return common::Contains(pkg.ContentTypesText, "xl/macrosheets/") || !pkg.MacroSheetParts.empty();
}

}  // namespace

Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const openxml::OPENXML& pkg,
                                                             const ooxmlZip::Reader& zip) {
  if (!hasMacroSheets(pkg)) return scanclean::ACTION_RESULT();
  try {
    // The workbook part that the package names (Office finds it through
    // the package's relationship), and the one at the usual name beside it.
    const std::string usual = "xl/workbook.xml";
    std::vector<std::string> workbooks;
    if (!pkg.MainPart.empty()) workbooks.push_back(pkg.MainPart);
    if (workbooks.empty() || !common::EqualFold(workbooks.front(), usual)) workbooks.push_back(usual);
    for (const std::string& workbook : workbooks) {
      Result<scanclean::ACTION_RESULT> r = scan(zip, pkg, workbook);
      if (!r || r->ExtendVirusID != 0) return r;
    }
    return scanclean::ACTION_RESULT();
  } catch (const std::bad_alloc&) {
    // A workbook too large for memory: nothing found in it.
    return scanclean::ACTION_RESULT();
  }
}

Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const scanclean::CONTEXT& ctx,
                                                             const openxml::OPENXML& pkg) {
  if (!hasMacroSheets(pkg)) return scanclean::ACTION_RESULT();
  auto zip = ooxmlZip::OpenReader(ctx.Filename);
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = ScanOoXMLMacroSheetsAutoRun(pkg, **zip);
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
