// The slider: its attributes, the thumb from the position and back, moves
// by press and by drag offered to the host (code 11, refusable), the
// release reported (code 12), hover, and its skins by state.
#include <windows.h>

#include <memory>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::ControlTest;
using ctltest::Got;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using ctltest::Point;
using ctltest::RecordingHost;
using skintest::RectText;
using skintest::SameRect;

namespace {

class SliderTest : public ControlTest {
 protected:
  std::unique_ptr<LqSlider> Slider(const char* xml, int x = 0) {
    auto slider = Make<LqSlider>(xml, host_.Container());
    Place(slider.get(), x, 0, 400, 40);
    host_.log.clear();
    return slider;
  }
  std::vector<Got> Reports() { return host_.Without1000(); }
  void Press(LqSlider* s, int x) {
    s->ModifyState(LqStatePressed, 0);
    SendObjectMessage(s, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, 10));
  }
  void Move(LqSlider* s, int x) { SendObjectMessage(s, WM_MOUSEMOVE, MK_LBUTTON, Point(x, 10)); }
  // What the view does at button-up.
  void Release(LqSlider* s) { s->ModifyState(0, LqStatePressed); }

  RecordingHost host_;
};

const char k110[] = R"(<slider id="33" skin="thumb3" sliderpos="50" width="110" height="20"/>)";

TEST_F(SliderTest, Attributes) {
  struct Row {
    const char* xml;
    int position;
  };
  const Row rows[] = {
      {R"(<slider sliderpos="150"/>)", 100},
      {R"(<slider sliderpos="-5"/>)", 0},
      {R"(<slider sliderpos="37x"/>)", 37},
      {R"(<slider/>)", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(Make<LqSlider>(r.xml)->GetPosition(), r.position) << r.xml;
  auto s = Make<LqSlider>(R"(<slider skinbg="solid_teal" skin="thumb3" bgleftmargin="1" bgtopmargin="2"
      bgrightmargin="3" bgbottommargin="4"/>)");
  EXPECT_STREQ(s->GetBackgroundSkin(), "solid_teal");
  EXPECT_STREQ(s->GetThumbSkin(), "thumb3");
  EXPECT_TRUE(SameRect(s->GetMargins(), RECT{1, 2, 3, 4}));
  EXPECT_EQ(s->SetAttribute("pos2", "1", FALSE), E_FAIL);
}

TEST_F(SliderTest, ThumbFollowsThePosition) {
  auto s = Slider(k110);
  EXPECT_TRUE(SameRect(s->GetThumbRect(), RECT{50, 0, 60, 20})) << RectText(s->GetThumbRect());
  // Moved with the object; a new "sliderpos" moves it at once.
  Place(s.get(), 20, 5, 400, 40);
  EXPECT_TRUE(SameRect(s->GetThumbRect(), RECT{70, 5, 80, 25})) << RectText(s->GetThumbRect());
  s->SetAttribute("sliderpos", "100", FALSE);
  EXPECT_EQ(s->GetThumbRect().left, 120);
  // Without a thumb skin the thumb is 10 wide; its skin gives its width.
  auto bare = Slider(R"(<slider sliderpos="100" width="60" height="10"/>)");
  EXPECT_TRUE(SameRect(bare->GetThumbRect(), RECT{50, 0, 60, 10}));
  // As wide as the thumb: the position of every thumb is 0.
  auto full = Slider(R"(<slider skin="thumb3" width="10" height="10"/>)");
  Press(full.get(), 5);
  Move(full.get(), 9);
  EXPECT_EQ(full->GetPosition(), 0);
}

TEST_F(SliderTest, PressBesideTheThumbJumpsThere) {
  auto s = Slider(k110);
  Press(s.get(), 100);
  EXPECT_TRUE(SameRect(s->GetThumbRect(), RECT{95, 0, 105, 20})) << RectText(s->GetThumbRect());
  EXPECT_EQ(s->GetPosition(), 95);
  ASSERT_EQ(Reports().size(), 1u);
  Got offered = Reports()[0];
  EXPECT_EQ(offered.code, UINT(LqNotifySliderChanging));
  EXPECT_EQ(offered.cmdId, 33);
  EXPECT_EQ(offered.a, 50);
  EXPECT_EQ(offered.b, 95);
  EXPECT_EQ(offered.cancel, 0);
  EXPECT_EQ(offered.hwndFrom, host_.Container());
  EXPECT_EQ(offered.idFrom, UINT_PTR(LqViewCtrlId));
  EXPECT_EQ(offered.wParam, WPARAM(LqViewCtrlId));
  EXPECT_TRUE(s->GetFlags() & LqSlider::kDragging);
  // The left edge never passes the right end less the thumb.
  Release(s.get());
  host_.log.clear();
  Press(s.get(), 108);
  EXPECT_TRUE(SameRect(s->GetThumbRect(), RECT{100, 0, 110, 20})) << RectText(s->GetThumbRect());
  EXPECT_EQ(s->GetPosition(), 100);
  EXPECT_EQ(Reports()[0].a, 95);
  EXPECT_EQ(Reports()[0].b, 100);
  // Nor the left end.
  Release(s.get());
  Press(s.get(), 1);
  EXPECT_EQ(s->GetThumbRect().left, 0);
  EXPECT_EQ(s->GetPosition(), 0);
  // Every press asks for a redraw.
  EXPECT_GT(host_.Invalidations(), 2);
}

TEST_F(SliderTest, RefusedMovesAndTheRelease) {
  auto s = Slider(k110);
  host_.container.refuse = 1;
  Press(s.get(), 100);
  EXPECT_TRUE(SameRect(s->GetThumbRect(), RECT{50, 0, 60, 20}));
  EXPECT_EQ(s->GetPosition(), 50);
  host_.log.clear();
  Release(s.get());
  // The release is reported with the unchanged position twice, the
  // dragging ends and the slider is redrawn.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].code, UINT(LqNotifySliderReleased));
  EXPECT_EQ(Reports()[0].a, 50);
  EXPECT_EQ(Reports()[0].b, 50);
  EXPECT_EQ(Reports()[0].cancel, 0);
  EXPECT_EQ(host_.Invalidations(), 1);
  EXPECT_FALSE(s->GetFlags() & LqSlider::kDragging);
  EXPECT_EQ(s->GetPosition(), 50);
  // Other state changes report nothing.
  host_.log.clear();
  s->ModifyState(0, LqStateHover | LqStatePressed);
  s->ModifyState(LqStateDisabled, LqStateHover);
  EXPECT_TRUE(host_.log.empty());
}

TEST_F(SliderTest, Dragging) {
  auto s = Slider(k110);
  // Grabbed 3 pixels into the thumb; one pixel more is one step.
  Press(s.get(), 53);
  EXPECT_EQ(s->GetDragOffset(), 3);
  EXPECT_TRUE(Reports().empty());
  Move(s.get(), 54);
  EXPECT_EQ(s->GetThumbRect().left, 51);
  EXPECT_EQ(s->GetPosition(), 51);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].a, 50);
  EXPECT_EQ(Reports()[0].b, 51);
  // A move that leaves the left edge where it is changes nothing and is
  // not redrawn.
  host_.log.clear();
  Move(s.get(), 54);
  EXPECT_TRUE(host_.log.empty());
  // Kept within the ends.
  Move(s.get(), 500);
  EXPECT_EQ(s->GetThumbRect().left, 100);
  EXPECT_EQ(s->GetPosition(), 100);
  Release(s.get());
  host_.log.clear();
  Move(s.get(), 20);
  EXPECT_EQ(s->GetPosition(), 100);  // no longer dragging
  EXPECT_TRUE(Reports().empty());

  // 210 wide: from left 0 to left 1 the position stays 0; nothing is
  // offered, but the thumb moves.
  auto wide = Slider(R"(<slider skin="thumb3" width="210" height="20"/>)");
  Press(wide.get(), 2);
  host_.log.clear();
  Move(wide.get(), 3);
  EXPECT_EQ(wide->GetThumbRect().left, 1);
  EXPECT_EQ(wide->GetPosition(), 0);
  EXPECT_TRUE(Reports().empty());
  Move(wide.get(), 4);
  EXPECT_EQ(wide->GetPosition(), 1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].a, 0);  // the old left edge, 1, is position 0
  EXPECT_EQ(Reports()[0].b, 1);
}

TEST_F(SliderTest, SkinsByState) {
  // The background inside its margins with state 0; the thumb red normal,
  // green hovered, blue while dragged.
  auto s = Slider(R"(<slider skinbg="solid_teal" bgleftmargin="4" bgtopmargin="2" bgrightmargin="4"
      bgbottommargin="2" skin="thumb3" sliderpos="0" width="110" height="20"/>)");
  Canvas canvas(120, 30);
  Paint(s.get(), canvas);
  EXPECT_EQ(canvas.Rgb(5, 5), 0xFF0000u);
  EXPECT_EQ(canvas.Rgb(50, 2), 0x008080u);
  EXPECT_EQ(canvas.Rgb(50, 1), 0u);
  EXPECT_EQ(canvas.Rgb(105, 10), 0x008080u);
  EXPECT_EQ(canvas.Rgb(106, 10), 0u);
  Move(s.get(), 5);
  EXPECT_TRUE(s->GetFlags() & LqSlider::kThumbHovered);
  Paint(s.get(), canvas);
  EXPECT_EQ(canvas.Rgb(5, 5), 0x00FF00u);
  Press(s.get(), 5);
  Paint(s.get(), canvas);
  EXPECT_EQ(canvas.Rgb(5, 5), 0x0000FFu);
  Release(s.get());
  host_.log.clear();
  SendObjectMessage(s.get(), WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(s->GetFlags() & LqSlider::kThumbHovered);
  EXPECT_EQ(host_.Invalidations(), 1);
  Paint(s.get(), canvas);
  EXPECT_EQ(canvas.Rgb(5, 5), 0xFF0000u);
}

TEST_F(SliderTest, LinkTag) {
  auto link = Make<CLqLink>(R"(<link id="4" href="https://example.invalid/">more</link>)");
  EXPECT_STREQ(link->GetTagName(), "link");
  EXPECT_EQ(lstrcmpW(link->GetHref(), L"https://example.invalid/"), 0);
  EXPECT_EQ(lstrcmpW(link->GetInnerText(), L"more"), 0);
  EXPECT_EQ(link->SetAttribute("target", "x", TRUE), E_FAIL);
}

}  // namespace
