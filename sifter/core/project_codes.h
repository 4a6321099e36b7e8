// Inside package core: what the content digest rows and the VBA heuristic
// make of the code of every project of a document, for the OLE2 and OOXML
// scanners. A document may carry several projects (an embedded document's,
// a second project folder), and a harmless one must not stand for the file:
// each project's code is looked up, and each one that no row settles is
// given to the heuristic.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "autohashsign/autohashsign.h"

namespace sifter::core::detail {

struct CodeRows {
  // The first black row among the codes, and the first row of any other
  // verdict; a code with a row of another verdict is settled by it.
  std::optional<autohashsign::TABLECOLUMNS> black, quiet;
  // The codes that no row settles, in their order, each text once.
  std::vector<const std::string*> unsettled;
  // Every code has a row of a verdict other than black: that row decides, as
  // a white or gray row decides for a single code.
  bool AllSettled() const { return quiet && !black && unsettled.empty(); }
};

// Looks every code up under `kind` in the content digest database, each
// text once; a failed lookup counts as no row for every code.
CodeRows LookUpCodes(const std::vector<std::string>& codes, const std::string& kind);

}  // namespace sifter::core::detail
