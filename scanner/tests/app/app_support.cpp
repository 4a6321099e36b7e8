/*
 * Drives the program for its tests in two ways. Inside the test process, the main dialog runs its
 * modal loop on the test's thread while a driver thread finds windows, sends or makes clicks and
 * reads the interface through UiCaller, which carries calls over to the window's thread. Outside
 * it, the program or this test program is started as a child under Wine, in a prefix or
 * installation folder made for the test and removed by a destructor. Most waits poll a condition
 * with WaitUntil up to a time limit, and failures come back as false, null, -1 or an empty text.
 */
#include "scanner/tests/app/app_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "scanner/apppath.h"
#include "scanner/deployment.h"
#include "sifter/tests/win32/gtest_win32.h"

extern char** environ;

namespace apptest {

namespace {
// Passed through EnumWindows: the title goes in, the matching window comes out.
struct FindArgs {
  const WCHAR* title;
  HWND found;
};
BOOL CALLBACK FindOwn(HWND wnd, LPARAM lp) {
  auto* args = reinterpret_cast<FindArgs*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  // Windows of other processes are passed over, since a program run beside the test may show the
  // same title.
  if (pid != GetCurrentProcessId()) return TRUE;
  WCHAR text[256] = {};
  GetWindowTextW(wnd, text, 256);
  if (lstrcmpW(text, args->title) != 0 || !IsWindowVisible(wnd)) return TRUE;
  args->found = wnd;
  // FALSE ends the enumeration at the first match. EnumWindows then returns FALSE too, so the
  // result is taken from the arguments and not from its return value.
  return FALSE;
}
}  // namespace

HWND FindOwnWindow(const WCHAR* title) {
  FindArgs args = {title, nullptr};
  EnumWindows(FindOwn, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

HWND WaitForWindow(const WCHAR* title, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindOwnWindow(title)) != nullptr; }, timeoutMs);
  return found;
}

// The counterpart of WaitForWindow for a program running as another process: this process's own
// windows with the title are skipped. Null after the time limit.
HWND WaitForOtherWindow(const WCHAR* title, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        found = nullptr;
        // FindWindowExW goes on after the window given, so several windows with one title are all
        // looked at. Each poll starts again from the first.
        for (HWND w = FindWindowW(nullptr, title); w; w = FindWindowExW(nullptr, w, nullptr, title)) {
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid != GetCurrentProcessId() && IsWindowVisible(w)) return (found = w) != nullptr;
        }
        return false;
      },
      timeoutMs);
  return found;
}

// UI calls.

namespace {
constexpr UINT kRunMessage = WM_APP + 0x2F0;
}

// Must be built on the thread whose windows are to be reached, because a sent message runs on the
// thread that created the window. A second object's class registration fails, and its window uses
// the class registered before.
UiCaller::UiCaller() {
  static const WCHAR kClass[] = L"QuillonTestUiCaller";
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  m_wnd = CreateWindowW(kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

UiCaller::~UiCaller() {
  if (m_wnd) DestroyWindow(m_wnd);
}

// SendMessageW returns only after the function has run, so its address may be passed and its
// lambda may capture the caller's locals by reference. From another thread this needs the owner to
// be handling messages, otherwise the call blocks.
void UiCaller::Run(const std::function<void()>& fn) const {
  SendMessageW(m_wnd, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

LRESULT CALLBACK UiCaller::Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lp))();
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// The caller is created here, on the thread that then runs DoModal, while the body runs on the
// driver thread. The body must therefore touch the dialog's objects through ui.
int RunMainDialog(CDemoDlg& dialog, const std::function<void(HWND frame, const UiCaller& ui)>& body) {
  UiCaller ui;
  DriverThread driver([&] {
    HWND frame = WaitForWindow(kMainWindowTitle);
    if (!frame) {
      ADD_FAILURE() << "no main dialog";
      return;
    }
    Sleep(300);
    body(frame, ui);
    // The body may have closed the frame itself, so the closing click goes only to a window that
    // still exists. Join follows DoModal, which has to keep handling messages while the driver
    // works.
    if (IsWindow(frame)) SendClick(frame, 2);
  });
  const int result = dialog.DoModal(nullptr);
  driver.Join();
  return result;
}

namespace {
// Zero means that no drive is walked. WalkOnlyDrive sets it, and OnlyTheWalkedDrive has no other
// way to learn the letter, as its signature is that of GetDriveTypeW.
volatile WCHAR g_walkedDrive = 0;
}

UINT WINAPI OnlyTheWalkedDrive(LPCWSTR root) {
  const WCHAR letter = g_walkedDrive;
  // Setting bit 0x20 makes an ASCII letter lower case, so 'C' (0x43) and 'c' (0x63) both compare
  // as 0x63. Other roots are reported as having no volume.
  return root && letter && (root[0] | 0x20) == (letter | 0x20) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

void WalkOnlyDrive(WCHAR letter) { g_walkedDrive = letter; }

// Sends the notification a click in the view would cause, without moving the mouse. It returns
// after the frame has handled it, so a click that opens a modal dialog blocks here until that
// dialog ends.
void SendClick(HWND frame, int cmdId, const char* tag) {
  LqNmClick click = {};
  click.hdr.hwndFrom = GetDlgItem(frame, LqViewCtrlId);
  click.hdr.idFrom = LqViewCtrlId;
  click.hdr.code = LqNotifyClick;
  click.cmdId = cmdId;
  click.tagName = tag;
  SendMessageW(frame, WM_NOTIFY, LqViewCtrlId, reinterpret_cast<LPARAM>(&click));
}

bool RealMove(POINT screen) {
  // Negative coordinates are how PickerItemCentre and TreeStateIconPoint say that there is no such
  // point.
  if (screen.x < 0 || screen.y < 0) return false;
  char arguments[64];
  snprintf(arguments, sizeof(arguments), "mousemove %ld %ld", long(screen.x), long(screen.y));
  return wintest::XdoTool(arguments);
}

POINT PickerItemCentre(HWND picker, int cmdId) {
  POINT p = {-1, -1};
  // Centres in the view's client coordinates, worked out from the layout: item 1 is at x = 430 -
  // 180 + 41 = 291 and item 2 at 430 - 90 + 41 = 381, both at y = 379 - 33 + 13 = 359. A changed
  // picker layout needs new numbers here.
  if (cmdId == 1 || cmdId == 2) p = POINT{430 - (cmdId == 1 ? 180 : 90) + 41, 379 - 33 + 13};
  if (cmdId == 60001) p = POINT{430 - 40 + 20, 15};
  if (p.x < 0) return p;
  ClientToScreen(GetDlgItem(picker, LqViewCtrlId), &p);
  return p;
}

namespace {
// For the shell. The text must hold no single quote itself, which would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }
}  // namespace

ProgramPrefix::ProgramPrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) return;
  // Beside the prefix, on its file system: the copy hard-links Wine's DLLs.
  const std::string path = std::string(prefix) + "-program-" + std::to_string(GetCurrentProcessId());
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  // The path after the script becomes bash's $0, and "here" reaches it through the environment.
  // The copy loses its z: drive, so a program in it sees no Unix root, and its temporary folders
  // are emptied. The Managed setting keeps the window manager away from Quillon.exe's windows.
  // Only an exit code of 0 sets m_path, and an empty m_path marks the prefix as unusable.
  const std::string command =
      "here=" + Quoted(source) +
      " bash -c 'source \"$here/tools/wine-env.sh\" && copy_prefix \"$0\" && rm -f \"$0/dosdevices/z:\" &&"
      " for t in \"$0\"/drive_c/users/*/Temp; do find \"$t\" -mindepth 1 -delete; done &&"
      " WINEPREFIX=\"$0\" /usr/lib/wine/wine64 reg add \"HKCU\\\\Software\\\\Wine\\\\AppDefaults\\\\Quillon.exe\\\\X11 Driver\""
      " /v Managed /d N /f' " +
      Quoted(path) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) m_path = path;
}

bool ProgramPrefix::MapDrive(WCHAR letter, const CStringW& folder) {
  const std::string target = UnixPathOf(folder);
  if (m_path.empty() || target.empty()) return false;
  // Drives are links named by a lower-case letter: 'Q' becomes 'q', 16 places after 'a', hence
  // "dosdevices/q:". An earlier link is removed first because symlink does not replace one.
  const std::string link = m_path + "/dosdevices/" + char('a' + ((letter | 0x20) - L'a')) + ":";
  unlink(link.c_str());
  return symlink(target.c_str(), link.c_str()) == 0;
}

ProgramPrefix::~ProgramPrefix() {
  if (m_path.empty()) return;
  // The server is waited for before the folder goes: the next test's copy
  // may get the same path and inode, by which a client finds its server, and
  // a server still ending kills the clients that found it.
  const std::string server = "WINEPREFIX=" + Quoted(m_path) + " /usr/lib/wine/wineserver";
  // Joined by semicolons, so the folder is removed even when no server was running and the kill
  // fails.
  const std::string command =
      server + " -k >/dev/null 2>&1; " + server + " -w >/dev/null 2>&1; rm -rf " + Quoted(m_path);
  if (std::system(command.c_str()) != 0) {
  }
}

namespace {
// Starts args[0] with the arguments and this process's environment, each
// setting ("NAME=value") in place of its own; with an output file (a Unix
// path), its standard output and error go there. The process id, or -1.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& settings, const std::string& outputFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // The comparison takes in the '=', so "WINEPREFIX=/x" compares 11 characters and leaves a
    // longer name such as "WINEPREFIX_OLD" alone. Each setting must contain '=': without one, find
    // gives npos, the length wraps to 0 and every inherited variable would match.
    for (const std::string& x : settings) replaced = replaced || strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> argv, envp;
  // The arrays point into the strings of args and env, which must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After the open, so that standard error shares the file and its write position with standard
    // output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// Set for a run without the permission override.
constexpr char kWithoutOverrideSwitch[] = "QUILLON_TEST_WITHOUT_DAC_OVERRIDE";

// Runs this test program's test under setpriv without the permission
// override, in the prefix, with its output into a file. The exit status,
// or -1.
int RunWithoutOverride(const ProgramPrefix& prefix, const char* test, const std::string& output) {
  const char* loader = std::getenv("WINELOADER");
  // Both sets matter: when root executes a program, it gains what is in the bounding set or the
  // inheritable set. The empty output option keeps the child from writing a report where the
  // parent's settings name one.
  std::vector<std::string> args = {"/usr/bin/setpriv",
                                   "--bounding-set",
                                   "-dac_override,-dac_read_search",
                                   "--inh-caps",
                                   "-dac_override,-dac_read_search",
                                   loader && *loader ? loader : "/usr/lib/wine/wine64",
                                   "Q:\\quillon_test.exe.so",
                                   std::string("--gtest_filter=") + test,
                                   "--gtest_output="};
  // One shard only, because a child that inherited the parent's sharding could find its single
  // test assigned to another shard and run nothing.
  const std::vector<std::string> extra = {prefix.Setting(), std::string(kProgramPrefixSwitch) + "=1",
                                          std::string(kWithoutOverrideSwitch) + "=1", "GTEST_TOTAL_SHARDS=1",
                                          "GTEST_SHARD_INDEX=0"};
  const pid_t pid = Spawn(args, extra, output);
  if (pid <= 0) return -1;
  int status = 0;
  const DWORD until = GetTickCount() + 240000;
  for (;;) {
    // Zero while the child still runs. A child ended by a signal has no exit status and gives -1.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || GetTickCount() > until) break;
    Sleep(100);
  }
  // Reached after four minutes or a failed wait. The second waitpid collects the killed child, so
  // that no zombie stays.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}
}  // namespace

bool WithoutPermissionOverride() {
  // Set by RunWithoutOverride for its child. The test asks this first: without the switch it
  // starts itself again, with it it runs its real body, which keeps the runs from nesting
  // endlessly.
  const char* set = std::getenv(kWithoutOverrideSwitch);
  return set && *set;
}

bool PassesWithoutPermissionOverride(const char* test, std::string& output) {
  ProgramPrefix prefix;
  // The prefix has no z: drive, so the test program's folder is mapped as Q:, the drive that
  // RunWithoutOverride names in its command.
  if (!prefix.Ok() || !prefix.MapDrive(L'Q', scantest::DistFolder())) {
    output = "no program prefix";
    return false;
  }
  // Its server, which the prefix's set-up started with the override, is
  // ended: the run starts one without.
  if (std::system(("WINEPREFIX='" + prefix.UnixPath() + "' /usr/lib/wine/wineserver -k >/dev/null 2>&1; " +
                   "WINEPREFIX='" + prefix.UnixPath() + "' /usr/lib/wine/wineserver -w")
                      .c_str()) != 0) {
    output = "the prefix's server did not end";
    return false;
  }
  scantest::TempFolder folder("override-run");
  const int status = RunWithoutOverride(prefix, test, UnixPathOf(folder / L"run.txt"));
  output = scantest::ReadBytes(folder / L"run.txt");
  // The exit status is not enough, since a filter that matches no test also ends with 0. The
  // output has to report one passed test.
  return status == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

UnixMode::UnixMode(const CStringW& path, unsigned mode) : m_unix(UnixPathOf(path)) {
  struct stat st = {};
  if (m_unix.empty() || stat(m_unix.c_str(), &st) != 0) return;
  // Keeps the permission bits with the set-id and sticky bits, and drops the file type.
  m_mode = st.st_mode & 07777;
  m_ok = chmod(m_unix.c_str(), mode_t(mode)) == 0;
}

UnixMode::~UnixMode() {
  // Restored only when the change was made, so a failed stat never leads to a chmod with an unread
  // mode.
  if (m_ok) chmod(m_unix.c_str(), mode_t(m_mode));
}

bool MakeMacroDocument(const CStringW& path) {
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  const std::string command = "/usr/bin/python3 '" + source + "/scanner/tests/app/macro_document.py' '" + source +
                              "/sifter/openxml/testdata/harmless-clean.docm' '" + source +
                              "/sifter/olefile/testdata/vbaProject.bin' '" + UnixPathOf(path) + "'";
  return std::system(command.c_str()) == 0;
}

std::string HarmlessDocument() {
  return UnixFileBytes(std::string(QUILLON_TEST_SOURCE_DIR) + "/sifter/openxml/testdata/harmless-clean.docm");
}

// Takes a Unix path. A file that cannot be opened gives the same empty result as an empty file.
std::string UnixFileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, got);
    std::fclose(f);
  }
  return bytes;
}

bool InProgramPrefix() {
  const char* set = std::getenv(kProgramPrefixSwitch);
  return set && *set;
}

CStringW RequiredDefaultFace() {
  WCHAR face[LF_FACESIZE] = {};
  const CStringW name = platform::Utf8ToWide(kDefaultFaceSwitch);
  const DWORD n = GetEnvironmentVariableW(name, face, LF_FACESIZE);
  // On success the length excludes the terminator, so up to 31 characters fit. A value that is too
  // long returns the size it needs, at least LF_FACESIZE, and is treated like an unset one.
  return n > 0 && n < LF_FACESIZE ? CStringW(face) : CStringW();
}

// The folder tree.

bool FixToTheLastPage(const UiCaller& ui, CDemoDlg& dialog) {
  if (!RealClick(ItemCentre(ui, dialog, kIdUnscannedFixNow))) return false;
  // Either page ends the wait, and the check after it tells which one came. False thus means the
  // done page, no page in time or a failed click.
  WaitUntil([&] { return ItemVisible(ui, dialog, kIdFixFailedPage) || ItemVisible(ui, dialog, kIdFixDonePage); },
            20000);
  return ItemVisible(ui, dialog, kIdFixFailedPage);
}

std::vector<std::string> AdviceFaults(const CStringW& line, const std::vector<UnscannedReason>& causes) {
  // The word each cause's help cannot go without.
  const std::pair<UnscannedReason, const WCHAR*> kHelp[] = {{kUnscannedNoRules, L"重新安装"},
                                                           {kUnscannedEncrypted, L"密码"},
                                                           {kUnscannedNoAccess, L"权限"},
                                                           {kUnscannedInUse, L"关闭"}};
  // A line that sends the user to the list may leave out a cause, but it still may not name one
  // that no file has. For an encrypted file, a line with neither the password nor the list gives
  // one fault.
  const bool byList = line.Find(L"列表中") >= 0;
  std::vector<std::string> faults;
  for (const auto& [cause, word] : kHelp) {
    const bool present = std::find(causes.begin(), causes.end(), cause) != causes.end();
    const bool said = line.Find(word) >= 0;
    if (present && !said && !byList)
      faults.push_back("\"" + wintest::Utf8(line) + "\" says nothing of \"" + wintest::Utf8(word) + "\"");
    if (!present && said)
      faults.push_back("\"" + wintest::Utf8(line) + "\" says \"" + wintest::Utf8(word) + "\" for no file");
  }
  if (line.Find(L"稍后") >= 0) faults.push_back("\"" + wintest::Utf8(line) + "\" counsels waiting");
  return faults;
}

HTREEITEM TreeChild(HWND tree, HTREEITEM item) {
  // A null item stands for the top of the tree, so WaitForTreeItem can look among the roots with
  // the same code.
  if (!item) return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM TreeNext(HWND tree, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
}

CStringW TreeItemPath(HWND tree, HTREEITEM item) {
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_PARAM;
  tv.hItem = item;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)) || !tv.lParam) return CStringW();
  // The item's data is a pointer into the program's memory, so this works only for a tree of this
  // process. An item without data gives an empty path.
  return reinterpret_cast<const FolderTreeItem*>(tv.lParam)->path;
}

int TreeItemState(HWND tree, HTREEITEM item) {
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_STATE;
  tv.hItem = item;
  tv.stateMask = TVIS_STATEIMAGEMASK;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return -1;
  // The state image's index is in bits 12 to 15: 0x2000 gives 2. Zero means no image, and -1 that
  // the item could not be read.
  return int((tv.state & TVIS_STATEIMAGEMASK) >> 12);
}

std::vector<CStringW> TreeChildPaths(HWND tree, HTREEITEM parent) {
  std::vector<CStringW> paths;
  for (HTREEITEM i = TreeChild(tree, parent); i; i = TreeNext(tree, i)) paths.push_back(TreeItemPath(tree, i));
  return paths;
}

HTREEITEM WaitForTreeItem(HWND tree, HTREEITEM parent, const WCHAR* path, DWORD timeoutMs) {
  HTREEITEM found = nullptr;
  WaitUntil(
      [&] {
        // Looks at the parent's direct children only, so each ancestor has to be expanded first.
        // Every poll reads the list anew, as children may still be arriving.
        for (HTREEITEM i = TreeChild(tree, parent); i; i = TreeNext(tree, i))
          if (TreeItemPath(tree, i).CompareNoCase(path) == 0) return (found = i) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

bool ExpandTreeItem(HWND tree, HTREEITEM item) {
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  // An item without children fails after five seconds, while one already expanded succeeds at
  // once.
  return WaitUntil([&] { return TreeChild(tree, item) != nullptr; }, 5000);
}

POINT TreeStateIconPoint(HWND tree, HTREEITEM item) {
  // Scrolled into view first, because the rectangle and the hit tests work on what the tree shows.
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  RECT label = {};
  // The message takes the item in the rect's first bytes.
  std::memcpy(&label, &item, sizeof(item));
  if (!SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label))) return POINT{-1, -1};
  const int y = (label.top + label.bottom) / 2;
  // The tree gives no rectangle for the state image, so it is searched for by hit tests, pixel by
  // pixel leftwards from the label. The first hit is the image's right edge.
  for (int x = label.left - 1; x >= 0; --x) {
    TVHITTESTINFO hit = {};
    hit.pt = POINT{x, y};
    SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    if (hit.hItem == item && (hit.flags & TVHT_ONITEMSTATEICON)) {
      // The middle of the image: walk on to its left edge.
      int left = x;
      for (;; --left) {
        TVHITTESTINFO more = {};
        more.pt = POINT{left - 1, y};
        SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&more));
        if (left - 1 < 0 || !(more.flags & TVHT_ONITEMSTATEICON)) break;
      }
      // An image from x = 20 to 35 gives (20 + 35) / 2 = 27.
      POINT p = {(left + x) / 2, y};
      ClientToScreen(tree, &p);
      return p;
    }
  }
  return POINT{-1, -1};
}

// The program as a process.

ProgramRun::ProgramRun(const CStringW& programPath, const std::vector<std::string>& environment,
                       const std::vector<std::string>& arguments, const std::string& outputFile, bool asGiven) {
  // asGiven hands the path to Wine unchanged, such as one with a drive of the child's own prefix.
  // Otherwise it is turned into a Unix path, and one that cannot be turned starts nothing.
  std::string program = asGiven ? std::string(platform::WideToUtf8(programPath).GetString()) : UnixPathOf(programPath);
  if (program.empty()) return;
  const char* loader = std::getenv("WINELOADER");
  std::vector<std::string> args = {loader && *loader ? loader : "/usr/lib/wine/wine64", program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  m_pid = Spawn(args, environment, outputFile);
}

ProgramRun::~ProgramRun() {
  if (m_pid > 0 && !m_ended) {
    // Only a child not yet collected is killed, since the system may give a collected process id
    // to another process. The wait then collects it.
    kill(m_pid, SIGKILL);
    Wait(5000);
  }
}

// Running comes first because it collects a child that has ended, after which its id must not be
// signalled.
bool ProgramRun::Signal(int signal) { return Running() && kill(m_pid, signal) == 0; }

bool ProgramRun::Running() {
  if (m_pid <= 0 || m_ended) return false;
  int status = 0;
  pid_t r = waitpid(m_pid, &status, WNOHANG);
  // waitpid gives the exit status only once, so it is kept for Wait and later calls return before
  // asking again.
  if (r == m_pid) {
    m_ended = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

int ProgramRun::Wait(DWORD timeoutMs) {
  WaitUntil([&] { return !Running(); }, timeoutMs);
  // -1 covers a program that did not start, one still running after the time limit and one ended
  // by a signal.
  return m_ended ? m_status : -1;
}

// Installations.

namespace {
bool CopyTree(const CStringW& from, const CStringW& to) {
  CreateDirectoryW(to, nullptr);
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(from + L"\\*", &d);
  if (f == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (lstrcmpW(d.cFileName, L".") == 0 || lstrcmpW(d.cFileName, L"..") == 0) continue;
    CStringW a = from + L"\\" + d.cFileName, b = to + L"\\" + d.cFileName;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = CopyTree(a, b) && ok;
    else
      ok = CopyFileW(a, b, FALSE) && ok;
  } while (FindNextFileW(f, &d));
  FindClose(f);
  return ok;
}
}  // namespace

// Builds a program folder from the distribution, with the program under the name given. Without
// withCrashDump the crash-dump library is absent, which lets a test start the program without it.
Installation::Installation(bool withCrashDump, const WCHAR* exeName) : m_folder("install") {
  const CStringW dist = scantest::DistFolder();
  m_program = m_folder / exeName;
  CopyFileW(dist + L"Quillon.exe.so", m_program, FALSE);
  for (const WCHAR* name : {L"quillcore.dll", L"holdbay.dll", L"quillcore.ini"})
    CopyFileW(dist + name, m_folder / name, FALSE);
  if (withCrashDump) CopyFileW(dist + L"crashsnap.dll", m_folder / L"crashsnap.dll", FALSE);
  CopyTree(dist + L"vdb", m_folder / L"vdb");
}

DllFolderWithout::DllFolderWithout(const std::vector<std::string>& left) {
  std::string dlls = UnixPathOf(scantest::DistFolder() + L"..\\dlls");
  // An array and not a literal pointer, because mkdtemp writes the folder's real name over the
  // X's.
  char pattern[] = "/tmp/quillon-dlls-XXXXXX";
  if (!mkdtemp(pattern)) return;
  m_path = pattern;
  for (const char* name : {"quillcore.dll.so", "holdbay.dll.so", "crashsnap.dll.so"}) {
    bool skip = false;
    // The names in "left" are the ones left out. The others become links to the built libraries.
    for (const std::string& l : left) skip = skip || l == name;
    if (skip) continue;
    std::string target = dlls + "/" + name, link = m_path + "/" + name;
    if (symlink(target.c_str(), link.c_str()) != 0) {
    }
  }
}

DllFolderWithout::~DllFolderWithout() {
  if (m_path.empty()) return;
  // Tries all three names. Unlinking one that was left out fails without effect, and rmdir needs
  // the folder to be empty.
  for (const char* name : {"quillcore.dll.so", "holdbay.dll.so", "crashsnap.dll.so"})
    unlink((m_path + "/" + name).c_str());
  rmdir(m_path.c_str());
}

}  // namespace apptest
