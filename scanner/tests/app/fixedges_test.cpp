// A fix run at its edges, worked by real clicks on the main dialog while a
// quarantine object of the test's own holds the item the test is about:
// "exit fix" during the last item, a pause during the last item and the
// run that follows it, "exit fix" while paused, and a quarantine or an
// engine fix that fails. The page and its buttons must follow the run, and
// no item may be touched after the stop.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

class FixRunEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    m_drive = std::make_unique<scantest::FakeDrive>(m_folder.Path());
    ASSERT_TRUE(m_drive->Ok());
    apptest::WalkOnlyDrive(m_drive->Letter());
  }
  void TearDown() override { apptest::WalkOnlyDrive(0); }

  // Threat files t<first>.rtf ... on the test drive.
  std::vector<CStringW> PutThreats(int first, int n) {
    std::vector<CStringW> paths;
    for (int i = first; i < first + n; ++i) {
      CStringW path;
      path.Format(L"%s\\t%d.rtf", m_drive->Root().GetString(), i);
      EXPECT_TRUE(scantest::PutFile(path, scantest::kEquationRtf));
      paths.push_back(path);
    }
    return paths;
  }

  // The main dialog with the quarantine object in place, run modally on
  // this thread while body works it.
  void RunDialog(scantest::HeldRecycle& recycle, const std::function<void(const UiCaller&, CDemoDlg&)>& body) {
    CDemoDlg dialog;
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      ui.Run([&] { dialog.GetScanManager().RecycleLoader().Attach(&recycle); });
      body(ui, dialog);
      recycle.Free();
    });
  }

  // Threats found by a full scan and a fix run started by clicks, held in
  // the quarantine of the item the recycle object holds.
  static bool FixUntilHeld(const UiCaller& ui, CDemoDlg& dialog, scantest::HeldRecycle& recycle) {
    return ScanToThreats(ui, dialog) && Click(ui, dialog, kIdFixNow) && recycle.WaitHeld();
  }

  // A full scan by click, up to the threats page.
  static bool ScanToThreats(const UiCaller& ui, CDemoDlg& dialog) {
    if (!Click(ui, dialog, kIdFullScan)) return false;
    return apptest::WaitUntil([&] { return Shown(ui, dialog, kIdThreatPage); }, 30000);
  }
  static bool Click(const UiCaller& ui, CDemoDlg& dialog, int id) {
    return apptest::RealClick(apptest::ItemCentre(ui, dialog, id));
  }
  static bool Shown(const UiCaller& ui, CDemoDlg& dialog, int id) { return apptest::ItemVisible(ui, dialog, id); }
  // The item's own hidden bit, whatever its page.
  static bool Hidden(const UiCaller& ui, CDemoDlg& dialog, int id) {
    bool hidden = false;
    ui.Run([&] { hidden = dialog.IsItemVisible(id, FALSE) == FALSE; });
    return hidden;
  }
  static std::vector<std::string> States(const UiCaller& ui, CDemoDlg& dialog) {
    std::vector<std::string> states;
    ui.Run([&] {
      CVulListCtrl& list = dialog.GetFixList();
      for (int i = 0; i < list.GetItemCount(); ++i) states.push_back(Utf8(list.GetRow(i)->cells[2].text));
    });
    return states;
  }
  static std::string Title(const UiCaller& ui, CDemoDlg& dialog, int id) {
    std::string text;
    ui.Run([&] { text = Utf8(dialog.GetView().FindItem(id)->GetInnerText()); });
    return text;
  }
  // The done page's list of what was left: path and state of each row.
  static std::vector<std::string> Left(const UiCaller& ui, CDemoDlg& dialog) {
    std::vector<std::string> rows;
    ui.Run([&] {
      CVulListCtrl& list = dialog.GetFailedList();
      for (int i = 0; i < list.GetItemCount(); ++i)
        rows.push_back(Utf8(list.GetRow(i)->cells[0].text) + " " + Utf8(list.GetRow(i)->cells[2].text));
    });
    return rows;
  }

  scantest::TempFolder m_folder{"fixedges"};
  std::unique_ptr<scantest::FakeDrive> m_drive;
};

TEST_F(FixRunEdges, ExitDuringTheLastItemStaysHome) {
  const std::vector<CStringW> threats = PutThreats(0, 2);
  scantest::HeldRecycle recycle;
  recycle.Hold(1);
  RunDialog(recycle, [&](const UiCaller& ui, CDemoDlg& dialog) {
    ASSERT_TRUE(FixUntilHeld(ui, dialog, recycle));
    ASSERT_TRUE(Click(ui, dialog, kIdExitFix));
    EXPECT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));
    // The item in hand is finished; then nothing more.
    recycle.Free();
    EXPECT_TRUE(apptest::WaitUntil([&] { return !scantest::Exists(threats[1]); }, 10000));
    Sleep(1500);
    EXPECT_TRUE(Shown(ui, dialog, kIdHomePage));
    EXPECT_TRUE(Shown(ui, dialog, kIdHomeHeader));
    EXPECT_FALSE(Shown(ui, dialog, kIdFixDonePage)) << "the finished page came over the home page";
    EXPECT_FALSE(Shown(ui, dialog, kIdWorkHeader));
    EXPECT_EQ(recycle.Calls(), 2);
  });
}

TEST_F(FixRunEdges, APauseDuringTheLastItemEndsWithTheRun) {
  PutThreats(0, 2);
  scantest::HeldRecycle recycle;
  recycle.Hold(1);
  RunDialog(recycle, [&](const UiCaller& ui, CDemoDlg& dialog) {
    ASSERT_TRUE(FixUntilHeld(ui, dialog, recycle));
    ASSERT_TRUE(Click(ui, dialog, kIdPauseFix));
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdResumeFix); }, 3000));
    recycle.Free();
    // Nothing is left to pause: the run finishes.
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdFixDonePage); }, 10000));
    EXPECT_FALSE(Hidden(ui, dialog, kIdPauseFix));
    EXPECT_TRUE(Hidden(ui, dialog, kIdResumeFix));
    ASSERT_TRUE(Click(ui, dialog, kIdFixDone));
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));

    // The next run starts running, with its pause button.
    const std::vector<CStringW> more = PutThreats(2, 2);
    ASSERT_TRUE(ScanToThreats(ui, dialog));
    recycle.Hold(-1);
    ASSERT_TRUE(Click(ui, dialog, kIdFixNow));
    EXPECT_TRUE(Shown(ui, dialog, kIdFixPage) || Shown(ui, dialog, kIdFixDonePage));
    EXPECT_TRUE(Hidden(ui, dialog, kIdResumeFix)) << "the last run's pause came along";
    EXPECT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdFixDonePage); }, 10000))
        << "the next run stood paused";
    for (const CStringW& p : more) EXPECT_FALSE(scantest::Exists(p)) << Utf8(p);
  });
}

TEST_F(FixRunEdges, ExitWhilePausedTouchesNoMoreItems) {
  const std::vector<CStringW> threats = PutThreats(0, 3);
  scantest::HeldRecycle recycle;
  recycle.Hold(0);
  RunDialog(recycle, [&](const UiCaller& ui, CDemoDlg& dialog) {
    ASSERT_TRUE(FixUntilHeld(ui, dialog, recycle));
    ASSERT_TRUE(Click(ui, dialog, kIdPauseFix));
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdResumeFix); }, 3000));
    recycle.Free();
    // The first item is finished, the run stands before the second.
    ASSERT_TRUE(apptest::WaitUntil([&] { return !scantest::Exists(threats[0]); }, 10000));
    Sleep(500);
    ASSERT_EQ(recycle.Calls(), 1);
    ASSERT_TRUE(Click(ui, dialog, kIdExitFix));
    EXPECT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));
    Sleep(1500);
    EXPECT_EQ(recycle.Calls(), 1) << "an item was quarantined after the stop";
    EXPECT_TRUE(scantest::Exists(threats[1]));
    EXPECT_TRUE(scantest::Exists(threats[2]));
    EXPECT_FALSE(Shown(ui, dialog, kIdFixDonePage));
    EXPECT_TRUE(Shown(ui, dialog, kIdHomePage));
  });
}

// A threat the run could not deal with keeps its row unhandled and its
// file as it was, and the finished page says how many were left, with the
// picture of failure and the list of those files (not the page with the
// tick).
TEST_F(FixRunEdges, ThreatsThatCouldNotBeHandledAreShownAsSuch) {
  struct Row {
    const char* what;
    std::function<HRESULT(int, const WCHAR*, HANDLE&)> answer;
  };
  const Row rows[] = {
      {"a quarantine that fails",
       [](int index, const WCHAR*, HANDLE&) { return index == 0 ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK; }},
      {"an engine fix that fails: another program holds the file",
       [](int index, const WCHAR* path, HANDLE& locked) {
         if (index == 0) locked = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         return S_OK;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<CStringW> threats = PutThreats(0, 2);
    HANDLE locked = INVALID_HANDLE_VALUE;
    scantest::HeldRecycle recycle;
    recycle.answer = [&](int index, const WCHAR* path) { return r.answer(index, path, locked); };
    RunDialog(recycle, [&](const UiCaller& ui, CDemoDlg& dialog) {
      ASSERT_TRUE(ScanToThreats(ui, dialog));
      ASSERT_TRUE(Click(ui, dialog, kIdFixNow));
      ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdFixFailedPage); }, 10000));
      EXPECT_FALSE(Shown(ui, dialog, kIdFixDonePage)) << "the success page after a failure";
      EXPECT_EQ(States(ui, dialog), (std::vector<std::string>{"处理失败", "已处理"}));
      EXPECT_EQ(Title(ui, dialog, kIdFixFailedTitle), "处理结束 , 有1个威胁未能处理");
      EXPECT_EQ(Left(ui, dialog), (std::vector<std::string>{Utf8(threats[0]) + " 处理失败"}));
      EXPECT_TRUE(Shown(ui, dialog, kIdFailedList));
      Sleep(300);
      apptest::Screenshot((std::string("fix-not-all-") + (&r == rows ? "quarantine" : "engine")).c_str());
      ASSERT_TRUE(Click(ui, dialog, kIdFixFailedDone));
      ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));
      EXPECT_FALSE(Shown(ui, dialog, kIdFixFailedPage));
    });
    if (locked != INVALID_HANDLE_VALUE) CloseHandle(locked);
    EXPECT_EQ(scantest::ReadBytes(threats[0]), scantest::kEquationRtf);
    EXPECT_FALSE(scantest::Exists(threats[1]));
    for (const CStringW& p : threats) {
      DeleteFileW(p);
      scantest::RemoveQuarantineEntries(p);
    }
  }
}

}  // namespace
