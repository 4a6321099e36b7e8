#include "scanner/scanmanager.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <map>
#include <memory>
#include <set>

#include "platform/files.h"
#include "scanner/engine.h"
#include "scanner/fixitems.h"
#include "scanner/logwriter.h"

using platform::CFileHandle;
using platform::CStringA;
using platform::CStringW;
using platform::FileIdentity;
using platform::FileMark;
using platform::ReadFileIdentity;

namespace {

// The one place where paths could be left out of a scan; none is.
int IsExcludedPath(const WCHAR*) { return 0; }

// What a Win32 error that kept a file or folder from being read means to
// the user.
UnscannedReason ReasonOfError(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kUnscannedInUse;
    case ERROR_ACCESS_DENIED:
      return kUnscannedNoAccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return kUnscannedGone;
    default:
      return kUnscannedUnreadable;
  }
}

// What keeps a file from being read, after the engine could not: the
// program's own look at it, for the user.
UnscannedReason WhyNotScanned(const WCHAR* path) {
  const CStringW exact = platform::ExactName(path);
  const DWORD attributes = GetFileAttributesW(exact);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kUnscannedNotFinished;
  HANDLE h = CreateFileW(exact, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return kUnscannedNotFinished;
  }
  return ReasonOfError(GetLastError());
}

bool IsFolder(const CStringW& path) {
  const DWORD attributes = GetFileAttributesW(platform::ExactName(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a search that failed with this error has seen all of the
// folder's entries: there were none (a drive root without "." lists
// nothing), or none was left.
bool ListedToTheEnd(DWORD error, const CStringW& folder) {
  return error == ERROR_NO_MORE_FILES || (error == ERROR_FILE_NOT_FOUND && IsFolder(folder));
}

// Whether a search of the folder's entries can be started.
bool IsListableFolder(const CStringW& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(platform::ExactEntries(path), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

// The user's shell folders (Desktop, Documents, ...) as the shell names
// them, by the identity of the folder each names. Under Wine they are links:
// Desktop and Documents to the home folder's own, Templates, Downloads,
// Music, Pictures and Videos to the home folder itself, so a walk meets
// Desktop as ...\Templates\Desktop too, and a name shortened in its middle
// would no longer tell which folder a file is in.
class CShellFolders {
 public:
  CShellFolders() {
    // The first of these to name a folder gives its name.
    const KNOWNFOLDERID* const kFolders[] = {&FOLDERID_Desktop,       &FOLDERID_Documents,      &FOLDERID_Downloads,
                                             &FOLDERID_Music,         &FOLDERID_Pictures,       &FOLDERID_Videos,
                                             &FOLDERID_Templates,     &FOLDERID_Favorites,      &FOLDERID_Profile,
                                             &FOLDERID_PublicDesktop, &FOLDERID_PublicDocuments};
    for (const KNOWNFOLDERID* folder : kFolders) {
      PWSTR path = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(*folder, 0, nullptr, &path)) && path && path[0]) {
        const CStringW name(path);
        FileIdentity id;
        bool severalNames = false;
        m_names.push_back(name);
        if (ReadFileIdentity(name, id, severalNames)) m_byIdentity.emplace(id, name);
      }
      CoTaskMemFree(path);
    }
  }
  // The shell folder's own name for a folder of this identity met under a
  // name that is none of the shell folders' (an alias of it); else empty.
  CStringW OwnName(const FileIdentity& id, const CStringW& path) const {
    auto it = m_byIdentity.find(id);
    if (it == m_byIdentity.end()) return CStringW();
    for (const CStringW& name : m_names)
      if (path.CompareNoCase(name) == 0) return CStringW();
    return it->second;
  }

 private:
  std::map<FileIdentity, CStringW> m_byIdentity;
  std::vector<CStringW> m_names;
};

// What one scan has met: a file or folder reachable under several names
// (links, as the user folders of a Wine prefix are, or hard links) is
// walked and handed to the engine once, under the first name met; a shell
// folder, though, under its own name, wherever the walk meets it. Kept are
// the identities of every folder walked and of the files that may have
// other names, so the memory follows the folders rather than the files: a
// file with one name and one link lies in one folder, which is walked once.
class CMetFiles {
 public:
  // Whether this name is the first meeting of its file or folder; the walk
  // leaves later ones alone. An identity that cannot be read counts as a
  // first meeting. With ownName, a shell folder met through an alias is
  // walked under its own name: ownName becomes that name, else path.
  bool First(const CStringW& path, bool folder, CStringW* ownName = nullptr) {
    if (ownName) *ownName = path;
    FileIdentity id;
    bool severalNames = false;
    // A drive root in the walk's "C:" form would name the drive's current
    // folder (the program's own, on the drive it runs from).
    const bool driveRoot = path.GetLength() == 2 && path[1] == L':';
    if (!ReadFileIdentity(driveRoot ? path + L"\\" : path, id, severalNames)) return true;
    if (m_met.count(id) || (!folder && m_picked.count(id))) return false;
    if (folder || severalNames) m_met.insert(id);
    if (folder && ownName) {
      const CStringW own = m_shell.OwnName(id, path);
      if (!own.IsEmpty()) *ownName = own;
    }
    return true;
  }
  // A picked file, handed over on its own in its turn: the walk of a
  // picked folder leaves it alone.
  void Pick(const CStringW& path) {
    FileIdentity id;
    bool severalNames = false;
    if (ReadFileIdentity(path, id, severalNames)) m_picked.insert(id);
  }
  // Whether a picked file's turn is its first meeting.
  bool FirstPicked(const CStringW& path) {
    FileIdentity id;
    bool severalNames = false;
    if (!ReadFileIdentity(path, id, severalNames)) return true;
    return m_met.insert(id).second;
  }

 private:
  std::set<FileIdentity> m_met;
  std::set<FileIdentity> m_picked;
  CShellFolders m_shell;
};

// What the scan and fix threads work on. The manager and each running
// worker hold a share of it, so it outlives a manager destroyed while a
// worker is still inside an engine call.
class CScanCore {
 public:
  CScanCore();
  ~CScanCore();
  CScanCore(const CScanCore&) = delete;
  CScanCore& operator=(const CScanCore&) = delete;

  void Close();
  // Everything a new scan starts without; with keepCancel the cancel flag
  // stays as it is.
  void Reset(bool keepCancel = false);
  void Scan(int scanType, IZScanStatusCallback* callback);
  void FixAll(IZScanStatusCallback* callback);
  int ScanFile(const WCHAR* path);
  void AddUnscanned(const WCHAR* path, const CStringA& logPath, const CStringA& answer);
  void AddUnlisted(const CStringW& folder, DWORD error);
  void AddUnnamed(const CStringW& path, bool folder);
  FixAnswerOutcome FixFile(const WCHAR* path);
  HRESULT QuarantineJudged(const VirusItem& threat, CStringW& entryId);
  FixOutcome QuarantineAndFix(const VirusItem& threat);
  void AddThreat(const WCHAR* path, const WCHAR* virusName);

  volatile LONG m_cancel = 0;
  volatile LONG m_stop = 0;
  HANDLE m_scanRun;
  HANDLE m_fixRun;
  CRecycleLoader m_recycle;
  UINT(WINAPI* m_driveType)(LPCWSTR) = GetDriveTypeW;

  // Guards everything below it up to m_cbLock. Never held while the
  // engine, the quarantine object or a callback is called.
  CRITICAL_SECTION m_dataLock;
  int m_foundCount = 0;
  CStringW m_currentPath;
  std::vector<VirusItem> m_threats;
  std::vector<UnscannedItem> m_unscanned;
  std::map<CStringW, int> m_indexOf;
  std::map<CStringW, CStringW> m_names;
  std::vector<CStringW> m_driveRoots;
  std::vector<CStringW> m_userPaths;
  // Counts resets, so that a fix run notices that the threats it was
  // started on are gone.
  unsigned m_generation = 0;

  // Serialises the drive enumeration and the drive walk.
  CRITICAL_SECTION m_walkLock;

 private:
  template <class F>
  void Notify(F call);
  void SetCallback(IZScanStatusCallback* callback);
  void RunUnlessClosed(HANDLE runEvent);
  bool Cancelled() const { return m_cancel != 0; }
  int FoundCount();
  void SetCurrentPath(const CStringW& path);
  void ScanUserPaths(CMetFiles& met);
  void ScanPath(const CStringW& path, CMetFiles& met);
  void ScanAllDrives(CMetFiles& met);
  std::vector<CStringW> EnumDrives();
  void WalkFolder(const CStringW& folder, int depth, CMetFiles& met);
  bool HandleEntry(const CStringW& path, bool toEngine = true);

  // Callback bookkeeping: once closed, no callback starts, and Close waits
  // until the running ones (m_busy) have returned.
  CRITICAL_SECTION m_cbLock;
  IZScanStatusCallback* m_callback = nullptr;
  bool m_closed = false;
  int m_busy = 0;
  HANDLE m_idle;  // signalled while m_busy is 0
};

CScanCore::CScanCore() {
  InitializeCriticalSection(&m_dataLock);
  InitializeCriticalSection(&m_walkLock);
  InitializeCriticalSection(&m_cbLock);
  m_scanRun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_fixRun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

CScanCore::~CScanCore() {
  for (HANDLE h : {m_scanRun, m_fixRun, m_idle})
    if (h) CloseHandle(h);
  DeleteCriticalSection(&m_cbLock);
  DeleteCriticalSection(&m_walkLock);
  DeleteCriticalSection(&m_dataLock);
}

void CScanCore::Close() {
  EnterCriticalSection(&m_cbLock);
  m_closed = true;
  m_callback = nullptr;
  ResetEvent(m_scanRun);
  ResetEvent(m_fixRun);
  LeaveCriticalSection(&m_cbLock);
  m_recycle.Reset();
  // A running callback may be waiting for the UI thread (this one): let
  // sent messages through while waiting for it.
  while (WaitForSingleObject(m_idle, 0) != WAIT_OBJECT_0) {
    DWORD r = MsgWaitForMultipleObjects(1, &m_idle, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    } else if (r != WAIT_OBJECT_0) {
      break;
    }
  }
}

template <class F>
void CScanCore::Notify(F call) {
  EnterCriticalSection(&m_cbLock);
  IZScanStatusCallback* callback = m_closed ? nullptr : m_callback;
  if (callback && m_busy++ == 0) ResetEvent(m_idle);
  LeaveCriticalSection(&m_cbLock);
  if (!callback) return;
  call(callback);
  EnterCriticalSection(&m_cbLock);
  if (--m_busy == 0) SetEvent(m_idle);
  LeaveCriticalSection(&m_cbLock);
}

void CScanCore::SetCallback(IZScanStatusCallback* callback) {
  EnterCriticalSection(&m_cbLock);
  if (!m_closed) m_callback = callback;
  LeaveCriticalSection(&m_cbLock);
}

// Under the same lock as Close, so that a worker starting as the manager
// goes cannot signal its event again after Close reset it.
void CScanCore::RunUnlessClosed(HANDLE runEvent) {
  EnterCriticalSection(&m_cbLock);
  if (!m_closed) SetEvent(runEvent);
  LeaveCriticalSection(&m_cbLock);
}

int CScanCore::FoundCount() {
  EnterCriticalSection(&m_dataLock);
  int n = m_foundCount;
  LeaveCriticalSection(&m_dataLock);
  return n;
}

void CScanCore::SetCurrentPath(const CStringW& path) {
  EnterCriticalSection(&m_dataLock);
  m_currentPath = path;
  LeaveCriticalSection(&m_dataLock);
}

void CScanCore::Reset(bool keepCancel) {
  EnterCriticalSection(&m_dataLock);
  if (!keepCancel) InterlockedExchange(&m_cancel, 0);
  InterlockedExchange(&m_stop, 0);
  m_foundCount = 0;
  m_names.clear();
  m_indexOf.clear();
  m_threats.clear();
  m_unscanned.clear();
  m_driveRoots.clear();
  m_currentPath.Empty();
  ++m_generation;
  LeaveCriticalSection(&m_dataLock);
}

void CScanCore::Scan(int scanType, IZScanStatusCallback* callback) {
  // The cancel flag was cleared on the UI thread before this thread
  // started: an "exit scan" clicked since then must not be lost here.
  Reset(true);
  if (!callback) return;
  SetCallback(callback);
  // Once closed, the events stay reset: the walk parks at its first wait.
  RunUnlessClosed(m_scanRun);
  CMetFiles met;
  if (scanType == 1 || scanType == 2)
    ScanUserPaths(met);
  else
    ScanAllDrives(met);
}

BOOL IsPathOnDriveOrShare(const WCHAR* path) {
  if (!path) return FALSE;
  if (PathGetDriveNumberW(path) != -1) return TRUE;
  // "\\?\" and "\\.\" begin the Win32 file and device namespaces, which
  // PathIsNetworkPathW takes for servers.
  const bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] && path[2] != L'?' && path[2] != L'.';
  return share && PathIsNetworkPathW(path);
}

void CScanCore::ScanUserPaths(CMetFiles& met) {
  EnterCriticalSection(&m_dataLock);
  std::vector<CStringW> paths = m_userPaths;
  LeaveCriticalSection(&m_dataLock);
  // Only what lies on a drive or a share: what the picker offers.
  std::vector<CStringW> scanned;
  for (const CStringW& path : paths)
    if (IsPathOnDriveOrShare(path)) scanned.push_back(path);
  for (const CStringW& path : scanned)
    if (!IsListableFolder(path)) met.Pick(path);
  for (const CStringW& path : scanned) {
    if (Cancelled()) break;
    ScanPath(path, met);
  }
}

void CScanCore::ScanPath(const CStringW& path, CMetFiles& met) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(platform::ExactEntries(path), &data);
  const DWORD error = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  if (find == INVALID_HANDLE_VALUE && IsFolder(path)) {
    // The engine would answer the folder itself clean, while nothing in it
    // was looked at.
    if (!IsExcludedPath(path) && met.FirstPicked(path) && !ListedToTheEnd(error, path)) {
      SetCurrentPath(path);
      AddUnlisted(path, error);
    }
    return;
  }
  if (find == INVALID_HANDLE_VALUE) {
    // A file, or nothing: the engine says which.
    if (!IsExcludedPath(path) && met.FirstPicked(path)) {
      ScanFile(path);
      int found = FoundCount();
      Notify([&](IZScanStatusCallback* c) { c->OnFileScanned(path, found, 0); });
      SetCurrentPath(path);
    }
    return;
  }
  WalkFolder(path, -1, met);
}

std::vector<CStringW> CScanCore::EnumDrives() {
  std::vector<CStringW> roots;
  EnterCriticalSection(&m_walkLock);
  for (WCHAR letter = L'A'; letter <= L'Z' && !Cancelled(); ++letter) {
    const WCHAR root[3] = {letter, L':', 0};
    UINT type = m_driveType(root);
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) roots.push_back(root);
  }
  if (Cancelled()) roots.clear();
  EnterCriticalSection(&m_dataLock);
  m_driveRoots = roots;
  LeaveCriticalSection(&m_dataLock);
  LeaveCriticalSection(&m_walkLock);
  return roots;
}

void CScanCore::ScanAllDrives(CMetFiles& met) {
  std::vector<CStringW> roots = EnumDrives();
  EnterCriticalSection(&m_walkLock);
  for (const CStringW& root : roots) {
    if (Cancelled()) break;
    WalkFolder(root, -1, met);
  }
  LeaveCriticalSection(&m_walkLock);
}

// One entry met by the walk: wait while paused, then hand it to the engine.
// False when the walk is cancelled.
// Without toEngine the entry is only shown: a folder whose entries could
// not be listed, kept among those not scanned.
bool CScanCore::HandleEntry(const CStringW& path, bool toEngine) {
  WaitForSingleObject(m_scanRun, INFINITE);
  if (Cancelled()) return false;
  if (!IsExcludedPath(path)) {
    SetCurrentPath(path);
    if (!toEngine) return true;
    ScanFile(path);
    int found = FoundCount();
    Notify([&](IZScanStatusCallback* c) { c->OnFileScanned(path, found, 0); });
  }
  return true;
}

// Every entry of the folder in the order the file system lists them, a
// sub-folder's entries before the sub-folder itself. The folder nesting is
// kept on a heap stack rather than the thread's: a folder chain through
// links can be as deep as the longest path the search still accepts.
// A file or folder met before under another name (a link to a folder of
// the walk, the walk's own folder through a link inside it) is neither
// walked nor handed over again, so each is scanned once and a walk through
// links ends.
void CScanCore::WalkFolder(const CStringW& folder, int depth, CMetFiles& met) {
  struct Frame {
    HANDLE find;
    CStringW folder;
    int depth;
    bool have;           // data holds the next entry
    bool childPending;   // child's entries were walked, the child is next
    bool childUnlisted;  // the child's entries could not be listed
    CStringW child;
    WIN32_FIND_DATAW data;
    // The names Wine shows for Unix names that are not UTF-8, counted
    // once the first of them is met.
    std::unique_ptr<std::map<CStringW, int>> nonUtf8;
  };
  std::vector<Frame> stack;
  // False when the folder's entries could not be listed: it is kept among
  // those not scanned, as an unreadable file is.
  auto open = [this, &stack](const CStringW& path, int d) {
    if (d == 0) return true;
    Frame f{};
    f.find = FindFirstFileW(platform::ExactEntries(path), &f.data);
    if (f.find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (ListedToTheEnd(error, path) || IsExcludedPath(path)) return true;
      AddUnlisted(path, error);
      return false;
    }
    f.folder = path;
    f.depth = d;
    f.have = true;
    stack.push_back(std::move(f));
    return true;
  };
  auto close = [&stack]() {
    FindClose(stack.back().find);
    stack.pop_back();
  };
  // The next entry; a listing that breaks off leaves the rest unscanned.
  auto next = [this](Frame& f) {
    f.have = FindNextFileW(f.find, &f.data) != FALSE;
    if (f.have) return;
    const DWORD error = GetLastError();
    if (!ListedToTheEnd(error, f.folder) && !IsExcludedPath(f.folder)) AddUnlisted(f.folder, error);
  };

  // The walk's own root keeps the name it was given: a drive root, or a
  // path the user picked.
  if (!met.First(folder, true)) return;
  open(folder, depth);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.childPending) {
      f.childPending = false;
      if (!HandleEntry(f.child, !f.childUnlisted)) {
        close();
        continue;
      }
      next(f);
    }
    if (!f.have || Cancelled()) {
      close();
      continue;
    }
    const WCHAR* name = f.data.cFileName;
    if (lstrcmpW(name, L".") == 0 || lstrcmpW(name, L"..") == 0) {
      next(f);
      continue;
    }
    const bool isFolder = (f.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A name that no path spells: one that Wine shows for several Unix
    // names (each not UTF-8) opens whichever it meets first, and a Unix
    // name holding a "\\" would be read as a folder's entry.
    bool unnamed = StrChrW(name, L'\\') != nullptr;
    if (!unnamed && platform::HoldsReplacementCharacter(name)) {
      if (!f.nonUtf8) f.nonUtf8 = std::make_unique<std::map<CStringW, int>>(platform::NamesShownForNonUtf8(f.folder));
      CStringW key(name);
      key.MakeUpper();
      const auto shown = f.nonUtf8->find(key);
      unnamed = shown != f.nonUtf8->end() && shown->second > 1;
    }
    if (unnamed) {
      const CStringW full = platform::JoinedName(f.folder, name);
      if (!HandleEntry(full, false)) {
        close();
        continue;
      }
      AddUnnamed(full, isFolder);
      // Counted among the files, as one the engine could not read is.
      if (!isFolder) {
        const int found = FoundCount();
        Notify([&](IZScanStatusCallback* c) { c->OnFileScanned(full, found, 0); });
      }
      next(f);
      continue;
    }
    CStringW full;
    if (!met.First(platform::ListedName(f.folder, name), isFolder, &full)) {
      next(f);
      continue;
    }
    if (isFolder) {
      f.child = full;
      f.childPending = true;
      f.childUnlisted = false;
      const size_t at = stack.size() - 1;
      // May move the stack: f is not used after it.
      if (!open(full, f.depth - 1)) stack[at].childUnlisted = true;
      continue;
    }
    if (!HandleEntry(full)) {
      close();
      continue;
    }
    next(f);
  }
}

int CScanCore::ScanFile(const WCHAR* path) {
  CStringA logPath = ToLogText(path);
  LogPrintf("scan %s", logPath);
  CStringA answer;
  EngineScanFile(platform::WideToUtf8(path), answer);
  BOOL threat = FALSE;
  CStringA name;
  if (ReadScanAnswer(answer, threat, name)) {
    AddUnscanned(path, logPath, answer);
    return 1;
  }
  if (!threat) return 0;
  AddThreat(path, platform::Utf8ToWide(name.GetString(), name.GetLength()));
  LogPrintf("virus found:%s, %s", name, logPath);
  return 0;
}

// No verdict is no all-clear: the file is kept for the result page, and
// the log says why with the engine's own words.
void CScanCore::AddUnscanned(const WCHAR* path, const CStringA& logPath, const CStringA& answer) {
  const CStringA message = ReadAnswerMessage(answer);
  LogPrintf("not scanned:%s, %s", logPath, message);
  // A kind without its rule set: the engine's message ends with these
  // words. No later scan helps there, only a new installation.
  static const char kNoRules[] = " database not exist, please reinstall";
  // A document encrypted with a password the engine does not know: the
  // engine's whole message.
  static const char kEncrypted[] = "scan incomplete: encrypted with a password";
  const int tail = int(sizeof(kNoRules) - 1);
  const bool noRules = message.GetLength() >= tail && message.Right(tail) == kNoRules;
  const UnscannedReason reason = noRules                  ? kUnscannedNoRules
                                 : message == kEncrypted ? kUnscannedEncrypted
                                                         : WhyNotScanned(path);
  UnscannedItem item{CStringW(path), reason};
  EnterCriticalSection(&m_dataLock);
  m_unscanned.push_back(item);
  LeaveCriticalSection(&m_dataLock);
}

// A folder whose entries could not be listed: no verdict for anything in
// it, so no all-clear; the log names the Win32 error.
void CScanCore::AddUnlisted(const CStringW& folder, DWORD error) {
  LogPrintf("not scanned:%s, folder cannot be listed, error %u", ToLogText(folder), unsigned(error));
  UnscannedItem item{folder, ReasonOfError(error), true};
  EnterCriticalSection(&m_dataLock);
  m_unscanned.push_back(item);
  LeaveCriticalSection(&m_dataLock);
}

// An entry whose name does not tell which file it is: neither it nor, for
// a folder, anything in it was read.
void CScanCore::AddUnnamed(const CStringW& path, bool folder) {
  LogPrintf("not scanned:%s, the name stands for several files", ToLogText(path));
  UnscannedItem item{path, kUnscannedUnreadable, folder};
  EnterCriticalSection(&m_dataLock);
  m_unscanned.push_back(item);
  LeaveCriticalSection(&m_dataLock);
}

FixAnswerOutcome CScanCore::FixFile(const WCHAR* path) {
  CStringA answer;
  EngineFixFile(platform::WideToUtf8(path), answer);
  LogPrintf("fix;%s %s", ToLogText(path), answer);
  return ReadFixOutcome(answer);
}

namespace {

HRESULT LastErrorResult() {
  const DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// Whether the file at the exact name is the one the scan judged, with the
// bytes it judged: a fix that answered success left it as it was.
bool StillAsJudged(const VirusItem& threat) {
  CFileHandle file(platform::OpenExactForReading(threat.path));
  FileIdentity id;
  LARGE_INTEGER size = {};
  if (!file.Valid() || !platform::ReadHandleIdentity(file.Get(), id) || !GetFileSizeEx(file.Get(), &size))
    return false;
  if (!(id == threat.judged.id) || ULONGLONG(size.QuadPart) != threat.judged.size) return false;
  FileMark now;
  return platform::ReadFileMark(file.Get(), now) && now.SameBytes(threat.judged);
}

}  // namespace

// Keeps a copy of the file only while it is the one the scan judged: the
// file at the exact name must have the identity and the bytes that were
// read after the engine's answer, and the copy is made of the bytes that
// are checked, through the handle that was checked. HOLDBAY_E_CHANGED when
// it is another file; entryId gets the entry's id when the library can
// take it back.
HRESULT CScanCore::QuarantineJudged(const VirusItem& threat, CStringW& entryId) {
  entryId.Empty();
  if (!threat.judgedKnown) return HOLDBAY_E_CHANGED;
  CFileHandle file(platform::OpenExactForReading(threat.path));
  if (!file.Valid()) return LastErrorResult();
  FileIdentity id;
  if (!platform::ReadHandleIdentity(file.Get(), id)) return LastErrorResult();
  if (!(id == threat.judged.id)) return HOLDBAY_E_CHANGED;
  HRESULT hr = m_recycle.QuarantineFile(file.Get(), threat.path, threat.virusName, 2, threat.judged.size,
                                        threat.judged.sha256, entryId);
  if (hr != E_NOINTERFACE) return hr;
  // A library without its second interface, or none: the program checks
  // the bytes itself, and the library reads the file by its name.
  FileMark now;
  if (!platform::ReadFileMark(file.Get(), now)) return LastErrorResult();
  if (!now.SameBytes(threat.judged)) return HOLDBAY_E_CHANGED;
  file.Close();
  return m_recycle.Quarantine(threat.path, threat.virusName, 2);
}

// The engine deletes or rewrites the file in place, so it only gets the
// file once the quarantine holds a copy: a failed quarantine (disk full,
// unwritable folder) leaves the file as it is, and a file that is not the
// one the scan judged is left alone too (a fix of a file nobody judged,
// without a copy, could lose the user's data). Without a quarantine object
// the answer is a success code and the fix goes on. The quarantine keeps
// only threats that were taken away: its entry is taken back when the fix
// failed, did nothing, or left the file as the scan found it.
FixOutcome CScanCore::QuarantineAndFix(const VirusItem& threat) {
  CStringW entry;
  const HRESULT hr = QuarantineJudged(threat, entry);
  const CStringA logPath = ToLogText(threat.path);
  LogPrintf("quarantine: %x, %s, %s", unsigned(hr), logPath, ToLogText(threat.virusName));
  if (hr == HOLDBAY_E_CHANGED) {
    LogPrintf("changed since the scan:%s", logPath);
    return kFixChangedSinceScan;
  }
  if (FAILED(hr)) return kFixNotDone;
  FixOutcome outcome = kFixNotDone;
  // The program began to end during the quarantine: the document stays as
  // it is rather than being rewritten by a process on its way out.
  if (!FixItemsEnding()) {
    switch (FixFile(threat.path)) {
      case kFixAnswerDone:
        outcome = kFixDone;
        break;
      case kFixAnswerDoneNotAllKept:
        outcome = kFixDoneNotAllKept;
        break;
      default:
        break;
    }
    if (outcome != kFixNotDone && StillAsJudged(threat)) {
      LogPrintf("fix changed nothing:%s", logPath);
      outcome = kFixNotDone;
    }
  }
  if (outcome == kFixNotDone && !entry.IsEmpty())
    LogPrintf("quarantine taken back: %x, %s", unsigned(m_recycle.TakeBack(entry)), logPath);
  return outcome;
}

void CScanCore::AddThreat(const WCHAR* path, const WCHAR* virusName) {
  CStringW p(path), name(virusName);
  // What the fix may act on: the file as the program reads it now, right
  // after the engine's answer. A file that changes between the engine's
  // read and this one is caught at the fix, whose engine call judges the
  // file again: an entry stays only when that call took a threat away.
  VirusItem item;
  item.path = p;
  item.virusName = name;
  CFileHandle file(platform::OpenExactForReading(p));
  item.judgedKnown = file.Valid() && platform::ReadFileMark(file.Get(), item.judged);
  if (!item.judgedKnown) {
    const DWORD error = GetLastError();
    LogPrintf("threat not read after its scan:%s, error %u", ToLogText(p), unsigned(error));
  }
  file.Close();
  EnterCriticalSection(&m_dataLock);
  ++m_foundCount;
  m_names[p] = name;
  m_threats.push_back(item);
  m_indexOf[p] = int(m_threats.size()) - 1;
  LeaveCriticalSection(&m_dataLock);
  Notify([&](IZScanStatusCallback* c) { c->OnThreatFound(p, name); });
}

void CScanCore::FixAll(IZScanStatusCallback* callback) {
  RunUnlessClosed(m_fixRun);
  if (!callback) return;
  SetCallback(callback);
  bool finished = true;
  EnterCriticalSection(&m_dataLock);
  const unsigned generation = m_generation;
  LeaveCriticalSection(&m_dataLock);
  // Reads the threat list again for every item, and only while it is still
  // the one this run was started on.
  auto item = [&](int i, VirusItem* out) -> int {
    EnterCriticalSection(&m_dataLock);
    int r = m_generation != generation ? -1 : (size_t(i) < m_threats.size() ? 1 : 0);
    if (r == 1 && out) *out = m_threats[size_t(i)];
    LeaveCriticalSection(&m_dataLock);
    return r;
  };
  for (int i = 0;; ++i) {
    int state = item(i, nullptr);
    if (state <= 0) {
      finished = state == 0;
      break;
    }
    WaitForSingleObject(m_fixRun, INFINITE);
    VirusItem threat;
    if (m_stop || item(i, &threat) != 1 || !BeginFixItem()) {
      finished = false;
      break;
    }
    const int fixed = QuarantineAndFix(threat);
    EndFixItem();
    EnterCriticalSection(&m_dataLock);
    bool current = m_generation == generation;
    if (current) m_threats[size_t(i)].fixed = fixed;
    LeaveCriticalSection(&m_dataLock);
    if (!current) {
      // A new scan began while this item was worked on: its rows are not
      // this run's.
      finished = false;
      break;
    }
    Notify([&](IZScanStatusCallback* c) { c->OnThreatFixed(threat.path, i, fixed); });
  }
  // A stop that came while the last item was worked on, or a new scan
  // since, ends the run as stopped too.
  if (finished && !m_stop && item(0, nullptr) >= 0) Notify([](IZScanStatusCallback* c) { c->OnFixFinished(); });
}

// The manager: a share of the core, and the UI thread's operations on it.

CScanManager::CScanManager() : m_core(std::make_shared<CScanCore>()) {}

CScanManager::~CScanManager() {
  m_core->Close();
  m_core.reset();
}

int CScanManager::Init() {
  Reset();
  BindEngine();
  return 0;
}

int CScanManager::BindEngine() {
  LoadEngine();
  return 0;
}

void CScanManager::Reset() { m_core->Reset(); }

void CScanManager::Scan(int scanType, IZScanStatusCallback* callback) { ShareWithWorker().Scan(scanType, callback); }

void CScanManager::FixAll(int scanType, IZScanStatusCallback* callback) {
  ShareWithWorker().FixAll(scanType, callback);
}

CScanManager::CWorkerShare CScanManager::ShareWithWorker() const {
  CWorkerShare share;
  share.m_core = m_core;
  return share;
}

void CScanManager::CWorkerShare::Scan(int scanType, IZScanStatusCallback* callback) {
  if (m_core) m_core->Scan(scanType, callback);
}

void CScanManager::CWorkerShare::FixAll(int, IZScanStatusCallback* callback) {
  if (m_core) m_core->FixAll(callback);
}

void CScanManager::CancelScan() { InterlockedExchange(&m_core->m_cancel, 1); }
void CScanManager::StopFix() { InterlockedExchange(&m_core->m_stop, 1); }
void CScanManager::PauseScan() { ResetEvent(m_core->m_scanRun); }
void CScanManager::ResumeScan() { SetEvent(m_core->m_scanRun); }
void CScanManager::PauseFix() { ResetEvent(m_core->m_fixRun); }
void CScanManager::ResumeFix() { SetEvent(m_core->m_fixRun); }

void CScanManager::ClearUserPaths() {
  EnterCriticalSection(&m_core->m_dataLock);
  m_core->m_userPaths.clear();
  LeaveCriticalSection(&m_core->m_dataLock);
}

void CScanManager::AddUserPath(const WCHAR* path) {
  EnterCriticalSection(&m_core->m_dataLock);
  m_core->m_userPaths.push_back(CStringW(path));
  LeaveCriticalSection(&m_core->m_dataLock);
}

CStringW CScanManager::GetCurrentPath() {
  EnterCriticalSection(&m_core->m_dataLock);
  CStringW path = m_core->m_currentPath;
  LeaveCriticalSection(&m_core->m_dataLock);
  return path;
}

void CScanManager::GetFoundItems(int& foundCount, std::map<CStringW, CStringW>& items) {
  EnterCriticalSection(&m_core->m_dataLock);
  foundCount = m_core->m_foundCount;
  items = m_core->m_names;
  LeaveCriticalSection(&m_core->m_dataLock);
}

std::vector<VirusItem> CScanManager::GetThreats() {
  EnterCriticalSection(&m_core->m_dataLock);
  std::vector<VirusItem> threats = m_core->m_threats;
  LeaveCriticalSection(&m_core->m_dataLock);
  return threats;
}

std::vector<UnscannedItem> CScanManager::GetUnscanned() {
  EnterCriticalSection(&m_core->m_dataLock);
  std::vector<UnscannedItem> unscanned = m_core->m_unscanned;
  LeaveCriticalSection(&m_core->m_dataLock);
  return unscanned;
}

std::vector<CStringW> CScanManager::GetDriveRoots() {
  EnterCriticalSection(&m_core->m_dataLock);
  std::vector<CStringW> roots = m_core->m_driveRoots;
  LeaveCriticalSection(&m_core->m_dataLock);
  return roots;
}

int CScanManager::ScanFile(const WCHAR* path) { return m_core->ScanFile(path); }
int CScanManager::FixFile(const WCHAR* path) { return m_core->FixFile(path) == kFixAnswerNotDone ? 1 : 0; }
void CScanManager::AddThreat(const WCHAR* path, const WCHAR* virusName) { m_core->AddThreat(path, virusName); }
int CScanManager::IsExcluded(const WCHAR* path) { return IsExcludedPath(path); }
CRecycleLoader& CScanManager::RecycleLoader() { return m_core->m_recycle; }
void CScanManager::SetDriveTypeQuery(UINT(WINAPI* query)(LPCWSTR)) { m_core->m_driveType = query ? query : GetDriveTypeW; }
