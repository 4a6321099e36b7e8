/*
 * Turns a layout text into three object containers and runs them inside one real window.
 * ParseLayoutXml fills the containers, LayoutParts sizes them, and Render paints them into a back
 * buffer that is then copied to the screen. Change requests gather in a pending region and two
 * flags, which Render consumes at the next paint. Mouse messages are hit-tested to object handles;
 * the hover and pressed handles link one message to the next, so a click needs a press and a
 * release on the same object. Results go to the parent window as synchronous WM_NOTIFY messages.
 */
#include "skinwin/view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <tinyxml.h>

#include <cstring>

#include "skinwin/fonts.h"
#include "skinwin/gdip.h"
#include "skinwin/handles.h"
#include "skinwin/notify.h"
#include "skinwin/shadow.h"
#include "skinwin/skins.h"
#include "skinwin/values.h"

using platform::CPoint;
using platform::CStringA;

namespace {

// The frame's default window style (WS_POPUP, WS_SYSMENU, WS_MAXIMIZEBOX)
// and extended style (WS_EX_CONTROLPARENT) before the layout's flags.
constexpr DWORD kDefaultStyle = 0x80090000;
constexpr DWORD kDefaultExStyle = WS_EX_CONTROLPARENT;
// Takes the place of the popup and system menu bits when the layout asks for a child;
// IsChildLayout later tells such a layout by its WS_CHILD bit.
constexpr DWORD kChildStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Objects whose press in the header is theirs, not the start of a drag.
const char* const kPressableTags[] = {"button", "imgbtn", "dlgbtn", "tabctrl", "link",
                                      "skinbtn", "imgbtnsized", "check", "slider", "richtext"};
// The same for a double click, which never maximises over these.
const char* const kDoubleClickTags[] = {"button", "imgbtn", "dlgbtn",      "tabctrl", "link",
                                        "skinbtn", "imgbtnsized", "slider", "check"};

// The array is taken by reference so that its length N survives and the range loop can walk it.
template <size_t N>
bool TagIn(const CLqWindow* object, const char* const (&tags)[N]) {
  for (const char* tag : tags) {
    if (object->MatchTag(tag)) return true;
  }
  return false;
}

// A missing element is passed on as a null string, just as TinyXML answers for a missing
// attribute, so LqStrToInt decides the value in both cases.
int IntAttribute(const TiXmlElement* e, const char* name) {
  return LqStrToInt(e ? e->Attribute(name) : nullptr);
}

}  // namespace

CLqDialogView::CLqDialogView() = default;

CLqDialogView::~CLqDialogView() {
  SendObjectMessage(&m_header, WM_DESTROY, 0, 0);
  SendObjectMessage(&m_body, WM_DESTROY, 0, 0);
  SendObjectMessage(&m_footer, WM_DESTROY, 0, 0);
  DropPendingRegion();
  // The window goes while the members its message handlers use still exist. It may already be gone
  // with its parent, hence the IsWindow test.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CLqDialogView::Create(HWND parent, const RECT* rect, UINT id) {
  if (m_hWnd) return m_hWnd;
  HWND wnd = platform::CWindowImpl<CLqDialogView, platform::CWindow, LqDialogViewTraits>::Create(
      parent, rect, m_title.IsEmpty() ? nullptr : m_title.GetString(), 0, 0, id);
  if (!wnd) {
    // OnCreate may already have given the parts a window handle that died with the failed
    // creation, so it is taken back.
    m_header.SetContainer(nullptr);
    m_body.SetContainer(nullptr);
    m_footer.SetContainer(nullptr);
    return nullptr;
  }
  m_header.SetContainer(wnd);
  m_body.SetContainer(wnd);
  m_footer.SetContainer(wnd);
  CreateTooltip();
  // Without a pending region, a render that is due covers the whole buffer instead of the pieces
  // marked so far.
  DropPendingRegion();
  return wnd;
}

BOOL CLqDialogView::AttachShadow(CShadowWnd* shadow) {
  if (m_shadow) return FALSE;
  m_shadow = shadow;
  return TRUE;
}

void CLqDialogView::ShowRealWindows(BOOL show) {
  if (m_headerLoaded) m_header.ShowRealWindows(show);
  if (m_footerLoaded) m_footer.ShowRealWindows(show);
  if (m_bodyLoaded) m_body.ShowRealWindows(show);
}

void CLqDialogView::InvalidateRect(const RECT& rect) {
  if (m_pending) {
    HRGN more = CreateRectRgnIndirect(&rect);
    if (more) {
      // The union keeps separate rects separate: (0,0,10,10) and (50,50,60,60) repaint two small
      // squares, not the box around both. CombineRgn copies the result into m_pending, so the
      // temporary region can be deleted at once.
      CombineRgn(m_pending, m_pending, more, RGN_OR);
      DeleteObject(more);
    }
  } else {
    m_pending = CreateRectRgnIndirect(&rect);
  }
  m_needsRender = TRUE;
  // Before the window exists the request is only recorded in the region and the flag.
  if (m_hWnd) ::InvalidateRect(m_hWnd, &rect, FALSE);
}

void CLqDialogView::InvalidateItem(CLqWindow* object, BOOL onlyIfVisible) {
  if (!object) return;
  if (onlyIfVisible && !object->IsVisible(TRUE)) return;
  RECT r;
  object->GetRect(&r);
  InvalidateRect(r);
}

CLqWindow* CLqDialogView::FindItem(int cmdId) {
  if (cmdId == 0) return nullptr;  // 0 is no command id
  CLqWindow* found = nullptr;
  if (m_headerLoaded) found = m_header.FindChildByCmdId(cmdId);
  if (!found && m_bodyLoaded) found = m_body.FindChildByCmdId(cmdId);
  if (!found && m_footerLoaded) found = m_footer.FindChildByCmdId(cmdId);
  return found;
}

void CLqDialogView::DropPendingRegion() {
  if (m_pending) DeleteObject(m_pending);
  // Null means "no clip" to Render, so the field must be cleared together with the region; a stale
  // handle would be combined with or selected later.
  m_pending = nullptr;
}

void CLqDialogView::RequestFullRedraw() {
  DropPendingRegion();
  // The flag is needed besides the dropped region: an InvalidateRect that follows starts a new,
  // small region, and Render would paint only that. With the flag set, Render discards the region
  // and paints everything.
  m_fullRedraw = TRUE;
  m_needsRender = TRUE;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// ---- the layout ----

BOOL CLqDialogView::ParseLayoutXml(const char* text) {
  // Stays FALSE until the last step, so that a failed parse leaves the view marked as not loaded.
  m_layoutLoaded = FALSE;
  // The styles start afresh for each layout, because the code below only adds and masks bits and
  // would otherwise carry over those of the previous layout.
  m_style = kDefaultStyle;
  m_exStyle = kDefaultExStyle;
  // The objects of the previous layout go before the new text is looked at, so even a text that
  // fails to parse clears the view.
  SendObjectMessage(&m_header, WM_DESTROY, 0, 0);
  SendObjectMessage(&m_body, WM_DESTROY, 0, 0);
  SendObjectMessage(&m_footer, WM_DESTROY, 0, 0);
  m_headerLoaded = m_bodyLoaded = m_footerLoaded = FALSE;

  TiXmlDocument doc;
  // The elements belong to doc, so root, header and footer are valid only within this function.
  TiXmlElement* root = LqParseXml(doc, text) ? doc.RootElement() : nullptr;
  if (!root || strcmp(root->Value(), "layer") != 0) {
    RequestFullRedraw();
    return FALSE;
  }
  const char* frame = root->Attribute("frame");
  m_frameSkin = frame ? frame : "";
  const char* title = root->Attribute("title");
  m_title = platform::Utf8ToWide(title ? title : "");
  m_width = IntAttribute(root, "width");
  m_height = IntAttribute(root, "height");
  m_minWidth = IntAttribute(root, "min_width");
  m_minHeight = IntAttribute(root, "min_height");
  if (IntAttribute(root, "appwin")) m_exStyle |= WS_EX_APPWINDOW;
  if (IntAttribute(root, "child")) {
    // From 0x80090000 the mask leaves 0x00010000, and the result is 0x46010000. In a child window
    // that remaining bit means WS_TABSTOP, not WS_MAXIMIZEBOX.
    m_style = (m_style & ~DWORD(WS_POPUP | WS_SYSMENU)) | kChildStyle;
  } else {
    m_holdSize = IntAttribute(root, "holdsize") != 0;
    if (IntAttribute(root, "resize")) {
      m_resizable = TRUE;
      // Turns 0x80090000 into 0x800F0000.
      m_style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    } else {
      m_resizable = FALSE;
      // Turns 0x80090000 into 0x800A0000: the window can be minimised but has neither a sizing
      // frame nor a maximise box.
      m_style = (m_style & ~DWORD(WS_MAXIMIZEBOX)) | WS_MINIMIZEBOX;
    }
    if (IntAttribute(root, "noborder")) m_exStyle |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    else m_exStyle |= WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
    if (IntAttribute(root, "nomove")) m_movable = FALSE;
  }

  CStringA pos;
  TiXmlElement* header = root->FirstChildElement("header");
  m_headerLoaded = m_header.LoadXml(header);
  if (m_headerLoaded) {
    // A header height of 30 gives "0,0,-0,30".
    pos.Format("0,0,-0,%d", IntAttribute(header, "height"));
    m_header.SetAttribute("pos", pos, TRUE);
  }
  TiXmlElement* footer = root->FirstChildElement("footer");
  m_footerLoaded = m_footer.LoadXml(footer);
  if (m_footerLoaded) {
    // The height counts from the bottom here: 40 gives "0,-40,-0,-0".
    pos.Format("0,-%d,-0,-0", IntAttribute(footer, "height"));
    m_footer.SetAttribute("pos", pos, TRUE);
  }
  m_bodyLoaded = m_body.LoadXml(root->FirstChildElement("body"));
  // The body fills whatever area it is given; LayoutParts hands it only the strip between the
  // header and the footer.
  if (m_bodyLoaded) m_body.SetAttribute("pos", "0,0,-0,-0", TRUE);

  m_layoutLoaded = TRUE;
  // With a window already there, no WM_SIZE is due to place the new parts, so it is done here. The
  // hover and pressed handles belonged to the old objects and are cleared.
  if (m_hWnd) {
    LayoutParts();
    m_hover = m_pressed = 0;
  }
  return TRUE;
}

void CLqDialogView::LayoutParts() {
  if (!m_hWnd) return;
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // A window without width, such as a minimised one, keeps its last layout.
  if (client.right - client.left == 0) return;
  WINDOWPOS p = {};
  p.x = client.left;
  p.y = client.top;
  p.cx = client.right - client.left;
  p.cy = client.bottom - client.top;
  RECT headerRect = {0, 0, 0, 0};
  if (m_headerLoaded) {
    SendObjectMessage(&m_header, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
    // The header's bottom edge is known only after it has handled the size message; the body
    // starts there.
    m_header.GetRect(&headerRect);
  }
  int footerHeight = 0;
  if (m_footerLoaded) {
    // The footer is placed twice. The first pass offers it the whole client area just to learn its
    // height, the second moves it into a strip of that height at the bottom. In a client area 300
    // high, a footer of 40 ends up at y 260.
    WINDOWPOS q = p;
    SendObjectMessage(&m_footer, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&q));
    RECT r;
    m_footer.GetRect(&r);
    footerHeight = r.bottom - r.top;
    q.y = client.bottom - footerHeight;
    q.cy = footerHeight;
    SendObjectMessage(&m_footer, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&q));
  }
  if (m_bodyLoaded) {
    WINDOWPOS q = p;
    q.y = m_headerLoaded ? headerRect.bottom : 0;
    // The body gets what is left: with a client height of 300, a header ending at 30 and a footer
    // of 40, it starts at 30 and is 300 - 40 - 30 = 230 high.
    q.cy = client.bottom - footerHeight - q.y;
    SendObjectMessage(&m_body, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&q));
  }
  RequestFullRedraw();
}

// ---- painting ----

void CLqDialogView::Render(HDC target) {
  // A full redraw overrides any region collected since it was requested.
  if (m_fullRedraw) {
    DropPendingRegion();
    m_fullRedraw = FALSE;
    m_needsRender = TRUE;
  }
  const int w = m_backBuffer.Width(), h = m_backBuffer.Height();
  // Without a back buffer m_needsRender stays set, so the request waits until there is one.
  if (m_needsRender && !m_backBuffer.IsNull()) {
    platform::CDC mem;
    mem.CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(mem, m_backBuffer);
    HGDIOBJ oldFont = SelectObject(mem, LqFontPool::Instance().GetFont(0));
    const int oldMode = SetBkMode(mem, TRANSPARENT);
    // The clip keeps the skin and the parts from touching pixels outside the pending region, which
    // still hold the previous picture.
    if (m_pending) SelectClipRgn(mem, m_pending);
    // The frame skin is the background and must be drawn before the parts.
    if (!m_frameSkin.IsEmpty()) {
      if (CLqSkinBase* skin = LqSkinMap::FindSkin(m_frameSkin)) skin->Draw(mem, 0, 0, w, h, 0);
    }
    if (m_headerLoaded) m_header.RedrawRegion(mem, m_pending);
    if (m_bodyLoaded) m_body.RedrawRegion(mem, m_pending);
    if (m_footerLoaded) m_footer.RedrawRegion(mem, m_pending);
    if (!IsChildLayout() && m_border) {
      LqPngPool::Instance();  // GDI+ is started by the first of its pools
      // A border with its corners cut by three pixels.
      const POINT border[] = {{3, 0},         {w - 4, 0},     {w - 1, 3}, {w - 1, h - 4}, {w - 4, h - 1},
                              {3, h - 1},     {0, h - 4},     {0, 3},     {3, 0}};
      // The ninth point repeats the first to close the outline, and the offsets keep it inside the
      // buffer: at 200 by 100 the right edge runs at x 199 from y 3 to y 96.
      lqgdip::DrawPolyline(mem, border, int(sizeof(border) / sizeof(border[0])), lqgdip::ToArgb(RGB(0, 0, 0), 110),
                           1.0f);
    }
    // The region may go only now, after the parts have used it; the DC keeps its own copy of the
    // clip, which the next line removes.
    DropPendingRegion();
    SelectClipRgn(mem, nullptr);
    SetBkMode(mem, oldMode);
    if (oldFont) SelectObject(mem, oldFont);
    // A bitmap can be selected into only one memory DC at a time, so the buffer must leave this
    // one before the copy below selects it again.
    SelectObject(mem, oldBitmap);
    m_needsRender = FALSE;
  }
  // The copy is made even when nothing was rendered anew, for instance when the window is merely
  // uncovered.
  if (!m_backBuffer.IsNull()) {
    platform::CDC mem;
    mem.CreateCompatibleDC(nullptr);
    platform::CSelectScope select(mem, m_backBuffer);
    BitBlt(target, 0, 0, w, h, mem, 0, 0, SRCCOPY);
  }
  if (m_shadow) m_shadow->Refresh();
}

LRESULT CLqDialogView::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The parts know their window before the first layout of the creation.
  m_header.SetContainer(m_hWnd);
  m_body.SetContainer(m_hWnd);
  m_footer.SetContainer(m_hWnd);
  handled = FALSE;
  return 0;
}

LRESULT CLqDialogView::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  // The old buffer has the wrong size. The new one has no picture yet, which the full redraw
  // requested by LayoutParts makes good.
  m_backBuffer.DeleteObject();
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // An empty client area gets no buffer, and Render then copies nothing.
  if (client.right > client.left) m_backBuffer.Create(client.right - client.left, client.bottom - client.top);
  LayoutParts();
  return 0;
}

LRESULT CLqDialogView::OnPrint(UINT, WPARAM wp, LPARAM, BOOL&) {
  // WM_PRINT brings the DC to draw into in its wParam.
  Render(reinterpret_cast<HDC>(wp));
  return 0;
}

LRESULT CLqDialogView::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  platform::CPaintDC dc(m_hWnd);
  Render(dc);
  return 0;
}

LRESULT CLqDialogView::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_backBuffer.DeleteObject();
  // Capture and leave tracking end with the window; a view shown again
  // must ask for them anew.
  m_tracking = m_captured = FALSE;
  handled = FALSE;
  return 0;
}

// ---- the mouse ----

CLqWindow* CLqDialogView::Lookup(int handle) const {
  // The mouse code remembers handles, not pointers, so that it can ask again whether an object
  // survived a message that may have destroyed it.
  return handle ? LqWindowHandleTable::Instance().Lookup(handle) : nullptr;
}

// The header is left out so that OnLButtonDown, which tests it separately for dragging, can go on
// with the other two parts.
int CLqDialogView::HitTestBodyAndFooter(int x, int y) {
  int hit = 0;
  if (m_bodyLoaded) hit = m_body.HitTest(x, y, 0);
  if (!hit && m_footerLoaded) hit = m_footer.HitTest(x, y, 0);
  return hit;
}

int CLqDialogView::HitTestParts(int x, int y) {
  int hit = m_headerLoaded ? m_header.HitTest(x, y, 0) : 0;
  return hit ? hit : HitTestBodyAndFooter(x, y);
}

void CLqDialogView::ChangeState(CLqWindow* object, DWORD add, DWORD remove) {
  object->ModifyState(add, remove);
  if (object->NeedsRedrawOnState()) InvalidateItem(object, TRUE);
}

void CLqDialogView::NotifyCommand(UINT code, int cmdId) {
  LqNmCommand record = {};
  // The record lives on the stack, which is enough because SendMessage returns only after the
  // parent has handled it. The fixed LqViewCtrlId identifies the view whatever id its window was
  // created with.
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = LqViewCtrlId;
  record.hdr.code = code;
  record.cmdId = cmdId;
  ::SendMessageW(GetParent(), WM_NOTIFY, LqViewCtrlId, reinterpret_cast<LPARAM>(&record));
}

void CLqDialogView::NotifyClick(UINT code, CLqWindow* object) {
  LqNmClick record = {};
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = LqViewCtrlId;
  record.hdr.code = code;
  record.cmdId = object->GetCmdId();
  record.tagName = object->GetTagName();
  ::SendMessageW(GetParent(), WM_NOTIFY, LqViewCtrlId, reinterpret_cast<LPARAM>(&record));
}

LRESULT CLqDialogView::OnMouseRelay(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  // The tool is registered without TTF_SUBCLASS, so the tooltip sees the mouse only through the
  // messages relayed here.
  if (m_tooltip) {
    MSG relayed = {};
    relayed.hwnd = m_hWnd;
    relayed.message = msg;
    relayed.wParam = wp;
    relayed.lParam = lp;
    relayed.time = GetMessageTime();
    DWORD at = GetMessagePos();
    // The cast to short keeps the sign: on a monitor left of the primary one, 0xFFF6 is -10, not
    // 65526.
    relayed.pt.x = short(LOWORD(at));
    relayed.pt.y = short(HIWORD(at));
    ::SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
  }
  // This range entry comes first in the message map; a handled message would never reach the
  // specific mouse handlers below it.
  handled = FALSE;
  return 0;
}

LRESULT CLqDialogView::OnMouseMove(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  ::PostMessageW(GetParent(), WM_MOUSEMOVE, wp, lp);
  // A leave request is good for one WM_MOUSELEAVE, after which OnMouseLeave clears the flag. A
  // failed request leaves it FALSE and is repeated at the next move.
  if (!m_tracking) {
    TRACKMOUSEEVENT tme = {};
    tme.cbSize = sizeof(tme);
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tme.dwHoverTime = 0;
    m_tracking = TrackMouseEvent(&tme);
  }
  const CPoint p = CPoint::FromLParam(lp);
  const int handle = HitTestParts(p.x, p.y);
  CLqWindow* object = Lookup(handle);
  if (!object) return 0;
  // A disabled object gets no message, yet the parent is still told that the mouse moves over it.
  if (!object->IsDisabled(TRUE)) SendObjectMessage(object, WM_MOUSEMOVE, wp, lp);
  NotifyCommand(LqNotifyMouseMove, object->GetCmdId());
  if (handle == m_hover) return 0;
  CLqWindow* previous = Lookup(m_hover);
  // The old object loses its hover state and is reported as left before the new one lights up, so
  // two objects are not hovered at once.
  if (previous && !previous->IsDisabled(TRUE)) {
    ChangeState(previous, 0, LqStateHover);
    SendObjectMessage(previous, WM_MOUSELEAVE, 0, 0);
    NotifyCommand(LqNotifyMouseLeave, previous->GetCmdId());
  }
  // The previous object's notifications may have destroyed the new one.
  object = Lookup(handle);
  if (object && !object->IsDisabled(TRUE)) ChangeState(object, LqStateHover, 0);
  // A disabled object is remembered too, though without the hover state, so its tip appears and
  // the change is handled only once.
  m_hover = handle;
  SetTipText(object ? object->GetTip() : L"");
  return 0;
}

LRESULT CLqDialogView::OnMouseLeave(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  ::PostMessageW(GetParent(), WM_MOUSELEAVE, wp, lp);
  m_tracking = FALSE;
  // The parent gets one id: that of the pressed object if there is one, else that of the hovered
  // one, else 0.
  int lastId = 0;
  if (CLqWindow* hover = Lookup(m_hover)) {
    ChangeState(hover, 0, LqStateHover);
    SendObjectMessage(hover, WM_MOUSELEAVE, 0, 0);
    lastId = hover->GetCmdId();
  }
  m_hover = 0;
  if (CLqWindow* pressed = Lookup(m_pressed)) {
    ChangeState(pressed, 0, LqStatePressed);
    lastId = pressed->GetCmdId();
  }
  // Leaving the window gives up the press, so a later button up finds no pressed object and makes
  // no click.
  m_pressed = 0;
  NotifyCommand(LqNotifyMouseLeave, lastId);
  return 0;
}

LRESULT CLqDialogView::OnLButtonDown(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  int handle = m_headerLoaded ? m_header.HitTest(p.x, p.y, 0) : 0;
  CLqWindow* object = Lookup(handle);
  // Only a header object that does not want the press itself starts a drag, and not in a child
  // layout.
  if (object && !TagIn(object, kPressableTags) && object->GetHeadAcceptLButtonDown() == 0 && !IsChildLayout()) {
    ::SetFocus(m_hWnd);
    HWND parent = GetParent();
    // SC_MOVE with HTCAPTION (0xF010 | 2 = 0xF012) makes the system drag the parent as if by its
    // caption. When the parent is minimised or not movable, the press is still used up here.
    if (!::IsIconic(parent) && m_movable) ::SendMessageW(parent, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    return 0;
  }
  // A header object that takes its own presses skips this and keeps its handle.
  if (!object) {
    handle = HitTestBodyAndFooter(p.x, p.y);
    object = Lookup(handle);
  }
  if (!object || object->IsDisabled(TRUE)) return 0;
  // The platform's answer, not the flag: another window may have taken
  // the capture since the last press (a message box opened on it).
  if (::GetCapture() != m_hWnd) ::SetCapture(m_hWnd);
  m_captured = TRUE;
  // The hover handle is set as well, because OnLButtonUp compares the two; a press without a
  // preceding mouse move would otherwise never become a click.
  m_hover = m_pressed = handle;
  ChangeState(object, LqStatePressed, 0);
  SendObjectMessage(object, WM_LBUTTONDOWN, wp, lp);
  // The object may have been destroyed by its own button down message, so the handle is checked
  // before the pointer is used again.
  if (Lookup(handle)) NotifyCommand(LqNotifyLButtonDown, object->GetCmdId());
  return 0;
}

LRESULT CLqDialogView::OnLButtonUp(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  ::SetFocus(m_hWnd);
  m_captured = FALSE;
  // Another window's capture is left alone.
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  // The field is cleared before the object and the parent are told, so a message nested in those
  // calls finds no press in progress.
  const int pressedHandle = m_pressed;
  m_pressed = 0;
  CLqWindow* pressed = Lookup(pressedHandle);
  if (!pressed) return 0;
  ChangeState(pressed, 0, LqStatePressed);
  const CPoint p = CPoint::FromLParam(lp);
  // Up over the object that got the button down: the hover handle alone
  // stays on it while the mouse crosses empty space, so the point decides.
  if (pressedHandle != m_hover || HitTestParts(p.x, p.y) != pressedHandle) return 0;
  SendObjectMessage(pressed, WM_LBUTTONUP, wp, lp);
  if (!Lookup(pressedHandle)) return 0;
  LPCWSTR href = pressed->GetHref();
  // An object with a link opens it and sends no click notification; one with neither a link nor a
  // command id does nothing more.
  if (href && *href) {
    ShellExecuteW(nullptr, L"open", href, nullptr, nullptr, SW_SHOWNORMAL);
  } else if (pressed->GetCmdId() != 0) {
    NotifyClick(LqNotifyClick, pressed);
  }
  return 0;
}

LRESULT CLqDialogView::OnLButtonDblClk(UINT, WPARAM, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  CLqWindow* inHeader = m_headerLoaded ? Lookup(m_header.HitTest(p.x, p.y, 0)) : nullptr;
  // On a plain header object of a resizable layout, a double click switches the parent between
  // maximised and restored.
  if (inHeader && !TagIn(inHeader, kDoubleClickTags) && m_resizable) {
    HWND parent = GetParent();
    ::SendMessageW(parent, WM_SYSCOMMAND, ::IsZoomed(parent) ? SC_RESTORE | HTCAPTION : SC_MAXIMIZE | HTCAPTION, 0);
    return 0;
  }
  ::SetFocus(m_hWnd);
  // The window class has CS_DBLCLKS, so the second press arrives here and not in OnLButtonDown. No
  // pressed handle is set, and the button up that follows adds no second click. Unlike a click,
  // this is also reported for command id 0.
  if (CLqWindow* object = Lookup(HitTestParts(p.x, p.y))) NotifyClick(LqNotifyDblClick, object);
  return 0;
}

LRESULT CLqDialogView::OnRButtonDown(UINT, WPARAM, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  if (CLqWindow* object = Lookup(HitTestParts(p.x, p.y))) NotifyCommand(LqNotifyRButtonDown, object->GetCmdId());
  return 0;
}

LRESULT CLqDialogView::OnSetCursor(UINT, WPARAM, LPARAM, BOOL&) {
  if (CLqWindow* hover = Lookup(m_hover)) {
    // A child window's default handling asks its parent first, and a nonzero answer would end the
    // matter; 0 lets the real control choose its own cursor.
    if (hover->MatchTag("realwnd") || hover->MatchTag("realwnd2")) return 0;
    if (!hover->IsDisabled(TRUE)) {
      hover->OnSetCursor();
      return 1;
    }
  }
  ::SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  return 1;
}

// ---- keyboard and the real child windows ----

LRESULT CLqDialogView::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Without a tab stop below, the view keeps the focus itself: the keys
  // must still reach the frame.
  HWND next = GetNextDlgTabItem(m_hWnd, nullptr, FALSE);
  if (next && next != m_hWnd) ::SetFocus(next);
  handled = FALSE;
  return 0;
}

LRESULT CLqDialogView::OnKeyDown(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  // The view wants every key while it holds the focus, so the dialog
  // manager leaves Enter and Esc to it: the frame decides what they mean.
  ::SendMessageW(GetParent(), msg, wp, lp);
  handled = FALSE;
  return 0;
}

LRESULT CLqDialogView::OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  const NMHDR* header = reinterpret_cast<const NMHDR*>(lp);
  if (header && header->code == LqNotifyInvalidate) {
    // Repaint requests sent as notifications join the same pending region as the view's own. The
    // cast is valid only because the code has been checked first.
    InvalidateRect(reinterpret_cast<const LqNmInvalidate*>(lp)->rect);
    return 0;
  }
  if (header && header->code == UINT(NM_CUSTOMDRAW)) {
    // Custom draw goes back to the control that sent it, as a reflected message (0x2000 + 0x4E =
    // 0x204E), and its answer is returned because it steers the further drawing.
    if (header->hwndFrom && ::IsWindow(header->hwndFrom))
      return ::SendMessageW(header->hwndFrom, OCM__BASE + msg, wp, lp);
    handled = FALSE;
    return 0;
  }
  return ::SendMessageW(GetParent(), msg, wp, lp);
}

LRESULT CLqDialogView::OnForwardToParent(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  return ::SendMessageW(GetParent(), msg, wp, lp);
}

// ---- the tooltip ----

void CLqDialogView::CreateTooltip() {
  // The common controls need registering only once per process, however many views are created.
  static bool commonControls = false;
  if (!commonControls) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    commonControls = true;
  }
  if (m_tooltip && ::IsWindow(m_tooltip)) ::DestroyWindow(m_tooltip);
  m_tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, m_hWnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!m_tooltip) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // The whole view is a single tool identified by its window handle; OnMouseMove swaps the text as
  // the hovered object changes.
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = GetParent();
  tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  // Until SetTipText supplies a text, the tooltip asks tool.hwnd, the parent, for one.
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_tooltip, TTM_ACTIVATE, TRUE, 0);
  ::SendMessageW(m_tooltip, TTM_SETMAXTIPWIDTH, 0, 5000);
}

void CLqDialogView::SetTipText(LPCWSTR text) {
  if (!m_tooltip) return;
  TOOLINFOW tool = {};
  tool.cbSize = sizeof(tool);
  // The tooltip finds the tool by hwnd and uId, so both must match what CreateTooltip registered.
  tool.hwnd = GetParent();
  tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  tool.lpszText = const_cast<LPWSTR>(text ? text : L"");
  ::SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}
