// The test program's entry: GoogleTest with the program's log on a file of
// its own, or, when started by a test with a child argument, one of the
// small jobs that must run in a process of their own.
#include <windows.h>

#include "scanner/logwriter.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

struct LogChildArgs {
  int first;
  int count;
};

DWORD WINAPI LogLines(void* p) {
  auto* a = static_cast<LogChildArgs*>(p);
  for (int i = 0; i < a->count; ++i) LogPrintf("child line %d", a->first + i);
  return 0;
}

// --child-log <path> <lines per thread> <stop 0|1> <exit code>: four
// threads log, the main thread stops the log or not, and returns.
int ChildLog(WCHAR** argv) {
  g_logWriter.Init(argv[2]);
  int perThread = scantest::ToInt(argv[3]);
  LogChildArgs args[4];
  HANDLE threads[4];
  for (int t = 0; t < 4; ++t) {
    args[t] = {t * perThread, perThread};
    threads[t] = CreateThread(nullptr, 0, LogLines, &args[t], 0, nullptr);
  }
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  if (scantest::ToInt(argv[4])) StopLogFile();
  return scantest::ToInt(argv[5]);
}

// --child-gate <process id> <0 reset | 1 set>: switches another process's
// log gate through its name.
int ChildGate(WCHAR** argv) {
  HANDLE gate = OpenEventW(EVENT_MODIFY_STATE, FALSE, CLogWriter::GateEventName(DWORD(scantest::ToInt(argv[2]))));
  if (!gate) return 2;
  BOOL ok = scantest::ToInt(argv[3]) ? SetEvent(gate) : ResetEvent(gate);
  CloseHandle(gate);
  return ok ? 0 : 3;
}

}  // namespace

extern "C" int wmain(int argc, WCHAR** argv) {
  if (argc == 6 && lstrcmpW(argv[1], L"--child-log") == 0) return ChildLog(argv);
  if (argc == 4 && lstrcmpW(argv[1], L"--child-gate") == 0) return ChildGate(argv);

  wintest::InitGoogleTest(argc, argv);
  scantest::StartTestLog(!scantest::InTestRunOfAParent());
  int result = RUN_ALL_TESTS();
  scantest::StopTestLog();
  return result;
}
