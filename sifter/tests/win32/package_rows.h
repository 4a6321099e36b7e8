// Rows of crafted files for the Win32 test of the engine DLL, each with the
// answer a scan of it must give; made without the Windows headers.
#pragma once

#include <string>
#include <vector>

namespace win32rows {

struct Row {
  std::string name;
  std::string bytes;
  std::string file;
  std::string answer;
};

// The dropper and the auto-run Word package crossed with every package trick.
std::vector<Row> PackageTrickRows();

}  // namespace win32rows
