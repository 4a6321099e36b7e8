// The horizontal slider: a thumb over a background skin with a position
// from 0 to 100, moved by pressing beside it or by dragging it; every move
// is offered to the host first and the release is reported.
#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/notify.h"
#include "skinwin/skins.h"
#include "skinwin/values.h"

namespace {

constexpr int kDefaultThumbWidth = 10;

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

}  // namespace

// The base class sees the attribute first, so a name it accepts never reaches the branches below.
// "sliderpos" moves the thumb without notifying the host.
HRESULT LqSlider::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "sliderpos")) {
    int pos = LqStrToInt(value);
    pos = pos < 0 ? 0 : pos > 100 ? 100 : pos;
    if (pos != m_position) {
      m_position = pos;
      ThumbFromPosition();
    }
  } else if (Is(name, "skinbg")) {
    m_bgSkin = value;
  } else if (Is(name, "skin")) {
    m_thumbSkin = value;
  } else if (Is(name, "bgleftmargin")) {
    m_leftMargin = LqStrToInt(value);
  } else if (Is(name, "bgrightmargin")) {
    m_rightMargin = LqStrToInt(value);
  } else if (Is(name, "bgtopmargin")) {
    m_topMargin = LqStrToInt(value);
  } else if (Is(name, "bgbottommargin")) {
    m_bottomMargin = LqStrToInt(value);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

int LqSlider::ThumbWidth() const {
  CLqSkinBase* thumb = LqSkinMap::FindSkin(m_thumbSkin);
  return thumb ? thumb->GetSkinSize().cx : kDefaultThumbWidth;
}

// Inverse of PositionOf: the position is a share of the travel, the rect's width less the thumb's.
// With a rect from 0 to 210, a thumb 10 wide and position 25, left is 200 * 25 / 100 = 50 and
// right is 60.
void LqSlider::ThumbFromPosition() {
  const int t = ThumbWidth();
  m_thumb.top = m_rect.top;
  m_thumb.bottom = m_rect.bottom;
  m_thumb.left = m_rect.left + (m_rect.right - m_rect.left - t) * m_position / 100;
  m_thumb.right = m_thumb.left + t;
}

int LqSlider::PositionOf(int thumbLeft) const {
  const int travel = m_rect.right - m_rect.left - ThumbWidth();
  // A thumb exactly as wide as the rect has no travel; answering 0 avoids dividing by zero.
  if (travel == 0) return 0;
  return (thumbLeft - m_rect.left) * 100 / travel;
}

int LqSlider::ClampThumbLeft(int left) const {
  if (left < m_rect.left) left = m_rect.left;
  if (left > m_rect.right - ThumbWidth()) left = m_rect.right - ThumbWidth();
  return left;
}

// SendMessageW returns only after the host has handled the record, so it can live on the stack and
// its cancel field can be read back. Without a live container the answer is 0, which accepts the
// move.
int LqSlider::Notify(UINT code, int oldPos, int newPos) {
  if (!m_container || !IsWindow(m_container)) return 0;
  LqNmSlider record = {};
  record.hdr.hwndFrom = m_container;
  record.hdr.idFrom = UINT_PTR(GetDlgCtrlID(m_container));
  record.hdr.code = code;
  record.cmdId = m_cmdId;
  record.oldPos = oldPos;
  record.newPos = newPos;
  record.cancel = 0;
  SendMessageW(m_container, WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
  return record.cancel;
}

// Expects m_thumb to be moved already and old to hold the rect before that. Pixel moves within one
// position go through unasked: with 1000 pixels of travel, left 500 and 509 are both position 50.
// A refusal restores the rect and leaves m_position as it was.
void LqSlider::OfferMove(const RECT& old) {
  const int oldPos = PositionOf(old.left), newPos = PositionOf(m_thumb.left);
  if (oldPos != newPos && Notify(LqNotifySliderChanging, oldPos, newPos)) {
    m_thumb = old;
    return;
  }
  m_position = newPos;
}

DWORD LqSlider::ModifyState(DWORD add, DWORD remove) {
  const DWORD old = CLqWindow::ModifyState(add, remove);
  // The drag ends here rather than in WM_LBUTTONUP, and only when the pressed bit is the whole of
  // remove. The flag is cleared before the host hears of the release.
  if (remove == LqStatePressed) {
    m_flags &= ~kDragging;
    NotifyInvalidate();
    Notify(LqNotifySliderReleased, m_position, m_position);
  }
  return old;
}

void LqSlider::Paint(HDC dc) {
  if (CLqSkinBase* bg = LqSkinMap::FindSkin(m_bgSkin))
    bg->Draw(dc, m_rect.left + m_leftMargin, m_rect.top + m_topMargin, m_rect.right - m_rightMargin,
             m_rect.bottom - m_bottomMargin, 0);
  if (CLqSkinBase* thumb = LqSkinMap::FindSkin(m_thumbSkin)) {
    // Dragging outranks hovering, so the thumb keeps its pressed look when the pointer slips off
    // it.
    const int state = (m_flags & kDragging) ? 2 : (m_flags & kThumbHovered) ? 1 : 0;
    thumb->Draw(dc, m_thumb.left, m_thumb.top, m_thumb.right, m_thumb.bottom, state);
  }
}

BOOL LqSlider::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  const platform::CPoint p = platform::CPoint::FromLParam(lp);
  switch (msg) {
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wp));
      break;
    case WM_LBUTTONDOWN:
      m_flags |= kDragging;
      if (platform::CRect(m_thumb).PtInRect(p)) {
        // Keeps the grabbed pixel under the pointer: a thumb at 50 pressed at 53 gives offset 3,
        // and moving to 83 puts it at 80.
        m_dragOffset = p.x - m_thumb.left;
      } else {
        const RECT old = m_thumb;
        m_thumb.left = ClampThumbLeft(p.x - ThumbWidth() / 2);
        m_thumb.right = m_thumb.left + ThumbWidth();
        OfferMove(old);
      }
      NotifyInvalidate();
      break;
    case WM_LBUTTONUP:
      break;
    case WM_MOUSEMOVE:
      if (platform::CRect(m_thumb).PtInRect(p)) m_flags |= kThumbHovered;
      else m_flags &= ~kThumbHovered;
      if (m_flags & kDragging) {
        const int left = ClampThumbLeft(p.x - m_dragOffset);
        // Nothing moved, for example with the pointer beyond the end of the travel, so neither the
        // host nor the painting is bothered.
        if (left == m_thumb.left) break;
        const RECT old = m_thumb;
        m_thumb.left = left;
        m_thumb.right = left + ThumbWidth();
        OfferMove(old);
      }
      NotifyInvalidate();
      break;
    case WM_MOUSELEAVE:
      m_flags &= ~kThumbHovered;
      NotifyInvalidate();
      break;
    case WM_WINDOWPOSCHANGED:
      if (lp) PlaceAt(*reinterpret_cast<const WINDOWPOS*>(lp));
      // Must follow PlaceAt, since it reads the new m_rect; m_position survives the resize and the
      // thumb is fitted to it.
      ThumbFromPosition();
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}
