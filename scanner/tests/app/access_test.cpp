// Folders the user may not list, as an ordinary user meets them with real
// clicks: picked alone in the folder picker, or met by a full scan beside
// a file the user may not read (and beside a threat, which is then fixed).
// Neither is ever given the all-clear: each is counted and listed among
// what could not be scanned, with its reason, and the pages advise the
// permission to read them, not a later scan.
//
// Our test runs are root's, who may list every folder: the test runs
// itself again without root's permission override
// (apptest::PassesWithoutPermissionOverride).
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/foldertree.h"
#include "scanner/selpathdlg.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

// Whether this process may still read the file or folder, as root with
// the permission override may.
bool StillReadable(const CStringW& path) {
  const int fd = open(apptest::UnixPathOf(path).c_str(), O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string ItemText(const UiCaller& ui, CDemoDlg& dialog, int id) {
  std::string text;
  ui.Run([&] {
    if (CLqWindow* item = dialog.GetView().FindItem(id)) text = Utf8(item->GetInnerText());
  });
  return text;
}

std::string Formatted(int id, int number) {
  CStringW text;
  text.Format(TextOfString(id), number);
  return Utf8(text);
}

using Rows = std::vector<std::vector<std::string>>;

Rows SortedRows(const UiCaller& ui, CVulListCtrl& list) {
  Rows rows;
  ui.Run([&] {
    for (int i = 0; i < list.GetItemCount(); ++i) {
      std::vector<std::string> cells;
      for (const VulListCell& cell : list.GetRow(i)->cells) cells.push_back(Utf8(cell.text));
      rows.push_back(cells);
    }
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool Click(const UiCaller& ui, CDemoDlg& dialog, int id) {
  return apptest::RealClick(apptest::ItemCentre(ui, dialog, id));
}

// Ticks the folder in the picker by real clicks, expanding Computer, its
// drive and each folder on the way; then OK.
void PickFolder(HWND picker, const CStringW& folder) {
  HWND tree = GetDlgItem(GetDlgItem(picker, LqViewCtrlId), kIdPickerTree);
  ASSERT_NE(tree, nullptr);
  HTREEITEM item = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
  ASSERT_NE(item, nullptr);
  // "C:\", then "C:\x", "C:\x\y", ...
  std::vector<CStringW> chain = {folder.Left(3)};
  for (int at = folder.Find(L'\\', 3); at >= 0; at = folder.Find(L'\\', at + 1)) chain.push_back(folder.Left(at));
  chain.push_back(folder);
  for (const CStringW& step : chain) {
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, item)) << Utf8(step);
    item = apptest::WaitForTreeItem(tree, item, step);
    ASSERT_NE(item, nullptr) << Utf8(step);
  }
  // Apart from the expanding clicks by more than the double-click time.
  Sleep(GetDoubleClickTime() + 50);
  ASSERT_TRUE(apptest::RealClick(apptest::TreeStateIconPoint(tree, item)));
  ASSERT_TRUE(apptest::WaitUntil([&] { return apptest::TreeItemState(tree, item) == kCheckOn; }, 3000));
  ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(picker, 1)));
}

CStringW LongPath(const CStringW& path) {
  WCHAR full[MAX_PATH];
  return GetLongPathNameW(path, full, MAX_PATH) ? CStringW(full) : path;
}

TEST(ScanAccess, AFolderThatCannotBeListedIsNeverCalledClean) {
  if (!apptest::WithoutPermissionOverride()) {
    std::string output;
    EXPECT_TRUE(apptest::PassesWithoutPermissionOverride("ScanAccess.AFolderThatCannotBeListedIsNeverCalledClean",
                                                         output))
        << output;
    return;
  }
  // Two droppers of the default rules (Word Equation objects), which a
  // scan of a folder it can read finds.
  scantest::TempFolder root("access");
  const CStringW locked = root / L"无权限", nested = root / L"walked";
  scantest::MakeFolders(root.Path(), L"无权限");
  scantest::MakeFolders(root.Path(), L"walked\\锁住");
  for (const WCHAR* name : {L"无权限\\dropper-1.rtf", L"无权限\\dropper-2.rtf", L"walked\\锁住\\dropper.rtf",
                            L"walked\\secret.rtf"})
    ASSERT_TRUE(scantest::PutFile(root / name, scantest::kEquationRtf));
  ASSERT_TRUE(scantest::PutFile(root / L"walked\\note.txt", "a plain note, nothing to see here"));
  // The same beside a threat that the scan reads, which is then fixed.
  const CStringW beside = root / L"beside";
  scantest::MakeFolders(root.Path(), L"beside\\锁住");
  for (const WCHAR* name : {L"beside\\锁住\\dropper.rtf", L"beside\\secret.rtf", L"beside\\threat.rtf"})
    ASSERT_TRUE(scantest::PutFile(root / name, scantest::kEquationRtf));
  apptest::UnixMode lockedOff(locked, 0), nestedOff(nested + L"\\锁住", 0), fileOff(nested + L"\\secret.rtf", 0),
      besideOff(beside + L"\\锁住", 0), besideFileOff(beside + L"\\secret.rtf", 0);
  ASSERT_TRUE(lockedOff.Ok() && nestedOff.Ok() && fileOff.Ok() && besideOff.Ok() && besideFileOff.Ok());
  ASSERT_FALSE(StillReadable(locked)) << "the run still has root's permission override";
  const HANDLE opened = CreateFileW(nested + L"\\secret.rtf", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  const DWORD openError = GetLastError();
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  ASSERT_EQ(opened, INVALID_HANDLE_VALUE) << "Wine's server still has root's permission override";
  ASSERT_EQ(openError, DWORD(ERROR_ACCESS_DENIED));
  // Picked where the user's folders are: a drive made now is not among the
  // picker's drives.
  const CStringW picked = LongPath(locked);
  scantest::FakeDrive walkedDrive(nested), besideDrive(beside);
  ASSERT_TRUE(walkedDrive.Ok() && besideDrive.Ok());

  const std::string noAccess = Utf8(TextOfString(kStrNoAccess)), notScanned = Utf8(TextOfString(kStrNotScanned));
  struct Row {
    const char* what;
    const char* shot;
    bool picked;  // a custom scan of the folder, else a full scan of the drive
    const scantest::FakeDrive& drive;
    Rows want;
    bool threat;  // a readable threat beside them, fixed from the result page
  };
  const Row rows[] = {
      {"picked alone", "access-picked", true, walkedDrive, {{Utf8(picked), noAccess, notScanned}}, false},
      {"a sub-folder in a walk, beside an unreadable file",
       "access-walked",
       false,
       walkedDrive,
       {{Utf8(walkedDrive.Root() + L"\\secret.rtf"), noAccess, notScanned},
        {Utf8(walkedDrive.Root() + L"\\锁住"), noAccess, notScanned}},
       false},
      {"the same beside a threat, which is fixed",
       "access-walked-threat",
       false,
       besideDrive,
       {{Utf8(besideDrive.Root() + L"\\secret.rtf"), noAccess, notScanned},
        {Utf8(besideDrive.Root() + L"\\锁住"), noAccess, notScanned}},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t mark = scantest::FlushedLog().size();
    CDemoDlg dialog;
    apptest::WalkOnlyDrive(r.drive.Letter());
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
      if (r.picked) {
        ASSERT_TRUE(Click(ui, dialog, kIdCustomScan));
        HWND picker = apptest::WaitForWindow(L"浏览文件夹");
        ASSERT_NE(picker, nullptr);
        Sleep(300);
        PickFolder(picker, picked);
        if (::testing::Test::HasFatalFailure()) {
          PostMessageW(picker, WM_CLOSE, 0, 0);
          return;
        }
      } else {
        ASSERT_TRUE(Click(ui, dialog, kIdFullScan));
      }
      ASSERT_TRUE(apptest::WaitUntil(
          [&] { return shown(kIdUnscannedPage) || shown(kIdNoThreatPage) || shown(kIdThreatPage); }, 30000));
      Sleep(300);
      apptest::Screenshot(r.shot);
      ASSERT_TRUE(shown(kIdUnscannedPage)) << "the scan ended on another page: "
                                           << ItemText(ui, dialog, kIdNoThreatTitle);
      const int count = int(r.want.size());
      EXPECT_EQ(ItemText(ui, dialog, kIdUnscannedTitle),
                r.threat ? Formatted(kStrThreatCountFormat, 1) : Formatted(kStrUnscannedTitle, count));
      // What helps is the permission to read, not a later scan.
      CStringW advice = TextOfString(kStrAdviceNoAccess);
      if (r.threat) advice.Format(TextOfString(kStrUnscannedCountAdvice), count, CStringW(advice).GetString());
      EXPECT_EQ(ItemText(ui, dialog, kIdUnscannedText), Utf8(advice));
      for (int id : {kIdUnscannedTitle, kIdUnscannedText}) {
        EXPECT_EQ(ItemText(ui, dialog, id).find("很安全"), std::string::npos);
        EXPECT_EQ(ItemText(ui, dialog, id).find("安全等级较高"), std::string::npos);
      }
      Rows want = r.want;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(SortedRows(ui, dialog.GetUnscannedList()), want);
      if (!r.threat) {
        ASSERT_TRUE(Click(ui, dialog, kIdUnscannedOk));
        ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
        return;
      }
      // The fix run's last page says the same of them.
      ASSERT_TRUE(apptest::FixToTheLastPage(ui, dialog)) << "the fix run ended on the bare done page";
      EXPECT_EQ(ItemText(ui, dialog, kIdFixFailedTitle), Formatted(kStrFixedButUnscanned, count));
      EXPECT_EQ(ItemText(ui, dialog, kIdFixFailedText), Utf8(TextOfString(kStrAdviceNoAccess)));
      EXPECT_EQ(SortedRows(ui, dialog.GetFailedList()), want);
      Sleep(300);
      apptest::Screenshot((std::string(r.shot) + "-done").c_str());
      ASSERT_TRUE(Click(ui, dialog, kIdFixFailedDone));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
    });
    apptest::WalkOnlyDrive(0);
    // The log says why, for each.
    const std::string log = scantest::FlushedLog().substr(mark);
    EXPECT_EQ(scantest::LogLinesWith(log, "]not scanned:").size(), r.want.size()) << log;
  }
}

}  // namespace
