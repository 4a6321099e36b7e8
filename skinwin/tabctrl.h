// The tab control: a strip of skinned tabs and, below or beside it, one
// page at a time. Each page is a "tab" element, a dialog container with a
// title. Clicking a tab selects its page after asking the host (code 5,
// which may refuse); moving over the tabs highlights them and tells the
// host (code 10). Hit tests, region redraws, lookups by command id and
// the real child windows go to the selected page. Part of
// skinwin/skinwin.h.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "skinwin/containers.h"

// "tab": a page of a tab control, placed over the whole page area whatever
// its own "pos"; "hide" keeps its tab out of the strip.
class CLqTab : public CLqDialog {
 public:
  const char* GetTagName() const override { return "tab"; }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;

  BOOL IsHidden() const { return m_hidden; }
  const platform::CStringW& GetTitle() const { return m_title; }

 private:
  platform::CStringW m_title;
  int m_hidden = 0;
};

// Tab alignments.
enum : int { LqTabAlignTop = 0, LqTabAlignLeft = 1 };

class CLqTabCtrl : public CLqContainerWnd {
 public:
  CLqTabCtrl() = default;
  // The pages are deleted with the control.
  ~CLqTabCtrl() override;

  const char* GetTagName() const override { return "tabctrl"; }
  // The window-object loading, then one page for each "tab" child (other
  // elements are skipped): the first page not hidden is shown, every
  // other one hidden.
  BOOL LoadXml(TiXmlElement* element) override;
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  // The hand while a tab is hovered, else the arrow.
  void OnSetCursor() override;
  void SetContainer(HWND container) override;
  // 0 outside the rect; the control itself over the strip; else the
  // selected page's answer.
  int HitTest(int x, int y, int flag) override;
  // The control (frame and strip); when it drew, the selected page.
  BOOL RedrawRegion(HDC dc, HRGN region) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // Each page in order: the page itself, else its own search.
  CLqWindow* FindChildByCmdId(int cmdId) override;
  // The selected page's real windows by show, every other page's hidden.
  void ShowRealWindows(BOOL show) override;

  // The tab of the page: its slot in the strip counts the pages before it
  // that are not hidden. FALSE for an index outside the pages.
  BOOL GetTabRect(int index, RECT* out) const;
  // Asks the host (code 5); a refusal changes nothing and answers FALSE.
  // The selected index itself answers TRUE, an index outside the pages
  // FALSE; otherwise the old page is hidden and the new one shown and
  // placed over the page area.
  BOOL SetCurSel(int index);
  // The page, or null for a negative index or one beyond the last page.
  CLqTab* TabAt(int index) const;

  int GetCurSel() const { return m_selected; }
  int GetHoverTab() const { return m_hover; }
  int GetPageCount() const { return int(m_pages.size()); }
  RECT GetPageArea() const { return m_pageArea; }
  // (cx, cy): the tab skin's size with a non-zero "tabwidth" and
  // "tabheight" in its place.
  SIZE TabSize() const;
  int GetAlignment() const { return m_alignment; }
  COLORREF GetTabTextColor() const { return m_tabTextColor; }
  HFONT GetSelectedFont() const { return m_selectedFont; }

 protected:
  // A title into the rect: one line, or one character per line with
  // "vertfont".
  void PaintTab(HDC dc, const RECT& rect, const platform::CStringW& title);

 private:
  void DestroyPages();
  void PaintStrip(HDC dc);
  void PaintVerticalTitle(HDC dc, const RECT& rect, const platform::CStringW& title);
  void DrawTitleText(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);
  // The rect with the strip taken off: where the frame is drawn.
  RECT FrameRect() const;
  void LayOutPages(const WINDOWPOS& pos);
  // The first page not hidden and not selected whose tab holds the point,
  // or -1.
  int TabUnder(POINT p) const;
  // Code 5 or 10; answers the receiver's cancel flag.
  int Notify(UINT code, int newIndex, int oldIndex);
  void InvalidateTab(int index);

  std::vector<CLqTab*> m_pages;  // owned
  int m_hover = -1;
  int m_selected = 0;
  int m_tabSpacing = 0;
  int m_stripOffset = 0;
  int m_frameOffset = 0;
  int m_tabWidth = 0;
  int m_tabHeight = 0;
  int m_verticalTitles = 0;
  platform::CStringA m_tabSkin;
  platform::CStringA m_frameSkin;
  platform::CStringA m_iconSkin;
  platform::CStringA m_splitterSkin;
  RECT m_pageArea = {0, 0, 0, 0};
  int m_iconX = 0;
  int m_iconY = 0;
  int m_textX = 0;
  int m_textY = 0;
  int m_alignment = LqTabAlignTop;
  COLORREF m_tabTextColor = COLORREF(0xFFFFFFFF);
  HFONT m_selectedFont = nullptr;  // the font pool's
  RECT m_charBoxes[10] = {};
};
