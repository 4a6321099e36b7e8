/*
 * Builds and tears down what the scanner tests stand on: scratch folders, links, drives, engine
 * copies, the test log, and threads and processes to run code in. Most helpers are objects whose
 * constructor changes the file system and whose destructor undoes it, so their scope decides how
 * long the change lasts. Engine folders are the exception: they sit in one keyed list until
 * StopTestLog empties it. StartTestLog has to run before TestLogPath or FlushedLog, which read the
 * path it sets. Recorder and HeldRecycle are called on other threads, so they guard their lists
 * with a critical section and signal progress through events.
 */
#include "scanner/tests/test_support.h"

#include <shlobj.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "holdbay/holdbay.h"
#include "scanner/logwriter.h"

namespace scantest {

const char kEquationRtf[] = "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}";
const char kEquationVirus[] = "RTF.Exploit.EquationEditor";

// Reading stops at the first character that is no digit, so "-12x" gives -12, and null or a text
// without a leading number gives 0. The digits must fit an int.
int ToInt(const WCHAR* text) {
  int sign = 1, n = 0;
  if (text && *text == L'-') sign = -1, ++text;
  while (text && *text >= L'0' && *text <= L'9') n = n * 10 + (*text++ - L'0');
  return sign * n;
}

TempFolder::TempFolder(const char* tag) {
  static LONG counter = 0;
  WCHAR tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // Wine hands out the same few process ids run after run: the start time
  // keeps the folders of two runs apart.
  static const DWORD started = GetTickCount();
  // With tag "log", process 32, start time 0x1a2b and the first folder, the name is
  // quillon-core-log-32-1a2b-1. The sweep in StartTestLog searches for the same "quillon-core-"
  // prefix, so the two must change together.
  m_path.Format(L"%squillon-core-%S-%u-%x-%d", tmp, tag, unsigned(GetCurrentProcessId()), unsigned(started),
                int(InterlockedIncrement(&counter)));
  // CreateDirectoryW fails on a folder that exists, so a leftover of the same name would otherwise
  // pass its old files on to the test.
  RemoveTree(m_path);
  CreateDirectoryW(m_path, nullptr);
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

CStringW TempFolder::operator/(const WCHAR* relative) const { return m_path + L"\\" + relative; }

// For a\b\c this creates base\a, base\a\b and base\a\b\c in turn, since CreateDirectoryW makes one
// level at a time. The base must exist; a level that is already there just makes its call fail,
// which is ignored.
void MakeFolders(const WCHAR* base, const WCHAR* relative) {
  CStringW rel(relative), at(base);
  int start = 0;
  while (start <= rel.GetLength()) {
    int end = rel.Find(L'\\', start);
    if (end < 0) end = rel.GetLength();
    at += L"\\";
    at += rel.Mid(start, end - start);
    CreateDirectoryW(at, nullptr);
    start = end + 1;
  }
}


EngineFolder::EngineFolder(const WCHAR* rules) : m_folder("engine") {
  CStringW dist = DistFolder();
  CopyFileW(dist + L"quillcore.dll", m_folder / L"quillcore.dll", FALSE);
  CopyFileW(dist + L"quillcore.ini", m_folder / L"quillcore.ini", FALSE);
  CreateDirectoryW(m_folder / L"vdb", nullptr);
  CopyFileW(dist + L"vdb\\vdb.ver", m_folder / L"vdb\\vdb.ver", FALSE);
  CStringW from = dist + rules + L"\\";
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(from + L"*.db", &d);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    CopyFileW(from + d.cFileName, m_folder / (CStringW(L"vdb\\") + d.cFileName), FALSE);
  } while (FindNextFileW(f, &d));
  FindClose(f);
}

// A destructor's body runs before its members are destroyed, so the current directory has moved
// away by the time m_folder removes the tree.
EngineFolder::~EngineFolder() {
  WCHAR tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  SetCurrentDirectoryW(tmp);
}

namespace {
// The keys are a rules folder's name, "vdb|file|cut" or "|answers". A Windows file name cannot
// hold '|', so the special engines never collide with a plain rules folder.
std::vector<std::pair<CStringW, EngineFolder*>>& Engines() {
  static std::vector<std::pair<CStringW, EngineFolder*>> engines;
  return engines;
}
}  // namespace

const EngineFolder& SharedEngine(const WCHAR* rules) {
  for (auto& e : Engines())
    if (e.first == rules) return *e.second;
  // The engine is allocated on its own, so the reference handed out stays valid when the vector
  // grows and moves its entries.
  Engines().push_back({CStringW(rules), new EngineFolder(rules)});
  return *Engines().back().second;
}

const EngineFolder& SharedEngineWithRuleFile(const WCHAR* file, int cutTo) {
  CStringW key;
  key.Format(L"vdb|%s|%d", file, cutTo);
  for (auto& e : Engines())
    if (e.first == key) return *e.second;
  auto* engine = new EngineFolder(L"vdb");
  const CStringW path = engine->Path() + L"\\vdb\\" + file;
  if (cutTo < 0) {
    DeleteFileW(path);
  } else {
    const std::string bytes = ReadBytes(path);
    // A cut of 0 leaves an empty file, and a cut beyond the end keeps the whole file, because
    // substr stops at the last byte.
    PutFile(path, bytes.substr(0, size_t(cutTo)));
  }
  Engines().push_back({key, engine});
  return *engine;
}

const EngineFolder& SharedAnswerEngine() {
  const CStringW key = L"|answers";
  for (auto& e : Engines())
    if (e.first == key) return *e.second;
  auto* engine = new EngineFolder(L"vdb");
  // FALSE lets the copy replace the quillcore.dll that the EngineFolder constructor has just put
  // there.
  CopyFileW(DistFolder() + L"scanner_test_answers.dll.so", engine->Path() + L"\\quillcore.dll", FALSE);
  Engines().push_back({key, engine});
  return *engine;
}

// References from the SharedEngine functions are dead after this. A later request finds the list
// empty and builds a new folder.
void RemoveSharedEngines() {
  for (auto& e : Engines()) delete e.second;
  Engines().clear();
}

FolderLink::FolderLink(const WCHAR* link, const WCHAR* target) {
  const std::string unixTarget = UnixPath(target);
  // The link's own folder exists; its name does not yet.
  CStringW linkPath(link);
  // For C:\t\link the cut is 4: the folder C:\t is turned into its Unix path and "link" is
  // appended. The full path is not converted because nothing exists under that name yet.
  const int cut = linkPath.ReverseFind(L'\\');
  const std::string unixFolder = cut > 0 ? UnixPath(linkPath.Left(cut)) : std::string();
  if (!unixTarget.empty() && !unixFolder.empty()) {
    CStringA name = platform::WideToUtf8(linkPath.GetString() + cut + 1, linkPath.GetLength() - cut - 1);
    std::string path = unixFolder + "/" + name.GetString();
    if (symlink(unixTarget.c_str(), path.c_str()) == 0) m_link = path;
  }
}

bool FolderLink::GiveTo(unsigned uid) {
  // lchown changes the link itself where chown would follow it to the target. The number serves as
  // both user and group.
  return !m_link.empty() && lchown(m_link.c_str(), uid_t(uid), gid_t(uid)) == 0;
}

FolderLink::~FolderLink() {
  if (!m_link.empty()) unlink(m_link.c_str());
}

ShellFolderLink::ShellFolderLink(const KNOWNFOLDERID& folder, const std::string& target) {
  PWSTR path = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(folder, 0, nullptr, &path)) && path) m_path = path;
  CoTaskMemFree(path);
  const std::string link = m_path.IsEmpty() ? std::string() : UnixPath(m_path);
  // If the real folder cannot be put aside, nothing has changed and Ok() stays false. If the link
  // then fails, the folder is renamed back.
  if (link.empty() || rename(link.c_str(), (link + ".aside").c_str()) != 0) return;
  if (symlink(target.c_str(), link.c_str()) == 0)
    m_link = link;
  else
    rename((link + ".aside").c_str(), link.c_str());
}

ShellFolderLink::~ShellFolderLink() {
  if (m_link.empty()) return;
  // The link has to go first: rename cannot put a folder in the place of a symbolic link.
  unlink(m_link.c_str());
  rename((m_link + ".aside").c_str(), m_link.c_str());
}

FakeDrive::FakeDrive(const WCHAR* folder) {
  const std::string cRoot = UnixPath(L"C:\\");
  const std::string target = UnixPath(folder);
  if (!cRoot.empty() && !target.empty()) {
    std::string devices(cRoot);
    size_t at = devices.find("/dosdevices/");
    if (at != std::string::npos) {
      // "/dosdevices/" is 12 characters long, so this keeps the path up to and including its last
      // slash. Letter Q then adds "q:".
      devices.resize(at + 12);
      for (WCHAR l = L'P'; l <= L'Y'; ++l) {
        const WCHAR root[4] = {l, L':', L'\\', 0};
        if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
        std::string link = devices + char('a' + (l - L'A')) + ":";
        if (symlink(target.c_str(), link.c_str()) == 0) {
          m_letter = l;
          m_link = link;
        }
        // Only the first free letter is tried. If its link cannot be made, m_letter stays 0 and
        // Ok() is false.
        break;
      }
    }
  }
}

FakeDrive::~FakeDrive() {
  if (!m_link.empty()) unlink(m_link.c_str());
}

CStringW FakeDrive::Root() const {
  const WCHAR root[3] = {m_letter, L':', 0};
  return CStringW(root);
}

namespace {
TempFolder* g_logFolder = nullptr;
CStringW* g_logPath = nullptr;
}  // namespace

// Without a buffer the call answers the size needed, including the terminator, and 0 for a
// variable that is not set.
bool InTestRunOfAParent() { return GetEnvironmentVariableW(kTestRunSwitch, nullptr, 0) > 0; }

void StartTestLog(bool sweepEarlierRuns) {
  // Folders of earlier runs that could not be removed then (a test that
  // leaves a parked worker keeps its search handles open until the end).
  WCHAR tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  WIN32_FIND_DATAW d;
  HANDLE f = sweepEarlierRuns ? FindFirstFileW(CStringW(tmp) + L"quillon-core-*", &d) : INVALID_HANDLE_VALUE;
  if (f != INVALID_HANDLE_VALUE) {
    do RemoveTree(CStringW(tmp) + d.cFileName);
    while (FindNextFileW(f, &d));
    FindClose(f);
  }
  // Created after the sweep, whose pattern would match this folder too.
  g_logFolder = new TempFolder("log");
  g_logPath = new CStringW(*g_logFolder / L"quillon.log");
  g_logWriter.Init(*g_logPath);
}

// The log is stopped before its folder is deleted. g_logPath is kept, so TestLogPath still answers
// afterwards.
void StopTestLog() {
  RemoveSharedEngines();
  StopLogFile();
  delete g_logFolder;
  g_logFolder = nullptr;
}

const CStringW& TestLogPath() { return *g_logPath; }

// Polls up to 500 times, 10 ms apart, so about five seconds; after that it returns the log as it
// stands, without the marker. Each marker has a new, higher number, so one from an earlier call
// cannot end the wait.
std::string FlushedLog() {
  static LONG counter = 0;
  char marker[64];
  wsprintfA(marker, "test log marker %d", int(InterlockedIncrement(&counter)));
  LogPrintf("%s", marker);
  for (int i = 0; i < 500; ++i) {
    std::string log = ReadBytes(TestLogPath());
    if (log.find(marker) != std::string::npos) return log;
    Sleep(10);
  }
  return ReadBytes(TestLogPath());
}

Recorder::Recorder() {
  InitializeCriticalSection(&m_cs);
  // Auto-reset: an event added between the count and the wait in WaitFor leaves it set, so that
  // wait returns at once. One signal wakes one waiter, so only one thread should wait on a
  // Recorder at a time.
  m_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

Recorder::~Recorder() {
  CloseHandle(m_changed);
  DeleteCriticalSection(&m_cs);
}

void Recorder::Add(const Event& e) {
  EnterCriticalSection(&m_cs);
  m_events.push_back(e);
  LeaveCriticalSection(&m_cs);
  SetEvent(m_changed);
}

void Recorder::OnFileScanned(CStringW path, int foundCount, int reserved) {
  Add(Event{'s', path, CStringW(), foundCount, reserved});
  // The hook runs after the event is stored and outside the lock, so its count includes this file,
  // and a hook that blocks does not keep other threads from reading the recorder.
  if (onScanned) onScanned(*this, Count('s'));
}

void Recorder::OnThreatFound(CStringW path, CStringW virusName) { Add(Event{'t', path, virusName, 0, 0}); }

void Recorder::OnThreatFixed(CStringW path, int index, int fixed) {
  Add(Event{'x', path, CStringW(), index, fixed});
  if (onFixed) onFixed(*this, index);
}

void Recorder::OnFixFinished() { Add(Event{'f', CStringW(), CStringW(), 0, 0}); }

std::vector<Recorder::Event> Recorder::Events() {
  EnterCriticalSection(&m_cs);
  std::vector<Event> copy = m_events;
  LeaveCriticalSection(&m_cs);
  return copy;
}

std::vector<CStringW> Recorder::Scanned() {
  std::vector<CStringW> paths;
  for (const Event& e : Events())
    if (e.kind == 's') paths.push_back(e.path);
  return paths;
}

int Recorder::Count(char kind) {
  int n = 0;
  for (const Event& e : Events()) n += e.kind == kind;
  return n;
}

// An event of another kind also wakes the wait, hence the new count each round. The unsigned
// subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
bool Recorder::WaitFor(char kind, int n, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (Count(kind) < n) {
    DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    WaitForSingleObject(m_changed, timeoutMs - spent);
  }
  return true;
}

Worker::Worker(CScanManager& manager, Kind kind, int scanType, IZScanStatusCallback* callback)
    : m_manager(manager), m_kind(kind), m_scanType(scanType), m_callback(callback) {
  // Started in the constructor's body, when the fields that Run reads are already set. The
  // destructor closes the handle without waiting, so join the thread before the Worker goes away.
  m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

Worker::~Worker() {
  if (m_thread) CloseHandle(m_thread);
}

bool Worker::Join(DWORD timeoutMs) { return WaitForSingleObject(m_thread, timeoutMs) == WAIT_OBJECT_0; }

DWORD WINAPI Worker::Run(void* self) {
  Worker* w = static_cast<Worker*>(self);
  if (w->m_kind == kScan)
    w->m_manager.Scan(w->m_scanType, w->m_callback);
  else
    w->m_manager.FixAll(w->m_scanType, w->m_callback);
  return 0;
}

int RunChild(const WCHAR* arguments, DWORD timeoutMs) {
  const CStringW program = wintest::SelfProgramPath();
  CStringW command;
  command.Format(L"\"%s\" %s", program, arguments);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
  if (!CreateProcessW(program, command.GetBuffer(command.GetLength()), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return -1;
  command.ReleaseBuffer();
  DWORD code = DWORD(-1);
  // A child that outlasts the timeout is left running, and the answer stays -1.
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int(code);
}

int RunChildUnix(const std::vector<std::string>& arguments) {
  const std::string unixProgram = UnixPath(wintest::SelfProgramPath());
  if (unixProgram.empty()) return -1;
  const char* loader = std::getenv("WINELOADER");
  std::vector<std::string> args = {loader && *loader ? loader : "/usr/lib/wine/wine64", unixProgram};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the process has been
  // spawned.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A Unix status keeps only the low 8 bits of the exit code, so 256 arrives as 0. A child ended
  // by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HeldRecycle::HeldRecycle() {
  InitializeCriticalSection(&m_cs);
  // Both events are manual-reset: WaitHeld succeeds even when the call came in before it, and Free
  // stays in force until the next Hold.
  m_held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_free = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

HeldRecycle::~HeldRecycle() {
  // A call still held must not outlive the object.
  Free();
  CloseHandle(m_held);
  CloseHandle(m_free);
  DeleteCriticalSection(&m_cs);
}

HRESULT STDMETHODCALLTYPE HeldRecycle::QueryInterface(REFIID, void** object) {
  if (object) *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE HeldRecycle::Quarantine(LPCWSTR path, LPCWSTR, int) {
  EnterCriticalSection(&m_cs);
  const int index = int(m_paths.size());
  m_paths.push_back(CStringW(path));
  LeaveCriticalSection(&m_cs);
  // The path is already recorded and the lock released here, so a test can read Paths() while the
  // call is held. The hold ends by itself after 60 seconds.
  if (index == m_holdAt) {
    SetEvent(m_held);
    WaitForSingleObject(m_free, 60000);
  }
  return answer ? answer(index, path) : S_OK;
}

void HeldRecycle::Hold(int index) {
  ResetEvent(m_held);
  ResetEvent(m_free);
  // Set last: with m_free still signalled from an earlier Free, a call of this index would pass
  // straight through.
  m_holdAt = index;
}

bool HeldRecycle::WaitHeld(DWORD timeoutMs) { return WaitForSingleObject(m_held, timeoutMs) == WAIT_OBJECT_0; }

void HeldRecycle::Free() { SetEvent(m_free); }

std::vector<CStringW> HeldRecycle::Paths() {
  EnterCriticalSection(&m_cs);
  std::vector<CStringW> paths = m_paths;
  LeaveCriticalSection(&m_cs);
  return paths;
}

CStringW QuarantineFolder() {
  WCHAR base[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
  return CStringW(base) + L"\\Quillon\\Quarantine\\";
}

namespace {
// A missing key reads as an empty text, and a value is cut at 1023 characters.
CStringW Profile(const CStringW& record, const WCHAR* key) {
  WCHAR buf[1024] = {0};
  GetPrivateProfileStringW(L"Quarantine", key, L"", buf, 1024, record);
  return CStringW(buf);
}
}  // namespace

std::vector<QuarantineEntry> QuarantineEntriesFor(const WCHAR* originalPath) {
  std::vector<QuarantineEntry> out;
  CStringW folder = QuarantineFolder();
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(folder + L"*.qinf", &d);
  if (f == INVALID_HANDLE_VALUE) return out;
  do {
    QuarantineEntry e;
    e.record = folder + d.cFileName;
    e.originalPath = Profile(e.record, L"OriginalPath");
    const CStringW controls = Profile(e.record, L"OriginalPathControls");
    if (!controls.IsEmpty()) {
      // HoldbayPutBackControls works on a writable copy that includes the terminator. The name as
      // read stays in place when it answers false.
      std::vector<WCHAR> path(e.originalPath.GetString(), e.originalPath.GetString() + e.originalPath.GetLength() + 1);
      if (HoldbayPutBackControls(path.data(), e.originalPath.GetLength(), controls)) e.originalPath = path.data();
    }
    // An exact comparison, case included, made only after the controls are back in the name. The
    // continue still goes through FindNextFileW in the loop's condition.
    if (e.originalPath.Compare(originalPath) != 0) continue;
    e.virusName = Profile(e.record, L"VirusName");
    e.time = Profile(e.record, L"Time");
    e.sha256 = Profile(e.record, L"SHA256");
    e.mode = Profile(e.record, L"Mode");
    CStringW size = Profile(e.record, L"Size");
    for (int i = 0; i < size.GetLength() && size.GetAt(i) >= L'0' && size.GetAt(i) <= L'9'; ++i)
      e.size = e.size * 10 + ULONGLONG(size.GetAt(i) - L'0');
    e.data = folder + Profile(e.record, L"Data");
    out.push_back(e);
  } while (FindNextFileW(f, &d));
  FindClose(f);
  return out;
}

// Expects the magic in bytes 0 to 7, the content's size in bytes 8 to 15, lowest byte first (05 01
// and six zeros mean 261), and the content after the header. A size that differs from what is
// stored fails, so a cut copy is refused. The output is untouched when the answer is false.
bool ReadQuarantineCopy(const WCHAR* dataPath, std::string& original) {
  std::string stored = ReadBytes(dataPath);
  if (stored.size() < size_t(kHoldbayHeaderSize) || stored.compare(0, 8, kHoldbayMagic, 8) != 0) return false;
  ULONGLONG size = 0;
  for (int i = 0; i < 8; ++i) size |= ULONGLONG(BYTE(stored[size_t(8 + i)])) << (8 * i);
  if (size != stored.size() - size_t(kHoldbayHeaderSize)) return false;
  original = stored.substr(size_t(kHoldbayHeaderSize));
  // XOR with the same 16 repeating key bytes undoes itself, which gives the original bytes back.
  for (size_t i = 0; i < original.size(); ++i) original[i] = char(BYTE(original[i]) ^ kHoldbayKey[i % 16]);
  return true;
}

void RemoveQuarantineEntries(const WCHAR* originalPath) {
  // The list is complete and its search closed before the first file is deleted.
  for (const QuarantineEntry& e : QuarantineEntriesFor(originalPath)) {
    DeleteFileW(e.data);
    DeleteFileW(e.record);
  }
}

std::vector<QuarantineItem> ManagerListUnder(const WCHAR* prefix) {
  std::vector<QuarantineItem> out;
  const CStringW start(prefix);
  // Compares text without regard to case, not whole folders: C:\a also takes in C:\ab, so end the
  // prefix with a backslash to stay inside one folder.
  for (const QuarantineItem& item : ListQuarantine(DefaultQuarantineFolder()))
    if (item.originalPath.Left(start.GetLength()).CompareNoCase(start) == 0) out.push_back(item);
  return out;
}

}  // namespace scantest
