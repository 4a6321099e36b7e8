// The drop shadow of top-level skinned dialogs, and the visual-styles
// entry points looked up at run time. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>
#include <uxtheme.h>

// A transparent, click-through layered window owned by a dialog, following
// it 4 pixels larger on every side and painted from the skin "dlg_shadow"
// (fully transparent without that skin). The dialog template creates it and
// passes its window's messages on; the dialog view asks it to re-check its
// visibility after every render.
class CShadowWnd {
 public:
  enum : BYTE { kAttached = 0x1, kShown = 0x2, kOwnerVisible = 0x4 };
  static constexpr int kMargin = 4;

  CShadowWnd() = default;
  virtual ~CShadowWnd();
  CShadowWnd(const CShadowWnd&) = delete;
  CShadowWnd& operator=(const CShadowWnd&) = delete;

  // Once per object: registers the class once per process and makes the
  // shadow window (not shown yet) when there is none.
  void Create(HWND owner);
  // WM_DESTROY, WM_MOVE, WM_SIZE, WM_PAINT, WM_SHOWWINDOW, WM_MOVING and
  // WM_EXITSIZEMOVE of the owner answer TRUE, every other message FALSE;
  // nothing is done while not created.
  BOOL OnOwnerMessage(HWND owner, UINT msg, WPARAM wp, LPARAM lp);
  // Shown when the owner is visible and not minimised, else hidden.
  void FollowOwnerVisibility(HWND owner);
  // After a render: a shadow not shown yet follows its owner's visibility.
  void Refresh();
  // Paints the shadow again at the owner's place and size.
  void Redraw(HWND owner);

  HWND GetShadowWindow() const { return m_shadow; }
  HWND GetOwner() const { return m_owner; }
  BOOL IsCreated() const { return m_created; }
  BYTE GetStateBits() const { return m_stateBits; }
  int GetMargin() const { return m_margin; }

 private:
  void Hide();

  HWND m_owner = reinterpret_cast<HWND>(-1);
  HWND m_shadow = reinterpret_cast<HWND>(-1);
  BYTE m_created = 0;
  int m_margin = kMargin;
  BYTE m_stateBits = 0;
  LPARAM m_lastSize = 0;
  BYTE m_needsRedraw = 0;
};

// The eight border pieces of the skin "dlg_shadow" into the rectangle:
// corners of k = (skin width - 2) / 2 pixels and 1-pixel edge strips
// stretched between them; the middle stays untouched. Nothing without the
// skin.
void DrawShadowSkin(HDC dc, const RECT& rect);

// The skin the shadow paints.
constexpr const char* LqShadowSkinName = "dlg_shadow";

// The visual-styles library's entry points, taken only when uxtheme.dll is
// already loaded in the process (it is never loaded for them).
class LqUxThemeApi {
 public:
  using OpenThemeDataProc = HTHEME(WINAPI*)(HWND, LPCWSTR);
  using CloseThemeDataProc = HRESULT(WINAPI*)(HTHEME);
  using DrawThemeBackgroundProc = HRESULT(WINAPI*)(HTHEME, HDC, int, int, const RECT*, const RECT*);
  using SetWindowThemeProc = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);

  // The process's record, looked up at the first call.
  static LqUxThemeApi& Instance();
  // A record of the entry points of module (none for a null module).
  explicit LqUxThemeApi(HMODULE module);

  BOOL found = FALSE;
  OpenThemeDataProc openThemeData = nullptr;
  CloseThemeDataProc closeThemeData = nullptr;
  DrawThemeBackgroundProc drawThemeBackground = nullptr;
  SetWindowThemeProc setWindowTheme = nullptr;

  // E_NOTIMPL (or a null theme) when the entry point is missing.
  HRESULT SetWindowTheme(HWND wnd, LPCWSTR appName, LPCWSTR idList) const;
  HTHEME OpenThemeData(HWND wnd, LPCWSTR classList) const;
  HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip) const;
  HRESULT CloseThemeData(HTHEME theme) const;
};

// The process record's SetWindowTheme; the dialogs pass two empty texts to
// turn visual styles off for their window.
HRESULT SetWindowThemeDynamic(HWND wnd, LPCWSTR appName, LPCWSTR idList);
HTHEME OpenThemeDataDynamic(HWND wnd, LPCWSTR classList);
HRESULT DrawThemeBackgroundDynamic(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip);
HRESULT CloseThemeDataDynamic(HTHEME theme);
