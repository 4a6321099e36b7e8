// The entry point of the Win32 test programs: the wide command line handed
// to GoogleTest as UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"

extern "C" int wmain(int argc, WCHAR** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
    s.resize(s.size() - 1);
    args.push_back(s);
  }
  std::vector<char*> cargs;
  for (auto& s : args) cargs.push_back(&s[0]);
  int n = int(cargs.size());
  ::testing::InitGoogleTest(&n, cargs.data());
  return RUN_ALL_TESTS();
}
