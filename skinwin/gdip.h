// The framework's hold on GDI+: small owners of the flat API's objects
// (images, graphics, image attributes, brushes) and the start of GDI+ itself.
// Only the flat API exists in the Winelib headers, so nothing here uses the
// GDI+ C++ classes. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <gdiplus.h>

namespace lqgdip {

using Gdiplus::GpGraphics;
using Gdiplus::GpImage;
using Gdiplus::GpImageAttributes;

// GdiplusStartup with the default input (version 1, no debug callback,
// background thread and external codecs not suppressed). The token is 0
// when the start failed.
ULONG_PTR Startup();

// A decoded image, owned. An image whose bytes did not decode still exists
// as an object: it has size 0 x 0 and draws nothing (the pools cache such
// images so that a missing resource is not looked for again).
class CImage {
 public:
  CImage() = default;
  explicit CImage(GpImage* image) : m_image(image) {}
  ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // From the bytes a stream delivers; the stream may be released after.
  static CImage* FromStream(IStream* stream);
  // From a file; null unless GDI+ opened it as an image.
  static CImage* FromFile(LPCWSTR path);

  GpImage* Get() const { return m_image; }
  bool IsDecoded() const { return m_image != nullptr; }
  UINT Width() const;
  UINT Height() const;
  // Gdiplus::RotateFlipType; FALSE for an image that did not decode.
  BOOL RotateFlip(int type);

 private:
  GpImage* m_image = nullptr;
};

// A GDI+ drawing surface on a device context, for one scope.
class CGraphics {
 public:
  explicit CGraphics(HDC dc);
  ~CGraphics();
  CGraphics(const CGraphics&) = delete;
  CGraphics& operator=(const CGraphics&) = delete;
  GpGraphics* Get() const { return m_graphics; }
  explicit operator bool() const { return m_graphics != nullptr; }

 private:
  GpGraphics* m_graphics = nullptr;
};

// Image attributes with a colour matrix, for gray and translucent drawing.
class CImageAttributes {
 public:
  CImageAttributes();
  ~CImageAttributes();
  CImageAttributes(const CImageAttributes&) = delete;
  CImageAttributes& operator=(const CImageAttributes&) = delete;
  GpImageAttributes* Get() const { return m_attributes; }
  // Rows in GDI+ order (red, green, blue, alpha, offset), default flags and
  // adjust type.
  BOOL SetColorMatrix(const float matrix[5][5]);

 private:
  GpImageAttributes* m_attributes = nullptr;
};

// DrawImage of the source rectangle (x, y, width, height in image pixels)
// onto the destination rectangle, in pixel units. Nothing for a null
// graphics or an image that did not decode.
BOOL DrawImage(GpGraphics* graphics, const CImage* image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
               int sh, GpImageAttributes* attributes = nullptr);
// The same onto a float destination rectangle.
BOOL DrawImageF(GpGraphics* graphics, const CImage* image, float dx, float dy, float dw, float dh, int sx, int sy,
                int sw, int sh, GpImageAttributes* attributes = nullptr);
// DrawImage of the source rectangle onto the parallelogram of three points
// (upper-left, upper-right, lower-left).
BOOL DrawImagePoints(GpGraphics* graphics, const CImage* image, const POINT points[3], int sx, int sy, int sw, int sh);

// A solid fill of colour with the given alpha (0-255) through GDI+.
BOOL FillRect(HDC dc, const RECT& rect, COLORREF color, BYTE alpha);

// 0xAARRGGBB of a GDI colour and an alpha.
inline Gdiplus::ARGB ToArgb(COLORREF color, BYTE alpha) {
  return (Gdiplus::ARGB(alpha) << 24) | (Gdiplus::ARGB(GetRValue(color)) << 16) |
         (Gdiplus::ARGB(GetGValue(color)) << 8) | Gdiplus::ARGB(GetBValue(color));
}

// The GDI+ form of a GDI font: with a family, a font of it at the LOGFONT's
// height taken positive, in pixels, bold at weight 700, italic, underline
// and strikeout as the LOGFONT says; without a family, or when that fails,
// the font GDI+ makes from the DC and the LOGFONT. Null when neither works.
class CFont {
 public:
  CFont(HDC dc, const LOGFONTW& lf, Gdiplus::GpFontFamily* family);
  ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  Gdiplus::GpFont* Get() const { return m_font; }

 private:
  Gdiplus::GpFont* m_font = nullptr;
};

// A string format with near alignment on both axes and no flags.
class CStringFormat {
 public:
  CStringFormat();
  ~CStringFormat();
  CStringFormat(const CStringFormat&) = delete;
  CStringFormat& operator=(const CStringFormat&) = delete;
  Gdiplus::GpStringFormat* Get() const { return m_format; }
  void SetAlign(Gdiplus::StringAlignment align);
  void SetLineAlign(Gdiplus::StringAlignment align);
  void SetFlags(INT flags);
  void SetTrimming(Gdiplus::StringTrimming trimming);

 private:
  Gdiplus::GpStringFormat* m_format = nullptr;
};

// The size the text takes in a layout box (0 x 0: unbounded).
BOOL MeasureString(GpGraphics* graphics, const WCHAR* text, int length, Gdiplus::GpFont* font,
                   Gdiplus::GpStringFormat* format, float boxWidth, float boxHeight, float* width, float* height);
// The text into the rect with a solid colour, after setting the graphics'
// text rendering hint.
BOOL DrawString(GpGraphics* graphics, const WCHAR* text, int length, Gdiplus::GpFont* font, const RECT& rect,
                Gdiplus::GpStringFormat* format, Gdiplus::ARGB color, int renderingHint);
// Connected lines through the points with a solid pen of the width.
BOOL DrawPolyline(HDC dc, const POINT* points, int count, Gdiplus::ARGB color, float width);

}  // namespace lqgdip
