// The skin images "img" (by state, or clipped to a pie, a rectangle or a
// parallelogram, optionally translucent), "imgbg" (tiled) and "scrollimg"
// (a window onto a larger image).
#include <tinyxml.h>

#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/handles.h"
#include "skinwin/skins.h"
#include "skinwin/values.h"

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

namespace {

// Items past this many are not read. DrawImage zero-fills an array of this size, so a parameter
// missing from the text counts as 0.
constexpr int kMaxClipParams = 20;

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

bool IsBlank(WCHAR c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// Leading blanks, a sign and digits up to the first other character; 0
// without digits. Wraps as 32-bit arithmetic does.
int WideItemToInt(const WCHAR* p, const WCHAR* end) {
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == L'-' || *p == L'+')) negative = *p++ == L'-';
  // Unsigned arithmetic makes an overlong number wrap; a signed overflow would be undefined. The
  // sign is applied at the end: "-12" collects 12, and 0 - 12 comes back as int -12.
  unsigned value = 0;
  for (; p < end && *p >= L'0' && *p <= L'9'; ++p) value = value * 10u + unsigned(*p - L'0');
  return int(negative ? 0u - value : value);
}

// A closed GDI+ path, owned.
class Path {
 public:
  Path() {
    if (F::GdipCreatePath(G::FillModeAlternate, &m_path) != G::Ok) m_path = nullptr;
  }
  ~Path() {
    if (m_path) F::GdipDeletePath(m_path);
  }
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;
  G::GpPath* Get() const { return m_path; }

 private:
  G::GpPath* m_path = nullptr;
};

}  // namespace

// Splits the text at commas and returns how many values were stored. An empty item takes no slot,
// so "10,,20" gives 10 and 20 with a count of 2, while an item of blanks or letters is stored as
// 0. Slots past the count are left untouched.
int LqParseClipParams(LPCWSTR text, int* values, int max) {
  int count = 0;
  if (!text) return 0;
  const WCHAR* p = text;
  while (*p && count < max) {
    const WCHAR* end = p;
    while (*end && *end != L',') ++end;
    if (end > p) values[count++] = WideItemToInt(p, end);
    p = *end ? end + 1 : end;
  }
  return count;
}

// ---- "img" ----

CLqImageWnd::~CLqImageWnd() {
  // The table holds plain pointers, so a member that goes away has to leave its group first. The
  // name used is the one it joined under, since m_group may have been set anew since then.
  if (m_joined) LqWindowHandleTable::Instance().RemoveFromGroup(this, m_joinedGroup);
}

BOOL CLqImageWnd::LoadXml(TiXmlElement* element) {
  if (!CLqWindow::LoadXml(element)) return FALSE;
  // The group is joined only after the base class has loaded the element, so a failed load leaves
  // the table as it was.
  if (!m_group.IsEmpty()) {
    LqWindowHandleTable& table = LqWindowHandleTable::Instance();
    // Loaded again: the object is a member of one group only.
    if (m_joined) table.RemoveFromGroup(this, m_joinedGroup);
    m_joined = table.AddToGroup(this, m_group) != FALSE;
    m_joinedGroup = m_group;
  }
  return TRUE;
}

HRESULT CLqImageWnd::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  // A null value is read as empty text, so that the string members and the UTF-8 conversion get a
  // real string.
  if (!value) value = "";
  if (Is(name, "skin")) m_skin = value;
  else if (Is(name, "ico")) m_iconSkin = value;
  else if (Is(name, "ico_top")) m_iconTop = LqStrToInt(value);
  else if (Is(name, "caption")) m_caption = platform::Utf8ToWide(value);
  else if (Is(name, "caption_top")) m_captionTop = LqStrToInt(value);
  else if (Is(name, "group")) m_group = value;
  else if (Is(name, "mask")) m_maskSkin = value;
  else if (Is(name, "sub")) m_sub = LqStrToInt(value);
  else if (Is(name, "cliptype")) m_clipType = LqStrToInt(value);
  else if (Is(name, "clipparam")) m_clipParams = platform::Utf8ToWide(value);
  else if (Is(name, "alpha")) m_alpha = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

// One of three ways is taken: a parallelogram goes to the skin as three points, another positive
// clip type draws through a GDI+ clip path, and the rest draw the state image m_sub over the whole
// rectangle. Only the clip path way uses m_alpha.
void CLqImageWnd::DrawImage(HDC dc) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
  if (!skin) return;
  // The part of the image shown starts at its top-left corner and is as large as the object, so
  // the clipped ways draw without scaling to the object's rectangle.
  const RECT source = {0, 0, Width(m_rect), Height(m_rect)};
  int c[kMaxClipParams] = {};
  if (m_clipType == LqClipParallelogram) {
    LqParseClipParams(m_clipParams, c, kMaxClipParams);
    // The parameters are offsets from the object's top-left corner. With that corner at (100, 50),
    // "0,0,40,10,0,30" gives the points (100, 50), (140, 60) and (100, 80).
    const POINT points[3] = {{m_rect.left + c[0], m_rect.top + c[1]},
                             {m_rect.left + c[2], m_rect.top + c[3]},
                             {m_rect.left + c[4], m_rect.top + c[5]}};
    skin->DrawToPoints(dc, points, source);
    return;
  }
  if (m_clipType > 0) {
    LqParseClipParams(m_clipParams, c, kMaxClipParams);
    lqgdip::CGraphics graphics(dc);
    if (!graphics) return;
    F::GdipSetSmoothingMode(graphics.Get(), G::SmoothingModeHighQuality);
    Path path;
    if (!path.Get()) return;
    const G::REAL x = G::REAL(m_rect.left + c[0]), y = G::REAL(m_rect.top + c[1]);
    // Both shapes take x, y, width and height; the pie adds a start angle and a sweep angle, in
    // degrees, clockwise from the x axis.
    if (m_clipType == LqClipPie)
      F::GdipAddPathPie(path.Get(), x, y, G::REAL(c[2]), G::REAL(c[3]), G::REAL(c[4]), G::REAL(c[5]));
    else if (m_clipType == LqClipRect)
      F::GdipAddPathRectangle(path.Get(), x, y, G::REAL(c[2]), G::REAL(c[3]));
    F::GdipClosePathFigure(path.Get());
    // An empty path clips everything away: an unknown clip type shows
    // nothing.
    F::GdipSetClipPath(graphics.Get(), path.Get(), G::CombineModeReplace);
    lqgdip::CImageAttributes attributes;
    G::GpImageAttributes* use = nullptr;
    // A negative alpha means no colour matrix. Otherwise it is a percentage that scales the
    // image's own alpha: 50 puts 0.5 in the matrix, so a pixel of alpha 200 is drawn with 100. If
    // the matrix cannot be set, the image is drawn without it.
    if (m_alpha >= 0) {
      const float matrix[5][5] = {{1, 0, 0, 0, 0},
                                  {0, 1, 0, 0, 0},
                                  {0, 0, 1, 0, 0},
                                  {0, 0, 0, float(m_alpha) / 100.0f, 0},
                                  {0, 0, 0, 0, 1}};
      if (attributes.SetColorMatrix(matrix)) use = attributes.Get();
    }
    skin->DrawToGraphics(graphics.Get(), m_rect, source, use);
    return;
  }
  skin->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, m_sub);
}

// The content's size is worked out first and stands when there is no skin. A skin then replaces
// width and height separately, each only where its own size is not 0.
void CLqImageWnd::CalcImageSize(BOOL available, SIZE* size) {
  CalcContentSize(available, size);
  CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
  if (!skin || !size) return;
  const SIZE own = skin->GetSkinSize();
  if (own.cx) size->cx = own.cx;
  if (own.cy) size->cy = own.cy;
}

BOOL CLqImageWnd::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      DrawImage(reinterpret_cast<HDC>(wp));
      break;
    case WM_NCCALCSIZE:
      CalcImageSize(BOOL(wp != 0), reinterpret_cast<SIZE*>(lp));
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "imgbg" ----

HRESULT CLqImageBg::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "skin")) m_skin = value;
  else if (Is(name, "fill")) m_fill = LqStrToInt(value);
  else if (Is(name, "cx")) m_cx = LqStrToInt(value);
  else if (Is(name, "cy")) m_cy = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

BOOL CLqImageBg::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      // Without fill or without the skin nothing is drawn, yet the message still counts as handled
      // and does not reach the base class.
      if (m_fill) {
        if (CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin)) skin->DrawTiled(reinterpret_cast<HDC>(wp), m_rect);
      }
      break;
    case WM_NCCALCSIZE:
      // The configured cx and cy replace whatever size the content was measured to have.
      if (SIZE* size = reinterpret_cast<SIZE*>(lp)) {
        CalcContentSize(BOOL(wp != 0), size);
        *size = SIZE{m_cx, m_cy};
      }
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "scrollimg" ----

HRESULT CLqImageScroll::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "skin")) m_skin = value;
  else if (Is(name, "hscroll")) m_hscroll = LqStrToInt(value);
  else if (Is(name, "vscroll")) m_vscroll = LqStrToInt(value);
  else if (Is(name, "cx")) m_cx = LqStrToInt(value);
  else if (Is(name, "cy")) m_cy = LqStrToInt(value);
  else if (Is(name, "hpos")) m_hpos = LqStrToInt(value);
  else if (Is(name, "vpos")) m_vpos = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

BOOL CLqImageScroll::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT: {
      CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
      if (!skin) break;
      const SIZE image = skin->GetSkinSize();
      const int w = Width(m_rect), h = Height(m_rect);
      // Horizontal scrolling wins when both flags are set, and with neither the source stays
      // empty. For an image 300 high and an object 100 high, a vertical position of 0 shows rows
      // 200 to 300 and a position of 50 shows rows 150 to 250. Horizontally the position counts
      // from the left: 30 with a width of 100 shows columns 30 to 130.
      RECT source = {0, 0, 0, 0};
      if (m_hscroll) source = RECT{m_hpos, 0, m_hpos + w, h};
      // The vertical position counts from the bottom of the image.
      else if (m_vscroll) source = RECT{0, image.cy - m_vpos - h, w, image.cy - m_vpos};
      skin->DrawPart(reinterpret_cast<HDC>(wp), m_rect, source);
      break;
    }
    case WM_NCCALCSIZE:
      if (SIZE* size = reinterpret_cast<SIZE*>(lp)) {
        CalcContentSize(BOOL(wp != 0), size);
        *size = SIZE{m_cx, m_cy};
      }
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}
