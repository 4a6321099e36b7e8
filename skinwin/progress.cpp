// The drawn progress bars "progress" and "progressex": track, bar or moving
// block, and the percentage in two colours.
#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/skins.h"
#include "skinwin/styles.h"
#include "skinwin/values.h"

namespace {

constexpr COLORREF kFrameColor = RGB(0x70, 0x70, 0x70);
constexpr COLORREF kBarColor = RGB(0x42, 0x61, 0x90);
// Both text passes in Paint use this one format, so the second lands exactly on the first and only
// its colour differs.
constexpr UINT kPercentFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
// How far the moving block grows before it starts to travel, and its step.
constexpr int kBlockLength = 30;
constexpr int kBlockStep = 10;

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// A rounded frame in the selected pen, then the rect filled solid.
void DrawBlock(HDC dc, const RECT& r) {
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 2, 2);
  platform::CDCHandle(dc).FillSolidRect(r, kBarColor);
}

}  // namespace

// The numbers are stored as given, without comparing them, because min, max and value may arrive
// in any order; Fraction sorts them out at the next paint. Nothing here asks for a redraw.
HRESULT CLqProgress::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "bgskin")) m_trackSkin = value;
  else if (Is(name, "posskin")) m_barSkin = value;
  else if (Is(name, "skinposx")) m_barMargin = UINT(LqStrToInt(value));
  else if (Is(name, "min")) m_min = UINT(LqStrToInt(value));
  else if (Is(name, "max")) m_max = UINT(LqStrToInt(value));
  else if (Is(name, "value")) m_value = UINT(LqStrToInt(value));
  else if (Is(name, "showpercent")) m_showPercent = LqStrToInt(value);
  else if (Is(name, "progressbar")) m_marquee = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

int CLqProgress::Share::Of(int length) const {
  // In whole numbers: a fraction in floating point truncates 29 of 100 to
  // 28. A length below 2^31 times a part below 2^32 fits in 64 bits.
  if (whole == 0) return 0;
  // Multiplying before dividing keeps the precision, and the quotient is cut, not rounded: 2 of 3
  // over a length of 100 gives 66.
  return int((long long)length * (long long)done / (long long)whole);
}

// Puts the members themselves in order, not copies, so the swap and the clamped value last beyond
// the paint. With min 100, max 0 and value 130 they become 0, 100 and 100, a share of 100 of 100.
// The unsigned subtractions cannot wrap once the value lies between the bounds.
CLqProgress::Share CLqProgress::Fraction() {
  Share share;
  if (m_max == m_min) return share;
  if (m_max < m_min) {
    UINT t = m_max;
    m_max = m_min;
    m_min = t;
  }
  if (m_value < m_min) m_value = m_min;
  if (m_value > m_max) m_value = m_max;
  share.done = m_value - m_min;
  share.whole = m_max - m_min;
  return share;
}

platform::CStringW CLqProgress::PercentText(const Share& share) const {
  platform::CStringW text;
  // Since Of cuts downwards, 999 of 1000 shows 99%, and 100% appears only when the value has
  // reached the maximum.
  text.Format(L"%d%%", share.Of(100));
  return text;
}

// Insets the object's rect first and then takes the share of what is left. A skinned bar with
// margin 5 and height 10 in a 200 by 20 object at the origin has the span 5 to 195; at one half
// its right edge is 5 + 95 = 100, and it lies between 5 and 15 vertically.
RECT CLqProgress::BarRect(BOOL skinned, int barHeight, const Share& share) const {
  RECT bar = m_rect;
  const int width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  if (skinned) {
    const int half = width / 2;
    // The test for half <= 0 comes first because a negative half would turn into a huge unsigned
    // number in the comparison after it.
    const int inset = half <= 0 ? 0 : m_barMargin > UINT(half) ? half : int(m_barMargin);
    InflateRect(&bar, -inset, -((height - barHeight) / 2));
  } else {
    InflateRect(&bar, -2, -2);
  }
  bar.right = bar.left + share.Of(bar.right - bar.left);
  return bar;
}

// Takes one step per call, and Paint calls it once, so the pace is that of the repaints. In an
// object from 0 to 100 the right edge grows from 2 through 12, 22 and 32 to 42, the block of 40
// then travels until its right edge stops at 100, and its left edge catches up in steps of 10
// before it restarts at 2.
void CLqProgress::AdvanceBlock() {
  auto restart = [this]() {
    m_block = m_rect;
    InflateRect(&m_block, -2, -2);
    m_block.right = m_block.left;
  };
  if (m_firstMarqueePaint) {
    restart();
    m_marqueeStart = m_block.left;
    m_firstMarqueePaint = 0;
  }
  if (m_block.right <= m_marqueeStart + kBlockLength && m_block.right < m_rect.right) {
    m_block.right += kBlockStep;
  } else if (m_block.right > kBlockLength && m_block.right < m_rect.right) {
    OffsetRect(&m_block, kBlockStep, 0);
  } else if (m_block.right >= m_rect.right) {
    m_block.left += kBlockStep;
    m_block.right = m_rect.right;
    if (m_block.left >= m_rect.right) restart();
  }
  // A step that would take the right edge past the object's stops on it:
  // the block never draws outside the object, and from there on it only
  // shrinks from the left until it starts again.
  if (m_block.right > m_rect.right) m_block.right = m_rect.right;
}

// The order matters: track, percentage in the text colour, bar over it, then the percentage again
// in the inverse colour, clipped to the bar. Text that the bar covers thus reappears in a
// contrasting pass.
void CLqProgress::Paint(HDC dc) {
  LqTextDcState textState;
  PrepareTextDc(dc, &textState);
  CLqSkinBase* track = LqSkinMap::FindSkin(m_trackSkin);
  CLqSkinBase* barSkin = LqSkinMap::FindSkin(m_barSkin);
  HPEN pen = CreatePen(PS_SOLID, 1, kFrameColor);
  HGDIOBJ oldPen = pen ? SelectObject(dc, pen) : nullptr;

  // Without a track skin the outline uses the pen selected above and the inside is filled with
  // whatever brush the DC holds.
  if (track) track->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, 0);
  else RoundRect(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, 2, 2);

  const Share share = Fraction();
  platform::CStringW text;
  RECT whole = m_rect;
  if (m_showPercent) {
    text = PercentText(share);
    DrawTextW(dc, text, text.GetLength(), &whole, kPercentFormat);
  }

  // The moving block does not change bar, so in that mode the second text pass is clipped to the
  // whole object, not to the block.
  RECT bar = m_rect;
  if (m_marquee) {
    AdvanceBlock();
    DrawBlock(dc, m_block);
  } else if (barSkin) {
    bar = BarRect(TRUE, barSkin->GetSkinSize().cy, share);
    barSkin->Draw(dc, bar.left, bar.top, bar.right, bar.bottom, 0);
  } else {
    bar = BarRect(FALSE, 0, share);
    DrawBlock(dc, bar);
  }
  m_lastBar = bar;
  // The pen has to leave the DC before the DeleteObject at the end, which fails for a pen that is
  // still selected.
  if (oldPen) SelectObject(dc, oldPen);

  if (m_showPercent) {
    HRGN saved = CreateRectRgn(0, 0, 0, 0);
    // GetClipRgn answers 1 only when the DC has a clip region; otherwise the null region selected
    // afterwards takes the clipping off again.
    const bool hadClip = saved && GetClipRgn(dc, saved) == 1;
    HRGN clip = CreateRectRgnIndirect(&bar);
    SelectClipRgn(dc, clip);
    // The object's own background colour comes first, then the style's, then white.
    COLORREF inverse = m_crBg != LqNoColor ? m_crBg : GetClassStyle()->GetBgColor();
    if (inverse == LqNoColor) inverse = RGB(0xFF, 0xFF, 0xFF);
    const COLORREF oldColor = SetTextColor(dc, inverse);
    whole = m_rect;
    DrawTextW(dc, text, text.GetLength(), &whole, kPercentFormat);
    SetTextColor(dc, oldColor);
    SelectClipRgn(dc, hadClip ? saved : nullptr);
    if (clip) DeleteObject(clip);
    if (saved) DeleteObject(saved);
  }
  textState.Restore(dc);
  if (pen) DeleteObject(pen);
}

BOOL CLqProgress::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wp));
      break;
    case WM_NCCALCSIZE: {
      SIZE* size = reinterpret_cast<SIZE*>(lp);
      CalcContentSize(BOOL(wp != 0), size);
      // The skin's height replaces the measured one while the width stays, so this has to follow
      // CalcContentSize.
      if (CLqSkinBase* track = LqSkinMap::FindSkin(m_trackSkin)) {
        if (size) size->cy = track->GetSkinSize().cy;
      }
      break;
    }
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "progressex" ----

HRESULT CLqProgressEx::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqProgress::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "extendtext")) m_extraText = platform::Utf8ToWide(value);
  else if (Is(name, "posimg_left")) m_barInset = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

platform::CStringW CLqProgressEx::PercentText(const Share& share) const {
  platform::CStringW text;
  // The extra text follows the percent sign directly, so a space between them must be part of the
  // attribute: " done" at one half gives "50% done".
  text.Format(L"%d%%%s", share.Of(100), m_extraText.GetString());
  return text;
}

RECT CLqProgressEx::BarRect(BOOL skinned, int barHeight, const Share& share) const {
  RECT bar = m_rect;
  const int width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  // An inset of more than half the width would turn the bar inside out.
  const int half = width / 2 < 0 ? 0 : width / 2;
  // With a width of 40 an inset of 30 is cut to 20, which leaves an empty bar. Unlike in the base
  // class, the inset also applies to a bar without a skin.
  const int inset = m_barInset > half ? half : m_barInset;
  if (skinned) InflateRect(&bar, -inset, -((height - barHeight) / 2));
  else InflateRect(&bar, -inset, -2);
  bar.right = bar.left + share.Of(bar.right - bar.left);
  return bar;
}
