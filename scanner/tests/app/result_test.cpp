// What the main dialog tells when a scan could not look at everything, as
// a user meets it with real clicks: a scan stopped by "exit scan" says that
// it was stopped and how many files it scanned (with the threats found so
// far); files the engine answered without a verdict (held open by another
// program, or of a kind whose rules are missing) are counted and listed on
// the scan's last page and on its fix run's; and without an engine, or
// with a rule file that cannot be loaded, no scan starts and the page says
// why; never the all-clear. Also the minimise buttons' click targets, and
// the log's Chinese paths in the program's locale.
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/engine.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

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

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The cells of a list's rows.
std::vector<std::vector<std::string>> Rows(const UiCaller& ui, CVulListCtrl& list) {
  std::vector<std::vector<std::string>> rows;
  ui.Run([&] {
    for (int i = 0; i < list.GetItemCount(); ++i) {
      std::vector<std::string> cells;
      for (const VulListCell& cell : list.GetRow(i)->cells) cells.push_back(Utf8(cell.text));
      rows.push_back(cells);
    }
  });
  return rows;
}

bool Click(const UiCaller& ui, CDemoDlg& dialog, int id) {
  return apptest::RealClick(apptest::ItemCentre(ui, dialog, id));
}

// The shown result page holds none of the texts of a complete scan: the
// safe verdict and "scan complete".
void ExpectNoAllClear(const UiCaller& ui, CDemoDlg& dialog) {
  const bool threats = apptest::ItemVisible(ui, dialog, kIdThreatPage);
  ASSERT_TRUE(threats || apptest::ItemVisible(ui, dialog, kIdNoThreatPage));
  for (int id : threats ? std::vector<int>{kIdThreatCount, kIdThreatText}
                        : std::vector<int>{kIdNoThreatTitle, kIdNoThreatText}) {
    const std::string text = ItemText(ui, dialog, id);
    EXPECT_EQ(text.find("很安全"), std::string::npos) << id << ": " << text;
    EXPECT_EQ(text.find("安全等级较高"), std::string::npos) << id << ": " << text;
    EXPECT_EQ(text.find("扫描完成"), std::string::npos) << id << ": " << text;
  }
}

// Only the drives of the letters given are fixed drives: a full scan walks
// them in letter order.
volatile WCHAR g_drives[2] = {0, 0};
UINT WINAPI OnlyTheseDrives(LPCWSTR root) {
  if (!root) return DRIVE_NO_ROOT_DIR;
  for (WCHAR letter : {g_drives[0], g_drives[1]})
    if (letter && (root[0] | 0x20) == (letter | 0x20)) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

// Plain notes note0000.txt ... in a folder, written through the Unix
// side, which is many times quicker than through Wine's file calls.
bool PutNotes(const CStringW& folder, int n) {
  const std::string unix = apptest::UnixPathOf(folder);
  static const char kNote[] = "a plain note, nothing to see here";
  for (int i = 0; i < n && !unix.empty(); ++i) {
    char name[32];
    snprintf(name, sizeof(name), "/note%04d.txt", i);
    const int fd = open((unix + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, kNote, sizeof(kNote) - 1) == ssize_t(sizeof(kNote) - 1);
    close(fd);
    if (!written) return false;
  }
  return !unix.empty();
}

TEST(ScanResult, AStoppedScanSaysSoAndNeverGivesTheAllClear) {
  // A walk of these takes some seconds: the stop comes well before its end.
  constexpr int kCleanFiles = 1500;
  scantest::TempFolder cleanFolder("stopped-clean"), threatFolder("stopped-threats");
  ASSERT_TRUE(PutNotes(cleanFolder.Path(), kCleanFiles));
  for (const WCHAR* name : {L"\\t0.rtf", L"\\t1.rtf"})
    ASSERT_TRUE(scantest::PutFile(threatFolder.Path() + name, scantest::kEquationRtf));
  // The threats' drive first: its letter comes before the other's.
  scantest::FakeDrive threats(threatFolder.Path()), clean(cleanFolder.Path());
  ASSERT_TRUE(threats.Ok() && clean.Ok());
  ASSERT_LT(threats.Letter(), clean.Letter());

  struct Row {
    const char* what;
    bool withThreats;
    bool paused;  // stopped while paused, else while walking
  };
  const Row rows[] = {
      {"nothing found, stopped while walking", false, false},
      {"two threats found, stopped while paused", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_drives[0] = r.withThreats ? threats.Letter() : 0;
    g_drives[1] = clean.Letter();
    const size_t mark = scantest::FlushedLog().size();
    CDemoDlg dialog;
    dialog.GetScanManager().SetDriveTypeQuery(OnlyTheseDrives);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
      ASSERT_TRUE(Click(ui, dialog, kIdFullScan));
      // Stopped once the walk is on the drive of clean files.
      ASSERT_TRUE(apptest::WaitUntil([&] {
        return dialog.GetScanManager().GetCurrentPath().Left(2).CompareNoCase(clean.Root()) == 0;
      }));
      if (r.paused) {
        ASSERT_TRUE(Click(ui, dialog, kIdPauseScan));
        ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdResumeScan); }, 3000));
      }
      ASSERT_TRUE(Click(ui, dialog, kIdExitScan));
      const int page = r.withThreats ? kIdThreatPage : kIdNoThreatPage;
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(page); }, 20000));
      // Every file handed to the engine: the drives hold no folders.
      const std::string log = scantest::FlushedLog().substr(mark);
      const int scanned = int(scantest::LogLinesWith(log, "]scan " + Utf8(clean.Root())).size() +
                              scantest::LogLinesWith(log, "]scan " + Utf8(threats.Root())).size());
      EXPECT_LT(scanned, kCleanFiles) << "the walk was through before the stop";
      if (r.withThreats) {
        EXPECT_EQ(ItemText(ui, dialog, kIdThreatCount), Formatted(kStrStoppedThreats, 2));
        EXPECT_EQ(ItemText(ui, dialog, kIdThreatText), Formatted(kStrStoppedThreatsText, scanned));
      } else {
        EXPECT_EQ(ItemText(ui, dialog, kIdNoThreatTitle), Formatted(kStrStoppedClean, scanned));
        EXPECT_EQ(ItemText(ui, dialog, kIdNoThreatText), Utf8(TextOfString(kStrStoppedCleanText)));
      }
      ExpectNoAllClear(ui, dialog);
      Sleep(300);
      apptest::Screenshot(r.withThreats ? "result-stopped-threats" : "result-stopped");
      ASSERT_TRUE(Click(ui, dialog, r.withThreats ? kIdNotNow : kIdNoThreatOk));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
    });
  }
  g_drives[0] = g_drives[1] = 0;
}

// A file that the engine answers without a verdict is no clean file: a
// Word dropper that another program holds open without sharing it (as an
// editor does), beside a document encrypted with a password, or among a
// readable threat, a note and a dropper of a kind whose rule file is
// missing; or the encrypted document alone beside a threat. The scan's
// last page says how many such files there are, lists each under its own
// cause and says what helps for each; its fix run's last page lists them
// again with the same help, and the log names each with the engine's
// message.
TEST(ScanResult, FilesWithoutAVerdictAreCountedAndListed) {
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  scantest::TempFolder made("dropper");
  const CStringW dropper = made / L"dropper.docm";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quoted(source + "/scanner/tests/app/macro_document.py") + " " +
                         Quoted(source + "/sifter/openxml/testdata/harmless-clean.docm") + " " +
                         Quoted(source + "/sifter/olefile/testdata/vbaProject.bin") + " " +
                         Quoted(apptest::UnixPathOf(dropper)))
                            .c_str()),
            0);
  using Rows_ = std::vector<std::vector<std::string>>;
  struct Row {
    const char* what;
    const char* shot;
    bool held;    // report.docm, held open by another program
    bool mixed;   // beside it a readable threat, a note and report-2.docm,
                  // scanned by an engine without the rules of its kind
    bool threat;  // a readable threat, fixed from the result page
  };
  const Row rows[] = {
      {"a dropper held open by another program, beside an encrypted document", "result-unscanned-locked", true,
       false, false},
      {"the same among a readable threat, a note and a dropper without its rules", "result-unscanned-mixed", true,
       true, true},
      {"an encrypted document beside a readable threat", "result-unscanned-encrypted", false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    scantest::TempFolder folder("unscanned");
    const CStringW held = folder / L"report.docm", unruled = folder / L"report-2.docm";
    if (r.held) {
      ASSERT_TRUE(CopyFileW(dropper, held, FALSE));
    }
    // Encrypted with a password other than the default one: the engine
    // reads none of it, with or without the rules of the packages.
    ASSERT_EQ(std::system(("cp " + Quoted(source + "/sifter/office_crypto/testdata/encrypted.docx") + " " +
                           Quoted(apptest::UnixPathOf(folder / L"sealed.docx")))
                              .c_str()),
              0);
    if (r.mixed) {
      ASSERT_TRUE(CopyFileW(dropper, unruled, FALSE));
      ASSERT_TRUE(scantest::PutFile(folder / L"note.txt", "a plain note, nothing to see here"));
    }
    if (r.threat) {
      ASSERT_TRUE(scantest::PutFile(folder / L"threat.rtf", scantest::kEquationRtf));
    }
    scantest::FakeDrive drive(folder.Path());
    ASSERT_TRUE(drive.Ok());
    const CStringW heldOnDrive = drive.Root() + L"\\report.docm", unruledOnDrive = drive.Root() + L"\\report-2.docm";
    // Each row under its own cause: the program's look at the file, the
    // password, the missing rule file (a damaged installation).
    std::vector<UnscannedReason> causes = {kUnscannedEncrypted};
    Rows_ want = {
        {Utf8(drive.Root() + L"\\sealed.docx"), Utf8(TextOfString(kStrEncrypted)), Utf8(TextOfString(kStrNotScanned))}};
    if (r.held) {
      want.push_back({Utf8(heldOnDrive), Utf8(TextOfString(kStrInUse)), Utf8(TextOfString(kStrNotScanned))});
      causes.push_back(kUnscannedInUse);
    }
    if (r.mixed) {
      want.push_back({Utf8(unruledOnDrive), Utf8(TextOfString(kStrNoRules)), Utf8(TextOfString(kStrNotScanned))});
      causes.push_back(kUnscannedNoRules);
    }
    std::sort(want.begin(), want.end());
    // As an editor holds a document: open, shared with nobody.
    struct Holder {
      HANDLE h = INVALID_HANDLE_VALUE;
      ~Holder() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    } holder;
    if (r.held) {
      holder.h = CreateFileW(held, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
    }
    const size_t mark = scantest::FlushedLog().size();
    CDemoDlg dialog;
    apptest::WalkOnlyDrive(drive.Letter());
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
      // In the order met, which is the file system's.
      auto sorted = [&](CVulListCtrl& list) {
        Rows_ rows = Rows(ui, list);
        std::sort(rows.begin(), rows.end());
        return rows;
      };
      auto adviceFaults = [&](int id) {
        std::vector<std::string> faults;
        ui.Run([&] {
          if (CLqWindow* item = dialog.GetView().FindItem(id))
            faults = apptest::AdviceFaults(item->GetInnerText(), causes);
        });
        return faults;
      };
      if (r.mixed) {
        int bound = -1;
        ui.Run([&] { bound = LoadEngineFor(scantest::SharedEngineWithRuleFile(L"ooxml.db", -1).ProgramPath()); });
        ASSERT_EQ(bound, 0);
      }
      ASSERT_TRUE(Click(ui, dialog, kIdFullScan));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdUnscannedPage) || shown(kIdNoThreatPage) ||
                                                  shown(kIdThreatPage); }, 20000));
      ASSERT_TRUE(shown(kIdUnscannedPage)) << "the scan ended on another page";
      const int count = int(want.size());
      EXPECT_EQ(ItemText(ui, dialog, kIdUnscannedTitle),
                r.threat ? Formatted(kStrThreatCountFormat, 1) : Formatted(kStrUnscannedTitle, count));
      // The page says what helps for each cause: a new installation, the
      // password, the other program closed; a later scan only where it
      // can read the file.
      const std::string text = ItemText(ui, dialog, kIdUnscannedText);
      if (r.threat) {
        CStringW lead;
        lead.Format(TextOfString(kStrUnscannedCountAdvice), count, L"");
        EXPECT_EQ(text.rfind(Utf8(lead), 0), 0u) << text;
      }
      EXPECT_EQ(adviceFaults(kIdUnscannedText), std::vector<std::string>());
      if (!r.held && !r.mixed) {
        EXPECT_NE(text.find(Utf8(TextOfString(kStrAdviceEncrypted))), std::string::npos) << text;
      }
      for (int id : {kIdUnscannedTitle, kIdUnscannedText}) {
        EXPECT_EQ(ItemText(ui, dialog, id).find("很安全"), std::string::npos);
        EXPECT_EQ(ItemText(ui, dialog, id).find("安全等级较高"), std::string::npos);
      }
      EXPECT_EQ(sorted(dialog.GetUnscannedList()), want);
      Sleep(300);
      apptest::Screenshot(r.shot);
      if (!r.threat) {
        ASSERT_TRUE(Click(ui, dialog, kIdUnscannedOk));
        ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
        return;
      }
      // The readable threat is dealt with; the last page says what is left.
      ASSERT_TRUE(apptest::FixToTheLastPage(ui, dialog)) << "the fix run ended on the bare done page";
      EXPECT_EQ(ItemText(ui, dialog, kIdFixFailedTitle), Formatted(kStrFixedButUnscanned, count));
      EXPECT_EQ(adviceFaults(kIdFixFailedText), std::vector<std::string>());
      // An encrypted document alone: the password, not a later scan.
      if (!r.held && !r.mixed) {
        EXPECT_EQ(ItemText(ui, dialog, kIdFixFailedText), Utf8(TextOfString(kStrAdviceEncrypted)));
      }
      EXPECT_EQ(sorted(dialog.GetFailedList()), want);
      Sleep(300);
      apptest::Screenshot((std::string(r.shot) + "-done").c_str());
      ASSERT_TRUE(Click(ui, dialog, kIdFixFailedDone));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
    });
    apptest::WalkOnlyDrive(0);
    const std::string log = scantest::FlushedLog().substr(mark);
    // The engine's own words follow the path.
    std::vector<std::pair<CStringW, const char*>> logged = {{drive.Root() + L"\\sealed.docx", "password"}};
    if (r.held) logged.push_back({heldOnDrive, "open "});
    if (r.mixed) logged.push_back({unruledOnDrive, "ooxml database"});
    for (const auto& [path, words] : logged) {
      const std::vector<std::string> lines = scantest::LogLinesWith(log, "]not scanned:" + Utf8(path) + ", ");
      ASSERT_EQ(lines.size(), 1u) << log;
      EXPECT_NE(lines[0].find(words), std::string::npos) << lines[0];
    }
    EXPECT_EQ(scantest::LogLinesWith(log, "]not scanned:").size(), want.size()) << log;
    if (r.threat) {
      EXPECT_EQ(scantest::LogLinesWith(log, "]fix;" + Utf8(drive.Root()) + "\\threat.rtf").size(), 1u);
    }
    CloseHandle(holder.h);
    holder.h = INVALID_HANDLE_VALUE;
    for (const CStringW& path : {held, unruled})
      if (scantest::Exists(path)) EXPECT_EQ(scantest::ReadBytes(path), scantest::ReadBytes(dropper)) << "changed";
  }
  // The engine of this program's folder again, for the tests after this one.
  ASSERT_EQ(LoadEngine(), 0);
}

// The user's folders as a fresh Wine prefix links them: Desktop and
// Documents to the home folder's own, Templates, Downloads, Music, Pictures
// and Videos to the home folder itself. A full scan meets Desktop and
// Documents through those aliases too, and names every file in them, in
// the lists and on the result page, by the folder the shell names, once:
// a path shortened in its middle still says which folder the file is in.
TEST(ScanResult, AFullScanNamesTheUsersFoldersAsTheShellDoes) {
  // A Unix folder outside the drive that the scan walks, as the home
  // folder lies outside every drive of the program's own prefix.
  char made[] = "/tmp/quillon-home-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  struct Remover {
    std::string path;
    ~Remover() {
      if (std::system(("rm -rf " + Quoted(path)).c_str()) != 0) {
      }
    }
  } remover{made};
  const std::string home = made, deep = "/reports/2024/quarterly-summaries-of-every-department";
  ASSERT_EQ(std::system(("mkdir -p " + Quoted(home + "/Desktop") + " " + Quoted(home + "/Documents" + deep)).c_str()),
            0);
  const std::pair<std::string, const char*> files[] = {
      {"/Desktop/report.rtf", scantest::kEquationRtf},
      {"/Desktop/held.txt", "a note that another program holds open"},
      {"/Documents" + deep + "/summary.rtf", scantest::kEquationRtf},
      {"/Documents" + deep + "/held.txt", "a note that another program holds open"},
  };
  for (const auto& [name, bytes] : files) {
    FILE* f = std::fopen((home + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs(bytes, f);
    std::fclose(f);
  }
  scantest::ShellFolderLink desktop(FOLDERID_Desktop, home + "/Desktop");
  scantest::ShellFolderLink documents(FOLDERID_Documents, home + "/Documents");
  std::vector<std::unique_ptr<scantest::ShellFolderLink>> aliases;
  for (const KNOWNFOLDERID* folder :
       {&FOLDERID_Templates, &FOLDERID_Downloads, &FOLDERID_Music, &FOLDERID_Pictures, &FOLDERID_Videos}) {
    aliases.push_back(std::make_unique<scantest::ShellFolderLink>(*folder, home));
    ASSERT_TRUE(aliases.back()->Ok()) << Utf8(aliases.back()->Path());
  }
  ASSERT_TRUE(desktop.Ok() && documents.Ok());
  const CStringW deepW = L"\\reports\\2024\\quarterly-summaries-of-every-department";
  const CStringW report = desktop.Path() + L"\\report.rtf", summary = documents.Path() + deepW + L"\\summary.rtf";
  const CStringW heldOnDesktop = desktop.Path() + L"\\held.txt",
                 heldInDocuments = documents.Path() + deepW + L"\\held.txt";
  // As an editor holds a document: open, shared with nobody.
  struct Holder {
    HANDLE h;
    ~Holder() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  } holders[] = {{CreateFileW(heldOnDesktop, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)},
                 {CreateFileW(heldInDocuments, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)}};
  for (const Holder& h : holders) ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
  const std::string inUse = Utf8(TextOfString(kStrInUse)), notScanned = Utf8(TextOfString(kStrNotScanned)),
                    pending = Utf8(TextOfString(kStrPending));
  // What lies in the two folders, however the walk met it.
  auto inTheFolders = [&](const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> kept;
    for (const std::vector<std::string>& row : rows)
      for (const char* folder : {"\\Desktop\\", "\\Documents\\"})
        if (!row.empty() && row[0].find(folder) != std::string::npos) {
          kept.push_back(row);
          break;
        }
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  std::vector<std::vector<std::string>> wantThreats = {{Utf8(report), scantest::kEquationVirus, pending},
                                                       {Utf8(summary), scantest::kEquationVirus, pending}},
                                        wantUnscanned = {{Utf8(heldOnDesktop), inUse, notScanned},
                                                         {Utf8(heldInDocuments), inUse, notScanned}};
  std::sort(wantThreats.begin(), wantThreats.end());
  std::sort(wantUnscanned.begin(), wantUnscanned.end());
  CDemoDlg dialog;
  apptest::WalkOnlyDrive(L'C');
  dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
  apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
    auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
    ASSERT_TRUE(Click(ui, dialog, kIdFullScan));
    ASSERT_TRUE(apptest::WaitUntil(
        [&] { return shown(kIdUnscannedPage) || shown(kIdNoThreatPage) || shown(kIdThreatPage); }, 120000));
    ASSERT_TRUE(shown(kIdUnscannedPage)) << "the scan ended on another page";
    EXPECT_EQ(inTheFolders(Rows(ui, dialog.GetScanList())), wantThreats);
    EXPECT_EQ(inTheFolders(Rows(ui, dialog.GetFixList())), wantThreats);
    EXPECT_EQ(inTheFolders(Rows(ui, dialog.GetUnscannedList())), wantUnscanned);
    Sleep(300);
    apptest::Screenshot("result-user-folders");
    ASSERT_TRUE(Click(ui, dialog, kIdUnscannedNotNow));
    ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
  });
  apptest::WalkOnlyDrive(0);
}

// Without an engine a click on either scan button walks nothing and the
// page says that scanning is not possible, and why.
TEST(ScanResult, WithoutTheEngineNoScanAndNoAllClear) {
  scantest::TempFolder none("engine-none"), notALibrary("engine-text"), noInit("engine-noinit"),
      noRules("engine-norules");
  ASSERT_TRUE(scantest::PutFile(notALibrary / L"quillcore.dll", "not a library at all"));
  ASSERT_TRUE(CopyFileW(scantest::DistFolder() + L"scanner_test_engine.dll.so", noInit / L"quillcore.dll", FALSE));
  // The real engine, without the rule folder beside it.
  ASSERT_TRUE(CopyFileW(scantest::DistFolder() + L"quillcore.dll", noRules / L"quillcore.dll", FALSE));
  // The shipped ooxml.db without its last code reference: whole in its
  // structure, but its rules break off as they run.
  WIN32_FILE_ATTRIBUTE_DATA ooxml;
  ASSERT_TRUE(GetFileAttributesExW(scantest::DistFolder() + L"vdb\\ooxml.db", GetFileExInfoStandard, &ooxml));
  ASSERT_GT(ooxml.nFileSizeLow, 8u);
  // Engines whose version file is no number: a text, and a binary file
  // (control bytes, bytes that are no UTF-8, a mark that reverses what
  // follows). Kept for the whole run, as SharedEngine's folders are: the
  // run's prefix goes with them.
  static const scantest::EngineFolder& textVersion = *new scantest::EngineFolder();
  static const scantest::EngineFolder& binaryVersion = *new scantest::EngineFolder();
  ASSERT_TRUE(scantest::PutFile(textVersion.Path() + L"\\vdb\\vdb.ver", "abc\n"));
  ASSERT_TRUE(scantest::PutFile(binaryVersion.Path() + L"\\vdb\\vdb.ver",
                                std::string("\x01\x1b[2J\x80\xfe\xff\xe2\x80\xae\xc2\x85" "7", 14)));
  struct Row {
    const char* what;
    CStringW program;
    int button;
    EngineBindState state;
    const char* named;  // what the engine's message must name
    const char* shot;   // the screenshot's name, when not made of the state
  };
  const Row rows[] = {
      {"no quillcore.dll", none / L"quillon.exe", kIdFullScan, kEngineFileMissing, "", nullptr},
      {"a quillcore.dll that is no library", notALibrary / L"quillon.exe", kIdCustomScan, kEngineNotLoadable, "",
       nullptr},
      {"a quillcore.dll without InitEngine", noInit / L"quillon.exe", kIdFullScan, kEngineExportsMissing, "",
       nullptr},
      {"an engine without its rules", noRules / L"quillon.exe", kIdCustomScan, kEngineNoRules, "", nullptr},
      // A rule file that is there but cannot be loaded: the documents of its
      // kind would otherwise be called clean.
      {"a rule file cut short", scantest::SharedEngineWithRuleFile(L"ooxml.db", 1024).ProgramPath(), kIdFullScan,
       kEngineNoRules, "ooxml.db", nullptr},
      {"a rule file without its last code reference",
       scantest::SharedEngineWithRuleFile(L"ooxml.db", int(ooxml.nFileSizeLow) - 8).ProgramPath(), kIdFullScan,
       kEngineNoRules, "ooxml.db", "result-no-engine-rules-fail-to-run"},
      {"a version file that is no number", textVersion.ProgramPath(), kIdFullScan, kEngineNoRules, "vdb.ver",
       "result-no-engine-version-text"},
      {"a binary version file", binaryVersion.ProgramPath(), kIdCustomScan, kEngineNoRules, "vdb.ver",
       "result-no-engine-version-binary"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t mark = scantest::FlushedLog().size();
    CDemoDlg dialog;
    apptest::WalkOnlyDrive(0);
    dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
    apptest::RunMainDialog(dialog, [&](HWND, const UiCaller& ui) {
      auto shown = [&](int id) { return apptest::ItemVisible(ui, dialog, id); };
      // The engine as the program would have found it in that folder.
      int bound = -1;
      EngineBindState state = kEngineBound;
      DWORD error = 0;
      ui.Run([&] {
        bound = LoadEngineFor(r.program);
        state = GetEngineBindState(&error);
      });
      ASSERT_EQ(bound, 1);
      ASSERT_EQ(state, r.state);
      ASSERT_TRUE(Click(ui, dialog, r.button));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdNoThreatPage); }, 5000));
      EXPECT_FALSE(shown(kIdScanPage));
      EXPECT_EQ(apptest::FindOwnWindow(L"浏览文件夹"), nullptr) << "the picker opened";
      EXPECT_EQ(ItemText(ui, dialog, kIdNoThreatTitle), Utf8(TextOfString(kStrNoEngine)));
      std::string why = Utf8(TextOfString(kStrNoEngineFile));
      if (r.state == kEngineNotLoadable) {
        EXPECT_NE(error, 0u);
        why = Formatted(kStrNoEngineLoad, int(error));
      }
      if (r.state == kEngineExportsMissing) why = Utf8(TextOfString(kStrNoEngineExports));
      if (r.state == kEngineNoRules) {
        // The engine's own words, on a line of their own.
        const platform::CStringA init = GetEngineInitMessage();
        const std::string message(init.GetString(), size_t(init.GetLength()));
        EXPECT_NE(message, "");
        EXPECT_NE(message.find(r.named), std::string::npos) << message;
        why = Utf8(TextOfString(kStrNoEngineRules));
        EXPECT_TRUE(apptest::ItemVisible(ui, dialog, kIdEngineMessage));
        // Whole, or cut in its middle where the line is too narrow: its
        // start names the file, its end says what is wrong with it.
        const std::string shown = ItemText(ui, dialog, kIdEngineMessage);
        const size_t cut = shown.find("......");
        if (cut == std::string::npos) {
          EXPECT_EQ(shown, message);
        } else {
          const std::string head = shown.substr(0, cut), tail = shown.substr(cut + 6);
          EXPECT_EQ(message.rfind(head, 0), 0u) << shown;
          EXPECT_TRUE(message.size() > tail.size() &&
                      message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
              << shown;
        }
        EXPECT_NE(shown.find(r.named), std::string::npos) << shown;
        // Printable text only: no control character, no replacement
        // character of bytes that were no text, no reordering mark.
        for (unsigned char c : shown) EXPECT_FALSE(c < 0x20 || c == 0x7F) << shown;
        for (const char* hidden : {"\xEF\xBF\xBD", "\xC2\x85", "\xE2\x80\xAE", "\xC2\x80"})
          EXPECT_EQ(shown.find(hidden), std::string::npos) << shown;
      }
      EXPECT_EQ(ItemText(ui, dialog, kIdNoThreatText), why);
      ExpectNoAllClear(ui, dialog);
      Sleep(300);
      apptest::Screenshot(r.shot ? r.shot
                                 : (std::string("result-no-engine-") + std::to_string(int(r.state)) +
                                    (*r.named ? "-file" : ""))
                                       .c_str());
      ASSERT_TRUE(Click(ui, dialog, kIdNoThreatOk));
      ASSERT_TRUE(apptest::WaitUntil([&] { return shown(kIdHomePage); }, 3000));
    });
    const std::string log = scantest::FlushedLog().substr(mark);
    EXPECT_TRUE(scantest::LogLinesWith(log, "]scan thread entry").empty()) << "a scan ran without an engine";
  }
  // The engine of this program's folder again, for the tests after this one.
  ASSERT_EQ(LoadEngine(), 0);
}

// Both minimise buttons answer a real click anywhere in a cell as large as
// the close button's beside them, and look as before: a bar at its foot.
TEST(MainDialogFrame, MinimiseAnswersOnTheCloseButtonsCell) {
  CDemoDlg dialog;
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller& ui) {
    struct Row {
      const char* header;
      int header_id, minimise, close;
    };
    const Row rows[] = {{"home header", kIdHomeHeader, kIdHomeMin, kIdHomeClose},
                        {"working header", kIdWorkHeader, kIdScanMin, kIdScanClose}};
    for (const Row& r : rows) {
      SCOPED_TRACE(r.header);
      ui.Run([&] {
        for (int id : {kIdHomeHeader, kIdWorkHeader}) dialog.ShowItem(id, id == r.header_id);
      });
      RECT cell = {}, close = {};
      ui.Run([&] {
        dialog.GetView().FindItem(r.minimise)->GetRect(&cell);
        dialog.GetView().FindItem(r.close)->GetRect(&close);
      });
      EXPECT_EQ(cell.right - cell.left, 12);
      EXPECT_EQ(cell.bottom - cell.top, 12);
      EXPECT_EQ(cell.top, close.top);
      EXPECT_EQ(cell.bottom, close.bottom);
      // The top corners of the cell, and the bar itself.
      const POINT points[] = {
          {cell.left + 1, cell.top + 1}, {cell.right - 2, cell.top + 1}, {cell.left + 6, cell.bottom - 2}};
      for (POINT p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        ClientToScreen(dialog.GetViewHwnd(), &p);
        ASSERT_TRUE(apptest::RealClick(p));
        EXPECT_TRUE(apptest::WaitUntil([&] { return IsIconic(frame) != FALSE; }, 3000)) << "not minimised";
        ShowWindow(frame, SW_RESTORE);
        ASSERT_TRUE(apptest::WaitUntil([&] { return IsIconic(frame) == FALSE; }, 3000));
        Sleep(300);
      }
    }
    apptest::Screenshot("minimise-cell");
  });
}

// The program runs in a Simplified Chinese locale: its log writes a
// Chinese path in code page 936, not as "???".
TEST(ProgramLog, ChinesePathsInTheProgramsCodePage) {
  ASSERT_EQ(GetACP(), 936u) << "the test program does not run in the program's locale";
  scantest::TempFolder folder("log-chinese");
  scantest::FakeDrive drive(folder.Path());
  ASSERT_TRUE(drive.Ok());
  const CStringW threat = drive.Root() + L"\\季度报告.rtf", note = drive.Root() + L"\\说明.txt";
  ASSERT_TRUE(scantest::PutFile(threat, scantest::kEquationRtf));
  ASSERT_TRUE(scantest::PutFile(note, "a plain note"));
  const size_t mark = scantest::FlushedLog().size();
  CDemoDlg dialog;
  apptest::WalkOnlyDrive(drive.Letter());
  dialog.GetScanManager().SetDriveTypeQuery(apptest::OnlyTheWalkedDrive);
  apptest::RunMainDialog(dialog, [&](HWND frame, const UiCaller& ui) {
    apptest::SendClick(frame, kIdFullScan);
    EXPECT_TRUE(apptest::WaitUntil([&] { return apptest::ItemVisible(ui, dialog, kIdThreatPage); }, 20000));
  });
  apptest::WalkOnlyDrive(0);
  const std::string log = scantest::FlushedLog().substr(mark);
  for (const CStringW& path : {threat, note}) {
    const platform::CStringA gbk = platform::WideToCodePage(936, path);
    const std::string bytes(gbk.GetString(), size_t(gbk.GetLength()));
    ASSERT_EQ(bytes.find('?'), std::string::npos);
    EXPECT_EQ(scantest::LogLinesWith(log, "]scan " + bytes).size(), 1u) << Utf8(path) << "\n" << log;
  }
  const platform::CStringA gbk = platform::WideToCodePage(936, threat);
  EXPECT_EQ(scantest::LogLinesWith(log, ", " + std::string(gbk.GetString(), size_t(gbk.GetLength()))).size(), 1u)
      << "the threat's line";
}

}  // namespace
