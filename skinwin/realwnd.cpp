// The hosts of real windows: "realwnd" keeps the container window's child
// of its command id on its own rect and visibility; "realwnd2" also has it
// paint whenever the object paints. The windows belong to the host.
#include "skinwin/controls.h"
#include "skinwin/handles.h"
#include "skinwin/notify.h"

namespace {

// A parent chain this long can only be a cycle; the walk stops there.
constexpr int kMaxAncestors = 4096;

}  // namespace

void CLqRealWnd::Place(const WINDOWPOS& pos) {
  const RECT old = m_rect;
  PlaceAt(pos);
  if (EqualRect(&old, &m_rect)) return;
  HWND real = GetRealChildHwnd();
  if (real) {
    SetWindowPos(real, nullptr, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
                 SWP_NOREDRAW);
  }
  if (m_container && IsWindow(m_container)) {
    LqNmRealWndMoved record = {};
    record.hdr.hwndFrom = m_container;
    record.hdr.idFrom = UINT_PTR(GetDlgCtrlID(m_container));
    record.hdr.code = LqNotifyRealWndMoved;
    record.cmdId = m_cmdId;
    record.rect = m_rect;
    SendMessageW(m_container, WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
  }
  // The host may have destroyed or replaced it while it was told.
  real = GetRealChildHwnd();
  if (real && IsWindowVisible(real)) {
    InvalidateRect(real, nullptr, TRUE);
    SetWindowPos(real, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  }
}

void CLqRealWnd::Show(BOOL show) {
  if (show) ModifyState(0, LqStateHidden);
  else ModifyState(LqStateHidden, 0);
  HWND real = GetRealChildHwnd();
  if (!show) {
    if (real) ShowWindow(real, SW_HIDE);
    return;
  }
  // A hidden ancestor keeps the window as it is: the container shows it
  // when that ancestor's page is shown.
  LqWindowHandleTable& table = LqWindowHandleTable::Instance();
  CLqWindow* at = m_parentHandle ? table.Lookup(m_parentHandle) : nullptr;
  for (int steps = 0; at && steps < kMaxAncestors; ++steps) {
    if (at->GetState() & LqStateHidden) return;
    at = at->GetParentHandle() ? table.Lookup(at->GetParentHandle()) : nullptr;
  }
  if (real) ShowWindow(real, SW_SHOW);
}

BOOL CLqRealWnd::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      break;
    case WM_DESTROY: {
      HWND real = GetRealChildHwnd();
      if (real && IsWindow(real)) ShowWindow(real, SW_HIDE);
      break;
    }
    case WM_WINDOWPOSCHANGED:
      if (lp) Place(*reinterpret_cast<const WINDOWPOS*>(lp));
      break;
    case WM_SHOWWINDOW:
      Show(BOOL(wp != 0));
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

BOOL CLqRealWnd2::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_PAINT) return CLqRealWnd::HandleMessage(wnd, msg, wp, lp, result);
  if (HWND real = GetRealChildHwnd()) SendMessageW(real, WM_PAINT, 0, 0);
  result = 0;
  MarkHandled(1);
  return TRUE;
}
