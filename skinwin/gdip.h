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

}  // namespace lqgdip
