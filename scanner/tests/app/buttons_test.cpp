// Every button of the main dialog and of the folder picker pressed with
// real input, the pointer moved and clicked on the X display, each with
// what a user sees come of it: the quarantine manager starts; the picker
// opens and its close, cancel and OK end it; a full scan shows the scan
// page, minimise iconifies the window, pause stops the walk and resume
// lets it go on, exit scan shows the result page before the walk is
// through; OK, not now, fix now, pause and resume of the fix, finish and
// exit fix go where they lead; the close button ends the dialog. The steps run in one road, in order,
// each on the page the one before it left.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::DriverThread;
using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

TEST(ProgramButtons, EachAnswersARealClick) {
  // Drive one: enough clean files that a scan is still walking when its
  // buttons are pressed. Drive two: two threats.
  scantest::TempFolder cleanFolder("buttons-clean"), threatFolder("buttons-threats");
  constexpr int kCleanFiles = 6000;
  for (int i = 0; i < kCleanFiles; ++i) {
    CStringW name;
    name.Format(L"note%04d.txt", i);
    ASSERT_TRUE(scantest::PutFile(cleanFolder / name, "a plain note, nothing to see here"));
  }
  scantest::FakeDrive clean(cleanFolder.Path()), threats(threatFolder.Path());
  ASSERT_TRUE(clean.Ok() && threats.Ok());
  auto putThreats = [&] {
    for (const WCHAR* name : {L"\\t0.rtf", L"\\t1.rtf"}) scantest::PutFile(threats.Root() + name, scantest::kEquationRtf);
  };
  putThreats();
  scantest::HeldRecycle recycle;

  CDemoDlg dialog;
  dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
  UiCaller ui;
  HWND frame = nullptr;
  auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
  auto at = [&](int id) { return [&, id] { return apptest::RealClick(apptest::ItemCentre(ui, dialog, id)); }; };
  auto picker = [] { return apptest::FindOwnWindow(L"浏览文件夹"); };
  auto inPicker = [&](int id) { return [&, id] { return apptest::RealClick(apptest::PickerItemCentre(picker(), id)); }; };
  RECT before = {};
  // The home header's picture lies under its buttons; the header still
  // drags the window where no button is.
  auto dragHeader = [&] {
    GetWindowRect(frame, &before);
    char arguments[200];
    snprintf(arguments, sizeof(arguments),
             "mousemove %ld %ld sleep 0.2 mousedown 1 sleep 0.2 mousemove %ld %ld sleep 0.2 mousemove %ld %ld "
             "sleep 0.2 mouseup 1",
             long(before.left + 400), long(before.top + 20), long(before.left + 420), long(before.top + 30),
             long(before.left + 440), long(before.top + 40));
    return wintest::XdoTool(arguments);
  };
  auto currentPath = [&] { return dialog.GetScanManager().GetCurrentPath(); };
  CStringW pausedAt;
  size_t logMark = 0;

  struct Step {
    const char* what;
    std::function<bool()> press;
    std::function<bool()> outcome;
    std::function<void()> after;  // on the way to the next step
  };
  const Step steps[] = {
      {"home header: a drag moves the window", dragHeader,
       [&] {
         RECT now;
         GetWindowRect(frame, &now);
         return now.left == before.left + 40 && now.top == before.top + 20;
       },
       nullptr},
      {"quarantine manager: recycle.exe starts", at(kIdRecycle),
       [&] { return apptest::WaitForOtherWindow(L"隔离区", 0) != nullptr; },
       [&] {
         // Gone before the next click, which it could otherwise take.
         PostMessageW(apptest::WaitForOtherWindow(L"隔离区", 0), WM_CLOSE, 0, 0);
         apptest::WaitUntil([] { return apptest::WaitForOtherWindow(L"隔离区", 0) == nullptr; }, 5000);
         Sleep(300);
       }},
      {"home minimise: the window is iconic", at(kIdHomeMin), [&] { return IsIconic(frame) != FALSE; },
       [&] {
         ShowWindow(frame, SW_RESTORE);
         Sleep(500);
       }},
      {"custom scan: the picker opens", at(kIdCustomScan), [&] { return picker() != nullptr; }, nullptr},
      {"picker close: home again", inPicker(kIdPickerClose),
       [&] { return !picker() && shown(kIdHomePage) && !shown(kIdScanPage); }, nullptr},
      {"custom scan again", at(kIdCustomScan), [&] { return picker() != nullptr; }, nullptr},
      {"picker cancel: home again", inPicker(2), [&] { return !picker() && shown(kIdHomePage); }, nullptr},
      {"custom scan once more", at(kIdCustomScan),
       [&] {
         HWND p = picker();
         HWND tree = p ? GetDlgItem(GetDlgItem(p, LqViewCtrlId), kIdPickerTree) : nullptr;
         return tree && apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath, 100) != nullptr;
       },
       nullptr},
      {"picker OK with nothing picked: home, no scan", inPicker(1),
       [&] { return !picker() && shown(kIdHomePage) && !shown(kIdScanPage); },
       [&] { apptest::WalkOnlyDrive(clean.Letter()); }},
      {"full scan: the scan page", at(kIdFullScan), [&] { return shown(kIdScanPage) && shown(kIdWorkHeader); },
       nullptr},
      {"working minimise: the window is iconic", at(kIdScanMin), [&] { return IsIconic(frame) != FALSE; },
       [&] {
         ShowWindow(frame, SW_RESTORE);
         Sleep(500);
       }},
      {"pause scan: resume in its place, the walk stands", at(kIdPauseScan),
       [&] {
         if (!shown(kIdResumeScan) || shown(kIdPauseScan)) return false;
         pausedAt = currentPath();
         Sleep(1000);
         return !pausedAt.IsEmpty() && currentPath() == pausedAt;
       },
       nullptr},
      {"resume scan: pause in its place, the walk goes on", at(kIdResumeScan),
       [&] { return shown(kIdPauseScan) && !shown(kIdResumeScan) && currentPath() != pausedAt; },
       [&] { logMark = scantest::FlushedLog().size(); }},
      {"exit scan: the no-threat page before the walk is through", at(kIdExitScan),
       [&] {
         return shown(kIdNoThreatPage) &&
                scantest::LogLinesWith(scantest::FlushedLog().substr(logMark), "]scan " + Utf8(clean.Root()))
                        .size() < size_t(kCleanFiles) / 2;
       },
       nullptr},
      {"OK: home", at(kIdNoThreatOk), [&] { return shown(kIdHomePage) && !shown(kIdNoThreatPage); },
       [&] { apptest::WalkOnlyDrive(threats.Letter()); }},
      {"full scan of the threats: the threats page", at(kIdFullScan), [&] { return shown(kIdThreatPage); },
       nullptr},
      {"not now: home", at(kIdNotNow), [&] { return shown(kIdHomePage) && !shown(kIdThreatPage); }, nullptr},
      {"full scan again", at(kIdFullScan), [&] { return shown(kIdThreatPage); }, [&] { recycle.Hold(0); }},
      {"fix now: the fixing page", at(kIdFixNow), [&] { return shown(kIdFixPage) && recycle.WaitHeld(5000); },
       nullptr},
      {"pause fix: resume in its place", at(kIdPauseFix), [&] { return shown(kIdResumeFix) && !shown(kIdPauseFix); },
       [&] {
         recycle.Free();
         Sleep(1000);
       }},
      {"resume fix: the run goes on to its end", at(kIdResumeFix), [&] { return shown(kIdFixDonePage); }, nullptr},
      {"finish: home", at(kIdFixDone), [&] { return shown(kIdHomePage) && !shown(kIdFixDonePage); },
       [&] {
         putThreats();
         recycle.Hold(recycle.Calls());
       }},
      {"full scan for one more run", at(kIdFullScan), [&] { return shown(kIdThreatPage); }, nullptr},
      {"fix now, held in its first item", at(kIdFixNow), [&] { return shown(kIdFixPage) && recycle.WaitHeld(5000); },
       nullptr},
      {"exit fix: home", at(kIdExitFix), [&] { return shown(kIdHomePage) && !shown(kIdFixPage); },
       [&] { recycle.Free(); }},
      {"home close: the dialog ends", at(kIdHomeClose), [&] { return !IsWindow(frame); }, nullptr},
  };

  DriverThread driver([&] {
    frame = apptest::WaitForWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    ui.Run([&] { dialog.GetScanManager().RecycleLoader().Attach(&recycle); });
    Sleep(500);
    for (const Step& step : steps) {
      if (!step.press() || !apptest::WaitUntil(step.outcome, 15000)) {
        apptest::Screenshot("failed-button");
        ADD_FAILURE() << step.what;
        break;
      }
      if (step.after) step.after();
    }
    recycle.Free();
    if (HWND p = picker()) apptest::SendClick(p, 2);
    if (IsWindow(frame)) apptest::SendClick(frame, 2);
  });
  dialog.DoModal(nullptr);
  driver.Join();
  apptest::WalkOnlyDrive(0);
}

}  // namespace
