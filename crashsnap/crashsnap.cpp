// The crash-dump monitor: an unhandled-exception filter that hands the
// crash to a waiting thread of its own, which writes the minidump with
// dbghelp's MiniDumpWriteDump; then the process ends with the exception's
// code. The layout of the dump folder is described in crashsnap.h.
#include "crashsnap/crashsnap.h"

#include <minidumpapiset.h>
#include <shlobj.h>

#include <initializer_list>

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Everything the crash path needs is ready before any crash: it allocates
// nothing and loads nothing, since the heap or the loader may be what
// failed.
struct Monitor {
  MiniDumpWriteDumpFn write = nullptr;
  WCHAR folder[MAX_PATH + 32] = {0};  // with its trailing '\'
  WCHAR product[kCrashsnapMaxProductChars + 1] = {0};
  WCHAR windowsFolder[MAX_PATH + 2] = {0};  // with its trailing '\'
  MINIDUMP_TYPE type = MiniDumpNormal;
  DWORD waitMs = 0;
  HANDLE crashEvent = nullptr;
  HANDLE doneEvent = nullptr;
  DWORD monitorThread = 0;
  // The crash being written.
  volatile LONG crashing = 0;
  DWORD crashThread = 0;
  EXCEPTION_POINTERS* crash = nullptr;
};

Monitor g_monitor;
SRWLOCK g_startLock = SRWLOCK_INIT;
bool g_running = false;

// Letters, digits and - _ { } only: the identifier comes from the registry
// and becomes part of a file name.
void CopyProduct(const WCHAR* id, WCHAR* out) {
  int n = 0;
  for (; id && id[n] && n < kCrashsnapMaxProductChars; ++n) {
    const WCHAR c = id[n];
    const bool keep = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                      c == L'-' || c == L'_' || c == L'{' || c == L'}';
    out[n] = keep ? c : L'_';
  }
  out[n] = 0;
  if (n == 0) lstrcpyW(out, L"unknown");
}

bool MakeFolder(WCHAR* folder, size_t capacity) {
  WCHAR base[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)))
    return false;
  const int n = lstrlenW(base);
  if (n == 0 || size_t(n) + 32 > capacity) return false;
  lstrcpyW(folder, base);
  if (folder[n - 1] != L'\\') lstrcatW(folder, L"\\");
  for (const WCHAR* part : {L"Quillon", L"CrashDumps"}) {
    lstrcatW(folder, part);
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    lstrcatW(folder, L"\\");
  }
  return true;
}

void WriteDump() {
  Monitor& m = g_monitor;
  SYSTEMTIME t;
  GetLocalTime(&t);
  WCHAR path[MAX_PATH + 160];
  wsprintfW(path, L"%s%s-%04u%02u%02u-%02u%02u%02u-%lu.dmp", m.folder, m.product, unsigned(t.wYear),
            unsigned(t.wMonth), unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond),
            static_cast<unsigned long>(GetCurrentProcessId()));
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION info = {};
  info.ThreadId = m.crashThread;
  info.ExceptionPointers = m.crash;
  info.ClientPointers = FALSE;
  BOOL ok = m.write(GetCurrentProcess(), GetCurrentProcessId(), file, m.type, m.crash ? &info : nullptr, nullptr,
                    nullptr);
  if (ok) ok = FlushFileBuffers(file);
  CloseHandle(file);
  // Half a dump opens in no debugger; it would only be mistaken for one.
  if (!ok) DeleteFileW(path);
}

UINT CrashCode() {
  const EXCEPTION_POINTERS* p = g_monitor.crash;
  return p && p->ExceptionRecord ? UINT(p->ExceptionRecord->ExceptionCode) : 1;
}

DWORD WINAPI MonitorThread(void*) {
  WaitForSingleObject(g_monitor.crashEvent, INFINITE);
  WriteDump();
  SetEvent(g_monitor.doneEvent);
  // The process ends from here rather than from the crashed thread, which
  // may be the main thread of a program that Wine does not take down
  // whole from it.
  TerminateProcess(GetCurrentProcess(), CrashCode());
  return 0;
}

// Faults that a program does not recover from. Under Winelib the frames of
// the program's own code carry the C++ run time's personality routines,
// which the system's frame-based dispatch cannot go through: such a fault
// never reaches the unhandled-exception filter (the dispatch faults again,
// without end). They are taken first, before that dispatch.
bool IsFatal(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return true;
    default:
      return false;
  }
}

// The system's own libraries probe memory under handlers of their own (a
// bad pointer handed to them is answered with an error): their faults are
// left to the normal dispatch, which ends in the filter when nothing
// handles them.
bool InSystemLibrary(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return false;
  WCHAR path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  const int prefix = lstrlenW(g_monitor.windowsFolder);
  if (n < DWORD(prefix) || prefix == 0) return false;
  return CompareStringOrdinal(path, prefix, g_monitor.windowsFolder, prefix, TRUE) == CSTR_EQUAL;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers);

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  if (!record || !IsFatal(record->ExceptionCode) || InSystemLibrary(record->ExceptionAddress))
    return EXCEPTION_CONTINUE_SEARCH;
  return OnUnhandledException(pointers);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  Monitor& m = g_monitor;
  const DWORD self = GetCurrentThreadId();
  const UINT code = pointers && pointers->ExceptionRecord ? UINT(pointers->ExceptionRecord->ExceptionCode) : 1;
  if (InterlockedExchange(&m.crashing, 1) != 0) {
    // A second failure: another thread crashing while the first dump is
    // written waits for it; the monitor failing inside the dump, or the
    // first thread failing again, cannot wait for anyone.
    if (self != m.monitorThread && self != m.crashThread) WaitForSingleObject(m.doneEvent, m.waitMs);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
  }
  m.crashThread = self;
  m.crash = pointers;
  if (self == m.monitorThread) {
    WriteDump();
  } else {
    SetEvent(m.crashEvent);
    WaitForSingleObject(m.doneEvent, m.waitMs);
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

bool Start(const WCHAR* productId, int dumpType, int waitSeconds) {
  Monitor& m = g_monitor;
  HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
  if (!dbghelp) return false;
  m.write = reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (!m.write || !MakeFolder(m.folder, sizeof(m.folder) / sizeof(m.folder[0]))) {
    FreeLibrary(dbghelp);
    return false;
  }
  CopyProduct(productId, m.product);
  m.type = MINIDUMP_TYPE(dumpType);
  m.waitMs = DWORD(waitSeconds > 0 ? waitSeconds : kCrashsnapDefaultWaitSeconds) * 1000;
  m.crashEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (m.crashEvent && m.doneEvent) thread = CreateThread(nullptr, 0, MonitorThread, nullptr, 0, &m.monitorThread);
  if (!thread) {
    if (m.crashEvent) CloseHandle(m.crashEvent);
    if (m.doneEvent) CloseHandle(m.doneEvent);
    m.crashEvent = m.doneEvent = nullptr;
    FreeLibrary(dbghelp);
    return false;
  }
  CloseHandle(thread);
  const UINT n = GetWindowsDirectoryW(m.windowsFolder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) m.windowsFolder[0] = 0;
  else if (m.windowsFolder[n - 1] != L'\\') lstrcatW(m.windowsFolder, L"\\");
  SetUnhandledExceptionFilter(OnUnhandledException);
  AddVectoredExceptionHandler(1, OnException);
  return true;
}

}  // namespace

extern "C" int WINAPI ZynOpenDumpMonitorEx2(int version, const WCHAR* productId, int dumpType, int waitSeconds) {
  if (version != kCrashsnapVersion) return 0;
  AcquireSRWLockExclusive(&g_startLock);
  if (!g_running) g_running = Start(productId, dumpType, waitSeconds);
  const bool running = g_running;
  ReleaseSRWLockExclusive(&g_startLock);
  return running ? 1 : 0;
}
