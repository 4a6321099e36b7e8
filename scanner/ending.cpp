#include "scanner/ending.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "scanner/display.h"
#include "scanner/fixitems.h"
#include "scanner/logwriter.h"

namespace {

volatile LONG g_ending = 0;
// The way to the thread that ends the program from a signal handler or
// from the handler of a lost X display, neither of which may make a Win32
// call: a signal handler may only write to a pipe. A byte is the signal's
// number, or kDisplayLost.
int g_signalPipe[2] = {-1, -1};
constexpr unsigned char kDisplayLost = 0;

// Whether the log's end is written, for a thread that may make no Win32
// call. Never destroyed: the program may be ending on another thread while
// the run time's exit handlers run.
struct LogEnd {
  std::mutex lock;
  std::condition_variable written;
  bool done = false;
};

LogEnd& TheLogEnd() {
  static LogEnd* end = new LogEnd;
  return *end;
}

void AskTheEndingThread(unsigned char number) {
  const int saved = errno;
  if (g_signalPipe[1] >= 0 && write(g_signalPipe[1], &number, 1) < 0) {
  }
  errno = saved;
}

void OnEndSignal(int signal) { AskTheEndingThread(static_cast<unsigned char>(signal)); }

DWORD WINAPI SignalThread(void*) {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = read(g_signalPipe[0], &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
  if (!ClaimTheEnd()) return 0;
  StopFixItems(-1);
  LogTheEnd();
  _exit(number == kDisplayLost ? kDisplayLostExitCode : kSignalExitCodeBase + number);
}

}  // namespace

void EndWithTheSignals() {
  if (pipe(g_signalPipe) != 0) {
    g_signalPipe[0] = g_signalPipe[1] = -1;
    return;
  }
  fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
  HANDLE thread = CreateThread(nullptr, 0, SignalThread, nullptr, 0, nullptr);
  if (!thread) return;
  CloseHandle(thread);
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

void FinishTheFixInHand() {
  while (!StopFixItems(50)) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void LogTheEnd() {
  g_logWriter.Finish("exit");
  LogEnd& end = TheLogEnd();
  std::lock_guard<std::mutex> hold(end.lock);
  end.done = true;
  end.written.notify_all();
}

void EndForTheLostDisplay(int waitMs) {
  AskTheEndingThread(kDisplayLost);
  LogEnd& end = TheLogEnd();
  std::unique_lock<std::mutex> hold(end.lock);
  end.written.wait_for(hold, std::chrono::milliseconds(waitMs), [&end] { return end.done; });
}

bool ClaimTheEnd() { return InterlockedCompareExchange(&g_ending, 1, 0) == 0; }
