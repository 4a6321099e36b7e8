// The rows of tests/package_tricks.h and tests/moved_part_tricks.h for the Win32 test of the engine DLL:
// built here, apart from the test's Windows headers, with the engine's own
// helpers; the test hands each to the DLL and expects its answer.
#include "tests/win32/package_rows.h"

#include "tests/moved_part_tricks.h"
#include "tests/package_tricks.h"

namespace win32rows {

std::vector<Row> PackageTrickRows() {
  std::vector<Row> rows;
  std::vector<sifter::testing::PackageTrickRow> tricks = sifter::testing::PackageTrickRows();
  for (const sifter::testing::MovedPartRow& r : sifter::testing::MovedPartTrickRows()) tricks.push_back(r);
  for (const sifter::testing::PackageTrickRow& r : tricks) {
    const sifter::common::Bytes bytes = r.make();
    rows.push_back({r.name, std::string(bytes.begin(), bytes.end()), r.file,
                    "{\"Success\":1,\"WBGStatus\":" + std::to_string(r.status) + ",\"VirusName\":\"" + r.virusName +
                        "\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"Success\"}"});
  }
  return rows;
}

}  // namespace win32rows
