// Windows icons on a skinned window: "icon" loads one of the program's icon
// resources (or a system icon) by id, "hicon" draws a handle the host
// passes in; both stretch it over the object.
#include <cstring>

#include "skinwin/controls.h"
#include "skinwin/values.h"

namespace {

bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// Resource ordinals are 16-bit: a larger number would be taken for the
// address of a resource name.
bool IsOrdinal(int id) {
  return id >= 0 && id <= 0xFFFF;
}

// A null icon draws nothing, so callers need not test whether loading succeeded.
void DrawStretched(HDC dc, HICON icon, const RECT& r) {
  if (icon) DrawIconEx(dc, r.left, r.top, icon, r.right - r.left, r.bottom - r.top, 0, nullptr, DI_NORMAL);
}

}  // namespace

// Null, or text that starts with a sign or another non-digit, gives 0, and reading stops at the
// first character that is not a digit: " 42x" gives 42. The value is pointer-wide, so a handle
// written in decimal is not cut to 32 bits in a 64-bit process; a number too large for it wraps.
UINT_PTR LqStrToUIntPtr(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n' || *text == '\v' || *text == '\f') ++text;
  UINT_PTR value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + UINT_PTR(*text - '0');
  return value;
}

// ---- "icon" ----

CLqIconWnd::~CLqIconWnd() {
  Release();
}

void CLqIconWnd::Release() {
  // A system icon is shared: it is only dropped.
  if (m_icon && m_owned) DestroyIcon(m_icon);
  // Both fields are cleared, so a second call destroys nothing twice.
  m_icon = nullptr;
  m_owned = false;
}

void CLqIconWnd::LoadHeldIcon() {
  Release();
  if (IsOrdinal(m_iconId)) {
    if (m_system) {
      m_icon = LoadIconW(nullptr, MAKEINTRESOURCEW(m_iconId));
    } else {
      m_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_iconId), IMAGE_ICON,
                                             m_size, m_size, LR_DEFAULTCOLOR));
      // LoadImageW without LR_SHARED makes an icon that this object must destroy; the LoadIconW
      // branch gets a shared one and leaves m_owned false.
      m_owned = m_icon != nullptr;
    }
  }
  // Noted even when nothing was loaded, so a bad id is tried once and not again at every paint.
  m_loadedId = m_iconId;
}

BOOL CLqIconWnd::LoadXml(TiXmlElement* element) {
  if (!CLqWindow::LoadXml(element)) return FALSE;
  LoadHeldIcon();
  return TRUE;
}

// The base class is asked first; only a name it refuses reaches the tests here, which compare
// exactly, upper and lower case apart.
HRESULT CLqIconWnd::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "src")) m_iconId = LqStrToInt(value);
  else if (Is(name, "oem")) m_system = LqStrToInt(value);
  else if (Is(name, "size")) m_size = LqStrToInt(value);
  else return E_FAIL;
  return S_OK;
}

BOOL CLqIconWnd::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      // A src set after loading takes effect here, at the next paint.
      if (m_loadedId != m_iconId) LoadHeldIcon();
      DrawStretched(reinterpret_cast<HDC>(wp), m_icon, m_rect);
      break;
    case WM_NCCALCSIZE:
      if (SIZE* size = reinterpret_cast<SIZE*>(lp)) *size = SIZE{m_size, m_size};
      break;
    default:
      return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// ---- "hicon" ----

CLqHIcon::~CLqHIcon() {
  if (m_autoDelete == 1 && m_icon) DestroyIcon(m_icon);
}

HRESULT CLqHIcon::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (Is(name, "autodel")) {
    m_autoDelete = LqStrToInt(value);
  } else if (Is(name, "handle")) {
    // The previous icon is destroyed under the same rule as in the destructor, before its handle
    // is overwritten and lost.
    if (m_autoDelete == 1 && m_icon) DestroyIcon(m_icon);
    m_icon = reinterpret_cast<HICON>(LqStrToUIntPtr(value));
  } else {
    return E_FAIL;
  }
  return S_OK;
}

BOOL CLqHIcon::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_PAINT) return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  DrawStretched(reinterpret_cast<HDC>(wp), m_icon, m_rect);
  result = 0;
  MarkHandled(1);
  return TRUE;
}
