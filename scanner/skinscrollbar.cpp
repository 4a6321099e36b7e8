/*
 * Draws a vertical scroll bar from skin images and turns mouse input into WM_VSCROLL messages. The
 * bar stores no range: the thumb's place and the hit zones are worked out afresh from the scrolled
 * window's SB_VERT state. A press sets m_zone, which decides what timer ticks, moves and the
 * release do. A thumb drag only records m_dragTop and m_pendingTrack; the next paint shows the
 * thumb there and then sends the track message.
 */
#include "scanner/skinscrollbar.h"

#include <algorithm>

#include "skinwin/skins.h"

using platform::CPaintDC;
using platform::CPoint;
using platform::CRect;

HBITMAP CreateDib32(HDC dc, int width, int height, void** bits) {
  if (bits) *bits = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* p = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  if (bits) *bits = bitmap ? p : nullptr;
  return bitmap;
}

// ---- MemoryDC ----

BOOL MemoryDC::Create(HDC target, const RECT& rect, bool copyBack) {
  // A buffer still held is finished first, even when the new rectangle then turns out to be empty.
  Flush();
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (!target || w <= 0 || h <= 0) return FALSE;
  HDC dc = ::CreateCompatibleDC(target);
  if (!dc) return FALSE;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDib32(target, w, h, &bits);
  if (!bitmap) {
    ::DeleteDC(dc);
    return FALSE;
  }
  m_target = target;
  m_dc = dc;
  m_rect = rect;
  m_bitmap = bitmap;
  m_bits = static_cast<DWORD*>(bits);
  // Kept because GDI does not delete a bitmap that is selected into a device context: Flush
  // selects the old one back before deleting.
  m_oldBitmap = ::SelectObject(dc, bitmap);
  m_copyBack = copyBack;
  ::SetViewportOrgEx(dc, -rect.left, -rect.top, nullptr);
  return TRUE;
}

void MemoryDC::Flush() {
  if (!m_dc) return;
  // The moved viewport origin makes m_rect's corner valid as source position as well as target
  // position.
  if (m_copyBack && m_target)
    ::BitBlt(m_target, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_dc,
             m_rect.left, m_rect.top, SRCCOPY);
  ::SelectObject(m_dc, m_oldBitmap);
  ::DeleteObject(m_bitmap);
  ::DeleteDC(m_dc);
  // A null m_dc makes a second Flush, such as the destructor's, do nothing.
  m_dc = nullptr;
  m_target = nullptr;
  m_bitmap = nullptr;
  m_oldBitmap = nullptr;
  m_bits = nullptr;
}

// ---- three slices ----

void DrawThreeSliceVertical(HDC dc, const RECT& rect, int topHeight, int bottomHeight, const char* skinName) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(skinName);
  if (!skin) return;
  const SIZE size = skin->GetSkinSize();
  const int w = size.cx, h = size.cy;
  if (w <= 0 || h <= 0) return;
  const int height = rect.bottom - rect.top;
  // Lower than both ends together (the bar never asks for it): the ends
  // would overlap, so the image is scaled whole instead.
  if (height < topHeight + bottomHeight) {
    skin->DrawPart(dc, rect, RECT{0, 0, w, h});
    return;
  }
  skin->DrawPart(dc, RECT{rect.left, rect.top, rect.right, rect.top + topHeight}, RECT{0, 0, w, topHeight});
  skin->DrawPart(dc, RECT{rect.left, rect.bottom - bottomHeight, rect.right, rect.bottom},
                 RECT{0, h - bottomHeight, w, h});
  // The middle needs rows left between the ends in both target and image. With ends of 5, a target
  // 200 high and an image 30 high, the image's 20 middle rows are stretched over 190.
  if (height > topHeight + bottomHeight && h > topHeight + bottomHeight)
    skin->DrawPart(dc, RECT{rect.left, rect.top + topHeight, rect.right, rect.bottom - bottomHeight},
                   RECT{0, topHeight, w, h - bottomHeight});
}

// ---- geometry ----

HWND CSkinScrollbar::SetScrolledWindow(HWND wnd) {
  HWND old = m_scrolled;
  m_scrolled = wnd;
  return old;
}

HWND CSkinScrollbar::GetScrolledWindow() const {
  return m_scrolled ? m_scrolled : ::GetParent(m_hWnd);
}

RECT CSkinScrollbar::GetTrackRect() const {
  RECT rc = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &rc);
  // With kArrowHeight at 0 the track is the full client height and both arrow rectangles are
  // empty, so ZoneAt never answers kZoneUp or kZoneDown.
  rc.top += kArrowHeight;
  rc.bottom -= kArrowHeight;
  return rc;
}

RECT CSkinScrollbar::GetUpArrowRect() const {
  RECT rc = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &rc);
  rc.bottom = rc.top + kArrowHeight;
  return rc;
}

RECT CSkinScrollbar::GetDownArrowRect() const {
  RECT rc = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &rc);
  rc.top = rc.bottom - kArrowHeight;
  return rc;
}

bool CSkinScrollbar::ReadScrollInfo(SCROLLINFO& si) const {
  si = {};
  si.cbSize = sizeof(si);
  si.fMask = SIF_ALL;
  return ::GetScrollInfo(GetScrolledWindow(), SB_VERT, &si) != FALSE;
}

// The length is the page's share of the track, the top the position's share of the remaining
// travel. Example: track 0 to 400, range 0 to 1000, page 200, position 400. The length is 400 *
// 0.2 = 80 and the top (400 - 80) * 400 / 800 = 160; at the last position, 800, the top is 320 and
// the thumb ends exactly at 400.
RECT CSkinScrollbar::GetThumbRect() const {
  const RECT none = {0, 0, 0, 0};
  const RECT track = GetTrackRect();
  const int t = track.bottom - track.top;
  if (t <= 0) return none;
  SCROLLINFO si;
  // A window that never had a range set has no thumb to show.
  if (!ReadScrollInfo(si) || si.nMax <= si.nMin) return none;
  const int range = std::max(1, si.nMax - si.nMin);
  const double ratio = double(si.nPage) / double(range);
  if (ratio > 1.0) return none;
  const int length = std::max(kMinThumbLength, int(t * ratio));
  // A page equal to the range passes the ratio test with nothing left to scroll; the lower bound
  // of 1 keeps the division below valid.
  const long long free = std::max(1LL, (long long)si.nMax - si.nMin - (long long)si.nPage);
  // The thumb travels over the track less its own length, the inverse of
  // ThumbPosToScrollPos: measured over the whole track it would reach the
  // bottom early and a press on it without a move would scroll the list.
  long long top = track.top + (long long)(t - length) * ((long long)si.nPos - si.nMin) / free;
  // The track's top wins over its bottom: in a track shorter than kMinThumbLength the thumb starts
  // at the top and sticks out below.
  top = std::max<long long>(track.top, std::min<long long>(top, (long long)track.bottom - length));
  const int left = (kBarWidth - kThumbWidth) / 2;
  return RECT{left, int(top), left + kThumbWidth, int(top) + length};
}

int CSkinScrollbar::ThumbPosToScrollPos(int thumbTop) const {
  SCROLLINFO si;
  if (!ReadScrollInfo(si)) return 0;
  const RECT track = GetTrackRect();
  const RECT thumb = GetThumbRect();
  const int f = (track.bottom - track.top) - (thumb.bottom - thumb.top);
  long long position = 0;
  if (f > 0) {
    // The whole percent is cut off first, which makes the steps. With 320 pixels of travel and 800
    // positions to scroll, a top of 100 gives 31 % and so position 248, not 250.
    const long long percent = (long long)(thumbTop - track.top) * 100 / f;
    position = ((long long)si.nMax - si.nMin - (long long)si.nPage) * percent / 100 + si.nMin;
  }
  return int(std::clamp<long long>(position, si.nMin, si.nMax));
}

int CSkinScrollbar::ZoneAt(POINT p) const {
  const CRect up(GetUpArrowRect()), down(GetDownArrowRect()), track(GetTrackRect()), thumb(GetThumbRect());
  if (up.PtInRect(p)) return kZoneUp;
  if (down.PtInRect(p)) return kZoneDown;
  // Tested before the track, which contains the thumb.
  if (thumb.PtInRect(p)) return kZoneThumb;
  if (!track.PtInRect(p)) return kZoneNone;
  // Without a thumb everything fits: there is nothing to page to.
  if (thumb.IsRectEmpty()) return kZoneNone;
  if (p.y < thumb.top) return kZonePageUp;
  // Level with the thumb but beside it, in a client area wider than the thumb: no direction to
  // page in.
  if (p.y < thumb.bottom) return kZoneNone;
  return kZonePageDown;
}

// ---- painting ----

void CSkinScrollbar::Draw(HDC dc) {
  RECT client = {0, 0, 0, 0};
  ::GetClientRect(m_hWnd, &client);
  {
    // The enclosing block ends the buffer, which copies it to dc, before the pending track below
    // is sent; the bar is on screen by the time the receiver starts to scroll.
    MemoryDC mem(dc, client, true);
    if (mem.GetDC()) {
      platform::CDCHandle(mem).FillSolidRect(client, kBackground);
      const RECT track = GetTrackRect();
      RECT slot = track;
      slot.right -= 6;
      DrawThreeSliceVertical(mem, slot, 5, 5, kScrollTrackSkin);
      CRect thumb(GetThumbRect());
      if (!thumb.IsRectEmpty()) {
        // During a drag the thumb follows m_dragTop, since the scrolled window has not yet been
        // told of the latest move.
        if (m_zone == kZoneThumb) thumb.OffsetRect(0, m_dragTop - thumb.top);
        // Keeps 2 pixels free at the bottom in the picture only; hit testing goes on using
        // GetThumbRect unshifted.
        if (thumb.bottom > track.bottom - 2) thumb.OffsetRect(0, track.bottom - 2 - thumb.bottom);
        DrawThreeSliceVertical(mem, thumb, 5, 5, kScrollThumbSkin);
      }
    }
  }
  if (m_pendingTrack) {
    // Cleared before the send, so that a paint set off by the receiver does not send the same
    // track again.
    m_pendingTrack = false;
    SendScroll(SB_THUMBTRACK, ThumbPosToScrollPos(m_dragTop));
  }
}

LRESULT CSkinScrollbar::OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) {
  // A caller that passes a device context gets the bar drawn into it, without BeginPaint.
  if (wp) {
    Draw(reinterpret_cast<HDC>(wp));
  } else {
    CPaintDC dc(m_hWnd);
    Draw(dc);
  }
  return 0;
}

// ---- mouse ----

void CSkinScrollbar::SendScroll(int code, int position) {
  m_sending = true;
  m_sendingPos = position;
  // WORD keeps the low 16 bits: position 70000 travels as 4464, and OnGetScrollInfo supplies the
  // full value from m_sendingPos.
  SendMessageToWindow(GetScrolledWindow(), WM_VSCROLL, MAKEWPARAM(code, WORD(position)),
                      reinterpret_cast<LPARAM>(m_hWnd));
  m_sending = false;
}

// Leaves the mouse capture alone; callers that still hold it release it afterwards.
void CSkinScrollbar::Cancel() {
  m_zone = kZoneNone;
  m_pendingTrack = false;
  if (m_timerOn) ::KillTimer(m_hWnd, kRepeatTimer);
  m_timerOn = false;
  m_lastPoint = POINT{-1, -1};
}

LRESULT CSkinScrollbar::OnLButtonDown(UINT, WPARAM, LPARAM lp, BOOL&) {
  const CPoint p = CPoint::FromLParam(lp);
  m_pendingTrack = false;
  m_zone = ZoneAt(p);
  switch (m_zone) {
    case kZoneUp:
      SendScroll(SB_LINEUP, 0);
      break;
    case kZoneDown:
      SendScroll(SB_LINEDOWN, 0);
      break;
    case kZoneThumb: {
      const RECT thumb = GetThumbRect();
      // Where in the thumb it was gripped, so that it keeps its place under the pointer instead of
      // jumping its top there.
      m_dragOffset = p.y - thumb.top;
      m_dragTop = thumb.top;
      m_dragMoved = false;
      break;
    }
    case kZonePageUp:
      SendScroll(SB_PAGEUP, 0);
      break;
    case kZonePageDown:
      SendScroll(SB_PAGEDOWN, 0);
      break;
    default:
      break;
  }
  if (m_zone != kZoneThumb) {
    if (m_timerOn) ::KillTimer(m_hWnd, kRepeatTimer);
    m_lastPoint = p;
    // Also started for kZoneNone, where OnTimer has no case and sends nothing.
    m_timerOn = ::SetTimer(m_hWnd, kRepeatTimer, kRepeatMs, nullptr) != 0;
  }
  ::SetCapture(m_hWnd);
  return 0;
}

// The rectangles are read anew at each tick, so paging stops once the thumb reaches the pointer:
// with a press at y 300, page down repeats only while the thumb's bottom is at 300 or above it on
// screen.
LRESULT CSkinScrollbar::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  const CRect up(GetUpArrowRect()), down(GetDownArrowRect()), track(GetTrackRect()), thumb(GetThumbRect());
  const POINT p = m_lastPoint;
  switch (m_zone) {
    case kZoneUp:
      if (up.PtInRect(p)) SendScroll(SB_LINEUP, 0);
      break;
    case kZoneDown:
      if (down.PtInRect(p)) SendScroll(SB_LINEDOWN, 0);
      break;
    case kZonePageUp:
      if (track.PtInRect(p) && p.y < thumb.top) SendScroll(SB_PAGEUP, 0);
      break;
    case kZonePageDown:
      if (track.PtInRect(p) && p.y >= thumb.bottom) SendScroll(SB_PAGEDOWN, 0);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT CSkinScrollbar::OnMouseMove(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  if (!IsWindowVisible()) {
    handled = FALSE;
    return 0;
  }
  const CPoint p = CPoint::FromLParam(lp);
  m_lastPoint = p;
  if (m_zone != kZoneThumb) return 0;
  const RECT track = GetTrackRect();
  // Above or below the track the thumb stays where it last was. The x coordinate is not looked at,
  // so drifting sideways does not interrupt a drag.
  if (p.y < track.top || p.y >= track.bottom) return 0;
  const RECT thumb = GetThumbRect();
  const int length = thumb.bottom - thumb.top;
  const int top = ClampInt(p.y - m_dragOffset, track.top, track.bottom - length);
  // Moves within the same 1 % step are dropped. With 320 pixels of travel in a track starting at
  // 0, tops 100 to 102 all mean 31 %, so a drag from 100 is taken up at 103. Several moves before
  // one paint end in a single track message.
  if (top != m_dragTop && ThumbPosToScrollPos(top) != ThumbPosToScrollPos(m_dragTop)) {
    m_dragTop = top;
    m_dragMoved = true;
    m_pendingTrack = true;
    Invalidate(FALSE);
  }
  return 0;
}

LRESULT CSkinScrollbar::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
  if (IsWindowVisible()) {
    // Copied because the receiver of SB_THUMBPOSITION may take the capture, and OnCaptureChanged
    // then resets m_zone; SB_ENDSCROLL must still follow.
    const int zone = m_zone;
    // The position below is the last word of the drag: a track still
    // waiting for the next paint would come after it.
    m_pendingTrack = false;
    if (zone == kZoneThumb) {
      // A thumb top stands for its position only to within a step of the
      // drag (1 % of the range: some 900 pixels of a 3,000-row list), so a
      // press that never moved the thumb hands back the position as it is.
      SCROLLINFO si;
      const int position = !m_dragMoved && ReadScrollInfo(si) ? si.nPos : ThumbPosToScrollPos(m_dragTop);
      SendScroll(SB_THUMBPOSITION, position);
    }
    if (zone != kZoneNone) {
      SendScroll(SB_ENDSCROLL, 0);
      m_zone = kZoneNone;
      Invalidate(FALSE);
    }
  }
  // Comes before ReleaseCapture, which sends WM_CAPTURECHANGED at once: with the zone already
  // cleared, that handler has nothing to cancel.
  Cancel();
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  return 0;
}

LRESULT CSkinScrollbar::OnMouseWheel(UINT, WPARAM wp, LPARAM, BOOL&) {
  SCROLLINFO si;
  if (!ReadScrollInfo(si)) return 0;
  const int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
  // Turning the wheel forward gives a positive delta and lowers the position: 240 is two notches,
  // 190 pixels back.
  const long long position = (long long)si.nPos - (long long)notches * kWheelStep;
  SendScroll(SB_THUMBTRACK, int(std::clamp<long long>(position, si.nMin, si.nMax)));
  return 0;
}

LRESULT CSkinScrollbar::OnShowWindow(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  if (!wp) {
    // A bar hidden in the middle of a press must not go on repeating or keep the mouse.
    Cancel();
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  }
  handled = FALSE;
  return 0;
}

LRESULT CSkinScrollbar::OnCaptureChanged(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  // Another window took the mouse in the middle of a press (a message box,
  // a switch to another program): the button-up will not come here, so
  // the drag or repeat must not outlive it.
  if (reinterpret_cast<HWND>(lp) != m_hWnd && m_zone != kZoneNone) {
    Cancel();
    Invalidate(FALSE);
  }
  handled = FALSE;
  return 0;
}

LRESULT CSkinScrollbar::OnSetScrollInfo(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // The redraw flag is withheld from the system's scroll bar class, which would paint its own look
  // over the skin; the bar invalidates itself instead.
  LRESULT r = DefWindowProc(msg, FALSE, lp);
  if (wp) Invalidate(FALSE);
  return r;
}

LRESULT CSkinScrollbar::OnGetScrollInfo(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  LRESULT r = DefWindowProc(msg, wp, lp);
  auto* si = reinterpret_cast<SCROLLINFO*>(lp);
  // Reached when the receiver of WM_VSCROLL calls GetScrollInfo with the bar's handle from lParam.
  // Outside a send the default answer stands.
  if (m_sending && si && (si->fMask & SIF_TRACKPOS)) {
    si->nTrackPos = m_sendingPos;
    r = TRUE;
  }
  return r;
}
