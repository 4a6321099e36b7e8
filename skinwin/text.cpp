// A window object's inner text on a device context: its font and colours by
// state, the correction for the wide default face, and drawing through GDI
// (plain or shadowed) or GDI+.
#include "skinwin/fonts.h"
#include "skinwin/gdip.h"
#include "skinwin/images.h"
#include "skinwin/object.h"
#include "skinwin/styles.h"

namespace G = Gdiplus;

// Undoes only the changes whose flags PrepareTextDc set, and clears the flags so that a second
// call does nothing.
void LqTextDcState::Restore(HDC dc) {
  if (fontSet) SelectObject(dc, oldFont);
  if (textColorSet) SetTextColor(dc, oldTextColor);
  if (bkModeSet) SetBkMode(dc, oldBkMode);
  if (bkColorSet) SetBkColor(dc, oldBkColor);
  fontSet = textColorSet = bkModeSet = bkColorSet = false;
}

// Fills state with the text rect and the DC values it replaces; the caller must pass the same
// state to Restore once the drawing is done. The object's own colours win over the style's, but a
// disabled or hover colour of the style wins over both. Where a colour ends up LqNoColor, the DC
// keeps the one it had.
void CLqWindow::PrepareTextDc(HDC dc, LqTextDcState* state) {
  const LqStyle* style = GetClassStyle();
  LqTextDcState& s = *state;
  s.textRect = m_rect;
  InflateRect(&s.textRect, -style->GetXMargin(), -style->GetYMargin());
  if (!style->GetSkin().IsEmpty()) {
    s.oldBkMode = SetBkMode(dc, TRANSPARENT);
    s.bkModeSet = true;
  }
  const COLORREF bg = m_crBg != LqNoColor ? m_crBg : style->GetBgColor();
  if (bg != LqNoColor) {
    s.oldBkColor = SetBkColor(dc, bg);
    s.bkColorSet = true;
  }
  // The font that measured the text, so that it fits the rect it sized.
  HFONT font = TextFont();
  COLORREF text = m_crText != LqNoColor ? m_crText : style->GetTextColor();
  // Disabled is tested first, so a disabled object under the mouse never takes the hover colour,
  // even when its style has no disabled one.
  if (IsDisabled(TRUE)) {
    if (style->GetDisabledTextColor() != LqNoColor) text = style->GetDisabledTextColor();
  } else if (m_state & LqStateHover) {
    if (style->GetHoverTextColor() != LqNoColor) text = style->GetHoverTextColor();
  }
  if (font) {
    s.oldFont = SelectObject(dc, font);
    // A failed SelectObject leaves no old font to put back, so Restore must not try.
    s.fontSet = s.oldFont != nullptr && s.oldFont != HGDI_ERROR;
  }
  if (text != LqNoColor) {
    s.oldTextColor = SetTextColor(dc, text);
    s.textColorSet = true;
  }
}

// Moves the rect up by an amount that grows with d, the font's height delta. Text with DT_VCENTER
// and no DT_BOTTOM stays where it is, and autoFix matters only for DT_BOTTOM.
void LqAdjustTextRectForWideFace(RECT* rect, UINT format, int d, int defaultSize, BOOL autoFix) {
  if (format & DT_BOTTOM) {
    const int firstTop = rect->top;
    rect->top -= 2 * d + 2;
    rect->bottom -= 2 * d + 2;
    if (autoFix) {
      // With d 2, defaultSize 12 and a rect from 10 to 30, the shift gives 4 to 24. The least
      // height is 22, so bottom becomes 26; then 26 - 3 - 14 = 9 lies above the first top of 10,
      // and bottom ends at 27.
      const int least = defaultSize + 3 * d + 4;
      const int height = rect->bottom - rect->top;
      if (height < least) rect->bottom += least - height;
      if (rect->bottom - 3 - (defaultSize + d) < firstTop) rect->bottom = firstTop + defaultSize + d + 3;
    }
  } else if (!(format & DT_VCENTER)) {
    rect->top -= 3 * (d + 1);
    rect->bottom -= 3 * (d + 1);
  }
}

// Looks the function up at run time because only version 6 of comctl32 exports it. Returns 0 when
// the library or the export is absent, which DrawInnerText takes as the signal to draw plain text.
int DrawShadowTextDynamic(HDC dc, LPCWSTR text, int length, RECT* rect, DWORD format, COLORREF textColor,
                          COLORREF shadow, int dx, int dy) {
  HMODULE module = LoadLibraryW(L"comctl32.dll");
  if (!module) return 0;
  using Proc = int(WINAPI*)(HDC, LPCWSTR, UINT, RECT*, DWORD, COLORREF, COLORREF, int, int);
  auto proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, "DrawShadowText")));
  int drawn = proc ? proc(dc, text, UINT(length), rect, format, textColor, shadow, dx, dy) : 0;
  FreeLibrary(module);
  return drawn;
}

namespace {

// Reads the font and the text colour back from the DC, so PrepareTextDc must have run on it first.
void DrawWithGdiplus(HDC dc, const LqStyle* style, LPCWSTR text, int length, const RECT& rect, UINT format,
                     int objectAlpha) {
  LqPngPool::Instance();  // GDI+ is started by the first of its pools
  LqFontPool& pool = LqFontPool::Instance();
  LOGFONTW lf = {};
  GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(lf), &lf);
  lqgdip::CGraphics graphics(dc);
  lqgdip::CFont font(dc, lf, pool.UsesPrivateFonts() ? pool.GetPrivateFamily() : nullptr);

  // A negative object alpha defers to the style's. The result stays within 0 to 254: an object
  // alpha of -1 with a style alpha of 300 gives 255, then 254.
  int alpha = objectAlpha >= 0 ? objectAlpha : style->GetTextAlpha();
  alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
  if (alpha == 255) alpha = 254;

  // Later settings win: the DrawText flags first, then the extended bits,
  // the trimming last.
  lqgdip::CStringFormat sf;
  const DWORD ex = style->GetTextFormatEx();
  // For example, DT_CENTER together with LqTextExFar ends up far aligned.
  if (format & DT_CENTER) sf.SetAlign(G::StringAlignmentCenter);
  if (format & DT_VCENTER) sf.SetLineAlign(G::StringAlignmentCenter);
  if (ex & LqTextExLineLimit) sf.SetFlags(G::StringFormatFlagsLineLimit);
  if (ex & LqTextExFar) sf.SetAlign(G::StringAlignmentFar);
  if (ex & LqTextExCenter) sf.SetAlign(G::StringAlignmentCenter);
  if (ex & LqTextExLineCenter) sf.SetLineAlign(G::StringAlignmentCenter);
  if (ex & LqTextExLineFar) sf.SetLineAlign(G::StringAlignmentFar);
  if (format & DT_END_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisCharacter);
  if (format & DT_WORD_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisWord);
  if (format & DT_PATH_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisPath);

  lqgdip::DrawString(graphics.Get(), text, length, font.Get(), rect, sf.Get(),
                     lqgdip::ToArgb(GetTextColor(dc), BYTE(alpha)), style->GetTextRenderingHint());
}

}  // namespace

// Empty text returns before the DC is touched; past that point every path must reach Restore.
void CLqWindow::DrawInnerText(HDC dc) {
  const int length = m_innerText.GetLength();
  if (length == 0) return;
  LqTextDcState state;
  PrepareTextDc(dc, &state);
  const LqStyle* style = GetClassStyle();
  // A format of 0 counts as not yet read from the style.
  if (m_textFormat == 0 || m_forceUpdateStyle) m_textFormat = style->GetTextFormat();
  RECT rect = state.textRect;
  LqFontPool& pool = LqFontPool::Instance();
  if (pool.IsYaHeiDefault() && style->GetYaHeiResizeDisable() != 1) {
    // Measures the font now selected, so this has to follow PrepareTextDc.
    const int d = pool.HeightDeltaOf(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)));
    LqAdjustTextRectForWideFace(&rect, m_textFormat, d, pool.DefaultFontSize(), m_autoFixTextRect);
  }
  // The GDI+ path does not look at the style's shadow.
  if (style->GetGdiplusText()) {
    DrawWithGdiplus(dc, style, m_innerText, length, rect, m_textFormat, m_textAlpha);
  } else {
    int drawn = 0;
    if (style->GetShadow())
      drawn = DrawShadowTextDynamic(dc, m_innerText, length, &rect, m_textFormat, GetTextColor(dc),
                                    style->GetShadowColor(), 2, 2);
    if (!drawn) DrawTextW(dc, m_innerText, length, &rect, m_textFormat);
  }
  state.Restore(dc);
}
