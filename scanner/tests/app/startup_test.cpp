// The program's start-up: the crash-dump hook's product identifier from the
// registry or built in, the hook's library and export missing, and the
// program run as a process of its own: a second start that brings back the
// minimised first, a start without the crash-dump library, and a start on
// a Windows that reports version 5.
#include <windows.h>

#include <string>

#include "scanner/deployment.h"
#include "scanner/startup.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CStringW;
using scantest::Utf8;

// The path is relative to HKEY_LOCAL_MACHINE. Writing and deleting both build it here, so the key
// that is removed is the key that was written.
CStringW ProductIdKeyPath() {
  CStringW path(L"SOFTWARE\\Classes\\CLSID\\");
  path += kDumpComponentClsid;
  path += L"\\Implemented Categories\\";
  path += kDumpCategoryGuid;
  return path;
}

// The deployment's key with one value written, removed afterwards.
class ProductIdKey {
 public:
  // Deleting first clears a key left by an interrupted run, so a test can begin without the value.
  // The result is ignored, since the key is usually absent.
  ProductIdKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, ProductIdKeyPath()); }
  ~ProductIdKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, ProductIdKeyPath()); }
  // Type, data and size go to the registry as given, so a test can store a value that is not a
  // terminated text. A key that cannot be created or written gives false.
  bool Put(DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ProductIdKeyPath(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return false;
    LONG r = RegSetValueExW(key, kDumpProductIdValue, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
  }
  bool PutText(const CStringW& text) {
    // The size is in bytes and includes the terminator: "{ABC-123}" has 9 characters, so (9 + 1) *
    // 2 = 20 bytes.
    return Put(REG_SZ, text.GetString(), DWORD((text.GetLength() + 1) * sizeof(WCHAR)));
  }
};

// What the monitor thread handed to the crash-dump entry point.
struct MonitorCall {
  int calls = 0;
  int version = 0;
  std::string productId;
  int dumpType = 0;
  int waitSeconds = 0;
};
// The entry point has no context argument through which a recorder could be passed, so the record
// is global.
MonitorCall g_monitorCall;

int WINAPI RecordingMonitor(int version, const WCHAR* productId, int dumpType, int waitSeconds) {
  ++g_monitorCall.calls;
  g_monitorCall.version = version;
  // A null identifier is recorded as a visible text, so the comparison fails with a message
  // instead of the conversion reading a null pointer.
  g_monitorCall.productId = productId ? Utf8(productId) : "(null)";
  g_monitorCall.dumpType = dumpType;
  g_monitorCall.waitSeconds = waitSeconds;
  return 1;
}

// Calls the thread's body directly on the test's thread, with the recorder as its parameter, so
// the record can be read as soon as it returns. The reset before it makes a count of 1 hold for
// each row.
MonitorCall RunMonitorThreadBody() {
  g_monitorCall = MonitorCall();
  EXPECT_EQ(DumpMonitorThreadProc(reinterpret_cast<void*>(&RecordingMonitor)), 0u);
  return g_monitorCall;
}

CStringW Repeat(WCHAR c, int n) {
  CStringW s;
  for (int i = 0; i < n; ++i) s += c;
  return s;
}

TEST(DumpMonitor, ProductIdFromTheRegistryOrBuiltIn) {
  ProductIdKey key;
  const std::string builtIn = Utf8(kBuiltInProductId);
  ASSERT_EQ(builtIn.size(), 32u);
  struct Row {
    const char* what;
    bool write;
    CStringW value;
    std::string expect;
  };
  // With the terminator, 63 characters take 64 places (128 bytes) and 64 take 65 (130 bytes), so
  // the pair lies on either side of the limit.
  const CStringW fits = Repeat(L'a', 63), tooLong = Repeat(L'b', 64);
  // The row without a key must stay first: nothing deletes the value between rows, so a later one
  // would read what the row before it wrote.
  const Row rows[] = {
      {"no key", false, CStringW(), builtIn},
      {"a short text", true, L"{ABC-123}", "{ABC-123}"},
      {"63 characters: the room is full", true, fits, Utf8(fits)},
      {"64 characters do not fit", true, tooLong, builtIn},
      {"an empty text", true, L"", ""},
  };
  for (const Row& r : rows) {
    if (r.write) {
      ASSERT_TRUE(key.PutText(r.value)) << r.what;
    }
    const MonitorCall call = RunMonitorThreadBody();
    EXPECT_EQ(call.calls, 1) << r.what;
    EXPECT_EQ(call.version, 1) << r.what;
    EXPECT_EQ(call.productId, r.expect) << r.what;
    EXPECT_EQ(call.dumpType, 0x12000) << r.what;
    EXPECT_EQ(call.waitSeconds, 300) << r.what;
  }
}

TEST(DumpMonitor, AnyValueTypeIsReadAsText) {
  ProductIdKey key;
  // REG_BINARY without a terminator: the zero-filled room ends it.
  const WCHAR raw[] = {L'x', L'y', L'z'};
  ASSERT_TRUE(key.Put(REG_BINARY, raw, sizeof(raw)));
  CStringW text(L"before");
  EXPECT_EQ(ReadDumpProductId(text), 1);
  EXPECT_EQ(Utf8(text), "xyz");
}

// Two failures are tried: first no key, as the constructor has just deleted it, then a value one
// character too long. Both must return 0 and leave the caller's text alone.
TEST(DumpMonitor, FailedReadLeavesTheTextAsItWas) {
  ProductIdKey key;
  CStringW text(L"before");
  EXPECT_EQ(ReadDumpProductId(text), 0);
  EXPECT_EQ(Utf8(text), "before");
  ASSERT_TRUE(key.PutText(Repeat(L'c', 64)));
  EXPECT_EQ(ReadDumpProductId(text), 0);
  EXPECT_EQ(Utf8(text), "before");
}

TEST(DumpMonitor, MissingLibraryOrExportStartsNothing) {
  EXPECT_EQ(StartDumpMonitor(L"C:\\no-such-folder\\crashsnap.dll"), -1);
  // A library that loads but has no such export.
  EXPECT_EQ(StartDumpMonitor(L"shlwapi.dll"), -1);
}

// The program as a process.

bool MutexExists() {
  // The mutex is opened and not created, so the probe cannot itself become the instance it looks
  // for.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kSingleInstanceMutex);
  if (!mutex) return false;
  // A handle left open would keep the mutex alive after the program's end, and later checks would
  // still find it.
  CloseHandle(mutex);
  return true;
}

std::string ReadText(const CStringW& path) {
  return scantest::Exists(path) ? scantest::ReadBytes(path) : std::string();
}

// Counts a message only where a line or the log ends right after it. In "1]entry\r\n2]entry" the
// matches end at 7, on '\r', and at 16, the log's size, so the count is 2; "]entry2" would not
// count. The message must not be empty, or the search would never advance.
int CountLines(const std::string& log, const std::string& message) {
  int n = 0;
  for (size_t at = 0; (at = log.find(message, at)) != std::string::npos; at += message.size()) {
    const size_t end = at + message.size();
    if (end == log.size() || log[end] == '\r' || log[end] == '\n') ++n;
  }
  return n;
}

TEST(ProgramStart, SecondStartRestoresTheFirstAndEnds) {
  // With an instance already running, the first start here would itself be a second one.
  ASSERT_FALSE(MutexExists()) << "another instance runs";
  apptest::Installation install;
  apptest::ProgramRun first(install.Program());
  ASSERT_TRUE(first.Started());
  HWND wnd = apptest::WaitForOtherWindow(kMainWindowTitle);
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(MutexExists());
  ShowWindow(wnd, SW_MINIMIZE);
  // The window belongs to another process, so its state is polled; the second start must find it
  // minimised or the restore proves nothing.
  ASSERT_TRUE(apptest::WaitUntil([&] { return IsIconic(wnd) != FALSE; }, 5000));

  apptest::ProgramRun second(install.Program());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Wait(20000), 0);
  EXPECT_TRUE(apptest::WaitUntil([&] { return !IsIconic(wnd); }, 5000)) << "the first stayed minimised";
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(apptest::WaitForOtherWindow(kMainWindowTitle, 100), wnd) << "one main window only";

  // Posting returns at once, so the wait below must come before the log and the mutex are checked.
  PostMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(20000), 0);
  const std::string log = ReadText(install.LogPath());
  // Both starts share this installation, so one entry also shows that the second start logged
  // none.
  EXPECT_EQ(CountLines(log, "]entry"), 1) << log;
  EXPECT_EQ(CountLines(log, "]exit"), 1) << log;
  EXPECT_FALSE(MutexExists()) << "the mutex outlived its process";
}

TEST(ProgramStart, RunsOnWithoutTheCrashDumpLibrary) {
  ASSERT_FALSE(MutexExists()) << "another instance runs";
  apptest::Installation install(false);
  apptest::DllFolderWithout dlls({"crashsnap.dll.so"});
  ASSERT_FALSE(dlls.UnixPath().empty());
  // Wine searches the folders in WINEDLLPATH for its DLLs, so an empty path, ruled out above,
  // would not test the missing library.
  apptest::ProgramRun run(install.Program(), {"WINEDLLPATH=" + dlls.UnixPath()});
  ASSERT_TRUE(run.Started());
  HWND wnd = apptest::WaitForOtherWindow(kMainWindowTitle);
  ASSERT_NE(wnd, nullptr) << "no main dialog without crashsnap.dll";
  EXPECT_TRUE(IsWindowVisible(wnd));
  PostMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Wait(20000), 0);
  const std::string log = ReadText(install.LogPath());
  EXPECT_EQ(CountLines(log, "]entry"), 1) << log;
  EXPECT_EQ(CountLines(log, "]exit"), 1) << log;
}

// Wine answers GetVersionExW for a program by the version named under
// its name in the AppDefaults key.
class ReportedVersion {
 public:
  ReportedVersion(const WCHAR* exeName, const WCHAR* version) {
    // Kept as a member because the destructor deletes the same key.
    m_key = CStringW(L"Software\\Wine\\AppDefaults\\") + exeName;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    // Stays false when the key could not be created or written; tests check Set() before starting
    // the program, which would otherwise run under the usual version.
    m_set = RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                           DWORD((lstrlenW(version) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~ReportedVersion() { RegDeleteTreeW(HKEY_CURRENT_USER, m_key); }
  bool Set() const { return m_set; }

 private:
  CStringW m_key;
  bool m_set = false;
};

TEST(ProgramStart, OldWindowsGetsTheMessageAndNothingElse) {
  ASSERT_FALSE(MutexExists()) << "another instance runs";
  // Must be written before the program starts and live until it ends. The setting goes by program
  // name, so the installation below uses this same name, and programs under other names keep their
  // version.
  ReportedVersion xp(L"quillonxp.exe", L"winxp64");
  ASSERT_TRUE(xp.Set());
  apptest::Installation install(true, L"quillonxp.exe.so");
  apptest::ProgramRun run(install.Program());
  ASSERT_TRUE(run.Started());
  HWND box = apptest::WaitForOtherWindow(L"提示");
  ASSERT_NE(box, nullptr) << "no message box";
  WCHAR text[128] = {};
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    WCHAR cls[32] = {};
    GetClassNameW(child, cls, 32);
    // A static control without text, such as one that holds an icon, is passed over until one with
    // text is found. If none is, the comparison below fails.
    if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextW(child, text, 128) > 0) break;
  }
  EXPECT_EQ(Utf8(text), "抱歉,工具暂不支持当前操作系统!");
  // While the box is shown: no instance guard, no log, no main window.
  EXPECT_FALSE(MutexExists());
  EXPECT_EQ(CountLines(ReadText(install.LogPath()), "]entry"), 0);
  EXPECT_EQ(apptest::WaitForOtherWindow(kMainWindowTitle, 100), nullptr);
  // IDOK with a zero high word is what a click on the OK button sends.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(run.Wait(20000), 0);
  // Checked again after the end, since the program must not carry on with its start once the box
  // is closed.
  EXPECT_EQ(CountLines(ReadText(install.LogPath()), "]entry"), 0);
}

}  // namespace
