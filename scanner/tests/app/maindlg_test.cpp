// The main dialog apart from a whole road: the current path as the scan
// page shows it, the scan bar's simulated progress, the fix-run callbacks
// as the fix thread calls them, a custom scan that is cancelled or picks
// nothing, and the minimise and close commands.
#include <windows.h>

#include <string>

#include "scanner/deployment.h"
#include "scanner/logwriter.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

CStringW Repeat(WCHAR c, int n) {
  CStringW s;
  for (int i = 0; i < n; ++i) s += c;
  return s;
}

// Widths of a text counted in characters, or with the characters above
// U+2E80 (Chinese) twice as wide as the others.
int Characters(const CStringW& text) { return text.GetLength(); }
int WideCharacters(const CStringW& text) {
  int width = 0;
  for (int i = 0; i < text.GetLength(); ++i) width += text[i] >= 0x2E80 ? 2 : 1;
  return width;
}

TEST(MainDialogPath, ShortenedToTheRoomAroundTheFilePart) {
  // 63 characters, the last backslash the 21st: f has 43, so in a room of
  // 62 characters the first 13 characters, "......" and f.
  const CStringW head = L"C:\\" + Repeat(L'h', 17);  // 20 characters
  const CStringW file = L"\\" + Repeat(L'f', 42);    // 43 characters
  const CStringW path63 = head + file;
  ASSERT_EQ(path63.GetLength(), 63);
  // A file part of 53 or more: the first 3, "......" and f's last 53.
  const CStringW longFile = L"\\" + Repeat(L'g', 59);
  const CStringW pathLongFile = L"C:\\d" + longFile;
  // No backslash at all: the whole path counts as its file part.
  const CStringW noSeparator = Repeat(L'n', 70);
  // 62 Chinese characters fit a room of 62 characters but are twice as
  // wide: "C:\" (3), a folder of 40 and a file part "\" + 18 characters.
  const CStringW chinese = L"C:\\" + Repeat(0x6587, 40) + L"\\" + Repeat(0x4EF6, 18);
  ASSERT_EQ(chinese.GetLength(), 62);
  struct Row {
    CStringW path;
    int room;
    int (*width)(const CStringW&);
    CStringW shown;
  };
  const Row rows[] = {
      {L"", 62, Characters, L""},
      {L"C:\\a\\b.doc", 62, Characters, L"C:\\a\\b.doc"},
      {Repeat(L'x', 62), 62, Characters, Repeat(L'x', 62)},
      {path63, 62, Characters, path63.Left(13) + L"......" + file},
      {pathLongFile, 62, Characters, L"C:\\......" + longFile.Right(53)},
      {noSeparator, 62, Characters, L"nnn......" + Repeat(L'n', 53)},
      {chinese, 124, WideCharacters, chinese},
      // The file part (37 wide) whole after "......": 62 - 43 = 19 for the
      // start, "C:\" and 8 Chinese characters.
      {chinese, 62, WideCharacters, L"C:\\" + Repeat(0x6587, 8) + L"......" + L"\\" + Repeat(0x4EF6, 18)},
      // Not even "C:\......" and the file part: its end, 30 - 9 = 21 wide.
      {chinese, 30, WideCharacters, L"C:\\......" + Repeat(0x4EF6, 10)},
      {chinese, 9, WideCharacters, L"C:\\......"},
  };
  for (const Row& r : rows) {
    const CStringW shown = ShortenPathToWidth(r.path, r.room, r.width);
    EXPECT_EQ(Utf8(shown), Utf8(r.shown)) << Utf8(r.path) << " in " << r.room;
    if (r.room > 9) EXPECT_LE(r.width(shown), r.room) << Utf8(r.path);
  }
  EXPECT_EQ(ShortenPathToWidth(path63, 62, Characters).GetLength(), 62);
  EXPECT_EQ(ShortenPathToWidth(pathLongFile, 62, Characters).GetLength(), 62);
}

// Any other text (the engine's message) keeps its start and its end.
TEST(MainDialogPath, OtherTextsKeepBothEnds) {
  const CStringW message = L"rule file ./vdb/ooxml.db cannot be loaded: " + Repeat(L'm', 40) + L", error 13";
  struct Row {
    CStringW text;
    int room;
    CStringW shown;
  };
  const Row rows[] = {
      {L"", 10, L""},
      {L"fits", 4, L"fits"},
      {message, message.GetLength(), message},
      // 40 - 6 = 34 kept: 17 of each end.
      {message, 40, message.Left(17) + L"......" + message.Right(17)},
      {message, 41, message.Left(18) + L"......" + message.Right(17)},
      {message, 6, L"......"},
  };
  for (const Row& r : rows) {
    const CStringW shown = ShortenMiddleToWidth(r.text, r.room, Characters);
    EXPECT_EQ(Utf8(shown), Utf8(r.shown)) << Utf8(r.text) << " in " << r.room;
  }
}

TEST(MainDialogProgress, StepsByScanTypeAndFallsBackTo99) {
  // A custom scan: 1 a tick; 100 after 100 ticks, then set back to 99 and
  // up to 100 again.
  double p = 0;
  for (int i = 0; i < 100; ++i) p = StepScanProgress(p, 1, FALSE);
  EXPECT_EQ(p, 100.0);
  p = StepScanProgress(p, 1, FALSE);
  EXPECT_EQ(p, 99.0);
  p = StepScanProgress(p, 1, FALSE);
  EXPECT_EQ(p, 100.0);
  // A full scan: 0.1 a tick, so the bar does not reach 100 before the
  // thousandth tick, and never passes it.
  double full = 0;
  int maxShown = 0;
  for (int i = 0; i < 1500; ++i) {
    full = StepScanProgress(full, 0, FALSE);
    if (i < 999) {
      EXPECT_LT(int(full), 100) << "tick " << i + 1;
    }
    maxShown = int(full) > maxShown ? int(full) : maxShown;
  }
  EXPECT_LE(full, 100.0);
  EXPECT_GE(maxShown, 99);
  EXPECT_EQ(int(StepScanProgress(5, 0, FALSE) * 10 + 0.5), 51);
  // Done: 100 whatever the type.
  EXPECT_EQ(StepScanProgress(3, 0, TRUE), 100.0);
  EXPECT_EQ(StepScanProgress(3, 1, TRUE), 100.0);
}

CStringW CellText(const UiCaller& ui, CVulListCtrl& list, int row, int cell) {
  CStringW text;
  ui.Run([&] {
    const VulListRow* r = list.GetRow(row);
    if (r && int(r->cells.size()) > cell) text = r->cells[cell].text;
  });
  return text;
}

TEST(MainDialogFixRun, CallbacksFillTheFixListMoveTheBarAndTurnThePage) {
  CDemoDlg dialog;
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller& ui) {
    // The fix thread's part, played by this thread: three threats found,
    // the fixing page shown as "fix now" shows it, then three items fixed.
    const CStringW paths[] = {L"C:\\t\\one.doc", L"C:\\t\\two.xls", L"C:\\t\\three.rtf"};
    for (const CStringW& p : paths) dialog.OnThreatFound(p, L"Virus.Test." + p.Right(3));
    CVulListCtrl& list = dialog.GetFixList();
    int rows = 0;
    ui.Run([&] { rows = list.GetItemCount(); });
    ASSERT_EQ(rows, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Utf8(CellText(ui, list, i, 0)), Utf8(paths[i]));
      EXPECT_EQ(Utf8(CellText(ui, list, i, 1)), Utf8(L"Virus.Test." + paths[i].Right(3)));
      EXPECT_EQ(Utf8(CellText(ui, list, i, 2)), "待处理");
    }
    ui.Run([&] {
      dialog.ShowItem(kIdHomeHeader, FALSE);
      dialog.ShowItem(kIdHomePage, FALSE);
      dialog.ShowItem(kIdWorkHeader, TRUE);
      dialog.ShowItem(kIdFixPage, TRUE);
      dialog.GetFixBar().Start(0);
      dialog.GetFixBar().SetPos(0);
      dialog.GetFixBar().ShowWindow(SW_SHOW);
    });
    const int expected[] = {33, 66, 100};
    for (int i = 0; i < 3; ++i) {
      const DWORD start = GetTickCount();
      dialog.OnThreatFixed(paths[i], i, 1);
      const DWORD took = GetTickCount() - start;
      int target = -1;
      ui.Run([&] { target = dialog.GetFixBar().GetState().targetPercent; });
      EXPECT_EQ(target, expected[i]) << "item " << i;
      EXPECT_EQ(Utf8(CellText(ui, list, i, 2)), "已处理") << "item " << i;
      if (i < 2) {
        EXPECT_EQ(Utf8(CellText(ui, list, i + 1, 2)), "待处理") << "item " << i + 1;
        EXPECT_LT(took, 400u) << "item " << i;
      } else {
        EXPECT_GE(took, 490u) << "the last item is held for the bar to fill";
      }
    }
    dialog.OnFixFinished();
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdFixPage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdFixDonePage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdWorkHeader));
    BOOL barShown = TRUE;
    DWORD fillThread = 1;
    ui.Run([&] {
      barShown = dialog.GetFixBar().IsWindowVisible();
      fillThread = dialog.GetFixBar().GetState().threadId;
    });
    EXPECT_FALSE(barShown);
    EXPECT_EQ(fillThread, 0u);
    // Done: back to the home page.
    apptest::SendClick(frame, kIdFixDone, "skinbtn");
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdHomePage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdHomeHeader));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdWorkHeader));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdFixDonePage));
  });
}

TEST(MainDialogCustomScan, CancelledOrNothingPickedStaysHome) {
  const std::string logBefore = scantest::FlushedLog();
  CDemoDlg dialog;
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller& ui) {
    for (int cmd : {2, 60001, 1}) {
      ASSERT_TRUE(apptest::RealClick(apptest::ItemCentre(ui, dialog, kIdCustomScan)));
      HWND picker = apptest::WaitForWindow(L"浏览文件夹");
      ASSERT_NE(picker, nullptr);
      HWND tree = GetDlgItem(GetDlgItem(picker, LqViewCtrlId), kIdPickerTree);
      ASSERT_NE(tree, nullptr);
      // OK only once the tree is there: nothing in it is checked.
      if (cmd == 1) {
        EXPECT_NE(apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath), nullptr);
      }
      apptest::SendClick(picker, cmd, cmd == 60001 ? "imgbtn" : "skinbtn");
      ASSERT_TRUE(apptest::WaitUntil([&] { return !IsWindow(picker); })) << "command " << cmd;
      Sleep(200);
      EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdHomePage)) << "command " << cmd;
      EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdScanPage)) << "command " << cmd;
      EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdWorkHeader)) << "command " << cmd;
    }
  });
  const std::string log = scantest::FlushedLog().substr(logBefore.size());
  EXPECT_EQ(scantest::LogLinesWith(log, "]custom scan").size(), 3u);
  EXPECT_TRUE(scantest::LogLinesWith(log, "]scan thread entry").empty()) << "a scan was started";
}

TEST(MainDialogFullScan, ThreatsPageAndNotNowKeepTheThreats) {
  scantest::TempFolder root("full");
  ASSERT_TRUE(scantest::PutFile(root / L"eq.rtf", scantest::kEquationRtf));
  ASSERT_TRUE(scantest::PutFile(root / L"note.txt", "nothing"));
  scantest::FakeDrive drive(root.Path());
  ASSERT_TRUE(drive.Ok());
  apptest::WalkOnlyDrive(drive.Letter());
  const std::string logBefore = scantest::FlushedLog();
  CDemoDlg dialog;
  dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller& ui) {
    apptest::SendClick(frame, kIdFullScan);
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdScanPage) || apptest::ItemVisible(ui, dialog, kIdThreatPage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdWorkHeader));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdHomePage));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdHomeHeader));
    ASSERT_TRUE(apptest::WaitUntil([&] { return apptest::ItemVisible(ui, dialog, kIdThreatPage); }, 30000));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdScanPage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdWorkHeader));
    CStringW count, shownPath;
    BOOL barShown = TRUE;
    int rows = 0;
    CStringW firstRow;
    ui.Run([&] {
      count = dialog.GetView().FindItem(kIdThreatCount)->GetInnerText();
      shownPath = dialog.GetView().FindItem(kIdCurrentPath)->GetInnerText();
      barShown = dialog.GetScanBar().IsWindowVisible();
      rows = dialog.GetScanList().GetItemCount();
      if (rows) firstRow = dialog.GetScanList().GetRow(0)->cells[0].text;
    });
    EXPECT_EQ(Utf8(count), "扫描完成 ! 共发现1个威胁需要立即处理");
    EXPECT_EQ(dialog.GetScanType(), 0);
    EXPECT_EQ(dialog.GetFoundCount(), 1);
    EXPECT_FALSE(barShown);
    ASSERT_EQ(rows, 1);
    EXPECT_EQ(Utf8(firstRow), Utf8(drive.Root() + L"\\eq.rtf"));
    // The path text shows where the walk last stood.
    EXPECT_EQ(Utf8(shownPath).rfind(Utf8(drive.Root()), 0), 0u) << Utf8(shownPath);
    // Not now: home, an empty scan list, the threats still held.
    apptest::SendClick(frame, kIdNotNow, "text");
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdHomePage));
    EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdHomeHeader));
    EXPECT_FALSE(apptest::ItemVisible(ui, dialog, kIdThreatPage));
    ui.Run([&] { rows = dialog.GetScanList().GetItemCount(); });
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(dialog.GetScanManager().GetThreats().size(), 1u);
  });
  apptest::WalkOnlyDrive(0);
  const std::string log = scantest::FlushedLog().substr(logBefore.size());
  EXPECT_EQ(scantest::LogLinesWith(log, "]full scan").size(), 1u);
  EXPECT_EQ(scantest::LogLinesWith(log, "]scan thread entry, type=0").size(), 1u);
}

TEST(MainDialogRecycle, OpensTheQuarantineManagerBesideTheProgram) {
  CDemoDlg dialog;
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller&) {
    apptest::SendClick(frame, kIdRecycle);
    // recycle.exe of this program's folder, a process of its own.
    HWND manager = nullptr;
    apptest::WaitUntil(
        [&] {
          manager = FindWindowW(nullptr, L"隔离区");
          DWORD pid = 0;
          if (manager) GetWindowThreadProcessId(manager, &pid);
          return manager && pid != GetCurrentProcessId();
        },
        20000);
    ASSERT_NE(manager, nullptr) << "no quarantine manager";
    DWORD pid = 0;
    GetWindowThreadProcessId(manager, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(manager, WM_CLOSE, 0, 0);
    if (process) {
      EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
      CloseHandle(process);
    }
  });
}

TEST(MainDialogFrame, MinimiseAndClose) {
  for (int minimise : {kIdHomeMin, kIdScanMin}) {
    CDemoDlg dialog;
    const int result = apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller&) {
      WCHAR title[32] = {};
      GetWindowTextW(frame, title, 32);
      EXPECT_EQ(Utf8(title), "quillon");
      apptest::SendClick(frame, minimise);
      EXPECT_TRUE(apptest::WaitUntil([&] { return IsIconic(frame) != FALSE; }, 3000)) << minimise;
      ShowWindow(frame, SW_RESTORE);
      // Closing the window is a click on command id 2, which ends the
      // dialog with 0.
      PostMessageW(frame, WM_CLOSE, 0, 0);
      EXPECT_TRUE(apptest::WaitUntil([&] { return !IsWindow(frame); }, 5000));
    });
    EXPECT_EQ(result, 0);
  }
}

}  // namespace
