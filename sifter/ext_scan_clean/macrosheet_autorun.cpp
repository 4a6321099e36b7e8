// Spreadsheets that start an Excel 4.0 macro sheet by themselves: a built-in
// auto-run name pointing into a hidden or very hidden sheet that the
// workbook's relationships show to be a macro sheet.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

const char* const kAutoRunNames[] = {"auto_activate", "auto_close", "auto_deactivate", "auto_open"};

// Excel starts the sheet of a built-in name that begins with an auto-run
// name, whatever follows it (Auto_Open_x runs as Auto_Open does) and in any
// letter case.
bool isAutoRunName(std::string_view key) {
  for (const char* n : kAutoRunNames) {
    const std::string_view name(n);
    if (key.size() >= name.size() && common::EqualFold(key.substr(0, name.size()), name)) return true;
  }
  return false;
}

// A sheet out of the user's sight, where Excel still runs what starts.
bool isHidden(std::string_view state) {
  return common::EqualFold(state, "hidden") || common::EqualFold(state, "veryHidden");
}

// Distinct texts in one block, found by an open-addressing table of their
// keyed hashes (a workbook chooses its names): a workbook may name 100,000
// sheets, and a node and a string of their own for each cost more than
// their parse.
class TextTable {
 public:
  // The text's number, added when it is new.
  size_t Add(std::string_view s) {
    if (2 * (spans_.size() + 1) > slots_.size()) grow();
    const size_t at = slotOf(s);
    if (slots_[at] == kNone) {
      slots_[at] = uint32_t(spans_.size());
      spans_.push_back({uint32_t(text_.size()), uint32_t(s.size())});
      text_.append(s);
    }
    return slots_[at];
  }
  // Its number, or none.
  std::optional<size_t> Find(std::string_view s) const {
    if (slots_.empty()) return std::nullopt;
    const uint32_t v = slots_[slotOf(s)];
    if (v == kNone) return std::nullopt;
    return v;
  }
  size_t Size() const { return spans_.size(); }
  std::string_view At(size_t i) const { return std::string_view(text_).substr(spans_[i].first, spans_[i].second); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  size_t slotOf(std::string_view s) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = size_t(common::HashName(s)) & mask;; at = (at + 1) & mask)
      if (slots_[at] == kNone || At(slots_[at]) == s) return at;
  }
  void grow() {
    slots_.assign(std::max<size_t>(16, slots_.size() * 2), kNone);
    for (size_t i = 0; i < spans_.size(); ++i) slots_[slotOf(At(i))] = uint32_t(i);
  }
  std::string text_;
  std::vector<std::pair<uint32_t, uint32_t>> spans_;
  std::vector<uint32_t> slots_;
};

// One workbook part and its relationships part. What a workbook names is
// walked as it is read, without a copy of every sheet and name: a workbook
// part of 12 MB may hold 100,000 of each, which as records cost ten times
// the part. The lists are the workbook's elements in the spreadsheet
// vocabulary, whatever their prefix and the part's encoding.
Result<scanclean::ACTION_RESULT> scan(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& workbookPart) {
  scanclean::ACTION_RESULT none;
  auto workbookBytes = openxml::ReadContentByPath(zip, workbookPart);
  if (!workbookBytes) return none;
  auto workbook = openxml::DecodeXmlPart(common::View(*workbookBytes));
  common::Bytes().swap(*workbookBytes);
  if (!workbook) {
    openxml::NoteUnreadPart(workbookPart, workbook.error());
    return workbook.error();
  }

  // The sheets that a built-in auto-run name points into, each once, and
  // the relationship id of the first hidden or very hidden sheet of each
  // name, read in one pass over the workbook in whichever order its lists
  // come. Sheets are named as Excel reads a reference to them: unquoted,
  // in any letter case.
  TextTable wanted, hidden;
  std::vector<std::string> hiddenRids;
  Error failed = openxml::ReadWorkbook(
      workbook->Text,
      [&](const openxml::WORKBOOK_SHEET& s) {
        if (!isHidden(s.State)) return;
        const size_t before = hidden.Size();
        if (hidden.Add(common::FoldCase(s.Name)) == before) hiddenRids.emplace_back(s.Rid);
      },
      [&](const openxml::WORKBOOK_DEFINEDNAME& d) {
        const std::string_view name = d.Name;
        if (name.size() < 6 || !common::EqualFold(name.substr(0, 6), "_xlnm.") || !isAutoRunName(name.substr(6)))
          return;
        const std::string sheet = openxml::ReferencedSheet(d.Value);
        if (!sheet.empty()) wanted.Add(common::FoldCase(sheet));
      });
  if (failed) {
    openxml::NoteUnreadPart(workbookPart, failed);
    return failed;
  }
  std::string().swap(workbook->Text);  // the workbook part is no longer read
  TextTable rids;
  for (size_t i = 0; i < wanted.Size(); ++i)
    if (auto h = hidden.Find(wanted.At(i))) rids.Add(hiddenRids[*h]);
  if (rids.Size() == 0) return none;

  // A hit when one of those relationships leads to a macro sheet: looked
  // up among the main part's as the package's parse found them, else found
  // in the workbook part's relationships read here.
  bool hit = false;
  if (workbookPart == pkg.MainPart && pkg.MainPartMacroSheetIds) {
    for (const std::string& id : *pkg.MainPartMacroSheetIds)
      if ((hit = rids.Find(id).has_value())) break;
  } else {
    auto relsBytes = openxml::ReadContentByPath(zip, openxml::RelationshipsPartOf(workbookPart));
    if (!relsBytes) return none;
    openxml::MacroSheetTargets sheets(pkg.MacroSheetParts, workbookPart);
    if (Error e = openxml::ForEachRelationship(std::move(*relsBytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
          hit = rids.Find(r.Id) && sheets.Leads(r);
          return !hit;
        });
        e && !hit) {
      openxml::NoteUnreadPart(openxml::RelationshipsPartOf(workbookPart), e);
      return none;
    }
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
  // The file the scan opened, never its name again.
  if (!ctx.Reader) return scanclean::ACTION_RESULT();
  auto again = ctx.Reader->Duplicate();
  if (!again) return again.error();
  auto zip = ooxmlZip::OpenReader(std::move(*again));
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = ScanOoXMLMacroSheetsAutoRun(pkg, **zip);
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
