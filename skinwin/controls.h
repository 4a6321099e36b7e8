// The leaf controls of a skinned window: texts and buttons, skin images
// (plain, clipped, tiled, scrolled, gray, translucent, rotated, from memory
// or a file), image and skin buttons, progress bars, real-window hosts,
// lines, check and radio boxes, icons, the slider and the link. The tag
// factory of the containers makes them; each takes its attributes after
// the window object's and draws itself on WM_PAINT. Part of
// skinwin/skinwin.h.
//
// Skins are held by name and looked up in the skin map at each use; no
// control owns a skin.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include "platform/platform.h"
#include "skinwin/gdip.h"
#include "skinwin/object.h"

// ---- text, button and image controls ----

// "text": the inner text.
class CLqStatic : public CLqWindow {
 public:
  const char* GetTagName() const override { return "text"; }
};

// "button": the inner text, repainted on every hover and press.
class CLqButton : public CLqWindow {
 public:
  const char* GetTagName() const override { return "button"; }
  BOOL NeedsRedrawOnState() override { return TRUE; }
};

// Clip types of "img".
enum : int { LqClipNone = 0, LqClipPie = 1, LqClipRect = 2, LqClipParallelogram = 3 };

// "img": a named skin, drawn by "sub" or clipped to a pie, a rectangle or a
// parallelogram (optionally translucent). Its automatic size is the
// skin's. An "img" with a "group" is a member of that object group from
// loading to destruction.
class CLqImageWnd : public CLqWindow {
 public:
  ~CLqImageWnd() override;
  const char* GetTagName() const override { return "img"; }
  // The window-object loading; then the object joins its group.
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  int GetSub() const { return m_sub; }
  const platform::CStringA& GetSkin() const { return m_skin; }
  const platform::CStringA& GetIconSkin() const { return m_iconSkin; }
  const platform::CStringW& GetCaption() const { return m_caption; }
  int GetCaptionTop() const { return m_captionTop; }
  int GetIconTop() const { return m_iconTop; }
  const platform::CStringA& GetGroup() const { return m_group; }
  const platform::CStringA& GetMaskSkin() const { return m_maskSkin; }
  int GetClipType() const { return m_clipType; }
  int GetAlpha() const { return m_alpha; }
  const platform::CStringW& GetClipParams() const { return m_clipParams; }

 protected:
  void DrawImage(HDC dc);
  // The base content size; then each non-zero dimension of the skin's.
  void CalcImageSize(BOOL available, SIZE* size);

  int m_sub = -1;
  platform::CStringA m_skin;
  platform::CStringA m_iconSkin;
  platform::CStringW m_caption;
  int m_captionTop = -1;
  int m_iconTop = -1;
  platform::CStringA m_group;
  platform::CStringA m_maskSkin;
  int m_clipType = LqClipNone;
  int m_alpha = -1;
  platform::CStringW m_clipParams;

 private:
  // The group the object joined at loading: it leaves exactly that one,
  // whatever "group" says by then.
  platform::CStringA m_joinedGroup;
  bool m_joined = false;
};

// The values of a clip-parameter text: comma-separated items, empty ones
// skipped, each read as leading blanks, a sign and digits (0 when it is not
// a number); at most max values are read. Answers how many were read.
int LqParseClipParams(LPCWSTR text, int* values, int max);

// "imgbg": a skin tiled over the object when "fill" is set. Its content
// size is exactly ("cx", "cy").
class CLqImageBg : public CLqWindow {
 public:
  const char* GetTagName() const override { return "imgbg"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const platform::CStringA& GetSkin() const { return m_skin; }
  int GetFill() const { return m_fill; }
  SIZE GetContentSize() const { return SIZE{m_cx, m_cy}; }

 private:
  platform::CStringA m_skin;
  int m_fill = 0;
  int m_cx = 0;
  int m_cy = 0;
};

// "scrollimg": a window of the object's size onto a larger skin image,
// scrolled by "hpos" from the left or by "vpos" from the bottom. Its
// content size is exactly ("cx", "cy").
class CLqImageScroll : public CLqWindow {
 public:
  const char* GetTagName() const override { return "scrollimg"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const platform::CStringA& GetSkin() const { return m_skin; }
  int GetHScroll() const { return m_hscroll; }
  int GetVScroll() const { return m_vscroll; }
  SIZE GetContentSize() const { return SIZE{m_cx, m_cy}; }
  POINT GetScrollPos() const { return POINT{m_hpos, m_vpos}; }

 private:
  platform::CStringA m_skin;
  int m_hscroll = 0;
  int m_vscroll = 0;
  int m_cx = 0;
  int m_cy = 0;
  int m_hpos = 0;
  int m_vpos = 0;
};

// ---- image and skin buttons ----

// The state image of a four-state skin: 3 disabled, 2 pressed, 1 hover, 0
// normal, tested in that order on the object's own state bits.
int LqFourStateIndex(DWORD state);

// "imgbtn": an "img" drawn as a button, with a centred icon skin, a mask
// over the icon, a caption, and a group in which at most one member stays
// checked (clicking the checked one unchecks it).
class CLqImageBtnWnd : public CLqImageWnd {
 public:
  const char* GetTagName() const override { return "imgbtn"; }
  BOOL NeedsRedrawOnState() override { return TRUE; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  // The state image the face is drawn with: the four-state index, or, in a
  // group with a checked member, 2 checked or pressed, 1 hover, 0.
  int FaceIndex();

 private:
  void DrawButton(HDC dc);
};

// "skinbtn": its skin (else the style's) by the four-state index behind its
// inner text.
class CLqSkinBtnWnd : public CLqWindow {
 public:
  const char* GetTagName() const override { return "skinbtn"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL NeedsRedrawOnState() override { return TRUE; }
  // The window object's background, except a style's skin that is the
  // button's face: that one is painted once, by WM_PAINT, with the
  // button's state index.
  LRESULT DrawBackground(HDC dc) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const platform::CStringA& GetSkin() const { return m_skin; }
  // "skin", else the style's "skin" (possibly empty).
  platform::CStringA ChosenSkin() const;

 private:
  void DrawButton(HDC dc);
  void DrawButtonText(HDC dc, const LqTextDcState& state);
  platform::CStringA m_skin;
};

// "imgbtnsized": a skin over the whole object and a middle skin between
// two sides of "left" pixels, by state (2 pressed, 1 hover, 0 otherwise).
class CLqImgbtnsized : public CLqWindow {
 public:
  const char* GetTagName() const override { return "imgbtnsized"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL NeedsRedrawOnState() override { return TRUE; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const platform::CStringA& GetSkin() const { return m_skin; }
  const platform::CStringA& GetMiddleSkin() const { return m_middleSkin; }
  int GetSideWidth() const { return m_sideWidth; }

 private:
  platform::CStringA m_skin;
  platform::CStringA m_middleSkin;
  int m_sideWidth = 0;
};

// The rect a caption is drawn in while the default face is the wide face:
// d is the default font's height minus the drawn font's, defaultSize the
// default font's absolute height. Bottom-aligned text moves up by 2d + 2,
// other text that is not centred vertically by 3d + 3; both are then kept
// at least defaultSize + 3d + 4 high.
void LqAdjustCaptionRect(RECT* rect, UINT format, int d, int defaultSize);

// A text with the correction for the wide default face, shadowed (offset
// 2 by 2) when asked and drawable, else by DrawTextW.
int DrawTextAdjusted(HDC dc, LPCWSTR text, int length, const RECT& rect, UINT format, BOOL shadow,
                     COLORREF textColor, COLORREF shadowColor);

// ---- progress controls ----

// "progress": a track (skin or grey rounded frame), a bar of the value's
// fraction of the range (skin or blue fill) or, in marquee mode, a block
// that moves by 10 pixels at every paint, and optionally the percentage,
// drawn again in a contrasting colour where the bar covers it.
class CLqProgress : public CLqWindow {
 public:
  const char* GetTagName() const override { return "progress"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  UINT GetMin() const { return m_min; }
  UINT GetMax() const { return m_max; }
  UINT GetValue() const { return m_value; }
  UINT GetBarMargin() const { return m_barMargin; }
  int GetShowPercent() const { return m_showPercent; }
  int GetMarquee() const { return m_marquee; }
  const platform::CStringA& GetTrackSkin() const { return m_trackSkin; }
  const platform::CStringA& GetBarSkin() const { return m_barSkin; }
  // The moving block of the last marquee paint.
  RECT GetBlock() const { return m_block; }
  // The bar rect of the last paint.
  RECT GetBarRect() const { return m_lastBar; }

 protected:
  // The value's part of the range: done of whole; whole 0 for an empty
  // range.
  struct Share {
    unsigned long long done = 0;
    unsigned long long whole = 0;
    // That part of a length, truncated toward zero; 0 of an empty range.
    int Of(int length) const;
  };
  // The text drawn over the bar at the share.
  virtual platform::CStringW PercentText(const Share& share) const;
  // The bar rect of a skinned bar of height barHeight at the share; of an
  // unskinned bar when skinned is FALSE.
  virtual RECT BarRect(BOOL skinned, int barHeight, const Share& share) const;
  void Paint(HDC dc);
  // Swaps a reversed range and clamps the value into it; the share.
  Share Fraction();
  void AdvanceBlock();

  int m_marqueeStart = 0;
  UINT m_min = 0;
  UINT m_max = 0;
  UINT m_value = 0;
  UINT m_barMargin = 2;
  int m_showPercent = 0;
  int m_firstMarqueePaint = 1;
  int m_marquee = 0;
  RECT m_block = {0, 0, 0, 0};
  platform::CStringA m_trackSkin;
  platform::CStringA m_barSkin;
  RECT m_lastBar = {0, 0, 0, 0};
};

// "progressex": a progress bar whose percentage is followed by "extendtext"
// and whose bar is inset by "posimg_left".
class CLqProgressEx : public CLqProgress {
 public:
  const char* GetTagName() const override { return "progressex"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;

  const platform::CStringW& GetExtraText() const { return m_extraText; }
  int GetBarInset() const { return m_barInset; }

 protected:
  platform::CStringW PercentText(const Share& share) const override;
  // The bar inset is at most half the width, as the plain bar's margin.
  RECT BarRect(BOOL skinned, int barHeight, const Share& share) const override;

 private:
  platform::CStringW m_extraText;
  int m_barInset = 2;
};

// ---- real-window hosts ----

// "realwnd": a place in the layout for a real window that the host creates
// as a child of the container window with the object's command id as its
// control id; the object moves, sizes, shows and hides it with its own
// rect and visibility, and reports each move (code 2) to the container.
class CLqRealWnd : public CLqWindow {
 public:
  const char* GetTagName() const override { return "realwnd"; }
  BOOL NeedsRedrawOnState() override { return FALSE; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  void Place(const WINDOWPOS& pos);
  void Show(BOOL show);
};

// "realwnd2": a "realwnd" whose window paints itself whenever the object
// is painted.
class CLqRealWnd2 : public CLqRealWnd {
 public:
  const char* GetTagName() const override { return "realwnd2"; }
  BOOL NeedsRedrawOnState() override { return FALSE; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// ---- line, check box and radio boxes ----

// "hr": a line from the rect's top-left to its bottom-right corner in the
// object's (else its style's) "crbg".
class CLqLine : public CLqWindow {
 public:
  const char* GetTagName() const override { return "hr"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // A line along a rect of height 0 still has pixels: the test is made with
  // the rect the pen covers.
  BOOL RedrawRegion(HDC dc, HRGN region) override;

  int GetPenStyle() const { return m_penStyle; }
  int GetPenWidth() const { return m_penWidth; }
  // Where the line's pixels lie: the rect grown by the pen width to the
  // right and down.
  RECT InkRect() const;

 private:
  int m_penStyle = PS_SOLID;
  int m_penWidth = 1;
};

// The theme data of the "BUTTON" class, opened on first use through the
// visual-styles entry points and closed with the object.
class LqThemeHandle {
 public:
  LqThemeHandle() = default;
  ~LqThemeHandle();
  LqThemeHandle(const LqThemeHandle&) = delete;
  LqThemeHandle& operator=(const LqThemeHandle&) = delete;
  // TRUE when a handle was obtained now; FALSE when one was held already or
  // none could be had. The window is not used.
  BOOL Open(HWND window);
  HTHEME Get() const { return m_theme; }

 private:
  HTHEME m_theme = nullptr;
};

// Theme parts of the "BUTTON" class.
enum : int { LqThemePartRadio = 2, LqThemePartCheck = 3 };
// The theme state of a box by the state bits: unchecked 1 normal, 2 hot, 3
// pressed, 4 disabled; checked 5 to 8; disabled first, then pressed, then
// hover.
int LqBoxThemeState(DWORD state);
// The DrawFrameControl flags of a box: DFCS_TRANSPARENT always,
// DFCS_BUTTONRADIO for radio boxes, then inactive, hot, pushed and checked
// by the state bits.
UINT LqBoxFrameFlags(DWORD state, BOOL radio);

// The drawing, sizing and click of the check and radio boxes.
class CLqBoxBase : public CLqWindow {
 public:
  BOOL NeedsRedrawOnState() override { return TRUE; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  int GetCheckValue() const { return m_checkValue; }
  const platform::CStringA& GetSkin() const { return m_skin; }
  const platform::CStringA& GetCheckedSkin() const { return m_checkedSkin; }
  int GetBoxSize() const { return m_boxSize; }
  int GetTextSpacing() const { return m_textSpacing; }
  // Where the box is drawn: check boxes over the object's full height at its
  // left edge, radio boxes as a square centred vertically.
  virtual RECT BoxRect() const = 0;

 protected:
  CLqBoxBase(const char* skin, const char* checkedSkin, int textSpacing, BOOL radio);
  // The attributes both kinds share; sizeName names the box size.
  HRESULT SetBoxAttribute(const char* name, const char* value, const char* sizeName);
  void Paint(HDC dc);
  virtual void OnClick(POINT p) = 0;

  int m_checkValue = 0;
  LqThemeHandle m_theme;
  platform::CStringA m_skin;
  platform::CStringA m_checkedSkin;
  int m_boxSize = 13;
  int m_textSpacing;
  BOOL m_radio;
};

// "check": a check box in front of the inner text, toggled by a click
// inside it; the checked state is state bit 4.
class CLqCheckBox : public CLqBoxBase {
 public:
  CLqCheckBox();
  const char* GetTagName() const override { return "check"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  RECT BoxRect() const override;

 protected:
  void OnClick(POINT p) override;
};

// "radio": a radio button in front of the inner text; one member of its
// named group (all boxes without "group" form the group "") is checked.
class CLqRadioBox : public CLqBoxBase {
 public:
  CLqRadioBox();
  ~CLqRadioBox() override;
  const char* GetTagName() const override { return "radio"; }
  // The window-object loading, then the box joins its group (also "").
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  RECT BoxRect() const override;

  const platform::CStringA& GetGroup() const { return m_group; }

 protected:
  void OnClick(POINT p) override;

 private:
  platform::CStringA m_group;
  platform::CStringA m_joinedGroup;
  bool m_joined = false;
};

// "customradio": a radio box under another tag.
class CLqSelfDefineRadioBox : public CLqRadioBox {
 public:
  const char* GetTagName() const override { return "customradio"; }
};

// ---- icons ----

// "icon": an icon resource of the program ("src" at "size") or, with
// "oem", a system icon, stretched over the object; its content size is
// ("size", "size"). A later "src" is loaded at the next paint.
class CLqIconWnd : public CLqWindow {
 public:
  ~CLqIconWnd() override;
  const char* GetTagName() const override { return "icon"; }
  // The window-object loading, then the icon.
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  HICON GetIcon() const { return m_icon; }
  int GetIconId() const { return m_iconId; }
  int GetLoadedId() const { return m_loadedId; }
  int GetSize() const { return m_size; }
  int GetSystem() const { return m_system; }

 private:
  void Release();
  void LoadHeldIcon();

  HICON m_icon = nullptr;
  bool m_owned = false;  // loaded from the program's resources
  int m_iconId = -1;
  int m_loadedId = -1;
  int m_size = 16;
  int m_system = 0;
};

// "hicon": an icon handle that the host holds, passed as a decimal number
// in "handle"; with "autodel" 1 the object owns it.
class CLqHIcon : public CLqWindow {
 public:
  ~CLqHIcon() override;
  const char* GetTagName() const override { return "hicon"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  HICON GetIcon() const { return m_icon; }
  int GetAutoDelete() const { return m_autoDelete; }

 private:
  HICON m_icon = nullptr;
  int m_autoDelete = 0;
};

// An unsigned decimal number of pointer width, read up to the first other
// character after leading blanks (0 without digits); handles and addresses
// in attributes.
UINT_PTR LqStrToUIntPtr(const char* text);

// ---- image variants ----

// "memimage": a GDI+ image that the host keeps in memory, its address in
// "mempointer" (decimal); not owned.
class CLqMemoryImage : public CLqWindow {
 public:
  const char* GetTagName() const override { return "memimage"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  lqgdip::GpImage* GetImage() const { return m_image; }

 private:
  lqgdip::GpImage* m_image = nullptr;
};

// "storageimage": a picture file ("filepath"), decoded at every paint,
// whole or one cell ("sub") of a strip of "subwidth"-wide cells.
class CLqStorageImage : public CLqWindow {
 public:
  const char* GetTagName() const override { return "storageimage"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const platform::CStringW& GetFilePath() const { return m_filePath; }
  int GetCellWidth() const { return m_cellWidth; }
  int GetCellIndex() const { return m_cellIndex; }
  // The source rectangle of an image of the width and height: the cell of
  // the index (counted from the end when negative) when the width holds
  // more than one cell, else the whole image.
  RECT SourceRect(int imageWidth, int imageHeight) const;

 private:
  platform::CStringW m_filePath;
  int m_cellWidth = 0;
  int m_cellIndex = 0;
};

// The skin-drawing image variants: the base content size with each
// non-zero dimension of the skin's.
class CLqSkinImageBase : public CLqWindow {
 public:
  const platform::CStringA& GetSkin() const { return m_skin; }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  virtual void Paint(HDC dc) = 0;
  platform::CStringA m_skin;
};

// "imggray": a skin in gray levels while "gray" is set, else as it is.
class CLqImgGray : public CLqSkinImageBase {
 public:
  const char* GetTagName() const override { return "imggray"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  int GetGray() const { return m_gray; }

 protected:
  void Paint(HDC dc) override;

 private:
  int m_gray = 0;
};

// "imgex": one cell of a skin strip at a constant opacity ("alpha").
class CLqImageEx : public CLqSkinImageBase {
 public:
  const char* GetTagName() const override { return "imgex"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  int GetAlpha() const { return m_alpha; }
  int GetCellIndex() const { return m_cellIndex; }

 protected:
  void Paint(HDC dc) override;

 private:
  int m_alpha = 255;
  int m_cellIndex = 0;
};

// "imgrotale": one cell of a skin strip turned clockwise by "angle" degrees
// about the object's centre (a PNG skin's image; other skins draw nothing
// turned).
class CLqImageRotale : public CLqSkinImageBase {
 public:
  const char* GetTagName() const override { return "imgrotale"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  int GetAngle() const { return m_angle; }
  int GetCellIndex() const { return m_cellIndex; }

 protected:
  void Paint(HDC dc) override;

 private:
  int m_angle = 0;
  int m_cellIndex = 0;
};

// ---- slider and link ----

// "slider": a horizontal slider with a position from 0 to 100, a
// background skin and a thumb skin. Every move by press or drag is offered
// to the host first (code 11, which may refuse it); the release is
// reported (code 12).
class LqSlider : public CLqWindow {
 public:
  enum : DWORD { kDragging = 1, kThumbHovered = 2 };

  const char* GetTagName() const override { return "slider"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  // The base; when exactly the pressed bit is removed the drag ends, the
  // object is redrawn and the release is reported.
  DWORD ModifyState(DWORD add, DWORD remove) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  int GetPosition() const { return m_position; }
  RECT GetThumbRect() const { return m_thumb; }
  DWORD GetFlags() const { return m_flags; }
  int GetDragOffset() const { return m_dragOffset; }
  RECT GetMargins() const { return RECT{m_leftMargin, m_topMargin, m_rightMargin, m_bottomMargin}; }
  const platform::CStringA& GetBackgroundSkin() const { return m_bgSkin; }
  const platform::CStringA& GetThumbSkin() const { return m_thumbSkin; }

 private:
  int ThumbWidth() const;
  void ThumbFromPosition();
  int PositionOf(int thumbLeft) const;
  int ClampThumbLeft(int left) const;
  // Offers the move from the old thumb rect to the current one.
  void OfferMove(const RECT& old);
  // Code 11 or 12; answers the receiver's cancel flag.
  int Notify(UINT code, int oldPos, int newPos);
  void Paint(HDC dc);

  int m_position = 0;
  int m_dragOffset = 0;
  int m_leftMargin = 0;
  int m_rightMargin = 0;
  int m_topMargin = 0;
  int m_bottomMargin = 0;
  platform::CStringA m_bgSkin;
  platform::CStringA m_thumbSkin;
  RECT m_thumb = {0, 0, 0, 0};
  DWORD m_flags = 0;
};

// "link": a text that the dialog view treats as clickable: with "href" it
// opens the target, otherwise it reports a click with its command id.
class CLqLink : public CLqWindow {
 public:
  const char* GetTagName() const override { return "link"; }
};
