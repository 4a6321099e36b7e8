/*
 * Keeps a layered shadow window in step with its owner and, separately, forwards visual-styles
 * calls to entry points found at run time. Create must come first; after that the owner's messages
 * and Refresh update the state bits, which decide whether the shadow is hidden, moved or redrawn.
 * Redraw paints the skin into an off-screen bitmap and hands it to the system together with place
 * and size.
 */
#include "skinwin/shadow.h"

#include "platform/platform.h"
#include "skinwin/skins.h"

namespace {

constexpr const WCHAR* kShadowClass = L"LqShadowWndClass";

// The class uses the default window procedure, since the shadow's image is supplied by Redraw and
// not painted in answer to messages.
void RegisterShadowClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSW wc = {};
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kShadowClass;
  RegisterClassW(&wc);
  registered = true;
}

bool IsEmptyRect(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

}  // namespace

CShadowWnd::~CShadowWnd() {
  // The owner normally destroys the shadow on its way out; a shadow object
  // that goes first takes its window with it.
  if (m_created && IsWindow(m_shadow)) DestroyWindow(m_shadow);
}

void CShadowWnd::Hide() {
  if (IsWindow(m_shadow)) ShowWindow(m_shadow, SW_HIDE);
}

void CShadowWnd::Create(HWND owner) {
  if (m_created) return;
  RegisterShadowClass();
  // Both -1 and null stand for no window, so an existing handle is kept.
  if (m_shadow == reinterpret_cast<HWND>(-1) || !m_shadow) {
    m_shadow = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT, kShadowClass, nullptr, WS_POPUPWINDOW,
                               CW_USEDEFAULT, 0, 0, 0, owner, nullptr, nullptr, nullptr);
  }
  if (m_owner == reinterpret_cast<HWND>(-1) || !m_owner) m_owner = owner;
  // Only attached, not shown: the window still has no size or image, and the first Redraw supplies
  // both.
  m_stateBits = kAttached;
  m_created = 1;
}

// The first switch only decides the answer, so these messages return TRUE even before Create; the
// second does the work.
BOOL CShadowWnd::OnOwnerMessage(HWND owner, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_PAINT:
    case WM_SHOWWINDOW:
    case WM_MOVING:
    case WM_EXITSIZEMOVE:
      break;
    default:
      return FALSE;
  }
  if (!m_created) return TRUE;
  switch (msg) {
    case WM_DESTROY:
      Hide();
      if (IsWindow(m_shadow)) DestroyWindow(m_shadow);
      // Back to the initial values, so a later Create can build a new shadow and the destructor
      // leaves the old handle alone.
      m_shadow = reinterpret_cast<HWND>(-1);
      m_owner = reinterpret_cast<HWND>(-1);
      m_created = 0;
      break;
    case WM_MOVE: {
      if (!(m_stateBits & kShown)) break;
      RECT r = {};
      GetWindowRect(owner, &r);
      if (IsEmptyRect(r)) {
        // Clearing the shown bit along with hiding lets a later size message or Refresh bring the
        // shadow back.
        Hide();
        m_stateBits &= BYTE(~kShown);
      } else {
        // A move keeps the image and only shifts the window: an owner at (100, 100) with margin 4
        // puts the shadow at (96, 96).
        SetWindowPos(m_shadow, owner, r.left - m_margin, r.top - m_margin, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      }
      break;
    }
    case WM_SIZE: {
      if (wp == SIZE_MINIMIZED) {
        Hide();
        m_stateBits &= BYTE(~kShown);
        break;
      }
      RECT r = {};
      GetWindowRect(owner, &r);
      if (IsEmptyRect(r)) {
        Hide();
        m_stateBits &= BYTE(~kShown);
        break;
      }
      if (GetWindowLongW(owner, GWL_STYLE) & WS_VISIBLE) {
        m_stateBits |= kOwnerVisible;
        if (m_stateBits & kShown) {
          // A shadow already on screen is only marked here and redrawn with the owner's next
          // paint; an unchanged size costs nothing.
          if (lp != m_lastSize) m_needsRedraw = 1;
        } else {
          m_stateBits |= kShown;
          // Drawn before it is shown, so it never appears with an old image or place. It is shown
          // without taking activation from the owner.
          Redraw(owner);
          if (IsWindow(m_shadow)) ShowWindow(m_shadow, SW_SHOWNA);
        }
      }
      m_lastSize = lp;
      break;
    }
    case WM_PAINT:
      if (m_needsRedraw) {
        Redraw(owner);
        m_needsRedraw = 0;
      }
      break;
    case WM_SHOWWINDOW:
      // A zero wp means the owner is being hidden. Its showing is not acted on here; a size
      // message or Refresh does that.
      if ((m_stateBits & kAttached) && !wp) {
        Hide();
        m_stateBits &= BYTE(~(kShown | kOwnerVisible));
      }
      break;
    case WM_EXITSIZEMOVE:
      // The drag or resize loop has ended, so the shadow is brought to the final rectangle.
      if (m_stateBits & kShown) Redraw(owner);
      break;
    default:  // WM_MOVING
      break;
  }
  return TRUE;
}

// Recomputes both visibility bits from the window style and keeps the attached bit. A minimised
// owner can still have the visible style, so it sets the owner-visible bit but not the shown bit.
void CShadowWnd::FollowOwnerVisibility(HWND owner) {
  if (!m_created) return;
  m_stateBits &= BYTE(~(kShown | kOwnerVisible));
  DWORD style = DWORD(GetWindowLongW(owner, GWL_STYLE));
  if (style & WS_VISIBLE) {
    m_stateBits |= kOwnerVisible;
    if (!(style & WS_MINIMIZE)) m_stateBits |= kShown;
  }
  if (m_stateBits & kShown) {
    Redraw(owner);
    if (IsWindow(m_shadow)) ShowWindow(m_shadow, SW_SHOWNA);
  } else {
    Hide();
  }
}

void CShadowWnd::Refresh() {
  // A shadow already shown is left alone, which keeps the call after every render cheap.
  if (!(m_stateBits & kShown)) FollowOwnerVisibility(m_owner);
}

void CShadowWnd::Redraw(HWND owner) {
  if (!IsWindow(m_shadow)) return;
  RECT r = {};
  if (!GetWindowRect(owner, &r)) return;
  // The margin counts on both sides: a 300 x 200 owner with margin 4 gets a 308 x 208 bitmap.
  const int W = r.right - r.left + 2 * m_margin, H = r.bottom - r.top + 2 * m_margin;
  platform::CBitmap bitmap;
  void* bits = nullptr;
  if (W <= 0 || H <= 0 || !bitmap.Create32BitDib(W, H, false, &bits)) return;
  platform::CDC mem;
  mem.CreateCompatibleDC(nullptr);
  platform::CSelectScope select(mem, bitmap);
  RECT all = {0, 0, W, H};
  DrawShadowSkin(mem, all);
  // GDI may batch drawing; the flush completes it before the bitmap is handed over.
  GdiFlush();
  POINT at = {r.left - m_margin, r.top - m_margin};
  SIZE size = {W, H};
  POINT from = {0, 0};
  // A constant alpha of 255 leaves transparency to the bitmap's own alpha channel, whose colours
  // must be premultiplied.
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Sets position, size and image in one call, so the shadow cannot show a new size with an old
  // picture.
  UpdateLayeredWindow(m_shadow, nullptr, &at, &size, mem, &from, 0, &blend, ULW_ALPHA);
}

void DrawShadowSkin(HDC dc, const RECT& rect) {
  CLqSkinBase* skin = LqSkinMap::FindSkin(LqShadowSkinName);
  if (!skin) return;
  SIZE size = skin->GetSkinSize();
  // A skin 10 wide gives k = 4: corners cover columns 0 to 3 and 6 to 9, and column 4 is stretched
  // for the horizontal edges. The same k cuts the rows, so the skin's height must suit it too.
  const int sw = size.cx, sh = size.cy, k = (sw - 2) / 2;
  const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  struct Piece {
    RECT src, dst;
  };
  // Corners first, then top, bottom, left and right edges; in a 308-wide target the top strip is
  // stretched from 4 to 304.
  const Piece pieces[] = {
      {{0, 0, k, k}, {l, t, l + k, t + k}},
      {{sw - k, 0, sw, k}, {r - k, t, r, t + k}},
      {{0, sh - k, k, sh}, {l, b - k, l + k, b}},
      {{sw - k, sh - k, sw, sh}, {r - k, b - k, r, b}},
      {{k, 0, k + 1, k}, {l + k, t, r - k, t + k}},
      {{k, sh - k, k + 1, sh}, {l + k, b - k, r - k, b}},
      {{0, k, k, k + 1}, {l, t + k, l + k, b - k}},
      {{sw - k, k, sw, k + 1}, {r - k, t + k, r, b - k}},
  };
  for (const Piece& p : pieces) skin->DrawPart(dc, p.dst, p.src);
}

// ---- visual styles ----

LqUxThemeApi& LqUxThemeApi::Instance() {
  // Created once and never deleted, so it stays usable during process exit. The module is looked
  // up only at this first call; a library loaded later goes unnoticed.
  static LqUxThemeApi* api = new LqUxThemeApi(GetModuleHandleW(L"uxtheme.dll"));
  return *api;
}

// Each entry point is resolved on its own, so found can be TRUE while a single pointer is still
// null; the wrappers therefore test their own pointer.
LqUxThemeApi::LqUxThemeApi(HMODULE module) {
  if (!module) return;
  found = TRUE;
  auto entry = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  openThemeData = reinterpret_cast<OpenThemeDataProc>(entry("OpenThemeData"));
  closeThemeData = reinterpret_cast<CloseThemeDataProc>(entry("CloseThemeData"));
  drawThemeBackground = reinterpret_cast<DrawThemeBackgroundProc>(entry("DrawThemeBackground"));
  setWindowTheme = reinterpret_cast<SetWindowThemeProc>(entry("SetWindowTheme"));
}

HRESULT LqUxThemeApi::SetWindowTheme(HWND wnd, LPCWSTR appName, LPCWSTR idList) const {
  return setWindowTheme ? setWindowTheme(wnd, appName, idList) : E_NOTIMPL;
}

// A null theme covers both a missing entry point and a failed open, so callers need a single test
// before drawing.
HTHEME LqUxThemeApi::OpenThemeData(HWND wnd, LPCWSTR classList) const {
  return openThemeData ? openThemeData(wnd, classList) : nullptr;
}

HRESULT LqUxThemeApi::DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect,
                                          const RECT* clip) const {
  return drawThemeBackground ? drawThemeBackground(theme, dc, part, state, rect, clip) : E_NOTIMPL;
}

HRESULT LqUxThemeApi::CloseThemeData(HTHEME theme) const {
  return closeThemeData ? closeThemeData(theme) : E_NOTIMPL;
}

// This and the functions below forward to the process-wide record, so the first call to any of
// them fixes the lookup for all.
HRESULT SetWindowThemeDynamic(HWND wnd, LPCWSTR appName, LPCWSTR idList) {
  return LqUxThemeApi::Instance().SetWindowTheme(wnd, appName, idList);
}

HTHEME OpenThemeDataDynamic(HWND wnd, LPCWSTR classList) {
  return LqUxThemeApi::Instance().OpenThemeData(wnd, classList);
}

HRESULT DrawThemeBackgroundDynamic(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip) {
  return LqUxThemeApi::Instance().DrawThemeBackground(theme, dc, part, state, rect, clip);
}

// Each theme handle opened successfully must be closed through here once drawing with it is over.
HRESULT CloseThemeDataDynamic(HTHEME theme) {
  return LqUxThemeApi::Instance().CloseThemeData(theme);
}
