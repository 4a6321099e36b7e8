// Shared by the program's tests: a driver thread that works a dialog while
// the test's own thread runs the dialog's modal loop, real clicks on the X
// display (xdotool), the folder tree's items, screenshots, and the program
// started as a process of its own.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scanner/demodlg.h"
#include "scanner/selpathdlg.h"
#include "scanner/tests/test_support.h"

namespace apptest {

using platform::CStringA;
using platform::CStringW;

using wintest::RealClick;
using wintest::Screenshot;
using wintest::WaitUntil;

// The top-level window of this process with the title, or null.
HWND WaitForWindow(const WCHAR* title, DWORD timeoutMs = 10000);
HWND FindOwnWindow(const WCHAR* title);
// The visible top-level window of another process with the title, or null.
HWND WaitForOtherWindow(const WCHAR* title, DWORD timeoutMs = 20000);

// Runs a function on a thread of its own (the driver of a dialog whose
// modal loop runs on the test's thread); joined by Join or at the end.
class DriverThread {
 public:
  explicit DriverThread(std::function<void()> body) : m_body(std::move(body)) {
    m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~DriverThread() { Join(); }
  void Join() {
    if (!m_thread) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<DriverThread*>(self)->m_body();
    return 0;
  }
  std::function<void()> m_body;
  HANDLE m_thread = nullptr;
};

// A message-only window of the thread that makes it (the dialogs' thread):
// Run carries a function over to that thread from any other and waits.
class UiCaller {
 public:
  UiCaller();
  ~UiCaller();
  void Run(const std::function<void()>& fn) const;

 private:
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND m_wnd = nullptr;
};
// A main dialog run modally on the calling thread while body works it from
// a driver thread; the dialog is closed when body returns. The answer of
// DoModal.
int RunMainDialog(CDemoDlg& dialog, const std::function<void(HWND frame, const UiCaller& ui)>& body);

// The drive query of a full scan (CScanManager::SetDriveTypeQuery) under
// which only the drive of the letter last given to WalkOnlyDrive is a
// fixed drive; 0 leaves none.
UINT WINAPI OnlyTheWalkedDrive(LPCWSTR root);
void WalkOnlyDrive(WCHAR letter);

// The framework's click notification for the command id, sent to the frame
// as the view sends it.
void SendClick(HWND frame, int cmdId, const char* tag = "imgbtn");
// The centre of the dialog's item in screen coordinates (computed on the
// dialog's thread), or (-1, -1) when no object has the id.
template <class Dialog>
POINT ItemCentre(const UiCaller& ui, Dialog& dialog, int cmdId);
// The X server's pointer moved to a screen point.
bool RealMove(POINT screen);
// The centre of the folder picker's OK (1), cancel (2) or close (60001)
// button in screen coordinates, from layout 103: a 430 x 380 frame whose
// footer panel runs from (0, 334) to (430, 379), with the 82 x 26 buttons
// at (-180, -33) and (-90, -33); the close button 40 x 30 at (-40, 0) of
// the 30-pixel header. (-1, -1) for another id.
POINT PickerItemCentre(HWND picker, int cmdId);
// Whether an item of the dialog is visible (itself and its ancestors).
template <class Dialog>
bool ItemVisible(const UiCaller& ui, Dialog& dialog, int cmdId);

// The folder tree, through its window from another thread of the process.
HTREEITEM TreeChild(HWND tree, HTREEITEM item);  // null item: the first top-level one
HTREEITEM TreeNext(HWND tree, HTREEITEM item);
CStringW TreeItemPath(HWND tree, HTREEITEM item);
int TreeItemState(HWND tree, HTREEITEM item);
// The child of parent (null: the top level) whose path equals path
// (without regard to case), waiting for it to appear.
HTREEITEM WaitForTreeItem(HWND tree, HTREEITEM parent, const WCHAR* path, DWORD timeoutMs = 10000);
std::vector<CStringW> TreeChildPaths(HWND tree, HTREEITEM parent);
// Expands the item and waits for its first child; false when none came.
bool ExpandTreeItem(HWND tree, HTREEITEM item);
// The screen point of the item's check image, or (-1, -1).
POINT TreeStateIconPoint(HWND tree, HTREEITEM item);

// The program Quillon.exe as a process of its own.
class ProgramRun {
 public:
  // Starts folder\<exe name> under the Wine loader with extra environment
  // settings ("NAME=value") and the arguments; with an output file (a Unix
  // path), its standard output and error go there. With asGiven the path
  // goes to the loader as it is: a Windows path of another prefix (the
  // loader names a program started by its Unix path by a drive of its
  // prefix, or "\\?\unix\..." where none holds it).
  ProgramRun(const CStringW& programPath, const std::vector<std::string>& environment = {},
             const std::vector<std::string>& arguments = {}, const std::string& outputFile = std::string(),
             bool asGiven = false);
  ~ProgramRun();
  bool Started() const { return m_pid > 0; }
  // Sends the Unix signal to the process; false when it is not running.
  bool Signal(int signal);
  // The exit status once the process ended within the time, else -1.
  int Wait(DWORD timeoutMs = 20000);
  bool Running();

 private:
  int m_pid = -1;
  int m_status = -1;
  bool m_ended = false;
};

// A folder laid out as an installation of the program: Quillon.exe.so and
// the fake modules of the engine and the quarantine library (and, unless
// withoutCrashDump, of the crash-dump library), the rules and the engine
// settings.
class Installation {
 public:
  explicit Installation(bool withCrashDump = true, const WCHAR* exeName = L"Quillon.exe.so");
  const CStringW& Folder() const { return m_folder.Path(); }
  CStringW Program() const { return m_program; }
  CStringW LogPath() const { return m_folder / L"quillon.log"; }

 private:
  scantest::TempFolder m_folder;
  CStringW m_program;
};

// A Unix folder holding links to the DLLs' code except the named ones, for
// a WINEDLLPATH without them; removed with the object.
class DllFolderWithout {
 public:
  explicit DllFolderWithout(const std::vector<std::string>& left);
  ~DllFolderWithout();
  const std::string& UnixPath() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string UnixPathOf(const WCHAR* path) { return wintest::UnixPath(path); }

// The tests' Word macro document at the path: the engine's harmless OOXML
// document with the VBA project of its test data, whose AutoOpen runs a
// shell command, which the default rules clean (macro_document.py).
bool MakeMacroDocument(const CStringW& path);
// The harmless document it is made from, as it is.
std::string HarmlessDocument();
// The bytes of a Unix file, or an empty text.
std::string UnixFileBytes(const std::string& path);

// A copy of the tests' Wine prefix laid out as tools/run-program.sh lays
// out the program's own: no Z: drive (Wine's drive of the Unix root), and
// temporary folders without the tests' files. The program's window is left
// unmanaged there, as the test programs' are: without a window manager,
// Wine waits two seconds for one at every hide, where a desktop hides it at
// once. Its wineserver is stopped and the copy removed with the object.
class ProgramPrefix {
 public:
  ProgramPrefix();
  ~ProgramPrefix();
  ProgramPrefix(const ProgramPrefix&) = delete;
  ProgramPrefix& operator=(const ProgramPrefix&) = delete;
  bool Ok() const { return !m_path.empty(); }
  // The drive letter names the folder (of the tests' prefix) in the copy,
  // as Q: names the program's folder; before a program starts there.
  bool MapDrive(WCHAR letter, const CStringW& folder);
  // "WINEPREFIX=..." for a ProgramRun.
  std::string Setting() const { return "WINEPREFIX=" + m_path; }
  const std::string& UnixPath() const { return m_path; }

 private:
  std::string m_path;
};
// Set for a run started in a ProgramPrefix.
inline constexpr char kProgramPrefixSwitch[] = "QUILLON_TEST_PROGRAM_PREFIX";
bool InProgramPrefix();

// Our test runs are root's, whose permission override (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) reads and writes every file and folder whatever its
// mode. A test that needs an ordinary user's permissions runs itself again
// without them: `setpriv --bounding-set` drops both for the whole process
// tree, still as root, so the Wine prefix stays its owner's and usable (a
// non-root uid would find root's prefix "not owned by you"). Wine's server
// opens the files and folders for its clients, so it must run without them
// too: the run gets a program prefix of its own (Q: this program's
// folder), whose server it starts.
// Whether this is such a run.
bool WithoutPermissionOverride();
// Runs this program's test (its full name) so; true when it passed, with
// the run's output in `output`.
bool PassesWithoutPermissionOverride(const char* test, std::string& output);

// A file or folder of the test's with the Unix mode while the object lives
// (its owner may still change that); given back its mode before the test's
// folders are removed.
class UnixMode {
 public:
  UnixMode(const CStringW& path, unsigned mode);
  ~UnixMode();
  UnixMode(const UnixMode&) = delete;
  UnixMode& operator=(const UnixMode&) = delete;
  bool Ok() const { return m_ok; }

 private:
  std::string m_unix;
  unsigned m_mode = 0755;
  bool m_ok = false;
};

// From the result page that lists files not scanned beside threats: a
// real click on "fix now", then the wait for the fix run's last page,
// which lists what is left. Whether that page came (not the bare done
// page).
bool FixToTheLastPage(const UiCaller& ui, CDemoDlg& dialog);

// What a page's line says about the files not scanned of the causes
// given, one text per fault; none when it tells for each what helps (a
// new installation, the password, the permission to read, the other
// program closed) or, for those it has no room for, points to the causes
// in the list; when it names no help of a cause that is not among them;
// and when it nowhere counsels waiting, which mends none of these.
std::vector<std::string> AdviceFaults(const CStringW& line, const std::vector<UnscannedReason>& causes);

// The environment switch that names the default face a run of the test
// program must draw with ("Microsoft YaHei"): set for a run that a test of
// the program started; the face it names, or an empty text.
inline constexpr char kDefaultFaceSwitch[] = "QUILLON_TEST_DEFAULT_FACE";
CStringW RequiredDefaultFace();

template <class Dialog>
POINT ItemCentre(const UiCaller& ui, Dialog& dialog, int cmdId) {
  POINT p = {-1, -1};
  ui.Run([&] {
    CLqWindow* item = dialog.GetView().FindItem(cmdId);
    if (!item) return;
    RECT r;
    item->GetRect(&r);
    p = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(dialog.GetViewHwnd(), &p);
  });
  return p;
}

template <class Dialog>
bool ItemVisible(const UiCaller& ui, Dialog& dialog, int cmdId) {
  bool visible = false;
  ui.Run([&] { visible = dialog.IsItemVisible(cmdId, TRUE) != FALSE; });
  return visible;
}

}  // namespace apptest
