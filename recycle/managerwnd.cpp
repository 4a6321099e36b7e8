/*
 * Shows the entries of a quarantine folder in a report list and restores or deletes the selected
 * one. Creating the window builds the controls and calls Reload, which reads the folder into
 * m_items and gives each row its index there as lParam; selection, path fitting and tooltip find
 * their entry through that index. Restoring and deleting pass a copy of the entry to the
 * quarantine functions and then reload. Column widths are settled before paths are shortened to
 * them. A subclass procedure on the list feeds the tooltip, which holds the text a cell may have
 * cut.
 */
#include "recycle/managerwnd.h"

#include <shlwapi.h>

#include <algorithm>

#include "platform/textfit.h"

using platform::CStringW;

namespace {

const WCHAR kTitle[] = L"隔离区";
constexpr int kMargin = 10;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
// What the list takes of a column's width around the text it draws.
constexpr int kCellPadding = 16;
// The columns' widths at the start; the threat names' column grows to its
// widest name as long as the original places keep kMinPathWidth.
constexpr int kPathWidth = 400, kNameWidth = 160, kTimeWidth = 140, kSizeWidth = 80;
// A floor even when the list is too narrow for it: the columns then run past the client area.
constexpr int kMinPathWidth = 240;
constexpr UINT_PTR kListSubclassId = 1;
// The tooltip's widest line.
constexpr int kTipWidth = 600;

HWND MakeChild(HWND parent, LPCWSTR cls, LPCWSTR text, DWORD style, int id, HFONT font) {
  HWND wnd = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(INT_PTR(id)), ::GetModuleHandleW(nullptr), nullptr);
  // The control does not take over the font, so the font must outlive every child made here.
  if (wnd && font) ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return wnd;
}

void AddColumn(HWND list, int index, LPCWSTR text, int width) {
  LVCOLUMNW c = {};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  c.pszText = const_cast<LPWSTR>(text);
  c.cx = width;
  c.iSubItem = index;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(index), reinterpret_cast<LPARAM>(&c));
}

void SetCell(HWND list, int row, int column, LPCWSTR text) {
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = const_cast<LPWSTR>(text);
  ::SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

CStringW SizeText(ULONGLONG size) {
  WCHAR buf[64] = {0};
  // 1536 comes out as "1.50 KB"; if the shell call fails, the plain byte count is shown.
  if (!::StrFormatByteSizeW(LONGLONG(size), buf, 64)) {
    CStringW plain;
    plain.Format(L"%I64u", size);
    return plain;
  }
  return CStringW(buf);
}

}  // namespace

CRecycleWnd::CRecycleWnd(const WCHAR* folder) : m_folder(folder) {}

// The children still exist while WM_DESTROY is handled, so their font is released here and not in
// OnDestroy.
CRecycleWnd::~CRecycleWnd() {
  if (m_font) ::DeleteObject(m_font);
}

HWND CRecycleWnd::CreateMain() {
  RECT rc = {0, 0, 820, 460};
  // WM_CREATE runs inside this call, so the list is already filled when it returns.
  HWND wnd = Create(nullptr, &rc, kTitle);
  if (wnd) CenterWindow();
  return wnd;
}

int CRecycleWnd::Ask(const WCHAR* text) {
  // "No" is the default button, so a stray Enter neither overwrites nor deletes. The callers go on
  // only with IDYES, so a box that fails to open counts as a refusal.
  return ::MessageBoxW(m_hWnd, text, kTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

void CRecycleWnd::Tell(const WCHAR* text) {
  ::MessageBoxW(m_hWnd, text, kTitle, MB_OK | MB_ICONWARNING);
}

LRESULT CRecycleWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  LOGFONTW lf = {};
  // Negative: the height of the characters themselves in pixels, without the internal leading.
  lf.lfHeight = -12;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(lf.lfFaceName, L"Microsoft YaHei", LF_FACESIZE);
  m_font = ::CreateFontIndirectW(&lf);

  // The Tab key follows the order of creation: list, restore, delete. The selection stays visible
  // when the focus moves to a button, so the user still sees which entry the button acts on.
  m_list = MakeChild(m_hWnd, WC_LISTVIEWW, L"",
                     WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, kListId, m_font);
  ::SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  AddColumn(m_list, 0, L"原始位置", kPathWidth);
  AddColumn(m_list, 1, L"威胁名称", kNameWidth);
  AddColumn(m_list, 2, L"隔离时间", kTimeWidth);
  AddColumn(m_list, 3, L"大小", kSizeWidth);
  m_restore = MakeChild(m_hWnd, L"BUTTON", L"恢复", WS_TABSTOP | BS_PUSHBUTTON, kRestoreId, m_font);
  m_delete = MakeChild(m_hWnd, L"BUTTON", L"彻底删除", WS_TABSTOP | BS_PUSHBUTTON, kDeleteId, m_font);
  m_status = MakeChild(m_hWnd, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_PATHELLIPSIS, kStatusId, m_font);
  // One tool, the whole list: its text follows the row under the pointer.
  m_tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                            0, m_hWnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // Without a tooltip the list is not subclassed either, and the rest of the window works as
  // usual.
  if (m_tip) {
    TTTOOLINFOW ti = {};
    ti.cbSize = sizeof(ti);
    // The tool is named by its window handle and needs no rectangle. TTF_SUBCLASS is not set, so
    // the tooltip learns of the mouse only through what ListProc relays.
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = m_hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(m_list);
    ti.lpszText = const_cast<LPWSTR>(L"");
    ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    ::SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
    ::SetWindowSubclass(m_list, ListProc, kListSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  // The list needs its real width before Reload, which fits the columns to it.
  RECT rc;
  GetClientRect(&rc);
  Layout(rc.right, rc.bottom);
  Reload();
  return 0;
}

void CRecycleWnd::Layout(int width, int height) {
  if (!m_list) return;
  // For a client area of 800 x 400 the buttons start at y 362 and the list is 780 x 342, ending 10
  // above them. Delete stands at x 694, restore at 588, and the status text gets 568. Sizes are
  // clamped at zero because a minimized window reports 0 x 0.
  const int buttonsTop = height - kMargin - kButtonHeight;
  ::MoveWindow(m_list, kMargin, kMargin, std::max(0, width - 2 * kMargin), std::max(0, buttonsTop - 2 * kMargin), TRUE);
  FitColumns();
  const int deleteLeft = width - kMargin - kButtonWidth;
  const int restoreLeft = deleteLeft - kMargin - kButtonWidth;
  ::MoveWindow(m_delete, deleteLeft, buttonsTop, kButtonWidth, kButtonHeight, TRUE);
  ::MoveWindow(m_restore, restoreLeft, buttonsTop, kButtonWidth, kButtonHeight, TRUE);
  ::MoveWindow(m_status, kMargin, buttonsTop, std::max(0, restoreLeft - 2 * kMargin), kButtonHeight, TRUE);
}

LRESULT CRecycleWnd::OnSize(UINT, WPARAM, LPARAM lp, BOOL&) {
  Layout(LOWORD(lp), HIWORD(lp));
  return 0;
}

LRESULT CRecycleWnd::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lp, BOOL&) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lp);
  // These limits count the frame and caption, so the client area can be somewhat smaller.
  info->ptMinTrackSize.x = 480;
  info->ptMinTrackSize.y = 240;
  return 0;
}

void CRecycleWnd::FitColumns() {
  if (!m_list) return;
  int widest = 0;
  for (const QuarantineItem& item : m_items)
    widest = std::max(widest, int(::SendMessageW(m_list, LVM_GETSTRINGWIDTHW, 0,
                                                 reinterpret_cast<LPARAM>(item.virusName.GetString()))));
  RECT client = {};
  ::GetClientRect(m_list, &client);
  // With a client width of 780, room is 780 - 140 - 80 = 560. A widest name of 250 gives a name
  // column of 266 and leaves 294 for the path; a name of 400 is held to 560 - 240 = 320, and the
  // path gets 240.
  const int room = int(client.right - ::SendMessageW(m_list, LVM_GETCOLUMNWIDTH, 2, 0) -
                       ::SendMessageW(m_list, LVM_GETCOLUMNWIDTH, 3, 0));
  // A name longer than the room is cut at its end; the tooltip holds it.
  const int name = std::max(kNameWidth, std::min(widest + kCellPadding, room - kMinPathWidth));
  ::SendMessageW(m_list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(name, 0));
  ::SendMessageW(m_list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(std::max(kMinPathWidth, room - name), 0));
  // Called outright, since rows just inserted hold the whole path even if no width has changed.
  FitPaths();
}

void CRecycleWnd::FitPaths() {
  if (!m_list) return;
  const int room = int(::SendMessageW(m_list, LVM_GETCOLUMNWIDTH, 0, 0)) - kCellPadding;
  HDC dc = ::GetDC(m_list);
  if (!dc) return;
  // A fresh DC has the system font; measuring with it would not match what the list draws.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_list, WM_GETFONT, 0, 0)));
  auto width = [dc](const CStringW& text) {
    SIZE size = {0, 0};
    ::GetTextExtentPoint32W(dc, text, text.GetLength(), &size);
    return int(size.cx);
  };
  const int rows = int(::SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!::SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) continue;
    if (item.lParam < 0 || size_t(item.lParam) >= m_items.size()) continue;
    // Shortening starts from the whole path each time, so a widened column gets its text back.
    const CStringW& path = m_items[size_t(item.lParam)].originalPath;
    SetCell(m_list, row, 0, room > 0 ? platform::ShortenPathToWidth(path, room, width) : path);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(m_list, dc);
}

LRESULT CRecycleWnd::OnColumnChanged(int, LPNMHDR hdr, BOOL& handled) {
  // The list's header reports through the list; a changed width of the
  // first column fits the paths again.
  handled = FALSE;
  // Any column's change leads here. FitPaths sets texts and no widths, so it does not set off this
  // notification again.
  if (m_list && hdr && ::GetParent(hdr->hwndFrom) == m_list) FitPaths();
  return 0;
}

LRESULT CALLBACK CRecycleWnd::ListProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR self) {
  // The pointer was given when the subclass was installed, so the object must outlive the list
  // window.
  auto* me = reinterpret_cast<CRecycleWnd*>(self);
  if (me->m_tip && msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) {
    // The text is set before the event is relayed, so the tooltip's wait starts with the right
    // one. The casts to short keep the sign: a low word of 65531 means -5.
    if (msg == WM_MOUSEMOVE) me->PointerOnList(POINT{short(LOWORD(lp)), short(HIWORD(lp))});
    MSG m = {};
    m.hwnd = wnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(::GetMessageTime());
    const DWORD pos = ::GetMessagePos();
    m.pt = POINT{short(LOWORD(pos)), short(HIWORD(pos))};
    ::SendMessageW(me->m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  if (msg == WM_MOUSEWHEEL || msg == WM_VSCROLL || msg == WM_KEYDOWN) {
    // The rows move under a pointer that stays: the tip follows.
    const LRESULT r = ::DefSubclassProc(wnd, msg, wp, lp);
    POINT cursor;
    // A key can scroll the list while the pointer is elsewhere; the tip is then left alone.
    if (::GetCursorPos(&cursor) && ::WindowFromPoint(cursor) == wnd) {
      ::ScreenToClient(wnd, &cursor);
      me->PointerOnList(cursor);
    }
    // The default handling has already run; falling through would scroll twice.
    return r;
  }
  if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(wnd, ListProc, kListSubclassId);
  return ::DefSubclassProc(wnd, msg, wp, lp);
}

void CRecycleWnd::PointerOnList(POINT client) {
  LVHITTESTINFO hit = {};
  hit.pt = client;
  const int row = int(::SendMessageW(m_list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  int index = -1;
  if (row >= 0) {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (::SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) index = int(item.lParam);
  }
  if (index >= int(m_items.size())) index = -1;
  // Only the threat name has a text of its own. Moving between the other columns of a row keeps
  // the path and so the same tip.
  const bool name = index >= 0 && hit.iSubItem == 1;
  // Without this return each small move within a cell would pop the tip before it could be read.
  if (index == m_tipRow && name == m_tipName) return;
  // A tip shown for another cell goes; this one's comes after the
  // tooltip's usual wait.
  ::SendMessageW(m_tip, TTM_POP, 0, 0);
  SetTip(index, name);
}

void CRecycleWnd::SetTip(int index, bool name) {
  const WCHAR* text = L"";
  // The index must be -1 or within m_items; PointerOnList checks this before calling.
  if (index >= 0) text = (name ? m_items[size_t(index)].virusName : m_items[size_t(index)].originalPath).GetString();
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  // This pair of window and id must equal the one given to TTM_ADDTOOLW, or the tooltip does not
  // find its tool.
  ti.hwnd = m_hWnd;
  ti.uId = reinterpret_cast<UINT_PTR>(m_list);
  // Wrapped at the path's separators: the tooltip's own wrap breaks a line
  // inside a folder's name.
  const CStringW shown = platform::WrapPathForTip(m_tip, text, kTipWidth);
  ti.lpszText = const_cast<LPWSTR>(shown.GetString());
  ::SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  m_tipRow = index;
  m_tipName = name;
}

void CRecycleWnd::Reload() {
  m_items = ListQuarantine(m_folder);
  if (!m_list) return;
  ::SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < m_items.size(); ++i) {
    const QuarantineItem& it = m_items[i];
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = int(i);
    item.pszText = const_cast<LPWSTR>(it.originalPath.GetString());
    item.lParam = LPARAM(i);
    const int row = int(::SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // A row that fails to insert is skipped; the later rows still carry the right index, though
    // row and index then differ.
    if (row < 0) continue;
    SetCell(m_list, row, 1, it.virusName);
    SetCell(m_list, row, 2, LocalTimeText(it.time));
    SetCell(m_list, row, 3, SizeText(it.size));
  }
  // The tip held a text of the entries that were shown: a pointer that
  // comes back over the list must not bring up one that is gone.
  if (m_tip) {
    ::SendMessageW(m_tip, TTM_POP, 0, 0);
    SetTip(-1, false);
  }
  // Redrawing is still off, so the whole paths are not seen before they are shortened.
  FitColumns();
  ::SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_list, nullptr, TRUE);
  CStringW status;
  if (m_items.empty()) status = L"隔离区中没有文件。";
  else status.Format(L"共 %d 个文件", int(m_items.size()));
  ::SetWindowTextW(m_status, status);
  // The new rows start unselected, so both buttons are disabled until the user picks one.
  UpdateButtons();
}

int CRecycleWnd::GetSelected() const {
  if (!m_list) return -1;
  const int row = int(::SendMessageW(m_list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  if (row < 0) return -1;
  LVITEMW item = {};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageW(m_list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  const int index = int(item.lParam);
  // Reload replaces m_items before it removes the old rows, so an index can for a moment lie
  // beyond the new vector.
  return index >= 0 && index < int(m_items.size()) ? index : -1;
}

void CRecycleWnd::UpdateButtons() {
  const BOOL any = GetSelected() >= 0;
  ::EnableWindow(m_restore, any);
  ::EnableWindow(m_delete, any);
}

LRESULT CRecycleWnd::OnItemChanged(int, LPNMHDR, BOOL&) {
  // The state is asked from the list and not taken from the notification, so the order in which
  // the old row loses and the new one gains the selection does not matter.
  UpdateButtons();
  return 0;
}

void CRecycleWnd::RestoreSelected() {
  const int index = GetSelected();
  if (index < 0) return;
  // A copy, because the question box runs a message loop and Reload replaces the vector.
  const QuarantineItem item = m_items[size_t(index)];
  // Stays false when nothing was found at the original place: a file that turns up there
  // afterwards makes RestoreItem answer kExists instead of being replaced.
  bool overwrite = false;
  if (OriginalExists(item)) {
    CStringW question;
    question.Format(L"原始位置已有同名文件:\r\n%s\r\n\r\n是否用隔离区中的文件覆盖它?", item.originalPath.GetString());
    if (Ask(question) != IDYES) return;
    overwrite = true;
  }
  const RestoreResult r = RestoreItem(item, overwrite);
  CStringW text;
  switch (r.status) {
    case RestoreStatus::kRestored:
      break;
    case RestoreStatus::kExists:
      text.Format(L"原始位置已有同名文件,未恢复:\r\n%s", item.originalPath.GetString());
      break;
    case RestoreStatus::kDamaged:
      text.Format(L"隔离区中的文件已损坏,无法恢复:\r\n%s", item.originalPath.GetString());
      break;
    case RestoreStatus::kFailed:
      text.Format(L"无法恢复文件(错误 %lu):\r\n%s", static_cast<unsigned long>(r.error),
                  item.originalPath.GetString());
      break;
  }
  // Reloads after a failure too, so the list shows the folder's present state behind the message.
  Reload();
  if (!text.IsEmpty()) Tell(text);
}

void CRecycleWnd::DeleteSelected() {
  const int index = GetSelected();
  if (index < 0) return;
  const QuarantineItem item = m_items[size_t(index)];
  CStringW question;
  question.Format(L"确定要彻底删除隔离区中的这个文件吗?删除后将无法恢复。\r\n%s", item.originalPath.GetString());
  if (Ask(question) != IDYES) return;
  // A record that had already vanished counts as gone, so no warning follows.
  const bool gone = DeleteItem(item);
  Reload();
  if (!gone) Tell(L"无法删除隔离区中的这个文件。");
}

LRESULT CRecycleWnd::OnRestore(WORD, WORD, HWND, BOOL&) {
  RestoreSelected();
  return 0;
}

LRESULT CRecycleWnd::OnDelete(WORD, WORD, HWND, BOOL&) {
  DeleteSelected();
  return 0;
}

LRESULT CRecycleWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_tip) ::DestroyWindow(m_tip);
  // The list outlives this handler for a moment. With the handles cleared, ListProc relays nothing
  // more and Layout, FitPaths and GetSelected return early.
  m_list = m_restore = m_delete = m_status = m_tip = nullptr;
  m_tipRow = -1;
  if (m_quitOnDestroy) ::PostQuitMessage(0);
  return 0;
}
