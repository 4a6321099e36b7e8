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

// Sheet names looked up by the views the parse hands over.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// One workbook part and its relationships part. What a workbook names is
// walked as it is parsed, without a copy of every sheet and name: a
// workbook part of 12 MB may hold 100,000 of each, which as records cost
// ten times the part.
Result<scanclean::ACTION_RESULT> scan(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& workbookPart) {
  scanclean::ACTION_RESULT none;
  auto workbookBytes = openxml::ReadContentByPath(zip, workbookPart);
  if (!workbookBytes) return none;
  const std::string_view workbook(reinterpret_cast<const char*>(workbookBytes->data()), workbookBytes->size());
  // Only the unprefixed elements are looked for.
  for (const char* tag : {"<definedNames>", "</definedNames>", "<sheets>", "</sheets>"})
    if (!common::Contains(workbook, tag)) return none;

  // The sheets that a built-in auto-run name points into, each once. The
  // names are parsed before the sheets, so that only those sheets are kept;
  // a failure of either parse is the sheets' when both fail, as when the
  // sheets are parsed first.
  NameSet wanted;
  Error namesFailed = openxml::ForEachDefinedName(workbook, [&](const openxml::DEFINEDNAME_VIEW& d) {
    const std::string_view name = d.Name, ref = d.Value;
    if (ref.empty() || ref.find('!') == std::string_view::npos || name.size() < 6 ||
        !common::EqualFold(name.substr(0, 6), "_xlnm."))
      return;
    // A quoted sheet name keeps its quotes, and so matches no sheet.
    if (isAutoRunName(name.substr(6))) wanted.emplace(ref.substr(0, ref.find('!')));
  });
  // The relationship ids of the first hidden sheet of each of those names
  // (the very-hidden state does not count).
  NameSet rids;
  Error sheetsFailed = openxml::ForEachSheet(workbook, [&](const openxml::SHEET_VIEW& s) {
    if (namesFailed || wanted.empty() || !common::EqualFold(s.State, "hidden")) return;
    if (auto it = wanted.find(s.Name); it != wanted.end()) {
      wanted.erase(it);
      rids.emplace(s.Rid);
    }
  });
  if (sheetsFailed) return sheetsFailed;
  if (namesFailed) return namesFailed;
  common::Bytes().swap(*workbookBytes);  // the workbook part is no longer read
  if (rids.empty()) return none;

  // A hit when one of those relationships leads to a macro sheet: looked
  // up among the main part's as the package's parse found them, else found
  // in the workbook part's relationships read here.
  bool hit = false;
  if (workbookPart == pkg.MainPart && pkg.MainPartMacroSheetIds) {
    for (const std::string& rid : rids)
      if ((hit = pkg.MainPartMacroSheetIds->count(rid) > 0)) break;
  } else {
    auto relsBytes = openxml::ReadContentByPath(zip, openxml::RelationshipsPartOf(workbookPart));
    if (!relsBytes) return none;
    openxml::MacroSheetTargets sheets(pkg.MacroSheetParts, workbookPart);
    if (openxml::ForEachRelationship(std::move(*relsBytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
          hit = rids.count(r.Id) && sheets.Leads(r);
          return !hit;
        }))
      return none;
  }
  if (!hit) return none;
  scanclean::ACTION_RESULT found;
  found.ExtendVirusID = scanclean::kFinderHeuristic;
  found.VirusName = HeuristicVirusName();
  return found;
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
