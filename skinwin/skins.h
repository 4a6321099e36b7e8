// Skins: named, drawable pieces of the user interface (an image or a strip
// of state images, a frame cut from a bitmap, a gradient, a drawn button
// face), defined in the skin XML, made by tag through one factory, kept in
// one process-wide map by name and drawn through one protocol. Part of
// skinwin/skinwin.h.
//
// Protocol contracts shared by every skin:
// - rectangles are in device-context coordinates (left, top, right,
//   bottom); a source rectangle is in image pixels;
// - the state of Draw is what the caller passes: a window object drawing
//   its background passes its state bits, image buttons the index of the
//   state image (0 normal, 1 hover, 2 pressed or checked, 3 disabled).
//   Strip skins take it as the index (modulo the number of images where the
//   class says so), the button and horizontal-extend skins as bits; -1 asks
//   for the whole image where a skin accepts it;
// - a skin that is not loaded (EnsureLoaded) draws nothing; drawing never
//   changes a skin's settings, only the caches its class names.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "skinwin/gdip.h"
#include "skinwin/images.h"
#include "skinwin/object.h"
#include "skinwin/values.h"

class CLqSkinBase : public CLqObject {
 public:
  // Draws into (left, top, right, bottom) by the state.
  virtual void Draw(HDC dc, int left, int top, int right, int bottom, int state) = 0;
  // The source rectangle into the destination of a GDI+ graphics, with
  // image attributes (may be null).
  virtual void DrawToGraphics(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src,
                              lqgdip::GpImageAttributes* attributes) {}
  // The source rectangle onto the parallelogram of three points
  // (upper-left, upper-right, lower-left).
  virtual void DrawToPoints(HDC dc, const POINT points[3], const RECT& src) {}
  virtual void DrawAlphaBlend(HDC dc, const RECT& dst, const RECT& src, BYTE alpha) {}
  virtual void DrawPart(HDC dc, const RECT& dst, const RECT& src) {}
  // The whole image repeated from the rectangle's top-left corner, whole
  // tiles only.
  virtual void DrawTiled(HDC dc, const RECT& rect) {}
  virtual void DrawGray(HDC dc, const RECT& dst, const RECT& src) {}
  virtual void DrawWhole(HDC dc, int left, int top, int right, int bottom) {}
  // The size of one state image for the image skins.
  virtual SIZE GetSkinSize() { return SIZE{0, 0}; }
  // FALSE when the look depends on the state: window objects then repaint
  // on hover and press.
  virtual BOOL IgnoresState() { return TRUE; }
  // Loads the image on first use; answers whether the skin is loaded.
  virtual BOOL EnsureLoaded() { return FALSE; }
  virtual void DrawToGraphicsRect(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src) {}

  BOOL IsLoaded() const { return m_loaded; }

 protected:
  int m_loaded = 0;
};

// ---- bitmap skins (GDI) ----

// "imglst": a bitmap of the bitmap pool ("src"), drawn whole or as one
// state image at its own size, or stretched to ("stretch-x", "stretch-y").
class CLqImageSkin : public CLqImage, public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "imglst"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  SIZE GetSkinSize() override;
  BOOL IgnoresState() override { return m_stateWidth == 0; }
  // The pool's bitmap of "src"; the skin counts as loaded even without one
  // and does not look again.
  BOOL EnsureLoaded() override;

  int GetStretchX() const { return m_stretchX; }
  int GetStretchY() const { return m_stretchY; }
  const platform::CStringA& GetSource() const { return m_source; }

 private:
  int m_stretchX = 0;
  int m_stretchY = 0;
  platform::CStringA m_source;
};

// Part mask of the frame skin.
enum : int {
  LqPartTop = 0x1,
  LqPartMiddle = 0x2,  // carried, never interpreted
  LqPartBottom = 0x4,
  LqPartLeft = 0x8,
  LqPartRight = 0x20,
  LqPartAll = 0x2F,
};

// "imgframe": corners copied 1:1 and edges stretched from a bitmap with a
// left and a top border; the column at x = left and the row at y = top are
// the stretched ones, the rest of the bitmap the right and bottom borders.
// The centre is filled with "crbg" when set, never from the bitmap.
class CLqSkinImgFrame : public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "imgframe"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  BOOL IgnoresState() override { return m_image.IgnoresState(); }
  BOOL EnsureLoaded() override;

  const CLqImageSkin& GetImage() const { return m_image; }
  int GetLeft() const { return m_left; }
  int GetTop() const { return m_top; }
  COLORREF GetCenterColor() const { return m_crBg; }
  int GetPartMask() const { return m_part; }

 private:
  CLqImageSkin m_image;
  int m_left = 0;
  int m_top = 0;
  COLORREF m_crBg = LqNoColor;
  int m_part = LqPartAll;
};

// "imghorzex": a fixed left part, a fixed right part and a stretched
// 1-pixel middle column, at the bitmap's height; the state is read as bits
// (disabled 3, pressed 2, hover 1, else 0; -1 the whole bitmap).
class CLqSkinImgHorzExtend : public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "imghorzex"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  SIZE GetSkinSize() override;
  BOOL IgnoresState() override { return m_image.IgnoresState(); }
  BOOL EnsureLoaded() override;

  const CLqImageSkin& GetImage() const { return m_image; }
  int GetLeft() const { return m_left; }

 private:
  CLqImageSkin m_image;
  int m_left = 0;
};

// "button": a drawn face: background, a vertical gradient by state (normal,
// hover, pressed; none when disabled) and an optional 1-pixel border.
class CLqSkinButton : public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "button"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  BOOL IgnoresState() override { return FALSE; }

  struct Colors {
    COLORREF bg = RGB(0xEE, 0xEE, 0xEE);
    COLORREF border = RGB(0x70, 0x70, 0x70);
    COLORREF up = RGB(0xEE, 0xEE, 0xEE);
    COLORREF upHover = RGB(0xEE, 0xEE, 0xEE);
    COLORREF upPush = RGB(0xCE, 0xCE, 0xCE);
    COLORREF down = RGB(0xD6, 0xD6, 0xD6);
    COLORREF downHover = RGB(0xE0, 0xE0, 0xE0);
    COLORREF downPush = RGB(0xC0, 0xC0, 0xC0);
  };
  const Colors& GetColors() const { return m_colors; }
  int GetUseBorder() const { return m_useBorder; }

 private:
  Colors m_colors;
  int m_useBorder = 1;
};

// "gradation": the "to" colour over the rectangle with a gradient from
// "from" over its first "size" pixels (all of it when 0), vertical or
// horizontal.
class CLqSkinGradation : public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "gradation"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;

  COLORREF GetFrom() const { return m_from; }
  COLORREF GetTo() const { return m_to; }
  int GetDirection() const { return m_direction; }  // 0 "horz", 1 "vert"
  int GetSize() const { return m_size; }

 private:
  COLORREF m_from = LqNoColor;
  COLORREF m_to = LqNoColor;
  int m_direction = 0;
  int m_size = 0;
};

// GradientFill of msimg32, looked up by name for each fill; nothing is
// drawn without the library. vertical: from top to bottom, else from left
// to right.
BOOL LqGradientFill(HDC dc, const RECT& rect, COLORREF from, COLORREF to, BOOL vertical);

// ---- image skins (PNG and JPEG) ----

// Settings of the three-slice image skins: state width, source origin,
// margins, middle tiling.
struct LqSliceSettings {
  int source = 0;  // "src"
  int stateWidth = 0;  // "subwidth"
  int sourceLeft = 0;  // "left"
  int sourceTop = 0;  // "top"
  int marginLeft = 0;
  int marginRight = 0;
  int marginTop = 0;
  int marginBottom = 0;
  int middleTile = 0;
};

// "png": a PNG of the PNG pool drawn from a premultiplied copy with
// AlphaBlend: one state image of a strip (state taken modulo the number of
// images), or the whole image in up to three slices with fixed margins and
// a stretched or tiled middle. "flip" mirrors it; "fliptype" turns it
// (a GDI+ RotateFlipType).
class CLqPngSkin : public CLqSkinBase {
 public:
  ~CLqPngSkin() override;
  const char* GetTagName() const override { return "png"; }
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  void DrawToGraphics(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src,
                      lqgdip::GpImageAttributes* attributes) override;
  void DrawToPoints(HDC dc, const POINT points[3], const RECT& src) override;
  void DrawAlphaBlend(HDC dc, const RECT& dst, const RECT& src, BYTE alpha) override;
  void DrawPart(HDC dc, const RECT& dst, const RECT& src) override;
  void DrawTiled(HDC dc, const RECT& rect) override;
  void DrawGray(HDC dc, const RECT& dst, const RECT& src) override;
  void DrawWhole(HDC dc, int left, int top, int right, int bottom) override;
  SIZE GetSkinSize() override;
  BOOL IgnoresState() override { return m_slice.stateWidth == 0; }
  BOOL EnsureLoaded() override;
  void DrawToGraphicsRect(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src) override;

  const LqSliceSettings& GetSettings() const { return m_slice; }
  int GetFlip() const { return m_flip; }
  int GetFlipType() const { return m_flipType; }
  lqgdip::CImage* GetImage() const { return m_image; }

 private:
  // Mirror before and after drawing, only when "flip" is set.
  void Mirror();
  // Turns the image by "fliptype" and back (the pool's image is shared).
  void Turn(bool back);
  bool HasImage() const { return m_loaded && m_image && m_image->IsDecoded(); }

  lqgdip::CImage* m_image = nullptr;  // the pool's
  LqSliceSettings m_slice;
  int m_flip = 0;
  int m_flipType = 0;
  CLqBitmap m_gray;
  bool m_grayMade = false;
  CLqBitmap m_copy;
};

// "jpg": a JPEG of the JPEG pool drawn through GDI+, one state image or
// three slices (left, stretched middle, right).
class CLqJpgSkin : public CLqSkinBase {
 public:
  const char* GetTagName() const override { return "jpg"; }
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  void DrawPart(HDC dc, const RECT& dst, const RECT& src) override;
  void DrawGray(HDC dc, const RECT& dst, const RECT& src) override;
  SIZE GetSkinSize() override;
  BOOL IgnoresState() override { return m_slice.stateWidth == 0; }
  BOOL EnsureLoaded() override;

  const LqSliceSettings& GetSettings() const { return m_slice; }

 private:
  bool HasImage() const { return m_loaded && m_image && m_image->IsDecoded(); }
  lqgdip::CImage* m_image = nullptr;  // the pool's
  LqSliceSettings m_slice;  // uses source, stateWidth, sourceLeft, sourceTop, marginLeft, marginRight
};

// ---- normal skins ----

// "skinpng" and "skinjpg": an image from a file beside the program
// ("file") or the resource of "src", premultiplied once into the skin
// bitmap pool and drawn from the skin's own copy with a constant alpha.
// The left column and the stretched middle take the rectangle's full
// height (unlike the "png" skin).
class CLqNormalSkin : public CLqSkinBase {
 public:
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void Draw(HDC dc, int left, int top, int right, int bottom, int state) override;
  void DrawAlphaBlend(HDC dc, const RECT& dst, const RECT& src, BYTE alpha) override;
  void DrawPart(HDC dc, const RECT& dst, const RECT& src) override;
  void DrawTiled(HDC dc, const RECT& rect) override;
  void DrawGray(HDC dc, const RECT& dst, const RECT& src) override;
  SIZE GetSkinSize() override;
  BOOL IgnoresState() override { return m_slice.stateWidth == 0; }
  void DrawToGraphicsRect(lqgdip::GpGraphics* graphics, const RECT& dst, const RECT& src) override {}

  const LqSliceSettings& GetSettings() const { return m_slice; }
  int GetAlpha() const { return m_alpha; }
  const platform::CStringA& GetFile() const { return m_file; }
  const platform::CStringA& GetAlphaKey() const { return m_alphaKey; }
  const CLqBitmap& GetBitmap() const { return m_bitmap; }

 protected:
  // Steps shared by both kinds: the bitmap of "src"/"file" as the given
  // resource type, and with readAlphaKey the alpha override.
  BOOL LoadNormal(LPCWSTR type, BOOL readAlphaKey);

  LqSliceSettings m_slice;
  int m_flip = 0;  // stored only
  int m_alpha = 255;
  CLqBitmap m_gray;
  bool m_grayMade = false;
  CLqBitmap m_bitmap;
  platform::CStringA m_file;
  platform::CStringA m_alphaKey;
};

class CLqNormalPngSkin : public CLqNormalSkin {
 public:
  const char* GetTagName() const override { return "skinpng"; }
  BOOL EnsureLoaded() override { return LoadNormal(L"png", TRUE); }
};

class CLqNormalJPGSkin : public CLqNormalSkin {
 public:
  const char* GetTagName() const override { return "skinjpg"; }
  BOOL EnsureLoaded() override { return LoadNormal(L"jpg", FALSE); }
};

// The alpha override file under the program's folder: section "alpha",
// one key per skin.
constexpr const WCHAR* LqSkinConfigFile = L"data\\skin\\skincfg.ini";

// ---- factory and map ----

// A new skin with default settings for the tag, asking the classes in this
// order: "imglst", "imgframe", "button", "imghorzex", "gradation", "png",
// "jpg", "skinpng", "skinjpg"; null for any other tag.
CLqSkinBase* CreateSkinForTag(const char* tag);

class LqSkinMap {
 public:
  static LqSkinMap& Instance();
  // The skin of the name after its EnsureLoaded (at every call), or null.
  // The map keeps the skin; callers hold it for the current drawing only.
  static CLqSkinBase* FindSkin(const char* name);

  void Clear() { m_skins.clear(); }
  // FALSE, and the skin is deleted, when the name is taken.
  BOOL Add(const char* name, CLqSkinBase* skin);
  BOOL Contains(const char* name) const;
  size_t Count() const { return m_skins.size(); }

 private:
  LqSkinMap() = default;
  std::unordered_map<std::string, std::unique_ptr<CLqSkinBase>> m_skins;
};

// Replaces the skin map with the elements of every "xml" text of the id
// (root "skins"; each child with a "name" and a known tag, first
// definition winning). The image pools are not touched and no image is
// loaded yet. FALSE only when no source has the id.
BOOL LoadSkinMap(UINT id);
