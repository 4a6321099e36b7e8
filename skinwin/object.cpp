/*
 * Builds the windowless objects of a skinned dialog from XML and gives them their default
 * behaviour. Loading stores the inner text, applies the attributes one by one, then settles the
 * size, measuring the content by a WM_NCCALCSIZE sent to the object itself. After that, messages
 * drive an object: SendObjectMessage clears its handled flag and calls HandleMessage, which
 * paints, moves, measures or reports to the host window by WM_NOTIFY. Objects refer to their
 * parents by handle through a shared table, which the constructor enters and the destructor
 * leaves.
 */
#include "skinwin/object.h"

#include <tinyxml.h>

#include <cstring>

#include "skinwin/fonts.h"
#include "skinwin/gdip.h"
#include "skinwin/handles.h"
#include "skinwin/notify.h"
#include "skinwin/resources.h"
#include "skinwin/skins.h"
#include "skinwin/styles.h"
#include "skinwin/values.h"

using platform::CStringW;

namespace {

LqFontSource g_fontSource = nullptr;

// A parent chain this long can only be a cycle; the walk stops there.
constexpr int kMaxAncestors = 4096;

}  // namespace

// Takes effect for "font" attributes read from now on; fonts already stored in objects stay. Null
// goes back to the font pool.
void LqSetFontSource(LqFontSource source) {
  g_fontSource = source;
}

BOOL CLqObject::MatchTag(const char* tag) const {
  return tag && strcmp(tag, GetTagName()) == 0;
}

BOOL CLqObject::LoadXml(TiXmlElement* element) {
  if (!element) return FALSE;
  // Attributes are applied in document order and their results ignored, so an unknown name does
  // not stop the loading. OnXmlLoaded runs once all of them are set.
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
    SetAttribute(a->Name(), a->Value(), TRUE);
  OnXmlLoaded();
  return TRUE;
}

CLqWindow::CLqWindow() : m_handle(LqWindowHandleTable::Instance().Register(this)) {}

CLqWindow::~CLqWindow() {
  LqWindowHandleTable::Instance().Unregister(m_handle);
}

HRESULT CLqWindow::SetAttribute(const char* name, const char* value, BOOL loading) {
  // Names the base accepts end here; the chain below sees only the rest.
  HRESULT hr = CLqObject::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  auto is = [name](const char* known) { return strcmp(name, known) == 0; };
  if (is("class")) {
    m_className = value;
  } else if (is("id")) {
    m_cmdId = LqStrToInt(value);
  } else if (is("alphatxt")) {
    m_textAlpha = LqStrToInt(value);
  } else if (is("crbg")) {
    m_crBg = ParseHexColor(value);
  } else if (is("crtext")) {
    m_crText = ParseHexColor(value);
  } else if (is("font")) {
    // The value is a hexadecimal font key, of which the low 16 bits are kept.
    WORD key = WORD(HexToInt(value) & 0xFFFF);
    m_font = g_fontSource ? g_fontSource(key) : LqFontPool::Instance().GetFont(key);
  } else if (is("href")) {
    m_href = platform::Utf8ToWide(value);
  } else if (is("tip")) {
    m_tip = platform::Utf8ToWide(value);
  } else if (is("valign")) {
    // An unknown word returns E_FAIL and leaves the former alignment in place, as it does for
    // "align" below.
    if (strcmp(value, "top") == 0) m_valign = LqVAlignTop;
    else if (strcmp(value, "middle") == 0) m_valign = LqVAlignMiddle;
    else if (strcmp(value, "bottom") == 0) m_valign = LqVAlignBottom;
    else return E_FAIL;
  } else if (is("align")) {
    if (strcmp(value, "left") == 0) m_align = LqAlignLeft;
    else if (strcmp(value, "center") == 0) m_align = LqAlignCenter;
    else if (strcmp(value, "right") == 0) m_align = LqAlignRight;
    else return E_FAIL;
  } else if (is("pos")) {
    ParsePosSpec(value, loading);
  } else if (is("transparent")) {
    m_transparent = LqStrToInt(value);
  } else if (is("headacceptlbtndownmsg")) {
    m_headAcceptLButtonDown = LqStrToInt(value);
  } else if (is("notify")) {
    m_notifyBits = DWORD(LqStrToInt(value));
  } else if (is("forceupdatestyle")) {
    m_forceUpdateStyle = LqStrToInt(value);
  } else if (is("autofixtextrect")) {
    m_autoFixTextRect = LqStrToInt(value);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

// Reads two or four comma-separated positions, each with an optional '|' for centred and then '-'
// for counted from the far end. "10,10,-10,-40" gives 10 and 10 from the start, then 10 and 40
// from the end, with the minus kept as a flag and not as a sign. An empty value changes nothing.
void CLqWindow::ParsePosSpec(const char* value, BOOL loading) {
  if (!value || !*value) return;
  LqPosItem items[4] = {};
  int count = 0;
  const char* p = value;
  while (count < 4) {
    LqPosItem& item = items[count++];
    const char* q = p;
    if (*q == '|') {
      item.center = 1;
      ++q;
    }
    if (*q == '-') {
      item.fromEnd = 1;
      ++q;
    }
    item.value = LqStrToInt(q);
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  // Any other count clears the position. A trailing comma counts as one more item, so "10,20," has
  // three and is dropped.
  if (count == 2 || count == 4) {
    m_posCount = count;
    for (int i = 0; i < 4; ++i) m_pos[i] = items[i];
    // A position replaces earlier width and height modes by automatic ones, while the other flag
    // bits are kept.
    m_posFlags = (m_posFlags & ~(LqWidthModes | LqHeightModes)) | LqWidthAuto | LqHeightAuto;
  } else {
    m_posCount = 0;
    for (auto& item : m_pos) item = LqPosItem{};
  }
  if (!loading) {
    // After loading, a changed position takes effect at once through the parent; during loading
    // the parent is not asked.
    CLqWindow* parent = ParentObject();
    if (parent && parent->IsContainer()) parent->RepositionChild(this);
  }
}

BOOL CLqWindow::LoadXml(TiXmlElement* element) {
  if (!element) return FALSE;
  const char* text = element->GetText();
  // The text has to be set before the size is measured below, and its string references are
  // replaced here, once.
  m_innerText = LqReplaceStringRefs(platform::Utf8ToWide(text ? text : ""));
  // Cleared before the attributes are read, because "pos" sets bits in it.
  m_posFlags = 0;
  CLqObject::LoadXml(element);

  const char* show = element->Attribute("show");
  if (show && *show) {
    // ModifyState takes the bits to add first and the bits to remove second, so this shows the
    // object and the next line hides it.
    if (LqStrToInt(show) != 0) ModifyState(0, LqStateHidden);
    else ModifyState(LqStateHidden, 0);
  }
  // A valid "pos" wins: width, height and float are then not read at all.
  if (m_posCount == 2 || m_posCount == 4) return TRUE;

  const char* width = element->Attribute("width");
  const char* height = element->Attribute("height");
  // "full" is left for the layout to resolve, a positive number is fixed, and anything else, such
  // as 0 or a missing attribute, means automatic.
  if (width && strcmp(width, "full") == 0) {
    m_posFlags |= LqWidthFull;
  } else if (width && LqStrToInt(width) > 0) {
    m_posFlags |= LqWidthFixed;
    m_fixedWidth = LqStrToInt(width);
    m_rect.right = m_fixedWidth;
  } else {
    m_posFlags |= LqWidthAuto;
  }
  if (height && strcmp(height, "full") == 0) {
    m_posFlags |= LqHeightFull;
  } else if (height && LqStrToInt(height) > 0) {
    m_posFlags |= LqHeightFixed;
    m_fixedHeight = LqStrToInt(height);
    m_rect.bottom = m_fixedHeight;
  } else {
    m_posFlags |= LqHeightAuto;
  }
  // The object measures itself through its own message handler, so derived classes can supply
  // their size. Only the automatic sides take the result.
  if (m_posFlags & (LqWidthAuto | LqHeightAuto)) {
    SIZE content = {0, 0};
    SendObjectMessage(this, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&content));
    if (m_posFlags & LqWidthAuto) m_rect.right = content.cx;
    if (m_posFlags & LqHeightAuto) m_rect.bottom = content.cy;
  }
  const char* floating = element->Attribute("float");
  m_posFlags |= (floating && LqStrToInt(floating) != 0) ? LqFloating : LqInFlow;
  return TRUE;
}

LqStyle* CLqWindow::GetClassStyle() const {
  return LqStylePool::Instance().Find(m_className);
}

void CLqWindow::OnSetCursor() {
  SetCursor(LoadCursorW(nullptr, GetClassStyle()->GetCursor()));
}

// Tells whether a state change can alter the look: either the style's skin draws states
// differently, or a hover colour or font is set.
BOOL CLqWindow::NeedsRedrawOnState() {
  const LqStyle* style = GetClassStyle();
  if (!style->GetSkin().IsEmpty()) {
    CLqSkinBase* skin = LqSkinMap::FindSkin(style->GetSkin());
    if (skin && !skin->IgnoresState()) return TRUE;
  }
  return style->GetHoverTextColor() != LqNoColor || style->GetHoverFont() != nullptr ||
         style->GetHoverBgColor() != LqNoColor;
}

DWORD CLqWindow::ModifyState(DWORD add, DWORD remove) {
  DWORD old = m_state;
  // Removal is applied last, so a bit named in both arguments ends up cleared.
  m_state = (old | add) & ~remove;
  return old;
}

int CLqWindow::HitTest(int x, int y, int flag) {
  // Left and top belong to the object, right and bottom do not, so neighbours sharing an edge
  // never both claim a point. A hit returns the handle, a miss 0.
  return (x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom) ? m_handle : 0;
}

BOOL CLqWindow::RedrawRegion(HDC dc, HRGN region) {
  // A null region means draw unconditionally.
  if (region && !RectInRegion(region, &m_rect)) return FALSE;
  // The background goes first, as the content is painted over it.
  DrawBackground(dc);
  SendObjectMessage(this, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  return TRUE;
}

LRESULT CLqWindow::DrawBackground(HDC dc) {
  const LqStyle* style = GetClassStyle();
  // A style with a skin uses nothing else: if the skin is not found, nothing is drawn, not even
  // the background colour.
  if (!style->GetSkin().IsEmpty()) {
    CLqSkinBase* skin = LqSkinMap::FindSkin(style->GetSkin());
    if (!skin) return 0;
    // The raw state bits serve as the skin's state number, which picks the cell in a strip.
    skin->Draw(dc, m_rect.left, m_rect.top, m_rect.right, m_rect.bottom, int(m_state));
    return 1;
  }
  // The object's own colour beats the style's, and the style's hover colour beats both while the
  // pointer is over it.
  COLORREF color = m_crBg != LqNoColor ? m_crBg : style->GetBgColor();
  if ((m_state & LqStateHover) && style->GetHoverBgColor() != LqNoColor) color = style->GetHoverBgColor();
  if (color == LqNoColor) return 0;
  if (style->GetGdiplusBg()) {
    int alpha = style->GetBgAlpha();
    lqgdip::FillRect(dc, m_rect, color, BYTE(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha));
  } else {
    platform::CDCHandle(dc).FillSolidRect(m_rect, color);
  }
  return 1;
}

// The return value is TRUE for every message, so whether one was dealt with shows only in the
// handled mark.
BOOL CLqWindow::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  result = 0;
  switch (msg) {
    case WM_CREATE:
      result = 1;
      MarkHandled(1);
      break;
    case WM_SHOWWINDOW:
      if (wp) ModifyState(0, LqStateHidden);
      else ModifyState(LqStateHidden, 0);
      MarkHandled(1);
      break;
    case WM_MOUSEMOVE:
      if (m_notifyBits & LqNotifyBitMoves) SendMouseTrack(LqTrackMoved);
      MarkHandled(1);
      break;
    case WM_MOUSELEAVE:
      if (m_notifyBits & LqNotifyBitLeaves) SendMouseTrack(LqTrackLeft);
      MarkHandled(1);
      break;
    case WM_PAINT:
      DrawInnerText(reinterpret_cast<HDC>(wp));
      MarkHandled(1);
      break;
    case WM_WINDOWPOSCHANGED:
      // A null lp is ignored, but the message still counts as handled.
      if (lp) PlaceAt(*reinterpret_cast<const WINDOWPOS*>(lp));
      MarkHandled(1);
      break;
    case WM_NCCALCSIZE:
      CalcContentSize(BOOL(wp != 0), reinterpret_cast<SIZE*>(lp));
      MarkHandled(1);
      break;
    case WM_DESTROY:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      MarkHandled(1);
      break;
    default:
      break;
  }
  return TRUE;
}

void CLqWindow::SendMouseTrack(int action) {
  if (!m_container || !IsWindow(m_container)) return;
  LqNmMouseTrack record = {};
  record.hdr.hwndFrom = m_container;
  record.hdr.idFrom = UINT_PTR(GetDlgCtrlID(m_container));
  record.hdr.code = LqNotifyMouseTrack;
  record.cmdId = m_cmdId;
  record.className = "wnd";
  record.action = action;
  // The record lives on the stack, which works because SendMessageW returns only after the
  // receiver is done with it.
  SendMessageW(m_container, WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
}

CLqWindow* CLqWindow::ParentObject() const {
  return m_parentHandle ? LqWindowHandleTable::Instance().Lookup(m_parentHandle) : nullptr;
}

BOOL CLqWindow::IsVisible(BOOL checkParents) const {
  if (m_state & LqStateHidden) return FALSE;
  if (!checkParents) return TRUE;
  const CLqWindow* at = ParentObject();
  // Any hidden ancestor hides the object. The step limit keeps a cyclic parent chain from hanging
  // the walk; IsDisabled walks the same way.
  for (int steps = 0; at && steps < kMaxAncestors; ++steps) {
    if (at->m_state & LqStateHidden) return FALSE;
    at = at->ParentObject();
  }
  return TRUE;
}

BOOL CLqWindow::IsDisabled(BOOL checkParents) const {
  if (m_state & LqStateDisabled) return TRUE;
  if (!checkParents) return FALSE;
  const CLqWindow* at = ParentObject();
  for (int steps = 0; at && steps < kMaxAncestors; ++steps) {
    if (at->m_state & LqStateDisabled) return TRUE;
    at = at->ParentObject();
  }
  return FALSE;
}

void CLqWindow::SetInnerText(LPCWSTR text) {
  m_innerText = text;
  // Four positions fix all edges, so only other automatic sizes are measured again. The left top
  // corner stays where it is. The text is taken literally, without the replacement of references
  // done at loading.
  if ((m_posFlags & (LqWidthAuto | LqHeightAuto)) && m_posCount != 4) {
    SIZE content = {0, 0};
    SendObjectMessage(this, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&content));
    if (m_posFlags & LqWidthAuto) m_rect.right = m_rect.left + content.cx;
    if (m_posFlags & LqHeightAuto) m_rect.bottom = m_rect.top + content.cy;
  }
}

LRESULT CLqWindow::NotifyInvalidateRect(const RECT& rect) {
  // Hidden objects, including those inside a hidden parent, ask for no redraw.
  if (!IsVisible(TRUE) || !m_container || !IsWindow(m_container)) return 0;
  LqNmInvalidate record = {};
  record.hdr.hwndFrom = nullptr;
  record.hdr.idFrom = UINT_PTR(m_cmdId);
  record.hdr.code = LqNotifyInvalidate;
  record.handle = m_handle;
  record.rect = rect;
  return SendMessageW(m_container, WM_NOTIFY, WPARAM(record.hdr.idFrom), reinterpret_cast<LPARAM>(&record));
}

LRESULT SendObjectMessage(CLqWindow* object, UINT msg, WPARAM wp, LPARAM lp) {
  if (!object) return 0;
  // Cleared before the call, so afterwards the mark belongs to this message and not to an earlier
  // one.
  object->MarkHandled(0);
  LRESULT result = 0;
  object->HandleMessage(nullptr, msg, wp, lp, result);
  return result;
}

// Replaces references of the form %str12% by the string with that id. In "A%str12%B", at is 1 and
// end is 7, so 7 characters are deleted and the text goes in at 1.
CStringW LqReplaceStringRefs(const CStringW& text) {
  static const WCHAR kRef[] = L"%str";
  const int refLength = 4;
  CStringW out = text;
  int from = 0;
  for (;;) {
    int at = out.Find(kRef, from);
    if (at < 0) break;
    int digits = at + refLength;
    int end = digits;
    int id = 0;
    // Bounded so that a long run of digits cannot overflow the id.
    while (out.GetAt(end) >= L'0' && out.GetAt(end) <= L'9' && end - digits < 9) {
      id = id * 10 + int(out.GetAt(end) - L'0');
      ++end;
    }
    // A reference without a positive id or closing percent sign ends the search, and the rest of
    // the text stays as written.
    if (id <= 0 || out.GetAt(end) != L'%') break;
    LPCWSTR replacement = LqString::TextOf(id);
    CStringW with(replacement ? replacement : L"");
    out.Delete(at, end + 1 - at);
    out.Insert(at, with);
    // The search resumes behind the inserted text, so a string containing a reference to itself
    // cannot loop forever.
    from = at + with.GetLength();
  }
  return out;
}
