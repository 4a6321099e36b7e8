/*
 * Finds, decodes, caches and draws the bitmaps behind the skins. Resource bytes pass through a
 * memory stream into a GDI+ image; the PNG and JPEG pools keep that image, while LoadSkinBitmap
 * draws it once into a premultiplied DIB section that the skin pool keeps and callers receive as
 * copies. Plain bitmaps are cached by id in a pool of their own. GDI+ must be running before
 * anything is decoded, so the decoding paths first touch a pool whose constructor starts it. Code
 * that reads or writes pixel memory directly flushes GDI's queued drawing beforehand.
 */
#include "skinwin/images.h"

#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "skinwin/resources.h"

using platform::CStringW;

namespace {

// A stream over a copy of the bytes, in a movable block that the stream
// frees. Null when the block or the stream cannot be made.
IStream* StreamOverCopy(const char* bytes, int length) {
  // A length of 0 or less asks for an empty block. Such a block cannot be locked, so the copy is
  // skipped for it and not treated as a failure.
  SIZE_T size = length > 0 ? SIZE_T(length) : 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (size) {
    void* p = GlobalLock(block);
    if (!p) {
      GlobalFree(block);
      return nullptr;
    }
    memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it on its last release. Only when no stream
  // was made does the block still have to be freed here.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return nullptr;
  }
  return stream;
}

// Colour-key drawing: pixels of the key colour leave the target as it was.
BOOL DrawColorKeyed(HDC dc, int dx, int dy, int dw, int dh, HDC src, int sx, int sy, int sw, int sh,
                    COLORREF key) {
  platform::CDC colorDc, maskDc;
  colorDc.CreateCompatibleDC(dc);
  maskDc.CreateCompatibleDC(dc);
  platform::CBitmap color, mask;
  color.CreateCompatibleBitmap(dc, dw, dh);
  mask.Attach(CreateBitmap(dw, dh, 1, 1, nullptr));
  if (colorDc.IsNull() || maskDc.IsNull() || color.IsNull() || mask.IsNull()) return FALSE;
  // Declared after the DCs and bitmaps, these scopes end before them, so the bitmaps are
  // deselected before they are deleted.
  platform::CSelectScope selectColor(colorDc, color);
  platform::CSelectScope selectMask(maskDc, mask);
  if (dw == sw && dh == sh) {
    BitBlt(colorDc, 0, 0, dw, dh, src, sx, sy, SRCCOPY);
  } else {
    // COLORONCOLOR drops or repeats pixels without mixing them. A blending mode would blur the key
    // colour into its neighbours, and those pixels would no longer match the key.
    SetStretchBltMode(colorDc, COLORONCOLOR);
    StretchBlt(colorDc, 0, 0, dw, dh, src, sx, sy, sw, sh, SRCCOPY);
  }
  // When GDI copies colour to monochrome, pixels equal to the source's background colour become 1
  // and the others 0, so the mask is 1 exactly where the key colour is.
  SetBkColor(colorDc, key);
  BitBlt(maskDc, 0, 0, dw, dh, colorDc, 0, 0, SRCCOPY);
  // Copied back to colour, mask bits of 1 take the background colour and bits of 0 the text
  // colour. Black and white here make the AND blacken the key pixels and leave the image pixels
  // alone.
  SetBkColor(colorDc, RGB(0, 0, 0));
  SetTextColor(colorDc, RGB(0xFF, 0xFF, 0xFF));
  BitBlt(colorDc, 0, 0, dw, dh, maskDc, 0, 0, SRCAND);
  // On the target the colours are the other way round: the AND keeps the target under key pixels
  // and blackens it under the image, and the OR then fills those black places with the image. The
  // target's own colours are put back afterwards.
  COLORREF oldBk = SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
  COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
  BitBlt(dc, dx, dy, dw, dh, maskDc, 0, 0, SRCAND);
  BitBlt(dc, dx, dy, dw, dh, colorDc, 0, 0, SRCPAINT);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBk);
  return TRUE;
}

// Per-pixel alpha of a 32-bit bitmap whose colours are not premultiplied,
// blended by hand over what the target holds at (x, y).
BOOL DrawPixelAlpha(HDC dc, int x, int y, int w, int h, HBITMAP bitmap, int sx, int sy) {
  BITMAP bm = {};
  if (GetObjectW(bitmap, sizeof(bm), &bm) != int(sizeof(bm)) || bm.bmBitsPixel != 32) return FALSE;
  if (w <= 0 || h <= 0) return FALSE;
  const int bw = bm.bmWidth, bh = bm.bmHeight;

  // Source rows by image row (0 = top), from the section's own bits or a
  // top-down copy of a device-dependent bitmap.
  std::vector<DWORD> copy;
  const BYTE* base = nullptr;
  bool topDown = true;
  DIBSECTION ds = {};
  if (GetObjectW(bitmap, sizeof(ds), &ds) == int(sizeof(ds)) && ds.dsBm.bmBits) {
    base = static_cast<const BYTE*>(ds.dsBm.bmBits);
    topDown = ds.dsBmih.biHeight < 0;
  } else {
    copy.resize(size_t(bw) * size_t(bh));
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bw;
    // The negative height asks for the top row first, which matches topDown still being true on
    // this path.
    bi.bmiHeader.biHeight = -bh;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    platform::CClientDC screen(nullptr);
    if (GetDIBits(screen, bitmap, 0, UINT(bh), copy.data(), &bi, DIB_RGB_COLORS) != bh) return FALSE;
    base = reinterpret_cast<const BYTE*>(copy.data());
  }
  const size_t srcStride = size_t(bw) * 4;
  // A bottom-up section stores its last image row first: with 10 rows, image row 0 is stored row
  // 9. Rows of 32-bit pixels need no padding, so the stride is just width times 4.
  auto srcRow = [&](int row) { return base + srcStride * size_t(topDown ? row : bh - 1 - row); };

  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* dstBits = nullptr;
  platform::CBitmap target(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &dstBits, nullptr, 0));
  if (target.IsNull() || !dstBits) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(dc);
  platform::CSelectScope select(mem, target);
  // The target's present pixels are fetched into the section as the background to blend over. GDI
  // may queue the copy, so it is flushed before the bits are read.
  BitBlt(mem, 0, 0, w, h, dc, x, y, SRCCOPY);
  GdiFlush();
  // Rows of a 24-bit section are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and
  // takes 16.
  const size_t dstStride = (size_t(w) * 3 + 3) & ~size_t(3);
  BYTE* dst = static_cast<BYTE*>(dstBits);
  // The loops stop at the source's right and bottom edges and skip negative source positions.
  // Places without a source pixel keep the background fetched above and go back to the target
  // unchanged.
  for (int row = 0; row < h && sy + row < bh; ++row) {
    if (sy + row < 0) continue;
    const BYTE* s = srcRow(sy + row);
    BYTE* d = dst + dstStride * size_t(row);
    for (int col = 0; col < w && sx + col < bw; ++col) {
      if (sx + col < 0) continue;
      const BYTE* p = s + size_t(sx + col) * 4;
      unsigned a = p[3];
      BYTE* q = d + size_t(col) * 3;
      // Each channel is weighted by alpha: a source of 200 with alpha 128 over a background of 100
      // gives (200 x 128 + 100 x 127) / 255 = 150. The colours are multiplied here, so a
      // premultiplied bitmap would come out too dark.
      for (int c = 0; c < 3; ++c) q[c] = BYTE((p[c] * a + q[c] * (255 - a)) / 255);
    }
  }
  return BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY);
}

// The resource's bytes as a decoded image, or null.
lqgdip::CImage* DecodeResource(int id, LPCWSTR type) {
  LqResourceBuffer buffer;
  if (!LqResourceLoader::Instance().Load(UINT(id), buffer, type, TRUE)) return nullptr;
  IStream* stream = StreamOverCopy(buffer.GetString(), buffer.GetLength());
  if (!stream) return nullptr;
  lqgdip::CImage* image = lqgdip::CImage::FromStream(stream);
  stream->Release();
  // An image object can exist without having decoded. It is deleted here, so the caller, who owns
  // the result, has only null to test for.
  if (image && !image->IsDecoded()) {
    delete image;
    return nullptr;
  }
  return image;
}

}  // namespace

// ---- CLqBitmap ----

BOOL CLqBitmap::Create(int width, int height) {
  // The old bitmap and its fields go first, so any failure below leaves an empty object and never
  // a size or pointer of the deleted section.
  DeleteObject();
  m_width = m_height = 0;
  m_bits = nullptr;
  if (width <= 0 || height <= 0) return FALSE;
  void* bits = nullptr;
  if (!Create32BitDib(width, height, false, &bits) || !bits) {
    DeleteObject();
    return FALSE;
  }
  m_width = width;
  m_height = height;
  m_bits = static_cast<DWORD*>(bits);
  Clear();
  return TRUE;
}

BOOL CLqBitmap::CreateFromImage(const lqgdip::CImage* image) {
  if (!image) return FALSE;
  int w = int(image->Width()), h = int(image->Height());
  // Create leaves every pixel 0, which is fully transparent, so translucent parts of the image are
  // not mixed with older contents.
  if (!Create(w, h)) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(nullptr);
  platform::CSelectScope select(mem, m_h);
  {
    // The inner block ends the GDI+ graphics before the flush and before the bitmap is deselected
    // from its DC.
    lqgdip::CGraphics graphics(mem);
    lqgdip::DrawImage(graphics.Get(), image, 0, 0, w, h, 0, 0, w, h);
  }
  GdiFlush();
  return !IsNull();
}

DWORD CLqBitmap::GetPixel(int x, int y) const {
  if (!m_bits || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  GdiFlush();
  // Rows are stored bottom-up: in a bitmap 10 high, y = 0 is found in stored row 9.
  return m_bits[size_t(m_height - 1 - y) * size_t(m_width) + size_t(x)];
}

void CLqBitmap::SetPixel(int x, int y, DWORD pixel) {
  if (!m_bits || x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  GdiFlush();
  m_bits[size_t(m_height - 1 - y) * size_t(m_width) + size_t(x)] = pixel;
}

void CLqBitmap::Clear() {
  if (!m_bits) return;
  GdiFlush();
  memset(m_bits, 0, size_t(m_width) * size_t(m_height) * 4);
}

BOOL AlphaBlendBitmap(HDC dc, int dx, int dy, int dw, int dh, const CLqBitmap& bitmap, int sx, int sy, int sw,
                      int sh, BYTE alpha) {
  // Only the right and bottom are cut: with a bitmap 100 wide and sx = 30, a width of 90 becomes
  // 70. A start beyond the edge gives a negative width, which is then raised to 0.
  if (sw > bitmap.Width() - sx) sw = bitmap.Width() - sx;
  if (sh > bitmap.Height() - sy) sh = bitmap.Height() - sy;
  if (sw < 0) sw = 0;
  if (sh < 0) sh = 0;
  if (sw == 0 || sh == 0) return TRUE;
  platform::CDC mem;
  mem.CreateCompatibleDC(dc);
  platform::CSelectScope select(mem, bitmap.GetHandle());
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  return AlphaBlend(dc, dx, dy, dw, dh, mem, sx, sy, sw, sh, blend);
}

DWORD LqGrayPixel(DWORD pixel) {
  DWORD r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  // The weights add up to 100, so white stays 255 and no result exceeds it; pure red gives 255 x
  // 30 / 100 = 76.
  DWORD gray = (r * 30 + g * 59 + b * 11) / 100;
  return (pixel & 0xFF000000u) | (gray << 16) | (gray << 8) | gray;
}

// ---- CLqImage ----

BOOL CLqImage::Draw(HDC dc, int x, int y, int index) const {
  if (!m_h) return FALSE;
  if (m_stateWidth == 0 && index != -1) return FALSE;
  BITMAP bm = GetBitmapInfo();
  int width = index == -1 ? bm.bmWidth : m_stateWidth;
  int sx = index == -1 ? 0 : index * m_stateWidth;
  int height = bm.bmHeight;
  // Alpha mode leaves before the bitmap is selected into a DC, because it may read the bits with
  // GetDIBits, which requires a bitmap that is not selected.
  if (m_mode == LqImageAlpha) return DrawPixelAlpha(dc, x, y, width, height, m_h, sx, 0);
  if (m_mode != LqImageCopy && m_mode != LqImageColorKey) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(dc);
  platform::CSelectScope select(mem, m_h);
  if (m_mode == LqImageCopy) return BitBlt(dc, x, y, width, height, mem, sx, 0, SRCCOPY);
  return DrawColorKeyed(dc, x, y, width, height, mem, sx, 0, width, height, m_keyColor);
}

BOOL CLqImage::StretchDraw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, DWORD rop,
                             int index) const {
  if (!m_h) return FALSE;
  // With a state width of 16, index 2 moves the source 32 pixels to the right. Without a state
  // width the index is ignored here, whereas Draw refuses it.
  if (index != -1 && m_stateWidth) sx += index * m_stateWidth;
  if (m_mode != LqImageCopy && m_mode != LqImageColorKey) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(dc);
  platform::CSelectScope select(mem, m_h);
  if (m_mode == LqImageCopy) return StretchBlt(dc, dx, dy, dw, dh, mem, sx, sy, sw, sh, rop);
  // The raster operation plays no part in colour-key drawing; the mask steps use their own.
  return DrawColorKeyed(dc, dx, dy, dw, dh, mem, sx, sy, sw, sh, m_keyColor);
}

BOOL CLqImage::PartDraw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, DWORD rop, int index) const {
  if (!m_h) return FALSE;
  if (index != -1 && m_stateWidth) sx += index * m_stateWidth;
  if (m_mode != LqImageCopy && m_mode != LqImageColorKey) return FALSE;
  platform::CDC mem;
  mem.CreateCompatibleDC(dc);
  platform::CSelectScope select(mem, m_h);
  if (m_mode == LqImageCopy) return BitBlt(dc, dx, dy, dw, dh, mem, sx, sy, rop);
  return DrawColorKeyed(dc, dx, dy, dw, dh, mem, sx, sy, dw, dh, m_keyColor);
}

BITMAP CLqImage::GetBitmapInfo() const {
  BITMAP bm = {};
  if (!GetBitmap(&bm)) bm = BITMAP{};
  return bm;
}

// ---- LqBmpPool ----

LqBmpPool& LqBmpPool::Instance() {
  static LqBmpPool* pool = new LqBmpPool;
  return *pool;
}

HBITMAP LqBmpPool::Lookup(int id) {
  auto it = m_bitmaps.find(id);
  if (it != m_bitmaps.end()) return it->second;
  LqResourceLoader& loader = LqResourceLoader::Instance();
  HBITMAP found = nullptr;
  if (ILqResourceProvider* provider = loader.GetProvider()) {
    LqPngPool::Instance();  // GDI+ decodes the provider's streams
    for (int lookup = 0; lookup < 2 && !found; ++lookup) {
      IStream* stream = nullptr;
      BOOL ok = lookup == 0 ? provider->FindBitmapStream(RT_BITMAP, UINT(id), &stream)
                            : provider->FindResourceStream(RT_BITMAP, UINT(id), &stream);
      // A null stream moves on to the next lookup. A stream that did arrive is released below even
      // when the provider answered FALSE.
      if (!stream) continue;
      if (ok) {
        Gdiplus::GpBitmap* bitmap = nullptr;
        if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &bitmap) == Gdiplus::Ok && bitmap) {
          HBITMAP made = nullptr;
          // The HBITMAP is a separate GDI object, so the GDI+ bitmap can be disposed of straight
          // after.
          if (Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(bitmap, &made, 0xFFFFFFFF) == Gdiplus::Ok)
            found = made;
          Gdiplus::DllExports::GdipDisposeImage(bitmap);
        }
      }
      stream->Release();
    }
  }
  if (!found && loader.GetResourceModule())
    found = LoadBitmapW(loader.GetResourceModule(), MAKEINTRESOURCEW(WORD(id)));
  if (!found) found = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(WORD(id)));
  if (!found && !loader.GetSkinFolder().IsEmpty()) {
    CStringW path;
    path.Format(L"%s\\%d.bmp", loader.GetSkinFolder().GetString(), id);
    found = static_cast<HBITMAP>(LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  }
  if (!found) return nullptr;
  // The owning holder is built in place from the handle, without a temporary owner. The caller
  // gets the bare handle, which stays the pool's to delete.
  m_bitmaps.emplace(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(found));
  return found;
}

// ---- PNG and JPEG pools ----

LqPngPool& LqPngPool::Instance() {
  static LqPngPool* pool = new LqPngPool;
  return *pool;
}

LqPngPool::LqPngPool() : m_token(lqgdip::Startup()) {}

LqPngPool::~LqPngPool() {
  // The images go first, because GDI+ objects must be disposed of before GDI+ is shut down.
  m_images.clear();
  if (m_token) Gdiplus::GdiplusShutdown(m_token);
}

lqgdip::CImage* LqPngPool::Get(int id) {
  auto it = m_images.find(id);
  if (it != m_images.end()) return it->second.get();
  LqResourceBuffer buffer;
  // The result is not tested: a failed load goes on to be cached below, so the id is found at the
  // next request.
  LqResourceLoader::Instance().Load(UINT(id), buffer, L"png", TRUE);
  IStream* stream = StreamOverCopy(buffer.GetString(), buffer.GetLength());
  lqgdip::CImage* image = lqgdip::CImage::FromStream(stream);
  if (stream) stream->Release();
  // The pool owns the image; the pointer returned is good until the pool is cleared.
  m_images[id].reset(image);
  return image;
}

LqJpgPool& LqJpgPool::Instance() {
  static LqJpgPool* pool = new LqJpgPool;
  return *pool;
}

lqgdip::CImage* LqJpgPool::Get(int id) {
  auto it = m_images.find(id);
  if (it != m_images.end()) return it->second.get();
  LqPngPool::Instance();  // GDI+ is started by the PNG pool
  LqResourceBuffer buffer;
  LqResourceLoader::Instance().Load(UINT(id), buffer, L"jpg", TRUE);
  IStream* stream = StreamOverCopy(buffer.GetString(), buffer.GetLength());
  // Leaving before anything is stored is what lets a later request try again.
  if (!stream) return nullptr;
  lqgdip::CImage* image = lqgdip::CImage::FromStream(stream);
  stream->Release();
  m_images[id].reset(image);
  return image;
}

lqgdip::CImage* LoadPngImage(int id) {
  return LqPngPool::Instance().Get(id);
}

lqgdip::CImage* LoadJpgImage(int id) {
  return LqJpgPool::Instance().Get(id);
}

void ResetPngPool() {
  ClearImagePool(LqPngPool::Instance());
}

void ClearImagePool(LqPngPool& pool) {
  pool.Clear();
}

void ClearImagePool(LqSkinPool& pool) {
  pool.Clear();
}

// ---- skin bitmap pool ----

LqSkinPool& LqSkinPool::Instance() {
  static LqSkinPool* pool = new LqSkinPool;
  return *pool;
}

LqSkinPool::LqSkinPool() : m_token(lqgdip::Startup()) {
  WCHAR name[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  if (n >= MAX_PATH) n = 0;  // cut short: no folder rather than a wrong one
  CStringW full(name, int(n));
  int cut = full.ReverseFind(L'\\');
  if (cut < 0) cut = full.ReverseFind(L'/');
  // The separator is kept so that a relative path can be appended directly: "C:\App\prog.exe"
  // gives "C:\App\".
  if (cut >= 0) m_programFolder = full.Left(cut + 1);
}

LqSkinPool::~LqSkinPool() {
  m_bitmaps.clear();
  if (m_token) Gdiplus::GdiplusShutdown(m_token);
}

// The bitmap stays the pool's; the pointer ends with Clear or with another Store for the same id.
const CLqBitmap* LqSkinPool::Find(int id) const {
  auto it = m_bitmaps.find(id);
  return it == m_bitmaps.end() ? nullptr : it->second.get();
}

namespace {

// Both bitmaps have the same size, row order and unpadded 32-bit rows, so a single block copy
// moves all the pixels.
BOOL CopyBitmap(const CLqBitmap& from, CLqBitmap& out) {
  if (!out.Create(from.Width(), from.Height())) return FALSE;
  GdiFlush();
  memcpy(out.Bits(), from.Bits(), size_t(from.Width()) * size_t(from.Height()) * 4);
  return TRUE;
}

}  // namespace

BOOL LoadSkinBitmap(int id, LPCWSTR path, CLqBitmap& out, LPCWSTR type) {
  LqSkinPool& pool = LqSkinPool::Instance();
  // A cached id ignores path and type. Callers get a copy, so changing its pixels does not alter
  // what later callers receive.
  if (const CLqBitmap* cached = pool.Find(id)) return CopyBitmap(*cached, out) && !out.IsNull();
  CStringW full = pool.ProgramFolder() + (path ? path : L"");
  std::unique_ptr<lqgdip::CImage> image;
  DWORD attributes = GetFileAttributesW(full);
  // A missing path, or one that names a folder, goes straight to the resource.
  if (path && *path && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    image.reset(lqgdip::CImage::FromFile(full));
  if (!image) image.reset(DecodeResource(id, type));
  if (image) {
    auto made = std::make_unique<CLqBitmap>();
    if (made->CreateFromImage(image.get())) {
      // The copy is made before the bitmap is moved into the pool, after which made is empty.
      CopyBitmap(*made, out);
      pool.Store(id, std::move(made));
    }
  }
  // When nothing could be loaded, out is left as it came, so a bitmap it already held still
  // answers TRUE.
  return !out.IsNull();
}
