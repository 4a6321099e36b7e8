// Lines, check boxes and radio boxes: their attributes, the line's pen and
// extent (also within a partial repaint), the boxes drawn as the platform
// draws them (the oracle: its visual style, or its frame control without
// one, drawn into another DIB), the text beside them, their sizes,
// toggling, and radio groups.
#include <windows.h>

#include <memory>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::Content;
using ctltest::ControlTest;
using ctltest::Hex;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using ctltest::Point;
using ctltest::RecordingHost;
using skintest::RectText;

namespace {

class BoxTest : public ControlTest {};

// Every pixel of the rect equal in both canvases.
::testing::AssertionResult SamePixels(const Canvas& a, const Canvas& b, const RECT& r) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (a.Rgb(x, y) != b.Rgb(x, y))
        return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << Hex(a.Rgb(x, y)) << " vs "
                                             << Hex(b.Rgb(x, y));
  return ::testing::AssertionSuccess();
}

TEST_F(BoxTest, LineAttributes) {
  struct Row {
    const char* xml;
    int style, width;
  };
  const Row rows[] = {
      {R"(<hr/>)", PS_SOLID, 1},
      {R"(<hr size="3" style="dash"/>)", PS_DASH, 3},
      {R"(<hr style="dot"/>)", PS_DOT, 1},
      {R"(<hr style="dashdot"/>)", PS_DASHDOT, 1},
      {R"(<hr style="dashdotdot"/>)", PS_DASHDOTDOT, 1},
      // An unknown style keeps the previous one.
      {R"(<hr size="2" style="wavy"/>)", PS_SOLID, 2},
  };
  for (const Row& r : rows) {
    auto line = Make<CLqLine>(r.xml);
    EXPECT_EQ(line->GetPenStyle(), r.style) << r.xml;
    EXPECT_EQ(line->GetPenWidth(), r.width) << r.xml;
  }
  auto line = Make<CLqLine>(R"(<hr style="dot"/>)");
  EXPECT_EQ(line->SetAttribute("style", "Dash", FALSE), E_FAIL);
  EXPECT_EQ(line->SetAttribute("style", "wavy", FALSE), E_FAIL);
  EXPECT_EQ(line->GetPenStyle(), PS_DOT);
}

TEST_F(BoxTest, FooterRuleAcrossTheTop) {
  // "0,0,-0,0" in a 430-wide footer: one row of "crbg" from x 0 to 429.
  Canvas canvas(440, 46, 0xFFFFFFFF);
  auto footer = Make<CLqDialog>(R"(<dlg pos="0,0,-0,-0"><hr crbg="cccccc" pos="0,0,-0,0"/><hr pos="0,20,-0,20"/>
      <hr class="red_line" pos="0,30,-0,30"/></dlg>)");
  Place(footer.get(), 0, 0, 430, 46);
  Paint(footer.get(), canvas);
  EXPECT_EQ(canvas.Rgb(0, 0), 0xCCCCCCu);
  EXPECT_EQ(canvas.Rgb(429, 0), 0xCCCCCCu);
  EXPECT_EQ(canvas.Rgb(430, 0), 0xFFFFFFu);  // the end point is not drawn
  EXPECT_EQ(canvas.Rgb(200, 1), 0xFFFFFFu);
  // Without a colour of its own or its style's: black; the style's colour.
  EXPECT_EQ(canvas.Rgb(200, 20), 0x000000u);
  EXPECT_EQ(canvas.Rgb(200, 30), 0xFF0000u);
  // A dashed line leaves gaps.
  Canvas dashed(200, 10, 0xFFFFFFFF);
  auto dash = Make<CLqLine>(R"(<hr style="dash" crbg="0000ff" pos="0,0,200,0"/>)");
  Place(dash.get(), 0, 5, 200, 10);
  Paint(dash.get(), dashed);
  const int inked = skintest::CountNear(dashed, RECT{0, 5, 200, 6}, 0x0000FF, 10);
  EXPECT_GT(inked, 50);
  EXPECT_LT(inked, 190);
}

TEST_F(BoxTest, RuleRepaintedWithinAPartialRegion) {
  // The line's rect is 0 high; a repaint of an area across it draws it.
  Canvas canvas(100, 20, 0xFFFFFFFF);
  auto line = Make<CLqLine>(R"(<hr crbg="ff0000" pos="0,0,-0,0"/>)");
  Place(line.get(), 0, 10, 100, 20);
  HRGN across = CreateRectRgn(40, 5, 60, 15);
  SelectClipRgn(canvas, across);
  EXPECT_TRUE(line->RedrawRegion(canvas, across));
  EXPECT_EQ(canvas.Rgb(50, 10), 0xFF0000u);
  EXPECT_EQ(canvas.Rgb(30, 10), 0xFFFFFFu);
  HRGN beside = CreateRectRgn(40, 12, 60, 15);
  EXPECT_FALSE(line->RedrawRegion(canvas, beside));
  DeleteObject(beside);
  DeleteObject(across);
  const RECT ink = line->InkRect();
  EXPECT_TRUE(skintest::SameRect(ink, RECT{0, 10, 101, 11})) << RectText(ink);
}

TEST_F(BoxTest, BoxAttributes) {
  auto check = Make<CLqCheckBox>("<check/>");
  EXPECT_STREQ(check->GetSkin(), "cmn_checkbox");
  EXPECT_STREQ(check->GetCheckedSkin(), "cmn_checkbox_check");
  EXPECT_EQ(check->GetBoxSize(), 13);
  EXPECT_EQ(check->GetTextSpacing(), 4);
  auto radio = Make<CLqRadioBox>("<radio/>");
  EXPECT_STREQ(radio->GetSkin(), "cmn_radio");
  EXPECT_STREQ(radio->GetCheckedSkin(), "cmn_radio_check");
  EXPECT_EQ(radio->GetBoxSize(), 13);
  EXPECT_EQ(radio->GetTextSpacing(), 2);
  EXPECT_STREQ(radio->GetGroup(), "");

  auto set = Make<CLqCheckBox>(R"(<check check="1" skin="a" skin_check="b" checkbox_size="15" text_spacing="6"
      radiobox_size="30" group="g"/>)");
  EXPECT_EQ(set->GetCheckValue(), 1);
  EXPECT_STREQ(set->GetSkin(), "a");
  EXPECT_STREQ(set->GetCheckedSkin(), "b");
  EXPECT_EQ(set->GetBoxSize(), 15);
  EXPECT_EQ(set->GetTextSpacing(), 6);
  // The check value is stored only: the box starts unchecked.
  EXPECT_EQ(set->IsChecked(), 0);
  EXPECT_EQ(set->SetAttribute("group", "g", TRUE), E_FAIL);
  auto custom = Make<CLqSelfDefineRadioBox>(R"(<customradio group="cr" radiobox_size="9" checkbox_size="30"
      text_spacing="1" check="2"/>)");
  EXPECT_STREQ(custom->GetTagName(), "customradio");
  EXPECT_STREQ(custom->GetGroup(), "cr");
  EXPECT_EQ(custom->GetBoxSize(), 9);
  EXPECT_EQ(custom->GetTextSpacing(), 1);
  EXPECT_EQ(custom->GetCheckValue(), 2);
  for (CLqWindow* box : {static_cast<CLqWindow*>(check.get()), static_cast<CLqWindow*>(radio.get())})
    EXPECT_TRUE(box->NeedsRedrawOnState());
}

TEST(BoxFlagsTest, FrameFlagsAndThemeStates) {
  struct Row {
    DWORD state;
    BOOL radio;
    UINT flags;
    int theme;
  };
  const Row rows[] = {
      {0, FALSE, 0x800, 1},
      {LqStateDisabled, TRUE, 0x904, 4},
      {LqStateDisabled | LqStateChecked, FALSE, 0xD00, 8},
      {LqStateHover, FALSE, 0x1800, 2},
      {LqStateHover | LqStatePressed, TRUE, 0x1A04, 3},
      {LqStateChecked | LqStateHover, TRUE, 0x1C04, 6},
      {LqStateChecked | LqStatePressed | LqStateDisabled, FALSE, 0xF00, 8},
      {LqStateChecked, FALSE, 0xC00, 5},
      {LqStateChecked | LqStatePressed, FALSE, 0xE00, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LqBoxFrameFlags(r.state, r.radio), r.flags) << r.state << " " << r.radio;
    EXPECT_EQ(LqBoxThemeState(r.state), r.theme) << r.state;
  }
}

TEST_F(BoxTest, BoxesInTheButtonClassVisualStyle) {
  // The platform's visual style for "BUTTON" draws the box when a theme is
  // available (the oracle: the same theme part drawn into another DIB), the
  // classic frame control otherwise.
  HTHEME theme = OpenThemeDataDynamic(nullptr, L"BUTTON");
  struct Row {
    const char* xml;
    DWORD state;
    RECT box;
    int part;
    UINT flags;
  };
  const Row rows[] = {
      {R"(<check class="ink" width="100" height="20">HH</check>)", 0, {0, 0, 13, 20}, 3, 0x800},
      {R"(<check class="ink" width="100" height="20">HH</check>)", LqStateDisabled | LqStateChecked, {0, 0, 13, 20},
       3, 0xD00},
      {R"(<check class="ink" width="100" height="20">HH</check>)", LqStateHover, {0, 0, 13, 20}, 3, 0x1800},
      {R"(<radio class="ink" width="100" height="20">HH</radio>)", 0, {0, 3, 13, 16}, 2, 0x804},
      {R"(<radio class="ink" width="100" height="20">HH</radio>)", LqStateDisabled, {0, 3, 13, 16}, 2, 0x904},
      {R"(<customradio class="ink" width="100" height="20" radiobox_size="16">HH</customradio>)",
       LqStateChecked | LqStatePressed, {0, 2, 16, 18}, 2, 0xE04},
  };
  for (const Row& r : rows) {
    Canvas canvas(120, 20, 0xFFFFFFFF), expected(120, 20, 0xFFFFFFFF);
    SetBkMode(canvas, TRANSPARENT);
    std::unique_ptr<CLqBoxBase> box;
    if (strncmp(r.xml, "<check", 6) == 0) box = Make<CLqCheckBox>(r.xml);
    else if (strncmp(r.xml, "<radio", 6) == 0) box = Make<CLqRadioBox>(r.xml);
    else box = Make<CLqSelfDefineRadioBox>(r.xml);
    Place(box.get(), 0, 0, 120, 20);
    box->ModifyState(r.state, 0);
    Paint(box.get(), canvas);
    EXPECT_TRUE(skintest::SameRect(box->BoxRect(), r.box)) << r.xml << " " << RectText(box->BoxRect());
    RECT frame = r.box;
    if (theme) DrawThemeBackgroundDynamic(theme, expected, r.part, LqBoxThemeState(r.state), &frame, nullptr);
    else DrawFrameControl(expected, &frame, DFC_BUTTON, r.flags);
    EXPECT_TRUE(SamePixels(canvas, expected, RECT{0, 0, r.box.right, 20})) << r.xml << " " << r.state;
    // The text begins after the box and the spacing.
    const int textLeft = r.box.right + box->GetTextSpacing();
    int first = -1;
    for (int x = r.box.right; x < 120 && first < 0; ++x)
      for (int y = 0; y < 20; ++y)
        if (skintest::IsInk(canvas.Rgb(x, y), 0x0000FF, 0xFFFFFF)) first = x;
    if (!(r.state & LqStateDisabled)) {
      EXPECT_GE(first, textLeft) << r.xml;
      EXPECT_LE(first, textLeft + 2) << r.xml;
    }
  }
  if (theme) CloseThemeDataDynamic(theme);
}

TEST_F(BoxTest, BoxSizes) {
  auto text = Make<CLqStatic>("<text>Some text</text>");
  const SIZE t = Content(text.get());
  ASSERT_GT(t.cx, 0);
  auto check = Make<CLqCheckBox>("<check>Some text</check>");
  EXPECT_EQ(Content(check.get()).cx, t.cx + 17);
  EXPECT_EQ(Content(check.get()).cy, std::max<LONG>(t.cy, 13));
  auto radio = Make<CLqRadioBox>(R"(<radio radiobox_size="40">Some text</radio>)");
  EXPECT_EQ(Content(radio.get()).cx, t.cx + 42);
  EXPECT_EQ(Content(radio.get()).cy, 40);
  // Without text: the box alone.
  auto empty = Make<CLqCheckBox>("<check/>");
  EXPECT_EQ(Content(empty.get()).cx, 17);
  EXPECT_EQ(Content(empty.get()).cy, 13);
}

TEST_F(BoxTest, CheckBoxToggles) {
  auto check = Make<CLqCheckBox>(R"(<check width="100" height="20"/>)");
  Place(check.get(), 10, 10, 200, 200);
  SendObjectMessage(check.get(), WM_LBUTTONUP, 0, Point(15, 15));
  EXPECT_EQ(check->IsChecked(), 1);
  SendObjectMessage(check.get(), WM_LBUTTONUP, 0, Point(109, 29));
  EXPECT_EQ(check->IsChecked(), 0);
  // Outside (right and bottom exclusive): nothing changes.
  for (POINT p : {POINT{110, 15}, POINT{15, 30}, POINT{9, 15}}) {
    SendObjectMessage(check.get(), WM_LBUTTONUP, 0, Point(p.x, p.y));
    EXPECT_EQ(check->IsChecked(), 0) << p.x << "," << p.y;
  }
}

TEST_F(BoxTest, RadioGroups) {
  RecordingHost host;
  auto a = Make<CLqRadioBox>(R"(<radio group="rg" width="50" height="20"/>)", host.Container());
  auto b = Make<CLqRadioBox>(R"(<radio group="rg" width="50" height="20"/>)", host.Container());
  auto other = Make<CLqRadioBox>(R"(<radio group="rg2"/>)", host.Container());
  SendObjectMessage(other.get(), WM_LBUTTONUP, 0, 0);
  SendObjectMessage(a.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(a->IsChecked(), 1);
  host.log.clear();
  // The point is not tested: the view sends the release over the box.
  SendObjectMessage(b.get(), WM_LBUTTONUP, 0, Point(500, 500));
  EXPECT_EQ(a->IsChecked(), 0);
  EXPECT_EQ(b->IsChecked(), 1);
  EXPECT_EQ(other->IsChecked(), 1);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].a, a->GetHandle());
  // Clicking the checked one keeps it checked.
  SendObjectMessage(b.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(b->IsChecked(), 1);
  // Boxes without "group" are one group, "radio" and "customradio" alike.
  auto x = Make<CLqRadioBox>("<radio/>");
  auto y = Make<CLqSelfDefineRadioBox>("<customradio/>");
  SendObjectMessage(x.get(), WM_LBUTTONUP, 0, 0);
  SendObjectMessage(y.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(x->IsChecked(), 0);
  EXPECT_EQ(y->IsChecked(), 1);
  // A destroyed box leaves its group.
  y.reset();
  EXPECT_FALSE(LqWindowHandleTable::Instance().FindCheckedInGroup("", nullptr));
  SendObjectMessage(x.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(x->IsChecked(), 1);
}

}  // namespace
