// The crash-dump library as the program uses it: loaded by bare file name,
// its export called on a thread of its own with the program's arguments.
// Child processes of this program then crash on purpose; each must end
// with the exception's code and leave one minidump, which dbghelp's own
// reader takes apart (exception, crashing thread, modules).
#include <windows.h>
#include <minidumpapiset.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "crashsnap/crashsnap.h"
#include "platform/platform.h"
#include "platform/tests/win32_test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

using platform::CStringA;
using platform::CStringW;

namespace {

using wintest::Utf8;

// Rebuilds the path that the library's MakeFolder composes, trailing backslash included, so the
// two must change together. Nothing is created here: when no dump was ever written the folder may
// be missing, and DumpsOf then simply finds nothing.
CStringW DumpFolder() {
  WCHAR base[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
  CStringW folder(base);
  folder += L"\\Quillon\\CrashDumps\\";
  return folder;
}

// The dash after the product in the pattern keeps CrashTest-1234-1 from also matching the dumps of
// CrashTest-1234-10.
std::vector<CStringW> DumpsOf(const CStringW& product) {
  std::vector<CStringW> found;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(DumpFolder() + product + L"-*.dmp", &d);
  if (f == INVALID_HANDLE_VALUE) return found;
  do found.push_back(DumpFolder() + d.cFileName);
  while (FindNextFileW(f, &d));
  FindClose(f);
  return found;
}

void RemoveDumpsOf(const CStringW& product) {
  // DumpsOf has closed its search and returned the full list before the first deletion, so
  // deleting does not disturb the enumeration.
  for (const CStringW& p : DumpsOf(product)) DeleteFileW(p);
}

// ---- the child's side ----

PFN_ZynOpenDumpMonitorEx2 g_entry = nullptr;
const WCHAR* g_product = nullptr;
// Stays -1 until the export has answered. Child reads it only after waiting for the StartMonitor
// thread, so it needs no lock.
int g_started = -1;

// As the program's start-up does it: the call on a thread of its own.
DWORD WINAPI StartMonitor(void*) {
  g_started = g_entry(1, g_product, 0x12000, 300);
  return 0;
}

// Must run before the fault, on the thread that is about to crash: the parent later compares this
// number with the thread named in the dump.
void WriteThreadId(const WCHAR* path) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  char text[16];
  // The largest DWORD, 4294967295, takes ten digits and a terminator, which fits in 16. The
  // returned length leaves the terminator out, so the file holds digits only.
  DWORD n = DWORD(wsprintfA(text, "%lu", static_cast<unsigned long>(GetCurrentThreadId())));
  DWORD put = 0;
  WriteFile(f, text, n, &put, nullptr);
  CloseHandle(f);
}

const WCHAR* g_tidFile = nullptr;

void CrashHere() {
  WriteThreadId(g_tidFile);
  // The outer volatile hides from the compiler that the pointer is null, the inner one keeps the
  // store from being dropped; without them the fault could be optimized away.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Recursion without an end, on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Deeper(int n) {
  // Each level uses at least these 256 bytes of stack. Reading pad after the inner call returns
  // keeps the frame alive and stops the recursion from being turned into a loop.
  volatile char pad[256];
  pad[0] = char(n);
  return Deeper(n + 1) + pad[0];
}
#pragma GCC diagnostic pop

DWORD WINAPI CrashingWorker(void* overflow) {
  if (overflow) {
    // Written before the recursion starts, since no stack is left for it afterwards.
    WriteThreadId(g_tidFile);
    return DWORD(Deeper(0));
  }
  CrashHere();
  return 0;
}

// --child <mode> <product> <thread id file>: starts the monitor, then
// crashes (main, twice, worker, overflow), returns 7 (clean) or has the
// system's libraries probe bad pointers and returns 8 (probe).
int Child(const WCHAR* mode, const WCHAR* product, const WCHAR* tidFile) {
  g_product = product;
  g_tidFile = tidFile;
  HMODULE lib = LoadLibraryW(L"crashsnap.dll");
  // Small exit codes tell the parent how far the child got: 2 to 5 are failed setup steps, 6 a
  // worker that outlived its crash, 9 a probe with a wrong answer. None can be mistaken for the
  // exception codes the tests expect.
  if (!lib) return 2;
  g_entry = reinterpret_cast<PFN_ZynOpenDumpMonitorEx2>(reinterpret_cast<void*>(GetProcAddress(lib, "ZynOpenDumpMonitorEx2")));
  if (!g_entry) return 3;
  HANDLE t = CreateThread(nullptr, 0, StartMonitor, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  if (g_started != 1) return 4;
  // The second call passes another product, type and wait. It must answer 1 without applying them,
  // so the dump still carries the first product's name.
  if (lstrcmpW(mode, L"twice") == 0 && g_entry(1, L"other", 0, 1) != 1) return 5;
  if (lstrcmpW(mode, L"clean") == 0) return 7;
  if (lstrcmpW(mode, L"probe") == 0) {
    // Faults that the system's own code takes and answers as errors.
    const bool bad = IsBadReadPtr(reinterpret_cast<void*>(16), 4) && IsBadWritePtr(reinterpret_cast<void*>(16), 4) &&
                     lstrlenW(reinterpret_cast<const WCHAR*>(16)) == 0;
    return bad ? 8 : 9;
  }
  if (lstrcmpW(mode, L"main") == 0 || lstrcmpW(mode, L"twice") == 0) CrashHere();
  const bool overflow = lstrcmpW(mode, L"overflow") == 0;
  // The address of g_started is only a non-null marker that selects the overflow; the worker never
  // reads through it.
  HANDLE w = CreateThread(nullptr, 0, CrashingWorker, overflow ? &g_started : nullptr, 0, nullptr);
  // Not expected to return: the monitor ends the whole process while the main thread is still
  // blocked here.
  WaitForSingleObject(w, INFINITE);
  return 6;
}

// ---- the parent's side ----

struct ChildRun {
  DWORD exitCode = 0;
  DWORD pid = 0;
  // False both when the process could not be started and when it overran its time, so the tests
  // check it before they look at exitCode.
  bool ended = false;
};

ChildRun RunChild(const WCHAR* mode, const CStringW& product, const CStringW& tidFile) {
  ChildRun run;
  const CStringW program = wintest::SelfProgramPath();
  CStringW cmd;
  // Mode and product go in unquoted and must hold no blanks, or the child would not see the five
  // arguments that wmain looks for.
  cmd.Format(L"\"%s\" --child %s %s \"%s\"", program.GetString(), mode, product.GetString(), tidFile.GetString());
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command line, so it gets a mutable copy; the + 1 takes the
  // terminating null along.
  std::vector<WCHAR> line(cmd.GetString(), cmd.GetString() + cmd.GetLength() + 1);
  if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return run;
  run.pid = pi.dwProcessId;
  run.ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
  if (!run.ended) TerminateProcess(pi.hProcess, 99);
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return run;
}

// Answers 0 when the file is missing or does not start with a digit. No thread has the id 0, so
// callers can treat it as a failure.
DWORD ReadThreadId(const CStringW& path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  char text[16] = {0};
  DWORD got = 0;
  ReadFile(f, text, sizeof(text) - 1, &got, nullptr);
  CloseHandle(f);
  DWORD id = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) id = id * 10 + DWORD(*p - '0');
  return id;
}

// A minidump mapped for dbghelp's reader.
class MappedDump {
 public:
  // Stops at the first step that fails and leaves the later members null; Ok() must be checked
  // before Base() or Text() is used.
  explicit MappedDump(const CStringW& path) {
    m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return;
    m_map = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m_map) m_base = MapViewOfFile(m_map, FILE_MAP_READ, 0, 0, 0);
  }
  ~MappedDump() {
    if (m_base) UnmapViewOfFile(m_base);
    if (m_map) CloseHandle(m_map);
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }
  // The result points into the mapped view and is valid only as long as this object lives. Null
  // means the stream is absent or shorter than T.
  template <class T>
  T* Stream(ULONG type) {
    void* p = nullptr;
    ULONG size = 0;
    PMINIDUMP_DIRECTORY dir = nullptr;
    if (!m_base || !m_read || !m_read(m_base, type, &dir, &p, &size) || size < sizeof(T)) return nullptr;
    return static_cast<T*>(p);
  }
  CStringW Text(RVA rva) {
    // An RVA counts from the start of the dump file, hence base plus rva. Length is in bytes: 4
    // means two characters.
    auto* s = reinterpret_cast<const MINIDUMP_STRING*>(static_cast<const BYTE*>(m_base) + rva);
    return CStringW(s->Buffer, int(s->Length / sizeof(WCHAR)));
  }
  bool Ok() const { return m_base != nullptr && m_read != nullptr; }
  const BYTE* Base() const { return static_cast<const BYTE*>(m_base); }

 private:
  using ReadFn = BOOL(WINAPI*)(PVOID, ULONG, PMINIDUMP_DIRECTORY*, void**, ULONG*);
  HANDLE m_file = INVALID_HANDLE_VALUE;
  HANDLE m_map = nullptr;
  void* m_base = nullptr;
  ReadFn m_read = reinterpret_cast<ReadFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"dbghelp.dll"), "MiniDumpReadDumpStream")));
};

// Gives each test a product name and thread id file of its own, and clears that product's dumps
// before and after, so ExpectDump can insist on exactly one.
class CrashDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_product.Format(L"CrashTest-%lu-%d", static_cast<unsigned long>(GetCurrentProcessId()), ++s_count);
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_tidFile.Format(L"%s%s.tid", temp, m_product.GetString());
    RemoveDumpsOf(m_product);
  }
  void TearDown() override {
    RemoveDumpsOf(m_product);
    DeleteFileW(m_tidFile);
  }

  // Runs a crashing child and checks what it leaves; answers the dump.
  void ExpectDump(const WCHAR* mode, DWORD code) {
    const DWORD started = GetTickCount();
    ChildRun run = RunChild(mode, m_product, m_tidFile);
    ASSERT_TRUE(run.ended) << "the crashed process must end";
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 0x200, that is 512 ms.
    EXPECT_LT(GetTickCount() - started, 30000u);
    EXPECT_EQ(run.exitCode, code) << std::hex << run.exitCode;
    std::vector<CStringW> dumps = DumpsOf(m_product);
    ASSERT_EQ(dumps.size(), 1u);
    // <product>-<yyyymmdd>-<hhmmss>-<pid>.dmp
    const CStringW name = dumps[0].Mid(dumps[0].ReverseFind(L'\\') + 1);
    CStringW tail;
    tail.Format(L"-%lu.dmp", static_cast<unsigned long>(run.pid));
    // With product CrashTest-1234-2 (16 characters) and tail -5678.dmp (9), the name must be 16 +
    // 1 + 8 + 1 + 6 + 9 = 41 long.
    EXPECT_EQ(name.GetLength(), m_product.GetLength() + 1 + 8 + 1 + 6 + tail.GetLength()) << Utf8(name);
    EXPECT_EQ(name.Right(tail.GetLength()), tail) << Utf8(name);
    SYSTEMTIME now;
    GetLocalTime(&now);
    CStringW year;
    year.Format(L"-%04u", unsigned(now.wYear));
    EXPECT_EQ(name.Mid(m_product.GetLength(), 5), year) << Utf8(name);

    // Unmapped and closed when this function returns, before TearDown deletes the file; a handle
    // still open without delete sharing would block that.
    MappedDump dump(dumps[0]);
    ASSERT_TRUE(dump.Ok());
    EXPECT_EQ(memcmp(dump.Base(), "MDMP", 4), 0);
    const DWORD crashThread = ReadThreadId(m_tidFile);
    ASSERT_NE(crashThread, 0u);
    auto* ex = dump.Stream<MINIDUMP_EXCEPTION_STREAM>(ExceptionStream);
    ASSERT_NE(ex, nullptr);
    // The monitor's thread writes the dump, yet the exception must be attributed to the thread
    // that faulted.
    EXPECT_EQ(ex->ThreadId, crashThread);
    EXPECT_EQ(ex->ExceptionRecord.ExceptionCode, code) << std::hex << ex->ExceptionRecord.ExceptionCode;
    auto* threads = dump.Stream<MINIDUMP_THREAD_LIST>(ThreadListStream);
    ASSERT_NE(threads, nullptr);
    bool listed = false;
    for (ULONG i = 0; i < threads->NumberOfThreads; ++i) listed = listed || threads->Threads[i].ThreadId == crashThread;
    EXPECT_TRUE(listed) << "the crashing thread is among the dump's threads";
    auto* modules = dump.Stream<MINIDUMP_MODULE_LIST>(ModuleListStream);
    ASSERT_NE(modules, nullptr);
    bool self = false, library = false;
    for (ULONG i = 0; i < modules->NumberOfModules; ++i) {
      CStringW module = dump.Text(modules->Modules[i].ModuleNameRva);
      module.MakeLower();
      self = self || module.Find(L"crashsnap_test.exe") >= 0;
      library = library || module.Find(L"crashsnap.dll") >= 0;
    }
    EXPECT_TRUE(self);
    EXPECT_TRUE(library);
  }

  // Static because every test gets a fresh fixture object; a plain member would restart at the
  // same number each time.
  static int s_count;
  CStringW m_product;
  CStringW m_tidFile;
};
int CrashDumpTest::s_count = 0;

TEST_F(CrashDumpTest, CrashOnTheMainThreadLeavesADumpAndEndsTheProcess) {
  ExpectDump(L"main", EXCEPTION_ACCESS_VIOLATION);
}

TEST_F(CrashDumpTest, CrashOnAWorkerThread) {
  ExpectDump(L"worker", EXCEPTION_ACCESS_VIOLATION);
}

TEST_F(CrashDumpTest, StackOverflowIsDumpedByTheMonitorsOwnThread) {
  ExpectDump(L"overflow", EXCEPTION_STACK_OVERFLOW);
}

TEST_F(CrashDumpTest, ASecondCallKeepsTheFirstMonitor) {
  ExpectDump(L"twice", EXCEPTION_ACCESS_VIOLATION);
  EXPECT_TRUE(DumpsOf(L"other").empty());
}

// The monitor is running but its crash event is never set, so a normal return ends the process
// without a dump.
TEST_F(CrashDumpTest, NoCrashNoDump) {
  ChildRun run = RunChild(L"clean", m_product, m_tidFile);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 7u);
  EXPECT_TRUE(DumpsOf(m_product).empty());
}

TEST_F(CrashDumpTest, FaultsTheSystemLibrariesHandleThemselvesAreNoCrash) {
  ChildRun run = RunChild(L"probe", m_product, m_tidFile);
  ASSERT_TRUE(run.ended);
  // Had the library taken one of the probe faults for a crash, the process would have ended with
  // the access violation's code instead.
  EXPECT_EQ(run.exitCode, 8u);
  EXPECT_TRUE(DumpsOf(m_product).empty());
}

TEST_F(CrashDumpTest, ProductIdentifiersBecomeSafeFileNames) {
  // A registry text is data: separators and dots must not move the dump
  // out of its folder.
  const CStringW hostile = L"..\\..\\x/y:z";
  // Each of the six dots and backslashes in front becomes one underscore, as do the slash and the
  // colon.
  const CStringW safe = L"______x_y_z";
  RemoveDumpsOf(safe);
  CStringW product = m_product;
  // TearDown cleans up by m_product, so a failed ASSERT that returns early still removes the dumps
  // under the replaced name.
  m_product = safe;
  ChildRun run = RunChild(L"main", hostile, m_tidFile);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(DumpsOf(safe).size(), 1u);
  RemoveDumpsOf(safe);
  m_product = product;
}

TEST(CrashSnapEntry, UnknownVersionStartsNothing) {
  HMODULE lib = LoadLibraryW(L"crashsnap.dll");
  ASSERT_NE(lib, nullptr);
  auto entry = reinterpret_cast<PFN_ZynOpenDumpMonitorEx2>(
      reinterpret_cast<void*>(GetProcAddress(lib, "ZynOpenDumpMonitorEx2")));
  ASSERT_NE(entry, nullptr);
  // The call returns the filter it replaces. Clearing it first means that a null from the second
  // call proves none was installed, while that call also restores the old one.
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
  for (int version : {0, 2, -1}) EXPECT_EQ(entry(version, L"x", 0x12000, 300), 0) << version;
  EXPECT_EQ(SetUnhandledExceptionFilter(before), nullptr) << "no filter was put in place";
}

}  // namespace

extern "C" int wmain(int argc, WCHAR** argv) {
  // Checked before the test framework starts, so that a child only plays its part and runs no
  // tests itself.
  if (argc == 5 && lstrcmpW(argv[1], L"--child") == 0) return Child(argv[2], argv[3], argv[4]);
  wintest::InitGoogleTest(argc, argv);
  return RUN_ALL_TESTS();
}
