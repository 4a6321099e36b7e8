// Windows implemented by C++ objects: the window wrapper, window traits and
// classes, the window implementation with its message map, notification
// reflection and the forward message. Part of platform/platform.h.
//
// A window is bound to its object from the first message it receives (for a
// top-level window that is WM_GETMINMAXINFO, before WM_NCCREATE): Create()
// leaves the object in a per-thread slot, the class's window procedure takes
// it from there at the first message and keeps the pointer in the last
// pointer-sized slot of the window's extra bytes. No code is generated at
// run time.
#pragma once

#include <windows.h>
#include <olectl.h>  // OCM_* (reflected notification messages)

#include "platform/gdi.h"
#include "platform/strings.h"

// The message a modal loop offers to a focused child before dispatching;
// LPARAM is the MSG, an answer of 1 consumes the message.
#ifndef WM_FORWARDMSG
#define WM_FORWARDMSG 0x037F
#endif

namespace platform {

class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND wnd = nullptr) : m_hWnd(wnd) {}
  CWindow& operator=(HWND wnd) {
    m_hWnd = wnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }
  void Attach(HWND wnd) { m_hWnd = wnd; }
  HWND Detach() {
    HWND w = m_hWnd;
    m_hWnd = nullptr;
    return w;
  }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::SendMessageW(m_hWnd, msg, wp, lp); }
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::PostMessageW(m_hWnd, msg, wp, lp); }

  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  DWORD GetStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  // Changes the style bits; with swpFlags, the frame is recomputed as well.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);

  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  CStringW GetWindowText() const;
  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }

  BOOL GetClientRect(RECT* rc) const { return ::GetClientRect(m_hWnd, rc); }
  BOOL GetWindowRect(RECT* rc) const { return ::GetWindowRect(m_hWnd, rc); }
  BOOL ScreenToClient(POINT* p) const { return ::ScreenToClient(m_hWnd, p); }
  BOOL ClientToScreen(POINT* p) const { return ::ClientToScreen(m_hWnd, p); }
  BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  BOOL MoveWindow(const RECT& rc, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int w, int h, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, w, h, flags);
  }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL InvalidateRect(const RECT* rc, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, rc, erase); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
  UINT_PTR SetTimer(UINT_PTR id, UINT ms) { return ::SetTimer(m_hWnd, id, ms, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  // The window owns the region afterwards.
  int SetWindowRgn(HRGN rgn, BOOL redraw = FALSE) { return ::SetWindowRgn(m_hWnd, rgn, redraw); }

  // Centres the window: a child over its parent's client area; a top-level
  // window over center (default: its owner) when that is visible and not
  // minimised, else over the work area of its monitor. Either way it is
  // then moved as needed to lie within that client or work area.
  BOOL CenterWindow(HWND center = nullptr);
  // Makes the client area width x height; the top-left corner stays and
  // the frame keeps its present thickness.
  BOOL ResizeClient(int width, int height, BOOL repaint = TRUE);
};

// The styles a window class gets when Create() is given none.
template <DWORD Style = 0, DWORD ExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD style) { return style == 0 ? Style : style; }
  static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? ExStyle : exStyle; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;

// A window class, registered on first use. With superclassOf set, the class
// copies an existing class (a common control) and that class's procedure
// does the default processing.
struct CWndClassInfo {
  LPCWSTR className;  // null: a name is made from this record's address
  UINT style;
  HBRUSH background;
  LPCWSTR superclassOf;
  ATOM atom;
  WNDPROC superProc;
  WCHAR madeName[40];

  ATOM Register();  // 0 when the class cannot be registered
};

#define QW_DEFAULT_CLASS_STYLE (CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW)

#define DECLARE_WND_CLASS_EX(name, style, background)                                            \
  static ::platform::CWndClassInfo& GetWndClassInfo() {                                          \
    static ::platform::CWndClassInfo wc = {name, UINT(style), (HBRUSH)(background), nullptr, 0, \
                                           nullptr, {0}};                                        \
    return wc;                                                                                   \
  }
#define DECLARE_WND_CLASS(name) DECLARE_WND_CLASS_EX(name, QW_DEFAULT_CLASS_STYLE, COLOR_WINDOW + 1)
#define DECLARE_WND_SUPERCLASS(name, original)                                               \
  static ::platform::CWndClassInfo& GetWndClassInfo() {                                      \
    static ::platform::CWndClassInfo wc = {name, 0, nullptr, original, 0, nullptr, {0}};     \
    return wc;                                                                               \
  }

class CMessageMap {
 public:
  // TRUE when the message was handled (lResult holds the answer); FALSE
  // sends it on to default processing.
  virtual BOOL ProcessWindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& lResult,
                                    DWORD mapId = 0) = 0;

 protected:
  ~CMessageMap() = default;
};

// The part of every window implementation that does not depend on its
// template arguments: binding, dispatch and the final message.
class CWindowImplRoot : public CMessageMap {
 public:
  CWindowImplRoot() = default;
  CWindowImplRoot(const CWindowImplRoot&) = delete;
  CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;
  virtual ~CWindowImplRoot() = default;
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  // After WM_NCDESTROY, once no message of this window is being handled any
  // more; the object may delete itself here.
  virtual void OnFinalMessage(HWND wnd) {}
  virtual void BindHandle(HWND wnd) = 0;
  virtual void UnbindHandle() = 0;
  HWND CreateImpl(ATOM atom, HWND parent, const RECT* rc, LPCWSTR name, DWORD style, DWORD exStyle, HMENU menu,
                  LPVOID param, WNDPROC superProc);
  // A window that outlives its object must not reach the freed object: it
  // is left to default processing from then on.
  void ForgetWindow(HWND wnd);

  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

 private:
  LRESULT Dispatch(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  int m_depth = 0;
  bool m_destroyed = false;
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public TBase, public CWindowImplRoot {
 public:
  // Destroy the window before its object; an object that goes first cuts
  // the window loose.
  ~CWindowImplBaseT() override {
    if (this->m_hWnd) ForgetWindow(this->m_hWnd);
  }

  // Default processing through the superclass procedure (DefWindowProcW for
  // classes of our own).
  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, msg, wp, lp);
  }

 protected:
  void BindHandle(HWND wnd) override { this->m_hWnd = wnd; }
  void UnbindHandle() override { this->m_hWnd = nullptr; }
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  DECLARE_WND_CLASS(nullptr)

  // Without a rect the system's default place and size. style/exStyle 0
  // take the traits'. For a child window menuOrId is its control id. An
  // object that has a window already gets no second one (null).
  HWND Create(HWND parent, const RECT* rc = nullptr, LPCWSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0,
              UINT_PTR menuOrId = 0, LPVOID param = nullptr) {
    if (this->m_hWnd) return nullptr;
    CWndClassInfo& info = T::GetWndClassInfo();
    ATOM atom = info.Register();
    if (!atom) return nullptr;
    return this->CreateImpl(atom, parent, rc, name, TWinTraits::GetWndStyle(style),
                            TWinTraits::GetWndExStyle(exStyle), reinterpret_cast<HMENU>(menuOrId), param,
                            info.superProc);
  }
};

// Sends a child's notification back to the child as message + OCM__BASE
// (0x2000). The child is found from the message: WM_COMMAND and the scroll,
// item and colour messages name it in LPARAM, WM_NOTIFY in its NMHDR, the
// owner-draw messages in their records, WM_PARENTNOTIFY in LPARAM or by its
// id. Without a child, or for a colour message the child answers 0 to,
// bHandled becomes FALSE so that default processing follows.
LRESULT ReflectNotifications(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, BOOL& bHandled);
// The child's side: a reflected message that the child's own map did not
// take gets the default processing of the original message, so that it
// never reaches a control's procedure under its reflected number.
BOOL DefaultReflectionHandler(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& lResult);

}  // namespace platform

// Message maps. A handler gets bHandled = TRUE; setting it FALSE lets the
// search go on with the next entry, and when no entry keeps the message it
// goes to default processing. Handler forms:
//   LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& bHandled);
//   LRESULT OnCommand(WORD code, WORD id, HWND control, BOOL& bHandled);
//   LRESULT OnNotify(int id, LPNMHDR header, BOOL& bHandled);
#define BEGIN_MSG_MAP(theClass)                                                                         \
 public:                                                                                                \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,       \
                            DWORD dwMsgMapID = 0) {                                                     \
    BOOL bHandled = TRUE;                                                                               \
    (void)hWnd;                                                                                         \
    (void)uMsg;                                                                                         \
    (void)wParam;                                                                                       \
    (void)lParam;                                                                                       \
    (void)lResult;                                                                                      \
    (void)bHandled;                                                                                     \
    if (dwMsgMapID != 0) return FALSE;

#define QW_MAP_CALL(test, call) \
  if (test) {                   \
    bHandled = TRUE;            \
    lResult = call;             \
    if (bHandled) return TRUE;  \
  }

#define MESSAGE_HANDLER(msg, func) QW_MAP_CALL(uMsg == UINT(msg), func(uMsg, wParam, lParam, bHandled))
#define MESSAGE_RANGE_HANDLER(first, last, func) \
  QW_MAP_CALL(uMsg >= UINT(first) && uMsg <= UINT(last), func(uMsg, wParam, lParam, bHandled))
#define COMMAND_HANDLER(id, code, func)                                                  \
  QW_MAP_CALL(uMsg == WM_COMMAND && LOWORD(wParam) == WORD(id) && HIWORD(wParam) == WORD(code), \
              func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled))
#define COMMAND_ID_HANDLER(id, func)                               \
  QW_MAP_CALL(uMsg == WM_COMMAND && LOWORD(wParam) == WORD(id), \
              func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled))
#define COMMAND_CODE_HANDLER(code, func)                             \
  QW_MAP_CALL(uMsg == WM_COMMAND && HIWORD(wParam) == WORD(code), \
              func(HIWORD(wParam), LOWORD(wParam), (HWND)lParam, bHandled))
#define NOTIFY_HANDLER(id, cd, func)                                                                     \
  QW_MAP_CALL(uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->idFrom == UINT_PTR(id) && ((LPNMHDR)lParam)->code == UINT(cd), \
              func(int(wParam), (LPNMHDR)lParam, bHandled))
#define NOTIFY_ID_HANDLER(id, func)                                            \
  QW_MAP_CALL(uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->idFrom == UINT_PTR(id), \
              func(int(wParam), (LPNMHDR)lParam, bHandled))
#define NOTIFY_CODE_HANDLER(cd, func)                                       \
  QW_MAP_CALL(uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->code == UINT(cd), \
              func(int(wParam), (LPNMHDR)lParam, bHandled))

// Another map: a base class's (CHAIN_MSG_MAP(Base)), a mix-in's, or a
// member's. The chained map decides alone; its FALSE continues here.
#define CHAIN_MSG_MAP(theChainClass)                                                      \
  {                                                                                       \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                  \
  {                                                                                           \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define REFLECT_NOTIFICATIONS() \
  QW_MAP_CALL(true, ::platform::ReflectNotifications(hWnd, uMsg, wParam, lParam, bHandled))
#define REFLECT_NOTIFY_CODE(cd)                                           \
  QW_MAP_CALL(uMsg == WM_NOTIFY && ((LPNMHDR)lParam)->code == UINT(cd), \
              ::platform::ReflectNotifications(hWnd, uMsg, wParam, lParam, bHandled))
#define DEFAULT_REFLECTION_HANDLER() \
  if (::platform::DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
  return FALSE;       \
  }
