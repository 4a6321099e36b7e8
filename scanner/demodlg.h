// The main dialog: the program's only top-level window, built from layout
// 102. It shows one of six pages (home, scan, no threats, threats found,
// fixing, fix done), starts the scan and fix threads, shows their progress
// on two animated bars and the threats in two threat lists, and receives
// the scan manager's reports.
//
// Threads: the dialog, its lists and bars belong to the UI thread. The
// scan manager's callbacks run on the scan or fix thread; whatever they
// change on a window is handed to the UI thread by a sent message, which
// the UI thread carries out in any of its message loops (the folder
// picker's too). The UI thread never waits for a worker without letting
// sent messages through.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "scanner/engine.h"
#include "scanner/progressbar.h"
#include "scanner/scanmanager.h"
#include "scanner/vullist.h"
#include "skinwin/skinwin.h"

// The command ids of the main dialog's layout.
enum : int {
  kIdScanMin = 101,
  kIdScanClose = 102,
  kIdHomeMin = 104,
  kIdHomeClose = 105,
  kIdFullScan = 203,
  kIdCustomScan = 204,
  kIdRecycle = 205,
  kIdPauseScan = 301,
  kIdExitScan = 302,
  kIdScanList = 304,
  kIdResumeScan = 306,
  kIdCurrentPath = 309,
  kIdNoThreatTitle = 401,
  kIdNoThreatText = 402,
  kIdNoThreatOk = 403,
  kIdEngineMessage = 408,
  kIdThreatCount = 404,
  kIdThreatText = 405,
  kIdFixNow = 406,
  kIdNotNow = 407,
  kIdPauseFix = 503,
  kIdExitFix = 504,
  kIdResumeFix = 505,
  kIdFixList = 506,
  kIdFixDoneTitle = 602,
  kIdFixDone = 604,
  kIdFixFailedTitle = 612,
  kIdFixFailedText = 613,
  kIdFixFailedDone = 614,
  kIdFailedList = 616,
  kIdUnscannedTitle = 622,
  kIdUnscannedText = 623,
  kIdUnscannedOk = 624,
  kIdUnscannedFixNow = 625,
  kIdUnscannedNotNow = 626,
  kIdUnscannedList = 628,
  kIdWorkHeader = 1001,
  kIdHomeHeader = 1002,
  kIdHomePage = 1003,
  kIdScanPage = 1004,
  kIdNoThreatPage = 1005,
  kIdThreatPage = 1006,
  kIdFixPage = 1007,
  kIdFixDonePage = 1008,
  kIdFixFailedPage = 1009,
  kIdUnscannedPage = 1010,
};

enum : UINT_PTR {
  kTimerResult = 1125,
  kTimerProgress = 1126,
  kTimerPath = 1127,
  kTimerNewThreats = 1128,
};

// The string table's texts that the dialog's code shows.
enum : int {
  kStrThreatCountFormat = 900,  // "扫描完成 ! 共发现%d个威胁需要立即处理"
  kStrPending = 901,            // "待处理"
  kStrHandled = 902,            // "已处理"
  kStrNotHandled = 903,         // "处理失败"
  kStrSomeNotHandled = 904,     // "处理结束 , 有%d个威胁未能处理"
  kStrStoppedClean = 905,       // "扫描已停止 ! 已扫描%d个文件 , 未发现威胁"
  kStrStoppedCleanText = 906,   // "未扫描的文件中可能仍有威胁 , ..."
  kStrStoppedThreats = 907,     // "扫描已停止 ! 已发现%d个威胁需要立即处理"
  kStrStoppedThreatsText = 908, // "已扫描%d个文件 , 未扫描的文件中可能仍有威胁"
  kStrNoEngine = 909,           // "无法扫描 : 扫描引擎未能加载"
  kStrNoEngineFile = 910,       // no quillcore.dll
  kStrNoEngineLoad = 911,       // it would not load, with the error
  kStrNoEngineExports = 912,    // it lacks its exports
  kStrNoEngineRules = 913,      // its rules did not load (the engine's
                                // message on a line of its own)
  kStrNotScanned = 914,         // "未能扫描"
  kStrInUse = 915,              // why, by UnscannedReason: in use,
  kStrNoAccess = 916,           // no access,
  kStrGone = 917,               // gone,
  kStrUnreadable = 918,         // unreadable,
  kStrNotFinished = 919,        // opens, but the scan did not finish
  kStrUnscannedTitle = 920,     // "扫描完成 ! 有%d个文件未能扫描"
  kStrUnscannedStoppedText = 923,         // "另有%d个文件未能扫描 , ..." after a stopped scan
  kStrUnscannedStoppedThreatsText = 924,  // "已扫描%d个文件 , 另有%d个..."
  kStrFixedButUnscanned = 926,            // "威胁已处理 , 有%d个文件未能扫描"
  kStrNoRules = 928,                      // why: the kind's rule file is missing
  kStrEncrypted = 931,                    // why: encrypted with a password
  kStrChangedSinceScan = 932,             // state: not the file the scan judged
  kStrNotAllKept = 933,                   // state: cleaned, attributes lost
  kStrNotAllKeptTitle = 934,              // "处理完成 , 有%d个文件未能保留属性"
  kStrNotAllKeptText = 935,
  kStrChangedText = 936,                  // all threats left had changed
  kStrSomeChangedText = 937,              // "其中%d个文件在扫描后已被更改 , ..."
  // What to do about the files not scanned, by cause, on the result and
  // done pages: the lines that carry it, the advice of each cause, how
  // advices join, and what stands for those left out for want of room.
  kStrUnscannedCountAdvice = 940,  // "另有%d个文件未能扫描 : %s"
  kStrAdviceNoRules = 942,         // a new installation
  kStrAdviceEncrypted = 943,       // the password
  kStrAdviceNoAccess = 944,        // the permission to read
  kStrAdviceInUse = 945,           // the other program closed, then a new scan
  kStrAdviceUnreadable = 946,
  kStrAdviceGone = 947,
  kStrAdviceNotFinished = 948,     // care: no scan will finish it
  kStrAdviceJoin = 949,            // " ; "
  kStrAdviceRest = 950,            // "其余见列表中的原因"
  kStrAdviceByList = 951,          // "请按列表中各文件的原因处理"
};

// The scan bar's simulated position after one tick of its timer: 100 once
// the scan is done, else one more step (1 for a custom scan, 0.1 for a
// full one), set back to 99 when it passed 100.
double StepScanProgress(double progress, int scanType, BOOL done);
// The text of the string table's id, or an empty text.
platform::CStringW TextOfString(int id);

class CDemoDlg : public CLqDialogImpl<CDemoDlg>,
                 public CQXRoundRectFrameHelper<CDemoDlg>,
                 public IZScanStatusCallback {
 public:
  CDemoDlg();
  // Destroys the scan manager (running workers park at their next wait
  // until the process ends), then the bars and the lists.
  ~CDemoDlg() override;

  // IZScanStatusCallback, on the worker threads.
  void OnFileScanned(platform::CStringW path, int foundCount, int reserved) override;
  void OnThreatFound(platform::CStringW path, platform::CStringW virusName) override;
  void OnThreatFixed(platform::CStringW path, int index, int fixed) override;
  void OnFixFinished() override;

  BEGIN_MSG_MAP(CDemoDlg)
    MESSAGE_HANDLER(WM_NOTIFY, OnCommand)
    MESSAGE_HANDLER(kUiCallMessage, OnUiCall)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyFrame)
    MESSAGE_HANDLER(WM_ENDSESSION, OnEndSession)
    CHAIN_MSG_MAP(CLqDialogImpl<CDemoDlg>)
    CHAIN_MSG_MAP(CQXRoundRectFrameHelper<CDemoDlg>)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // What the tests look at.
  CVulListCtrl& GetScanList() { return m_scanList; }
  CVulListCtrl& GetFixList() { return m_fixList; }
  CGradualProgressBar& GetScanBar() { return m_scanBar; }
  CGradualProgressBar& GetFixBar() { return m_fixBar; }
  CScanManager& GetScanManager() { return m_scanManager; }
  int GetScanType() const { return m_scanType; }
  int GetFoundCount() const { return int(m_foundCount); }
  CVulListCtrl& GetFailedList() { return m_failedList; }
  CVulListCtrl& GetUnscannedList() { return m_unscannedList; }
  BOOL IsDone() const { return m_flags->done != 0; }
  double GetProgress() const { return m_progress; }

  // The scan page's current path, shortened to the room left of its
  // buttons (timer 1127).
  void ShowCurrentPath(const platform::CStringW& path);
  // The page that ends a scan (timer 1125): the threats page when any were
  // found, else the no-threat page; a scan the user stopped says so and
  // how many files it scanned (scannedFiles: those with a verdict), never
  // that the computer is safe. When the engine answered files without a
  // verdict, the page that lists them says how many, with the threats
  // found or the OK button; the fix run's last page lists them again.
  void ShowScanResult(BOOL stopped, int scannedFiles, int found,
                      const std::vector<UnscannedItem>& unscanned = std::vector<UnscannedItem>());
  // In place of a scan when no engine is bound: the no-threat page says
  // that scanning is not possible, and why; with kEngineNoRules the
  // engine's message (UTF-8) on a line of its own, shortened in its middle
  // when even that is too narrow.
  void ShowNoEngine(EngineBindState state, DWORD error,
                    const platform::CStringA& engineMessage = platform::CStringA());

  // A function run on the UI thread: LPARAM points to a std::function.
  static constexpr UINT kUiCallMessage = WM_APP + 0x101;

  // The handlers by command id (public for the tests that call them on
  // the UI thread as a click would).
  void OnClose();
  void OnMinimize();
  void OnFullScan();
  void OnCustomScan();
  void OnOpenRecycle();
  // Adds the rows of the threats found since the last look.
  void ShowNewThreats();
  void OnPauseScan();
  void OnResumeScan();
  void OnExitScan();
  void OnNoThreatOk();
  void OnFixNow();
  void OnNotNow();
  void OnFixDone();
  void OnFixFailedDone();
  void OnUnscannedOk();
  void OnPauseFix();
  void OnResumeFix();
  void OnExitFix();

 private:
  LRESULT OnCommand(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnUiCall(UINT, WPARAM, LPARAM lp, BOOL&);
  LRESULT OnDestroyFrame(UINT, WPARAM, LPARAM, BOOL& handled);
  // The session ends: the system may end the process once this returns,
  // so the fix item in hand is finished first and the log written out
  // ("exit" last); then the dialog ends.
  LRESULT OnEndSession(UINT, WPARAM wp, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM wp, LPARAM, BOOL&);
  LRESULT OnInitDialog(UINT, WPARAM wp, LPARAM, BOOL&);

  void CreateLists();
  void BeginScan(int type);
  void StartScan();
  void StartFixThread();
  // Hides the page that was shown and header 1001, shows header 1002 and
  // the home page.
  void BackToHome(int page);
  // The fixing page's pause button in place of its resume button, the
  // run no longer paused: how a fix run that ends leaves the page.
  void ShowFixUnpaused();
  // Whether the fixing page is shown: from "fix now" until the run is
  // stopped or has finished. Reports of a run that is over change no page
  // or bar.
  BOOL FixPageShown() { return IsItemVisible(kIdFixPage, TRUE); }
  void StartScanTimers(UINT newThreatsPeriod);
  void KillScanTimers();
  void AddThreatRow(CVulListCtrl& list, const platform::CStringW& path, const platform::CStringW& name);
  void AddUnscannedRow(CVulListCtrl& list, const UnscannedItem& item);
  // The fix-done page's line under its title when the run's scan read
  // every file, with `failed` threats left.
  platform::CStringW FixRunText(int failed);
  // The text as the item of a fixed place shows it, shortened in its
  // middle to the item's width.
  platform::CStringW FitToItem(int id, const platform::CStringW& text);
  // Whether the text fits on one line in the item's place; for an item
  // that sizes itself to its text, in the room before the item bound.
  bool FitsItem(int id, const platform::CStringW& text, int bound = 0);
  // Runs use with a device context set up as the item draws its text, and
  // the rectangle it draws it in; nothing without the item.
  void WithItemTextDc(int id, const std::function<void(HDC dc, const RECT& textRect)>& use);
  // The line that says what to do about the files not scanned: the advice
  // of each cause among them, as many as fit in the item, after their
  // count (kStrUnscannedCountAdvice) when counted.
  platform::CStringW UnscannedAdviceLine(const std::vector<UnscannedItem>& unscanned, bool counted, int id,
                                         int bound = 0);

  // Runs fn on the UI thread and waits for it; nothing when the frame is
  // gone.
  template <class F>
  void RunOnUi(F fn);

  static DWORD WINAPI ScanThread(void* param);
  static DWORD WINAPI FixThread(void* param);
  // Starts body(this) on a new thread and waits until it is about to enter
  // the scan manager: the manager must not go before a worker has taken
  // its share of it.
  BOOL StartWorker(LPTHREAD_START_ROUTINE body);

  CVulListCtrl m_scanList;
  CVulListCtrl m_fixList;
  // The done page's list of the threats a fix run left (and of the files
  // its scan could not scan).
  CVulListCtrl m_failedList;
  // The scan result's list of the files it could not scan.
  CVulListCtrl m_unscannedList;
  CGradualProgressBar m_scanBar;
  CGradualProgressBar m_fixBar;
  CScanManager m_scanManager;

  struct WorkerFlags {
    volatile LONG done = 0;  // set by the scan thread when Scan returned
  };
  struct WorkerStart;

  int m_scanType = 0;
  std::shared_ptr<WorkerFlags> m_flags;
  int m_scanPaused = 0;
  int m_fixPaused = 0;
  // The fix-list rows of the current fix run that could not be dealt with,
  // or were cleaned without all their attributes (m_notAllKept of them),
  // in order; m_changed of them were no longer the files the scan judged.
  std::vector<int> m_unhandled;
  int m_changed = 0;
  int m_notAllKept = 0;
  // The files the last scan's result page listed as not scanned.
  std::vector<UnscannedItem> m_unscanned;
  volatile LONG m_foundCount = 0;
  // Files (not folders) handed to the engine by the current scan.
  volatile LONG m_scannedFiles = 0;
  // "Exit scan" was clicked before the scan had ended.
  BOOL m_scanStopped = FALSE;
  double m_progress = 0;
  std::map<platform::CStringW, platform::CStringW> m_shownRows;

  // The frame as the workers see it; null once it is destroyed.
  HWND volatile m_frame = nullptr;
  // Signalled by a worker when it is about to call into the scan manager.
  HANDLE m_workerEntered = nullptr;
};
