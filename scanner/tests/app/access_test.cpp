// Folders the user may not list, as an ordinary user meets them with real
// clicks: picked alone in the folder picker, or met by a full scan beside
// a file the user may not read (and beside a threat, which is then fixed).
// Neither is ever given the all-clear: each is counted and listed among
// what could not be scanned, with its reason, and the pages advise the
// permission to read them, not a later scan.
//
// Our test runs are root's, whose permission override (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) reads every folder whatever its mode. So the test
// runs itself again without them: `setpriv --bounding-set` drops both for
// the whole process tree, still as root, so the Wine prefix stays its
// owner's and usable (a non-root uid would find root's prefix "not owned
// by you"). Wine's server opens the files and folders for its clients, so
// it must run without them too: the run gets a prefix of its own
// (ProgramPrefix), whose server it starts.
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/foldertree.h"
#include "scanner/selpathdlg.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

extern char** environ;

namespace {

using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

// Set for the run without the permission override.
constexpr char kWithoutOverrideSwitch[] = "QUILLON_TEST_WITHOUT_DAC_OVERRIDE";

bool WithoutOverride() {
  const char* set = std::getenv(kWithoutOverrideSwitch);
  return set && *set;
}

// Runs this test program's test under setpriv without the permission
// override, in the prefix, with its output into a file. The exit status,
// or -1.
int RunWithoutOverride(const apptest::ProgramPrefix& prefix, const char* test, const std::string& output) {
  const char* loader = std::getenv("WINELOADER");
  std::vector<std::string> args = {"/usr/bin/setpriv",
                                   "--bounding-set",
                                   "-dac_override,-dac_read_search",
                                   "--inh-caps",
                                   "-dac_override,-dac_read_search",
                                   loader && *loader ? loader : "/usr/lib/wine/wine64",
                                   "Q:\\quillon_test.exe.so",
                                   std::string("--gtest_filter=") + test,
                                   "--gtest_output="};
  const std::vector<std::string> extra = {prefix.Setting(), std::string(apptest::kProgramPrefixSwitch) + "=1",
                                          std::string(kWithoutOverrideSwitch) + "=1", "GTEST_TOTAL_SHARDS=1",
                                          "GTEST_SHARD_INDEX=0"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return -1;
  int status = 0;
  const DWORD until = GetTickCount() + 240000;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || GetTickCount() > until) break;
    Sleep(100);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A folder or file of the test's with no permission for anyone while the
// object lives (its owner may still change that); given back its mode
// before the test's folders are removed.
class NoPermission {
 public:
  explicit NoPermission(const CStringW& path) : m_unix(apptest::UnixPathOf(path)) {
    struct stat st = {};
    if (m_unix.empty() || stat(m_unix.c_str(), &st) != 0) return;
    m_mode = st.st_mode & 07777;
    m_ok = chmod(m_unix.c_str(), 0) == 0;
  }
  ~NoPermission() {
    if (m_ok) chmod(m_unix.c_str(), m_mode);
  }
  bool Ok() const { return m_ok; }
  // Whether this process may still read it, as root with the override may.
  bool StillReadable() const {
    const int fd = open(m_unix.c_str(), O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

 private:
  std::string m_unix;
  mode_t m_mode = 0755;
  bool m_ok = false;
};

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
  if (!WithoutOverride()) {
    apptest::ProgramPrefix prefix;
    ASSERT_TRUE(prefix.Ok());
    ASSERT_TRUE(prefix.MapDrive(L'Q', scantest::DistFolder()));
    // Its server, which the prefix's set-up started with the override, is
    // ended: the run starts one without.
    ASSERT_EQ(std::system(("WINEPREFIX='" + prefix.UnixPath() + "' /usr/lib/wine/wineserver -k >/dev/null 2>&1; " +
                           "WINEPREFIX='" + prefix.UnixPath() + "' /usr/lib/wine/wineserver -w")
                              .c_str()),
              0);
    scantest::TempFolder folder("access-run");
    const std::string output = apptest::UnixPathOf(folder / L"run.txt");
    const int status =
        RunWithoutOverride(prefix, "ScanAccess.AFolderThatCannotBeListedIsNeverCalledClean", output);
    const std::string log = scantest::ReadBytes(folder / L"run.txt");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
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
  NoPermission lockedOff(locked), nestedOff(nested + L"\\锁住"), fileOff(nested + L"\\secret.rtf"),
      besideOff(beside + L"\\锁住"), besideFileOff(beside + L"\\secret.rtf");
  ASSERT_TRUE(lockedOff.Ok() && nestedOff.Ok() && fileOff.Ok() && besideOff.Ok() && besideFileOff.Ok());
  ASSERT_FALSE(lockedOff.StillReadable()) << "the run still has root's permission override";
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
