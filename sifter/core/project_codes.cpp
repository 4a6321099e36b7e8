// The digest rows of the codes of a document's projects.
#include "core/project_codes.h"

#include <map>

namespace sifter::core::detail {

CodeRows LookUpCodes(const std::vector<std::string>& codes, const std::string& kind) {
  CodeRows out;
  // Projects often share their code (copies of one template): each text is
  // digested and looked up once.
  std::map<std::string_view, size_t> firstOf;
  std::vector<common::ByteView> distinct;
  std::vector<size_t> slot(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    auto [it, added] = firstOf.emplace(codes[i], distinct.size());
    if (added) distinct.push_back(common::View(codes[i]));
    slot[i] = it->second;
  }
  std::vector<std::optional<autohashsign::TABLECOLUMNS>> rows(distinct.size());
  if (auto looked = autohashsign::ScanAutoSignEach(distinct, kind)) rows = std::move(*looked);
  std::vector<bool> handed(distinct.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::optional<autohashsign::TABLECOLUMNS>& row = rows[slot[i]];
    if (!row) {
      // A text is given to the heuristic once, however many projects hold it.
      if (!handed[slot[i]]) out.unsettled.push_back(&codes[i]);
      handed[slot[i]] = true;
    } else if (row->Wbgstatus == scanclean::kStatusBlack) {
      if (!out.black) out.black = row;
    } else if (!out.quiet) {
      out.quiet = row;
    }
  }
  return out;
}

}  // namespace sifter::core::detail
