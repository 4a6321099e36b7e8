/*
 * Checks that a path of four characters keeps its length when shortened.
 */
#include <windows.h>

#include "scanner/demodlg.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

TEST(Smoke, Builds) {
  EXPECT_EQ(ShortenPathForDisplay(L"C:\\a").GetLength(), 4);
}

}  // namespace
