// Spreadsheets that start an Excel 4.0 macro sheet by themselves: a built-in
// auto-run name pointing into a hidden sheet that the workbook's
// relationships show to be a macro sheet.
#include <map>
#include <new>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

const char* const kAutoRunNames[] = {"auto_activate", "auto_close", "auto_deactivate", "auto_open"};

bool isAutoRunName(const std::string& key) {
  for (const char* n : kAutoRunNames)
    if (key == n) return true;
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

  // Sheet name to its relationship id.
  std::map<std::string, std::string> started;
  for (const openxml::TAG_DEFINEDNAME& d : names.DefinedNames) {
    const std::string name = common::ToLower(d.Name);
    const std::string& ref = d.Value;
    if (name.empty() || ref.empty() || !common::Contains(ref, "!") || !common::StartsWith(name, "_xlnm.")) continue;
    // A quoted sheet name keeps its quotes, and so matches no sheet.
    const std::string sheet = ref.substr(0, ref.find('!'));
    const std::string key = name.substr(6);
    if (!isAutoRunName(key)) continue;
    if (started.count(sheet)) continue;
    for (const openxml::TAG_SHEET& s : sheets.Sheets) {
      // Only "hidden": the very-hidden state does not count.
      if (common::ToLower(s.State) == "hidden" && s.Name == sheet) {
        started[sheet] = s.Rid;
        break;
      }
    }
  }
  if (started.empty()) return none;

  auto relsBytes = openxml::ReadContentByPath(zip, "xl/_rels/workbook.xml.rels");
  if (!relsBytes) return none;
  auto rels = openxml::ParseRelationships(common::AsString(common::View(*relsBytes)));
  if (!rels) return none;
  for (const auto& [sheet, rid] : started) {
    for (const openxml::TAG_RELATIONSHIP& r : rels->Relationships) {
      if (r.Id == rid && common::StartsWith(r.Target, "macrosheets/")) {
        scanclean::ACTION_RESULT hit;
        hit.ExtendVirusID = scanclean::kFinderHeuristic;
        hit.VirusName = HeuristicVirusName();
        return hit;
      }
    }
  }
  return none;
}

}  // namespace

Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const scanclean::CONTEXT& ctx,
                                                             const openxml::OPENXML& pkg) {
  if (!common::Contains(pkg.ContentTypesText, "xl/macrosheets/")) return scanclean::ACTION_RESULT();
  auto zip = ooxmlZip::OpenReader(ctx.Filename);
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = scanclean::ACTION_RESULT();
  try {
    result = scan(**zip);
  } catch (const std::bad_alloc&) {
    // A workbook too large for memory: nothing found in it.
  }
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
