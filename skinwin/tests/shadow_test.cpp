// The drop shadow: a layered, click-through window that follows its owner
// through the owner's messages, painted from "dlg_shadow" with
// UpdateLayeredWindow; and the visual-styles entry points, present or
// absent.
#include <windows.h>

#include "skinwin/tests/test_support.h"

using skintest::Canvas;
using skintest::Near;

namespace {

// A plain popup window painted with a stock brush (one window class per
// brush, so that each window keeps its colour).
HWND MakeWindow(int x, int y, int w, int h, int stockBrush) {
  WCHAR name[40];
  wsprintfW(name, L"SkinwinTestPlain%d", stockBrush);
  WNDCLASSW wc = {};
  if (!GetClassInfoW(nullptr, name, &wc)) {
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = name;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(stockBrush));
    RegisterClassW(&wc);
  }
  return CreateWindowExW(0, name, L"", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}

void Pump() {
  MSG msg;
  for (int i = 0; i < 50; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
}

RECT RectOf(HWND wnd) {
  RECT r = {};
  GetWindowRect(wnd, &r);
  return r;
}

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSkinMap(60003)); }  // holds "dlg_shadow"
  void TearDown() override { LoadSkinMap(LqSkinXmlId); }
};

TEST_F(ShadowTest, EightPiecesOfTheShadowSkin) {
  // The 20 x 20 skin gives 9-pixel corners (k = (20 - 2) / 2) and 1-pixel
  // strips (column and row 9: half-transparent cyan) stretched between.
  Canvas canvas(40, 30, 0);
  DrawShadowSkin(canvas, RECT{0, 0, 40, 30});
  EXPECT_EQ(canvas.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(canvas.At(8, 8), 0xFFFF0000u);
  EXPECT_EQ(canvas.At(31, 0), 0xFF00FF00u);
  EXPECT_EQ(canvas.At(39, 8), 0xFF00FF00u);
  EXPECT_EQ(canvas.At(0, 21), 0xFF0000FFu);
  EXPECT_EQ(canvas.At(39, 29), 0xFFFFFFFFu);
  const DWORD cyanHalf = 0x80008080;  // premultiplied
  for (auto [x, y] : {std::pair{20, 4}, std::pair{20, 25}, std::pair{4, 15}, std::pair{35, 15}})
    EXPECT_TRUE(Near(canvas.At(x, y), cyanHalf, 3)) << x << "," << y << " " << std::hex << canvas.At(x, y);
  EXPECT_EQ(canvas.At(20, 15), 0u);  // the middle stays as it was
  EXPECT_EQ(canvas.At(9, 9), 0u);

  // Without the skin nothing is painted.
  ASSERT_TRUE(LoadSkinMap(LqSkinXmlId));
  Canvas empty(40, 30, 0);
  DrawShadowSkin(empty, RECT{0, 0, 40, 30});
  EXPECT_EQ(empty.At(0, 0), 0u);
}

TEST_F(ShadowTest, FollowsItsOwner) {
  HWND owner = MakeWindow(100, 100, 200, 100, WHITE_BRUSH);
  ASSERT_NE(owner, nullptr);
  CShadowWnd shadow;
  EXPECT_FALSE(shadow.IsCreated());
  // Before Create every message is ignored.
  EXPECT_TRUE(shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100)));
  EXPECT_EQ(shadow.GetStateBits(), 0);

  shadow.Create(owner);
  HWND wnd = shadow.GetShadowWindow();
  ASSERT_TRUE(IsWindow(wnd));
  EXPECT_TRUE(shadow.IsCreated());
  EXPECT_EQ(shadow.GetOwner(), owner);
  EXPECT_EQ(shadow.GetStateBits(), CShadowWnd::kAttached);
  EXPECT_EQ(shadow.GetMargin(), 4);
  EXPECT_EQ(GetWindowLongW(wnd, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TRANSPARENT),
            LONG(WS_EX_LAYERED | WS_EX_TRANSPARENT));
  EXPECT_EQ(GetWindowLongW(wnd, GWL_STYLE) & WS_POPUPWINDOW, LONG(WS_POPUPWINDOW));
  EXPECT_EQ(GetWindow(wnd, GW_OWNER), owner);
  WCHAR cls[64] = {};
  GetClassNameW(wnd, cls, 64);
  EXPECT_EQ(lstrcmpW(cls, L"LqShadowWndClass"), 0);
  EXPECT_FALSE(IsWindowVisible(wnd));
  shadow.Create(owner);  // once per object
  EXPECT_EQ(shadow.GetShadowWindow(), wnd);

  // Shown by the owner's size message: 4 pixels larger on every side.
  ShowWindow(owner, SW_SHOWNA);
  EXPECT_TRUE(shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100)));
  EXPECT_EQ(shadow.GetStateBits(), CShadowWnd::kAttached | CShadowWnd::kShown | CShadowWnd::kOwnerVisible);
  EXPECT_TRUE(IsWindowVisible(wnd));
  RECT r = RectOf(wnd);
  EXPECT_EQ(r.left, 96);
  EXPECT_EQ(r.top, 96);
  EXPECT_EQ(r.right, 304);
  EXPECT_EQ(r.bottom, 204);

  // Moving the owner moves the shadow to 4 above and left of its corner.
  SetWindowPos(owner, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  shadow.OnOwnerMessage(owner, WM_MOVE, 0, MAKELPARAM(150, 120));
  r = RectOf(wnd);
  EXPECT_EQ(r.left, 146);
  EXPECT_EQ(r.top, 116);
  EXPECT_EQ(r.right - r.left, 208);

  // Minimised: hidden; restored: shown at the next size message.
  shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_FALSE(IsWindowVisible(wnd));
  EXPECT_FALSE(shadow.GetStateBits() & CShadowWnd::kShown);
  shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
  EXPECT_TRUE(IsWindowVisible(wnd));

  // A new size while shown is painted at the owner's next WM_PAINT.
  SetWindowPos(owner, nullptr, 0, 0, 240, 120, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(240, 120));
  EXPECT_EQ(RectOf(wnd).right - RectOf(wnd).left, 208);
  shadow.OnOwnerMessage(owner, WM_PAINT, 0, 0);
  EXPECT_EQ(RectOf(wnd).right - RectOf(wnd).left, 248);
  EXPECT_EQ(RectOf(wnd).bottom - RectOf(wnd).top, 128);

  // Hidden with the owner; a render shows it again once the owner shows.
  ShowWindow(owner, SW_HIDE);
  shadow.OnOwnerMessage(owner, WM_SHOWWINDOW, FALSE, 0);
  EXPECT_FALSE(IsWindowVisible(wnd));
  EXPECT_EQ(shadow.GetStateBits(), CShadowWnd::kAttached);
  shadow.Refresh();
  EXPECT_FALSE(IsWindowVisible(wnd));
  ShowWindow(owner, SW_SHOWNA);
  shadow.OnOwnerMessage(owner, WM_SHOWWINDOW, TRUE, 0);  // showing is left to size and render
  EXPECT_FALSE(IsWindowVisible(wnd));
  shadow.Refresh();
  EXPECT_TRUE(IsWindowVisible(wnd));

  EXPECT_TRUE(shadow.OnOwnerMessage(owner, WM_MOVING, 0, 0));
  EXPECT_TRUE(shadow.OnOwnerMessage(owner, WM_EXITSIZEMOVE, 0, 0));
  EXPECT_FALSE(shadow.OnOwnerMessage(owner, WM_KEYDOWN, 0, 0));
  EXPECT_FALSE(shadow.OnOwnerMessage(owner, WM_ERASEBKGND, 0, 0));

  // The owner's destruction takes the shadow window; later messages change
  // nothing.
  shadow.OnOwnerMessage(owner, WM_DESTROY, 0, 0);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_FALSE(shadow.IsCreated());
  EXPECT_EQ(shadow.GetShadowWindow(), reinterpret_cast<HWND>(-1));
  shadow.OnOwnerMessage(owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
  EXPECT_EQ(shadow.GetShadowWindow(), reinterpret_cast<HWND>(-1));
  DestroyWindow(owner);
}

// What the screen shows around the owner: the layered shadow's pieces over a
// white backdrop. (Without a compositor Wine shows the premultiplied pixels
// as they are, over black, so only the colour of a translucent piece is
// checked, not its blend.)
TEST_F(ShadowTest, PaintedOnTheScreen) {
  HWND backdrop = MakeWindow(0, 0, 400, 300, WHITE_BRUSH);
  ShowWindow(backdrop, SW_SHOWNA);
  UpdateWindow(backdrop);
  HWND owner = MakeWindow(100, 100, 200, 100, BLACK_BRUSH);
  ShowWindow(owner, SW_SHOWNA);
  UpdateWindow(owner);
  CShadowWnd shadow;
  shadow.Create(owner);
  shadow.FollowOwnerVisibility(owner);
  ASSERT_TRUE(IsWindowVisible(shadow.GetShadowWindow()));
  Pump();
  HDC screen = GetDC(nullptr);
  COLORREF corner = GetPixel(screen, 98, 98);      // the red corner
  COLORREF edge = GetPixel(screen, 200, 98);       // cyan at half
  COLORREF outside = GetPixel(screen, 90, 90);     // backdrop
  COLORREF covered = GetPixel(screen, 200, 150);   // the owner
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(corner, RGB(0xFF, 0, 0));
  EXPECT_EQ(GetGValue(edge), GetBValue(edge)) << std::hex << edge;
  EXPECT_GE(GetGValue(edge), 0x7E) << std::hex << edge;
  EXPECT_LT(GetRValue(edge), GetGValue(edge)) << std::hex << edge;
  EXPECT_EQ(outside, RGB(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(covered, RGB(0, 0, 0));
  shadow.OnOwnerMessage(owner, WM_DESTROY, 0, 0);
  DestroyWindow(owner);
  DestroyWindow(backdrop);
}

TEST(UxThemeTest, EntryPointsPresentOrAbsent) {
  // The process record takes the library only when it is loaded already.
  bool loadedBefore = GetModuleHandleW(L"uxtheme.dll") != nullptr;
  LqUxThemeApi& process = LqUxThemeApi::Instance();
  EXPECT_EQ(process.found != FALSE, loadedBefore);
  EXPECT_EQ(&LqUxThemeApi::Instance(), &process);

  LqUxThemeApi absent(nullptr);
  EXPECT_FALSE(absent.found);
  EXPECT_EQ(absent.SetWindowTheme(nullptr, L"", L""), E_NOTIMPL);
  EXPECT_EQ(absent.OpenThemeData(nullptr, L"BUTTON"), nullptr);
  EXPECT_EQ(absent.DrawThemeBackground(nullptr, nullptr, 1, 1, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(absent.CloseThemeData(nullptr), E_NOTIMPL);

  HMODULE module = LoadLibraryW(L"uxtheme.dll");
  ASSERT_NE(module, nullptr);
  LqUxThemeApi present(module);
  EXPECT_TRUE(present.found);
  EXPECT_NE(present.openThemeData, nullptr);
  EXPECT_NE(present.closeThemeData, nullptr);
  EXPECT_NE(present.drawThemeBackground, nullptr);
  EXPECT_NE(present.setWindowTheme, nullptr);
  HWND wnd = MakeWindow(0, 0, 10, 10, NULL_BRUSH);
  // The library answers (Wine refuses the two empty texts the dialogs
  // pass; Windows takes them).
  EXPECT_NE(present.SetWindowTheme(wnd, L"", L""), E_NOTIMPL);
  EXPECT_EQ(present.SetWindowTheme(wnd, nullptr, nullptr), S_OK);
  DestroyWindow(wnd);
  // The process record keeps what it found at its first use.
  EXPECT_EQ(SetWindowThemeDynamic(nullptr, L"", L"") == E_NOTIMPL, !loadedBefore);
  FreeLibrary(module);
}

}  // namespace
