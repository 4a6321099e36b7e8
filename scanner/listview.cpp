/*
 * Turns window messages into calls on a row provider and keeps the row rectangles the provider
 * hands back. Painting places the rows: DrawItems stores the rectangles, and hit testing and
 * single-row redraws read them later, so a rectangle is only as fresh as the last paint that
 * reached its row. Content and client coordinates differ by m_offset, which the paint, mouse and
 * scroll code share. Scroll bar and wheel input move the view through ScrollContent and end in
 * AfterScroll, which also brings hover and tooltip up to date. The container creates the list and
 * the skinned bar, ties them together and lays them out again when its size or the row count
 * changes.
 */
#include "scanner/listview.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "platform/textfit.h"

using platform::CPaintDC;
using platform::CPoint;
using platform::CRect;

namespace {

// The tooltip's widest line.
constexpr int kTipWidth = 500;

// One point for all list views: a move message that repeats the point the
// last one had (Windows sends such moves when nothing moved) is not news.
POINT g_lastMousePoint = {INT_MIN, INT_MIN};

// Edges that only touch do not overlap: a row spanning 0 to 20 is outside a view that starts at
// 20. The empty rectangle of a row not yet placed overlaps nothing.
bool Overlaps(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// ---- CListViewMgr ----

const ListViewItem* CListViewMgr::GetItem(int row) const {
  // The pointer goes into m_items, so it must not be kept across SetItemCount, which may
  // reallocate the vector.
  return row >= 0 && row < int(m_items.size()) ? &m_items[size_t(row)] : nullptr;
}

int CListViewMgr::ClientHeight() const {
  RECT rc = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &rc);
  return rc.bottom - rc.top;
}

// With content 1000 high and a client height of 300 the last offset is 700; content that fits
// gives 0.
int CListViewMgr::MaxOffset() const {
  return std::max(0, m_contentHeight - ClientHeight());
}

// The pointer is stored, not owned, so the provider must outlive its use here or be replaced with
// null first. Rows are not measured again until the next SetItemCount or RefreshLayout.
void CListViewMgr::SetListParent(IListParent* provider) {
  m_provider = provider;
  if (provider) provider->SetListView(this);
}

void CListViewMgr::SetScrollSize(int width, int height, BOOL redraw, bool resetOffset) {
  m_contentWidth = width;
  m_contentHeight = height;
  // MaxOffset reads m_contentHeight, so the new height has to be stored before this clamp.
  m_offset = resetOffset ? 0 : ClampInt(m_offset, 0, MaxOffset());
  SCROLLINFO si = {};
  si.cbSize = sizeof(si);
  si.fMask = SIF_PAGE | SIF_RANGE | SIF_POS;
  si.nMin = 0;
  // The range's upper end is inclusive. Height 1000 gives 0 to 999, and with a page of 300 the
  // system's last position is 999 - 300 + 1 = 700, the same as MaxOffset.
  si.nMax = height - 1;
  si.nPage = UINT(std::max(0, ClientHeight()));
  si.nPos = m_offset;
  ::SetScrollInfo(m_hWnd, SB_VERT, &si, redraw);
  // The lower limit of 1 keeps short content scrollable: height 60 would give a line step of 60 /
  // 100 = 0. Height 2500 gives a line of 25 and a page of 250.
  m_line = std::max(1, height / 100);
  m_page = std::max(1, height / 10);
  if (redraw) Invalidate();
}

void CListViewMgr::SetItemCount(int count, BOOL redraw) {
  if (count < 0) count = 0;
  // Other rows: the tooltip's text is set afresh.
  if (size_t(count) != m_items.size()) m_tipRow = -1;
  m_items.resize(size_t(count));
  for (ListViewItem& item : m_items) item.dirty = 1;
  RECT client = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &client);
  // A window without area cannot be measured. The row records are already resized, and OnSize does
  // the rest through RefreshLayout once there is room.
  if (client.right <= client.left || client.bottom <= client.top) return;
  const int total = m_provider ? m_provider->GetTotalHeight(client) : 0;
  if (count == 0) m_pressed = m_hover = -1;
  // At least 1, because a height of 0 would make the scroll range end at -1.
  SetScrollSize(client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL), std::max(total, 1), redraw, true);
}

void CListViewMgr::SetScrollOffset(int y, BOOL redraw) {
  m_offset = ClampInt(y, 0, MaxOffset());
  ::SetScrollPos(m_hWnd, SB_VERT, m_offset, redraw);
  if (redraw) Invalidate();
}

// SetItemCount puts the view back to the top, so the offset is saved first and then limited to the
// new layout. If the client height grows from 300 to 500 over content of 1000, an offset of 700
// becomes 500. The first step does not redraw, so only the final position is painted.
void CListViewMgr::RefreshLayout() {
  const int offset = m_offset;
  SetItemCount(GetItemCount(), FALSE);
  SetScrollOffset(offset, TRUE);
}

void CListViewMgr::RedrawItem(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  ListViewItem& item = m_items[size_t(row)];
  item.dirty = 1;
  // The stored rectangle is in content coordinates, while invalidation wants client ones. A row
  // that was never placed has an empty rectangle and invalidates nothing.
  RECT rc = item.rect;
  ::OffsetRect(&rc, 0, -m_offset);
  ::InvalidateRect(m_hWnd, &rc, TRUE);
}

void CListViewMgr::RefreshScrollBar() {
  // The handle can outlive its window: the container destroys the bar before the list.
  if (m_scrollBar && ::IsWindow(m_scrollBar)) ::SetScrollPos(m_scrollBar, SB_CTL, 0, TRUE);
}

// Measures for the rectangle passed in, not for the list's present size, so the container can ask
// about its full width before giving part of it to the bar. Rows that fit exactly need no bar.
BOOL CListViewMgr::NeedsScrollBar(const RECT& rect) {
  if (!m_provider) return FALSE;
  return m_provider->GetTotalHeight(rect) > rect.bottom - rect.top;
}

// ---- painting ----

LRESULT CListViewMgr::OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) {
  // A nonzero wParam is a device context lent by the sender, as with WM_PRINTCLIENT, so its origin
  // is put back afterwards. Shifting the origin by -m_offset lets rows draw at content
  // coordinates: at offset 100, content y 120 lands on client y 20.
  if (wp) {
    HDC dc = reinterpret_cast<HDC>(wp);
    POINT old = {0, 0};
    ::SetViewportOrgEx(dc, 0, -m_offset, &old);
    DoPaint(dc);
    ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
  } else {
    CPaintDC dc(m_hWnd);
    ::SetViewportOrgEx(dc, 0, -m_offset, nullptr);
    DoPaint(dc);
  }
  return 0;
}

void CListViewMgr::DoPaint(HDC dc) {
  if (IsWindowVisible()) PaintList(dc);
}

void CListViewMgr::PaintList(HDC dc) {
  RECT area = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &area);
  ::OffsetRect(&area, 0, m_offset);
  MemoryDC mem(dc, area, true);
  // Without an off-screen context this paint is skipped, and the stored row rectangles stay as
  // they were.
  if (!mem.GetDC()) return;
  platform::CDCHandle(mem).FillSolidRect(area, RGB(0xFF, 0xFF, 0xFF));
  DrawItems(mem, area);
}

void CListViewMgr::DrawItems(HDC dc, const RECT& area) {
  if (!m_provider) return;
  const int width = area.right - area.left;
  int top = 0;
  // Starts at row 0 even when scrolled, since a row's top is known only from the bottom of the one
  // before. With rows 40 high and a view from 100 to 400, rows 0 and 1 are placed but not drawn,
  // row 2 (80 to 120) is the first drawn, and row 10 (400 to 440) is placed before the loop ends.
  // Rows after it keep their earlier rectangles.
  for (int row = 0; row < GetItemCount(); ++row) {
    RECT rc = {0, 0, 0, 0};
    m_provider->GetItemRect(&rc, row, width, top);
    ListViewItem& item = m_items[size_t(row)];
    item.rect = rc;
    top = rc.bottom;
    if (rc.bottom <= area.top) continue;
    if (rc.top >= area.bottom) break;
    m_provider->DrawItem(dc, row, rc, row == m_pressed, row == m_hover, area);
    item.dirty = 0;
  }
}

// Expects content coordinates, so callers add m_offset to y first. On a miss x, y and rect are
// left untouched.
int CListViewMgr::HitTest(int& x, int& y, RECT* rect) {
  RECT area = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &area);
  ::OffsetRect(&area, 0, m_offset);
  const POINT p = {x, y};
  for (int row = 0; row < GetItemCount(); ++row) {
    const RECT& r = m_items[size_t(row)].rect;
    // Rows out of view may still hold rectangles from an earlier layout, because DrawItems stops
    // at the bottom edge; testing against the visible area keeps them from matching.
    if (!Overlaps(r, area) || !::PtInRect(&r, p)) continue;
    x -= r.left;
    y -= r.top;
    if (rect) *rect = r;
    return row;
  }
  return -1;
}

// ---- mouse ----

LRESULT CListViewMgr::OnRelayToTip(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  // The tool is registered without TTF_SUBCLASS, so the tooltip learns of mouse messages only
  // through this relay.
  if (m_tip) {
    MSG m = {};
    m.hwnd = m_hWnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(::GetMessageTime());
    const DWORD pos = ::GetMessagePos();
    // The signed casts keep negative screen coordinates, which occur on monitors left of or above
    // the primary one.
    m.pt = POINT{short(LOWORD(pos)), short(HIWORD(pos))};
    ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  // The relay comes first in the message map; leaving the message unhandled lets it go on to the
  // button, move and wheel handlers.
  handled = FALSE;
  return 0;
}

LRESULT CListViewMgr::OnButton(UINT msg, WPARAM, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  int x = p.x, y = p.y + m_offset;
  RECT rc = {0, 0, 0, 0};
  const int row = HitTest(x, y, &rc);
  // The row becomes the pressed one only if the provider takes the message, and it stays so after
  // the button is released, until another row is taken or the list is emptied. During the call
  // GetPressedItem still gives the previous row.
  if (row >= 0 && m_provider && m_provider->OnItemMouse(row, x, y, msg, rc)) {
    const int old = m_pressed;
    m_pressed = row;
    if (old != row) {
      // The row above is invalidated as well. RedrawItem ignores rows out of range, so row 0 and
      // an old value of -1 need no check.
      RedrawItem(old - 1);
      RedrawItem(old);
    }
    RedrawItem(row - 1);
    RedrawItem(row);
  }
  return 0;
}

LRESULT CListViewMgr::OnMouseMove(UINT, WPARAM, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  if (p == g_lastMousePoint) return 0;
  g_lastMousePoint = p;
  PointerAt(POINT{p.x, p.y});
  return 0;
}

void CListViewMgr::PointerAt(POINT p) {
  int x = p.x, y = p.y + m_offset;
  RECT rc = {0, 0, 0, 0};
  const int row = HitTest(x, y, &rc);
  // The provider is asked first, so it hears of moves within one row and of moves over no row
  // (-1). The redraws only invalidate; painting comes later and sees the m_hover set below.
  if (m_provider && m_provider->OnItemMouse(row, x, y, WM_MOUSEMOVE, rc) && row != m_hover) {
    RedrawItem(m_hover);
    RedrawItem(row);
  }
  m_hover = row;
  if (m_tip) {
    platform::CStringW tip;
    const bool hasTip = row >= 0 && m_provider && m_provider->GetItemTip(row, tip) && !tip.IsEmpty();
    // The whole window is one tool: a tip shown for another row goes, and
    // this row's comes after the tooltip's usual wait.
    if (!hasTip || row != m_tipRow) ::SendMessageW(m_tip, TTM_POP, 0, 0);
    // While the pointer stays on one row the tooltip already holds its text, and setting it again
    // is avoided.
    if (hasTip && row != m_tipRow) {
      TTTOOLINFOW ti = {};
      ti.cbSize = sizeof(ti);
      ti.hwnd = m_hWnd;
      ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
      // Wrapped at the path's separators: the tooltip's own wrap breaks
      // a line inside a folder's name.
      const platform::CStringW shown = platform::WrapPathForTip(m_tip, tip, kTipWidth);
      ti.lpszText = const_cast<LPWSTR>(shown.GetString());
      ::SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    m_tipRow = hasTip ? row : -1;
  }
  // TME_LEAVE tracking ends once WM_MOUSELEAVE has been sent. OnMouseLeave clears the flag so that
  // the next move asks again, and a failed request is likewise retried on the next move.
  if (!m_tracking) {
    TRACKMOUSEEVENT t = {};
    t.cbSize = sizeof(t);
    t.dwFlags = TME_LEAVE;
    t.hwndTrack = m_hWnd;
    m_tracking = ::TrackMouseEvent(&t) != FALSE;
  }
}

LRESULT CListViewMgr::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  m_tracking = false;
  if (m_tip) ::SendMessageW(m_tip, TTM_POP, 0, 0);
  m_tipRow = -1;
  // The provider is told before m_hover is cleared, so GetHoverItem still names the row being
  // left.
  if (m_provider && m_provider->OnItemMouse(-1, 0, 0, WM_MOUSELEAVE, RECT{0, 0, 0, 0})) RedrawItem(m_hover);
  const int old = m_hover;
  m_hover = -1;
  RedrawItem(old);
  return 0;
}

LRESULT CListViewMgr::OnSetCursor(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  // The low word is the hit-test code and the high word the mouse message, which is 0 when a menu
  // is active. The message carries no position, so the pointer is queried below.
  if (LOWORD(lp) == HTCLIENT && HIWORD(lp) != 0 && m_provider) {
    POINT p;
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    int x = p.x, y = p.y + m_offset;
    RECT rc = {0, 0, 0, 0};
    const int row = HitTest(x, y, &rc);
    // Here the provider's answer means that the spot is clickable: TRUE shows the hand and ends
    // cursor processing, otherwise the default handling picks the cursor.
    if (row >= 0 && m_provider->OnItemMouse(row, x, y, WM_SETCURSOR, rc)) {
      ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
      return TRUE;
    }
  }
  handled = FALSE;
  return 0;
}

// ---- scrolling ----

void CListViewMgr::ScrollTo(int y) {
  if (y != m_offset) ScrollContent(m_offset, y);
}

void CListViewMgr::ScrollContent(int from, int to) {
  // The offset changes before anything is invalidated, so the next paint uses the new position.
  // Going from 100 to 140 shifts the window's pixels by -40, and only the uncovered strip needs
  // drawing.
  m_offset = to;
  ::SetScrollPos(m_hWnd, SB_VERT, to, TRUE);
  ::ScrollWindowEx(m_hWnd, 0, from - to, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
}

BOOL CListViewMgr::DoScroll(int bar, int code, int& pos, int contentSize, int page, int line) {
  // The content is never wider than the window: only the vertical bar
  // moves anything.
  if (bar != SB_VERT) return FALSE;
  // Content of 1000 in a client height of 300 gives positions 0 to 700. Content that fits exactly
  // gives 0, and the comparison of next with pos then reports no move.
  const int range = contentSize - ClientHeight();
  if (range < 0) return FALSE;
  int next = pos;
  switch (code) {
    case SB_LINEUP:
      next = std::max(pos - line, 0);
      break;
    case SB_LINEDOWN:
      next = std::min(pos + line, range);
      break;
    case SB_PAGEUP:
      next = std::max(pos - page, 0);
      break;
    case SB_PAGEDOWN:
      next = std::min(pos + page, range);
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      SCROLLINFO si = {};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      if (!::GetScrollInfo(m_hWnd, SB_VERT, &si)) return FALSE;
      next = ClampInt(si.nTrackPos, 0, range);
      break;
    }
    case SB_TOP:
      next = 0;
      break;
    case SB_BOTTOM:
      next = range;
      break;
    default:
      return FALSE;
  }
  if (next == pos) return FALSE;
  // Callers pass m_offset itself as pos, so the old value must be saved before the assignment.
  const int old = pos;
  pos = next;
  ScrollContent(old, next);
  return TRUE;
}

void CListViewMgr::AfterScroll() {
  RefreshScrollBar();
  ::PostMessageW(GetParent(), kListScrolledMessage, 0, 0);
  // The rows moved under a pointer that stayed: the row under it now is
  // another, and so is its tooltip. The rows newly in view get their
  // places when they are drawn, which is done first.
  POINT cursor;
  if (!::GetCursorPos(&cursor) || ::WindowFromPoint(cursor) != m_hWnd) return;
  ::UpdateWindow(m_hWnd);
  ::ScreenToClient(m_hWnd, &cursor);
  const int tipRow = m_tipRow;
  // Called directly because OnMouseMove would drop a point equal to the last one, and the pointer
  // has not moved.
  PointerAt(cursor);
  if (!m_tip || m_tipRow < 0 || m_tipRow == tipRow) return;
  // The tooltip shows the new text after its usual wait, as when the
  // pointer moved there: a move over the window is what starts that wait.
  MSG m = {};
  m.hwnd = m_hWnd;
  m.message = WM_MOUSEMOVE;
  m.lParam = MAKELPARAM(cursor.x, cursor.y);
  m.time = DWORD(::GetMessageTime());
  ::GetCursorPos(&m.pt);
  ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

LRESULT CListViewMgr::OnVScroll(UINT, WPARAM wp, LPARAM lp, BOOL&) {
  const int code = LOWORD(wp);
  if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) {
    int pos = short(HIWORD(wp));
    // The high word holds 16 bits; our own bar hands out the whole
    // position while it sends, as a scroll bar control does.
    HWND from = reinterpret_cast<HWND>(lp);
    if (from && from == m_scrollBar) {
      SCROLLINFO si = {};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      // The low 16 bits must agree with the message before the full position is used. For 70000
      // the message carries 4464, which is 70000 - 65536, so the match restores 70000.
      if (::GetScrollInfo(from, SB_CTL, &si) && WORD(si.nTrackPos) == HIWORD(wp)) pos = si.nTrackPos;
    }
    // A position past the end would show blank space below the last row.
    ScrollTo(ClampInt(pos, 0, MaxOffset()));
  } else {
    DoScroll(SB_VERT, code, m_offset, m_contentHeight, m_page, m_line);
  }
  AfterScroll();
  return 0;
}

LRESULT CListViewMgr::OnMouseWheel(UINT, WPARAM wp, LPARAM, BOOL&) {
  // Fine-grained wheels send parts of a notch, which add up here: three messages of 40 make one
  // step of 120.
  m_wheelDelta += GET_WHEEL_DELTA_WPARAM(wp);
  if (m_contentHeight > ClientHeight()) {
    // WHEEL_PAGESCROLL is a marker for whole pages, not a number of lines, so it must not reach
    // the step count.
    const bool pages = m_wheelLines == WHEEL_PAGESCROLL;
    while (m_wheelDelta >= WHEEL_DELTA || m_wheelDelta <= -WHEEL_DELTA) {
      const bool up = m_wheelDelta > 0;
      const int code = pages ? (up ? SB_PAGEUP : SB_PAGEDOWN) : (up ? SB_LINEUP : SB_LINEDOWN);
      const UINT steps = pages ? 1 : m_wheelLines;
      for (UINT i = 0; i < steps; ++i)
        if (!DoScroll(SB_VERT, code, m_offset, m_contentHeight, m_page, m_line)) break;
      // A notch is used up even when the view is already at its end. A total of -250 gives two
      // steps down and leaves -10 for the next message.
      m_wheelDelta += up ? -WHEEL_DELTA : WHEEL_DELTA;
    }
  } else {
    // Whole notches are dropped when everything fits, so they cannot cause a jump once the content
    // grows: 270 leaves 30.
    m_wheelDelta %= WHEEL_DELTA;
  }
  AfterScroll();
  return 0;
}

LRESULT CListViewMgr::OnSettingChange(UINT, WPARAM, LPARAM, BOOL& handled) {
  UINT lines = kInitialWheelLines;
  // If the query fails, the previous line count stays in force.
  if (::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) m_wheelLines = lines;
  handled = FALSE;
  return 0;
}

LRESULT CListViewMgr::OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Setting a scroll range gives the window the system's scroll bar
  // styles; taking them away before the frame is computed keeps those bars
  // from ever appearing beside the skinned one.
  ModifyStyle(WS_VSCROLL | WS_HSCROLL, 0);
  handled = FALSE;
  return 0;
}

LRESULT CListViewMgr::OnSize(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  // A zero width or height keeps the rows and scroll position as they are. Otherwise the rows are
  // measured again, since their heights may depend on the width.
  if (short(LOWORD(lp)) > 0 && short(HIWORD(lp)) > 0) RefreshLayout();
  handled = FALSE;
  return 0;
}

LRESULT CListViewMgr::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  m_tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
  // Without a tooltip window the list still works; the other users of m_tip test it for null.
  if (m_tip) {
    TTTOOLINFOW ti = {};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = m_hWnd;
    // PointerAt names the tool by this same pair of hwnd and uId when it changes the text, so the
    // two places must agree.
    ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    ti.lpszText = const_cast<LPWSTR>(L"");
    ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    ::SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
    ::SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
  }
  handled = FALSE;
  return 0;
}

LRESULT CListViewMgr::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_tip) ::DestroyWindow(m_tip);
  m_tip = nullptr;
  m_tipRow = -1;
  m_tracking = false;
  handled = FALSE;
  return 0;
}

// ---- CScrollListViewContainer ----

LRESULT CScrollListViewContainer::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  RECT client = {0, 0, 0, 0};
  GetClientRect(&client);
  m_listView.Create(m_hWnd, &client, L"ListViewMgr", style);
  RECT empty = {0, 0, 0, 0};
  m_scrollBar.Create(m_hWnd, &empty, L"VScroll", style);
  // Each child needs the other's window handle, so both are created before they are linked. The
  // bar starts empty and gets its place from LayoutChildren.
  m_scrollBar.SetScrolledWindow(m_listView);
  m_listView.SetScrollBarWindow(m_scrollBar);
  handled = FALSE;
  return 0;
}

LRESULT CScrollListViewContainer::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  LayoutChildren();
  handled = FALSE;
  return 0;
}

LRESULT CScrollListViewContainer::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_scrollBar.IsWindow()) m_scrollBar.DestroyWindow();
  if (m_listView.IsWindow()) m_listView.DestroyWindow();
  handled = FALSE;
  return 0;
}

void CScrollListViewContainer::SetItemCount(int count, BOOL redraw) {
  m_listView.SetItemCount(count, redraw);
  // A new count can change whether the rows fit, so the bar is shown or hidden afresh.
  LayoutChildren();
}

void CScrollListViewContainer::LayoutChildren() {
  if (!m_listView.IsWindow()) return;
  CRect rc;
  GetClientRect(&rc);
  // Tested with the full client width, as if there were no bar. With a bar 10 wide the strip is 10
  // + 6 = 16, which leaves the list 384 of 400.
  if (m_listView.NeedsScrollBar(rc)) {
    const int strip = m_scrollBar.GetBarWidth() + kRightMargin;
    m_scrollBar.MoveWindow(rc.right - strip, rc.top, strip, rc.Height());
    m_scrollBar.ShowWindow(SW_SHOW);
    m_listView.MoveWindow(rc.left, rc.top, rc.right - strip - rc.left, rc.Height());
    // Comes after the list has been resized, because its WM_SIZE handler updates the scroll range
    // and page the bar shows.
    m_listView.RefreshScrollBar();
  } else {
    m_scrollBar.ShowWindow(SW_HIDE);
    m_listView.MoveWindow(rc);
  }
}
