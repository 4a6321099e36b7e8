/*
 * Wraps flat GDI+ objects in owning classes and turns GDI+ status codes into null pointers, zero
 * sizes or FALSE. GDI+ must be started before the rest is used. A constructor that fails leaves
 * its pointer null without reporting it; the drawing and measuring functions test graphics, image
 * and font for that, so callers can pass Get() unchecked and look only at the result. Brushes and
 * pens live for a single call and are deleted before it returns.
 */
#include "skinwin/gdip.h"

#include <vector>

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

namespace lqgdip {

ULONG_PTR Startup() {
  ULONG_PTR token = 0;
  G::GdiplusStartupInput input;
  if (G::GdiplusStartup(&token, &input, nullptr) != G::Ok) return 0;
  return token;
}

CImage::~CImage() {
  if (m_image) F::GdipDisposeImage(m_image);
}

// The caller owns the result, which is never null: a null or undecodable stream gives an object
// whose IsDecoded is false.
CImage* CImage::FromStream(IStream* stream) {
  G::GpBitmap* bitmap = nullptr;
  if (!stream || F::GdipCreateBitmapFromStream(stream, &bitmap) != G::Ok) bitmap = nullptr;
  return new CImage(bitmap);
}

// Unlike FromStream, a failure gives null and no empty object. GDI+ keeps the file locked until
// the image is disposed.
CImage* CImage::FromFile(LPCWSTR path) {
  GpImage* image = nullptr;
  if (F::GdipLoadImageFromFile(path, &image) != G::Ok || !image) {
    if (image) F::GdipDisposeImage(image);
    return nullptr;
  }
  return new CImage(image);
}

UINT CImage::Width() const {
  UINT w = 0;
  if (m_image && F::GdipGetImageWidth(m_image, &w) != G::Ok) w = 0;
  return w;
}

UINT CImage::Height() const {
  UINT h = 0;
  if (m_image && F::GdipGetImageHeight(m_image, &h) != G::Ok) h = 0;
  return h;
}

// Changes the image in place, so a 90-degree turn of a 20 x 10 image makes Width 10 and Height 20
// for all who share it.
BOOL CImage::RotateFlip(int type) {
  return m_image && F::GdipImageRotateFlip(m_image, G::RotateFlipType(type)) == G::Ok;
}

CGraphics::CGraphics(HDC dc) {
  if (!dc || F::GdipCreateFromHDC(dc, &m_graphics) != G::Ok) m_graphics = nullptr;
}

CGraphics::~CGraphics() {
  if (m_graphics) F::GdipDeleteGraphics(m_graphics);
}

CImageAttributes::CImageAttributes() {
  if (F::GdipCreateImageAttributes(&m_attributes) != G::Ok) m_attributes = nullptr;
}

CImageAttributes::~CImageAttributes() {
  if (m_attributes) F::GdipDisposeImageAttributes(m_attributes);
}

// matrix[r][c] is the share of input r in output c. With 0.5 at [3][3] and the rest identity,
// alpha 200 becomes 100.
BOOL CImageAttributes::SetColorMatrix(const float matrix[5][5]) {
  if (!m_attributes) return FALSE;
  G::ColorMatrix m;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) m.m[r][c] = matrix[r][c];
  return F::GdipSetImageAttributesColorMatrix(m_attributes, G::ColorAdjustTypeDefault, TRUE, &m, nullptr,
                                              G::ColorMatrixFlagsDefault) == G::Ok;
}

BOOL DrawImage(GpGraphics* graphics, const CImage* image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
               int sh, GpImageAttributes* attributes) {
  if (!graphics || !image || !image->IsDecoded()) return FALSE;
  return F::GdipDrawImageRectRectI(graphics, image->Get(), dx, dy, dw, dh, sx, sy, sw, sh, G::UnitPixel, attributes,
                                   nullptr, nullptr) == G::Ok;
}

BOOL DrawImageF(GpGraphics* graphics, const CImage* image, float dx, float dy, float dw, float dh, int sx, int sy,
                int sw, int sh, GpImageAttributes* attributes) {
  if (!graphics || !image || !image->IsDecoded()) return FALSE;
  return F::GdipDrawImageRectRect(graphics, image->Get(), dx, dy, dw, dh, G::REAL(sx), G::REAL(sy), G::REAL(sw),
                                  G::REAL(sh), G::UnitPixel, attributes, nullptr, nullptr) == G::Ok;
}

BOOL DrawImagePoints(GpGraphics* graphics, const CImage* image, const POINT points[3], int sx, int sy, int sw,
                     int sh) {
  if (!graphics || !image || !image->IsDecoded()) return FALSE;
  G::GpPoint p[3];
  // Three corners are enough, as GDI+ works out the fourth: (0,0), (10,0) and (2,5) put the last
  // at (12,5).
  for (int i = 0; i < 3; ++i) {
    p[i].X = points[i].x;
    p[i].Y = points[i].y;
  }
  return F::GdipDrawImagePointsRectI(graphics, image->Get(), p, 3, sx, sy, sw, sh, G::UnitPixel, nullptr, nullptr,
                                     nullptr) == G::Ok;
}

BOOL FillRect(HDC dc, const RECT& rect, COLORREF color, BYTE alpha) {
  CGraphics graphics(dc);
  if (!graphics) return FALSE;
  // COLORREF holds red in its low byte and ARGB holds blue there, so the channels are reordered:
  // RGB(255, 0, 0) at alpha 128 becomes 0x80FF0000.
  G::ARGB argb = ToArgb(color, alpha);
  G::GpSolidFill* brush = nullptr;
  if (F::GdipCreateSolidFill(argb, &brush) != G::Ok) return FALSE;
  BOOL ok = F::GdipFillRectangleI(graphics.Get(), brush, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top) == G::Ok;
  F::GdipDeleteBrush(brush);
  return ok;
}

CFont::CFont(HDC dc, const LOGFONTW& lf, G::GpFontFamily* family) {
  if (family) {
    INT style = G::FontStyleRegular;
    if (lf.lfWeight == FW_BOLD) style |= G::FontStyleBold;
    if (lf.lfItalic) style |= G::FontStyleItalic;
    if (lf.lfUnderline) style |= G::FontStyleUnderline;
    if (lf.lfStrikeOut) style |= G::FontStyleStrikeout;
    // GDI uses a negative lfHeight for character height; the em size must be positive, so -12
    // becomes 12.
    const float em = float(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight);
    if (F::GdipCreateFont(family, em, style, G::UnitPixel, &m_font) != G::Ok) m_font = nullptr;
  }
  // Runs with no family and also after GdipCreateFont failed, which is why m_font is reset to null
  // above.
  if (!m_font && dc && F::GdipCreateFontFromLogfontW(dc, &lf, &m_font) != G::Ok) m_font = nullptr;
}

CFont::~CFont() {
  if (m_font) F::GdipDeleteFont(m_font);
}

CStringFormat::CStringFormat() {
  if (F::GdipCreateStringFormat(0, LANG_NEUTRAL, &m_format) != G::Ok) m_format = nullptr;
}

CStringFormat::~CStringFormat() {
  if (m_format) F::GdipDeleteStringFormat(m_format);
}

void CStringFormat::SetAlign(G::StringAlignment align) {
  if (m_format) F::GdipSetStringFormatAlign(m_format, align);
}

void CStringFormat::SetLineAlign(G::StringAlignment align) {
  if (m_format) F::GdipSetStringFormatLineAlign(m_format, align);
}

// Replaces the whole flag set, so wanted flags must be combined in one call.
void CStringFormat::SetFlags(INT flags) {
  if (m_format) F::GdipSetStringFormatFlags(m_format, flags);
}

void CStringFormat::SetTrimming(G::StringTrimming trimming) {
  if (m_format) F::GdipSetStringFormatTrimming(m_format, trimming);
}

// On FALSE, width and height are left as they were, so the caller must set them first or test the
// result. Both pointers must be non-null.
BOOL MeasureString(GpGraphics* graphics, const WCHAR* text, int length, G::GpFont* font, G::GpStringFormat* format,
                   float boxWidth, float boxHeight, float* width, float* height) {
  if (!graphics || !font || !text) return FALSE;
  G::RectF box = {0, 0, boxWidth, boxHeight}, bound = {0, 0, 0, 0};
  INT fitted = 0, lines = 0;
  if (F::GdipMeasureString(graphics, text, length, font, &box, format, &bound, &fitted, &lines) != G::Ok)
    return FALSE;
  *width = bound.Width;
  *height = bound.Height;
  return TRUE;
}

BOOL DrawString(GpGraphics* graphics, const WCHAR* text, int length, G::GpFont* font, const RECT& rect,
                G::GpStringFormat* format, G::ARGB color, int renderingHint) {
  if (!graphics || !font || !text) return FALSE;
  // The hint stays set on the graphics after the call and affects later text drawn through it.
  F::GdipSetTextRenderingHint(graphics, G::TextRenderingHint(renderingHint));
  G::GpSolidFill* brush = nullptr;
  if (F::GdipCreateSolidFill(color, &brush) != G::Ok) return FALSE;
  G::RectF box = {G::REAL(rect.left), G::REAL(rect.top), G::REAL(rect.right - rect.left),
                  G::REAL(rect.bottom - rect.top)};
  BOOL ok = F::GdipDrawString(graphics, text, length, font, &box, format, brush) == G::Ok;
  F::GdipDeleteBrush(brush);
  return ok;
}

BOOL DrawPolyline(HDC dc, const POINT* points, int count, G::ARGB color, float width) {
  CGraphics graphics(dc);
  // The count is tested before the cast to size_t, so a negative one never becomes a huge size.
  // Three points give two segments, as the line is not closed.
  if (!graphics || count < 2) return FALSE;
  G::GpPen* pen = nullptr;
  if (F::GdipCreatePen1(color, width, G::UnitPixel, &pen) != G::Ok) return FALSE;
  std::vector<G::GpPoint> p;
  p.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    p[size_t(i)].X = points[i].x;
    p[size_t(i)].Y = points[i].y;
  }
  BOOL ok = F::GdipDrawLinesI(graphics.Get(), pen, p.data(), count) == G::Ok;
  F::GdipDeletePen(pen);
  return ok;
}

}  // namespace lqgdip
