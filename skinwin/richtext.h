// Rich text: a window object whose element holds a small markup (line
// breaks, bold, italic, underline, size steps, colours, offsets, vertical
// alignment of mixed sizes, and links), laid out from left to right with
// breaks at any character and drawn with GDI at every paint. A click on a
// link reaches the host as a click notification with the link's id. Part
// of skinwin/skinwin.h.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "skinwin/object.h"
#include "skinwin/styles.h"

class TiXmlNode;

// A link of the last layout: its text, id (0 without "id"), rect in the
// container's coordinates and its own colours (six hexadecimal digits,
// empty for none).
struct LqRichTextLink {
  platform::CStringW text;
  int id = 0;
  RECT rect = {0, 0, 0, 0};
  platform::CStringA color;
  platform::CStringA hoverColor;
};

// The layout rect of rich text while the default face is the wide face: d
// is the default-key font's height delta, defaultSize the default font's
// absolute height. Bottom-aligned markup moves up by 3d + 3 and is kept at
// least defaultSize + 3d + 4 high; vertically centred markup stays; other
// markup moves up by 3d + 3.
void LqAdjustRichTextRect(RECT* rect, UINT format, int d, int defaultSize);

class CLqRichText : public CLqWindow {
 public:
  CLqRichText();
  ~CLqRichText() override;

  const char* GetTagName() const override { return "richtext"; }
  // The window-object loading; the links are forgotten and the markup
  // becomes a copy of the element.
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  // The hand over a link (always with "forcecursor"), else the arrow.
  void OnSetCursor() override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

  const std::vector<LqRichTextLink>& GetLinks() const { return m_links; }
  BOOL AreLinksBuilt() const { return m_linksBuilt; }
  // Index into the links, -1 for none.
  int GetHoveredLink() const { return m_hovered; }
  int GetPressedLink() const { return m_pressed; }
  WORD GetDefaultFontKey() const { return m_defaultFontKey; }
  const LqStyle& GetLinkStyle() const { return m_linkStyle; }
  BOOL IsAdjusted() const { return m_adjusted; }
  int GetForceHandCursor() const { return m_forceHandCursor; }
  int GetWideFaceCorrection() const { return m_wideFaceCorrection; }

 private:
  // Where the layout stands and what it does.
  struct Pen {
    int x;
    int y;
  };
  enum Mode { kTop = 1, kCentre = 2, kBottom = 3 };
  struct Layout {
    HDC dc;
    int left;        // the object's left + "x-margin": where lines start
    int rightLimit;  // the object's right - "x-margin"
    int lineWidth;   // the object's width - 2 x "x-margin"
    int lineSpacing;
    int spacing;
  };

  void Paint(HDC dc);
  Layout MakeLayout(HDC dc) const;
  void LayOut(const Layout& l, const TiXmlNode* node, WORD key, Pen& pen, bool measureOnly, Mode mode);
  void TextRun(const Layout& l, const WCHAR* text, int length, WORD key, Pen& pen, bool measureOnly, Mode mode);
  void LinkRun(const Layout& l, const TiXmlNode* element, WORD key, Pen& pen, bool measureOnly, Mode mode);
  void LineBreak(const Layout& l, Pen& pen) const;
  // How far text of the key is raised in the mode.
  int Raise(WORD key, Mode mode) const;
  void DrawLinks(HDC dc);
  void ForgetLinks();
  int LinkAt(POINT p) const;
  void InvalidateLink(int index);
  void SendLinkClick(int index);

  std::unique_ptr<TiXmlNode> m_markup;
  WORD m_defaultFontKey = 0;
  LqStyle m_linkStyle;
  BOOL m_linksBuilt = FALSE;
  int m_hovered = -1;
  int m_pressed = -1;
  BOOL m_adjusted = FALSE;
  int m_forceHandCursor = 0;
  int m_wideFaceCorrection = 1;
  std::vector<LqRichTextLink> m_links;
  // The link that the drawing layout reaches next once the links are built.
  size_t m_nextLink = 0;
};
