// Shared by the program core's tests: folders and files of the tests' own,
// an engine folder with the shipped rules, fake drive letters, the test
// log, a recording status callback and child processes of this program.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include "holdbay/holdbay.h"
#include "platform/platform.h"
#include "platform/tests/win32_test_support.h"
#include "recycle/quarantine.h"
#include "scanner/scanmanager.h"

namespace scantest {

using platform::CStringA;
using platform::CStringW;

using wintest::DistFolder;
using wintest::Exists;
using wintest::LogLinesWith;
using wintest::PutFile;
using wintest::ReadBytes;
using wintest::RemoveTree;
using wintest::UnixPath;
using wintest::Utf8;

// The decimal number at the start of a text (an optional '-', then digits).
int ToInt(const WCHAR* text);

// A threat under the default rules: an RTF with an Equation.3 object.
extern const char kEquationRtf[];
extern const char kEquationVirus[];

// One folder as a download, an archive or a Linux disk leaves it (to be
// put there by Unix calls): threats under names that Win32's path rules
// change or cannot spell, beside harmless files under the names those
// rules make of them, and the controls that a plain path reaches.
struct OddEntry {
  const char* name;  // "/"-separated, as the Unix folder holds it
  bool threat;
  bool onlyUnix;  // a drive's path cannot spell it
};
inline constexpr OddEntry kOddFolder[] = {
    {"发票.docm ", true, false},          {"发票.docm", false, false},
    {"报表.xls", true, false},            {"报表.xls.", false, false},
    {"简历.docm.", true, false},          {" b107f3235057bb2b06283030be8f26e4 ", true, false},
    {"资料./附件.doc", true, false},      {"资料/附件.doc", false, false},
    {"con.docm", true, false},            {"aux.xls", true, false},
    {"问?.docm", true, true},             {"合同:二.docm", true, false},
    {"引\"号<尖>|竖*.doc", true, true},   {"一行\nbreak.docm", true, true},
    {" 开头有空格.docm", true, false},    {"Invoice.docm", true, false},
    {"invoice.docm", false, false},
};
// What is left of it once every threat is gone: the harmless files and
// the folders, sorted (with "." and "..").
inline const char* const kOddFolderLeft[] = {".", "..", "invoice.docm", "发票.docm", "报表.xls.", "资料", "资料.",
                                             "资料/附件.doc"};

// A new empty folder under the temporary folder, removed with its content.
class TempFolder {
 public:
  explicit TempFolder(const char* tag = "t");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const CStringW& Path() const { return m_path; }
  // Path() + "\" + relative.
  CStringW operator/(const WCHAR* relative) const;

 private:
  CStringW m_path;
};

// Folders along a relative path (a\b\c) below base.
void MakeFolders(const WCHAR* base, const WCHAR* relative);

// A folder holding what the program's folder holds for the engine: the
// fake module quillcore.dll, compiled rules in vdb\ (the default ones, or
// those of another folder beside this program) and the settings file.
class EngineFolder {
 public:
  explicit EngineFolder(const WCHAR* rules = L"vdb");
  // Leaves the folder first if it is the current directory (the engine
  // binding makes it so), or it could not be removed.
  ~EngineFolder();
  const CStringW& Path() const { return m_folder.Path(); }
  // A program file in this folder, as LoadEngineFor expects it.
  CStringW ProgramPath() const { return m_folder / L"quillon.exe"; }

 private:
  TempFolder m_folder;
};

// One engine folder per rule set for the whole test program: a loaded
// module's file must stay, or Wine may take a later file that reuses its
// inode for the module already loaded. Removed by RemoveSharedEngines.
const EngineFolder& SharedEngine(const WCHAR* rules = L"vdb");
// The same for the default rules with one rule file of vdb\ taken away
// (cutTo < 0) or cut to its first cutTo bytes.
const EngineFolder& SharedEngineWithRuleFile(const WCHAR* file, int cutTo);
// The same with the engine of the tests' own (tests/answer_engine.cpp) in
// place of quillcore.dll: "QUILLON-ANSWER <how>" files are its threats.
const EngineFolder& SharedAnswerEngine();
void RemoveSharedEngines();

// A symbolic link at `link` to the folder `target` while the object lives
// (a Unix link, which Wine lists as a folder with the reparse-point mark);
// to a file, a link that Wine lists as the file.
class FolderLink {
 public:
  FolderLink(const WCHAR* link, const WCHAR* target);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  bool Ok() const { return !m_link.empty(); }
  // Makes the link itself another user's (the file it leads to stays
  // whose it is); true when it is.
  bool GiveTo(unsigned uid);

 private:
  std::string m_link;
};

// One of the user's shell folders (SHGetKnownFolderPath) made a link to
// the Unix folder `target` while the object lives, as a fresh Wine prefix
// links them to the home folder; the test prefix's own folder is put aside
// meanwhile. Path() is the shell folder's own name.
class ShellFolderLink {
 public:
  ShellFolderLink(const KNOWNFOLDERID& folder, const std::string& target);
  ~ShellFolderLink();
  ShellFolderLink(const ShellFolderLink&) = delete;
  ShellFolderLink& operator=(const ShellFolderLink&) = delete;
  bool Ok() const { return !m_link.empty(); }
  const CStringW& Path() const { return m_path; }

 private:
  CStringW m_path;
  std::string m_link;
};

// A drive letter (from P: on) that is not in use, pointing at a folder of
// the test's, while the object lives. Wine keeps its drives as links in
// the prefix's dosdevices folder.
class FakeDrive {
 public:
  explicit FakeDrive(const WCHAR* folder);
  ~FakeDrive();
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;
  bool Ok() const { return m_letter != 0; }
  // "Q:" form.
  CStringW Root() const;
  WCHAR Letter() const { return m_letter; }

 private:
  WCHAR m_letter = 0;
  std::string m_link;
};

// Set (to any text) for a run of this program that one of its tests
// starts to run a test in a process of its own: that run leaves its
// parent's temporary folders alone.
inline constexpr WCHAR kTestRunSwitch[] = L"QUILLON_TEST_CHILD_RUN";
bool InTestRunOfAParent();

// The log of the test program: g_logWriter on a file of its own, started
// by the test main. Unless told not to (a test program started by a test
// of the same program, whose folders are still in use), the temporary
// folders that earlier runs left are removed first.
void StartTestLog(bool sweepEarlierRuns = true);
void StopTestLog();
const CStringW& TestLogPath();
// Logs a marker line and waits until it is in the file: every line logged
// before it is written then. Answers the whole log text.
std::string FlushedLog();

// Records every callback; optional hooks run inside them (on the worker).
class Recorder : public IZScanStatusCallback {
 public:
  struct Event {
    char kind;  // 's' scanned, 't' threat, 'x' fixed, 'f' finished
    CStringW path;
    CStringW name;
    int number = 0;  // found count, or the fixed index
    int extra = 0;   // reserved, or fixed
  };

  Recorder();
  ~Recorder();

  void OnFileScanned(CStringW path, int foundCount, int reserved) override;
  void OnThreatFound(CStringW path, CStringW virusName) override;
  void OnThreatFixed(CStringW path, int index, int fixed) override;
  void OnFixFinished() override;

  std::vector<Event> Events();
  std::vector<CStringW> Scanned();
  int Count(char kind);
  // Waits until at least n events of the kind have come in.
  bool WaitFor(char kind, int n, DWORD timeoutMs = 10000);

  // Run inside OnFileScanned with the number of entries scanned so far
  // (1 for the first), and inside OnThreatFixed with the index.
  void (*onScanned)(Recorder& self, int scannedSoFar) = nullptr;
  void (*onFixed)(Recorder& self, int index) = nullptr;
  void* context = nullptr;

 private:
  void Add(const Event& e);
  CRITICAL_SECTION m_cs;
  HANDLE m_changed;
  std::vector<Event> m_events;
};

// Runs a worker like the dialog does: a thread that calls Scan or FixAll.
class Worker {
 public:
  enum Kind { kScan, kFix };
  Worker(CScanManager& manager, Kind kind, int scanType, IZScanStatusCallback* callback);
  ~Worker();
  // True when the thread has ended within the time.
  bool Join(DWORD timeoutMs = 20000);
  HANDLE Handle() const { return m_thread; }

 private:
  static DWORD WINAPI Run(void* self);
  CScanManager& m_manager;
  Kind m_kind;
  int m_scanType;
  IZScanStatusCallback* m_callback;
  HANDLE m_thread;
};

// Runs this program again with the arguments; its exit code, or -1.
int RunChild(const WCHAR* arguments, DWORD timeoutMs = 30000);
// The same as a Unix process started by the Wine loader, as a shell runs
// the tests: the status that process ends with, or -1. (Wine may hand the
// Windows exit code to CreateProcess callers while the Unix process ends
// with another one.)
int RunChildUnix(const std::vector<std::string>& arguments);

// A quarantine object of the tests' own, put in place with
// CRecycleLoader::Attach: records the paths it is handed, may hold one
// call until the test releases it, and answers what `answer` says (S_OK
// when it is not set). `answer` runs on the fix thread, inside the call.
class HeldRecycle : public IRecycleObject {
 public:
  HeldRecycle();
  ~HeldRecycle();
  HeldRecycle(const HeldRecycle&) = delete;
  HeldRecycle& operator=(const HeldRecycle&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Quarantine(LPCWSTR path, LPCWSTR virusName, int mode) override;

  // The call of this index (0 for the first) waits in Quarantine until
  // Free; -1 holds none. Forgets an earlier hold.
  void Hold(int index);
  // True once the held call has come in.
  bool WaitHeld(DWORD timeoutMs = 20000);
  void Free();
  std::vector<CStringW> Paths();
  int Calls() { return int(Paths().size()); }

  std::function<HRESULT(int index, const WCHAR* path)> answer;

 private:
  CRITICAL_SECTION m_cs;
  std::vector<CStringW> m_paths;
  volatile LONG m_holdAt = -1;
  HANDLE m_held;
  HANDLE m_free;
};

// Where holdbay keeps its copies for the user running the tests.
CStringW QuarantineFolder();
struct QuarantineEntry {
  CStringW record;  // path of the .qinf
  CStringW data;    // path of the .qdat
  CStringW originalPath, virusName, time, sha256, mode;
  ULONGLONG size = 0;
};
// The complete entries whose record names this original path.
std::vector<QuarantineEntry> QuarantineEntriesFor(const WCHAR* originalPath);
// The original bytes held in a .qdat, undone from its obscured form;
// false when the file is not a copy of the documented layout.
bool ReadQuarantineCopy(const WCHAR* dataPath, std::string& original);
void RemoveQuarantineEntries(const WCHAR* originalPath);
// What the quarantine manager lists (its own listing of the user's
// quarantine) of originals whose path begins with the prefix.
std::vector<QuarantineItem> ManagerListUnder(const WCHAR* prefix);

}  // namespace scantest
