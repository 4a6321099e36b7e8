// The button kinds whose faces come from skins by state: "imgbtn" (an image
// with an icon, a mask, a caption and a group), "skinbtn" (a skin behind
// the inner text) and "imgbtnsized" (a frame and a middle over any width);
// and the caption text with the correction for the wide default face.
#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/fonts.h"
#include "skinwin/handles.h"
#include "skinwin/images.h"
#include "skinwin/skins.h"
#include "skinwin/styles.h"
#include "skinwin/values.h"

namespace G = Gdiplus;

namespace {

// Case-sensitive, and neither argument may be null.
bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// The base content size; then each non-zero dimension of the named skin's.
void SizeFromSkin(const char* name, SIZE* size) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(name);
  // An unknown skin or a null size leaves the caller's values as they are.
  if (!skin || !size) return;
  const SIZE own = skin->GetSkinSize();
  // Each dimension is judged on its own: a base size of 80 by 20 and a skin of 0 by 32 give 80 by
  // 32.
  if (own.cx) size->cx = own.cx;
  if (own.cy) size->cy = own.cy;
}

}  // namespace

// The order of the images in a skin: normal, hover, pressed, disabled. The tests run from the
// strongest state down, and the checked bit plays no part.
int LqFourStateIndex(DWORD state) {
  if (state & LqStateDisabled) return 3;
  if (state & LqStatePressed) return 2;
  if (state & LqStateHover) return 1;
  return 0;
}

// Moves the rectangle up by an amount that grows with d, then makes it tall enough. With d = 2 and
// a default size of 12, top-aligned text in 30 to 46 moves up 9 to 21 to 37; the least height is
// 12 + 6 + 4 = 22, so the bottom becomes 43.
void LqAdjustCaptionRect(RECT* rect, UINT format, int d, int defaultSize) {
  int up = 0;
  // DT_TOP is zero and cannot be tested for, so top alignment is what remains in the last branch.
  // Vertically centred text returns with the rectangle untouched, its height included.
  if (format & DT_BOTTOM) up = 2 * d + 2;
  else if (format & DT_VCENTER) return;
  else up = 3 * d + 3;
  rect->top -= up;
  rect->bottom -= up;
  const int least = defaultSize + 3 * d + 4;
  if (rect->bottom - rect->top < least) rect->bottom += least - (rect->bottom - rect->top);
}

int DrawTextAdjusted(HDC dc, LPCWSTR text, int length, const RECT& rect, UINT format, BOOL shadow,
                     COLORREF textColor, COLORREF shadowColor) {
  // A copy, because the correction and the drawing calls may change the rectangle while the
  // caller's is const.
  RECT r = rect;
  LqFontPool& pool = LqFontPool::Instance();
  if (pool.IsYaHeiDefault()) {
    // Depends on the font now selected in the DC, so the caller has to select it before drawing.
    const int d = pool.HeightDeltaOf(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)));
    LqAdjustCaptionRect(&r, format, d, pool.DefaultFontSize());
  }
  int drawn = 0;
  if (shadow) drawn = DrawShadowTextDynamic(dc, text, length, &r, format, textColor, shadowColor, 2, 2);
  // Also the way out when the shadow call draws nothing and returns 0. Here the text takes the
  // colour set in the DC; textColor is passed to the shadow call only.
  if (!drawn) drawn = DrawTextW(dc, text, length, &r, format);
  return drawn;
}

// ---- "imgbtn" ----

int CLqImageBtnWnd::FaceIndex() {
  // Without a group, or while no member of it is checked, the button shows its own four states.
  if (m_group.IsEmpty() || !LqWindowHandleTable::Instance().FindCheckedInGroup(m_group, nullptr))
    return LqFourStateIndex(m_state);
  // A group with a checked member shows which one it is; the disabled
  // look is not used there.
  if (m_state & (LqStateChecked | LqStatePressed)) return 2;
  // Reached only by the members of a group that are neither checked nor pressed.
  if (m_state & LqStateHover) return 1;
  return 0;
}

void CLqImageBtnWnd::DrawButton(HDC dc) {
  LqTextDcState state;
  // Paired with Restore at the end. A return added in between would leave the DC changed for
  // whatever is drawn next.
  PrepareTextDc(dc, &state);
  const int width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  // The parts are painted from back to front: face, icon, mask, caption. A skin that is not found
  // is skipped and the rest is still drawn.
  if (CLqSkinBase* face = LqSkinMap::FindSkin(m_skin))
    face->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, FaceIndex());
  if (CLqSkinBase* icon = LqSkinMap::FindSkin(m_iconSkin)) {
    const SIZE s = icon->GetSkinSize();
    // The icon keeps its own size and is centred: a width of 100 and an icon of 32 put it 34 from
    // the left.
    const int x = m_rect.left + (width - s.cx) / 2;
    // A positive m_iconTop fixes the distance from the top edge; zero or less centres the icon
    // vertically.
    const int y = m_iconTop > 0 ? m_rect.top + m_iconTop : m_rect.top + (height - s.cy) / 2;
    icon->Draw(dc, x, y, x + s.cx, y + s.cy, 0);
    // The mask covers the whole button, not just the icon, and goes away when the button is
    // hovered or checked. It depends on the icon: without one no mask is drawn.
    if (!(m_state & (LqStateChecked | LqStateHover))) {
      if (CLqSkinBase* mask = LqSkinMap::FindSkin(m_maskSkin))
        mask->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, 0);
    }
  }
  if (!m_caption.IsEmpty()) {
    SIZE extent = {0, 0};
    // Measured with the font that PrepareTextDc left in the DC, so this has to come after that
    // call.
    GetTextExtentPoint32W(dc, m_caption, m_caption.GetLength(), &extent);
    RECT r = m_rect;
    r.top = m_rect.top + m_captionTop;
    r.bottom = r.top + extent.cy;
    if (r.right - r.left < extent.cx) {
      // A caption wider than the button spreads evenly to both sides and stays centred: a width of
      // 60 and a text of 80 add 10 on each side.
      const int grow = (extent.cx - (r.right - r.left)) / 2;
      r.left -= grow;
      r.right += grow;
    }
    // The format has neither DT_VCENTER nor DT_BOTTOM, so with the wide default face the caption
    // is moved up as top-aligned text. The two colours are not used without a shadow.
    DrawTextAdjusted(dc, m_caption, m_caption.GetLength(), r, DT_SINGLELINE | DT_CENTER, FALSE, 0, 0);
  }
  state.Restore(dc);
}

BOOL CLqImageBtnWnd::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      DrawButton(reinterpret_cast<HDC>(wp));
      break;
    case WM_LBUTTONUP:
      // Outside a group the click changes no state here, yet the message still counts as handled.
      if (m_group.IsEmpty()) break;
      // Clicking the checked member clears it, so a group can end up with none checked. FaceIndex
      // then goes back to the plain four states for its members.
      if (m_state & LqStateChecked) ModifyState(0, LqStateChecked);
      else LqWindowHandleTable::Instance().CheckInGroup(this, m_group, nullptr);
      break;
    default:
      return CLqImageWnd::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "skinbtn" ----

HRESULT CLqSkinBtnWnd::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name || !Is(name, "skin")) return E_FAIL;
  m_skin = value ? value : "";
  return S_OK;
}

platform::CStringA CLqSkinBtnWnd::ChosenSkin() const {
  // A skin named on the object wins over the one of its style. The result may be empty when
  // neither names one.
  return m_skin.IsEmpty() ? GetClassStyle()->GetSkin() : m_skin;
}

void CLqSkinBtnWnd::DrawButtonText(HDC dc, const LqTextDcState& state) {
  const LqStyle* style = GetClassStyle();
  // The format is taken from the style once; "forceupdatestyle" is not
  // consulted here.
  if (m_textFormat == 0) m_textFormat = style->GetTextFormat();
  // Works on a copy, as the correction for the wide face changes the rectangle.
  RECT rect = state.textRect;
  LqFontPool& pool = LqFontPool::Instance();
  if (pool.IsYaHeiDefault()) {
    const int d = pool.HeightDeltaOf(static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT)));
    LqAdjustTextRectForWideFace(&rect, m_textFormat, d, pool.DefaultFontSize(), TRUE);
  }
  const int length = m_innerText.GetLength();
  if (style->GetGdiplusText()) {
    LqPngPool::Instance();  // GDI+ is started by the first of its pools
    LOGFONTW lf = {};
    // The GDI+ font is built from the font selected in the DC, so both ways of drawing start from
    // the same face and size.
    GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof(lf), &lf);
    lqgdip::CGraphics graphics(dc);
    lqgdip::CFont font(dc, lf, pool.UsesPrivateFonts() ? pool.GetPrivateFamily() : nullptr);
    lqgdip::CStringFormat sf;
    // GDI+ does not know the DT_ flags, so alignment and trimming are translated one by one. If
    // several ellipsis flags are set, the last one tested wins.
    if (m_textFormat & DT_CENTER) sf.SetAlign(G::StringAlignmentCenter);
    if (m_textFormat & DT_VCENTER) sf.SetLineAlign(G::StringAlignmentCenter);
    if (m_textFormat & DT_END_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisCharacter);
    if (m_textFormat & DT_WORD_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisWord);
    if (m_textFormat & DT_PATH_ELLIPSIS) sf.SetTrimming(G::StringTrimmingEllipsisPath);
    lqgdip::DrawString(graphics.Get(), m_innerText, length, font.Get(), rect, sf.Get(),
                       lqgdip::ToArgb(GetTextColor(dc), 254), G::TextRenderingHintSystemDefault);
    // Returning here keeps the text from being drawn a second time by GDI. The style's shadow
    // belongs to the GDI path only.
    return;
  }
  int drawn = 0;
  if (style->GetShadow())
    drawn = DrawShadowTextDynamic(dc, m_innerText, length, &rect, m_textFormat, GetTextColor(dc),
                                  style->GetShadowColor(), 2, 2);
  // Runs when the style has no shadow or when the shadow call returned 0, so the text is not lost.
  if (!drawn) DrawTextW(dc, m_innerText, length, &rect, m_textFormat);
}

LRESULT CLqSkinBtnWnd::DrawBackground(HDC dc) {
  // Drawn here as well, a face with soft edges would be composited twice,
  // and with the raw state bits as its index.
  if (m_skin.IsEmpty() && !GetClassStyle()->GetSkin().IsEmpty()) return 0;
  return CLqWindow::DrawBackground(dc);
}

void CLqSkinBtnWnd::DrawButton(HDC dc) {
  LqTextDcState state;
  PrepareTextDc(dc, &state);
  const platform::CStringA name = ChosenSkin();
  if (!name.IsEmpty()) {
    // A name without a matching skin leaves out the face, but the text below is still drawn.
    if (CLqSkinBase* skin = LqSkinMap::FindSkin(name))
      skin->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, LqFourStateIndex(m_state));
  }
  if (!m_innerText.IsEmpty()) DrawButtonText(dc, state);
  state.Restore(dc);
}

BOOL CLqSkinBtnWnd::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      DrawButton(reinterpret_cast<HDC>(wp));
      break;
    case WM_NCCALCSIZE: {
      SIZE* size = reinterpret_cast<SIZE*>(lp);
      CalcContentSize(BOOL(wp != 0), size);
      const platform::CStringA name = ChosenSkin();
      // Has to follow CalcContentSize, because the skin only overwrites the dimensions it defines
      // and the others keep the measured value.
      if (!name.IsEmpty()) SizeFromSkin(name, size);
      break;
    }
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "imgbtnsized" ----

HRESULT CLqImgbtnsized::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  // "left" is one number for both sides, as the middle image is set in by the same width on the
  // right.
  if (Is(name, "skin")) m_skin = value;
  else if (Is(name, "skinmid")) m_middleSkin = value;
  else if (Is(name, "left")) m_sideWidth = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

BOOL CLqImgbtnsized::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      // There is no disabled image.
      const int index = (m_state & LqStatePressed) ? 2 : (m_state & LqStateHover) ? 1 : 0;
      if (CLqSkinBase* skin = LqSkinMap::FindSkin(m_skin))
        skin->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, index);
      // Drawn after the frame and so on top of it. An object from 0 to 100 with a side width of 8
      // gets its middle from 8 to 92, with the same state index as the frame.
      if (CLqSkinBase* middle = LqSkinMap::FindSkin(m_middleSkin))
        middle->Draw(dc, m_rect.left + m_sideWidth, m_rect.top, m_rect.right - m_sideWidth, m_rect.bottom, index);
      break;
    }
    case WM_NCCALCSIZE: {
      SIZE* size = reinterpret_cast<SIZE*>(lp);
      CalcContentSize(BOOL(wp != 0), size);
      // Only the frame skin decides the size; the middle image is stretched to whatever width is
      // left.
      SizeFromSkin(m_skin, size);
      break;
    }
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}
