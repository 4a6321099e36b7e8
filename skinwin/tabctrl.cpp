/*
 * Builds the pages of a tab control from XML, lays them out, paints the strip and switches between
 * pages. The pages sit in one owned list that the selected and hovered indexes refer to, with
 * hidden pages counted. A position message sets the control's rect and derives the page area from
 * it, which later page switches and hit tests use, so layout has to come first. Painting and mouse
 * handling take tab places from the same GetTabRect, so what is drawn is what can be clicked.
 * Skins and the style are looked up at each use instead of being kept.
 */
#include "skinwin/tabctrl.h"

#include <tinyxml.h>

#include <cstring>
#include <new>
#include <vector>

#include "skinwin/fonts.h"
#include "skinwin/notify.h"
#include "skinwin/skins.h"
#include "skinwin/styles.h"
#include "skinwin/values.h"

namespace {

// DT_CENTER, DT_VCENTER, DT_SINGLELINE, DT_TABSTOP, DT_NOPREFIX and
// DT_END_ELLIPSIS, as the strip has always drawn its titles.
constexpr UINT kTitleFormat = 0x88A5;
constexpr UINT kCharFormat = DT_SINGLELINE | DT_VCENTER | DT_CENTER;

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// Right and bottom edges are outside, so two tabs that touch never both claim a pixel.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

RECT Moved(RECT r, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

}  // namespace

// ---- "tab" ----

HRESULT CLqTab::SetAttribute(const char* name, const char* value, BOOL loading) {
  // Names the dialog base accepts stop here; only the rest are compared with the page's own two.
  HRESULT hr = CLqDialog::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "title")) m_title = platform::Utf8ToWide(value ? value : "");
  else if (Is(name, "hide")) m_hidden = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

// ---- "tabctrl" ----

CLqTabCtrl::~CLqTabCtrl() {
  DestroyPages();
}

void CLqTabCtrl::DestroyPages() {
  std::vector<CLqTab*> pages;
  // The member list is emptied before any page hears WM_DESTROY, so code reached from a page finds
  // no half-deleted entries, and a second call does nothing.
  pages.swap(m_pages);
  for (CLqTab* page : pages) {
    SendObjectMessage(page, WM_DESTROY, 0, 0);
    delete page;
  }
}

BOOL CLqTabCtrl::LoadXml(TiXmlElement* element) {
  // Applies the control's own attributes first, so m_selected already holds "cursel" when the
  // pages are created.
  if (!CLqWindow::LoadXml(element)) return FALSE;
  // Drops the pages of an earlier load by way of this object's own WM_DESTROY handling.
  SendObjectMessage(this, WM_DESTROY, 0, 0);
  int firstVisible = -1;
  for (TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Is(e->Value(), "tab")) continue;
    CLqTab* page = new (std::nothrow) CLqTab;
    if (!page) continue;
    page->SetParentHandle(m_handle);
    page->SetContainer(m_container);
    page->LoadXml(e);
    // Set after the page's XML so that it overrides any "pos" given there.
    page->SetAttribute("pos", "0,0,-0,-0", TRUE);
    const int index = int(m_pages.size());
    if (firstVisible < 0 && !page->IsHidden()) {
      firstVisible = index;
      SendObjectMessage(page, WM_SHOWWINDOW, 1, 0);
      // Moves the default selection off hidden leading pages: with page 0 hidden and page 1 not,
      // m_selected becomes 1.
      if (m_selected == 0) m_selected = index;
    } else {
      SendObjectMessage(page, WM_SHOWWINDOW, 0, 0);
    }
    m_pages.push_back(page);
  }
  CLqTab* selected = TabAt(m_selected);
  // A "cursel" that names a hidden page gives way to the first visible one; with every page hidden
  // it stays.
  if (selected && selected->IsHidden() == 1 && firstVisible >= 0 && m_selected > 0) m_selected = firstVisible;
  // A "cursel" that names no page is no selection: the page shown, the
  // first visible one, is the selected one, painted and hit-tested.
  if (!selected) m_selected = firstVisible >= 0 ? firstVisible : 0;
  return TRUE;
}

HRESULT CLqTabCtrl::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqContainerWnd::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  struct IntField {
    const char* name;
    int CLqTabCtrl::*field;
  };
  // Maps names to integer members. The comparison is case-sensitive here and below, so "Selfont"
  // needs its capital S.
  static const IntField kInts[] = {
      {"cursel", &CLqTabCtrl::m_selected},      {"tabwidth", &CLqTabCtrl::m_tabWidth},
      {"tabheight", &CLqTabCtrl::m_tabHeight},  {"tabpos", &CLqTabCtrl::m_stripOffset},
      {"tabspacing", &CLqTabCtrl::m_tabSpacing}, {"vertfont", &CLqTabCtrl::m_verticalTitles},
      {"framepos", &CLqTabCtrl::m_frameOffset},  {"icon-x", &CLqTabCtrl::m_iconX},
      {"icon-y", &CLqTabCtrl::m_iconY},          {"text-x", &CLqTabCtrl::m_textX},
      {"text-y", &CLqTabCtrl::m_textY},
  };
  for (const IntField& f : kInts) {
    if (Is(name, f.name)) {
      this->*f.field = LqStrToInt(value);
      return S_OK;
    }
  }
  if (Is(name, "tabskin")) {
    m_tabSkin = value;
  } else if (Is(name, "frameskin")) {
    m_frameSkin = value;
  } else if (Is(name, "iconskin")) {
    m_iconSkin = value;
  } else if (Is(name, "splitterskin")) {
    m_splitterSkin = value;
  } else if (Is(name, "tabtext")) {
    m_tabTextColor = ParseHexColor(value);
  } else if (Is(name, "Selfont")) {
    m_selectedFont = LqFontPool::Instance().GetFont(WORD(HexToInt(value) & 0xFFFF));
  } else if (Is(name, "tabalign")) {
    if (Is(value, "top")) m_alignment = LqTabAlignTop;
    else if (Is(value, "left")) m_alignment = LqTabAlignLeft;
    else return E_FAIL;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

void CLqTabCtrl::SetContainer(HWND container) {
  CLqContainerWnd::SetContainer(container);
  // Pages hold the container themselves, so a change must be passed on; pages created later get it
  // in LoadXml.
  for (CLqTab* page : m_pages) page->SetContainer(container);
}

CLqTab* CLqTabCtrl::TabAt(int index) const {
  return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)] : nullptr;
}

// Each axis is overridden separately: an 80 by 24 skin with "tabwidth" 100 and no "tabheight"
// gives 100 by 24.
SIZE CLqTabCtrl::TabSize() const {
  SIZE s = {0, 0};
  if (CLqSkinBase* skin = LqSkinMap::FindSkin(m_tabSkin)) s = skin->GetSkinSize();
  if (m_tabWidth) s.cx = m_tabWidth;
  if (m_tabHeight) s.cy = m_tabHeight;
  return s;
}

// With "tabwidth" 80, "tabspacing" 2, "tabpos" 10 and page 1 hidden, page 2 has one visible tab
// before it and starts (80 + 2) * 1 + 10 = 92 right of the control. A hidden page gets a rect as
// well, the one the next visible page uses, so callers must test IsHidden themselves.
BOOL CLqTabCtrl::GetTabRect(int index, RECT* out) const {
  if (!TabAt(index) || !out) return FALSE;
  int before = 0;
  for (int i = 0; i < index; ++i) {
    if (!m_pages[size_t(i)]->IsHidden()) ++before;
  }
  const SIZE s = TabSize();
  RECT r = {m_rect.left, m_rect.top, m_rect.left + s.cx, m_rect.top + s.cy};
  // The step is the attribute, not the skin's size.
  if (m_alignment == LqTabAlignLeft) OffsetRect(&r, 0, (m_tabHeight + m_tabSpacing) * before + m_stripOffset);
  else OffsetRect(&r, (m_tabWidth + m_tabSpacing) * before + m_stripOffset, 0);
  *out = r;
  return TRUE;
}

// "framepos" shifts the edge next to the strip: a strip 24 high with -1 starts the frame 23 below
// the top, overlapping the tabs by a pixel.
RECT CLqTabCtrl::FrameRect() const {
  const SIZE s = TabSize();
  RECT r = m_rect;
  if (m_alignment == LqTabAlignLeft) r.left += s.cx + m_frameOffset;
  else r.top += s.cy + m_frameOffset;
  return r;
}

void CLqTabCtrl::LayOutPages(const WINDOWPOS& pos) {
  // Comes first because FrameRect works from the m_rect set here.
  PlaceAt(pos);
  const LqStyle* style = GetClassStyle();
  m_pageArea = FrameRect();
  InflateRect(&m_pageArea, -style->GetXMargin(), -style->GetYMargin());
  // Hidden and unselected pages are placed too. Each gets a copy of pos, keeping its other fields,
  // with the page area as its rectangle.
  for (CLqTab* page : m_pages) {
    WINDOWPOS p = pos;
    p.x = m_pageArea.left;
    p.y = m_pageArea.top;
    p.cx = m_pageArea.right - m_pageArea.left;
    p.cy = m_pageArea.bottom - m_pageArea.top;
    SendObjectMessage(page, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
  }
}

// The send is synchronous, so the record may live on the stack and the host's cancel value is
// there on return. With no live container the answer is 0, which SetCurSel takes as consent.
int CLqTabCtrl::Notify(UINT code, int newIndex, int oldIndex) {
  if (!m_container || !IsWindow(m_container)) return 0;
  LqNmTab record = {};
  record.hdr.hwndFrom = m_container;
  record.hdr.idFrom = UINT_PTR(GetDlgCtrlID(m_container));
  record.hdr.code = code;
  record.cmdId = m_cmdId;
  record.newIndex = newIndex;
  record.oldIndex = oldIndex;
  record.cancel = 0;
  SendMessageW(m_container, WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
  return record.cancel;
}

void CLqTabCtrl::InvalidateTab(int index) {
  RECT r;
  if (GetTabRect(index, &r)) NotifyInvalidateRect(r);
}

int CLqTabCtrl::TabUnder(POINT p) const {
  for (int i = 0; i < int(m_pages.size()); ++i) {
    // The selected tab is passed over, so clicking it does not ask the host and hovering it counts
    // as hovering no tab.
    if (m_pages[size_t(i)]->IsHidden() || i == m_selected) continue;
    RECT r;
    if (GetTabRect(i, &r) && Contains(r, p)) return i;
  }
  return -1;
}

BOOL CLqTabCtrl::SetCurSel(int index) {
  // The host is asked before the index is checked, so it also hears of the current index and of
  // ones outside the pages.
  if (Notify(LqNotifyTabChanging, index, m_selected)) return FALSE;
  if (index == m_selected) return TRUE;
  CLqTab* next = TabAt(index);
  if (!next) return FALSE;
  // Both tabs change their look, so both are invalidated, the old one while m_selected still names
  // it.
  InvalidateTab(m_selected);
  InvalidateTab(index);
  if (CLqTab* old = TabAt(m_selected)) SendObjectMessage(old, WM_SHOWWINDOW, 0, 0);
  m_selected = index;
  SendObjectMessage(next, WM_SHOWWINDOW, 1, 0);
  // The new page is placed from the area of the last layout; before any layout that area is empty.
  WINDOWPOS p = {};
  p.x = m_pageArea.left;
  p.y = m_pageArea.top;
  p.cx = m_pageArea.right - m_pageArea.left;
  p.cy = m_pageArea.bottom - m_pageArea.top;
  SendObjectMessage(next, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
  NotifyInvalidateRect(m_pageArea);
  return TRUE;
}

void CLqTabCtrl::OnSetCursor() {
  // m_hover is -1 over the selected tab, so that tab shows the arrow.
  SetCursor(LoadCursorW(nullptr, m_hover >= 0 ? IDC_HAND : IDC_ARROW));
}

int CLqTabCtrl::HitTest(int x, int y, int flag) {
  const POINT p = {x, y};
  if (!Contains(m_rect, p)) return 0;
  // The page area lies inside the frame by the style's margins, so the band between them belongs
  // to the control, as the strip does.
  if (!Contains(m_pageArea, p)) return m_handle;
  CLqTab* page = TabAt(m_selected);
  return page ? page->HitTest(x, y, flag) : m_handle;
}

BOOL CLqTabCtrl::RedrawRegion(HDC dc, HRGN region) {
  if (!CLqContainerWnd::RedrawRegion(dc, region)) return FALSE;
  // The page draws after the control, so it ends up on top of the frame.
  if (CLqTab* page = TabAt(m_selected)) page->RedrawRegion(dc, region);
  return TRUE;
}

CLqWindow* CLqTabCtrl::FindChildByCmdId(int cmdId) {
  // Searches hidden and unselected pages as well, so a control can be found before its page is
  // ever shown.
  for (CLqTab* page : m_pages) {
    if (page->GetCmdId() == cmdId) return page;
    if (CLqWindow* found = page->FindChildByCmdId(cmdId)) return found;
  }
  return nullptr;
}

void CLqTabCtrl::ShowRealWindows(BOOL show) {
  for (int i = 0; i < int(m_pages.size()); ++i) m_pages[size_t(i)]->ShowRealWindows(i == m_selected ? show : FALSE);
}

void CLqTabCtrl::DrawTitleText(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
  const LqStyle* style = GetClassStyle();
  int drawn = 0;
  if (style->GetShadow())
    drawn = DrawShadowTextDynamic(dc, text, length, rect, format, GetTextColor(dc), style->GetShadowColor(), 2, 2);
  // Reached without a shadow and also when the shadow call answers 0, so the title still appears.
  if (!drawn) DrawTextW(dc, text, length, rect, format);
}

// Measures each character, then draws them as a column centred in the rect. Three characters 12 by
// 16 make a block 3 * 16 + 2 = 50 high; in a rect from 0 to 100 it starts at 25, and the
// characters begin at 25, 42 and 59.
void CLqTabCtrl::PaintVerticalTitle(HDC dc, const RECT& rect, const platform::CStringW& title) {
  const int n = title.GetLength();
  // The code below reads boxes[0], so an empty title must leave here.
  if (n <= 0) return;
  // Titles of up to ten characters use the object's own boxes.
  std::vector<RECT> more;
  RECT* boxes = m_charBoxes;
  if (n > int(sizeof(m_charBoxes) / sizeof(m_charBoxes[0]))) {
    more.resize(size_t(n));
    boxes = more.data();
  }
  LqFontPool& pool = LqFontPool::Instance();
  const bool wide = pool.IsYaHeiDefault() != FALSE;
  // With this default font the measured heights are replaced by one computed height. It depends on
  // the font selected in dc, so the caller selects the font first.
  const int wideHeight =
      wide ? pool.DefaultFontSize() + pool.HeightDeltaOf(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT))) : 0;
  int blockWidth = 0, blockHeight = 0;
  for (int i = 0; i < n; ++i) {
    RECT& box = boxes[i];
    box = RECT{0, 0, 0, 0};
    const WCHAR c = title.GetAt(i);
    DrawTextW(dc, &c, 1, &box, DT_CALCRECT);
    if (wide) box.bottom = box.top + wideHeight;
    if (box.right - box.left > blockWidth) blockWidth = box.right - box.left;
    blockHeight += box.bottom - box.top;
  }
  // One pixel between neighbouring characters, matching the extra pixel in each step of the
  // drawing loop.
  blockHeight += n - 1;
  const int left = (rect.left + rect.right) / 2 - blockWidth / 2;
  const int top = (rect.top + rect.bottom) / 2 - blockHeight / 2;
  // The cell keeps the first character's size for the whole column; only its vertical place moves,
  // by each character's own height.
  RECT cell = {left, top, left + (boxes[0].right - boxes[0].left), top + (boxes[0].bottom - boxes[0].top) + 1};
  for (int i = 0; i < n; ++i) {
    const WCHAR c = title.GetAt(i);
    RECT r = cell;
    DrawTitleText(dc, &c, 1, &r, kCharFormat);
    OffsetRect(&cell, 0, boxes[i].bottom - boxes[i].top + 1);
  }
}

void CLqTabCtrl::PaintTab(HDC dc, const RECT& rect, const platform::CStringW& title) {
  if (m_verticalTitles) {
    PaintVerticalTitle(dc, rect, title);
    return;
  }
  RECT r = rect;
  DrawTitleText(dc, title, title.GetLength(), &r, kTitleFormat);
}

// Draws the frame, then the splitters and unselected tabs, and the selected tab last so that it
// covers its neighbours where they overlap.
void CLqTabCtrl::PaintStrip(HDC dc) {
  const RECT frame = FrameRect();
  if (CLqSkinBase* skin = LqSkinMap::FindSkin(m_frameSkin))
    skin->Draw(dc, frame.left, frame.top, frame.right, frame.bottom, 0);

  const LqStyle* style = GetClassStyle();
  SetBkMode(dc, TRANSPARENT);
  // The caller's colour and font are kept here and put back at the end, since the page draws next
  // on the same dc.
  const COLORREF oldColor = GetTextColor(dc);
  const HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
  // The control's "tabtext" wins over its own text colour, and that over the style's; if none is
  // set, the dc keeps its colour.
  COLORREF color = m_tabTextColor != LqNoColor ? m_tabTextColor : m_crText != LqNoColor ? m_crText : style->GetTextColor();
  if (color != LqNoColor) SetTextColor(dc, color);
  const bool styleFont = style->GetFont() != nullptr;
  if (styleFont) SelectObject(dc, style->GetFont());

  CLqSkinBase* tabSkin = LqSkinMap::FindSkin(m_tabSkin);
  CLqSkinBase* iconSkin = LqSkinMap::FindSkin(m_iconSkin);
  CLqSkinBase* splitter = LqSkinMap::FindSkin(m_splitterSkin);
  // Counts the visible tabs not yet passed, which tells the last one even when hidden pages follow
  // it.
  int remaining = 0;
  for (CLqTab* page : m_pages) {
    if (!page->IsHidden()) ++remaining;
  }
  for (int i = 0; i < int(m_pages.size()); ++i) {
    CLqTab* page = m_pages[size_t(i)];
    if (page->IsHidden()) continue;
    RECT tab;
    GetTabRect(i, &tab);
    // A splitter after every visible tab but the last, the selected one's
    // included.
    if (splitter && remaining > 1) {
      const SIZE s = splitter->GetSkinSize();
      RECT r;
      if (m_alignment == LqTabAlignLeft) {
        r = RECT{tab.left, tab.bottom, tab.right, tab.bottom + m_tabSpacing};
        const int shrink = (r.bottom - r.top - s.cy) / 2;
        r.top += shrink;
        r.bottom -= shrink;
      } else {
        r = RECT{tab.right, tab.top, tab.right + m_tabSpacing, tab.bottom};
        // Centres the splitter in the gap: with a tab ending at 80, a spacing of 10 and a splitter
        // 4 wide, shrink is 3 and it is drawn from 83 to 87.
        const int shrink = (r.right - r.left - s.cx) / 2;
        r.left += shrink;
        r.right -= shrink;
      }
      splitter->Draw(dc, r.left, r.top, r.right, r.bottom, -1);
    }
    --remaining;
    // Skipped only after the splitter and the count, so the selected tab still has its share in
    // both.
    if (i == m_selected) continue;
    if (tabSkin) tabSkin->Draw(dc, tab.left, tab.top, tab.right, tab.bottom, i == m_hover ? 1 : 0);
    if (iconSkin) {
      const RECT r = Moved(tab, m_iconX, m_iconY);
      // The page index picks the icon, so hidden pages use up an icon number too.
      iconSkin->Draw(dc, r.left, r.top, r.right, r.bottom, i);
    }
    PaintTab(dc, Moved(tab, m_textX, m_textY), page->GetTitle());
  }

  // The selected title takes the style's hover colour, and its hover font only when the style has
  // no plain font. "Selfont", applied below, outranks both.
  if (style->GetHoverFont() && !styleFont) SelectObject(dc, style->GetHoverFont());
  if (style->GetHoverTextColor() != LqNoColor) SetTextColor(dc, style->GetHoverTextColor());
  CLqTab* selected = TabAt(m_selected);
  if (selected && !selected->IsHidden()) {
    RECT tab;
    GetTabRect(m_selected, &tab);
    if (tabSkin) tabSkin->Draw(dc, tab.left, tab.top, tab.right, tab.bottom, 2);
    if (iconSkin) {
      const RECT r = Moved(tab, m_iconX, m_iconY);
      iconSkin->Draw(dc, r.left, r.top, r.right, r.bottom, m_selected);
    }
    HGDIOBJ before = m_selectedFont ? SelectObject(dc, m_selectedFont) : nullptr;
    PaintTab(dc, Moved(tab, m_textX, m_textY), selected->GetTitle());
    if (before) SelectObject(dc, before);
  }
  SetTextColor(dc, oldColor);
  if (oldFont) SelectObject(dc, oldFont);
}

BOOL CLqTabCtrl::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  const POINT p = platform::CPoint::FromLParam(lp);
  switch (msg) {
    case WM_PAINT:
      PaintStrip(reinterpret_cast<HDC>(wp));
      break;
    case WM_WINDOWPOSCHANGED:
      if (lp) LayOutPages(*reinterpret_cast<const WINDOWPOS*>(lp));
      break;
    case WM_DESTROY:
      DestroyPages();
      break;
    case WM_LBUTTONDOWN: {
      const int index = TabUnder(p);
      if (index >= 0) SetCurSel(index);
      break;
    }
    case WM_MOUSEMOVE: {
      const int index = TabUnder(p);
      // The tab under the pointer is repainted on every move, before the test for a change.
      if (index >= 0) InvalidateTab(index);
      if (index == m_hover) break;
      const int old = m_hover;
      if (old >= 0) InvalidateTab(old);
      // The host is told before m_hover changes, so GetHoverTab still answers the old index during
      // the call. After a click selects the hovered tab, the next move over it reports -1.
      Notify(LqNotifyTabHover, index, old);
      m_hover = index;
      break;
    }
    case WM_MOUSELEAVE:
      // Without a hovered tab there is nothing to repaint or report.
      if (m_hover >= 0) {
        const int old = m_hover;
        InvalidateTab(old);
        Notify(LqNotifyTabHover, -1, old);
        m_hover = -1;
      }
      break;
    case WM_SHOWWINDOW:
      if (wp) ModifyState(0, LqStateHidden);
      else ModifyState(LqStateHidden, 0);
      // Only the selected page follows the control's visibility; showing the others would put
      // several pages in the same area.
      if (CLqTab* page = TabAt(m_selected)) SendObjectMessage(page, WM_SHOWWINDOW, wp, 0);
      break;
    default:
      return CLqContainerWnd::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}
