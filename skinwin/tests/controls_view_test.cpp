// The controls inside a real dialog view: clicks on boxes, radio and image
// button groups, links, the slider, tabs, rich-text links, mouse tracking
// and a real-window host, as the frame hears of them; once with messages
// sent to the view for the exact sequences, once with the system's and the
// X server's own pointer.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"
#include "skinwin/tests/view_support.h"

using ctltest::Got;
using skintest::PumpUntil;

namespace {

const char kLayout[] = R"(<layer width="300" height="220">
  <body class="white_bg">
    <check id="11" class="ink" pos="10,10,110,30">Check</check>
    <radio id="12" group="vr" pos="10,40,110,60">One</radio>
    <radio id="13" group="vr" pos="120,40,220,60">Two</radio>
    <imgbtn id="14" skin="strip4" group="vg" pos="10,70"/>
    <imgbtn id="15" skin="strip4" group="vg" pos="30,70"/>
    <link id="16" class="ink" pos="60,70">more</link>
    <slider id="17" skin="thumb3" pos="10,110,120,130"/>
    <tabctrl id="18" pos="130,100,290,210" tabwidth="40" tabheight="20">
      <tab title="a" id="31"><text id="41" pos="0,0,-0,-0" crbg="ff0000"/></tab>
      <tab title="b" id="32"><text id="42" pos="0,0,-0,-0" crbg="00ff00"/></tab>
    </tabctrl>
    <richtext id="19" class="rt" pos="10,140,120,170">go <a id="7">here</a></richtext>
    <text id="20" notify="3" pos="10,180,60,200">track</text>
    <realwnd id="21" pos="200,10,290,30"/>
  </body>
</layer>)";

class ControlsViewTest : public ctltest::ControlTest {
 protected:
  void SetUp() override {
    ctltest::ControlTest::SetUp();
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
    ASSERT_TRUE(view_.ParseLayoutXml(kLayout));
    frame_.log = &log_;
    RECT frameRect = {100, 100, 400, 320};
    ASSERT_NE(frame_.Create(nullptr, &frameRect), nullptr);
    RECT client = {0, 0, 300, 220};
    ASSERT_NE(view_.Create(frame_, &client, LqViewCtrlId), nullptr);
  }
  void TearDown() override {
    if (frame_.m_hWnd) frame_.DestroyWindow();
    ctltest::ControlTest::TearDown();
  }

  CLqWindow* Item(int id) { return view_.FindItem(id); }
  POINT At(int id) { return skintest::Centre(Item(id)); }
  void Send(UINT msg, POINT p) { SendMessageW(view_, msg, msg == WM_MOUSEMOVE ? 0 : MK_LBUTTON, MAKELPARAM(p.x, p.y)); }
  void Click(POINT p) {
    Send(WM_MOUSEMOVE, p);
    Send(WM_LBUTTONDOWN, p);
    Send(WM_LBUTTONUP, p);
  }
  void Click(int id) { Click(At(id)); }
  // The frame's notifications from the view (idFrom 1000), as "code:id"
  // and for clicks "code:id:tag"; moves, leaves, presses and redraws left
  // out unless asked for.
  std::vector<std::string> Heard(bool all = false) {
    std::vector<std::string> out;
    for (const Got& g : log_) {
      if (g.idFrom != LqViewCtrlId) continue;
      if (!all && (g.code == LqNotifyMouseMove || g.code == LqNotifyMouseLeave || g.code == LqNotifyLButtonDown))
        continue;
      char buf[96];
      if (g.code == LqNotifyClick) wsprintfA(buf, "%u:%d:%s", g.code, g.cmdId, g.text.c_str());
      else if (g.code == LqNotifyTabChanging || g.code == LqNotifyTabHover || g.code == LqNotifySliderChanging ||
               g.code == LqNotifySliderReleased)
        wsprintfA(buf, "%u:%d:%d,%d", g.code, g.cmdId, g.a, g.b);
      else if (g.code == LqNotifyMouseTrack) wsprintfA(buf, "%u:%d:%s,%d", g.code, g.cmdId, g.text.c_str(), g.action);
      else wsprintfA(buf, "%u:%d", g.code, g.cmdId);
      out.push_back(buf);
    }
    return out;
  }
  bool HeardOf(const char* note) {
    std::vector<std::string> n = Heard();
    return std::find(n.begin(), n.end(), std::string(note)) != n.end();
  }
  std::unique_ptr<ctltest::Canvas> Print() {
    auto canvas = std::make_unique<ctltest::Canvas>(300, 220, 0xFFFFFFFF);
    SendMessageW(view_, WM_PRINT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
    return canvas;
  }

  std::vector<Got> log_;
  ctltest::FrameRecorder frame_;
  CLqDialogView view_;
};

using Notes = std::vector<std::string>;

TEST_F(ControlsViewTest, BoxesAndGroupsByClick) {
  // The real-window host reported its place when the view laid it out.
  EXPECT_EQ(Heard(), (Notes{"2:21"}));
  log_.clear();
  Click(11);
  EXPECT_EQ(Item(11)->IsChecked(), 1);
  Click(11);
  EXPECT_EQ(Item(11)->IsChecked(), 0);
  Click(12);
  Click(13);
  EXPECT_EQ(Item(12)->IsChecked(), 0);
  EXPECT_EQ(Item(13)->IsChecked(), 1);
  Click(14);
  Click(15);
  EXPECT_EQ(Item(14)->IsChecked(), 0);
  EXPECT_EQ(Item(15)->IsChecked(), 1);
  Click(15);
  EXPECT_EQ(Item(15)->IsChecked(), 0);
  Click(16);
  EXPECT_EQ(Heard(), (Notes{"1:11:check", "1:11:check", "1:12:radio", "1:13:radio", "1:14:imgbtn", "1:15:imgbtn",
                            "1:15:imgbtn", "1:16:link"}));
  // Released beside the box: no toggle, no click.
  log_.clear();
  Send(WM_MOUSEMOVE, At(11));
  Send(WM_LBUTTONDOWN, At(11));
  Send(WM_MOUSEMOVE, POINT{250, 80});
  Send(WM_LBUTTONUP, POINT{250, 80});
  EXPECT_EQ(Item(11)->IsChecked(), 0);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(ControlsViewTest, SliderThroughTheView) {
  log_.clear();
  // Thumb 10 wide on 110 from x 10: a press at x 70 puts its left at 65
  // (position 55); the drag keeps the grab offset of an earlier press (0),
  // so at x 90 the left is 90 (position 80); the release reports and, the
  // slider having an id, the view reports the click.
  Send(WM_MOUSEMOVE, POINT{70, 120});
  Send(WM_LBUTTONDOWN, POINT{70, 120});
  Send(WM_MOUSEMOVE, POINT{90, 120});
  Send(WM_LBUTTONUP, POINT{90, 120});
  auto* slider = static_cast<LqSlider*>(Item(17));
  EXPECT_EQ(slider->GetPosition(), 80);
  EXPECT_EQ(Heard(), (Notes{"11:17:0,55", "11:17:55,80", "12:17:80,80", "1:17:slider"}));
  // Refused by the frame: the thumb stays; the release still reports.
  log_.clear();
  frame_.refuse = 1;
  Click(POINT{15, 120});
  EXPECT_EQ(slider->GetPosition(), 80);
  EXPECT_EQ(Heard(), (Notes{"11:17:80,0", "12:17:80,80", "1:17:slider"}));
}

TEST_F(ControlsViewTest, TabsThroughTheView) {
  log_.clear();
  RECT second;
  auto* tabs = static_cast<CLqTabCtrl*>(Item(18));
  ASSERT_TRUE(tabs->GetTabRect(1, &second));
  const POINT onSecond = {second.left + 5, second.top + 5};
  Send(WM_MOUSEMOVE, onSecond);
  EXPECT_EQ(Heard(), (Notes{"10:18:1,-1"}));
  // The strip gets the hand cursor while a tab is hovered.
  SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  // Refused: the first page stays.
  frame_.refuse = 1;
  Send(WM_LBUTTONDOWN, onSecond);
  Send(WM_LBUTTONUP, onSecond);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(Print()->Rgb(200, 150), 0xFF0000u);
  frame_.refuse = 0;
  Send(WM_LBUTTONDOWN, onSecond);
  Send(WM_LBUTTONUP, onSecond);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_TRUE(Item(42)->IsVisible(TRUE));
  EXPECT_FALSE(Item(41)->IsVisible(TRUE));
  EXPECT_EQ(Print()->Rgb(200, 150), 0x00FF00u);
  // Into the page: the hover of the strip ends.
  Send(WM_MOUSEMOVE, POINT{200, 150});
  EXPECT_EQ(Heard(), (Notes{"10:18:1,-1", "5:18:1,0", "1:18:tabctrl", "5:18:1,0", "1:18:tabctrl", "10:18:-1,1"}));
}

TEST_F(ControlsViewTest, RichTextLinkAndMouseTracking) {
  Print();  // the first paint builds the links
  auto* rich = static_cast<CLqRichText*>(Item(19));
  ASSERT_EQ(rich->GetLinks().size(), 1u);
  const RECT link = rich->GetLinks()[0].rect;
  log_.clear();
  Click(POINT{link.left + 2, link.top + 2});
  // The link's click first, then the view's own for the object.
  EXPECT_EQ(Heard(), (Notes{"1:7:richtext", "1:19:richtext"}));
  log_.clear();
  Send(WM_MOUSEMOVE, At(20));
  Send(WM_MOUSEMOVE, POINT{250, 80});
  EXPECT_EQ(Heard(), (Notes{"6:20:wnd,3", "6:20:wnd,4"}));
}

// The system's pointer (SendInput) and the X server's (xdotool).
TEST_F(ControlsViewTest, RealPointer) {
  SetForegroundWindow(frame_);
  skintest::Pump(100);
  POINT box = skintest::ScreenPoint(view_, At(11).x, At(11).y);
  char args[80];
  wsprintfA(args, "mousemove %d %d click 1", int(box.x), int(box.y));
  ASSERT_TRUE(skintest::XdoTool(args));
  EXPECT_TRUE(PumpUntil([&] { return Item(11)->IsChecked() == 1; }, 3000));
  // A drag of the slider's thumb from its left end.
  auto* slider = static_cast<LqSlider*>(Item(17));
  POINT from = skintest::ScreenPoint(view_, 15, 120), to = skintest::ScreenPoint(view_, 65, 120);
  skintest::MouseMoveTo(from.x, from.y);
  skintest::Pump(100);
  skintest::MouseButton(true);
  EXPECT_TRUE(PumpUntil([&] { return (slider->GetFlags() & LqSlider::kDragging) != 0; }, 2000));
  skintest::MouseMoveTo(to.x, to.y);
  EXPECT_TRUE(PumpUntil([&] { return slider->GetPosition() == 50; }, 2000)) << slider->GetPosition();
  skintest::MouseButton(false);
  EXPECT_TRUE(PumpUntil([&] { return HeardOf("12:17:50,50"); }, 2000));
  skintest::MouseMoveTo(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
  skintest::Pump(100);
}

}  // namespace
