// The real-window hosts: a real child window of the container moved, sized,
// shown and hidden with its object, the move reported (code 2), hidden
// ancestors respected, and the window painted with a "realwnd2".
#include <windows.h>

#include <memory>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::ControlTest;
using ctltest::Got;
using ctltest::Make;
using ctltest::Place;
using ctltest::RecordingHost;
using skintest::RectText;
using skintest::SameRect;

namespace {

int g_paints = 0;

LRESULT CALLBACK CountingProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    ++g_paints;
    PAINTSTRUCT ps;
    BeginPaint(wnd, &ps);
    EndPaint(wnd, &ps);
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

class RealWndTest : public ControlTest {
 protected:
  // A child of the container with the control id, as the host makes it.
  HWND MakeHosted(int id, DWORD style = WS_CHILD | WS_VISIBLE) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = L"LqCountingHosted";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", style, 0, 0, 10, 10, host_.Container(),
                           HMENU(UINT_PTR(id)), nullptr, nullptr);
  }
  RECT InContainer(HWND wnd) {
    RECT r;
    GetWindowRect(wnd, &r);
    MapWindowPoints(nullptr, host_.Container(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  RecordingHost host_;
};

TEST_F(RealWndTest, MovesItsWindowAndReportsIt) {
  HWND list = MakeHosted(304);
  ASSERT_NE(list, nullptr);
  auto page = Make<CLqDialog>(R"(<dlg pos="0,0,-0,-0"><realwnd id="304" pos="28,75,-40,-10" ctrlid="9"/></dlg>)",
                              host_.Container());
  Place(page.get(), 0, 0, 750, 375);
  EXPECT_TRUE(SameRect(InContainer(list), RECT{28, 75, 710, 365})) << RectText(InContainer(list));
  ASSERT_EQ(host_.Without1000().size(), 1u);
  const Got moved = host_.Without1000()[0];
  EXPECT_EQ(moved.to, host_.Container());
  EXPECT_EQ(moved.code, UINT(LqNotifyRealWndMoved));
  EXPECT_EQ(moved.hwndFrom, host_.Container());
  EXPECT_EQ(moved.idFrom, UINT_PTR(LqViewCtrlId));
  EXPECT_EQ(moved.wParam, WPARAM(LqViewCtrlId));
  EXPECT_EQ(moved.cmdId, 304);
  EXPECT_TRUE(SameRect(moved.rect, RECT{28, 75, 710, 365})) << RectText(moved.rect);
  EXPECT_TRUE(IsWindowVisible(list));

  // The same rect again: the window is not moved, nothing is sent.
  SetWindowPos(list, nullptr, 1, 1, 5, 5, SWP_NOZORDER);
  host_.log.clear();
  Place(page.get(), 0, 0, 750, 375);
  EXPECT_TRUE(SameRect(InContainer(list), RECT{1, 1, 6, 6}));
  EXPECT_TRUE(host_.log.empty());
  // A new size moves it again.
  Place(page.get(), 0, 0, 700, 300);
  EXPECT_TRUE(SameRect(InContainer(list), RECT{28, 75, 660, 290})) << RectText(InContainer(list));
  EXPECT_EQ(host_.Without1000().size(), 1u);
  DestroyWindow(list);
}

TEST_F(RealWndTest, WithoutItsWindowTheMoveIsStillReported) {
  auto host = Make<CLqRealWnd>(R"(<realwnd id="399" pos="0,0,-0,-0"/>)", host_.Container());
  Place(host.get(), 5, 6, 20, 30);
  ASSERT_EQ(host_.Without1000().size(), 1u);
  EXPECT_TRUE(SameRect(host_.Without1000()[0].rect, RECT{5, 6, 25, 36}));
  EXPECT_FALSE(host->NeedsRedrawOnState());
  EXPECT_EQ(host->SetAttribute("ctrlid", "399", TRUE), E_FAIL);
  // No window: showing, hiding and painting find nothing.
  SendObjectMessage(host.get(), WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(host->IsVisible(FALSE));
  SendObjectMessage(host.get(), WM_PAINT, 0, 0);
}

TEST_F(RealWndTest, ShownOnlyUnderVisibleAncestors) {
  HWND tree = MakeHosted(305, WS_CHILD);
  auto page = Make<CLqDialog>(R"(<dlg><dlg id="20" show="0"><realwnd id="305"/></dlg></dlg>)", host_.Container());
  CLqWindow* hostObject = page->FindChildByCmdId(305);
  CLqWindow* inner = page->FindChildByCmdId(20);
  ASSERT_NE(hostObject, nullptr);
  SendObjectMessage(hostObject, WM_SHOWWINDOW, 1, 0);
  EXPECT_FALSE(IsWindowVisible(tree));  // its parent "dlg" is hidden
  EXPECT_TRUE(hostObject->IsVisible(FALSE));
  // Showing the parent's page shows the windows below it.
  SendObjectMessage(inner, WM_SHOWWINDOW, 1, 0);
  EXPECT_TRUE(IsWindowVisible(tree));
  SendObjectMessage(hostObject, WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tree));
  EXPECT_FALSE(hostObject->IsVisible(FALSE));
  SendObjectMessage(hostObject, WM_SHOWWINDOW, 1, 0);
  EXPECT_TRUE(IsWindowVisible(tree));
  // Hiding the page hides them; destroying the objects hides the window
  // and leaves it to the host.
  SendObjectMessage(inner, WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tree));
  ShowWindow(tree, SW_SHOW);
  SendObjectMessage(page.get(), WM_DESTROY, 0, 0);
  EXPECT_TRUE(IsWindow(tree));
  EXPECT_FALSE(IsWindowVisible(tree));
  DestroyWindow(tree);
}

TEST_F(RealWndTest, SecondKindPaintsItsWindow) {
  HWND list = MakeHosted(306);
  auto plain = Make<CLqRealWnd>(R"(<realwnd id="306"/>)", host_.Container());
  auto painting = Make<CLqRealWnd2>(R"(<realwnd2 id="306"/>)", host_.Container());
  ctltest::Canvas canvas(20, 20);
  g_paints = 0;
  ctltest::Paint(plain.get(), canvas);
  EXPECT_EQ(g_paints, 0);
  ctltest::Paint(painting.get(), canvas);
  EXPECT_EQ(g_paints, 1);
  EXPECT_FALSE(painting->NeedsRedrawOnState());
  EXPECT_STREQ(painting->GetTagName(), "realwnd2");
  DestroyWindow(list);
}

}  // namespace
