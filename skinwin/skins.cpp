// The skin factory, the skin map and the skins drawn with plain GDI.
#include "skinwin/skins.h"

#include <tinyxml.h>

#include <cstring>

#include "skinwin/resources.h"
#include "skinwin/values.h"

namespace {

// Case-sensitive exact match. strcmp needs two real strings, so the SetAttribute methods that
// compare values first turn a null value into an empty string and reject a null name.
bool Is(const char* name, const char* known) {
  return strcmp(name, known) == 0;
}

// Answers a new T when the tag belongs to T, else null. The question goes to one static probe per
// class, built at the first call, so a tag that doesn't match allocates nothing. The probe is
// never handed out; the caller owns the object made by new.
template <class T>
CLqSkinBase* CreateIf(const char* tag) {
  static const T probe;
  return probe.MatchTag(tag) ? new T : nullptr;
}

}  // namespace

// ---- factory and map ----

CLqSkinBase* CreateSkinForTag(const char* tag) {
  if (!tag) return nullptr;
  using Creator = CLqSkinBase* (*)(const char*);
  // Tried in order until one answers, so the first class that accepts a tag gets it. A new skin
  // class can't be created from XML until it has an entry here.
  static const Creator creators[] = {
      CreateIf<CLqImageSkin>,   CreateIf<CLqSkinImgFrame>, CreateIf<CLqSkinButton>,
      CreateIf<CLqSkinImgHorzExtend>, CreateIf<CLqSkinGradation>, CreateIf<CLqPngSkin>,
      CreateIf<CLqJpgSkin>,     CreateIf<CLqNormalPngSkin>, CreateIf<CLqNormalJPGSkin>,
  };
  for (Creator create : creators)
    if (CLqSkinBase* skin = create(tag)) return skin;
  return nullptr;
}

// The map is allocated at the first call and never deleted, so its skins are not destroyed by
// static destructors when the process ends.
LqSkinMap& LqSkinMap::Instance() {
  static LqSkinMap* map = new LqSkinMap;
  return *map;
}

CLqSkinBase* LqSkinMap::FindSkin(const char* name) {
  if (!name) return nullptr;
  auto& skins = Instance().m_skins;
  auto it = skins.find(name);
  if (it == skins.end()) return nullptr;
  // The answer is ignored: a skin whose loading fails is still returned, and its own Draw decides
  // what to do. The pointer stays the map's and dangles after Clear or LoadSkinMap.
  it->second->EnsureLoaded();
  return it->second.get();
}

BOOL LqSkinMap::Add(const char* name, CLqSkinBase* skin) {
  // Ownership is taken before the checks, so the skin is also deleted when the name is null. The
  // caller must not use or delete the pointer after a FALSE.
  std::unique_ptr<CLqSkinBase> owned(skin);
  if (!name || !skin) return FALSE;
  return m_skins.emplace(name, std::move(owned)).second;
}

BOOL LqSkinMap::Contains(const char* name) const {
  return name && m_skins.count(name) != 0;
}

BOOL LoadSkinMap(UINT id) {
  LqSkinMap& map = LqSkinMap::Instance();
  // Clearing comes before the lookup of the id, so a FALSE answer leaves the map empty instead of
  // keeping the previous skins. Pointers from earlier FindSkin calls are invalid from here on.
  map.Clear();
  std::vector<LqResourceBuffer> texts;
  if (!GatherXmlResources(id, texts, L"xml")) return FALSE;
  for (const auto& text : texts) {
    TiXmlDocument doc;
    // A text that does not parse, or has another root, is passed over; the remaining texts still
    // add their skins.
    if (!LqParseXml(doc, text.GetString())) continue;
    TiXmlElement* root = doc.RootElement();
    if (!root || strcmp(root->Value(), "skins") != 0) continue;
    for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const char* name = e->Attribute("name");
      // Asked before the skin is created, so a repeated name costs no object and the earlier
      // definition stays untouched.
      if (!name || map.Contains(name)) continue;
      CLqSkinBase* skin = CreateSkinForTag(e->Value());
      if (!skin) continue;
      // Attributes are applied while the skin is still outside the map. The result is not checked,
      // so a skin with a refused attribute is added all the same.
      skin->LoadXml(e);
      map.Add(name, skin);
    }
  }
  return TRUE;
}

// ---- "imglst" ----

HRESULT CLqImageSkin::SetAttribute(const char* name, const char* value, BOOL loading) {
  // The base class gets the attribute first; only names it refuses are compared below. An unknown
  // name or mode ends in E_FAIL and leaves the settings as they were.
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "src")) {
    m_source = value;
  } else if (Is(name, "mode")) {
    if (Is(value, "none")) m_mode = LqImageCopy;
    else if (Is(value, "mask")) m_mode = LqImageColorKey;
    else if (Is(value, "alpha")) m_mode = LqImageAlpha;
    else return E_FAIL;
  } else if (Is(name, "maskcolor")) {
    m_keyColor = ParseHexColor(value);
  } else if (Is(name, "subwidth")) {
    m_stateWidth = LqStrToInt(value);
  } else if (Is(name, "stretch-x")) {
    m_stretchX = LqStrToInt(value);
    // S_FALSE still passes SUCCEEDED, so the skins that forward attributes to an embedded image
    // treat the name as taken. Only a caller comparing with S_OK sees a difference.
    return S_FALSE;
  } else if (Is(name, "stretch-y")) {
    m_stretchY = LqStrToInt(value);
    return S_FALSE;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

BOOL CLqImageSkin::EnsureLoaded() {
  // The pool is asked once. A "src" set after that changes m_source but not the attached bitmap.
  if (m_loaded) return TRUE;
  Attach(LqBmpPool::Instance().Lookup(LqStrToInt(m_source)));
  m_loaded = 1;
  return TRUE;
}

SIZE CLqImageSkin::GetSkinSize() {
  // Stretching needs both numbers: with stretch-x 40 and stretch-y 0 the size still comes from the
  // bitmap, and Draw follows the same test.
  if (m_stretchX && m_stretchY) return SIZE{m_stretchX, m_stretchY};
  BITMAP bm = GetBitmapInfo();
  return SIZE{m_stateWidth ? m_stateWidth : bm.bmWidth, bm.bmHeight};
}

void CLqImageSkin::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!m_loaded || IsNull()) return;
  if (m_stretchX && m_stretchY) {
    BITMAP bm = GetBitmapInfo();
    // The source width is the whole strip for -1, otherwise one state image.
    int sw = state == -1 ? bm.bmWidth : m_stateWidth;
    // COLORONCOLOR drops or repeats pixels instead of combining neighbours, so no new colours
    // arise. The old mode is put back because the device context belongs to the caller.
    int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
    StretchDraw(dc, left, top, m_stretchX, m_stretchY, 0, 0, sw, bm.bmHeight, SRCCOPY, state);
    SetStretchBltMode(dc, oldMode);
    return;
  }
  CLqImage::Draw(dc, left, top, state);
}

// ---- "imgframe" ----

HRESULT CLqSkinImgFrame::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  // The embedded image takes "src", "mode", "maskcolor", "subwidth" and the stretch names. "left"
  // and "top" reach the code below only because the image refuses them; an attribute of the same
  // name added there would hide these.
  hr = m_image.SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "crbg")) {
    m_crBg = ParseHexColor(value);
  } else if (Is(name, "left")) {
    m_left = LqStrToInt(value);
  } else if (Is(name, "top")) {
    m_top = LqStrToInt(value);
  } else if (Is(name, "part")) {
    // Each name keeps the borders of one position in a row or column of joined frames. "top" is
    // 0x2B = 0x20 + 0x8 + 0x2 + 0x1: right, left, middle and top, without the bottom border.
    // "center" is 0x07 and drops left and right; "middle" is 0x2A and drops top and bottom.
    static const struct {
      const char* name;
      int mask;
    } parts[] = {{"all", 0x2F}, {"top", 0x2B},  {"middle", 0x2A}, {"bottom", 0x2E},
                 {"left", 0x0F}, {"center", 0x07}, {"right", 0x27}};
    for (const auto& p : parts) {
      if (Is(value, p.name)) {
        m_part = p.mask;
        return S_OK;
      }
    }
    return E_FAIL;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

BOOL CLqSkinImgFrame::EnsureLoaded() {
  // The embedded image answers TRUE even without a bitmap, so m_loaded alone doesn't prove there
  // is something to draw; Draw also asks IsNull.
  m_loaded = m_image.EnsureLoaded();
  return m_loaded;
}

void CLqSkinImgFrame::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!m_loaded || m_image.IsNull()) return;
  BITMAP bm = m_image.GetBitmapInfo();
  const int W = bm.bmWidth, H = bm.bmHeight, L = m_left, T = m_top;
  // The one stretched column and row are taken off the right and bottom borders. With W = 10 and L
  // = 4, columns 0 to 3 are the left border, column 4 is stretched and R = 5 covers columns 5 to
  // 9.
  const int R = W - L - 1, B = H - T - 1;
  const bool hasTop = m_part & LqPartTop, hasBottom = m_part & LqPartBottom;
  const bool hasLeft = m_part & LqPartLeft, hasRight = m_part & LqPartRight;
  // The area inside the borders. A side missing from the mask has no inset, so the neighbouring
  // edges and the fill run up to the outer rectangle there.
  RECT in = {left + (hasLeft ? L : 0), top + (hasTop ? T : 0), right - (hasRight ? R : 0),
             bottom - (hasBottom ? B : 0)};
  const int iw = in.right - in.left, ih = in.bottom - in.top;
  if (hasTop && hasLeft) m_image.PartDraw(dc, left, top, L, T, 0, 0, SRCCOPY, -1);
  if (hasTop && hasRight) m_image.PartDraw(dc, in.right, top, R, T, L + 1, 0, SRCCOPY, -1);
  if (hasBottom && hasLeft) m_image.PartDraw(dc, left, in.bottom, L, B, 0, T + 1, SRCCOPY, -1);
  if (hasBottom && hasRight) m_image.PartDraw(dc, in.right, in.bottom, R, B, L + 1, T + 1, SRCCOPY, -1);
  if (hasTop) m_image.StretchDraw(dc, in.left, top, iw, T, L, 0, 1, T, SRCCOPY, -1);
  if (hasLeft) m_image.StretchDraw(dc, left, in.top, L, ih, 0, T, L, 1, SRCCOPY, -1);
  if (hasBottom) m_image.StretchDraw(dc, in.left, bottom - B, iw, B, L, T + 1, 1, B, SRCCOPY, -1);
  if (hasRight) m_image.StretchDraw(dc, in.right, in.top, R, ih, L + 1, T, R, 1, SRCCOPY, -1);
  // Fills only the inner area, so the borders drawn above stay visible. Without "crbg" the centre
  // keeps what the device context already shows.
  if (m_crBg != LqNoColor) platform::CDCHandle(dc).FillSolidRect(in, m_crBg);
}

// ---- "imghorzex" ----

HRESULT CLqSkinImgHorzExtend::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  hr = m_image.SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "left")) {
    m_left = LqStrToInt(value);
    return S_OK;
  }
  return E_FAIL;
}

BOOL CLqSkinImgHorzExtend::EnsureLoaded() {
  m_loaded = m_image.EnsureLoaded();
  return m_loaded;
}

SIZE CLqSkinImgHorzExtend::GetSkinSize() {
  // The width is 0 because the middle stretches to whatever rectangle is given; only the height is
  // fixed by the bitmap.
  return SIZE{0, m_image.GetBitmapInfo().bmHeight};
}

void CLqSkinImgHorzExtend::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  if (!m_loaded || m_image.IsNull()) return;
  int index;
  // -1 must be tested before the bits: it has every bit set and would otherwise be read as
  // disabled.
  if (state == -1) index = -1;
  else if (state & LqStateDisabled) index = 3;
  else if (state & LqStatePressed) index = 2;
  else index = (state & LqStateHover) ? 1 : 0;
  BITMAP bm = m_image.GetBitmapInfo();
  const int W = bm.bmWidth, H = bm.bmHeight;
  if (right - left < W) right = left + W;
  const int w = m_image.GetStateWidth() ? m_image.GetStateWidth() : W;
  const int L = m_left;
  const int rw = w - L - 1;
  m_image.PartDraw(dc, left, top, L, H, 0, 0, SRCCOPY, index);
  m_image.PartDraw(dc, right - rw, top, rw, H, L + 1, 0, SRCCOPY, index);
  // The middle fills what the fixed parts leave. With w = 10, L = 4 and a target 100 wide, rw is 5
  // and the middle is 100 - 10 + 1 = 91, and 4 + 91 + 5 = 100.
  m_image.StretchDraw(dc, left + L, top, (right - left) - w + 1, H, L, 0, 1, H, SRCCOPY, index);
}

// ---- gradients and the button face ----

BOOL LqGradientFill(HDC dc, const RECT& rect, COLORREF from, COLORREF to, BOOL vertical) {
  HMODULE msimg = LoadLibraryW(L"msimg32.dll");
  if (!msimg) return FALSE;
  using GradientFillProc = BOOL(WINAPI*)(HDC, TRIVERTEX*, ULONG, void*, ULONG, ULONG);
  auto fill = reinterpret_cast<GradientFillProc>(reinterpret_cast<void*>(GetProcAddress(msimg, "GradientFill")));
  BOOL ok = FALSE;
  if (fill) {
    TRIVERTEX v[2] = {};
    v[0].x = rect.left;
    v[0].y = rect.top;
    // TRIVERTEX channels are 16 bits wide with the colour in the high byte, so 0xCE becomes
    // 0xCE00.
    v[0].Red = COLOR16(GetRValue(from) << 8);
    v[0].Green = COLOR16(GetGValue(from) << 8);
    v[0].Blue = COLOR16(GetBValue(from) << 8);
    v[1].x = rect.right;
    v[1].y = rect.bottom;
    v[1].Red = COLOR16(GetRValue(to) << 8);
    v[1].Green = COLOR16(GetGValue(to) << 8);
    v[1].Blue = COLOR16(GetBValue(to) << 8);
    // Indexes into v: the rectangle spans vertex 0, the upper-left corner, and vertex 1, the
    // lower-right one.
    GRADIENT_RECT mesh = {0, 1};
    ok = fill(dc, v, 2, &mesh, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
  }
  FreeLibrary(msimg);
  return ok;
}

HRESULT CLqSkinButton::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  // The name only picks the target field, so the eight colours share one parse and one return.
  COLORREF* color = nullptr;
  if (Is(name, "bg")) color = &m_colors.bg;
  else if (Is(name, "border")) color = &m_colors.border;
  else if (Is(name, "bgup")) color = &m_colors.up;
  else if (Is(name, "bguphover")) color = &m_colors.upHover;
  else if (Is(name, "bguppush")) color = &m_colors.upPush;
  else if (Is(name, "bgdown")) color = &m_colors.down;
  else if (Is(name, "bgdownhover")) color = &m_colors.downHover;
  else if (Is(name, "bgdownpush")) color = &m_colors.downPush;
  if (color) {
    *color = ParseHexColor(value);
    return S_OK;
  }
  if (Is(name, "useborder")) {
    m_useBorder = LqStrToInt(value);
    return S_OK;
  }
  return E_FAIL;
}

// Paints without asking m_loaded: this class has no image and keeps the base EnsureLoaded, which
// answers FALSE. The background goes first, so a disabled button, which gets no gradient, shows it
// flat.
void CLqSkinButton::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  RECT rect = {left, top, right, bottom};
  platform::CDCHandle(dc).FillSolidRect(rect, m_colors.bg);
  RECT inner = rect;
  // Two pixels per side leave one background line between border and gradient. On a 20-pixel width
  // the border is at 0 and 19, the background shows at 1 and 18, and the gradient covers 2 to 17.
  if (m_useBorder) InflateRect(&inner, -2, -2);
  if (!(state & LqStateDisabled)) {
    if (state & LqStatePressed) LqGradientFill(dc, inner, m_colors.upPush, m_colors.downPush, TRUE);
    else if (state & LqStateHover) LqGradientFill(dc, inner, m_colors.upHover, m_colors.downHover, TRUE);
    else LqGradientFill(dc, inner, m_colors.up, m_colors.down, TRUE);
  }
  if (m_useBorder) {
    HPEN pen = CreatePen(PS_SOLID, 1, m_colors.border);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush keeps Rectangle from painting over the gradient. Both old objects are
    // selected back before DeleteObject, since a pen still selected into a device context can't be
    // deleted.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, left, top, right, bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }
}

HRESULT CLqSkinGradation::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqSkinBase::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "from")) {
    m_from = ParseHexColor(value);
  } else if (Is(name, "to")) {
    m_to = ParseHexColor(value);
  } else if (Is(name, "size")) {
    m_size = LqStrToInt(value);
  } else if (Is(name, "direction")) {
    if (Is(value, "horz")) m_direction = 0;
    else if (Is(value, "vert")) m_direction = 1;
    else return E_FAIL;
  } else {
    return E_FAIL;
  }
  return S_OK;
}

void CLqSkinGradation::Draw(HDC dc, int left, int top, int right, int bottom, int state) {
  RECT rect = {left, top, right, bottom};
  platform::CDCHandle(dc).FillSolidRect(rect, m_to);
  int saved = SaveDC(dc);
  // The gradient may be longer than the rectangle. With "size" 50 on a height of 20 it is computed
  // over 50 rows and cut after 20, so it stops before reaching the "to" colour; without the clip
  // it would paint 30 rows below.
  IntersectClipRect(dc, left, top, right, bottom);
  RECT g = rect;
  if (m_direction == 1) {
    if (m_size > 0) g.bottom = top + m_size;
    LqGradientFill(dc, g, m_from, m_to, TRUE);
  } else {
    if (m_size > 0) g.right = left + m_size;
    LqGradientFill(dc, g, m_from, m_to, FALSE);
  }
  // Returns to the saved level, which removes the clip so that the caller's later drawing is not
  // cut.
  RestoreDC(dc, saved);
}
