// The dialog view: the one real child window that fills a skinned dialog's
// client area and hosts its layout (the header, body and footer containers
// and their objects). It paints them through a back buffer, only where a
// repaint was asked for; turns the mouse into hover and pressed states,
// tooltips, clicks and notifications to its parent, the dialog frame; lets
// the user drag the frame by the header; and passes the notifications and
// commands of the real child windows up to the frame. Part of
// skinwin/skinwin.h.
#pragma once

#include <windows.h>

#include "platform/platform.h"
#include "skinwin/containers.h"
#include "skinwin/images.h"

class CShadowWnd;

// The view's window style and extended style.
using LqDialogViewTraits =
    platform::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_CONTROLPARENT>;

class CLqDialogView : public platform::CWindowImpl<CLqDialogView, platform::CWindow, LqDialogViewTraits> {
 public:
  DECLARE_WND_CLASS_EX(L"LqDialogView", CS_DBLCLKS, nullptr)

  CLqDialogView();
  // The parts destroy their children; the pending region goes.
  ~CLqDialogView() override;

  // Creates the view window once (a second call answers the existing one)
  // with the layout title as its text, gives the parts the window as their
  // container window, and makes a new tooltip. Null when the window cannot
  // be made.
  HWND Create(HWND parent, const RECT* rect, UINT id);
  // Stores the frame's shadow, refreshed after each render; FALSE when one
  // is stored already. Not owned.
  BOOL AttachShadow(CShadowWnd* shadow);
  // CLqPanel::ShowRealWindows on the loaded parts.
  void ShowRealWindows(BOOL show);
  // The rect joins the pending update region and the window is invalidated
  // there (without erasing).
  void InvalidateRect(const RECT& rect);
  // InvalidateRect with the object's rect; with onlyIfVisible only when the
  // object and its ancestors are visible.
  void InvalidateItem(CLqWindow* object, BOOL onlyIfVisible);
  // The first object with the command id in the header, then the body,
  // then the footer (the loaded ones); null for none and for 0.
  CLqWindow* FindItem(int cmdId);

  // Builds the view from a layout text (root "layer"); FALSE when the text
  // does not parse or has another root, leaving the parts empty.
  BOOL ParseLayoutXml(const char* text);
  // Places the header, footer and body in the client area and asks for a
  // full repaint.
  void LayoutParts();

  BOOL IsLayoutLoaded() const { return m_layoutLoaded; }
  const platform::CStringW& GetTitle() const { return m_title; }
  // The frame's window style and extended style that the layout asks for.
  DWORD GetStyle() const { return m_style; }
  DWORD GetExStyle() const { return m_exStyle; }
  int GetLayoutWidth() const { return m_width; }
  int GetLayoutHeight() const { return m_height; }
  int GetMinWidth() const { return m_minWidth; }
  int GetMinHeight() const { return m_minHeight; }
  BOOL IsHoldSize() const { return m_holdSize; }
  BOOL IsResizable() const { return m_resizable; }
  BOOL IsMovable() const { return m_movable; }
  BOOL HasBorder() const { return m_border; }
  BOOL IsChildLayout() const { return (m_style & WS_CHILD) != 0; }
  const platform::CStringA& GetFrameSkin() const { return m_frameSkin; }
  BOOL IsHeaderLoaded() const { return m_headerLoaded; }
  BOOL IsBodyLoaded() const { return m_bodyLoaded; }
  BOOL IsFooterLoaded() const { return m_footerLoaded; }
  CLqDialog& GetHeader() { return m_header; }
  CLqDialog& GetBody() { return m_body; }
  CLqDialog& GetFooter() { return m_footer; }
  int GetHoverHandle() const { return m_hover; }
  int GetPressedHandle() const { return m_pressed; }
  HWND GetTooltip() const { return m_tooltip; }

  BEGIN_MSG_MAP(CLqDialogView)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, 0x020D, OnMouseRelay)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_PRINT, OnPrint)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnForwardToParent)
    MESSAGE_HANDLER(WM_VSCROLL, OnForwardToParent)
    MESSAGE_HANDLER(WM_HSCROLL, OnForwardToParent)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

 private:
  LRESULT OnMouseRelay(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnCreate(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnSize(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnPrint(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnPaint(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnDestroy(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnEraseBackground(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) { return 1; }
  LRESULT OnMouseMove(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnMouseLeave(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnLButtonDown(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnRButtonDown(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnLButtonUp(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnLButtonDblClk(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnSetCursor(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnGetDlgCode(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    return DLGC_WANTARROWS | DLGC_WANTALLKEYS | DLGC_WANTCHARS;
  }
  LRESULT OnSetFocus(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnKeyDown(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  LRESULT OnForwardToParent(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);

  // Paints what is pending into the back buffer and copies it to the DC.
  void Render(HDC target);
  // Forgets the pending region and asks for a repaint of everything.
  void RequestFullRedraw();
  void DropPendingRegion();
  // The header, then the body, then the footer (the loaded ones).
  int HitTestParts(int x, int y);
  // With the header only when header is set.
  int HitTestBodyAndFooter(int x, int y);
  CLqWindow* Lookup(int handle) const;
  // A state change of the object, repainted when its look depends on it.
  void ChangeState(CLqWindow* object, DWORD add, DWORD remove);
  void NotifyCommand(UINT code, int cmdId);
  void NotifyClick(UINT code, CLqWindow* object);
  void CreateTooltip();
  void SetTipText(LPCWSTR text);

  CLqDialog m_header;
  CLqDialog m_body;
  CLqDialog m_footer;
  CLqBitmap m_backBuffer;
  int m_hover = 0;
  int m_pressed = 0;
  BOOL m_tracking = FALSE;
  BOOL m_captured = FALSE;
  // The layout's fields.
  platform::CStringW m_title;
  int m_width = 0;
  int m_height = 0;
  int m_minWidth = 0;
  int m_minHeight = 0;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  BOOL m_headerLoaded = FALSE;
  BOOL m_bodyLoaded = FALSE;
  BOOL m_footerLoaded = FALSE;
  BOOL m_border = TRUE;
  BOOL m_resizable = FALSE;
  BOOL m_holdSize = FALSE;
  BOOL m_layoutLoaded = FALSE;
  BOOL m_movable = TRUE;
  // Rendering.
  BOOL m_needsRender = FALSE;
  BOOL m_fullRedraw = TRUE;
  HWND m_tooltip = nullptr;
  HRGN m_pending = nullptr;
  platform::CStringA m_frameSkin;
  CShadowWnd* m_shadow = nullptr;
};
