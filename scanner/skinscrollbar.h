// The skinned vertical scroll bar that stands beside a scrolling window and
// drives its SB_VERT state, the off-screen buffer that the bar and the list
// view paint through, and the three-slice drawing of a skin stretched to a
// height with its ends kept.
#pragma once

#include <windows.h>

#include "platform/platform.h"

inline int ClampInt(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}
inline RECT MakeRectXYWH(int x, int y, int width, int height) {
  return RECT{x, y, x + width, y + height};
}
// Nothing (0) for a null window.
inline LRESULT SendMessageToWindow(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  return wnd ? ::SendMessageW(wnd, msg, wp, lp) : 0;
}

// A bottom-up 32-bit DIB section of the size (BI_RGB); bits receives its
// pixels. Null for a size that is not positive.
HBITMAP CreateDib32(HDC dc, int width, int height, void** bits = nullptr);

// A double buffer over a rectangle of a target device context. Drawing
// into it uses the target's logical coordinates (its viewport origin is
// moved by the rectangle's top-left corner); on release the rectangle is
// copied to the same place of the target when copyBack is set.
class MemoryDC {
 public:
  MemoryDC() = default;
  MemoryDC(HDC target, const RECT& rect, bool copyBack) { Create(target, rect, copyBack); }
  ~MemoryDC() { Flush(); }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;

  // FALSE (and no buffer) for an empty rectangle or when GDI refuses.
  BOOL Create(HDC target, const RECT& rect, bool copyBack);
  // Copies back (when asked) and frees the buffer; the object may be made
  // again.
  void Flush();

  operator HDC() const { return m_dc; }
  HDC GetDC() const { return m_dc; }
  const RECT& GetRect() const { return m_rect; }
  // The buffer's pixels, bottom row first (0xAARRGGBB); null without one.
  const DWORD* Bits() const { return m_bits; }

 private:
  HDC m_target = nullptr;
  HDC m_dc = nullptr;
  RECT m_rect = {0, 0, 0, 0};
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  DWORD* m_bits = nullptr;
  bool m_copyBack = false;
};

// The skin of the name stretched into the rectangle with its top and bottom
// bands kept at their height and its middle stretched; a rectangle lower
// than both bands together gets the whole image scaled. Nothing without the
// skin.
void DrawThreeSliceVertical(HDC dc, const RECT& rect, int topHeight, int bottomHeight, const char* skinName);

// Skin names of the bar: its track and its thumb.
constexpr const char kScrollTrackSkin[] = "vorn_scroll_bg";
constexpr const char kScrollThumbSkin[] = "vorn_scroll_bar";

class CSkinScrollbar : public platform::CWindowImpl<CSkinScrollbar> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, L"SCROLLBAR")

  enum Zone : int { kZoneNone = -1, kZoneUp = 1, kZoneDown = 2, kZoneThumb = 3, kZonePageUp = 4, kZonePageDown = 5 };
  static constexpr int kBarWidth = 12;
  static constexpr int kArrowHeight = 0;
  static constexpr int kThumbWidth = 12;
  static constexpr int kMinThumbLength = 20;
  static constexpr UINT_PTR kRepeatTimer = 1000;
  static constexpr UINT kRepeatMs = 300;
  static constexpr int kWheelStep = 95;  // pixels of scroll position per wheel notch
  static constexpr COLORREF kBackground = 0xFFF5F2;

  // Answers the previous one. Without one, the parent window is scrolled.
  HWND SetScrolledWindow(HWND wnd);
  HWND GetScrolledWindow() const;
  int GetBarWidth() const { return kBarWidth; }

  // Client coordinates.
  RECT GetTrackRect() const;
  RECT GetUpArrowRect() const;
  RECT GetDownArrowRect() const;
  // Empty without a thumb (no track, no scroll range, or a page covering
  // the whole range).
  RECT GetThumbRect() const;
  // The scroll position that a thumb top stands for, in steps of 1 % of the
  // scrollable range.
  int ThumbPosToScrollPos(int thumbTop) const;
  // The zone a press at the point lands in (client coordinates).
  int ZoneAt(POINT p) const;

  int GetPressedZone() const { return m_zone; }
  int GetDragTop() const { return m_dragTop; }

  // The whole bar into a device context of its client area.
  void Draw(HDC dc);

  BEGIN_MSG_MAP(CSkinScrollbar)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnNothing)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnNothing)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(SBM_SETSCROLLINFO, OnSetScrollInfo)
    MESSAGE_HANDLER(SBM_GETSCROLLINFO, OnGetScrollInfo)
  END_MSG_MAP()

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNothing(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetScrollInfo(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetScrollInfo(UINT, WPARAM, LPARAM, BOOL&);

  bool ReadScrollInfo(SCROLLINFO& si) const;
  // WM_VSCROLL to the scrolled window with the position in the high word.
  void SendScroll(int code, int position);
  // Back to idle: no zone, no repeat, no remembered point.
  void Cancel();

  HWND m_scrolled = nullptr;
  int m_zone = kZoneNone;
  int m_dragOffset = 0;
  int m_dragTop = 0;
  bool m_dragMoved = false;  // the thumb left its place during this press
  POINT m_lastPoint = {-1, -1};
  bool m_timerOn = false;
  bool m_pendingTrack = false;
  // The full position of the WM_VSCROLL being sent: its high word holds 16
  // bits only, so the receiver may ask for it (SIF_TRACKPOS) while the send
  // lasts.
  bool m_sending = false;
  int m_sendingPos = 0;
};
