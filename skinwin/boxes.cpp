// The separator line "hr" and the system-drawn boxes "check", "radio" and
// "customradio": the visual style of the "BUTTON" class when a theme is
// available, the classic frame control otherwise; radio boxes keep one
// checked member per named group.
#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/handles.h"
#include "skinwin/shadow.h"
#include "skinwin/styles.h"
#include "skinwin/values.h"

namespace {

// The comparison is case-sensitive and neither pointer may be null, which is why callers check
// name and replace a null value by "" first.
bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// The colour of a line whose object and style name none.
constexpr COLORREF kDefaultLineColor = RGB(0, 0, 0);

}  // namespace

// ---- "hr" ----

HRESULT CLqLine::SetAttribute(const char* name, const char* value, BOOL loading) {
  // The base class gets the first try, and only a name or value it refuses is looked at here. A
  // name it accepts never reaches the code below.
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "size")) {
    // The width is stored as given. InkRect counts anything below 1 as a line one pixel thick.
    m_penWidth = LqStrToInt(value);
  } else if (Is(name, "style")) {
    if (Is(value, "solid")) m_penStyle = PS_SOLID;
    else if (Is(value, "dash")) m_penStyle = PS_DASH;
    else if (Is(value, "dot")) m_penStyle = PS_DOT;
    else if (Is(value, "dashdot")) m_penStyle = PS_DASHDOT;
    else if (Is(value, "dashdotdot")) m_penStyle = PS_DASHDOTDOT;
    else return E_FAIL;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

// The area the pen can touch. The corners are sorted, because a line may run right to left or
// upwards, and the far sides grow by the pen width before the whole is moved back by half of it. A
// width of 3 from (10,20) to (50,20) gives 9,19 to 52,22. Without the growth a horizontal or
// vertical line would have an empty rectangle and be missed by the region test.
RECT CLqLine::InkRect() const {
  const int pen = m_penWidth > 1 ? m_penWidth : 1;
  RECT r = {std::min(m_rect.left, m_rect.right), std::min(m_rect.top, m_rect.bottom),
            std::max(m_rect.left, m_rect.right) + pen, std::max(m_rect.top, m_rect.bottom) + pen};
  OffsetRect(&r, -(pen / 2), -(pen / 2));
  return r;
}

BOOL CLqLine::RedrawRegion(HDC dc, HRGN region) {
  const RECT ink = InkRect();
  // A null region means that the line is drawn unconditionally. FALSE tells the caller that
  // nothing was drawn.
  if (region && !RectInRegion(region, &ink)) return FALSE;
  DrawBackground(dc);
  SendObjectMessage(this, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  return TRUE;
}

BOOL CLqLine::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_PAINT) return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  HDC dc = reinterpret_cast<HDC>(wp);
  // The background colour serves as the line colour: first the object's own, then the style's,
  // then black.
  COLORREF color = m_crBg != LqNoColor ? m_crBg : GetClassStyle()->GetBgColor();
  if (color == LqNoColor) color = kDefaultLineColor;
  // GDI keeps the dashed and dotted patterns only for pens up to one unit wide; a thicker pen
  // comes out solid.
  if (HPEN pen = CreatePen(m_penStyle, m_penWidth, color)) {
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, m_rect.left, m_rect.top, nullptr);
    LineTo(dc, m_rect.right, m_rect.bottom);
    // The old pen goes back first, because a pen still selected into a DC must not be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- boxes ----

LqThemeHandle::~LqThemeHandle() {
  if (m_theme) CloseThemeDataDynamic(m_theme);
}

// TRUE only when this very call opened the theme. FALSE also comes back when one is already open,
// so callers have to test Get() and not this result.
BOOL LqThemeHandle::Open(HWND) {
  if (m_theme) return FALSE;
  m_theme = OpenThemeDataDynamic(nullptr, L"BUTTON");
  return m_theme != nullptr;
}

// States 1 to 4 are normal, hover, pressed and disabled, and 5 to 8 the same for a checked box:
// checked and hovered gives 2 + 4 = 6. Disabled wins over pressed, and pressed over hover.
int LqBoxThemeState(DWORD state) {
  int s = 1;
  if (state & LqStateDisabled) s = 4;
  else if (state & LqStatePressed) s = 3;
  else if (state & LqStateHover) s = 2;
  return (state & LqStateChecked) ? s + 4 : s;
}

// Unlike the theme states these flags add up, so a box that is pressed and hovered carries both
// DFCS_PUSHED and DFCS_HOT.
UINT LqBoxFrameFlags(DWORD state, BOOL radio) {
  UINT flags = DFCS_TRANSPARENT | (radio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK);
  if (state & LqStateDisabled) flags |= DFCS_INACTIVE;
  if (state & LqStateHover) flags |= DFCS_HOT;
  if (state & LqStatePressed) flags |= DFCS_PUSHED;
  if (state & LqStateChecked) flags |= DFCS_CHECKED;
  return flags;
}

CLqBoxBase::CLqBoxBase(const char* skin, const char* checkedSkin, int textSpacing, BOOL radio)
    : m_skin(skin), m_checkedSkin(checkedSkin), m_textSpacing(textSpacing), m_radio(radio) {}

// The part of SetAttribute shared by both kinds of box, which differ only in the name of the size
// attribute, passed as sizeName. "check" only stores its number here; the checked bit in m_state
// is left alone.
HRESULT CLqBoxBase::SetBoxAttribute(const char* name, const char* value, const char* sizeName) {
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "check")) m_checkValue = LqStrToInt(value);
  else if (Is(name, "skin")) m_skin = value;
  else if (Is(name, "skin_check")) m_checkedSkin = value;
  else if (Is(name, sizeName)) m_boxSize = LqStrToInt(value);
  else if (Is(name, "text_spacing")) m_textSpacing = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

void CLqBoxBase::Paint(HDC dc) {
  RECT box = BoxRect();
  // Costs nothing once a theme is open. Without one, each paint tries again and falls back to the
  // classic control.
  m_theme.Open(m_container);
  if (m_theme.Get()) {
    DrawThemeBackgroundDynamic(m_theme.Get(), dc, m_radio ? LqThemePartRadio : LqThemePartCheck,
                               LqBoxThemeState(m_state), &box, nullptr);
  } else {
    DrawFrameControl(dc, &box, DFC_BUTTON, LqBoxFrameFlags(m_state, m_radio));
  }
  // The text follows the box, centred on the object's height.
  const LONG left = m_rect.left;
  // DrawInnerText has no rectangle parameter, so m_rect itself is narrowed for the call. With left
  // 10, a box of 13 and a spacing of 4, the text starts at 27.
  m_rect.left += m_boxSize + m_textSpacing;
  m_textFormat = (GetClassStyle()->GetTextFormat() & ~UINT(DT_BOTTOM)) | DT_VCENTER;
  DrawInnerText(dc);
  // Has to be put back, or the box would move right with every paint and the hit test would use
  // the wrong area.
  m_rect.left = left;
}

BOOL CLqBoxBase::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    // The cases that break share the ending below, which sets result to 0 and marks the message
    // handled. Everything else goes to the base class.
    case WM_PAINT:
      Paint(reinterpret_cast<HDC>(wp));
      break;
    case WM_NCCALCSIZE:
      if (SIZE* size = reinterpret_cast<SIZE*>(lp)) {
        CalcContentSize(BOOL(wp != 0), size);
        // The box and its gap are added to the content size, and the height is raised to the box
        // if needed: a text of 40 by 12 with a box of 16 and a spacing of 4 gives 60 by 16.
        size->cx += m_boxSize + m_textSpacing;
        if (size->cy < m_boxSize) size->cy = m_boxSize;
      }
      break;
    case WM_LBUTTONUP:
      OnClick(platform::CPoint::FromLParam(lp));
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "check" ----

CLqCheckBox::CLqCheckBox() : CLqBoxBase("cmn_checkbox", "cmn_checkbox_check", 4, FALSE) {}

HRESULT CLqCheckBox::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  return SetBoxAttribute(name, value, "checkbox_size");
}

// Takes the full height of the object, so only the width follows m_boxSize.
RECT CLqCheckBox::BoxRect() const {
  return RECT{m_rect.left, m_rect.top, m_rect.left + m_boxSize, m_rect.bottom};
}

void CLqCheckBox::OnClick(POINT p) {
  // A button released outside the object leaves the state as it was.
  if (!platform::CRect(m_rect).PtInRect(p)) return;
  // ModifyState takes the bits to set first and the bits to clear second.
  if (m_state & LqStateChecked) ModifyState(0, LqStateChecked);
  else ModifyState(LqStateChecked, 0);
}

// ---- "radio", "customradio" ----

CLqRadioBox::CLqRadioBox() : CLqBoxBase("cmn_radio", "cmn_radio_check", 2, TRUE) {}

CLqRadioBox::~CLqRadioBox() {
  // Leaves the group that was really joined. m_group may have been given another name by a later
  // "group" attribute, and a removal under that name would leave a dangling pointer in the table.
  if (m_joined) LqWindowHandleTable::Instance().RemoveFromGroup(this, m_joinedGroup);
}

BOOL CLqRadioBox::LoadXml(TiXmlElement* element) {
  if (!CLqWindow::LoadXml(element)) return FALSE;
  LqWindowHandleTable& table = LqWindowHandleTable::Instance();
  // Loaded again: the box is a member of one group only.
  if (m_joined) table.RemoveFromGroup(this, m_joinedGroup);
  // Stays false when the table refuses the box, so the destructor and a later load do not remove a
  // member that was never added.
  m_joined = table.AddToGroup(this, m_group) != FALSE;
  m_joinedGroup = m_group;
  return TRUE;
}

HRESULT CLqRadioBox::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (name && Is(name, "group")) {
    // Only records the name. The entry in the handle table is made in LoadXml.
    m_group = value ? value : "";
    return S_OK;
  }
  return SetBoxAttribute(name, value, "radiobox_size");
}

RECT CLqRadioBox::BoxRect() const {
  // Centres a square box on the height: top 10, bottom 40 and a size of 16 give 10 + (30 - 16) / 2
  // = 17, so the box runs from 17 to 33.
  const int top = m_rect.top + (m_rect.bottom - m_rect.top - m_boxSize) / 2;
  return RECT{m_rect.left, top, m_rect.left + m_boxSize, top + m_boxSize};
}

// A click asks for this box to be the checked one whatever its state, so unlike "check" a second
// click does not clear it here.
void CLqRadioBox::OnClick(POINT) {
  // The view sends the button-up only when it went up over the box.
  LqWindowHandleTable::Instance().CheckInGroup(this, m_group, nullptr);
}
