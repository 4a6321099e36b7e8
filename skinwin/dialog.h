// The dialog template: a borderless frame window made from a layout
// resource, its client area filled by a dialog view, with the drop shadow, a
// modal loop of its own, Enter, Esc and closing turned into click
// notifications, and the operations by command id with which a program
// changes its dialogs. The rounded frame helper cuts the frame's corners.
// Part of skinwin/skinwin.h.
//
// A program's dialog derives from CLqDialogImpl<itself> and from
// CQXRoundRectFrameHelper<itself>; its own message map handles the view's
// notifications (WM_NOTIFY with idFrom 1000) and WM_INITDIALOG, then chains
// to the template's map and after it to the helper's.
#pragma once

#include <windows.h>

#include "platform/platform.h"
#include "skinwin/notify.h"
#include "skinwin/resources.h"
#include "skinwin/shadow.h"
#include "skinwin/view.h"

// The dialog's window traits: used only when a creation passes style 0,
// which a layout never does.
using LqDialogTraits = platform::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>;

// Steps of the template that do not depend on its arguments.
namespace lqdialog {

// An item operation carried onto the thread that owns the dialog.
struct ItemCall {
  enum Op { kSetText, kShow, kEnable, kIsChecked, kIsVisible };
  Op op;
  int cmdId;
  LPCWSTR text;
  BOOL flag;
};
// The registered message that carries an ItemCall in LPARAM.
UINT ItemCallMessage();
// Whether the calling thread is not the one that made the window.
BOOL IsOtherThread(HWND wnd);

// The layout's frame rect as the new client rect (WM_NCCALCSIZE with
// WPARAM TRUE), so that the client area covers the whole frame.
void FrameClientRect(HWND frame, const CLqDialogView& view, NCCALCSIZE_PARAMS* params);
// WM_GETMINMAXINFO: the work area of the frame's monitor for a resizable
// layout, else the layout size at (0, 0); nothing off every monitor.
void FrameMinMaxInfo(HWND frame, const CLqDialogView& view, MINMAXINFO* info);
// Moves the view over the frame's whole client area, which lays out its
// parts; nothing when either window is gone.
void FitViewToFrame(HWND frame, HWND view);
// Shows the frame and brings it to the foreground, across threads if the
// foreground window belongs to another.
void BringToForeground(HWND frame);
// The view, or the focused window's ancestor that is a child of the view,
// is offered the message first (WM_FORWARDMSG); else the dialog manager on
// the view. TRUE when the message was consumed.
BOOL FilterMessage(HWND frame, HWND view, MSG* msg);
// The click notification of command id 1 or 2 sent to the frame itself.
void SendFrameClick(HWND frame, int cmdId);
// WM_VSCROLL by page to the window under the wheel's point.
void ScrollUnderWheel(WPARAM wp, LPARAM lp);
// The frame's client area in window coordinates without the three pixels
// of each corner that round it; null when it cannot be made.
HRGN MakeRoundedRegion(HWND frame);

}  // namespace lqdialog

template <class T, class TView = CLqDialogView, class TBase = platform::CWindow, class TWinTraits = LqDialogTraits>
class CLqDialogImpl : public platform::CWindowImpl<T, TBase, TWinTraits> {
  using WindowImpl = platform::CWindowImpl<T, TBase, TWinTraits>;

 public:
  explicit CLqDialogImpl(UINT layoutId) : m_layoutId(layoutId) {}
  ~CLqDialogImpl() override {
    if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::DestroyWindow(this->m_hWnd);
  }

  // Shows the dialog modally over owner (the active window when null),
  // centred unless rect is given, and answers the EndDialog result; 0 when
  // the dialog cannot be created. An enabled owner is disabled meanwhile.
  int DoModal(HWND owner = nullptr, const RECT* rect = nullptr) {
    if (!owner) owner = ::GetActiveWindow();
    BOOL disabledHere = FALSE;
    if (owner && owner != ::GetDesktopWindow() && ::IsWindowEnabled(owner)) {
      ::EnableWindow(owner, FALSE);
      disabledHere = TRUE;
    }
    m_end = FALSE;
    if (!Create(owner, rect, 0)) {
      if (disabledHere) ::EnableWindow(owner, TRUE);
      return 0;
    }
    if (!rect) this->CenterWindow();
    if (m_forceForeground) lqdialog::BringToForeground(this->m_hWnd);
    else ::ShowWindow(this->m_hWnd, SW_SHOW);
    RunModalLoop();
    m_end = FALSE;
    HWND frame = this->m_hWnd;
    if (frame)
      ::SetWindowPos(frame, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    if (disabledHere) {
      ::EnableWindow(owner, TRUE);
      if (frame && ::GetActiveWindow() == frame) ::SetActiveWindow(owner);
    }
    if (frame && ::IsWindow(frame)) ::DestroyWindow(frame);
    return m_result;
  }

  // Ends the modal loop with the result; only on the dialog's own thread.
  BOOL EndDialog(int result) {
    m_result = result;
    m_end = TRUE;
    ::PostMessageW(nullptr, WM_NULL, 0, 0);
    return TRUE;
  }

  // The parent of the real child windows placed on the dialog.
  HWND GetViewHwnd() const { return m_view.m_hWnd; }
  TView& GetView() { return m_view; }
  CShadowWnd& GetShadow() { return m_shadow; }

  // The operations by command id; FALSE when no object has the id. Called
  // from another thread they run on the dialog's own thread, which the
  // caller waits for: that thread must never wait for the caller.
  BOOL SetItemText(int cmdId, LPCWSTR text) {
    if (lqdialog::IsOtherThread(this->m_hWnd)) return Call(lqdialog::ItemCall::kSetText, cmdId, text, FALSE);
    CLqWindow* item = m_view.FindItem(cmdId);
    if (!item) return FALSE;
    m_view.InvalidateItem(item, TRUE);
    item->SetInnerText(text ? text : L"");
    m_view.InvalidateItem(item, TRUE);
    return TRUE;
  }
  BOOL ShowItem(int cmdId, BOOL show) {
    if (lqdialog::IsOtherThread(this->m_hWnd)) return Call(lqdialog::ItemCall::kShow, cmdId, nullptr, show);
    CLqWindow* item = m_view.FindItem(cmdId);
    if (!item) return FALSE;
    SendObjectMessage(item, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    m_view.InvalidateItem(item, FALSE);
    return TRUE;
  }
  BOOL EnableItem(int cmdId, BOOL enable) {
    if (lqdialog::IsOtherThread(this->m_hWnd)) return Call(lqdialog::ItemCall::kEnable, cmdId, nullptr, enable);
    CLqWindow* item = m_view.FindItem(cmdId);
    if (!item) return FALSE;
    if (enable) item->ModifyState(0, LqStateDisabled);
    else item->ModifyState(LqStateDisabled, LqStateHover);
    m_view.InvalidateItem(item, TRUE);
    return TRUE;
  }
  BOOL IsItemChecked(int cmdId) {
    if (lqdialog::IsOtherThread(this->m_hWnd)) return Call(lqdialog::ItemCall::kIsChecked, cmdId, nullptr, FALSE);
    CLqWindow* item = m_view.FindItem(cmdId);
    return item && item->IsChecked();
  }
  BOOL IsItemVisible(int cmdId, BOOL checkParents) {
    if (lqdialog::IsOtherThread(this->m_hWnd))
      return Call(lqdialog::ItemCall::kIsVisible, cmdId, nullptr, checkParents);
    CLqWindow* item = m_view.FindItem(cmdId);
    return item && item->IsVisible(checkParents);
  }

  // Makes the frame and its view from the layout (loaded on first use),
  // sends WM_INITDIALOG and sizes the client area to the layout.
  HWND Create(HWND parent, const RECT* rect, UINT id) {
    if (!m_view.IsLayoutLoaded() && (m_layoutId == 0 || !LoadLayoutResource(m_layoutId))) return nullptr;
    RECT frameRect = rect ? *rect : RECT{0, 0, 0, 0};
    const int layoutWidth = m_view.GetLayoutWidth(), layoutHeight = m_view.GetLayoutHeight();
    if (frameRect.right - frameRect.left < layoutWidth) frameRect.right = frameRect.left + layoutWidth;
    if (frameRect.bottom - frameRect.top < layoutHeight) frameRect.bottom = frameRect.top + layoutHeight;
    const platform::CStringW& title = m_view.GetTitle();
    HWND frame = WindowImpl::Create(parent, &frameRect, title.IsEmpty() ? nullptr : title.GetString(),
                                    m_view.GetStyle(), m_view.GetExStyle(), id);
    if (!frame) return nullptr;
    if (m_shadowEnabled && !(m_view.GetStyle() & WS_CHILD)) {
      m_shadow.Create(frame);
      m_view.AttachShadow(&m_shadow);
    }
    SetWindowThemeDynamic(frame, L"", L"");
    if (m_view.m_hWnd) m_view.DestroyWindow();
    RECT viewRect = {};
    if (rect) {
      viewRect = *rect;
      OffsetRect(&viewRect, -viewRect.left, -viewRect.top);
    }
    m_view.Create(frame, rect ? &viewRect : nullptr, LqViewCtrlId);
    ::SendMessageW(frame, WM_INITDIALOG, reinterpret_cast<WPARAM>(frame), 0);
    // Made without a rect, the view has the default size of a child, none,
    // and the frame has its size already, so no WM_SIZE would give it one.
    // Sized after WM_INITDIALOG, its first layout places the real windows
    // made there.
    if (!rect) lqdialog::FitViewToFrame(frame, m_view.m_hWnd);
    m_view.ShowRealWindows(TRUE);
    if (this->m_hWnd != frame) return this->m_hWnd;
    if (layoutWidth != 0 && layoutHeight != 0) ResizeClient(layoutWidth, layoutHeight, FALSE);
    return frame;
  }

  // The loop of DoModal: until EndDialog, WM_QUIT or the frame's end.
  void RunModalLoop() {
    MSG msg;
    for (;;) {
      if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message == WM_QUIT) break;
      if (m_end || !this->m_hWnd || !::IsWindow(this->m_hWnd)) break;
      BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) continue;
      if (!got) break;
      if (FilterMessage(&msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  BOOL FilterMessage(MSG* msg) { return lqdialog::FilterMessage(this->m_hWnd, m_view.m_hWnd, msg); }

  // The client area width x height; the top-left corner stays.
  BOOL ResizeClient(int width, int height, BOOL repaint) { return TBase::ResizeClient(width, height, repaint); }

  // The "xml" resource of the id, through the resource loader without its
  // provider, parsed into the view.
  BOOL LoadLayoutResource(UINT id) {
    LqResourceBuffer text;
    if (!LqResourceLoader::Instance().Load(id, text, L"xml", FALSE)) return FALSE;
    return LoadLayoutXml(text.GetString());
  }
  BOOL LoadLayoutXml(const char* text) { return m_view.ParseLayoutXml(text); }

  BEGIN_MSG_MAP(CLqDialogImpl)
    MESSAGE_HANDLER(lqdialog::ItemCallMessage(), OnItemCall)
    MESSAGE_HANDLER(WM_SHOWWINDOW, OnShadowMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnShadowMessage)
    MESSAGE_HANDLER(WM_MOVE, OnShadowMessage)
    MESSAGE_HANDLER(WM_SIZE, OnShadowMessage)
    MESSAGE_HANDLER(WM_PAINT, OnShadowMessage)
    MESSAGE_HANDLER(WM_MOVING, OnShadowMessage)
    MESSAGE_HANDLER(WM_EXITSIZEMOVE, OnShadowMessage)
    MESSAGE_HANDLER(WM_NCACTIVATE, OnAnswerOne)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnAnswerOne)
    MESSAGE_HANDLER(WM_NCCALCSIZE, OnNcCalcSize)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGING, OnWindowPosChanging)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    COMMAND_ID_HANDLER(IDOK, OnOkOrCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnOkOrCancel)
  END_MSG_MAP()

 protected:
  LRESULT OnItemCall(UINT, WPARAM, LPARAM lp, BOOL&) {
    const auto* call = reinterpret_cast<const lqdialog::ItemCall*>(lp);
    if (!call) return FALSE;
    switch (call->op) {
      case lqdialog::ItemCall::kSetText:
        return SetItemText(call->cmdId, call->text);
      case lqdialog::ItemCall::kShow:
        return ShowItem(call->cmdId, call->flag);
      case lqdialog::ItemCall::kEnable:
        return EnableItem(call->cmdId, call->flag);
      case lqdialog::ItemCall::kIsChecked:
        return IsItemChecked(call->cmdId);
      case lqdialog::ItemCall::kIsVisible:
        return IsItemVisible(call->cmdId, call->flag);
    }
    return FALSE;
  }
  LRESULT OnShadowMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    if (m_shadowEnabled) m_shadow.OnOwnerMessage(this->m_hWnd, msg, wp, lp);
    handled = FALSE;
    return 0;
  }
  LRESULT OnAnswerOne(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnNcCalcSize(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    if (wp && lp) lqdialog::FrameClientRect(this->m_hWnd, m_view, reinterpret_cast<NCCALCSIZE_PARAMS*>(lp));
    return 0;
  }
  LRESULT OnWindowPosChanging(UINT, WPARAM, LPARAM lp, BOOL& handled) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
    if (pos && m_view.IsHoldSize() && m_view.GetLayoutWidth() != 0 && m_view.GetLayoutHeight() != 0) {
      pos->cx = m_view.GetLayoutWidth();
      pos->cy = m_view.GetLayoutHeight();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lp, BOOL&) {
    if (lp) lqdialog::FrameMinMaxInfo(this->m_hWnd, m_view, reinterpret_cast<MINMAXINFO*>(lp));
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (wp == SIZE_MINIMIZED || !m_view.m_hWnd) return 0;
    if (::IsZoomed(this->m_hWnd) && !m_view.IsResizable()) {
      this->ModifyStyle(WS_MAXIMIZE, 0);
      this->CenterWindow();
    } else {
      RECT client;
      ::GetClientRect(this->m_hWnd, &client);
      m_view.MoveWindow(client, TRUE);
    }
    return 0;
  }
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (!::IsWindowEnabled(this->m_hWnd) || (::GetKeyState(VK_CONTROL) & 0x8000)) return 0;
    if (wp == VK_ESCAPE) ::SendMessageW(this->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    else if (wp == VK_RETURN) ::SendMessageW(this->m_hWnd, WM_COMMAND, IDOK, 0);
    return 0;
  }
  // Closing is a click on command id 2; the frame is not destroyed here.
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    ::SendMessageW(this->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  LRESULT OnMouseWheel(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    lqdialog::ScrollUnderWheel(wp, lp);
    return 1;
  }
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_view.m_hWnd) ::SetFocus(m_view.m_hWnd);
    return 0;
  }
  LRESULT OnOkOrCancel(WORD, WORD id, HWND, BOOL&) {
    lqdialog::SendFrameClick(this->m_hWnd, id);
    return 0;
  }

  BOOL Call(lqdialog::ItemCall::Op op, int cmdId, LPCWSTR text, BOOL flag) {
    lqdialog::ItemCall call = {op, cmdId, text, flag};
    return BOOL(::SendMessageW(this->m_hWnd, lqdialog::ItemCallMessage(), 0, reinterpret_cast<LPARAM>(&call)));
  }

  UINT m_layoutId;
  int m_result = 0;
  TView m_view;
  CShadowWnd m_shadow;
  BOOL m_forceForeground = TRUE;
  BOOL m_shadowEnabled = TRUE;
  BOOL m_end = FALSE;
};

// Rounds a dialog frame: at each WM_SIZE to a new size (not minimised, not
// 0 x 0) the frame's window region becomes its client area without the
// corner pixels. Never marks a message handled.
template <class T>
class CQXRoundRectFrameHelper {
 public:
  BOOL ProcessWindowMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD mapId = 0) {
    if (msg == WM_SIZE) {
      const SIZE size = {LOWORD(lp), HIWORD(lp)};
      if (wp == SIZE_MINIMIZED || (size.cx == m_size.cx && size.cy == m_size.cy) || (size.cx == 0 && size.cy == 0))
        return FALSE;
      if (HRGN region = lqdialog::MakeRoundedRegion(wnd)) {
        ::SetWindowRgn(wnd, region, FALSE);
        m_size = size;
      }
    } else if (msg == WM_DESTROY) {
      m_size = SIZE{0, 0};
    }
    return FALSE;
  }

  SIZE GetRoundedSize() const { return m_size; }

 private:
  SIZE m_size = {0, 0};
};
