/*
 * Carries window messages from Windows to the C++ objects that own the windows, and supplies the
 * wrapper's longer operations on text, style, size and position. A class is registered first,
 * which yields its atom and its default procedure; creation then parks the object in a per-thread
 * slot, and the shared window procedure binds it at the first message. From then on a message goes
 * through the object's map, then to the superclass procedure if the map declines it. After
 * WM_NCDESTROY the object is unbound, and it gets its final call once no handler is still running.
 * The reflection functions let a control answer notifications its parent received.
 */
#include "platform/window.h"

#include "platform/sync.h"

namespace platform {

namespace {

// The object whose window this thread is creating, until that window's
// first message binds it.
thread_local CWindowImplRoot* t_creating = nullptr;

CCriticalSection& RegistrationLock() {
  static CCriticalSection lock;
  return lock;
}

// The object pointer lives in the last pointer-sized slot of the extra
// window bytes, behind whatever a superclassed control keeps there itself.
int ObjectSlot(HWND wnd) {
  // With 30 extra bytes in the original class and an 8-byte pointer, the total is 38 and the slot
  // starts at 30. A class without extra bytes gives a negative slot, which callers must test for.
  return int(GetClassLongPtrW(wnd, GCL_CBWNDEXTRA)) - int(sizeof(LONG_PTR));
}

}  // namespace

// Bits in both masks end up set, since add is applied last. FALSE means nothing changed, and the
// window is then not touched at all.
BOOL CWindow::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) {
  DWORD old = GetStyle();
  DWORD now = (old & ~remove) | add;
  if (now == old) return FALSE;
  ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(now));
  // Windows caches the frame's measurements, so a changed border or caption style shows only after
  // SWP_FRAMECHANGED.
  if (swpFlags)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED | swpFlags);
  return TRUE;
}

CStringW CWindow::GetWindowText() const {
  CStringW text;
  int n = ::GetWindowTextLengthW(m_hWnd);
  if (n <= 0) return text;
  WCHAR* buf = text.GetBuffer(n + 1);
  int got = ::GetWindowTextW(m_hWnd, buf, n + 1);
  // The reported length may exceed the text really copied, so the string is cut to the count
  // returned by the copy.
  text.ReleaseBuffer(got > 0 ? got : 0);
  return text;
}

BOOL CWindow::CenterWindow(HWND center) {
  DWORD style = GetStyle();
  bool child = (style & WS_CHILD) != 0;
  if (!center) center = child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  RECT self;
  if (!::GetWindowRect(m_hWnd, &self)) return FALSE;
  RECT area, over;
  if (child) {
    HWND parent = ::GetParent(m_hWnd);
    ::GetClientRect(parent, &area);
    // Another window's client area is mapped into the parent's coordinates, the system
    // SetWindowPos expects for a child.
    if (center && center != parent) {
      ::GetClientRect(center, &over);
      ::MapWindowPoints(center, parent, reinterpret_cast<POINT*>(&over), 2);
    } else {
      over = area;
    }
    // Our rect in the parent's client coordinates.
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&self), 2);
  } else {
    // A minimised window's rectangle lies off the screen, so centring over it would be
    // meaningless.
    if (center && (center == ::GetDesktopWindow() || !::IsWindowVisible(center) || ::IsIconic(center)))
      center = nullptr;
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    HMONITOR monitor = ::MonitorFromWindow(center ? center : m_hWnd, MONITOR_DEFAULTTONEAREST);
    if (!monitor || !::GetMonitorInfoW(monitor, &mi)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &mi.rcWork, 0);
    area = mi.rcWork;
    if (center) ::GetWindowRect(center, &over);
    else over = area;
  }
  int w = self.right - self.left, h = self.bottom - self.top;
  // Over an area from 100 to 500, a window 200 wide gets x = 300 - 100 = 200.
  int x = (over.left + over.right) / 2 - w / 2;
  int y = (over.top + over.bottom) / 2 - h / 2;
  // The right and bottom edges are corrected before the left and top, so a window too large for
  // the area keeps its top-left corner visible: 1000 wide in 0 to 800 gives -200, then 0.
  if (x + w > area.right) x = area.right - w;
  if (x < area.left) x = area.left;
  if (y + h > area.bottom) y = area.bottom - h;
  if (y < area.top) y = area.top;
  return ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWindow::ResizeClient(int width, int height, BOOL repaint) {
  RECT wr, cr;
  if (!::GetWindowRect(m_hWnd, &wr) || !::GetClientRect(m_hWnd, &cr)) return FALSE;
  // The frame is the difference between window and client size: 816 outside and 800 inside add 16
  // to the requested width.
  int w = width + (wr.right - wr.left) - (cr.right - cr.left);
  int h = height + (wr.bottom - wr.top) - (cr.bottom - cr.top);
  UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW);
  return ::SetWindowPos(m_hWnd, nullptr, 0, 0, w, h, flags);
}

ATOM CWndClassInfo::Register() {
  CCritSecLock lock(RegistrationLock());
  // Tested under the lock, so two threads cannot both register the class. After a failure atom
  // stays 0 and the next call tries again.
  if (atom) return atom;
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  LPCWSTR name = className;
  if (!name) {
    CStringW made;
    made.Format(L"Quillon:%p", static_cast<const void*>(this));
    lstrcpynW(madeName, made, int(sizeof(madeName) / sizeof(madeName[0])));
    name = madeName;
  }
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  if (superclassOf) {
    if (!::GetClassInfoExW(nullptr, superclassOf, &wc) && !::GetClassInfoExW(module, superclassOf, &wc)) return 0;
    wc.cbSize = sizeof(wc);
    // Must be saved before lpfnWndProc is replaced below, or default processing would lose the
    // control's own procedure.
    superProc = wc.lpfnWndProc;
    wc.cbWndExtra += int(sizeof(LONG_PTR));
  } else {
    superProc = ::DefWindowProcW;
    wc.style = style;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = background;
    wc.cbWndExtra = int(sizeof(LONG_PTR));
  }
  wc.lpfnWndProc = CWindowImplRoot::WindowProc;
  wc.hInstance = module;
  wc.lpszClassName = name;
  wc.lpszMenuName = nullptr;
  atom = ::RegisterClassExW(&wc);
  return atom;
}

HWND CWindowImplRoot::CreateImpl(ATOM atom, HWND parent, const RECT* rc, LPCWSTR name, DWORD style, DWORD exStyle,
                                 HMENU menu, LPVOID param, WNDPROC superProc) {
  // Set before the window exists, because its first messages are dispatched while CreateWindowExW
  // is still running.
  m_pfnSuperWindowProc = superProc ? superProc : ::DefWindowProcW;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = CW_USEDEFAULT, h = CW_USEDEFAULT;
  if (rc) {
    x = rc->left;
    y = rc->top;
    w = rc->right - rc->left;
    h = rc->bottom - rc->top;
  }
  CWindowImplRoot* outer = t_creating;
  t_creating = this;
  HWND wnd = ::CreateWindowExW(exStyle, MAKEINTATOM(atom), name, style, x, y, w, h, parent, menu,
                               ::GetModuleHandleW(nullptr), param);
  // Restoring the slot keeps a creation that failed before any message from leaving this object to
  // be bound to a later window. Only locals are used from here on, as OnFinalMessage may already
  // have deleted the object.
  t_creating = outer;
  return wnd;
}

void CWindowImplRoot::ForgetWindow(HWND wnd) {
  if (!::IsWindow(wnd)) return;
  int slot = ObjectSlot(wnd);
  // The slot is cleared only if it still holds this object, so a window bound to another one is
  // left alone.
  if (slot >= 0 && ::GetWindowLongPtrW(wnd, slot) == reinterpret_cast<LONG_PTR>(this))
    ::SetWindowLongPtrW(wnd, slot, 0);
}

LRESULT CALLBACK CWindowImplRoot::WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  int slot = ObjectSlot(wnd);
  if (slot < 0) return ::DefWindowProcW(wnd, msg, wp, lp);
  auto* self = reinterpret_cast<CWindowImplRoot*>(::GetWindowLongPtrW(wnd, slot));
  if (!self) {
    self = t_creating;
    // A window of one of our classes made without Create() has no object.
    if (!self) return ::DefWindowProcW(wnd, msg, wp, lp);
    // Emptied before dispatch, so that a window created inside a handler cannot take this object.
    t_creating = nullptr;
    ::SetWindowLongPtrW(wnd, slot, reinterpret_cast<LONG_PTR>(self));
    self->BindHandle(wnd);
  }
  return self->Dispatch(wnd, msg, wp, lp);
}

LRESULT CWindowImplRoot::Dispatch(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Held locally: a handler may destroy the window (and, at the final
  // message, the object) while this frame still needs them.
  WNDPROC super = m_pfnSuperWindowProc;
  // Counts nested calls, since a handler can cause further messages to the same window.
  ++m_depth;
  LRESULT result = 0;
  BOOL handled = ProcessWindowMessage(wnd, msg, wp, lp, result, 0);
  if (!handled) result = ::CallWindowProcW(super, wnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(wnd, ObjectSlot(wnd), 0);
    UnbindHandle();
    m_destroyed = true;
  }
  // If a click handler destroys the window, WM_NCDESTROY runs at depth 2 and only sets the flag;
  // the final call comes when the click's own frame returns to 0.
  if (--m_depth == 0 && m_destroyed) {
    // Reset beforehand, because no member may be touched after OnFinalMessage.
    m_destroyed = false;
    OnFinalMessage(wnd);
  }
  return result;
}

LRESULT ReflectNotifications(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, BOOL& bHandled) {
  HWND child = nullptr;
  switch (msg) {
    case WM_COMMAND:
      // Null for a menu or accelerator command, which therefore goes on to default processing.
      child = reinterpret_cast<HWND>(lp);
      break;
    case WM_NOTIFY:
      if (lp) child = reinterpret_cast<LPNMHDR>(lp)->hwndFrom;
      break;
    case WM_PARENTNOTIFY:
      if (LOWORD(wp) == WM_CREATE || LOWORD(wp) == WM_DESTROY) child = reinterpret_cast<HWND>(lp);
      else child = ::GetDlgItem(wnd, HIWORD(wp));
      break;
    case WM_DRAWITEM:
      // WPARAM is 0 for a menu item, whose record holds a menu handle instead of a window.
      if (wp && lp) child = reinterpret_cast<LPDRAWITEMSTRUCT>(lp)->hwndItem;
      break;
    case WM_MEASUREITEM:
      // This record has no window handle, only the control's id.
      if (wp && lp) child = ::GetDlgItem(wnd, int(reinterpret_cast<LPMEASUREITEMSTRUCT>(lp)->CtlID));
      break;
    case WM_COMPAREITEM:
      if (wp && lp) child = reinterpret_cast<LPCOMPAREITEMSTRUCT>(lp)->hwndItem;
      break;
    case WM_DELETEITEM:
      if (wp && lp) child = reinterpret_cast<LPDELETEITEMSTRUCT>(lp)->hwndItem;
      break;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<HWND>(lp);
      break;
    default:
      break;
  }
  if (!child || !::IsWindow(child)) {
    bHandled = FALSE;
    return 1;
  }
  // WM_NOTIFY, 0x004E, reaches the child as 0x204E.
  LRESULT r = ::SendMessageW(child, OCM__BASE + msg, wp, lp);
  // The colour messages are consecutive numbers, so one range test covers them. A 0 answer means
  // the child supplied no brush.
  if (r == 0 && msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) bHandled = FALSE;
  return r;
}

// The cases mirror those of ReflectNotifications; a message added there needs its case here too.
BOOL DefaultReflectionHandler(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& lResult) {
  switch (msg) {
    case OCM__BASE + WM_COMMAND:
    case OCM__BASE + WM_NOTIFY:
    case OCM__BASE + WM_PARENTNOTIFY:
    case OCM__BASE + WM_DRAWITEM:
    case OCM__BASE + WM_MEASUREITEM:
    case OCM__BASE + WM_COMPAREITEM:
    case OCM__BASE + WM_DELETEITEM:
    case OCM__BASE + WM_VKEYTOITEM:
    case OCM__BASE + WM_CHARTOITEM:
    case OCM__BASE + WM_HSCROLL:
    case OCM__BASE + WM_VSCROLL:
    case OCM__BASE + WM_CTLCOLORBTN:
    case OCM__BASE + WM_CTLCOLORDLG:
    case OCM__BASE + WM_CTLCOLOREDIT:
    case OCM__BASE + WM_CTLCOLORLISTBOX:
    case OCM__BASE + WM_CTLCOLORMSGBOX:
    case OCM__BASE + WM_CTLCOLORSCROLLBAR:
    case OCM__BASE + WM_CTLCOLORSTATIC:
      // Subtracting the base restores the original number, so 0x2138 is processed as
      // WM_CTLCOLORSTATIC, 0x0138, and yields the system's default brush.
      lResult = ::DefWindowProcW(wnd, msg - OCM__BASE, wp, lp);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace platform
