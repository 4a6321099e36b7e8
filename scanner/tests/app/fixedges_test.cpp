// A fix run at its edges, worked by real clicks on the main dialog while a
// quarantine object of the test's own holds the item the test is about:
// "exit fix" during the last item, a pause during the last item and the
// run that follows it, "exit fix" while paused, and a quarantine or an
// engine fix that fails. The page and its buttons must follow the run, and
// no item may be touched after the stop. With the real quarantine: files
// replaced since the scan and fixes that fail, after which the quarantine
// manager lists only the threats taken away, and cleans that could not
// keep all a document carried.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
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

  // The main dialog with the quarantine object in place (without one, the
  // program's own), run modally on this thread while body works it.
  static void RunDialog(scantest::HeldRecycle* recycle,
                        const std::function<void(const UiCaller&, CDemoDlg&)>& body) {
    CDemoDlg dialog;
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      if (recycle) ui.Run([&] { dialog.GetScanManager().RecycleLoader().Attach(recycle); });
      body(ui, dialog);
      if (recycle) recycle->Free();
    });
  }
  void RunDialog(scantest::HeldRecycle& recycle, const std::function<void(const UiCaller&, CDemoDlg&)>& body) {
    RunDialog(&recycle, body);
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
    return Text(ui, dialog, id);
  }
  static std::string Text(const UiCaller& ui, CDemoDlg& dialog, int id) {
    std::string text;
    ui.Run([&] { text = Utf8(dialog.GetView().FindItem(id)->GetInnerText()); });
    return text;
  }
  // The fix list's state of each path.
  static std::map<std::string, std::string> StatesByPath(const UiCaller& ui, CDemoDlg& dialog) {
    std::map<std::string, std::string> states;
    ui.Run([&] {
      CVulListCtrl& list = dialog.GetFixList();
      for (int i = 0; i < list.GetItemCount(); ++i)
        states[Utf8(list.GetRow(i)->cells[0].text)] = Utf8(list.GetRow(i)->cells[2].text);
    });
    return states;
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

// Between the scan and the fix the user replaced two Word macro documents
// with clean ones (a new file renamed over one, the other saved over with
// clean content); the engine cannot fix a threat in a read-only folder, nor
// one reached through a link of another user; one threat is fixed. The
// done page tells the outcomes apart and gives the counts, and the
// quarantine manager lists the one threat taken away, not the clean
// documents under a threat's name nor the threats still in place. A
// read-only folder stops no one with root's permission override: the test
// runs itself again without it.
TEST_F(FixRunEdges, TheQuarantineManagerListsOnlyTheThreatsTakenAway) {
  if (!apptest::WithoutPermissionOverride()) {
    std::string output;
    EXPECT_TRUE(apptest::PassesWithoutPermissionOverride(
        "FixRunEdges.TheQuarantineManagerListsOnlyTheThreatsTakenAway", output))
        << output;
    return;
  }
  const scantest::TempFolder& root = m_folder;
  scantest::TempFolder elsewhere("outcomes-real");
  const CStringW renamed = root / L"a-renamed.docm", saved = root / L"b-saved.docm";
  ASSERT_TRUE(apptest::MakeMacroDocument(renamed));
  ASSERT_TRUE(apptest::MakeMacroDocument(saved));
  const std::string harmless = apptest::HarmlessDocument();
  ASSERT_FALSE(harmless.empty());
  ASSERT_TRUE(CreateDirectoryW(root / L"c-readonly", nullptr));
  ASSERT_TRUE(scantest::PutFile(root / L"c-readonly\\t.rtf", scantest::kEquationRtf));
  apptest::UnixMode readOnly(root / L"c-readonly", 0555);
  ASSERT_TRUE(readOnly.Ok());
  ASSERT_TRUE(scantest::PutFile(elsewhere / L"real.rtf", scantest::kEquationRtf));
  scantest::FolderLink link(root / L"d-link.rtf", elsewhere / L"real.rtf");
  ASSERT_TRUE(link.Ok() && link.GiveTo(65534));
  ASSERT_TRUE(scantest::PutFile(root / L"e-fixed.rtf", scantest::kEquationRtf));
  const CStringW on = m_drive->Root() + L"\\";
  const std::string changed = Utf8(TextOfString(kStrChangedSinceScan)), failed = Utf8(TextOfString(kStrNotHandled));

  RunDialog(nullptr, [&](const UiCaller& ui, CDemoDlg& dialog) {
    ASSERT_TRUE(ScanToThreats(ui, dialog));
    EXPECT_EQ(StatesByPath(ui, dialog).size(), 5u);
    // The user's clean documents, put in place of the threats found.
    ASSERT_TRUE(scantest::PutFile(root / L"new.docm", harmless));
    ASSERT_TRUE(MoveFileExW(root / L"new.docm", renamed, MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(scantest::PutFile(saved, harmless));
    ASSERT_TRUE(Click(ui, dialog, kIdFixNow));
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdFixFailedPage); }, 30000));
    EXPECT_FALSE(Shown(ui, dialog, kIdFixDonePage));
    EXPECT_EQ(StatesByPath(ui, dialog),
              (std::map<std::string, std::string>{{Utf8(on + L"a-renamed.docm"), changed},
                                                  {Utf8(on + L"b-saved.docm"), changed},
                                                  {Utf8(on + L"c-readonly\\t.rtf"), failed},
                                                  {Utf8(on + L"d-link.rtf"), failed},
                                                  {Utf8(on + L"e-fixed.rtf"), "已处理"}}));
    EXPECT_EQ(Title(ui, dialog, kIdFixFailedTitle), "处理结束 , 有4个威胁未能处理");
    EXPECT_EQ(Text(ui, dialog, kIdFixFailedText), "其中2个文件在扫描后已被更改 , 请重新扫描 ; 其余请稍后重试");
    std::vector<std::string> left = Left(ui, dialog);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{Utf8(on + L"a-renamed.docm") + " " + changed,
                                              Utf8(on + L"b-saved.docm") + " " + changed,
                                              Utf8(on + L"c-readonly\\t.rtf") + " " + failed,
                                              Utf8(on + L"d-link.rtf") + " " + failed}));
    Sleep(300);
    apptest::Screenshot("fix-changed-and-failed");
    ASSERT_TRUE(Click(ui, dialog, kIdFixFailedDone));
    ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));
  });

  // What the quarantine manager lists: the threat taken away, as found.
  const std::vector<QuarantineItem> listed = scantest::ManagerListUnder(on);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(Utf8(listed[0].originalPath), Utf8(on + L"e-fixed.rtf"));
  std::string copy;
  ASSERT_TRUE(scantest::ReadQuarantineCopy(listed[0].data, copy));
  EXPECT_EQ(copy, scantest::kEquationRtf);
  // The user's documents as the user left them, the other threats in place.
  EXPECT_TRUE(scantest::ReadBytes(renamed) == harmless);
  EXPECT_TRUE(scantest::ReadBytes(saved) == harmless);
  EXPECT_EQ(scantest::ReadBytes(root / L"c-readonly\\t.rtf"), scantest::kEquationRtf);
  EXPECT_EQ(scantest::ReadBytes(elsewhere / L"real.rtf"), scantest::kEquationRtf);
  EXPECT_FALSE(scantest::Exists(root / L"e-fixed.rtf"));
}

// Cleans that took the threat away without all that the document carried
// (an engine of the tests' own answers so): their rows say what was lost,
// and the done page says so instead of the plain success, also beside a
// fix that did nothing.
TEST_F(FixRunEdges, ACleanThatCouldNotKeepAllSaysSo) {
  const std::string lost = Utf8(TextOfString(kStrNotAllKept)), failed = Utf8(TextOfString(kStrNotHandled));
  struct Row {
    const char* what;
    std::vector<std::pair<const WCHAR*, const char*>> files;
    std::map<std::string, std::string> states;  // by file name
    const char* title;
    std::string text;
  };
  const Row rows[] = {
      {"only such cleans",
       {{L"n1.doc", "QUILLON-ANSWER notkept 1"}, {L"n2.doc", "QUILLON-ANSWER notkept 2"}},
       {{"n1.doc", lost}, {"n2.doc", lost}},
       "处理完成 , 有2个文件未能保留属性",
       "以下文件中的威胁已清除 , 但未能保留其全部附加属性"},
      {"beside a fix that did nothing",
       {{L"n1.doc", "QUILLON-ANSWER notkept 1"}, {L"x.doc", "QUILLON-ANSWER noop"}},
       {{"n1.doc", lost}, {"x.doc", failed}},
       "处理结束 , 有1个威胁未能处理",
       Utf8(TextOfString(kIdFixFailedText))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto& [name, bytes] : r.files) ASSERT_TRUE(scantest::PutFile(m_drive->Root() + L"\\" + name, bytes));
    RunDialog(nullptr, [&](const UiCaller& ui, CDemoDlg& dialog) {
      ASSERT_EQ(LoadEngineFor(scantest::SharedAnswerEngine().ProgramPath()), 0);
      ASSERT_TRUE(ScanToThreats(ui, dialog));
      ASSERT_TRUE(Click(ui, dialog, kIdFixNow));
      ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdFixFailedPage); }, 10000));
      std::map<std::string, std::string> states;
      for (const auto& [path, state] : StatesByPath(ui, dialog)) states[path.substr(path.rfind('\\') + 1)] = state;
      EXPECT_EQ(states, r.states);
      EXPECT_EQ(Title(ui, dialog, kIdFixFailedTitle), r.title);
      EXPECT_EQ(Text(ui, dialog, kIdFixFailedText), r.text);
      EXPECT_EQ(Left(ui, dialog).size(), r.files.size());
      if (&r == rows) {
        Sleep(300);
        apptest::Screenshot("fix-not-all-kept");
      }
      ASSERT_TRUE(Click(ui, dialog, kIdFixFailedDone));
      ASSERT_TRUE(apptest::WaitUntil([&] { return Shown(ui, dialog, kIdHomePage); }, 3000));
    });
    for (const auto& [name, bytes] : r.files) {
      const CStringW path = m_drive->Root() + L"\\" + name;
      EXPECT_EQ(scantest::ManagerListUnder(path).size(), std::string(bytes).find("notkept") != std::string::npos ? 1u : 0u)
          << Utf8(name);
      DeleteFileW(path);
      scantest::RemoveQuarantineEntries(path);
    }
  }
}

}  // namespace
