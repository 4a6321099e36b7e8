// The entry point of the Win32 test programs: the wide command line handed
// to GoogleTest as UTF-8.
#include <windows.h>

#include "platform/tests/win32_test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

extern "C" int wmain(int argc, WCHAR** argv) {
  wintest::InitGoogleTest(argc, argv);
  return RUN_ALL_TESTS();
}
