// The program's test entry: GoogleTest with the program's log on a file of
// its own and the framework's pools loaded from the program's resources,
// which this test program carries too.
#include <windows.h>

#include "scanner/startup.h"
#include "scanner/tests/app/app_support.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

extern "C" int wmain(int argc, WCHAR** argv) {
  wintest::InitGoogleTest(argc, argv);
  // A run started by a test of this program shares the temporary folder
  // with its parent, whose folders are in use.
  scantest::StartTestLog(apptest::RequiredDefaultFace().IsEmpty());
  LoadSkinResources();
  int result = RUN_ALL_TESTS();
  scantest::StopTestLog();
  return result;
}
