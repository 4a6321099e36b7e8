// The folder of a path, as the program finds files beside itself.
#include "scanner/apppath.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using scantest::Utf8;

TEST(AppPath, FolderOfPathTable) {
  struct Row {
    const WCHAR* path;
    const WCHAR* folder;
  };
  const Row rows[] = {
      {L"C:\\a\\b.exe", L"C:\\a\\"},
      {L"C:/a/b.exe", L"C:/a/"},
      {L"b.exe", L""},
      {L"", L""},
      {L"C:\\a/b\\c/d.exe", L"C:\\a/b\\"},  // the last backslash wins over a later slash
      {L"C:\\quillon.exe", L"C:\\"},
      {L"\\\\server\\share\\q.exe", L"\\\\server\\share\\"},
  };
  for (const Row& r : rows) EXPECT_EQ(Utf8(GetFolderOfPath(r.path)), Utf8(r.folder)) << Utf8(r.path);
}

TEST(AppPath, ModuleFolderIsWhereTheProgramLies) {
  platform::CStringW file = GetModuleFilePath(nullptr);
  platform::CStringW folder = GetModuleFolder(nullptr);
  ASSERT_FALSE(folder.IsEmpty());
  EXPECT_EQ(folder.GetAt(folder.GetLength() - 1), L'\\');
  EXPECT_EQ(file.Find(folder), 0) << Utf8(file);
  // The engine's fake module was put beside this program by the build.
  EXPECT_TRUE(scantest::Exists(folder + L"quillcore.dll"));
}

}  // namespace
