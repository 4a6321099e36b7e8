// Geometry helpers and GDI handle wrappers. Each wrapper comes in an owning
// form (deletes its handle) and a handle form (never deletes), as the
// framework keeps both: images that borrow a bitmap and buffers that own
// one. Part of platform/platform.h.
#pragma once

#include <windows.h>

namespace platform {

// Adds no data to POINT, so it can stand wherever the API takes one; CSize and CRect do the same
// for SIZE and RECT.
class CPoint : public POINT {
 public:
  CPoint() { x = y = 0; }
  CPoint(int px, int py) { x = px, y = py; }
  CPoint(POINT p) { x = p.x, y = p.y; }
  // The point packed in an LPARAM of a mouse message.
  static CPoint FromLParam(LPARAM lp) { return CPoint(short(LOWORD(lp)), short(HIWORD(lp))); }
  bool operator==(const POINT& p) const { return x == p.x && y == p.y; }
};

class CSize : public SIZE {
 public:
  CSize() { cx = cy = 0; }
  CSize(int w, int h) { cx = w, cy = h; }
  CSize(SIZE s) { cx = s.cx, cy = s.cy; }
  bool operator==(const SIZE& s) const { return cx == s.cx && cy == s.cy; }
};

// The sides are kept as given and never reordered: a rectangle with right before left has a
// negative Width and counts as empty.
class CRect : public RECT {
 public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  CRect(const RECT& r) { left = r.left, top = r.top, right = r.right, bottom = r.bottom; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  // Integer division drops the half: sides 0 and 5 give 2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Left and top inclusive, right and bottom exclusive.
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
  // Shifts all four sides by the same difference, so the size is kept: a left side of 10 moved to
  // 4 shifts by -6.
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  // Each side moves, so the width shrinks by twice dx: 0..10 deflated by 3 is 3..7, and by 6 it is
  // 6..4, which IsRectEmpty reports as empty.
  void DeflateRect(int dx, int dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
  void InflateRect(int dx, int dy) { DeflateRect(-dx, -dy); }
  // The result replaces this rectangle; without an overlap it becomes empty and the answer is
  // false.
  bool IntersectRect(const RECT& a, const RECT& b) { return ::IntersectRect(this, &a, &b) != FALSE; }
  bool operator==(const RECT& r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
};

// A GDI object (bitmap, region, font); Owned deletes it.
template <class H, bool Owned>
class CGdiObjectT {
 public:
  CGdiObjectT(H h = nullptr) : m_h(h) {}
  ~CGdiObjectT() {
    if (Owned) DeleteObject();
  }
  // Two owning wrappers with one handle would delete it twice, so copying is ruled out; ownership
  // moves through Detach and Attach.
  CGdiObjectT(const CGdiObjectT&) = delete;
  CGdiObjectT& operator=(const CGdiObjectT&) = delete;
  CGdiObjectT& operator=(H h) {
    Attach(h);
    return *this;
  }
  operator H() const { return m_h; }
  H GetHandle() const { return m_h; }
  bool IsNull() const { return m_h == nullptr; }
  // An owning wrapper deletes the handle it held before.
  void Attach(H h) {
    // Attaching the handle already held must not delete it, hence the comparison.
    if (Owned && m_h && m_h != h) ::DeleteObject(m_h);
    m_h = h;
  }
  // The caller now has to delete the object; the wrapper is empty and its destructor does nothing.
  H Detach() {
    H h = m_h;
    m_h = nullptr;
    return h;
  }
  // An explicit call deletes the object in the borrowing form too, since Owned is consulted only
  // by Attach and the destructor.
  BOOL DeleteObject() {
    if (!m_h) return FALSE;
    BOOL ok = ::DeleteObject(m_h);
    m_h = nullptr;
    return ok;
  }

 protected:
  H m_h;
};

// Creation goes through Attach, so a failed call leaves the wrapper null and, in the owning form,
// the former bitmap deleted.
template <bool Owned>
class CBitmapT : public CGdiObjectT<HBITMAP, Owned> {
 public:
  using CGdiObjectT<HBITMAP, Owned>::CGdiObjectT;
  using CGdiObjectT<HBITMAP, Owned>::operator=;

  // The colour format follows dc. A new memory DC holds a monochrome bitmap, so passing one gives
  // a monochrome result; pass a window or screen DC for colour.
  HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    this->Attach(::CreateCompatibleBitmap(dc, width, height));
    return this->m_h;
  }
  // A 32-bit DIB section; topDown chooses the row order. bits receives the
  // pixels (null when the section could not be made).
  HBITMAP Create32BitDib(int width, int height, bool topDown, void** bits) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory: 20 rows top down are stored as -20.
    bi.bmiHeader.biHeight = topDown ? -height : height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    this->Attach(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0));
    // The pixels belong to the section: the pointer is valid only while the bitmap lives and is
    // not freed on its own.
    if (bits) *bits = this->m_h ? p : nullptr;
    return this->m_h;
  }
  HBITMAP LoadBitmap(HINSTANCE module, UINT id) {
    this->Attach(::LoadBitmapW(module, MAKEINTRESOURCEW(id)));
    return this->m_h;
  }
  bool GetBitmap(BITMAP* out) const {
    return this->m_h && ::GetObjectW(this->m_h, sizeof(BITMAP), out) == int(sizeof(BITMAP));
  }
  bool GetSize(SIZE& size) const {
    BITMAP bm;
    // On failure size keeps what the caller had in it.
    if (!GetBitmap(&bm)) return false;
    size.cx = bm.bmWidth;
    size.cy = bm.bmHeight;
    return true;
  }
};
using CBitmap = CBitmapT<true>;
using CBitmapHandle = CBitmapT<false>;

template <bool Owned>
class CRgnT : public CGdiObjectT<HRGN, Owned> {
 public:
  using CGdiObjectT<HRGN, Owned>::CGdiObjectT;
  using CGdiObjectT<HRGN, Owned>::operator=;
  HRGN CreateRectRgn(int l, int t, int r, int b) {
    this->Attach(::CreateRectRgn(l, t, r, b));
    return this->m_h;
  }
  HRGN CreateRectRgnIndirect(const RECT& r) { return CreateRectRgn(r.left, r.top, r.right, r.bottom); }
  // The result is written into the region already held, so one must be created first, even an
  // empty one.
  int CombineRgn(HRGN a, HRGN b, int mode) { return ::CombineRgn(this->m_h, a, b, mode); }
  bool RectInRegion(const RECT& r) const { return this->m_h && ::RectInRegion(this->m_h, &r); }
  bool PtInRegion(int x, int y) const { return this->m_h && ::PtInRegion(this->m_h, x, y); }
};
using CRgn = CRgnT<true>;
using CRgnHandle = CRgnT<false>;

template <bool Owned>
class CFontT : public CGdiObjectT<HFONT, Owned> {
 public:
  using CGdiObjectT<HFONT, Owned>::CGdiObjectT;
  using CGdiObjectT<HFONT, Owned>::operator=;
  HFONT CreateFontIndirect(const LOGFONTW& lf) {
    this->Attach(::CreateFontIndirectW(&lf));
    return this->m_h;
  }
  bool GetLogFont(LOGFONTW& lf) const {
    return this->m_h && ::GetObjectW(this->m_h, sizeof(LOGFONTW), &lf) == int(sizeof(LOGFONTW));
  }
};
using CFont = CFontT<true>;
using CFontHandle = CFontT<false>;

// Device context operations; CDC owns a DC made by CreateCompatibleDC and
// deletes it, CDCHandle borrows one.
template <bool Owned>
class CDCT {
 public:
  CDCT(HDC dc = nullptr) : m_hDC(dc) {}
  ~CDCT() {
    // DeleteDC fits a DC made by CreateCompatibleDC; one obtained from GetDC or BeginPaint has to
    // sit in the borrowing form.
    if (Owned && m_hDC) ::DeleteDC(m_hDC);
  }
  CDCT(const CDCT&) = delete;
  CDCT& operator=(const CDCT&) = delete;
  operator HDC() const { return m_hDC; }
  bool IsNull() const { return m_hDC == nullptr; }
  void Attach(HDC dc) {
    if (Owned && m_hDC && m_hDC != dc) ::DeleteDC(m_hDC);
    m_hDC = dc;
  }
  HDC Detach() {
    HDC dc = m_hDC;
    m_hDC = nullptr;
    return dc;
  }
  HDC CreateCompatibleDC(HDC other = nullptr) {
    Attach(::CreateCompatibleDC(other));
    return m_hDC;
  }
  // Returns the object selected before. It has to be selected back before the new one is deleted,
  // as CSelectScope does for a scope.
  HGDIOBJ SelectObject(HGDIOBJ obj) { return ::SelectObject(m_hDC, obj); }
  HBITMAP SelectBitmap(HBITMAP b) { return static_cast<HBITMAP>(::SelectObject(m_hDC, b)); }
  HFONT SelectFont(HFONT f) { return static_cast<HFONT>(::SelectObject(m_hDC, f)); }
  HFONT GetCurrentFont() const { return static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  // GDI copies the region, so the caller keeps its own; a null region removes the clipping.
  int SelectClipRgn(HRGN r) { return ::SelectClipRgn(m_hDC, r); }
  BOOL BitBlt(int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src, sx, sy, rop);
  }
  int DrawText(LPCWSTR text, int length, RECT* rc, UINT format) {
    return ::DrawTextW(m_hDC, text, length, rc, format);
  }
  // Opaque fill through ExtTextOut; the DC's background colour is restored.
  void FillSolidRect(const RECT& rc, COLORREF c) {
    COLORREF old = ::SetBkColor(m_hDC, c);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
  }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

 protected:
  HDC m_hDC;
};
using CDC = CDCT<true>;
using CDCHandle = CDCT<false>;

// BeginPaint/EndPaint around a scope.
class CPaintDC : public CDCT<false> {
 public:
  // The base is the borrowing form, so its destructor leaves the DC to EndPaint, which must get
  // the same window and m_ps.
  explicit CPaintDC(HWND wnd) : m_wnd(wnd) { m_hDC = ::BeginPaint(wnd, &m_ps); }
  ~CPaintDC() { ::EndPaint(m_wnd, &m_ps); }
  PAINTSTRUCT m_ps;

 private:
  HWND m_wnd;
};

// GetDC/ReleaseDC (client area, or the screen for a null window).
class CClientDC : public CDCT<false> {
 public:
  explicit CClientDC(HWND wnd) : m_wnd(wnd) { m_hDC = ::GetDC(wnd); }
  ~CClientDC() { ::ReleaseDC(m_wnd, m_hDC); }

 private:
  HWND m_wnd;
};

// Selects an object into a DC for a scope and puts the previous one back.
class CSelectScope {
 public:
  // With a null object nothing is selected and m_old stays null, so the destructor leaves the DC
  // alone.
  CSelectScope(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(obj ? ::SelectObject(dc, obj) : nullptr) {}
  // The DC must still exist here, so declare the scope after the DC and the object it selects;
  // reverse destruction then restores first.
  ~CSelectScope() {
    if (m_old) ::SelectObject(m_dc, m_old);
  }
  CSelectScope(const CSelectScope&) = delete;
  CSelectScope& operator=(const CSelectScope&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

}  // namespace platform
