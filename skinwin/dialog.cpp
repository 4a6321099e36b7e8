/*
 * Works out the frame's geometry, routes its input and shapes its corners for the dialog template,
 * in free functions that keep no state but one registered message number. FrameMinMaxInfo bounds
 * the size the system may propose and FrameClientRect turns the proposed position into the client
 * rect, both reading the layout from the view. The modal loop passes queued messages through
 * FilterMessage first; an Enter, Esc or close that reaches the frame as a command leaves through
 * SendFrameClick as WM_NOTIFY.
 */
#include "skinwin/dialog.h"

#include <windowsx.h>

#include <algorithm>

namespace lqdialog {

UINT ItemCallMessage() {
  static const UINT message = RegisterWindowMessageW(L"LqDialogItemCall");
  return message;
}

// FALSE as well for a null or destroyed window, so the item operations then go on in the calling
// thread instead of sending.
BOOL IsOtherThread(HWND wnd) {
  return wnd && ::IsWindow(wnd) && GetWindowThreadProcessId(wnd, nullptr) != GetCurrentThreadId();
}

void FrameClientRect(HWND frame, const CLqDialogView& view, NCCALCSIZE_PARAMS* params) {
  const WINDOWPOS* pos = params->lppos;
  // Without a size change the proposed rect stays as it is, which makes the client area the whole
  // window.
  if (!pos || (pos->flags & SWP_NOSIZE)) return;
  RECT r = params->rgrc[0];
  // A child's proposed rect is relative to its parent, as pos->x and pos->y are; for other frames
  // both are in screen coordinates, so the current window rect serves.
  if (!view.IsChildLayout()) GetWindowRect(frame, &r);
  if (!(pos->flags & SWP_NOMOVE)) OffsetRect(&r, pos->x - r.left, pos->y - r.top);
  int width = std::max(pos->cx, view.GetMinWidth());
  int height = std::max(pos->cy, view.GetMinHeight());
  // A held layout size overrides both the requested size and the minimum.
  if (view.IsHoldSize() && view.GetLayoutWidth() != 0 && view.GetLayoutHeight() != 0) {
    width = view.GetLayoutWidth();
    height = view.GetLayoutHeight();
  }
  r.right = r.left + width;
  r.bottom = r.top + height;
  params->rgrc[0] = r;
}

void FrameMinMaxInfo(HWND frame, const CLqDialogView& view, MINMAXINFO* info) {
  HMONITOR monitor = MonitorFromWindow(frame, MONITOR_DEFAULTTONULL);
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  if (!monitor || !GetMonitorInfoW(monitor, &mi)) return;
  if (view.IsResizable()) {
    const RECT& work = mi.rcWork;
    // The position is relative to the monitor: with the monitor starting at x 1920 and its work
    // area at 1980, it is 60.
    info->ptMaxPosition.x = work.left - mi.rcMonitor.left;
    info->ptMaxPosition.y = work.top - mi.rcMonitor.top;
    info->ptMaxSize.x = info->ptMaxTrackSize.x = work.right - work.left;
    info->ptMaxSize.y = info->ptMaxTrackSize.y = work.bottom - work.top;
  } else {
    info->ptMaxPosition.x = info->ptMaxPosition.y = 0;
    info->ptMaxSize.x = info->ptMaxTrackSize.x = view.GetLayoutWidth();
    info->ptMaxSize.y = info->ptMaxTrackSize.y = view.GetLayoutHeight();
  }
}

void FitViewToFrame(HWND frame, HWND view) {
  RECT client;
  if (!frame || !view || !IsWindow(view) || !GetClientRect(frame, &client)) return;
  MoveWindow(view, 0, 0, client.right - client.left, client.bottom - client.top, FALSE);
}

void BringToForeground(HWND frame) {
  HWND foreground = GetForegroundWindow();
  const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD self = GetCurrentThreadId();
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SetWindowPos(frame, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  // A thread cannot be attached to itself, and each attach here needs its detach below, or the two
  // input queues stay joined.
  const bool attach = foregroundThread != 0 && foregroundThread != self;
  if (attach) AttachThreadInput(self, foregroundThread, TRUE);
  SetForegroundWindow(frame);
  if (attach) AttachThreadInput(self, foregroundThread, FALSE);
  // Detaching can leave no foreground window at all (under Wine, after
  // sharing the input of the desktop window's thread, which is the
  // foreground when a process shows its first window): the frame would
  // get no keys. The frame's thread has the input now and takes it back.
  if (attach && GetForegroundWindow() != frame) SetForegroundWindow(frame);
}

BOOL FilterMessage(HWND frame, HWND view, MSG* msg) {
  const UINT m = msg->message;
  if (!((m >= WM_KEYFIRST && m <= 0x109) || (m >= WM_MOUSEFIRST && m <= 0x20D))) return FALSE;
  HWND target = GetFocus();
  // Climbs from the focus to the view's direct child: for an edit inside a combo box on the view,
  // the combo box gets the offer. A focus in another branch of the frame ends with no target.
  if (target && target != view && target != frame && IsChild(frame, target)) {
    while (target && target != frame && GetParent(target) != view) target = GetParent(target);
    if (target == frame) target = nullptr;
  }
  if (target && SendMessageW(target, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(msg)) == 1) return TRUE;
  // The dialog manager would make Ctrl+Enter the default command, a click
  // on id 1; like the frame, it is no Enter here and goes to the focus as
  // any other key.
  if (m == WM_KEYDOWN && msg->wParam == VK_RETURN && (GetKeyState(VK_CONTROL) & 0x8000)) return FALSE;
  // IsDialogMessageW dispatches what it handles, so after TRUE the caller must not translate or
  // dispatch the message again.
  return view && IsDialogMessageW(view, msg);
}

void SendFrameClick(HWND frame, int cmdId) {
  // The record lives on the stack, which is enough because SendMessageW returns only after the
  // handler has finished; a handler must not keep the pointer.
  LqNmClick record = {};
  record.hdr.hwndFrom = frame;
  record.hdr.idFrom = LqViewCtrlId;
  record.hdr.code = LqNotifyClick;
  record.cmdId = cmdId;
  record.tagName = "";
  SendMessageW(frame, WM_NOTIFY, LqViewCtrlId, reinterpret_cast<LPARAM>(&record));
}

void ScrollUnderWheel(WPARAM wp, LPARAM lp) {
  // The wheel's point is in screen coordinates, as WindowFromPoint needs, and the signed macros
  // keep it right on monitors left of or above the primary one.
  POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  HWND under = WindowFromPoint(p);
  if (!under) return;
  const int position = GetScrollPos(under, SB_VERT);
  const short delta = GET_WHEEL_DELTA_WPARAM(wp);
  // One page per message whatever the delta's size: -120 and -360 both page down once.
  SendMessageW(under, WM_VSCROLL, MAKEWPARAM(delta < 0 ? SB_PAGEDOWN : SB_PAGEUP, position), 0);
}

HRGN MakeRoundedRegion(HWND frame) {
  RECT client, window;
  if (!GetClientRect(frame, &client) || !GetWindowRect(frame, &window)) return nullptr;
  POINT origin = {0, 0};
  ClientToScreen(frame, &origin);
  // Window regions count from the window's corner: a client origin at (108, 130) in a window at
  // (100, 100) moves the rect to (8, 30).
  OffsetRect(&client, origin.x - window.left, origin.y - window.top);
  HRGN region = CreateRectRgnIndirect(&client);
  if (!region) return nullptr;
  const int l = client.left, t = client.top, r = client.right, b = client.bottom;
  // Each corner loses its 2 x 2 square and the third pixel along both edges.
  const RECT cuts[] = {
      {l, t, l + 2, t + 2},         {l + 2, t, l + 3, t + 1},     {l, t + 2, l + 1, t + 3},
      {r - 2, t, r, t + 2},         {r - 3, t, r - 2, t + 1},     {r - 1, t + 2, r, t + 3},
      {l, b - 2, l + 2, b},         {l + 2, b - 1, l + 3, b},     {l, b - 3, l + 1, b - 2},
      {r - 2, b - 2, r, b},         {r - 3, b - 1, r - 2, b},     {r - 1, b - 3, r, b - 2},
  };
  // At the top left, the first row loses three pixels, the second two and the third one; the other
  // corners mirror this.
  for (const RECT& cut : cuts) {
    HRGN piece = CreateRectRgnIndirect(&cut);
    if (!piece) continue;
    CombineRgn(region, region, piece, RGN_DIFF);
    DeleteObject(piece);
  }
  // The caller owns the region until SetWindowRgn accepts it.
  return region;
}

}  // namespace lqdialog
