#include "scanner/demodlg.h"

#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "scanner/apppath.h"
#include "scanner/deployment.h"
#include "scanner/ending.h"
#include "scanner/logwriter.h"
#include "scanner/selpathdlg.h"
#include "scanner/startup.h"

using platform::CStringW;

namespace {

constexpr int kScanBarId = 56;
// Below the page's title and path (or subtitle), above its rule and list.
const RECT kBarRect = {37, 107, 710, 111};
constexpr int kRowHeight = 31;
// Path, detection name, state: within the 667 pixels of a row (the list's
// 682 less the row's gap at the right), each cell's text with the 22 pixels
// around it: the state texts in full ("处理失败" is 49 pixels of the 12-pixel
// default face), the engine's longest names (about 165 pixels), and the
// rest for the path, shortened in its middle.
constexpr int kColumnWidths[] = {397, 190, 80};
// The current path ends this far before the scan page's buttons.
constexpr int kPathGap = 12;

CStringW FormatString(int id, int number) {
  CStringW text;
  text.Format(TextOfString(id), number);
  return text;
}

CStringW FormatString(int id, int first, int second) {
  CStringW text;
  text.Format(TextOfString(id), first, second);
  return text;
}

// Each cause of a file not scanned: what its row says and what the pages
// advise, in the order the advice is given (the installation first: it
// keeps every file of a kind from being scanned).
struct UnscannedCause {
  UnscannedReason reason;
  int why;
  int advice;
};
constexpr UnscannedCause kCauses[] = {
    {kUnscannedNoRules, kStrNoRules, kStrAdviceNoRules},
    {kUnscannedEncrypted, kStrEncrypted, kStrAdviceEncrypted},
    {kUnscannedNoAccess, kStrNoAccess, kStrAdviceNoAccess},
    {kUnscannedInUse, kStrInUse, kStrAdviceInUse},
    {kUnscannedUnreadable, kStrUnreadable, kStrAdviceUnreadable},
    {kUnscannedGone, kStrGone, kStrAdviceGone},
    {kUnscannedNotFinished, kStrNotFinished, kStrAdviceNotFinished},
};

const UnscannedCause& CauseOf(UnscannedReason reason) {
  for (const UnscannedCause& cause : kCauses)
    if (cause.reason == reason) return cause;
  return kCauses[4];  // unreadable
}

CStringW ReasonText(UnscannedReason reason) { return TextOfString(CauseOf(reason).why); }

// A fix-list row's state after the fix run (a FixOutcome).
CStringW OutcomeText(int outcome) {
  switch (outcome) {
    case kFixDone:
      return TextOfString(kStrHandled);
    case kFixChangedSinceScan:
      return TextOfString(kStrChangedSinceScan);
    case kFixDoneNotAllKept:
      return TextOfString(kStrNotAllKept);
    default:
      return TextOfString(kStrNotHandled);
  }
}

// Waits for an event, carrying out the messages that other threads send
// to this one meanwhile.
void WaitLettingSentMessagesThrough(HANDLE event) {
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

}  // namespace

double StepScanProgress(double progress, int scanType, BOOL done) {
  if (done) return 100;
  progress += scanType == 1 ? 1.0 : 0.1;
  return progress > 100 ? 99 : progress;
}

CStringW TextOfString(int id) { return CStringW(LqString::TextOf(id)); }

CDemoDlg::CDemoDlg() : CLqDialogImpl<CDemoDlg>(kMainLayoutId), m_flags(std::make_shared<WorkerFlags>()) {
  m_workerEntered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CDemoDlg::~CDemoDlg() {
  m_shownRows.clear();
  // The members go in reverse order: the scan manager first, then the bars
  // and the lists. The event stays: a worker still holds its pointer.
}

template <class F>
void CDemoDlg::RunOnUi(F fn) {
  HWND frame = m_frame;
  if (!frame) return;
  std::function<void()> call(fn);
  ::SendMessageW(frame, kUiCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

LRESULT CDemoDlg::OnUiCall(UINT, WPARAM, LPARAM lp, BOOL&) {
  if (lp) (*reinterpret_cast<std::function<void()>*>(lp))();
  return 0;
}

LRESULT CDemoDlg::OnDestroyFrame(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_frame = nullptr;
  handled = FALSE;
  return 0;
}

LRESULT CDemoDlg::OnEndSession(UINT, WPARAM wp, LPARAM, BOOL&) {
  if (wp) {
    FinishTheFixInHand();
    // The process may be ended as soon as this returns.
    LogTheEnd();
    EndDialog(0);
  }
  return 0;
}

// Callbacks of the scan manager (worker threads).

void CDemoDlg::OnFileScanned(CStringW path, int foundCount, int reserved) {
  InterlockedExchange(&m_foundCount, foundCount);
  const DWORD attributes = GetFileAttributesW(platform::ExactName(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    InterlockedIncrement(&m_scannedFiles);
}

void CDemoDlg::OnThreatFound(CStringW path, CStringW virusName) {
  RunOnUi([&] { AddThreatRow(m_fixList, path, virusName); });
}

void CDemoDlg::OnThreatFixed(CStringW path, int index, int fixed) {
  BOOL holdForTheBar = FALSE;
  RunOnUi([&] {
    m_fixList.SetCellText(index, 2, OutcomeText(fixed), kVulCellText, TRUE);
    // A run the user stopped finishes the item it was on; its bar went
    // with the page.
    if (!FixPageShown()) return;
    if (fixed != kFixDone) m_unhandled.push_back(index);
    if (fixed == kFixChangedSinceScan) ++m_changed;
    if (fixed == kFixDoneNotAllKept) ++m_notAllKept;
    const int rows = m_fixList.GetItemCount();
    const int position = rows > 0 ? int(double(index + 1) / double(rows) * 100.0) : 0;
    m_fixBar.SetPos(position);
    holdForTheBar = position == 100;
  });
  if (holdForTheBar) Sleep(500);
}

void CDemoDlg::OnFixFinished() {
  RunOnUi([&] {
    // "Exit fix" may have been handled since the run saw its last item.
    if (!FixPageShown()) return;
    ShowFixUnpaused();
    m_fixBar.Stop();
    m_fixBar.ShowWindow(SW_HIDE);
    ShowItem(kIdFixPage, FALSE);
    if (m_unhandled.empty() && m_unscanned.empty()) {
      ShowItem(kIdFixDonePage, TRUE);
      return;
    }
    // What was left, and where: the rows that could not be dealt with, and
    // the files the scan could not read, which are not known to be clean.
    m_failedList.DeleteAllItems();
    for (int index : m_unhandled) {
      const VulListRow* row = m_fixList.GetRow(index);
      if (!row || row->cells.size() < 2) continue;
      const int added = m_failedList.AddItem(0, 0, 0);
      m_failedList.AddCell(added, row->cells[0].text, kVulCellText, kVulAlignLeft, FALSE);
      m_failedList.AddCell(added, row->cells[1].text, kVulCellText, kVulAlignLeft, FALSE);
      m_failedList.AddCell(added, row->cells.size() > 2 ? row->cells[2].text : TextOfString(kStrNotHandled),
                           kVulCellText, kVulAlignLeft, FALSE);
    }
    for (const UnscannedItem& item : m_unscanned) AddUnscannedRow(m_failedList, item);
    const int failed = int(m_unhandled.size()) - m_notAllKept, unscanned = int(m_unscanned.size());
    SetItemText(kIdFixFailedTitle, failed      ? FormatString(kStrSomeNotHandled, failed)
                                   : unscanned ? FormatString(kStrFixedButUnscanned, unscanned)
                                               : FormatString(kStrNotAllKeptTitle, m_notAllKept));
    SetItemText(kIdFixFailedText, !unscanned ? FixRunText(failed)
                                             : UnscannedAdviceLine(m_unscanned, failed != 0, kIdFixFailedText,
                                                                   kIdFixFailedDone));
    ShowItem(kIdFixFailedPage, TRUE);
  });
}

// What the fix run left, when its scan read every file: threats that
// failed, files changed since the scan, cleans without all attributes.
CStringW CDemoDlg::FixRunText(int failed) {
  if (!failed) return TextOfString(kStrNotAllKeptText);
  if (!m_changed) return TextOfString(kIdFixFailedText);
  return m_changed == failed ? TextOfString(kStrChangedText) : FormatString(kStrSomeChangedText, m_changed);
}

// Messages.

LRESULT CDemoDlg::OnCommand(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* click = reinterpret_cast<const LqNmClick*>(lp);
  handled = FALSE;
  if (!click || click->hdr.idFrom != LqViewCtrlId || click->hdr.code != LqNotifyClick) return 0;
  handled = TRUE;
  switch (click->cmdId) {
    case 2:
    case kIdScanClose:
    case kIdHomeClose:
      OnClose();
      break;
    case kIdScanMin:
    case kIdHomeMin:
      OnMinimize();
      break;
    case kIdFullScan:
      OnFullScan();
      break;
    case kIdCustomScan:
      OnCustomScan();
      break;
    case kIdRecycle:
      OnOpenRecycle();
      break;
    case kIdPauseScan:
      OnPauseScan();
      break;
    case kIdResumeScan:
      OnResumeScan();
      break;
    case kIdExitScan:
      OnExitScan();
      break;
    case kIdNoThreatOk:
      OnNoThreatOk();
      break;
    case kIdFixNow:
      OnFixNow();
      break;
    case kIdNotNow:
      OnNotNow();
      break;
    case kIdFixDone:
      OnFixDone();
      break;
    case kIdFixFailedDone:
      OnFixFailedDone();
      break;
    case kIdUnscannedOk:
      OnUnscannedOk();
      break;
    case kIdUnscannedFixNow:
      OnFixNow();
      break;
    case kIdUnscannedNotNow:
      OnNotNow();
      break;
    case kIdPauseFix:
      OnPauseFix();
      break;
    case kIdResumeFix:
      OnResumeFix();
      break;
    case kIdExitFix:
      OnExitFix();
      break;
    default:
      handled = FALSE;
  }
  return 0;
}

LRESULT CDemoDlg::OnInitDialog(UINT, WPARAM wp, LPARAM, BOOL&) {
  m_frame = reinterpret_cast<HWND>(wp);
  ::SetWindowTextW(m_frame, kMainWindowTitle);
  CreateLists();
  m_scanManager.Init();
  m_flags->done = 0;
  m_scanPaused = 0;
  m_fixPaused = 0;
  for (CGradualProgressBar* bar : {&m_scanBar, &m_fixBar}) {
    bar->SetImages(kProgressFillPng, kProgressBackgroundPng, -1);
    bar->SetShowPercent(FALSE);
    RECT rect = kBarRect;
    bar->Create(GetViewHwnd(), &rect, nullptr, WS_CHILD | WS_VISIBLE, WS_EX_TRANSPARENT, kScanBarId);
    bar->ShowWindow(SW_HIDE);
  }
  return 0;
}

void CDemoDlg::CreateLists() {
  for (auto* entry : {&m_scanList, &m_fixList, &m_failedList, &m_unscannedList}) {
    const int id = entry == &m_scanList         ? kIdScanList
                   : entry == &m_fixList        ? kIdFixList
                   : entry == &m_failedList     ? kIdFailedList
                                                : kIdUnscannedList;
    entry->Create(GetViewHwnd(), nullptr, nullptr, WS_CHILD | WS_CLIPCHILDREN, 0, id);
    for (int column = 0; column < 3; ++column) entry->SetColumnWidth(column, kColumnWidths[column]);
    entry->SetPathColumn(0);
    entry->SetItemHeight(kRowHeight);
    entry->SetNotifyWindow(m_frame);
  }
}

void CDemoDlg::AddThreatRow(CVulListCtrl& list, const CStringW& path, const CStringW& name) {
  const int row = list.AddItem(0, 0, 0);
  list.AddCell(row, path, kVulCellText, kVulAlignLeft, FALSE);
  list.AddCell(row, name, kVulCellText, kVulAlignLeft, FALSE);
  list.AddCell(row, TextOfString(kStrPending), kVulCellText, kVulAlignLeft, FALSE);
}

void CDemoDlg::AddUnscannedRow(CVulListCtrl& list, const UnscannedItem& item) {
  const int row = list.AddItem(0, 0, 0);
  list.AddCell(row, item.path, kVulCellText, kVulAlignLeft, FALSE);
  list.AddCell(row, ReasonText(item.reason), kVulCellText, kVulAlignLeft, FALSE);
  list.AddCell(row, TextOfString(kStrNotScanned), kVulCellText, kVulAlignLeft, FALSE);
}

LRESULT CDemoDlg::OnTimer(UINT, WPARAM wp, LPARAM, BOOL&) {
  switch (wp) {
    case kTimerResult: {
      if (!m_flags->done) break;
      KillTimer(kTimerNewThreats);
      KillTimer(kTimerResult);
      KillTimer(kTimerProgress);
      m_scanBar.Stop();
      m_scanBar.ShowWindow(SW_HIDE);
      // The scan thread is done: what it recorded stands still.
      const std::vector<UnscannedItem> unscanned = m_scanManager.GetUnscanned();
      // Files without a verdict were counted as they passed; folders never.
      const int unscannedFiles = int(std::count_if(unscanned.begin(), unscanned.end(),
                                                   [](const UnscannedItem& item) { return !item.folder; }));
      const int scanned = int(m_scannedFiles) - unscannedFiles;
      ShowScanResult(m_scanStopped, scanned > 0 ? scanned : 0, int(m_foundCount), unscanned);
      break;
    }
    case kTimerProgress:
      m_progress = StepScanProgress(m_progress, m_scanType, m_flags->done != 0);
      m_scanBar.SetPos(int(m_progress));
      break;
    case kTimerPath: {
      CStringW path = m_scanManager.GetCurrentPath();
      if (!path.IsEmpty()) ShowCurrentPath(path);
      break;
    }
    case kTimerNewThreats:
      ShowNewThreats();
      break;
  }
  return 0;
}

void CDemoDlg::ShowNewThreats() {
  int found = 0;
  std::map<CStringW, CStringW> items;
  m_scanManager.GetFoundItems(found, items);
  InterlockedExchange(&m_foundCount, found);
  if (items.size() <= m_shownRows.size()) return;
  for (const auto& [path, name] : items) {
    if (m_shownRows.count(path)) continue;
    AddThreatRow(m_scanList, path, name);
    m_shownRows[path] = name;
  }
}

void CDemoDlg::ShowCurrentPath(const CStringW& path) {
  CLqWindow* text = GetView().FindItem(kIdCurrentPath);
  CLqWindow* button = GetView().FindItem(kIdPauseScan);
  if (!text || !button) return;
  RECT place, buttonRect;
  text->GetRect(&place);
  button->GetRect(&buttonRect);
  // The text sizes itself to what it holds: its width is the width drawn.
  GetView().InvalidateItem(text, TRUE);
  auto width = [&](const CStringW& candidate) {
    text->SetInnerText(candidate);
    RECT r;
    text->GetRect(&r);
    return int(r.right - r.left);
  };
  SetItemText(kIdCurrentPath, ShortenPathToWidth(path, buttonRect.left - kPathGap - place.left, width));
}

void CDemoDlg::ShowScanResult(BOOL stopped, int scannedFiles, int found,
                              const std::vector<UnscannedItem>& unscanned) {
  ShowItem(kIdScanPage, FALSE);
  m_unscanned = unscanned;
  if (!unscanned.empty()) {
    const int count = int(unscanned.size());
    CStringW title, text;
    if (found > 0) {
      title = FormatString(stopped ? kStrStoppedThreats : kStrThreatCountFormat, found);
      text = stopped ? FormatString(kStrUnscannedStoppedThreatsText, scannedFiles, count)
                     : UnscannedAdviceLine(unscanned, true, kIdUnscannedText);
    } else {
      title = stopped ? FormatString(kStrStoppedClean, scannedFiles) : FormatString(kStrUnscannedTitle, count);
      text = stopped ? FormatString(kStrUnscannedStoppedText, count)
                     : UnscannedAdviceLine(unscanned, false, kIdUnscannedText);
    }
    SetItemText(kIdUnscannedTitle, title);
    SetItemText(kIdUnscannedText, text);
    ShowItem(kIdUnscannedOk, found == 0);
    ShowItem(kIdUnscannedFixNow, found > 0);
    ShowItem(kIdUnscannedNotNow, found > 0);
    m_unscannedList.DeleteAllItems();
    for (const UnscannedItem& item : unscanned) AddUnscannedRow(m_unscannedList, item);
    ShowItem(kIdUnscannedPage, TRUE);
    return;
  }
  if (found > 0) {
    SetItemText(kIdThreatCount, FormatString(stopped ? kStrStoppedThreats : kStrThreatCountFormat, found));
    SetItemText(kIdThreatText,
                stopped ? FormatString(kStrStoppedThreatsText, scannedFiles) : TextOfString(kIdThreatText));
    ShowItem(kIdThreatPage, TRUE);
    return;
  }
  ShowItem(kIdEngineMessage, FALSE);
  SetItemText(kIdNoThreatTitle,
              stopped ? FormatString(kStrStoppedClean, scannedFiles) : TextOfString(kIdNoThreatTitle));
  SetItemText(kIdNoThreatText, TextOfString(stopped ? kStrStoppedCleanText : kIdNoThreatText));
  ShowItem(kIdNoThreatPage, TRUE);
}

CStringW CDemoDlg::FitToItem(int id, const CStringW& text) {
  CStringW fitted = text;
  WithItemTextDc(id, [&](HDC dc, const RECT& textRect) {
    auto width = [dc](const CStringW& t) {
      SIZE size = {0, 0};
      ::GetTextExtentPoint32W(dc, t, t.GetLength(), &size);
      return int(size.cx);
    };
    fitted = ShortenMiddleToWidth(text, int(textRect.right - textRect.left), width);
  });
  return fitted;
}

bool CDemoDlg::FitsItem(int id, const CStringW& text, int bound) {
  bool fits = true;
  WithItemTextDc(id, [&](HDC dc, const RECT& textRect) {
    SIZE size = {0, 0};
    ::GetTextExtentPoint32W(dc, text, text.GetLength(), &size);
    int room = int(textRect.right - textRect.left);
    if (CLqWindow* next = bound ? GetView().FindItem(bound) : nullptr) {
      RECT limit;
      next->GetRect(&limit);
      room = int(limit.left - kPathGap - textRect.left);
    }
    fits = size.cx <= room;
  });
  return fits;
}

void CDemoDlg::WithItemTextDc(int id, const std::function<void(HDC dc, const RECT& textRect)>& use) {
  CLqWindow* item = GetView().FindItem(id);
  if (!item) return;
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (!dc) return;
  LqTextDcState state;
  item->PrepareTextDc(dc, &state);
  use(dc, state.textRect);
  state.Restore(dc);
  ::DeleteDC(dc);
}

CStringW CDemoDlg::UnscannedAdviceLine(const std::vector<UnscannedItem>& unscanned, bool counted, int id,
                                       int bound) {
  std::vector<CStringW> advice;
  for (const UnscannedCause& cause : kCauses)
    if (std::any_of(unscanned.begin(), unscanned.end(),
                    [&](const UnscannedItem& item) { return CauseOf(item.reason).reason == cause.reason; }))
      advice.push_back(TextOfString(cause.advice));
  auto line = [&](const CStringW& said) {
    if (!counted) return said;
    CStringW text;
    text.Format(TextOfString(kStrUnscannedCountAdvice), int(unscanned.size()), said.GetString());
    return text;
  };
  // As many causes' advice as the line holds; the rest by the list, whose
  // rows name each file's cause.
  for (size_t n = advice.size(); n > 0; --n) {
    CStringW said;
    for (size_t i = 0; i < n; ++i) said += (i ? TextOfString(kStrAdviceJoin) : CStringW()) + advice[i];
    if (n < advice.size()) said += TextOfString(kStrAdviceJoin) + TextOfString(kStrAdviceRest);
    const CStringW text = line(said);
    if (FitsItem(id, text, bound)) return text;
  }
  return line(TextOfString(kStrAdviceByList));
}

void CDemoDlg::ShowNoEngine(EngineBindState state, DWORD error, const platform::CStringA& engineMessage) {
  CStringW why = TextOfString(kStrNoEngineFile);
  if (state == kEngineNotLoadable) why = FormatString(kStrNoEngineLoad, int(error));
  if (state == kEngineExportsMissing) why = TextOfString(kStrNoEngineExports);
  if (state == kEngineNoRules) why = TextOfString(kStrNoEngineRules);
  // The engine names the rule file at the start of its message and says
  // what is wrong at its end: both stay when it is cut.
  const BOOL message = state == kEngineNoRules && !engineMessage.IsEmpty();
  SetItemText(kIdEngineMessage,
              message ? FitToItem(kIdEngineMessage, platform::Utf8ToWide(engineMessage.GetString())) : CStringW());
  ShowItem(kIdEngineMessage, message);
  SetItemText(kIdNoThreatTitle, TextOfString(kStrNoEngine));
  SetItemText(kIdNoThreatText, why);
  ShowItem(kIdHomeHeader, FALSE);
  ShowItem(kIdHomePage, FALSE);
  ShowItem(kIdWorkHeader, TRUE);
  ShowItem(kIdNoThreatPage, TRUE);
}

// Commands.

void CDemoDlg::OnClose() { EndDialog(0); }

void CDemoDlg::OnMinimize() {
  SendMessage(WM_SYSCOMMAND, 0xF022, 0);
  EmptyWorkingSet(GetCurrentProcess());
}

void CDemoDlg::OnFullScan() {
  LogPrintf("full scan");
  BeginScan(0);
}

void CDemoDlg::OnCustomScan() {
  LogPrintf("custom scan");
  BeginScan(1);
}

void CDemoDlg::OnOpenRecycle() {
  WCHAR path[MAX_PATH] = {};
  CStringW program = GetModuleFilePath(nullptr);
  if (program.IsEmpty()) return;
  lstrcpynW(path, program, MAX_PATH);
  PathRemoveFileSpecW(path);
  if (!PathAppendW(path, L"recycle.exe")) return;
  ShellExecuteW(nullptr, L"open", path, L"", L"", SW_SHOW);
}

void CDemoDlg::BeginScan(int type) {
  // Without an engine every file would be passed over unread.
  DWORD error = 0;
  const EngineBindState engine = GetEngineBindState(&error);
  if (engine != kEngineBound) {
    ShowNoEngine(engine, error, GetEngineInitMessage());
    return;
  }
  m_scanType = type;
  m_scanList.DeleteAllItems();
  m_scanManager.ClearUserPaths();
  if (type == 1) {
    CSelPathDlg2 picker;
    const int result = picker.DoModal();
    int added = 0;
    if (result == 1) {
      for (CStringW path : picker.GetSelectedPaths()) {
        const int last = path.ReverseFind(L'\\');
        if (last >= 0 && last == path.GetLength() - 1) path = path.Left(last);
        m_scanManager.AddUserPath(path);
        ++added;
      }
    }
    if (added == 0) return;
  }
  StartScan();
  ShowItem(kIdHomeHeader, FALSE);
  ShowItem(kIdHomePage, FALSE);
  ShowItem(kIdWorkHeader, TRUE);
  ShowItem(kIdScanPage, TRUE);
  EnableItem(kIdExitScan, TRUE);
  EnableItem(kIdPauseScan, TRUE);
  EnableItem(kIdResumeScan, TRUE);
  m_scanBar.ShowWindow(SW_SHOW);
}

void CDemoDlg::StartScanTimers(UINT newThreatsPeriod) {
  SetTimer(kTimerNewThreats, newThreatsPeriod);
  SetTimer(kTimerResult, 1000);
  SetTimer(kTimerProgress, 1500);
}

void CDemoDlg::KillScanTimers() {
  KillTimer(kTimerNewThreats);
  KillTimer(kTimerResult);
  KillTimer(kTimerProgress);
}

void CDemoDlg::StartScan() {
  m_progress = 0;
  m_scanManager.Reset();
  m_scanList.DeleteAllItems();
  m_fixList.DeleteAllItems();
  m_failedList.DeleteAllItems();
  m_unscannedList.DeleteAllItems();
  m_unscanned.clear();
  m_shownRows.clear();
  InterlockedExchange(&m_foundCount, 0);
  InterlockedExchange(&m_scannedFiles, 0);
  m_scanStopped = FALSE;
  InterlockedExchange(&m_flags->done, 0);
  m_scanBar.Start(0);
  m_scanBar.SetPos(1);
  SetTimer(kTimerResult, 1000);
  SetTimer(kTimerProgress, 1500);
  SetTimer(kTimerPath, 400);
  SetTimer(kTimerNewThreats, 800);
  StartWorker(ScanThread);
}

// What a worker thread takes with it. The flags and the manager's state
// outlive the dialog: a scan that starts or returns after the dialog has
// gone touches only them.
struct CDemoDlg::WorkerStart {
  CDemoDlg* dialog;
  CScanManager::CWorkerShare manager;
  int scanType;
  std::shared_ptr<WorkerFlags> flags;
  HANDLE entered;
};

BOOL CDemoDlg::StartWorker(LPTHREAD_START_ROUTINE body) {
  auto* start = new WorkerStart{this, m_scanManager.ShareWithWorker(), m_scanType, m_flags, m_workerEntered};
  HANDLE thread = CreateThread(nullptr, 0, body, start, 0, nullptr);
  if (!thread) {
    delete start;
    return FALSE;
  }
  CloseHandle(thread);
  WaitLettingSentMessagesThrough(m_workerEntered);
  return TRUE;
}

DWORD WINAPI CDemoDlg::ScanThread(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  LogPrintf("scan thread entry, type=%d", start->scanType);
  SetEvent(start->entered);
  start->manager.Scan(start->scanType, start->dialog);
  InterlockedExchange(&start->flags->done, 1);
  LogPrintf("scan thread exit");
  return 0;
}

void CDemoDlg::StartFixThread() { StartWorker(FixThread); }

DWORD WINAPI CDemoDlg::FixThread(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  SetEvent(start->entered);
  start->manager.FixAll(start->scanType, start->dialog);
  return 0;
}

void CDemoDlg::OnPauseScan() {
  ShowItem(kIdPauseScan, FALSE);
  ShowItem(kIdResumeScan, TRUE);
  KillScanTimers();
  m_scanManager.PauseScan();
  // The rows found so far, which the stopped timer would not show before
  // the scan goes on.
  ShowNewThreats();
  m_scanBar.Pause(TRUE);
  m_scanPaused = 1;
}

void CDemoDlg::OnResumeScan() {
  ShowItem(kIdResumeScan, FALSE);
  ShowItem(kIdPauseScan, TRUE);
  StartScanTimers(400);
  m_scanManager.ResumeScan();
  m_scanBar.Pause(FALSE);
  m_scanPaused = 0;
}

void CDemoDlg::OnExitScan() {
  // A scan that had already ended was complete: its result stands.
  if (!m_flags->done) m_scanStopped = TRUE;
  if (m_scanPaused) OnResumeScan();
  m_scanManager.CancelScan();
  EnableItem(kIdExitScan, FALSE);
  EnableItem(kIdPauseScan, FALSE);
  EnableItem(kIdResumeScan, FALSE);
}

void CDemoDlg::BackToHome(int page) {
  ShowItem(page, FALSE);
  ShowItem(kIdWorkHeader, FALSE);
  ShowItem(kIdHomeHeader, TRUE);
  ShowItem(kIdHomePage, TRUE);
}

void CDemoDlg::OnNoThreatOk() { BackToHome(kIdNoThreatPage); }

void CDemoDlg::OnNotNow() {
  ShowItem(kIdUnscannedPage, FALSE);
  BackToHome(kIdThreatPage);
  m_scanList.DeleteAllItems();
}

void CDemoDlg::OnFixNow() {
  // The page and the bar first: the fix thread reports to them as soon as
  // it has started.
  m_unhandled.clear();
  m_changed = 0;
  m_notAllKept = 0;
  ShowFixUnpaused();
  ShowItem(kIdThreatPage, FALSE);
  ShowItem(kIdUnscannedPage, FALSE);
  ShowItem(kIdFixPage, TRUE);
  m_fixBar.Start(0);
  m_fixBar.SetPos(0);
  m_fixBar.ShowWindow(SW_SHOW);
  m_scanList.DeleteAllItems();
  StartFixThread();
}

void CDemoDlg::ShowFixUnpaused() {
  ShowItem(kIdResumeFix, FALSE);
  ShowItem(kIdPauseFix, TRUE);
  m_fixPaused = 0;
}

void CDemoDlg::OnPauseFix() {
  ShowItem(kIdPauseFix, FALSE);
  ShowItem(kIdResumeFix, TRUE);
  m_fixPaused = 1;
  m_scanManager.PauseFix();
  m_fixBar.Pause(TRUE);
}

void CDemoDlg::OnResumeFix() {
  ShowFixUnpaused();
  m_scanManager.ResumeFix();
  m_fixBar.Pause(FALSE);
}

void CDemoDlg::OnExitFix() {
  // Stopped before it is resumed: a paused run that wakes up must see the
  // stop before it takes another item.
  m_scanManager.StopFix();
  if (m_fixPaused) OnResumeFix();
  m_fixBar.Stop();
  m_fixBar.ShowWindow(SW_HIDE);
  BackToHome(kIdFixPage);
}

void CDemoDlg::OnFixDone() { BackToHome(kIdFixDonePage); }

void CDemoDlg::OnFixFailedDone() { BackToHome(kIdFixFailedPage); }

void CDemoDlg::OnUnscannedOk() { BackToHome(kIdUnscannedPage); }
