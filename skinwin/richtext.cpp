/*
 * Lays out and draws a small markup tree by recursion: LayOut carries one pen through the nodes,
 * switches font and colour per tag, and hands text to TextRun and links to LinkRun. The first
 * paint records where each link lands; later paints reuse those rectangles, and the mouse messages
 * test against them, so no link can be hovered or clicked before a paint has run. Moving the
 * object or loading new markup forgets the links, and the next paint collects them again.
 * DrawLinks draws the link texts after the layout, because their look depends on the hover state.
 */
#include "skinwin/richtext.h"

#include <tinyxml.h>

#include <cstring>
#include <vector>

#include "skinwin/fonts.h"
#include "skinwin/notify.h"
#include "skinwin/values.h"

namespace {

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// Markup tags compare without regard to case.
bool TagIs(const char* tag, const char* name) {
  return tag && lstrcmpiA(tag, name) == 0;
}

// The height is signed, as GDI keeps it, so callers that compare two fonts must take the absolute
// difference. A missing font counts as 0.
int LogFontHeight(HFONT font) {
  LOGFONTW lf = {};
  if (!font || GetObjectW(font, sizeof(lf), &lf) != int(sizeof(lf))) return 0;
  return lf.lfHeight;
}

void SelectPoolFont(HDC dc, WORD key) {
  if (HFONT font = LqFontPool::Instance().GetFont(key)) SelectObject(dc, font);
}

SIZE Extent(HDC dc, const WCHAR* text, int length) {
  SIZE s = {0, 0};
  if (length > 0) GetTextExtentPoint32W(dc, text, length, &s);
  return s;
}

}  // namespace

// With d = 2 and defaultSize = 12, bottom-aligned text moves up by 9 and needs 12 + 6 + 4 = 22
// pixels; a rectangle 15 high has its bottom pushed down by 7.
void LqAdjustRichTextRect(RECT* rect, UINT format, int d, int defaultSize) {
  if (format & DT_BOTTOM) {
    OffsetRect(rect, 0, -(3 * d + 3));
    const int least = defaultSize + 3 * d + 4;
    if (rect->bottom - rect->top < least) rect->bottom += least - (rect->bottom - rect->top);
  } else if (!(format & DT_VCENTER)) {
    OffsetRect(rect, 0, -(3 * d + 3));
  }
}

// The nameless placeholder matches no tag, so Paint can walk the markup even before anything is
// loaded.
CLqRichText::CLqRichText() : m_markup(new TiXmlElement("")) {}

// Defined here because the header only forward-declares the node type that the smart pointer
// deletes.
CLqRichText::~CLqRichText() = default;

// The hovered and pressed values are indices into the list, so they must be reset together with
// it.
void CLqRichText::ForgetLinks() {
  m_links.clear();
  m_linksBuilt = FALSE;
  m_hovered = -1;
  m_pressed = -1;
}

// When the base loading fails, the old markup and links stay in use. The clone makes later paints
// independent of the lifetime of the caller's document.
BOOL CLqRichText::LoadXml(TiXmlElement* element) {
  if (!CLqWindow::LoadXml(element)) return FALSE;
  ForgetLinks();
  m_markup.reset(element->Clone());
  return TRUE;
}

// The base class sees each name first; the names below are tried only when it refuses. The link
// style is held as a copy.
HRESULT CLqRichText::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "defaultfont")) m_defaultFontKey = WORD(HexToInt(value) & 0xFFFF);
  else if (Is(name, "linkclass")) m_linkStyle = *LqStylePool::Instance().Find(value);
  else if (Is(name, "forcecursor")) m_forceHandCursor = LqStrToInt(value);
  else if (Is(name, "adjustpos")) m_adjusted = LqStrToInt(value) != 0;
  else if (Is(name, "autoadjustyahei")) m_wideFaceCorrection = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

void CLqRichText::OnSetCursor() {
  SetCursor(LoadCursorW(nullptr, (m_hovered >= 0 || m_forceHandCursor) ? IDC_HAND : IDC_ARROW));
}

CLqRichText::Layout CLqRichText::MakeLayout(HDC dc) const {
  const LqStyle* style = GetClassStyle();
  const int xm = style->GetXMargin();
  Layout l;
  l.dc = dc;
  l.left = m_rect.left + xm;
  l.rightLimit = m_rect.right - xm;
  l.lineWidth = m_rect.right - m_rect.left - 2 * xm;
  l.lineSpacing = style->GetLineSpacing();
  l.spacing = style->GetSpacing();
  return l;
}

void CLqRichText::LineBreak(const Layout& l, Pen& pen) const {
  pen.x = l.left;
  pen.y += l.lineSpacing;
}

// Compares the key's font with the font of its low byte, which is the same key without the size
// step in the high byte. Heights of -18 and -12 differ by 6: the text is raised by 6 in bottom
// mode, 3 in centre mode and 0 in top mode.
int CLqRichText::Raise(WORD key, Mode mode) const {
  if (mode == kTop) return 0;
  LqFontPool& pool = LqFontPool::Instance();
  int d = LogFontHeight(pool.GetFont(key)) - LogFontHeight(pool.GetFont(WORD(key & 0xFF)));
  if (d < 0) d = -d;
  return mode == kCentre ? d / 2 : d;
}

// Measures with the font selected in the DC, so the caller must have selected the key's font. With
// lines from 0 to 100, the pen at 70 and ten characters 10 wide, three go on this line and seven
// on the next, leaving the pen at 70 plus the spacing. Empty text still adds the spacing.
void CLqRichText::TextRun(const Layout& l, const WCHAR* text, int length, WORD key, Pen& pen, bool measureOnly,
                          Mode mode) {
  int lastWidth = 0;
  while (length > 0) {
    // The longest prefix whose end stays within the right limit: GDI's
    // count of what fits, checked by measuring the prefix itself.
    const int room = l.rightLimit - pen.x;
    int fit = 0;
    if (room >= 0) {
      SIZE whole = {0, 0};
      if (!GetTextExtentExPointW(l.dc, text, length, room, &fit, nullptr, &whole)) fit = 0;
      if (fit > length) fit = length;
      if (fit < 0) fit = 0;
      while (fit > 0 && Extent(l.dc, text, fit).cx > room) --fit;
    }
    // Not even one character on a fresh line: it goes there anyway, so
    // that the layout ends.
    if (fit == 0 && pen.x == l.left) fit = 1;
    lastWidth = Extent(l.dc, text, fit).cx;
    // Only the drawing is raised; the pen keeps the line's own top for what follows.
    if (!measureOnly && fit > 0) TextOutW(l.dc, pen.x, pen.y - Raise(key, mode), text, fit);
    if (fit == length) break;
    LineBreak(l, pen);
    text += fit;
    length -= fit;
  }
  pen.x += lastWidth + l.spacing;
}

void CLqRichText::LinkRun(const Layout& l, const TiXmlNode* node, WORD key, Pen& pen, bool measureOnly, Mode mode) {
  const TiXmlElement* element = node->ToElement();
  if (m_linksBuilt && !measureOnly && m_nextLink < m_links.size()) {
    // The links draw themselves where the first paint put them; the pen
    // leaves each one as that paint did, so that the text after it keeps
    // its place whatever the link's font or line.
    const RECT& placed = m_links[m_nextLink++].rect;
    pen.x = placed.right + l.spacing;
    // The recorded top already has the raise taken off, so adding it back restores the line: 40
    // raised by 3 was stored as 37 and gives 40 again.
    pen.y = placed.top + Raise(key, mode);
    return;
  }
  const char* utf8 = element->GetText();
  LqRichTextLink link;
  link.text = platform::Utf8ToWide(utf8 ? utf8 : "");
  HGDIOBJ previous = nullptr;
  // The link is measured in its own style's font, then the surrounding text's font is put back for
  // the runs that follow.
  if (HFONT font = m_linkStyle.GetFont()) previous = SelectObject(l.dc, font);
  const SIZE s = Extent(l.dc, link.text, link.text.GetLength());
  if (previous) SelectObject(l.dc, previous);
  // A link is never split: it moves whole to the next line, and one wider than a line runs past
  // the limit.
  if (pen.x + s.cx > l.rightLimit) LineBreak(l, pen);
  const int y = pen.y - Raise(key, mode);
  link.rect = RECT{pen.x, y, pen.x + s.cx, y + s.cy};
  pen.x = link.rect.right + l.spacing;
  // The measuring pass must not record links, since centring shifts them afterwards and the
  // drawing pass would add them a second time.
  if (measureOnly || m_linksBuilt) return;
  link.id = LqStrToInt(element->Attribute("id"));
  const char* color = element->Attribute("color");
  const char* hover = element->Attribute("hover_color");
  link.color = color ? color : "";
  link.hoverColor = hover ? hover : "";
  m_links.push_back(link);
}

// Key and mode are passed by value, so a tag's changes end with its element, while the pen is
// shared and moves on. The DC's font and colour must be restored by hand at the end.
void CLqRichText::LayOut(const Layout& l, const TiXmlNode* node, WORD key, Pen& pen, bool measureOnly, Mode mode) {
  if (const TiXmlText* text = node->ToText()) {
    const platform::CStringW wide = platform::Utf8ToWide(text->Value());
    TextRun(l, wide, wide.GetLength(), key, pen, measureOnly, mode);
    return;
  }
  const TiXmlElement* element = node->ToElement();
  if (!element) return;
  const char* tag = element->Value();
  WORD own = key;
  bool colored = false;
  COLORREF oldColor = 0;
  if (TagIs(tag, "br")) {
    LineBreak(l, pen);
  } else if (TagIs(tag, "b")) {
    own |= 0x4;
  } else if (TagIs(tag, "i")) {
    own |= 0x1;
  } else if (TagIs(tag, "u")) {
    own |= 0x2;
  } else if (TagIs(tag, "s")) {
    // The size goes into the key's high byte by OR: size 2 turns key 0x0004 into 0x0204, and
    // nested sizes merge their bits.
    own = WORD((own | (HexToInt(element->Attribute("size")) << 8)) & 0xFFFF);
  } else if (TagIs(tag, "g")) {
    const char* align = element->Attribute("align");
    if (TagIs(align, "t")) mode = kTop;
    else if (TagIs(align, "c")) mode = kCentre;
    else if (TagIs(align, "b")) mode = kBottom;
  } else if (TagIs(tag, "c")) {
    if (const char* color = element->Attribute("color")) {
      oldColor = SetTextColor(l.dc, ParseHexColor(color));
      colored = true;
    }
  } else if (TagIs(tag, "o")) {
    if (const char* offset = element->Attribute("offset")) {
      pen.x += int(HexToInt(offset));
      if (pen.x > l.rightLimit) {
        // An offset past the right limit wraps over as many lines as it needs. With left 10, limit
        // 110 and the pen at 260, the excess is 150: two lines down, at x = 10 + 50 = 60. The wide
        // type keeps the subtraction and product from overflowing.
        const long long e = (long long)pen.x - l.rightLimit;
        if (l.lineWidth > 0) {
          pen.y += int(l.lineSpacing * ((e + l.lineWidth - 1) / l.lineWidth));
          pen.x = l.left + int(e % l.lineWidth);
        } else {
          // Margins can leave no line width, and the division above would then fail.
          LineBreak(l, pen);
        }
      }
    }
  } else if (TagIs(tag, "a")) {
    LinkRun(l, node, key, pen, measureOnly, mode);
    // Returns before the child loop, because the link's text has been handled already and would be
    // laid out twice.
    return;
  }
  SelectPoolFont(l.dc, own);
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
    LayOut(l, child, own, pen, measureOnly, mode);
  SelectPoolFont(l.dc, key);
  if (colored) SetTextColor(l.dc, oldColor);
}

void CLqRichText::DrawLinks(HDC dc) {
  if (HFONT font = m_linkStyle.GetFont()) SelectObject(dc, font);
  if (IsDisabled(TRUE)) {
    if (m_linkStyle.GetDisabledTextColor() != LqNoColor) SetTextColor(dc, m_linkStyle.GetDisabledTextColor());
  } else if (m_linkStyle.GetTextColor() != LqNoColor) {
    SetTextColor(dc, m_linkStyle.GetTextColor());
  }
  // Taken after the style's font and colour are applied, so each link that differs can return to
  // this base.
  const HGDIOBJ baseFont = GetCurrentObject(dc, OBJ_FONT);
  const COLORREF baseColor = GetTextColor(dc);
  for (int i = 0; i < int(m_links.size()); ++i) {
    const LqRichTextLink& link = m_links[size_t(i)];
    bool changed = false;
    // Hovering overrides the link's own colour: its hover colour comes first, then the style's,
    // then the base colour.
    if (i == m_hovered) {
      if (HFONT hover = m_linkStyle.GetHoverFont()) {
        SelectObject(dc, hover);
        changed = true;
      }
      if (!link.hoverColor.IsEmpty()) {
        SetTextColor(dc, ParseHexColor(link.hoverColor));
        changed = true;
      } else if (m_linkStyle.GetHoverTextColor() != LqNoColor) {
        SetTextColor(dc, m_linkStyle.GetHoverTextColor());
        changed = true;
      }
    } else if (!link.color.IsEmpty()) {
      SetTextColor(dc, ParseHexColor(link.color));
      changed = true;
    }
    TextOutW(dc, link.rect.left, link.rect.top, link.text, link.text.GetLength());
    if (changed) {
      SelectObject(dc, baseFont);
      SetTextColor(dc, baseColor);
    }
  }
}

void CLqRichText::Paint(HDC dc) {
  LqFontPool& pool = LqFontPool::Instance();
  HFONT defaultFont = pool.GetFont(m_defaultFontKey);
  HGDIOBJ previousFont = defaultFont ? SelectObject(dc, defaultFont) : nullptr;
  const LqStyle* style = GetClassStyle();
  const int xm = style->GetXMargin(), ym = style->GetYMargin();
  const UINT format = style->GetTextFormat();
  RECT r = m_rect;
  InflateRect(&r, -xm, -ym);
  // Done once per placement; the flag stops each further paint from moving the object up again.
  if (m_wideFaceCorrection && pool.IsYaHeiDefault() && !m_adjusted) {
    LqAdjustRichTextRect(&r, format, pool.HeightDeltaOf(defaultFont), pool.DefaultFontSize());
    // The object moves with the correction but keeps its margins, so that
    // every later paint lays the text out at the same place.
    m_rect = r;
    InflateRect(&m_rect, xm, ym);
    m_adjusted = TRUE;
  }
  const int saved = SaveDC(dc);
  if (HRGN clip = CreateRectRgnIndirect(&r)) {
    SelectClipRgn(dc, clip);
    // Selecting a clip region copies it, so the handle can go at once.
    DeleteObject(clip);
  }
  const Layout l = MakeLayout(dc);
  Pen pen = {r.left, r.top};
  if (format & DT_CENTER) {
    // A trial pass finds where the pen ends: 80 used of 200 shifts the start by 60. Line breaks
    // return to the left margin, so the shift affects the first line only.
    Pen measured = pen;
    LayOut(l, m_markup.get(), m_defaultFontKey, measured, true, kTop);
    pen.x += (r.right - r.left - (measured.x - pen.x)) / 2;
  }
  // The drawing pass meets the links in document order, so replay must start from the first one.
  m_nextLink = 0;
  LayOut(l, m_markup.get(), m_defaultFontKey, pen, false, kTop);
  DrawLinks(dc);
  RestoreDC(dc, saved);
  // The default font was selected before SaveDC, so RestoreDC does not undo it.
  if (previousFont) SelectObject(dc, previousFont);
  // Set only after the drawing pass, which records links just while this is still false.
  m_linksBuilt = TRUE;
}

// Right and bottom edges are outside, so touching links never both match.
int CLqRichText::LinkAt(POINT p) const {
  for (int i = 0; i < int(m_links.size()); ++i) {
    const RECT& r = m_links[size_t(i)].rect;
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
  }
  return -1;
}

// Accepts -1, so callers can pass the old or new hover index unchecked.
void CLqRichText::InvalidateLink(int index) {
  if (index >= 0 && index < int(m_links.size())) NotifyInvalidateRect(m_links[size_t(index)].rect);
}

// The index must be valid. The send is synchronous, so the record can live on the stack.
void CLqRichText::SendLinkClick(int index) {
  if (!m_container || !IsWindow(m_container)) return;
  LqNmClick record = {};
  record.hdr.hwndFrom = m_container;
  record.hdr.idFrom = UINT_PTR(GetDlgCtrlID(m_container));
  record.hdr.code = LqNotifyClick;
  record.cmdId = m_links[size_t(index)].id;
  record.tagName = GetTagName();
  SendMessageW(GetParent(m_container), WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
}

BOOL CLqRichText::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  const POINT p = platform::CPoint::FromLParam(lp);
  switch (msg) {
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wp));
      break;
    case WM_WINDOWPOSCHANGED:
      if (lp) PlaceAt(*reinterpret_cast<const WINDOWPOS*>(lp));
      // A new place needs the wide-face correction afresh, and the recorded link rectangles no
      // longer hold.
      m_adjusted = FALSE;
      ForgetLinks();
      break;
    case WM_MOUSEMOVE: {
      const int index = LinkAt(p);
      if (index == m_hovered) break;
      // Both the link left and the link entered need repainting.
      InvalidateLink(m_hovered);
      m_hovered = index;
      InvalidateLink(index);
      break;
    }
    case WM_MOUSELEAVE:
      InvalidateLink(m_hovered);
      m_hovered = -1;
      break;
    case WM_LBUTTONDOWN:
      // A press beside every link forgets an earlier press that was
      // released elsewhere.
      m_pressed = m_hovered;
      break;
    case WM_LBUTTONUP: {
      const int pressed = m_pressed;
      // Cleared before the notification, since the host runs its own code inside the send. A click
      // counts only when released over the link it began on.
      m_pressed = -1;
      if (pressed >= 0 && pressed == m_hovered) SendLinkClick(pressed);
      break;
    }
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}
