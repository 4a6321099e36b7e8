// The program Quillon.exe as a process of its own, worked by real clicks
// on the X display: its minimise and close buttons on the home page and
// on a working page (the scan page, its scan paused), and its end when
// the X display it runs on goes away.
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/display.h"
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

bool ClickInFrame(HWND frame, POINT at) {
  RECT r;
  if (!GetWindowRect(frame, &r)) return false;
  return apptest::RealClick(POINT{r.left + at.x, r.top + at.y});
}

std::string ReadLog(const apptest::Installation& install) {
  return scantest::Exists(install.LogPath()) ? scantest::ReadBytes(install.LogPath()) : std::string();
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
      ASSERT_TRUE(apptest::WaitUntil([&] { return ReadLog(install).find("]scan thread entry") != std::string::npos; }));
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
}

}  // namespace
