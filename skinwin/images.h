// Images of the skins: the premultiplied 32-bit bitmap that AlphaBlend
// draws from, the bitmap holder with its three drawing modes, and the
// process-wide caches of bitmaps, PNG and JPEG images and skin bitmaps by
// resource id. Part of skinwin/skinwin.h.
//
// Every pool is made on first use, used on the UI thread only and never
// destroyed; GDI+ is started by the first of the PNG pool and the skin
// bitmap pool and never shut down.
#pragma once

#include <windows.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/platform.h"
#include "skinwin/gdip.h"

// A 32-bit DIB section, rows bottom-up, pixels 0xAARRGGBB (premultiplied
// when made from an image).
class CLqBitmap : public platform::CBitmap {
 public:
  CLqBitmap() = default;
  virtual ~CLqBitmap() = default;

  // A new zeroed DIB section of the size (the old one is deleted); FALSE
  // for a size that is not positive or a section that cannot be made.
  BOOL Create(int width, int height);
  // The whole image drawn 1:1 through GDI+ into a new zeroed section; the
  // pixels come out premultiplied. FALSE for an image of size 0.
  BOOL CreateFromImage(const lqgdip::CImage* image);
  // (0, 0) is the top-left pixel; outside the bitmap 0, and SetPixel
  // changes nothing.
  DWORD GetPixel(int x, int y) const;
  void SetPixel(int x, int y, DWORD pixel);
  void Clear();

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  DWORD* Bits() const { return m_bits; }

 private:
  int m_width = 0;
  int m_height = 0;
  DWORD* m_bits = nullptr;
};

// AlphaBlend of a source rectangle of the bitmap (premultiplied alpha,
// AC_SRC_OVER with AC_SRC_ALPHA and the constant alpha), stretched to the
// destination. The source is first cut to the bitmap; what remains is
// stretched over the whole destination. Nothing left of the source draws
// nothing and answers TRUE.
BOOL AlphaBlendBitmap(HDC dc, int dx, int dy, int dw, int dh, const CLqBitmap& bitmap, int sx, int sy, int sw,
                      int sh, BYTE alpha);

// Modes of CLqImage.
enum : int { LqImageCopy = 0, LqImageColorKey = 1, LqImageAlpha = 2 };

// A bitmap that it does not own (the bitmap pool's or a caller's), drawn
// whole or as one state image of a strip, by plain copy, colour key or
// per-pixel alpha. An index of -1 means the whole bitmap; another index
// selects the state image at x = index x state width.
class CLqImage : public platform::CBitmapHandle {
 public:
  CLqImage() = default;

  // The image at its own size. Nothing without a bitmap, or for an index
  // other than -1 when there is no state width.
  BOOL Draw(HDC dc, int x, int y, int index) const;
  // Copy mode: StretchBlt with the raster operation; colour key: the key
  // drawing stretched; alpha mode draws nothing.
  BOOL StretchDraw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, DWORD rop,
                     int index) const;
  // StretchDraw with the source size equal to the destination size.
  BOOL PartDraw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, DWORD rop, int index) const;
  // The BITMAP record; zeroed without a bitmap.
  BITMAP GetBitmapInfo() const;

  void SetStateWidth(int width) { m_stateWidth = width; }
  int GetStateWidth() const { return m_stateWidth; }
  void SetMode(int mode) { m_mode = mode; }
  int GetMode() const { return m_mode; }
  void SetKeyColor(COLORREF key) { m_keyColor = key; }
  COLORREF GetKeyColor() const { return m_keyColor; }

 protected:
  int m_stateWidth = 0;
  int m_mode = LqImageCopy;
  COLORREF m_keyColor = RGB(0xFF, 0x00, 0xFF);
};

// Bitmaps by resource id, owned by the pool. A lookup tries, first success
// winning: the resource provider (its bitmap lookup, then its first, as
// RT_BITMAP streams decoded over opaque white), LoadBitmapW from the
// resource module, LoadBitmapW from the program, and the file
// "<skin folder>\<id>.bmp". Nothing is cached on failure.
class LqBmpPool {
 public:
  static LqBmpPool& Instance();
  HBITMAP Lookup(int id);

 private:
  LqBmpPool() = default;
  std::unordered_map<int, platform::CBitmap> m_bitmaps;
};

// PNG images by resource id ("png" resources through the loader, provider
// allowed). The pool's creation starts GDI+. An id whose bytes are missing
// or do not decode is cached as an image of size 0 and not tried again.
class LqPngPool {
 public:
  static LqPngPool& Instance();
  virtual ~LqPngPool();
  lqgdip::CImage* Get(int id);
  void Clear() { m_images.clear(); }
  size_t Count() const { return m_images.size(); }

 private:
  LqPngPool();
  ULONG_PTR m_token = 0;
  std::unordered_map<int, std::unique_ptr<lqgdip::CImage>> m_images;
};

// JPEG images by resource id ("jpg" resources). An id whose stream cannot
// be made is not cached, so a later request tries again.
class LqJpgPool {
 public:
  static LqJpgPool& Instance();
  virtual ~LqJpgPool() = default;
  lqgdip::CImage* Get(int id);

 private:
  LqJpgPool() = default;
  std::unordered_map<int, std::unique_ptr<lqgdip::CImage>> m_images;
};

// Premultiplied copies of the normal skins' images by resource id alone (a
// second skin of the same id gets the first one's bitmap, whatever its
// file), and the program's folder that their files are relative to.
class LqSkinPool {
 public:
  static LqSkinPool& Instance();
  virtual ~LqSkinPool();
  const CLqBitmap* Find(int id) const;
  void Store(int id, std::unique_ptr<CLqBitmap> bitmap) { m_bitmaps[id] = std::move(bitmap); }
  void Clear() { m_bitmaps.clear(); }
  // The program module's full name up to and including its last "\" (or,
  // without one, its last "/"); empty when it has neither.
  const platform::CStringW& ProgramFolder() const { return m_programFolder; }

 private:
  LqSkinPool();
  ULONG_PTR m_token = 0;
  std::unordered_map<int, std::unique_ptr<CLqBitmap>> m_bitmaps;
  platform::CStringW m_programFolder;
};

// The cached image of the id, loaded on first request (null only when the
// JPEG stream could not be made).
lqgdip::CImage* LoadPngImage(int id);
lqgdip::CImage* LoadJpgImage(int id);

// Makes the PNG pool when needed (starting GDI+) and deletes every cached
// image. Skins hold pointers into the pool: only before the skin map loads.
void ResetPngPool();
void ClearImagePool(LqPngPool& pool);
void ClearImagePool(LqSkinPool& pool);

// Fills out with a private copy of the id's skin bitmap, from the pool or,
// on first request, from the file folder\path (when it exists and decodes)
// or else the resource of the id and type ("png" or "jpg"); TRUE when out
// holds a bitmap afterwards.
BOOL LoadSkinBitmap(int id, LPCWSTR path, CLqBitmap& out, LPCWSTR type);

// The gray value of a pixel's colour, alpha kept: (R x 30 + G x 59 +
// B x 11) / 100 into all three channels.
DWORD LqGrayPixel(DWORD pixel);
