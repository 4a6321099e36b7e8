#include "scanner/ending.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "scanner/fixitems.h"
#include "scanner/logwriter.h"

namespace {

volatile LONG g_ending = 0;
// The signal handler's way to the thread that ends the program: a signal
// handler may only write to a pipe.
int g_signalPipe[2] = {-1, -1};

void OnEndSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  if (write(g_signalPipe[1], &number, 1) < 0) {
  }
  errno = saved;
}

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
  LogPrintf("exit");
  StopLogFile();
  _exit(kSignalExitCodeBase + number);
}

}  // namespace

void EndWithTheSignals() {
  if (pipe(g_signalPipe) != 0) return;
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

bool ClaimTheEnd() { return InterlockedCompareExchange(&g_ending, 1, 0) == 0; }
