// Styles: the text, colour, font, margin, cursor and background settings
// that window objects share, defined in the style XML, kept in one
// process-wide map by name and selected by an object's "class". Part of
// skinwin/skinwin.h.
//
// Styles live until the pool is loaded again: objects look theirs up at
// each use (CLqWindow::GetClassStyle) and keep no pointer to it. Fonts of a
// style belong to the font pool.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "skinwin/object.h"
#include "skinwin/values.h"

// "textmodeex" bits of GDI+ text.
enum : DWORD {
  LqTextExCenter = 0x1,
  LqTextExFar = 0x2,
  LqTextExLineCenter = 0x4,
  LqTextExLineFar = 0x8,
  LqTextExLineLimit = 0x20,
};

class LqStyle : public CLqObject {
 public:
  const char* GetTagName() const override { return "style"; }
  // Copies the colour override of the style's name, when the table has one.
  void OnXmlLoaded() override;
  // Colours and "cursor" answer S_FALSE, the other names S_OK; an unknown
  // name, or a cursor other than "hand" and "arrow", E_FAIL.
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;

  COLORREF GetBgColor() const { return m_crBg; }
  COLORREF GetHoverBgColor() const { return m_crBgHover; }
  COLORREF GetTextColor() const { return m_crText; }
  COLORREF GetHoverTextColor() const { return m_crHover; }
  COLORREF GetDisabledTextColor() const { return m_crDisabled; }
  UINT GetTextFormat() const { return m_textFormat; }  // "textmode", DrawText flags
  HFONT GetFont() const { return m_font; }
  HFONT GetHoverFont() const { return m_hoverFont; }
  int GetXMargin() const { return m_xMargin; }
  int GetYMargin() const { return m_yMargin; }
  int GetSpacing() const { return m_spacing; }
  int GetLineSpacing() const { return m_lineSpacing; }
  // A system cursor id for LoadCursorW(nullptr, id): IDC_ARROW or IDC_HAND.
  LPCWSTR GetCursor() const { return m_cursor; }
  const platform::CStringA& GetSkin() const { return m_skin; }
  int GetShadow() const { return m_shadow; }
  int GetGdiplusText() const { return m_gdiplus; }
  int GetGdiplusMeasure() const { return m_gdiplusCalcText; }
  int GetYaHeiResizeDisable() const { return m_yaheiResizeDisable; }
  int GetTextRenderingHint() const { return m_textRenderingHint; }
  COLORREF GetShadowColor() const { return m_crShadow; }
  int GetBgAlpha() const { return m_bgAlpha; }
  int GetTextAlpha() const { return m_textAlpha; }
  int GetGdiplusBg() const { return m_gdiplusBg; }
  DWORD GetTextFormatEx() const { return m_textFormatEx; }
  const platform::CStringA& GetName() const { return m_name; }

 private:
  COLORREF m_crBg = LqNoColor;
  COLORREF m_crBgHover = LqNoColor;
  COLORREF m_crText = LqNoColor;
  COLORREF m_crHover = LqNoColor;
  COLORREF m_crDisabled = RGB(0xCC, 0xCC, 0xCC);
  UINT m_textFormat = DT_BOTTOM | DT_SINGLELINE;
  HFONT m_font = nullptr;
  HFONT m_hoverFont = nullptr;
  int m_xMargin = 0;
  int m_yMargin = 0;
  int m_spacing = 0;
  int m_lineSpacing = 20;
  LPCWSTR m_cursor = reinterpret_cast<LPCWSTR>(IDC_ARROW);
  platform::CStringA m_skin;
  int m_shadow = 0;
  int m_gdiplus = 0;
  int m_gdiplusCalcText = 0;
  int m_yaheiResizeDisable = 0;
  int m_textRenderingHint = 0;
  COLORREF m_crShadow = RGB(1, 1, 1);
  int m_bgAlpha = 255;
  int m_textAlpha = 254;
  int m_gdiplusBg = 0;
  DWORD m_textFormatEx = 0;
  platform::CStringA m_name;
};

// The six colours a style can be given from outside its XML.
struct LqStyleColors {
  COLORREF bg;
  COLORREF bgHover;
  COLORREF text;
  COLORREF textHover;
  COLORREF textDisabled;
  COLORREF shadow;
};

// Colour overrides by style name, copied into a style when it loads. The
// program adds none, so its styles keep their own colours.
class LqStyleColorTable {
 public:
  static LqStyleColorTable& Instance();
  void Set(const char* styleName, const LqStyleColors& colors) { m_colors[styleName] = colors; }
  const LqStyleColors* Find(const char* styleName) const;
  void Clear() { m_colors.clear(); }

 private:
  LqStyleColorTable() = default;
  std::unordered_map<std::string, LqStyleColors> m_colors;
};

class LqStylePool {
 public:
  static LqStylePool& Instance();
  // The style of the name, else the style "" (made with default settings
  // when the map lacks it). Never null.
  LqStyle* Find(const char* name);

  // Empties the map and adds the style "".
  void Reset();
  // A new style in the map, or null when the name is taken.
  LqStyle* Add(const char* name);
  BOOL Contains(const char* name) const;

 private:
  LqStylePool() = default;
  std::unordered_map<std::string, std::unique_ptr<LqStyle>> m_styles;
};

// Replaces the style map with the "class" elements of every "xml" text of
// the id (root "style"; first definition of a name winning; "" cannot be
// redefined). FALSE only when no source has the id.
BOOL LoadStylePool(UINT id);
