// The PNG and JPEG skins and the normal skins ("skinpng", "skinjpg").
#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "skinwin/skins.h"
#include "skinwin/values.h"

using platform::CStringW;

namespace {

bool Is(const char* name, const char* known) {
  return strcmp(name, known) == 0;
}

constexpr int kRotateNoneFlipX = 4;  // Gdiplus::RotateNoneFlipX
constexpr int kRotate90FlipNone = 1;
constexpr int kRotate270FlipNone = 3;

// The slice settings' attribute names; TRUE when the name was one.
BOOL SetSliceAttribute(LqSliceSettings& s, const char* name, const char* value, bool allNames) {
  // The field is looked up first and the value converted once at the end, so an unknown name
  // changes nothing and returns FALSE. With allNames false, as the JPEG skin passes it,
  // margin_top, margin_bottom and middle_tile count as unknown.
  int* field = nullptr;
  if (Is(name, "src")) field = &s.source;
  else if (Is(name, "subwidth")) field = &s.stateWidth;
  else if (Is(name, "left")) field = &s.sourceLeft;
  else if (Is(name, "top")) field = &s.sourceTop;
  else if (Is(name, "margin_left")) field = &s.marginLeft;
  else if (Is(name, "margin_right")) field = &s.marginRight;
  else if (allNames && Is(name, "margin_top")) field = &s.marginTop;
  else if (allNames && Is(name, "margin_bottom")) field = &s.marginBottom;
  else if (allNames && Is(name, "middle_tile")) field = &s.middleTile;
  if (!field) return FALSE;
  *field = LqStrToInt(value);
  return TRUE;
}

// Holds an opacity to the range of a byte: 300 gives 255 and -5 gives 0, where a bare cast would
// turn 300 into 44.
BYTE AlphaByte(int alpha) {
  return BYTE(std::clamp(alpha, 0, 255));
}

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

// Gray copy of a premultiplied bitmap: every non-zero pixel's colour by its
// gray value, alpha kept.
void MakeGray(CLqBitmap& bitmap) {
  // GDI may still have batched drawing for this bitmap, so it is flushed before the pixels are
  // touched directly.
  GdiFlush();
  DWORD* p = bitmap.Bits();
  if (!p) return;
  // The pixels are walked as one run of DWORDs, so the bitmap has to be 32 bits deep, which leaves
  // no padding between its rows.
  size_t n = size_t(bitmap.Width()) * size_t(bitmap.Height());
  for (size_t i = 0; i < n; ++i)
    if (p[i]) p[i] = LqGrayPixel(p[i]);
}

// Draws the source rectangle of the image scaled into a new DIB section of
// the size, through GDI+.
BOOL ScaleInto(CLqBitmap& out, const lqgdip::CImage* image, int w, int h, const RECT& src) {
  // The bitmap must exist before it can be selected below. A failed Create is the one case
  // reported as FALSE; the outcome of the GDI+ drawing is not looked at.
  if (!out.Create(w, h)) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(nullptr);
  // Declared after mem, so it is destroyed first and the selection ends before the DC does.
  platform::CSelectScope select(mem, out.GetHandle());
  {
    // The inner block ends the graphics object before the flush, so the pixels are complete when a
    // caller reads or blends them.
    lqgdip::CGraphics graphics(mem);
    lqgdip::DrawImage(graphics.Get(), image, 0, 0, w, h, src.left, src.top, Width(src), Height(src));
  }
  GdiFlush();
  return TRUE;
}

}  // namespace

// ---- "png" ----

CLqPngSkin::~CLqPngSkin() = default;

BOOL CLqPngSkin::LoadXml(TiXmlElement* element) {
  // The base's result is dropped, so the caller gets TRUE whatever the base reports.
  CLqSkinBase::LoadXml(element);
  return TRUE;
}

HRESULT CLqPngSkin::SetAttribute(const char* name, const char* value, BOOL loading) {
  // The base class gets the first look at each attribute; the names below are tried only when it
  // does not accept one. Anything still unknown ends as E_FAIL.
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (SetSliceAttribute(m_slice, name, value, true)) return S_OK;
  if (Is(name, "flip")) {
    m_flip = LqStrToInt(value);
  } else if (Is(name, "fliptype")) {
    m_flipType = LqStrToInt(value);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

// Loads on the first call and remembers only success, so a failed load is tried again next time.
// The source id comes from the attributes, which therefore have to be set before this runs.
BOOL CLqPngSkin::EnsureLoaded() {
  if (m_loaded) return TRUE;
  m_image = LoadPngImage(m_slice.source);
  m_loaded = m_image ? 1 : 0;
  return m_loaded;
}

SIZE CLqPngSkin::GetSkinSize() {
  if (!m_image) return SIZE{0, 0};
  // With a state width the image is a strip of cells and the size is that of one cell: a 90 by 20
  // image with a state width of 30 reports 30 by 20.
  return SIZE{m_slice.stateWidth ? m_slice.stateWidth : int(m_image->Width()), int(m_image->Height())};
}

// Flips the shared image in place. A horizontal flip undoes itself, so the drawing methods call
// this in pairs, before and after they draw; a missing second call would leave the image reversed
// for the next user.
void CLqPngSkin::Mirror() {
  if (m_flip && m_image) m_image->RotateFlip(kRotateNoneFlipX);
}

// Applies m_flipType to the shared image, or takes it back. Only the quarter turns need an
// opposite, 1 and 3 being each other's inverse; the other GDI+ rotate-flip types undo themselves
// when applied twice.
void CLqPngSkin::Turn(bool back) {
  if (!m_flipType || !m_image) return;
  int type = m_flipType;
  if (back && type == kRotate90FlipNone) type = kRotate270FlipNone;
  else if (back && type == kRotate270FlipNone) type = kRotate90FlipNone;
  m_image->RotateFlip(type);
}

void CLqPngSkin::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!HasImage()) return;
  // A set "flip" overrides whatever "fliptype" asked for.
  if (m_flip) m_flipType = kRotateNoneFlipX;
  // Only the making of the drawing copy sees the turned image; turning the
  // shared image at every paint would change nothing that is drawn.
  if (m_copy.IsNull()) {
    // The image is turned back before the result is tested, so that a failed copy does not leave
    // it turned. A null copy is tried again at the next paint.
    Turn(false);
    m_copy.CreateFromImage(m_image);
    Turn(true);
    if (m_copy.IsNull()) return;
  }
  const int W = right - left, H = bottom - top;
  const int imageWidth = m_copy.Width(), h = m_copy.Height();
  const int w = m_slice.stateWidth ? m_slice.stateWidth : imageWidth;
  const int sx = m_slice.sourceLeft, sy = m_slice.sourceTop;
  const int ML = m_slice.marginLeft, MR = m_slice.marginRight, MT = m_slice.marginTop, MB = m_slice.marginBottom;

  // Strip mode draws one cell at its own size from the left top corner; the right and bottom
  // arguments, the margins and the source offsets play no part.
  if (m_slice.stateWidth) {
    // The state wraps round the number of cells: a 90 pixel image with cells of 30 has 3, so state
    // 4 draws cell 1 at x 30. Unsigned arithmetic keeps the remainder from being negative, and n
    // is 0 when the image is narrower than one cell, hence the test before the modulo.
    unsigned n = unsigned(imageWidth / m_slice.stateWidth);
    unsigned index = unsigned(state);
    if (n) index %= n;
    AlphaBlendBitmap(dc, left, top, w, h, m_copy, int(unsigned(m_slice.stateWidth) * index), 0, w, h, 255);
    return;
  }
  if (ML) AlphaBlendBitmap(dc, left, top, ML, std::min(H, h), m_copy, sx, sy, ML, H, 255);
  else if (MT) AlphaBlendBitmap(dc, left, top, W, MT, m_copy, sx, sy, W, MT, 255);

  if (MT || MB) {
    // The middle is stretched over what the margins leave. With W 100, an image width of 20 and
    // side margins of 5, source columns 5 to 15 fill 90 pixels. When W is only 12, the source
    // shrinks to 2 columns as well, so the picture is cropped and not squeezed.
    AlphaBlendBitmap(dc, left + ML, top + MT, W - ML - MR, H - MT - MB, m_copy, sx + ML, sy + MT,
                     std::min(w, W) - ML - MR, std::min(h, H) - MT - MB, 255);
  } else if (m_slice.middleTile) {
    int s = W - ML - MR, t = imageWidth - ML - MR;
    // A tile width of zero or less would keep the loop below from ever using up s.
    if (s > 0 && t > 0) {
      int x = left + ML;
      // Whole tiles first, then a cropped one for the rest: with s 75 and t 30, tiles are drawn at
      // offsets 0 and 30, and the remaining 15 pixels show the left half of a tile.
      for (; s >= t; s -= t, x += t) AlphaBlendBitmap(dc, x, top, t, H, m_copy, sx + ML, sy, t, H, 255);
      if (s > 0) AlphaBlendBitmap(dc, x, top, s, H, m_copy, sx + ML, sy, s, H, 255);
    }
  } else {
    AlphaBlendBitmap(dc, left + ML, top, W - ML - MR, std::min(H, h), m_copy, sx + ML, sy,
                     std::min(w, W) - ML - MR, H, 255);
  }

  // The far edges are anchored at both ends: the target counts back from right or bottom, the
  // source from the end of the image, so they keep their size when the middle stretches.
  if (MR) AlphaBlendBitmap(dc, right - MR, top, MR, std::min(H, h), m_copy, w - MR, sy, MR, H, 255);
  else if (MB) AlphaBlendBitmap(dc, left, bottom - MB, W, MB, m_copy, sx, h - MB, W, MB, 255);
}

void CLqPngSkin::DrawToGraphics(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src,
                                lqgdip::GpImageAttributes* attributes) {
  if (!HasImage()) return;
  lqgdip::DrawImageF(graphics, m_image, float(dst.left), float(dst.top), float(Width(dst)), float(Height(dst)),
                     src.left, src.top, Width(src), Height(src), attributes);
}

void CLqPngSkin::DrawToPoints(HDC dc, const POINT points[3], const RECT& src) {
  if (!HasImage()) return;
  // Flipping comes before drawing, so src is measured in the mirrored picture: in a 100 pixel
  // image with "flip" set, columns 0 to 20 are the file's columns 80 to 100. The same holds for
  // the other methods that call Mirror.
  Mirror();
  {
    // The graphics object lives only in this block, so it is gone before the image underneath it
    // is flipped back.
    lqgdip::CGraphics graphics(dc);
    lqgdip::DrawImagePoints(graphics.Get(), m_image, points, src.left, src.top, Width(src), Height(src));
  }
  Mirror();
}

void CLqPngSkin::DrawAlphaBlend(HDC dc, const RECT& dst, const RECT& src, BYTE alpha) {
  if (!HasImage()) return;
  Mirror();
  // Opacity is applied in a second step: GDI+ scales the part into a bitmap of the target's size,
  // then the blend copies it one to one with the given alpha.
  CLqBitmap scaled;
  BOOL made = ScaleInto(scaled, m_image, Width(dst), Height(dst), src);
  // The image is restored before made is tested, so a failed bitmap leaves it as it was.
  Mirror();
  if (made)
    AlphaBlendBitmap(dc, dst.left, dst.top, Width(dst), Height(dst), scaled, 0, 0, Width(dst), Height(dst), alpha);
}

void CLqPngSkin::DrawPart(HDC dc, const RECT& dst, const RECT& src) {
  if (!HasImage()) return;
  Mirror();
  {
    lqgdip::CGraphics graphics(dc);
    lqgdip::DrawImage(graphics.Get(), m_image, dst.left, dst.top, Width(dst), Height(dst), src.left, src.top,
                      Width(src), Height(src));
  }
  Mirror();
}

void CLqPngSkin::DrawTiled(HDC dc, const RECT& rect) {
  if (!HasImage()) return;
  const int w = int(m_image->Width()), h = int(m_image->Height());
  // A zero step would make the tiling loops below endless.
  if (w <= 0 || h <= 0) return;
  Mirror();
  {
    lqgdip::CGraphics graphics(dc);
    // Only tiles that fit completely are drawn: in a rectangle 100 wide, tiles of 30 land at 0, 30
    // and 60, and the last 10 pixels stay untouched.
    for (int y = rect.top; y + h <= rect.bottom; y += h)
      for (int x = rect.left; x + w <= rect.right; x += w)
        lqgdip::DrawImage(graphics.Get(), m_image, x, y, w, h, 0, 0, w, h);
  }
  Mirror();
}

void CLqPngSkin::DrawGray(HDC dc, const RECT& dst, const RECT& src) {
  if (!HasImage()) return;
  if (!m_grayMade) {
    Mirror();
    BOOL made = ScaleInto(m_gray, m_image, Width(dst), Height(dst), src);
    Mirror();
    if (!made) return;
    MakeGray(m_gray);
    m_grayMade = true;
  }
  AlphaBlendBitmap(dc, dst.left, dst.top, Width(dst), Height(dst), m_gray, 0, 0, Width(dst), Height(dst), 255);
}

void CLqPngSkin::DrawWhole(HDC dc, int left, int top, int right, int bottom) {
  if (!HasImage()) return;
  Mirror();
  {
    lqgdip::CGraphics graphics(dc);
    lqgdip::DrawImage(graphics.Get(), m_image, left, top, right - left, bottom - top, 0, 0, int(m_image->Width()),
                      int(m_image->Height()));
  }
  Mirror();
}

void CLqPngSkin::DrawToGraphicsRect(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src) {
  // Loads the image on demand, so this can be called before anything else has loaded the skin.
  if (!EnsureLoaded() || !HasImage()) return;
  Mirror();
  lqgdip::DrawImage(graphics, m_image, dst.left, dst.top, Width(dst), Height(dst), src.left, src.top, Width(src),
                    Height(src));
  Mirror();
}

// ---- "jpg" ----

BOOL CLqJpgSkin::LoadXml(TiXmlElement* element) {
  CLqSkinBase::LoadXml(element);
  return TRUE;
}

HRESULT CLqJpgSkin::SetAttribute(const char* name, const char* value, BOOL loading) {
  // Same order as in the PNG skin: base names first, then the slice names, here without the
  // vertical margins and middle tile.
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  return SetSliceAttribute(m_slice, name, value ? value : "", false) ? S_OK : E_FAIL;
}

BOOL CLqJpgSkin::EnsureLoaded() {
  if (m_loaded) return TRUE;
  m_image = LoadJpgImage(m_slice.source);
  m_loaded = m_image ? 1 : 0;
  return m_loaded;
}

SIZE CLqJpgSkin::GetSkinSize() {
  if (!m_image) return SIZE{0, 0};
  // One cell of the strip when a state width is set, otherwise the whole image.
  return SIZE{m_slice.stateWidth ? m_slice.stateWidth : int(m_image->Width()), int(m_image->Height())};
}

void CLqJpgSkin::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!HasImage()) return;
  lqgdip::CGraphics graphics(dc);
  const int W = right - left, H = bottom - top;
  const int h = int(m_image->Height());
  const int w = m_slice.stateWidth ? m_slice.stateWidth : int(m_image->Width());
  const int sx = m_slice.sourceLeft, sy = m_slice.sourceTop, ML = m_slice.marginLeft, MR = m_slice.marginRight;
  if (m_slice.stateWidth) {
    lqgdip::DrawImage(graphics.Get(), m_image, left, top, w, h, m_slice.stateWidth * state, 0, w, h);
    return;
  }
  if (ML) lqgdip::DrawImage(graphics.Get(), m_image, left, top, ML, H, sx, sy, ML, H);
  // The middle is stretched sideways only, since source and target share the height H. With W 200,
  // an image width of 50 and margins of 10, 30 source columns fill 180 pixels.
  lqgdip::DrawImage(graphics.Get(), m_image, left + ML, top, W - ML - MR, H, sx + ML, sy, std::min(w, W) - ML - MR,
                    H);
  if (MR) lqgdip::DrawImage(graphics.Get(), m_image, right - MR, top, MR, H, w - MR, sy, MR, H);
}

void CLqJpgSkin::DrawPart(HDC dc, const RECT& dst, const RECT& src) {
  if (!HasImage()) return;
  lqgdip::CGraphics graphics(dc);
  lqgdip::DrawImage(graphics.Get(), m_image, dst.left, dst.top, Width(dst), Height(dst), src.left, src.top,
                    Width(src), Height(src));
}

void CLqJpgSkin::DrawGray(HDC dc, const RECT& dst, const RECT& src) {
  if (!HasImage()) return;
  // GDI+ multiplies the colour as a row by this matrix, so the first three rows are the weights of
  // red, green and blue, repeated for each output channel. Red 200, green 100, blue 50 gives 60 +
  // 59 + 5.5, about 124 in all three. The last two rows leave alpha alone and add nothing.
  static const float gray[5][5] = {{0.3f, 0.3f, 0.3f, 0, 0},
                                   {0.59f, 0.59f, 0.59f, 0, 0},
                                   {0.11f, 0.11f, 0.11f, 0, 0},
                                   {0, 0, 0, 1, 0},
                                   {0, 0, 0, 0, 1}};
  // The graying is done while drawing, so no gray copy is kept and the shared image stays in
  // colour.
  lqgdip::CImageAttributes attributes;
  attributes.SetColorMatrix(gray);
  lqgdip::CGraphics graphics(dc);
  lqgdip::DrawImage(graphics.Get(), m_image, dst.left, dst.top, Width(dst), Height(dst), src.left, src.top,
                    Width(src), Height(src), attributes.Get());
}

// ---- normal skins ----

BOOL CLqNormalSkin::LoadXml(TiXmlElement* element) {
  CLqSkinBase::LoadXml(element);
  return TRUE;
}

HRESULT CLqNormalSkin::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (SetSliceAttribute(m_slice, name, value, true)) return S_OK;
  if (Is(name, "flip")) m_flip = LqStrToInt(value);
  else if (Is(name, "alpha")) m_alpha = LqStrToInt(value);
  else if (Is(name, "file")) m_file = value;
  else if (Is(name, "extern_alpha_key")) m_alphaKey = value;
  else return E_FAIL;
  return S_OK;
}

BOOL CLqNormalSkin::LoadNormal(LPCWSTR type, BOOL readAlphaKey) {
  // Once the bitmap is loaded, later calls return here, and the configuration file is not read
  // again.
  if (m_loaded) return TRUE;
  CStringW file = platform::AnsiToWide(m_file);
  m_loaded = LoadSkinBitmap(m_slice.source, file, m_bitmap, type) ? 1 : 0;
  // The file's value replaces the "alpha" attribute. When the key is absent the default 255
  // replaces it too, so naming an extern_alpha_key makes the attribute's own value irrelevant.
  if (readAlphaKey && !m_alphaKey.IsEmpty()) {
    CStringW path = LqSkinPool::Instance().ProgramFolder() + LqSkinConfigFile;
    CStringW key = platform::AnsiToWide(m_alphaKey);
    // The file is the user's to edit: a value outside 0-255 is held to the
    // nearest end rather than wrapped into a byte.
    int alpha = int(GetPrivateProfileIntW(L"alpha", key, 255, path));
    m_alpha = std::clamp(alpha, 0, 255);
  }
  return TRUE;
}

SIZE CLqNormalSkin::GetSkinSize() {
  return SIZE{m_slice.stateWidth ? m_slice.stateWidth : m_bitmap.Width(), m_bitmap.Height()};
}

void CLqNormalSkin::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!m_loaded || m_bitmap.IsNull()) return;
  const BYTE A = AlphaByte(m_alpha);
  const int W = right - left, H = bottom - top;
  const int bw = m_bitmap.Width(), h = m_bitmap.Height();
  const int w = m_slice.stateWidth ? m_slice.stateWidth : bw;
  const int sx = m_slice.sourceLeft, sy = m_slice.sourceTop;
  const int ML = m_slice.marginLeft, MR = m_slice.marginRight, MT = m_slice.marginTop, MB = m_slice.marginBottom;
  if (m_slice.stateWidth) {
    // Wraps the state as the PNG skin does, so a state beyond the last cell starts again at the
    // first.
    unsigned n = unsigned(bw / m_slice.stateWidth);
    unsigned index = unsigned(state);
    if (n) index %= n;
    AlphaBlendBitmap(dc, left, top, w, h, m_bitmap, int(unsigned(m_slice.stateWidth) * index), 0, w, h, A);
    return;
  }
  if (ML) AlphaBlendBitmap(dc, left, top, ML, H, m_bitmap, sx, sy, ML, H, A);
  else if (MT) AlphaBlendBitmap(dc, left, top, W, MT, m_bitmap, sx, sy, W, MT, A);

  if (MT || MB) {
    AlphaBlendBitmap(dc, left + ML, top + MT, W - ML - MR, H - MT - MB, m_bitmap, sx + ML, sy + MT,
                     std::min(w, W) - ML - MR, std::min(h, H) - MT - MB, A);
  } else if (m_slice.middleTile) {
    int s = W - ML - MR, t = bw - ML - MR;
    if (s > 0 && t > 0) {
      int x = left + ML;
      for (; s >= t; s -= t, x += t) AlphaBlendBitmap(dc, x, top, t, H, m_bitmap, sx + ML, sy, t, H, A);
      if (s > 0) AlphaBlendBitmap(dc, x, top, s, H, m_bitmap, sx + ML, sy, s, H, A);
    }
  } else {
    // The source is held to the columns between the margins and the rows below sy: with h 30, sy
    // 10 and H 50, the 20 rows that remain are stretched to 50.
    AlphaBlendBitmap(dc, left + ML, top, W - ML - MR, H, m_bitmap, sx + ML, sy, std::min(W, w - ML - MR),
                     std::min(H, h - sy), A);
  }

  if (MR) AlphaBlendBitmap(dc, right - MR, top, MR, H, m_bitmap, w - MR, sy, MR, H, A);
  else if (MB) AlphaBlendBitmap(dc, left, bottom - MB, W, MB, m_bitmap, sx, h - MB, W, MB, A);
}

// The given alpha is used in place of the skin's own m_alpha; DrawPart is the route that applies
// m_alpha.
void CLqNormalSkin::DrawAlphaBlend(HDC dc, const RECT& dst, const RECT& src, BYTE alpha) {
  if (!m_loaded || m_bitmap.IsNull()) return;
  AlphaBlendBitmap(dc, dst.left, dst.top, Width(dst), Height(dst), m_bitmap, src.left, src.top, Width(src),
                   Height(src), alpha);
}

void CLqNormalSkin::DrawPart(HDC dc, const RECT& dst, const RECT& src) {
  DrawAlphaBlend(dc, dst, src, AlphaByte(m_alpha));
}

void CLqNormalSkin::DrawTiled(HDC dc, const RECT& rect) {
  if (!m_loaded || m_bitmap.IsNull()) return;
  const int w = m_bitmap.Width(), h = m_bitmap.Height();
  for (int y = rect.top; y + h <= rect.bottom; y += h)
    for (int x = rect.left; x + w <= rect.right; x += w)
      AlphaBlendBitmap(dc, x, y, w, h, m_bitmap, 0, 0, w, h, AlphaByte(m_alpha));
}

void CLqNormalSkin::DrawGray(HDC dc, const RECT& dst, const RECT& src) {
  if (!m_loaded || m_bitmap.IsNull()) return;
  if (!m_grayMade) {
    // The gray copy covers the whole bitmap, not just src, so one copy serves every cell and size
    // and the same source coordinates fit both bitmaps. If Create fails, m_grayMade stays false
    // and the next call tries again.
    if (!m_gray.Create(m_bitmap.Width(), m_bitmap.Height())) return;
    // Pending GDI drawing has to reach the bitmap before its bits are copied; 4 is the bytes per
    // pixel.
    GdiFlush();
    memcpy(m_gray.Bits(), m_bitmap.Bits(), size_t(m_bitmap.Width()) * size_t(m_bitmap.Height()) * 4);
    MakeGray(m_gray);
    m_grayMade = true;
  }
  AlphaBlendBitmap(dc, dst.left, dst.top, Width(dst), Height(dst), m_gray, src.left, src.top, Width(src),
                   Height(src), AlphaByte(m_alpha));
}
