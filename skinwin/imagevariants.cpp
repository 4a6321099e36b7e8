// Pictures that "img" does not draw: a GDI+ image the host holds
// ("memimage"), a picture file ("storageimage"), a skin in gray levels
// ("imggray"), one cell of a strip at a constant opacity ("imgex") or
// turned about the object's centre ("imgrotale").
#include <cstring>
#include <memory>

#include "skinwin/controls.h"
#include "skinwin/skins.h"
#include "skinwin/values.h"

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

namespace {

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

// The cell of a strip whose cells are the skin's size.
RECT CellOf(CLqSkinBase* skin, int index) {
  // A skin with a state width reports one cell as its size, so index 2 of 30 by 20 cells is
  // columns 60 to 90. Without a state width the size is the whole image, and index 0 covers it
  // all.
  const SIZE s = skin->GetSkinSize();
  return RECT{index * s.cx, 0, index * s.cx + s.cx, s.cy};
}

}  // namespace

// ---- "memimage" ----

HRESULT CLqMemoryImage::SetAttribute(const char* name, const char* value, BOOL loading) {
  // Common window attributes go to the base class; only a name it does not accept is compared with
  // "mempointer".
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name || !Is(name, "mempointer")) return E_FAIL;
  // The text is a number taken as the address of a GDI+ image, so the host must pass a real one
  // and keep the image alive while this object can paint.
  m_image = reinterpret_cast<lqgdip::GpImage*>(LqStrToUIntPtr(value));
  return S_OK;
}

BOOL CLqMemoryImage::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // For these windowless objects WM_PAINT carries the target HDC in wp.
  if (msg != WM_PAINT) return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  if (m_image) {
    // Both sizes start at 0, so a failing query leaves a defined value.
    UINT w = 0, h = 0;
    F::GdipGetImageWidth(m_image, &w);
    F::GdipGetImageHeight(m_image, &h);
    lqgdip::CGraphics graphics(reinterpret_cast<HDC>(wp));
    if (graphics)
      F::GdipDrawImageRectRectI(graphics.Get(), m_image, m_rect.left, m_rect.top, Width(m_rect), Height(m_rect), 0,
                                0, INT(w), INT(h), G::UnitPixel, nullptr, nullptr, nullptr);
  }
  // The paint counts as handled even when there was nothing to draw.
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "storageimage" ----

HRESULT CLqStorageImage::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "filepath")) m_filePath = platform::Utf8ToWide(value);
  else if (Is(name, "subwidth")) m_cellWidth = LqStrToInt(value);
  else if (Is(name, "sub")) m_cellIndex = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

// Picks one cell of the strip and wraps the index both ways. A 90 pixel image with cells of 30 has
// 3: index 4 gives columns 30 to 60, and index -1 becomes 2, columns 60 to 90. Without a cell
// width, or with room for only one cell, the whole image is used.
RECT CLqStorageImage::SourceRect(int imageWidth, int imageHeight) const {
  const int n = m_cellWidth ? imageWidth / m_cellWidth : 0;
  if (n <= 1) return RECT{0, 0, imageWidth, imageHeight};
  int k = m_cellIndex % n;
  // C++ keeps the sign of the dividend in a remainder, so a negative index needs this lift into 0
  // to n - 1.
  if (k < 0) k += n;
  return RECT{k * m_cellWidth, 0, k * m_cellWidth + m_cellWidth, imageHeight};
}

BOOL CLqStorageImage::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_PAINT) return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  if (!m_filePath.IsEmpty()) {
    // The file is opened anew at each paint and released at the end of the block, so a changed
    // file shows at the next redraw. The graphics object is declared later and so is destroyed
    // before the image.
    std::unique_ptr<lqgdip::CImage> image(lqgdip::CImage::FromFile(m_filePath));
    if (image) {
      const RECT s = SourceRect(int(image->Width()), int(image->Height()));
      lqgdip::CGraphics graphics(reinterpret_cast<HDC>(wp));
      lqgdip::DrawImage(graphics.Get(), image.get(), m_rect.left, m_rect.top, Width(m_rect), Height(m_rect), s.left,
                        s.top, Width(s), Height(s));
    }
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- skin images ----

BOOL CLqSkinImageBase::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wp));
      break;
    case WM_NCCALCSIZE: {
      SIZE* size = reinterpret_cast<SIZE*>(lp);
      // The ordinary content size is worked out first and then overridden by the skin, each side
      // separately; a side the skin reports as 0 keeps the content size.
      CalcContentSize(BOOL(wp != 0), size);
      CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
      if (skin && size) {
        const SIZE own = skin->GetSkinSize();
        if (own.cx) size->cx = own.cx;
        if (own.cy) size->cy = own.cy;
      }
      break;
    }
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

HRESULT CLqImgGray::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "skin")) m_skin = value ? value : "";
  else if (Is(name, "gray")) m_gray = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

void CLqImgGray::Paint(HDC dc) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
  if (!skin) return;
  // The source is one skin size from the left top corner, so for a strip this shows the first
  // cell.
  const SIZE s = skin->GetSkinSize();
  const RECT source = {0, 0, s.cx, s.cy};
  if (m_gray) skin->DrawGray(dc, m_rect, source);
  else skin->DrawPart(dc, m_rect, source);
}

HRESULT CLqImageEx::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "alpha")) m_alpha = LqStrToInt(value);
  else if (Is(name, "sub")) m_cellIndex = LqStrToInt(value);
  else if (Is(name, "skin")) m_skin = value ? value : "";
  else return E_FAIL;
  return S_OK;
}

void CLqImageEx::Paint(HDC dc) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
  if (!skin) return;
  // Clamped before the cast, as 256 would otherwise wrap to 0 and make the picture vanish.
  const BYTE alpha = BYTE(m_alpha < 0 ? 0 : m_alpha > 255 ? 255 : m_alpha);
  skin->DrawAlphaBlend(dc, m_rect, CellOf(skin, m_cellIndex), alpha);
}

HRESULT CLqImageRotale::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "angle")) m_angle = LqStrToInt(value);
  else if (Is(name, "sub")) m_cellIndex = LqStrToInt(value);
  else if (Is(name, "skin")) m_skin = value ? value : "";
  else return E_FAIL;
  return S_OK;
}

void CLqImageRotale::Paint(HDC dc) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin);
  if (!skin) return;
  const RECT source = CellOf(skin, m_cellIndex);
  // Unturned pictures take the skin's own drawing, which works for any kind of skin; only a real
  // angle needs the GDI+ image.
  if (m_angle == 0) {
    skin->DrawPart(dc, m_rect, source);
    return;
  }
  // Only a PNG skin hands out its GDI+ image; other kinds are not turned.
  auto* png = dynamic_cast<CLqPngSkin*>(skin);
  if (!png || !png->GetImage()) return;
  lqgdip::CGraphics graphics(dc);
  if (!graphics) return;
  // The origin moves to the middle of the object and the picture is drawn from -cx, -cy, so it
  // turns about its centre. For a left edge of 100 and a width of 40, the origin is at 120 and the
  // unturned left edge falls at 120 - 20 = 100.
  const int cx = Width(m_rect) / 2, cy = Height(m_rect) / 2;
  F::GdipTranslateWorldTransform(graphics.Get(), G::REAL(m_rect.left + cx), G::REAL(m_rect.top + cy),
                                 G::MatrixOrderPrepend);
  // Prepending makes the rotation act on the points before the translation; the other order would
  // swing the picture about the corner of the target. The angle is in degrees, clockwise when
  // positive.
  F::GdipRotateWorldTransform(graphics.Get(), G::REAL(m_angle), G::MatrixOrderPrepend);
  lqgdip::DrawImage(graphics.Get(), png->GetImage(), -cx, -cy, Width(m_rect), Height(m_rect), source.left,
                    source.top, Width(source), Height(source));
  F::GdipResetWorldTransform(graphics.Get());
}
