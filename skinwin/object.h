// The object protocol of every part of a skinned window, and the windowless
// window object that controls and containers derive from. Part of
// skinwin/skinwin.h.
//
// Objects are configured from XML elements: each attribute goes through the
// virtual SetAttribute, which first offers it to the base class's setter
// and handles it itself only when the base answers E_FAIL. A name that no
// class of the chain knows answers E_FAIL; loading ignores that.
#pragma once

#include <windows.h>

#include "platform/platform.h"

class TiXmlElement;
class LqStyle;
class CLqWindow;

// State bits.
enum : DWORD {
  LqStateHover = 1,
  LqStatePressed = 2,
  LqStateChecked = 4,
  LqStateHidden = 8,
  LqStateDisabled = 16,
};

// Mode bits: one of each group after loading, except that an object with a
// two- or four-item "pos" has only the automatic width and height modes.
enum : DWORD {
  LqWidthFixed = 0x1,
  LqWidthAuto = 0x2,
  LqWidthFull = 0x4,
  LqWidthModes = 0x7,
  LqHeightFixed = 0x10,
  LqHeightAuto = 0x20,
  LqHeightFull = 0x40,
  LqHeightModes = 0x70,
  LqInFlow = 0x100,
  LqFloating = 0x200,
};

// "valign" and "align" values.
enum : int {
  LqVAlignTop = 0,
  LqVAlignMiddle = 0x1000,
  LqVAlignBottom = 0x2000,
  LqAlignLeft = 0,
  LqAlignCenter = 0x4000,
  LqAlignRight = 0x8000,
};

// "notify" bits.
enum : DWORD { LqNotifyBitMoves = 1, LqNotifyBitLeaves = 2 };

// One item of a "pos" spec: "|" made it relative to the middle, "-" to the
// far edge.
struct LqPosItem {
  int center;
  int fromEnd;
  int value;
};

// The coordinate an item names on a span that starts at lo and is len long:
// "|" counts from the middle (len / 2 toward zero, "-" then subtracting the
// value), "-" alone back from the far edge, otherwise on from lo.
int LqResolvePosItem(const LqPosItem& item, int lo, int len);

// The DC settings that text preparation changed, each with whether it did,
// and the text rect; Restore puts back what was changed.
struct LqTextDcState {
  RECT textRect = {0, 0, 0, 0};
  bool bkModeSet = false;
  int oldBkMode = 0;
  bool fontSet = false;
  HGDIOBJ oldFont = nullptr;
  bool textColorSet = false;
  COLORREF oldTextColor = 0;
  bool bkColorSet = false;
  COLORREF oldBkColor = 0;

  void Restore(HDC dc);
};

class CLqObject {
 public:
  virtual ~CLqObject() = default;
  // TRUE when tag equals the class's tag name exactly.
  virtual BOOL MatchTag(const char* tag) const;
  virtual const char* GetTagName() const = 0;
  // Every attribute in document order through SetAttribute (loading TRUE),
  // then OnXmlLoaded; the setter's answers are not examined.
  virtual BOOL LoadXml(TiXmlElement* element);
  virtual void OnXmlLoaded() {}
  virtual HRESULT SetAttribute(const char* name, const char* value, BOOL loading) { return E_FAIL; }
};

class CLqWindow : public CLqObject {
 public:
  // Registers the object in the handle table.
  CLqWindow();
  // Removes the handle from the table.
  ~CLqWindow() override;
  CLqWindow(const CLqWindow&) = delete;
  CLqWindow& operator=(const CLqWindow&) = delete;

  const char* GetTagName() const override { return "wnd"; }
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;

  virtual LPCWSTR GetTip() const { return m_tip; }
  virtual int GetHeadAcceptLButtonDown() const { return m_headAcceptLButtonDown; }
  // Panels pass it to each child; nothing in a leaf.
  virtual void ChildBroadcast(int a, int b, int c) {}
  // The style's cursor (the arrow unless the style says "hand").
  virtual void OnSetCursor();
  // (old | add) & ~remove; answers the old bits.
  virtual DWORD ModifyState(DWORD add, DWORD remove);
  virtual void SetContainer(HWND container) { m_container = container; }
  // The own handle when (x, y) lies in the rect (left and top inclusive),
  // else 0. Containers search their children.
  virtual int HitTest(int x, int y, int flag);
  // Whether a hover or pressed change alters the look: the style names a
  // skin that does not ignore the state, or has "crhover", "hoverfont" or
  // "crbghover".
  virtual BOOL NeedsRedrawOnState();
  virtual BOOL IsContainer() const { return FALSE; }
  // Containers place one child by its position spec; nothing here. The
  // "pos" setter calls it on the parent outside loading.
  virtual void RepositionChild(CLqWindow* child) {}
  // When the rect meets region (or region is null): background, then
  // WM_PAINT with the DC; TRUE. Otherwise FALSE and nothing is drawn.
  virtual BOOL RedrawRegion(HDC dc, HRGN region);
  // The style's skin drawn with the state bits when the style names one
  // (nothing when the skin map lacks it); otherwise the object's "crbg",
  // else the style's, replaced by "crbghover" while hovered, filled opaque
  // or, with "bggdiplus", through GDI+ at "alphabg". 1 when a colour was
  // filled or a skin found, else 0.
  virtual LRESULT DrawBackground(HDC dc);
  // The object's message handler: handles its own messages, passes the rest
  // to the base class's handler, and marks what it consumed as handled.
  // The base answers TRUE for every message; the handled flag, not the
  // answer, tells a derived handler whether to go on.
  virtual BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

  // The style named by "class", else the style "" (never null). Valid
  // until the style pool is loaded again: look it up at each use.
  LqStyle* GetClassStyle() const;

  int GetHandle() const { return m_handle; }
  int GetParentHandle() const { return m_parentHandle; }
  void SetParentHandle(int handle) { m_parentHandle = handle; }
  HWND GetContainer() const { return m_container; }
  void GetRect(RECT* out) const { *out = m_rect; }
  DWORD GetState() const { return m_state; }
  int GetCmdId() const { return m_cmdId; }
  DWORD GetPosFlags() const { return m_posFlags; }
  LPCWSTR GetHref() const { return m_href; }
  LPCWSTR GetInnerText() const { return m_innerText; }
  int IsChecked() const { return (m_state & LqStateChecked) ? 1 : 0; }
  int GetAlign() const { return m_align; }
  int GetVAlign() const { return m_valign; }
  int IsTransparent() const { return m_transparent; }
  // Moves or sizes the rect without telling the object: containers align
  // the lines of their flow with it.
  void SetRect(const RECT& rect) { m_rect = rect; }
  // Hidden bit clear; with checkParents also every ancestor visible.
  BOOL IsVisible(BOOL checkParents) const;
  // Disabled bit set; with checkParents also when an ancestor is disabled.
  BOOL IsDisabled(BOOL checkParents) const;
  void MarkHandled(int flag) { m_handled = flag; }
  int WasHandled() const { return m_handled; }

  // Stores the text and, for automatic sizes (without a four-item spec),
  // measures the content again. The caller redraws.
  void SetInnerText(LPCWSTR text);
  // Asks the container window to redraw the own rect, or rect (code 1000),
  // while the object and all its ancestors are visible; the answer of the
  // send, else 0.
  LRESULT NotifyInvalidate() { return NotifyInvalidateRect(m_rect); }
  LRESULT NotifyInvalidateRect(const RECT& rect);
  // The "pos" attribute: up to four comma-separated items.
  void ParsePosSpec(const char* value, BOOL loading);
  // 0, 2 or 4, and the items (four, unused ones zero).
  int GetPosCount() const { return m_posCount; }
  const LqPosItem* GetPosItems() const { return m_pos; }

  // Selects the object's text settings into the DC (font, colours, the
  // transparent mode under a skin) and records what it changed and the
  // text rect (the rect inside the style's margins) in state.
  void PrepareTextDc(HDC dc, LqTextDcState* state);

  // The real window that hosts the object: the container window's dialog
  // item of the object's command id, or null. ShowRealChild shows or hides
  // it.
  HWND GetRealChildHwnd() const;
  void ShowRealChild(BOOL show);

 protected:
  // The base messages.
  // WM_NCCALCSIZE: the content size into size; with available set, size
  // holds the space available on entry.
  void CalcContentSize(BOOL available, SIZE* size);
  // WM_WINDOWPOSCHANGED: the rect at (x, y) with the content size, then the
  // full and fixed modes.
  void PlaceAt(const WINDOWPOS& pos);
  // WM_PAINT: the inner text into the DC.
  void DrawInnerText(HDC dc);
  // The font that measures and draws the text: the object's, the style's,
  // an ancestor's; while hovered and not disabled the hover font of the
  // style or an ancestor's style; else the pool's default.
  HFONT TextFont() const;

  // The mouse-track notification (code 6) to the container window.
  void SendMouseTrack(int action);
  CLqWindow* ParentObject() const;

  int m_handle;
  int m_parentHandle = 0;
  HWND m_container = nullptr;
  int m_cmdId = 0;
  RECT m_rect = {0, 0, 0, 0};
  DWORD m_posFlags = 0;
  platform::CStringW m_innerText;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  DWORD m_state = 0;
  int m_valign = LqVAlignTop;
  int m_align = LqAlignLeft;
  platform::CStringW m_href;
  int m_transparent = 0;
  platform::CStringW m_tip;
  platform::CStringA m_className;
  COLORREF m_crBg = COLORREF(0xFFFFFFFF);
  COLORREF m_crText = COLORREF(0xFFFFFFFF);
  HFONT m_font = nullptr;  // the font pool's; never deleted here
  UINT m_textFormat = 0;
  int m_textAlpha = -1;
  int m_headAcceptLButtonDown = 0;
  int m_posCount = 0;
  LqPosItem m_pos[4] = {};
  int m_forceUpdateStyle = 0;
  int m_autoFixTextRect = 1;
  int m_handled = 0;
  DWORD m_notifyBits = 0;
};

// Clears the object's handled flag, calls its HandleMessage with a null
// window and answers the result (0 for a null object). All framework code
// talks to window objects through it.
LRESULT SendObjectMessage(CLqWindow* object, UINT msg, WPARAM wp, LPARAM lp);

// String references in an inner text: each "%str<id>%" becomes the string
// table's text of id (nothing when the table lacks it), left to right, never
// rescanning inserted text. The first reference whose id is not a positive
// number or that has no closing "%" stops the replacing; it and the rest
// stay as written.
platform::CStringW LqReplaceStringRefs(const platform::CStringW& text);

// The text rect of a text drawn while the default face is the wide face
// (Microsoft YaHei): d is the default font's LOGFONT height minus the drawn
// font's, defaultSize the default font's absolute height. Bottom-aligned
// text moves up by 2d + 2 (with autoFix its height is kept at least
// defaultSize + 3d + 4 and its bottom at least defaultSize + d + 3 below the
// first top); centred text stays; other text moves up by 3(d + 1).
void LqAdjustTextRectForWideFace(RECT* rect, UINT format, int d, int defaultSize, BOOL autoFix);

// comctl32's DrawShadowText, the library loaded by name for the call and
// freed after; 0 when it or the function is not there.
int DrawShadowTextDynamic(HDC dc, LPCWSTR text, int length, RECT* rect, DWORD format, COLORREF text_color,
                          COLORREF shadow, int dx, int dy);

// Where the HFONT of a "font" key comes from: the font pool, unless a test
// puts a source of its own in its place (null restores the pool).
using LqFontSource = HFONT (*)(WORD key);
void LqSetFontSource(LqFontSource source);
