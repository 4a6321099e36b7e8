// Where a window object goes and how big it is: position items resolved on
// a span, the content size from a four-item spec or from the measured inner
// text, placing with the fixed, automatic and full modes, and the real
// window an object hosts.
#include <cmath>

#include "skinwin/fonts.h"
#include "skinwin/gdip.h"
#include "skinwin/handles.h"
#include "skinwin/images.h"
#include "skinwin/object.h"
#include "skinwin/styles.h"

namespace {

// A parent chain this long can only be a cycle; the walk stops there.
constexpr int kMaxAncestors = 4096;

// The four alignment bits a measurement must not see: they move the text
// inside the rect, not its size.
constexpr UINT kPlacementBits = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;

}  // namespace

int LqResolvePosItem(const LqPosItem& item, int lo, int len) {
  if (item.center) return item.fromEnd ? lo + len / 2 - item.value : lo + len / 2 + item.value;
  if (item.fromEnd) return lo + len - item.value;
  return lo + item.value;
}

HFONT CLqWindow::TextFont() const {
  const LqStyle* style = GetClassStyle();
  HFONT font = m_font ? m_font : style->GetFont();
  if (!font) {
    const CLqWindow* at = ParentObject();
    for (int steps = 0; at && steps < kMaxAncestors; ++steps) {
      if (at->m_font) {
        font = at->m_font;
        break;
      }
      if (HFONT own = at->GetClassStyle()->GetFont()) {
        font = own;
        break;
      }
      at = at->ParentObject();
    }
  }
  // A disabled object shows no hover, in its colours as in its font.
  if ((m_state & LqStateHover) && !IsDisabled(TRUE)) {
    HFONT hover = style->GetHoverFont();
    const CLqWindow* at = ParentObject();
    for (int steps = 0; !hover && at && steps < kMaxAncestors; ++steps) {
      hover = at->GetClassStyle()->GetHoverFont();
      at = at->ParentObject();
    }
    if (hover) font = hover;
  }
  return font ? font : LqFontPool::Instance().GetFont(0);
}

void CLqWindow::CalcContentSize(BOOL available, SIZE* size) {
  if (!size) return;
  if (m_posCount == 4) {
    const int w = size->cx, h = size->cy;
    const int l = LqResolvePosItem(m_pos[0], 0, w), t = LqResolvePosItem(m_pos[1], 0, h);
    const int r = LqResolvePosItem(m_pos[2], 0, w), b = LqResolvePosItem(m_pos[3], 0, h);
    size->cx = r - l;
    size->cy = b - t;
    return;
  }
  const LqStyle* style = GetClassStyle();
  const int xm = style->GetXMargin(), ym = style->GetYMargin();
  RECT box = m_rect;
  if (available) {
    box.right = box.left + size->cx;
    box.bottom = box.top + size->cy;
  }
  box.left += xm;
  box.right -= xm;
  box.top += ym;
  box.bottom -= ym;
  UINT format = style->GetTextFormat() & ~kPlacementBits;
  if (format & DT_WORDBREAK) box.bottom = 0x7FFF;

  int textWidth = 0, textHeight = 0;
  const int length = m_innerText.GetLength();
  if (length > 0) {
    platform::CDC dc;
    {
      platform::CClientDC screen(nullptr);
      dc.CreateCompatibleDC(screen);
    }
    platform::CSelectScope selectFont(dc, TextFont());
    if (style->GetGdiplusMeasure()) {
      LqPngPool::Instance();  // GDI+ is started by the first of its pools
      float boxWidth = float(box.right - box.left), boxHeight = float(box.bottom - box.top);
      if (const CLqWindow* parent = ParentObject()) {
        boxWidth = float(parent->m_rect.right - parent->m_rect.left);
        boxHeight = float(parent->m_rect.bottom - parent->m_rect.top);
      }
      LOGFONTW lf = {};
      GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(lf), &lf);
      LqFontPool& pool = LqFontPool::Instance();
      lqgdip::CGraphics graphics(dc);
      lqgdip::CFont font(dc, lf, pool.UsesPrivateFonts() ? pool.GetPrivateFamily() : nullptr);
      lqgdip::CStringFormat nearFormat;
      float w = 0, h = 0;
      if (lqgdip::MeasureString(graphics.Get(), m_innerText, length, font.Get(), nearFormat.Get(), boxWidth, boxHeight, &w,
                                &h)) {
        textWidth = int(std::ceil(w));
        textHeight = int(std::ceil(h));
      }
    } else {
      RECT calc = box;
      DrawTextW(dc, m_innerText, length, &calc, format | DT_CALCRECT);
      textWidth = calc.right - calc.left;
      textHeight = calc.bottom - calc.top;
    }
  }
  size->cx = textWidth + 2 * xm;
  size->cy = textHeight + 2 * ym;
}

void CLqWindow::PlaceAt(const WINDOWPOS& pos) {
  m_rect.right += pos.x - m_rect.left;
  m_rect.bottom += pos.y - m_rect.top;
  m_rect.left = pos.x;
  m_rect.top = pos.y;
  SIZE content = {pos.cx, pos.cy};
  SendObjectMessage(this, WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&content));
  m_rect.right = pos.x + content.cx;
  m_rect.bottom = pos.y + content.cy;
  if (m_posFlags & LqWidthFull) m_rect.right = std::max<LONG>(m_rect.left, pos.x + pos.cx);
  else if (m_posFlags & LqWidthFixed) m_rect.right = m_rect.left + m_fixedWidth;
  if (m_posFlags & LqHeightFull) m_rect.bottom = std::max<LONG>(m_rect.top, pos.y + pos.cy);
  else if (m_posFlags & LqHeightFixed) m_rect.bottom = m_rect.top + m_fixedHeight;
}

HWND CLqWindow::GetRealChildHwnd() const {
  return m_container ? GetDlgItem(m_container, m_cmdId) : nullptr;
}

void CLqWindow::ShowRealChild(BOOL show) {
  HWND real = GetRealChildHwnd();
  if (real) ShowWindow(real, show ? SW_SHOW : SW_HIDE);
}
