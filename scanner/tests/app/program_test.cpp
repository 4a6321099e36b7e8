// The program Quillon.exe as a process of its own, worked by real clicks
// on the X display: its minimise and close buttons on the home page and
// on a working page (the scan page, its scan paused), its end when the X
// display it runs on goes away, every way it can be ended while a fix
// rewrites a large document, which is left whole, and the fix of documents
// in the user's folders, which its own prefix links outside every drive.
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/display.h"
#include "scanner/ending.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

extern char** environ;

namespace {

using platform::CStringW;

// Points of layout 102 in the frame (the view fills it from its corner).
const POINT kMinimise = {677 + 6, 19 + 11};  // 101 and 104, on the bar of the 12 x 12 cell
const POINT kClose = {708 + 6, 19 + 6};     // 102 and 105, 12 x 12
const POINT kFullScan = {192 + 55, 45 + 203 + 55};
const POINT kPauseScan = {520 + 55, 45 + 12 + 16};
const POINT kFixNow = {277 + 65, 45 + 235 + 18};  // 406, 130 x 36

bool ClickInFrame(HWND frame, POINT at) {
  RECT r;
  if (!GetWindowRect(frame, &r)) return false;
  return apptest::RealClick(POINT{r.left + at.x, r.top + at.y});
}

std::string ReadLog(const apptest::Installation& install) {
  return scantest::Exists(install.LogPath()) ? scantest::ReadBytes(install.LogPath()) : std::string();
}

// The log's last lines, each holding its text in that order: what the
// program did last, then "]exit".
void ExpectTheLogEndsWith(const std::string& log, const std::vector<std::string>& last) {
  const std::vector<std::string> lines = wintest::LogLinesWith(log, "");
  std::string tail;
  for (size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) tail += "\n  " + lines[i];
  ASSERT_GE(lines.size(), last.size()) << tail;
  for (size_t i = 0; i < last.size(); ++i)
    EXPECT_NE(lines[lines.size() - last.size() + i].find(last[i]), std::string::npos)
        << "not \"" << last[i] << "\" at its place; the log ends:" << tail;
}

TEST(ProgramWindow, MinimiseAndCloseAnswerRealClicks) {
  struct Row {
    const char* page;
    bool scanning;
  };
  const Row rows[] = {{"home page", false}, {"scan page", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.page);
    apptest::Installation install;
    apptest::ProgramRun run(install.Program());
    ASSERT_TRUE(run.Started());
    HWND frame = apptest::WaitForOtherWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    Sleep(1000);
    if (r.scanning) {
      // A full scan, paused at once: the working page's header is shown.
      ASSERT_TRUE(ClickInFrame(frame, kFullScan));
      ASSERT_TRUE(wintest::WaitForLogText(install.LogPath(), "]scan thread entry"));
      ASSERT_TRUE(ClickInFrame(frame, kPauseScan));
      Sleep(500);
      const size_t paused = ReadLog(install).size();
      Sleep(1000);
      EXPECT_EQ(ReadLog(install).size(), paused) << "the scan went on";
    }
    ASSERT_TRUE(ClickInFrame(frame, kMinimise));
    EXPECT_TRUE(apptest::WaitUntil([&] { return IsIconic(frame) != FALSE; }, 5000)) << "not minimised";
    ShowWindow(frame, SW_RESTORE);
    EXPECT_TRUE(apptest::WaitUntil([&] { return IsIconic(frame) == FALSE; }, 5000));
    Sleep(500);
    ASSERT_TRUE(ClickInFrame(frame, kClose));
    EXPECT_EQ(run.Wait(30000), 0) << "the close button did not end the program";
    const std::string log = ReadLog(install);
    EXPECT_EQ(scantest::LogLinesWith(log, "]exit").size(), 1u) << log;
    EXPECT_EQ(scantest::LogLinesWith(log, "]full scan").size(), r.scanning ? 1u : 0u);
  }
}

// An X server of the test's own, on a display number nothing else uses.
class XServer {
 public:
  XServer() {
    for (int n = 200; n < 300 && m_pid <= 0; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st;
      if (stat(socket.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
      std::vector<std::string> args = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return;
      if (apptest::WaitUntil([&] { return stat(socket.c_str(), &st) == 0; }, 5000)) {
        m_pid = pid;
        m_display = ":" + std::to_string(n);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~XServer() { Stop(); }
  bool Ok() const { return m_pid > 0; }
  const std::string& Display() const { return m_display; }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

TEST(ProgramWindow, TheProgramEndsWithItsDisplay) {
  XServer x;
  ASSERT_TRUE(x.Ok()) << "no X server of the test's own";
  apptest::Installation install;
  apptest::ProgramRun run(install.Program(), {"DISPLAY=" + x.Display()});
  ASSERT_TRUE(run.Started());
  ASSERT_NE(apptest::WaitForOtherWindow(kMainWindowTitle), nullptr);
  Sleep(1000);
  x.Stop();
  EXPECT_EQ(run.Wait(15000), kDisplayLostExitCode) << "the program outlived its display";
  ExpectTheLogEndsWith(ReadLog(install), {"]entry", "]exit"});
}

// xdotool on the X display; its output, or "" when it failed.
std::string Xdotool(const std::string& display, const std::string& arguments) {
  const std::string command = "DISPLAY=" + display + " xdotool " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::string();
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  return pclose(pipe) == 0 ? out : std::string();
}

// Where the program's window (titled "quillon") lies on the X display: a
// program of another Wine prefix has no window the test could ask Wine for.
bool FrameOnDisplay(const std::string& display, POINT& origin, DWORD timeoutMs = 30000) {
  return apptest::WaitUntil(
      [&] {
        const std::string geometry =
            Xdotool(display, "search --onlyvisible --name '^quillon$' getwindowgeometry --shell");
        const size_t x = geometry.find("X="), y = geometry.find("Y=");
        if (x == std::string::npos || y == std::string::npos) return false;
        origin = POINT{std::atol(geometry.c_str() + x + 2), std::atol(geometry.c_str() + y + 2)};
        return true;
      },
      timeoutMs);
}

bool ClickOnDisplay(const std::string& display, POINT origin, POINT at) {
  const std::string where = std::to_string(origin.x + at.x) + " " + std::to_string(origin.y + at.y);
  return Xdotool(display, "mousemove " + where + " sleep 0.15 click 1 && echo ok") == "ok\n";
}

// Clicks until the program's log shows `logged`: the window may show before
// it takes clicks, and a page comes with the next tick of its timer.
bool ClickUntilLogged(const std::string& display, POINT frame, POINT at, const apptest::Installation& install,
                      const char* logged, DWORD timeoutMs) {
  return apptest::WaitUntil(
      [&] {
        ClickOnDisplay(display, frame, at);
        return wintest::WaitForLogText(install.LogPath(), logged, 700);
      },
      timeoutMs);
}

ULONGLONG LastWriteTime(const CStringW& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
  return (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

ULONGLONG Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The names in a folder.
std::vector<std::string> Names(const CStringW& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(folder + L"\\*", &d);
  if (f == INVALID_HANDLE_VALUE) return names;
  do
    if (lstrcmpW(d.cFileName, L".") && lstrcmpW(d.cFileName, L"..")) names.push_back(scantest::Utf8(d.cFileName));
  while (FindNextFileW(f, &d));
  FindClose(f);
  return names;
}

// The Word macro document that the default rules clean (its AutoOpen runs
// cmd.exe), made large by a picture of 12 MiB and 150,000 web links: the
// clean copies the picture as it is but writes the links' relationships
// anew, which takes a second or two, time enough for the program to be
// ended in the middle of it.
constexpr int kLargeDocumentMiB = 12;
constexpr int kDocumentLinks = 150000;

// What the clean of the document must leave: "None [] True" for a whole
// package without a VBA part whose text is the harmless original's.
std::string CleanFactsAt(const std::string& unixPath) {
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  scantest::TempFolder out("facts");
  const std::string file = apptest::UnixPathOf(out / L"facts.txt");
  const std::string command =
      "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(z.testzip(), sorted(n for n in z.namelist() if 'vba' in n.lower()), "
      "z.read('word/document.xml') == zipfile.ZipFile(sys.argv[2]).read('word/document.xml'))\" " +
      Quoted(unixPath) + " " + Quoted(source + "/sifter/openxml/testdata/harmless-clean.docm") +
      " > " + Quoted(file) + " 2>&1";
  std::system(command.c_str());
  return scantest::ReadBytes(out / L"facts.txt");
}

std::string CleanFacts(const CStringW& document) { return CleanFactsAt(apptest::UnixPathOf(document)); }

// However the program is ended while a fix rewrites a document (its close
// button, Esc, the end of the session, its X display going away, TERM or
// INT), the engine call in hand finishes first: the document is the
// complete clean, nothing is left beside it, and the run takes no further
// item; the log ends with that item's "fix;" line and "exit". The program
// runs as tools/run-program.sh runs it: from Q:, in a prefix without Z:
// (so its full scan covers C: and the document's D:).
TEST(ProgramEnd, EndedWhileAFixRewritesADocumentItLeavesTheDocumentWhole) {
  enum How { kCloseButton, kEsc, kSessionEnd, kDisplayGone, kTerm, kInt };
  struct Row {
    const char* what;
    How how;
    int exitCode;  // -1: not checked (the session's end kills what is left)
  };
  const Row rows[] = {
      {"its close button", kCloseButton, 0},
      {"Esc", kEsc, 0},
      {"the end of the session", kSessionEnd, -1},
      {"its X display going away", kDisplayGone, kDisplayLostExitCode},
      {"TERM", kTerm, kSignalExitCodeBase + SIGTERM},
      {"INT (Ctrl-C)", kInt, kSignalExitCodeBase + SIGINT},
  };
  apptest::ProgramPrefix prefix;
  ASSERT_TRUE(prefix.Ok());
  apptest::Installation install;
  scantest::TempFolder docs("docs"), later("later"), made("made");
  // A second threat, on a drive walked after the document's, so the fix
  // run comes to it second.
  const CStringW second = later / L"later.rtf";
  ASSERT_TRUE(scantest::PutFile(second, scantest::kEquationRtf));
  ASSERT_TRUE(prefix.MapDrive(L'Q', install.Folder()));
  ASSERT_TRUE(prefix.MapDrive(L'D', docs.Path()));
  ASSERT_TRUE(prefix.MapDrive(L'E', later.Path()));
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  const CStringW original = made / L"report.docm";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quoted(source + "/scanner/tests/app/macro_document.py") + " " +
                         Quoted(source + "/sifter/openxml/testdata/harmless-clean.docm") + " " +
                         Quoted(source + "/sifter/olefile/testdata/vbaProject.bin") + " " +
                         Quoted(apptest::UnixPathOf(original)) + " " + std::to_string(kLargeDocumentMiB) + " " +
                         std::to_string(kDocumentLinks))
                            .c_str()),
            0);
  const CStringW document = docs / L"report.docm";
  const char* ownDisplay = std::getenv("DISPLAY");
  ASSERT_TRUE(ownDisplay && *ownDisplay);

  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(CopyFileW(original, document, FALSE));
    DeleteFileW(install.LogPath());
    std::unique_ptr<XServer> x;
    std::string display = ownDisplay;
    if (r.how == kDisplayGone) {
      x = std::make_unique<XServer>();
      ASSERT_TRUE(x->Ok());
      display = x->Display();
    }
    apptest::ProgramRun run(L"Q:\\Quillon.exe.so", {prefix.Setting(), "DISPLAY=" + display}, {}, std::string(), true);
    ASSERT_TRUE(run.Started());
    POINT frame;
    ASSERT_TRUE(FrameOnDisplay(display, frame)) << "no window";
    auto clickUntil = [&](POINT at, const char* logged, DWORD timeoutMs) {
      return ClickUntilLogged(display, frame, at, install, logged, timeoutMs);
    };
    // A full scan finds the document, the threats page offers the fix.
    ASSERT_TRUE(clickUntil(kFullScan, "]full scan", 20000));
    ASSERT_TRUE(wintest::WaitForLogText(install.LogPath(), "]scan thread exit", 60000))
        << ReadLog(install);
    ASSERT_EQ(scantest::LogLinesWith(ReadLog(install), "]virus found:").size(), 2u) << ReadLog(install);
    // The quarantine is done and the engine's fix of the document begins.
    ASSERT_TRUE(clickUntil(kFixNow, "]quarantine: 0, ", 30000)) << ReadLog(install);
    const ULONGLONG endedAt = Now();
    switch (r.how) {
      case kCloseButton:
        ASSERT_TRUE(ClickOnDisplay(display, frame, kClose));
        break;
      case kEsc:
        ASSERT_EQ(Xdotool(display, "key Escape && echo ok"), "ok\n");
        break;
      case kSessionEnd:
        // Wine's own end of the session: every window is told, and what
        // does not end is ended.
        ASSERT_EQ(std::system(("WINEPREFIX=" + Quoted(prefix.UnixPath()) + " DISPLAY=" + display +
                               " /usr/lib/wine/wine64 wineboot --end-session --force --shutdown >/dev/null 2>&1")
                                  .c_str()),
                  0);
        break;
      case kDisplayGone:
        x->Stop();
        break;
      case kTerm:
        ASSERT_TRUE(run.Signal(SIGTERM));
        // The fixing page stays while the item in hand is finished.
        apptest::Screenshot("end-fixing-after-term");
        break;
      case kInt:
        ASSERT_TRUE(run.Signal(SIGINT));
        break;
    }
    const int status = run.Wait(120000);
    if (r.exitCode >= 0) EXPECT_EQ(status, r.exitCode);
    if (r.how == kSessionEnd) {
      // What a session's end leaves running is ended at once.
      run.Signal(SIGKILL);
      run.Wait(10000);
    }
    EXPECT_EQ(CleanFacts(document), "None [] True\n") << "not the complete clean";
    EXPECT_EQ(Names(docs.Path()), std::vector<std::string>{"report.docm"}) << "something was left beside it";
    EXPECT_GT(LastWriteTime(document), endedAt) << "the clean was written before the program was ended";
    EXPECT_EQ(scantest::ReadBytes(second), scantest::kEquationRtf) << "the run went on to the next item";
    ExpectTheLogEndsWith(ReadLog(install), {"]fix;D:\\report.docm {\"Success\":1,", "]exit"});
  }
}

// The program's own prefix links the user's folders (Documents, Desktop,
// Downloads, ...) to the home folder, which lies on no drive there (no Z:):
// a full scan finds a macro document in each such folder through its link,
// and the fix cleans each in place, as on C:, with nothing left beside it.
// The program runs as tools/run-program.sh runs it: from Q:, in a prefix
// without Z:.
TEST(ProgramFix, CleansInTheUsersFoldersLinkedOutsideEveryDrive) {
  struct Row {
    const char* folder;  // the user folder, and the folder in it
    const wchar_t* name;
  };
  const Row rows[] = {
      {"Documents/小", L"报告.docm"},
      {"Desktop", L"report.docm"},
      {"Downloads", L"report (1).docm"},
  };
  apptest::ProgramPrefix prefix;
  ASSERT_TRUE(prefix.Ok());
  apptest::Installation install;
  ASSERT_TRUE(prefix.MapDrive(L'Q', install.Folder()));
  // The home folder: a Unix folder outside the prefix, on no drive of it.
  char home[] = "/tmp/quillon-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  struct Remover {
    std::string path;
    ~Remover() {
      if (std::system(("rm -rf " + Quoted(path)).c_str()) != 0) {
      }
    }
  } remover{home};
  WCHAR profile[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"USERNAME", profile, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string users = prefix.UnixPath() + "/drive_c/users/" + scantest::Utf8(profile);
  const std::string source = QUILLON_TEST_SOURCE_DIR;
  scantest::TempFolder made("made");
  const CStringW original = made / L"macro.docm";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quoted(source + "/scanner/tests/app/macro_document.py") + " " +
                         Quoted(source + "/sifter/openxml/testdata/harmless-clean.docm") + " " +
                         Quoted(source + "/sifter/olefile/testdata/vbaProject.bin") + " " +
                         Quoted(apptest::UnixPathOf(original)))
                            .c_str()),
            0);
  const std::string bytes = scantest::ReadBytes(original);
  std::vector<std::string> documents;
  for (const Row& r : rows) {
    const std::string folder = r.folder, top = folder.substr(0, folder.find('/'));
    ASSERT_EQ(std::system(("mkdir -p " + Quoted(std::string(home) + "/" + folder) + " && rm -rf " +
                           Quoted(users + "/" + top) + " && ln -s " + Quoted(std::string(home) + "/" + top) + " " +
                           Quoted(users + "/" + top))
                              .c_str()),
              0);
    const std::string document = std::string(home) + "/" + folder + "/" + scantest::Utf8(r.name);
    FILE* f = std::fopen(document.c_str(), "wb");
    ASSERT_NE(f, nullptr) << document;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    documents.push_back(document);
  }
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display);
  {
    apptest::ProgramRun run(L"Q:\\Quillon.exe.so", {prefix.Setting()}, {}, std::string(), true);
    ASSERT_TRUE(run.Started());
    POINT frame;
    ASSERT_TRUE(FrameOnDisplay(display, frame)) << "no window";
    auto clickUntil = [&](POINT at, const char* logged, DWORD timeoutMs) {
      return ClickUntilLogged(display, frame, at, install, logged, timeoutMs);
    };
    ASSERT_TRUE(clickUntil(kFullScan, "]full scan", 20000));
    ASSERT_TRUE(wintest::WaitForLogText(install.LogPath(), "]scan thread exit", 60000))
        << ReadLog(install);
    ASSERT_EQ(scantest::LogLinesWith(ReadLog(install), "]virus found:").size(), std::size(rows)) << ReadLog(install);
    ASSERT_TRUE(clickUntil(kFixNow, "]quarantine: 0, ", 30000)) << ReadLog(install);
    EXPECT_TRUE(apptest::WaitUntil(
        [&] { return scantest::LogLinesWith(ReadLog(install), "]fix;").size() == std::size(rows); }, 60000))
        << ReadLog(install);
    ASSERT_TRUE(ClickOnDisplay(display, frame, kClose));
    EXPECT_EQ(run.Wait(30000), 0);
  }
  const std::string log = ReadLog(install);
  EXPECT_EQ(scantest::LogLinesWith(log, "\"DoAction\":2,\"CleanState\":1,").size(), std::size(rows)) << log;
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].folder);
    EXPECT_EQ(CleanFactsAt(documents[i]), "None [] True\n") << "not cleaned";
    const std::string folder = documents[i].substr(0, documents[i].rfind('/'));
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{scantest::Utf8(rows[i].name)}) << "something was left beside it";
  }
}

}  // namespace
