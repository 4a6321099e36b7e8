// The main dialog's road, worked by clicks as a user would: a custom scan
// picked in the folder tree, paused and resumed, the threats page, a fix
// run paused and resumed that quarantines and removes the threats, the
// finished page, and a second scan of a drive root that is stopped; a full
// scan whose fix cleans a Word macro document in place; and one that finds
// and cleans a document under the exact name its folder lists. The
// test's thread runs the dialog's modal loop; a driver thread clicks
// through the X server (xdotool) or sends the click notification, and
// takes a screenshot of each page.
#include <windows.h>
// Winelib code is Unix code too: the document's extended attributes are
// the Unix file's.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/engine.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/exact_names.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::DriverThread;
using apptest::UiCaller;
using platform::CStringA;
using platform::CStringW;
using scantest::Utf8;

// The tests' threat under the default rules, padded.
std::string BigThreat(size_t padding) {
  std::string rtf = "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}\\par ";
  rtf.append(padding, 'x');
  rtf += "}";
  return rtf;
}

class MainDialogRoad : public ::testing::Test {
 protected:
  // Counts the fix list's rows marked handled.
  int HandledRows(const UiCaller& ui, CDemoDlg& dialog) {
    int handled = 0;
    ui.Run([&] {
      CVulListCtrl& list = dialog.GetFixList();
      for (int i = 0; i < list.GetItemCount(); ++i) {
        const VulListRow* row = list.GetRow(i);
        if (row && row->cells.size() == 3 && row->cells[2].text == TextOfString(kStrHandled)) ++handled;
      }
    });
    return handled;
  }
  std::vector<std::vector<CStringW>> Rows(const UiCaller& ui, CVulListCtrl& list) {
    std::vector<std::vector<CStringW>> rows;
    ui.Run([&] {
      for (int i = 0; i < list.GetItemCount(); ++i) {
        std::vector<CStringW> cells;
        for (const VulListCell& cell : list.GetRow(i)->cells) cells.push_back(cell.text);
        rows.push_back(cells);
      }
    });
    return rows;
  }
  CStringW ItemText(const UiCaller& ui, CDemoDlg& dialog, int id) {
    CStringW text;
    ui.Run([&] {
      if (CLqWindow* item = dialog.GetView().FindItem(id)) text = item->GetInnerText();
    });
    return text;
  }
  // Clicks the check image of the tree item of each path (reached from
  // Computer through its drive and each folder on the way), expecting the
  // state after it.
  void PickInTree(HWND picker, const std::vector<std::pair<CStringW, int>>& clicks) {
    HWND tree = GetDlgItem(GetDlgItem(picker, LqViewCtrlId), kIdPickerTree);
    ASSERT_NE(tree, nullptr);
    HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    ASSERT_NE(computer, nullptr) << "no Computer folder at the top level";
    // The fill thread ends by expanding the first top-level item.
    EXPECT_TRUE(apptest::WaitUntil([&] {
      HTREEITEM first = apptest::TreeChild(tree, nullptr);
      return first && (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(first), TVIS_EXPANDED) &
                       TVIS_EXPANDED) != 0;
    }));
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, computer));
    for (const auto& [path, expect] : clicks) {
      HTREEITEM item = computer;
      // "C:\", then "C:\x", "C:\x\y", ...
      std::vector<CStringW> chain = {path.Left(3)};
      for (int at = path.Find(L'\\', 3); at >= 0; at = path.Find(L'\\', at + 1)) chain.push_back(path.Left(at));
      if (path.GetLength() > 3) chain.push_back(path);
      for (const CStringW& step : chain) {
        if (item != computer) {
          ASSERT_TRUE(apptest::ExpandTreeItem(tree, item)) << Utf8(step);
        }
        HTREEITEM parent = item;
        item = apptest::WaitForTreeItem(tree, parent, step);
        if (!item) {
          std::string seen;
          for (const CStringW& p : apptest::TreeChildPaths(tree, parent)) seen += Utf8(p) + " | ";
          FAIL() << Utf8(step) << " not among: " << seen;
        }
      }
      POINT at = apptest::TreeStateIconPoint(tree, item);
      POINT local = at;
      ScreenToClient(tree, &local);
      TVHITTESTINFO hit = {};
      hit.pt = local;
      SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      ASSERT_TRUE(apptest::RealClick(at));
      std::string trace;
      for (int i = 0; i < 30; ++i) {
        trace += std::to_string(apptest::TreeItemState(tree, item));
        trace += (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED) ? "e " : " ";
        Sleep(30);
      }
      if (!apptest::WaitUntil([&] { return apptest::TreeItemState(tree, item) == expect; }, 3000)) {
        apptest::Screenshot("failed-pick");
        ADD_FAILURE() << Utf8(path) << " has " << apptest::TreeItemState(tree, item) << "; clicked at " << local.x
                      << "," << local.y << " hit flags " << hit.flags << (hit.hItem == item ? " on it" : " elsewhere") << " trace " << trace;
      }
    }
  }
  // The main dialog, its scans walking only a drive that holds `folder`:
  // its modal loop runs while `steps` works it from a driver thread, once
  // its window is there and has settled (then it is closed), given the
  // drive's root ("P:" form).
  void WithDialogOnOneDrive(const CStringW& folder,
                            const std::function<void(UiCaller&, CDemoDlg&, HWND, const CStringW&)>& steps) {
    scantest::FakeDrive drive(folder);
    ASSERT_TRUE(drive.Ok());
    apptest::WalkOnlyDrive(drive.Letter());
    UiCaller ui;
    CDemoDlg dialog;
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    DriverThread driver([&] {
      HWND frame = apptest::WaitForWindow(kMainWindowTitle);
      ASSERT_NE(frame, nullptr);
      struct Closer {
        HWND frame;
        ~Closer() { apptest::SendClick(frame, 2); }
      } closer{frame};
      Sleep(500);
      steps(ui, dialog, frame, drive.Root());
    });
    dialog.DoModal(nullptr);
    driver.Join();
    apptest::WalkOnlyDrive(0);
  }
  // A full scan, by clicks, of a drive that holds only `folder`: it must
  // list exactly the threats named (each "\\"-separated below the folder,
  // with its detection name), which the fix then handles (the done page
  // kept as screenshot `shot`). The Word macro documents' fixes must clean
  // them. `onDrive` gets the path the program named each by, as listed (on
  // the drive, or in Wine's Unix namespace for a name no drive path
  // spells); their quarantine entries are gone before the scan.
  void FullScanFixes(const CStringW& folder, const std::vector<std::pair<CStringW, std::string>>& threats,
                     const char* shot, std::vector<CStringW>& onDrive) {
    onDrive.clear();
    const std::string logBefore = scantest::FlushedLog();
    WithDialogOnOneDrive(folder, [&](UiCaller& ui, CDemoDlg& dialog, HWND, const CStringW& root) {
      auto visible = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
      auto click = [&](int id) { return apptest::RealClick(apptest::ItemCentre(ui, dialog, id)); };
      ASSERT_TRUE(click(kIdFullScan));
      ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdThreatPage); }, 30000));
      auto rows = Rows(ui, dialog.GetScanList());
      ASSERT_EQ(rows.size(), threats.size());
      // Each threat is a row of its own name, under the drive or in the
      // Unix namespace.
      for (const auto& [name, virus] : threats) {
        SCOPED_TRACE(Utf8(name));
        auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<CStringW>& r) {
          const CStringW& path = r[0];
          const bool placed = path.Left(root.GetLength() + 1) == root + L"\\" ||
                              path.Left(9) == L"\\\\?\\unix\\";
          return placed && path.GetLength() > name.GetLength() &&
                 path.Right(name.GetLength() + 1) == L"\\" + name;
        });
        ASSERT_NE(row, rows.end()) << "not listed under its own name";
        EXPECT_EQ(Utf8((*row)[1]), virus);
        onDrive.push_back((*row)[0]);
        scantest::RemoveQuarantineEntries(onDrive.back());
      }
      ASSERT_TRUE(click(kIdFixNow));
      ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdFixDonePage); }, 30000));
      EXPECT_EQ(HandledRows(ui, dialog), int(threats.size()));
      EXPECT_EQ(Utf8(ItemText(ui, dialog, kIdFixDoneTitle)), "恭喜 , 已处理完成 !");
      Sleep(300);
      apptest::Screenshot(shot);
      ASSERT_TRUE(click(kIdFixDone));
      EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdHomePage); }, 3000));
    });
    const std::string log = scantest::FlushedLog().substr(logBefore.size());
    for (size_t i = 0; i < onDrive.size() && i < threats.size(); ++i) {
      if (threats[i].second != "Macro.Word.AutoRunDropper") continue;
      EXPECT_EQ(scantest::LogLinesWith(log, "]fix;" + std::string(ToLogText(onDrive[i]).GetString()) +
                                                " {\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.Word.AutoRunDropper\","
                                                "\"DoAction\":2,\"CleanState\":1,\"Message\":\"Success\"}")
                    .size(),
                1u)
          << log;
    }
  }
  // The quarantine holds one copy of the document at `onDrive`, the bytes
  // the scan found there; the entry goes afterwards.
  void ExpectOneCopyOf(const CStringW& onDrive, const std::string& original) {
    auto entries = scantest::QuarantineEntriesFor(onDrive);
    EXPECT_EQ(entries.size(), 1u);
    std::string copy;
    EXPECT_TRUE(!entries.empty() && scantest::ReadQuarantineCopy(entries[0].data, copy));
    EXPECT_TRUE(copy == original) << "the quarantine holds another file";
    scantest::RemoveQuarantineEntries(onDrive);
  }
  HTREEITEM TreeItemOf(HWND tree, const CStringW& path) {
    HTREEITEM item = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    std::vector<CStringW> chain = {path.Left(3)};
    for (int at = path.Find(L'\\', 3); at >= 0; at = path.Find(L'\\', at + 1)) chain.push_back(path.Left(at));
    if (path.GetLength() > 3) chain.push_back(path);
    for (const CStringW& step : chain) item = item ? apptest::WaitForTreeItem(tree, item, step, 2000) : nullptr;
    return item;
  }
};

TEST_F(MainDialogRoad, CustomScanPauseFixAndFinishByClicks) {
  scantest::TempFolder root("road");
  scantest::MakeFolders(root.Path(), L"a");
  scantest::MakeFolders(root.Path(), L"b");
  scantest::MakeFolders(root.Path(), L"c");
  // Enough threats that a fix run paused at once is caught between two of
  // them, enough clean files that a scan paused at once is caught inside b.
  constexpr int kThreats = 24;
  const std::string threat = BigThreat(4096);
  std::vector<CStringW> threatNames;
  for (int i = 0; i < kThreats; ++i) {
    CStringW name;
    name.Format(L"\\eq%02d.rtf", i);
    threatNames.push_back(name);
    ASSERT_TRUE(scantest::PutFile(root / (L"a" + name), threat));
  }
  constexpr int kCleanFiles = 4000;
  for (int i = 0; i < kCleanFiles; ++i) {
    CStringW name;
    name.Format(L"b\\note%04d.txt", i);
    ASSERT_TRUE(scantest::PutFile(root / name, "a plain note, nothing to see here"));
  }
  ASSERT_TRUE(scantest::PutFile(root / L"c\\keep.txt", "kept out of the scan"));
  WCHAR full[MAX_PATH];
  ASSERT_TRUE(GetLongPathNameW(root.Path(), full, MAX_PATH));
  const CStringW folder(full);
  const CStringW a = folder + L"\\a", b = folder + L"\\b", c = folder + L"\\c";
  for (const CStringW& name : threatNames) scantest::RemoveQuarantineEntries(a + name);
  const std::string logBefore = scantest::FlushedLog();

  UiCaller ui;
  CDemoDlg dialog;
  HWND frame = nullptr;
  auto visible = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
  auto click = [&](int id) { return apptest::RealClick(apptest::ItemCentre(ui, dialog, id)); };

  DriverThread driver([&] {
    frame = apptest::WaitForWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    // Whatever fails below, the dialogs are closed at the end.
    struct Closer {
      HWND frame;
      ~Closer() {
        if (HWND picker = apptest::FindOwnWindow(L"浏览文件夹")) apptest::SendClick(picker, 2);
        apptest::SendClick(frame, 2);
      }
    } closer{frame};
    Sleep(500);
    EXPECT_TRUE(visible(kIdHomePage));
    EXPECT_TRUE(visible(kIdHomeHeader));
    EXPECT_FALSE(visible(kIdWorkHeader));
    apptest::Screenshot("1-home");

    // Custom scan: a and b of the fake drive, c left out.
    ASSERT_TRUE(click(kIdCustomScan));
    HWND picker = apptest::WaitForWindow(L"浏览文件夹");
    ASSERT_NE(picker, nullptr);
    PickInTree(picker, {{a, kCheckOn}, {b, kCheckOn}});
    if (HasFatalFailure()) return;
    {
      HWND tree = GetDlgItem(GetDlgItem(picker, LqViewCtrlId), kIdPickerTree);
      HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
      // Every folder above the two, up to Computer, is partly checked.
      EXPECT_EQ(apptest::TreeItemState(tree, TreeItemOf(tree, folder)), kCheckPartly);
      EXPECT_EQ(apptest::TreeItemState(tree, TreeItemOf(tree, folder.Left(3))), kCheckPartly);
      EXPECT_EQ(apptest::TreeItemState(tree, computer), kCheckPartly);
      EXPECT_EQ(apptest::TreeItemState(tree, TreeItemOf(tree, c)), kCheckOff);
      std::vector<CStringW> drives = apptest::TreeChildPaths(tree, computer);
      EXPECT_NE(std::find(drives.begin(), drives.end(), CStringW(L"C:\\")), drives.end());
    }
    Sleep(300);
    apptest::Screenshot("2-picker");
    ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(picker, 1)));
    ASSERT_TRUE(apptest::WaitUntil([&] { return !IsWindow(picker); }));

    // The scan page; paused at once, the walk stands still.
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdScanPage); }));
    apptest::SendClick(frame, kIdPauseScan, "skinbtn");
    EXPECT_TRUE(visible(kIdResumeScan) && !visible(kIdPauseScan));
    CStringW before, after;
    ui.Run([&] { before = dialog.GetScanManager().GetCurrentPath(); });
    Sleep(1500);
    ui.Run([&] { after = dialog.GetScanManager().GetCurrentPath(); });
    EXPECT_EQ(Utf8(before), Utf8(after));
    EXPECT_TRUE(visible(kIdScanPage)) << "the result page came while paused";
    apptest::Screenshot("3-scan-paused");
    ASSERT_TRUE(click(kIdResumeScan));
    EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdPauseScan) && !visible(kIdResumeScan); }, 3000));
    // The threats reach the scan list while the walk goes on through b.
    apptest::WaitUntil([&] { return Rows(ui, dialog.GetScanList()).size() == kThreats || !visible(kIdScanPage); },
                       20000);
    if (visible(kIdScanPage)) {
      apptest::SendClick(frame, kIdPauseScan, "skinbtn");
      Sleep(300);
      apptest::Screenshot("4-scan-found");
      apptest::SendClick(frame, kIdResumeScan, "skinbtn");
    }

    // The threats page.
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdThreatPage); }, 120000));
    EXPECT_EQ(Utf8(ItemText(ui, dialog, kIdThreatCount)), "扫描完成 ! 共发现24个威胁需要立即处理");
    auto scanRows = Rows(ui, dialog.GetScanList());
    ASSERT_EQ(scanRows.size(), size_t(kThreats));
    for (size_t i = 0; i < scanRows.size(); ++i) {
      EXPECT_EQ(Utf8(scanRows[i][0]), Utf8(a + threatNames[i]));  // in path order
      EXPECT_EQ(Utf8(scanRows[i][1]), scantest::kEquationVirus);
      EXPECT_EQ(Utf8(scanRows[i][2]), "待处理");
    }
    EXPECT_EQ(Rows(ui, dialog.GetFixList()).size(), size_t(kThreats));
    EXPECT_TRUE(scantest::LogLinesWith(scantest::FlushedLog().substr(logBefore.size()), Utf8(c)).empty())
        << "c was not picked";
    apptest::Screenshot("5-threats");

    // Fix now, paused at once: the run stands still between two items.
    apptest::SendClick(frame, kIdFixNow, "skinbtn");
    apptest::SendClick(frame, kIdPauseFix, "skinbtn");
    EXPECT_TRUE(visible(kIdFixPage));
    EXPECT_TRUE(visible(kIdResumeFix));
    Sleep(500);
    const int handledWhilePaused = HandledRows(ui, dialog);
    Sleep(1000);
    EXPECT_EQ(HandledRows(ui, dialog), handledWhilePaused);
    EXPECT_LT(handledWhilePaused, kThreats);
    EXPECT_TRUE(visible(kIdFixPage));
    apptest::Screenshot("6-fixing-paused");
    ASSERT_TRUE(click(kIdResumeFix));

    // Done: both handled, the files gone from the folder, kept by holdbay.
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdFixDonePage); }, 60000));
    EXPECT_FALSE(visible(kIdFixPage));
    EXPECT_EQ(HandledRows(ui, dialog), kThreats);
    Sleep(300);
    apptest::Screenshot("7-fix-done");
    for (const CStringW& name : threatNames) {
      const CStringW path = a + name;
      EXPECT_FALSE(scantest::Exists(path)) << Utf8(path);
      auto entries = scantest::QuarantineEntriesFor(path);
      ASSERT_EQ(entries.size(), 1u) << Utf8(path);
      std::string copy;
      EXPECT_TRUE(scantest::ReadQuarantineCopy(entries[0].data, copy));
      EXPECT_TRUE(copy == threat);
      EXPECT_EQ(Utf8(entries[0].virusName), scantest::kEquationVirus);
      scantest::RemoveQuarantineEntries(path);
    }
    ASSERT_TRUE(click(kIdFixDone));
    EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdHomePage) && !visible(kIdFixDonePage); }, 3000));

    // A second custom scan, of b, paused and then stopped: the walk ends
    // where it stood, and the result page shows what was found (nothing).
    size_t mark = scantest::FlushedLog().size();
    ASSERT_TRUE(click(kIdCustomScan));
    picker = apptest::WaitForWindow(L"浏览文件夹");
    ASSERT_NE(picker, nullptr);
    PickInTree(picker, {{b, kCheckOn}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(picker, 1)));
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdScanPage); }));
    apptest::SendClick(frame, kIdPauseScan, "skinbtn");
    ASSERT_TRUE(click(kIdExitScan));
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdNoThreatPage); }, 20000));
    EXPECT_FALSE(visible(kIdScanPage));
    EXPECT_TRUE(Rows(ui, dialog.GetFixList()).empty()) << "the fix list kept the last run's rows";
    EXPECT_LT(scantest::LogLinesWith(scantest::FlushedLog().substr(mark), "]scan ").size(), size_t(kCleanFiles));
    Sleep(300);
    apptest::Screenshot("8-no-threats");
    ASSERT_TRUE(click(kIdNoThreatOk));
    EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdHomePage); }, 3000));

    // A third, of the drive root C:\, stopped at once: handed over as "C:",
    // so its entries read "C:\name".
    mark = scantest::FlushedLog().size();
    ASSERT_TRUE(click(kIdCustomScan));
    picker = apptest::WaitForWindow(L"浏览文件夹");
    ASSERT_NE(picker, nullptr);
    PickInTree(picker, {{L"C:\\", kCheckOn}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(picker, 1)));
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdScanPage); }));
    apptest::SendClick(frame, kIdExitScan, "text");
    ASSERT_TRUE(apptest::WaitUntil([&] { return visible(kIdNoThreatPage) || visible(kIdThreatPage); }, 20000));
    const std::string third = scantest::FlushedLog().substr(mark);
    EXPECT_FALSE(scantest::LogLinesWith(third, "]scan C:\\").empty());
    EXPECT_TRUE(scantest::LogLinesWith(third, "]scan C:\\\\").empty());
    ASSERT_TRUE(click(visible(kIdNoThreatPage) ? kIdNoThreatOk : kIdNotNow));
    EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdHomePage); }, 3000));
    // Closing by the close button ends the modal loop.
    click(kIdHomeClose);
  });
  dialog.DoModal(nullptr);
  driver.Join();

  const std::string log = scantest::FlushedLog().substr(logBefore.size());
  EXPECT_EQ(scantest::LogLinesWith(log, "]custom scan").size(), 3u);
  EXPECT_EQ(scantest::LogLinesWith(log, "]scan thread entry, type=1").size(), 3u);
  EXPECT_EQ(scantest::LogLinesWith(log, "]scan thread exit").size(), 3u);
  EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: 0, ").size(), size_t(kThreats));
  EXPECT_EQ(scantest::LogLinesWith(log, "]fix;").size(), size_t(kThreats));
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The output of a shell command, or "" when it failed.
std::string Output(const std::string& command) {
  scantest::TempFolder out("out");
  const std::string file = apptest::UnixPathOf(out / L"out.txt");
  if (std::system((command + " > " + Quoted(file) + " 2>/dev/null").c_str()) != 0) return std::string();
  return scantest::ReadBytes(out / L"out.txt");
}

// The extended attributes of the Unix file behind a Windows path, by name.
std::string AttributeOf(const CStringW& path, const char* name) {
  std::vector<char> value(4096);
  const ssize_t n = ::getxattr(apptest::UnixPathOf(path).c_str(), name, value.data(), value.size());
  return n < 0 ? std::string("(none)") : std::string(value.data(), size_t(n));
}

// The rule OOXML_Word_AutoRun_Dropper of the default rules cleans (action
// 2) a Word document whose AutoOpen runs cmd.exe: the fix keeps the file,
// without its VBA project, its text untouched, and what it carries besides
// its bytes (the user's note, the address a browser downloaded it from);
// the quarantine holds the document as it was found.
TEST_F(MainDialogRoad, AFullScanCleansAMacroDocumentInPlace) {
  scantest::TempFolder root("clean");
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  const std::string base = source + "/sifter/openxml/testdata/harmless-clean.docm";
  const CStringW document = root / L"report.docm";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quoted(source + "/scanner/tests/app/macro_document.py") + " " +
                         Quoted(base) + " " + Quoted(source + "/sifter/olefile/testdata/vbaProject.bin") + " " +
                         Quoted(apptest::UnixPathOf(document)))
                            .c_str()),
            0);
  ASSERT_TRUE(scantest::PutFile(root / L"note.txt", "nothing to see here"));
  const std::string original = scantest::ReadBytes(document);
  ASSERT_FALSE(original.empty());
  const std::pair<const char*, std::string> carried[] = {
      {"user.note", "\xe5\xb9\xb4\xe5\xba\xa6\xe6\x8a\xa5\xe5\x91\x8a, for the board"},
      {"user.xdg.origin.url", "https://mail.example.com/attachments/4711/report.docm?download=1"},
  };
  for (const auto& [name, value] : carried) {
    ASSERT_EQ(::setxattr(apptest::UnixPathOf(document).c_str(), name, value.data(), value.size(), 0), 0) << name;
  }
  std::vector<CStringW> listed;
  ASSERT_NO_FATAL_FAILURE(FullScanFixes(root.Path(), {{L"report.docm", "Macro.Word.AutoRunDropper"}}, "clean-done", listed));
  ASSERT_EQ(listed.size(), 1u);
  const CStringW onDrive = listed[0];
  // On disk: the same document without its macros.
  ASSERT_TRUE(scantest::Exists(document)) << "the clean deleted the document";
  for (const auto& [name, value] : carried) EXPECT_EQ(AttributeOf(document, name), value) << name;
  const std::string cleaned = scantest::ReadBytes(document);
  EXPECT_NE(cleaned, original);
  CStringA answer;
  EngineScanFile(platform::WideToUtf8(document), answer);
  BOOL threat = TRUE;
  CStringA name;
  EXPECT_EQ(ReadScanAnswer(answer, threat, name), 0) << answer.GetString();
  EXPECT_FALSE(threat) << "still a threat after the clean";
  const std::string members =
      "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(z.testzip(), sorted(n for n in z.namelist() if 'vba' in n.lower()), "
      "z.read('word/document.xml') == zipfile.ZipFile(sys.argv[2]).read('word/document.xml'))\" ";
  EXPECT_EQ(Output(members + Quoted(apptest::UnixPathOf(document)) + " " + Quoted(base)), "None [] True\n");
  // What the user opens: LibreOffice reads its text.
  if (std::system("command -v soffice >/dev/null 2>&1") == 0) {
    scantest::TempFolder office("office");
    const std::string dir = apptest::UnixPathOf(office.Path());
    const std::string text =
        Output("cd " + Quoted(dir) + " && cp " + Quoted(apptest::UnixPathOf(document)) +
               " in.docm && timeout 120 soffice -env:UserInstallation=file://" + dir +
               "/profile --headless --convert-to txt:Text --outdir out in.docm >/dev/null 2>&1 && cat out/in.txt");
    EXPECT_NE(text.find("This is a harmless test document."), std::string::npos) << text;
  }
  // The quarantine copy is the document as the scan found it.
  ExpectOneCopyOf(onDrive, original);
}

// The folder of scantest::kOddFolder (names that Win32's path rules change
// or cannot spell, beside harmless files under the names those rules make
// of them), put there by Unix calls: a macro document at "发票.docm " beside
// a clean "发票.docm" (Wine shows both; a plain Win32 path of the first opens
// the second), the RTF threat at every other threat's name. The full scan,
// by clicks, lists each threat under its own name; the fix cleans that very
// document and deletes the others; every harmless file keeps its bytes and
// has no quarantine entry, and no new file appears.
TEST_F(MainDialogRoad, AFullScanFindsAndFixesEachThreatAtItsExactName) {
  scantest::TempFolder root("exact");
  const std::string unixRoot = apptest::UnixPathOf(root.Path()) + "/";
  const std::string harmless = "a harmless letter beside it, long enough to be read";
  const char* const kMacro = "发票.docm ";
  ASSERT_TRUE(apptest::MakeMacroDocument(root / L"made.docm"));
  ASSERT_EQ(::rename((unixRoot + "made.docm").c_str(), (unixRoot + kMacro).c_str()), 0);
  const std::string original = apptest::UnixFileBytes(unixRoot + kMacro);
  ASSERT_FALSE(original.empty());
  const std::string clean = apptest::HarmlessDocument();
  std::vector<std::pair<CStringW, std::string>> threats;
  for (const scantest::OddEntry& e : scantest::kOddFolder) {
    std::string name = e.name;
    const bool macro = name == kMacro;
    if (!macro) {
      ASSERT_TRUE(sifter::testing::exactnames::PutUnix(
          unixRoot + name, e.threat ? scantest::kEquationRtf : name == "发票.docm" ? clean : harmless))
          << name;
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    if (e.threat) threats.push_back({platform::Utf8ToWide(name.c_str()), macro ? "Macro.Word.AutoRunDropper" : scantest::kEquationVirus});
  }
  std::vector<CStringW> listed;
  ASSERT_NO_FATAL_FAILURE(FullScanFixes(root.Path(), threats, "clean-done-exact-name", listed));
  ASSERT_EQ(listed.size(), threats.size());
  for (size_t i = 0; i < threats.size(); ++i) {
    SCOPED_TRACE(Utf8(listed[i]));
    std::string name = Utf8(threats[i].first);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name != kMacro) {
      EXPECT_EQ(sifter::testing::exactnames::UnixBytes(unixRoot + name), "(missing)") << "the threat is still there";
      EXPECT_EQ(scantest::QuarantineEntriesFor(listed[i]).size(), 1u);
      scantest::RemoveQuarantineEntries(listed[i]);
    }
  }
  for (const scantest::OddEntry& e : scantest::kOddFolder) {
    if (e.threat) continue;
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(apptest::UnixFileBytes(unixRoot + e.name) == (std::string(e.name) == "发票.docm" ? clean : harmless));
    std::string path = Utf8(root.Path()) + "\\" + e.name;
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_TRUE(scantest::QuarantineEntriesFor(platform::Utf8ToWide(path.c_str())).empty());
  }
  const std::string cleaned = apptest::UnixFileBytes(unixRoot + kMacro);
  EXPECT_TRUE(!cleaned.empty() && cleaned != original) << "the threat was not cleaned";
  CStringA answer;
  EngineScanFile(platform::WideToUtf8(root / L"发票.docm "), answer);
  BOOL threat = TRUE;
  CStringA name;
  EXPECT_EQ(ReadScanAnswer(answer, threat, name), 0) << answer.GetString();
  EXPECT_FALSE(threat) << "still a threat after the clean";
  ExpectOneCopyOf(listed[0], original);
  std::vector<std::string> left = sifter::testing::exactnames::UnixNamesWith(unixRoot, "");
  for (const char* inner : {"资料", "资料."})
    for (const std::string& n : sifter::testing::exactnames::UnixNamesWith(unixRoot + inner, ""))
      if (n != "." && n != "..") left.push_back(std::string(inner) + "/" + n);
  left.erase(std::remove(left.begin(), left.end(), std::string(kMacro)), left.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>(std::begin(scantest::kOddFolderLeft), std::end(scantest::kOddFolderLeft)));
  // What Win32 calls by plain paths could not remove.
  EXPECT_EQ(std::system(("rm -rf '" + unixRoot + "'*").c_str()), 0);
}

// A scan that finds a threat and is paused before the list's first look
// (800 ms after the start) shows the threat's row while it stands still,
// not an empty list until it goes on.
TEST_F(MainDialogRoad, AScanPausedAtOnceShowsTheThreatsFoundSoFar) {
  scantest::TempFolder root("pausefound");
  ASSERT_TRUE(scantest::PutFile(root / L"found.doc", scantest::kEquationRtf));
  CStringW found;
  WithDialogOnOneDrive(root.Path(), [&](UiCaller& ui, CDemoDlg& dialog, HWND frame, const CStringW& drive) {
    auto visible = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
    found = drive + L"\\found.doc";
    // Clicks by notification: a real one takes longer than the list waits.
    const DWORD start = GetTickCount();
    apptest::SendClick(frame, kIdFullScan);
    ASSERT_TRUE(apptest::WaitUntil(
        [&] {
          int count = 0;
          std::map<CStringW, CStringW> items;
          dialog.GetScanManager().GetFoundItems(count, items);
          return count == 1;
        },
        2000));
    apptest::SendClick(frame, kIdPauseScan, "skinbtn");
    ASSERT_LT(GetTickCount() - start, 700u) << "paused after the list's first look";
    Sleep(1200);
    EXPECT_TRUE(visible(kIdScanPage) && visible(kIdResumeScan));
    const auto rows = Rows(ui, dialog.GetScanList());
    ASSERT_EQ(rows.size(), 1u) << "the threat found is not shown";
    EXPECT_EQ(Utf8(rows[0][0]), Utf8(found));
    apptest::Screenshot("scan-paused-found");
    ASSERT_TRUE(apptest::RealClick(apptest::ItemCentre(ui, dialog, kIdResumeScan)));
    EXPECT_TRUE(apptest::WaitUntil([&] { return visible(kIdThreatPage); }, 10000));
  });
  scantest::RemoveQuarantineEntries(found);
}

}  // namespace
