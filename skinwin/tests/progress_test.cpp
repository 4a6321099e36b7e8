// The drawn progress bars: their attributes, the fraction with reversed
// and degenerate ranges, the percentage texts, the skinned and drawn bars
// and their insets, the text drawn again over the bar, and the moving
// block paint by paint, read back from a DIB.
#include <windows.h>

#include <memory>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::Content;
using ctltest::ControlTest;
using ctltest::Hex;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using skintest::RectText;
using skintest::SameRect;

namespace {

constexpr DWORD kBar = 0x426190;  // red 0x42, green 0x61, blue 0x90
constexpr DWORD kFrame = 0x707070;

class ProgressTest : public ControlTest {};

// The fraction and the text in reach.
template <class Base>
class Open : public Base {
 public:
  using Base::Fraction;
  using Base::PercentText;
};

template <class T = CLqProgress>
std::unique_ptr<T> PaintedBar(Canvas& canvas, const char* xml, int width, int height) {
  auto bar = Make<T>(xml);
  Place(bar.get(), 0, 0, width, height);
  Paint(bar.get(), canvas);
  return bar;
}

TEST_F(ProgressTest, Attributes) {
  auto p = Make<CLqProgress>(R"(<progress bgskin="track40" posskin="bar30" skinposx="7" min="3" max="90" value="-1"
      showpercent="1" progressbar="2" extendtext="x" posimg_left="9"/>)");
  EXPECT_STREQ(p->GetTrackSkin(), "track40");
  EXPECT_STREQ(p->GetBarSkin(), "bar30");
  EXPECT_EQ(p->GetBarMargin(), 7u);
  EXPECT_EQ(p->GetMin(), 3u);
  EXPECT_EQ(p->GetMax(), 90u);
  EXPECT_EQ(p->GetValue(), 0xFFFFFFFFu);  // -1 reads as the largest value
  EXPECT_EQ(p->GetShowPercent(), 1);
  EXPECT_EQ(p->GetMarquee(), 2);
  // The extended bar's own names are not the plain bar's.
  EXPECT_EQ(p->SetAttribute("extendtext", "x", TRUE), E_FAIL);
  auto defaults = Make<CLqProgress>("<progress/>");
  EXPECT_EQ(defaults->GetBarMargin(), 2u);
  EXPECT_EQ(defaults->GetMax(), 0u);
  auto ex = Make<CLqProgressEx>(R"(<progressex extendtext="  剩余" posimg_left="9" max="4"/>)");
  EXPECT_EQ(lstrcmpW(ex->GetExtraText(), L"  剩余"), 0);
  EXPECT_EQ(ex->GetBarInset(), 9);
  EXPECT_EQ(ex->GetMax(), 4u);
  EXPECT_EQ(Make<CLqProgressEx>("<progressex/>")->GetBarInset(), 2);
}

TEST_F(ProgressTest, FractionAndPercentText) {
  struct Row {
    const char* xml;
    const WCHAR* text;
    UINT min, max, value;  // after the paint's swap and clamp
  };
  const Row rows[] = {
      {R"(<progress min="0" max="200" value="50"/>)", L"25%", 0, 200, 50},
      {R"(<progress min="0" max="100" value="37"/>)", L"37%", 0, 100, 37},
      {R"(<progress min="0" max="3" value="2"/>)", L"66%", 0, 3, 2},
      // A reversed range is swapped; the value is clamped into it.
      {R"(<progress min="10" max="0" value="20"/>)", L"100%", 0, 10, 10},
      {R"(<progress min="5" max="5" value="5"/>)", L"0%", 5, 5, 5},
      {R"(<progress min="0" max="80" value="-1"/>)", L"100%", 0, 80, 80},
      {R"(<progress min="20" max="80" value="3"/>)", L"0%", 20, 80, 20},
      // Whole numbers, not a truncated floating-point fraction.
      {R"(<progress min="0" max="100" value="29"/>)", L"29%", 0, 100, 29},
      {R"(<progress min="0" max="200" value="116"/>)", L"58%", 0, 200, 116},
      {R"(<progress min="0" max="100" value="57"/>)", L"57%", 0, 100, 57},
      {R"(<progress min="10" max="110" value="68"/>)", L"58%", 10, 110, 68},
      {R"(<progress min="0" max="-1" value="-2"/>)", L"99%", 0, 0xFFFFFFFFu, 0xFFFFFFFEu},
  };
  for (const Row& r : rows) {
    auto p = Make<Open<CLqProgress>>(r.xml);
    const auto share = p->Fraction();
    EXPECT_EQ(lstrcmpW(p->PercentText(share), r.text), 0) << r.xml << " " << skintest::Utf8(p->PercentText(share));
    EXPECT_EQ(p->GetMin(), r.min) << r.xml;
    EXPECT_EQ(p->GetMax(), r.max) << r.xml;
    EXPECT_EQ(p->GetValue(), r.value) << r.xml;
  }
  // The extended text follows the percentage directly.
  auto ex = Make<Open<CLqProgressEx>>(R"(<progressex max="4" value="2" extendtext="done"/>)");
  EXPECT_EQ(lstrcmpW(ex->PercentText(ex->Fraction()), L"50%done"), 0);
}

TEST_F(ProgressTest, DrawnTrackAndBar) {
  // A quarter of the inner width: the bar rect is the object's rect
  // shrunk by 2, a quarter of it wide.
  Canvas canvas(120, 30, 0xFFFFFFFF);
  auto p = PaintedBar(canvas, R"(<progress width="104" height="20" min="0" max="200" value="50"/>)", 120, 30);
  EXPECT_TRUE(SameRect(p->GetBarRect(), RECT{2, 2, 27, 18})) << RectText(p->GetBarRect());
  EXPECT_EQ(canvas.Rgb(10, 10), kBar);
  EXPECT_EQ(canvas.Rgb(26, 17), kBar);
  EXPECT_EQ(canvas.Rgb(27, 10), 0xFFFFFFu);
  // The track: a grey rounded frame.
  EXPECT_EQ(canvas.Rgb(50, 0), kFrame);
  EXPECT_EQ(canvas.Rgb(50, 19), kFrame);
  EXPECT_EQ(canvas.Rgb(103, 10), kFrame);
  EXPECT_EQ(canvas.Rgb(110, 10), 0xFFFFFFu);
  // An empty range: no bar.
  Canvas empty(120, 30, 0xFFFFFFFF);
  auto none = PaintedBar(empty, R"(<progress width="104" height="20" min="4" max="4"/>)", 120, 30);
  EXPECT_EQ(none->GetBarRect().right, none->GetBarRect().left);
  EXPECT_EQ(skintest::CountNear(empty, RECT{0, 0, 120, 30}, kBar, 10), 0);
}

TEST_F(ProgressTest, SkinnedBarInsets) {
  struct Row {
    const char* xml;
    RECT bar;
  };
  const Row rows[] = {
      // A 30-high skin in a 40-high object: 5 below the top; inset 10.
      {R"(<progress width="100" height="40" posskin="bar30" skinposx="10" max="2" value="1"/>)", {10, 5, 50, 35}},
      // The inset is at most half the width.
      {R"(<progress width="100" height="40" posskin="bar30" skinposx="500" max="2" value="2"/>)", {50, 5, 50, 35}},
      {R"(<progress width="100" height="40" posskin="bar30" max="1" value="1"/>)", {2, 5, 98, 35}},
      // The extended bar: its own inset, without the limit, also when drawn.
      {R"(<progressex width="100" height="40" posskin="bar30" posimg_left="20" skinposx="1" max="1" value="1"/>)",
       {20, 5, 80, 35}},
      {R"(<progressex width="100" height="40" posimg_left="10" max="1" value="1"/>)", {10, 2, 90, 38}},
      // An inset beyond half the width is half the width: an empty bar in
      // the middle, not one inside out.
      {R"(<progressex width="100" height="40" posskin="bar30" posimg_left="80" max="1" value="1"/>)",
       {50, 5, 50, 35}},
      {R"(<progressex width="100" height="40" posimg_left="51" max="2" value="1"/>)", {50, 2, 50, 38}},
      {R"(<progressex width="100" height="40" posimg_left="50" max="2" value="1"/>)", {50, 2, 50, 38}},
      // The bar's length in whole numbers too: 29 of 100 over 100 pixels.
      {R"(<progress width="104" height="40" max="100" value="29"/>)", {2, 2, 31, 38}},
      {R"(<progress width="100" height="40" posskin="bar30" skinposx="0" max="200" value="116"/>)", {0, 5, 58, 35}},
  };
  for (const Row& r : rows) {
    Canvas canvas(120, 50);
    std::unique_ptr<CLqProgress> p;
    if (strncmp(r.xml, "<progressex", 11) == 0) p = PaintedBar<CLqProgressEx>(canvas, r.xml, 120, 50);
    else p = PaintedBar<CLqProgress>(canvas, r.xml, 120, 50);
    EXPECT_TRUE(SameRect(p->GetBarRect(), r.bar)) << r.xml << " " << RectText(p->GetBarRect());
  }
  Canvas canvas(120, 50);
  PaintedBar(canvas, rows[0].xml, 120, 50);
  EXPECT_EQ(canvas.Rgb(20, 5), 0x00FF00u);
  EXPECT_EQ(canvas.Rgb(20, 34), 0x00FF00u);
  EXPECT_NE(canvas.Rgb(20, 4), 0x00FF00u);
  EXPECT_NE(canvas.Rgb(20, 35), 0x00FF00u);
  EXPECT_NE(canvas.Rgb(50, 20), 0x00FF00u);
}

TEST_F(ProgressTest, TrackSkinGivesTheHeight) {
  auto p = Make<CLqProgress>(R"(<progress bgskin="track40" width="60"/>)");
  EXPECT_EQ(Content(p.get()).cy, 40);
  EXPECT_EQ(ctltest::RectOf(p.get()).bottom, 40);
  Canvas canvas(80, 50);
  Place(p.get(), 0, 0, 80, 50);
  Paint(p.get(), canvas);
  EXPECT_EQ(canvas.Rgb(1, 1), 0x808080u);  // the skin, not the frame
  EXPECT_EQ(canvas.Rgb(59, 39), 0x808080u);
  auto missing = Make<CLqProgress>(R"(<progress bgskin="nosuch">a</progress>)");
  EXPECT_GT(Content(missing.get()).cy, 0);
}

TEST_F(ProgressTest, PercentageInTwoColours) {
  // Where the bar covers the text it is drawn again in the object's
  // "crbg" (else white); elsewhere in the text colour.
  struct Row {
    const char* xml;
    DWORD over;  // the text's colour over the bar
  };
  const Row rows[] = {
      {R"(<progress class="ink" width="100" height="24" max="1" value="1" showpercent="1"/>)", 0xFFFFFF},
      {R"(<progress class="ink" crbg="FFFF00" width="100" height="24" max="1" value="1" showpercent="1"/>)",
       0xFFFF00},
  };
  for (const Row& r : rows) {
    Canvas canvas(100, 24, 0xFFFFFFFF);
    SetBkMode(canvas, TRANSPARENT);
    auto p = PaintedBar(canvas, r.xml, 100, 24);
    const RECT bar = p->GetBarRect();
    EXPECT_GT(skintest::CountInk(canvas, bar, r.over, kBar), 5) << r.xml;
    EXPECT_EQ(skintest::CountNear(canvas, bar, 0x0000FF, 40), 0) << r.xml;
  }
  // Without a bar the text keeps the text colour, centred.
  Canvas canvas(100, 24, 0xFFFFFFFF);
  SetBkMode(canvas, TRANSPARENT);
  PaintedBar(canvas, R"(<progress class="ink" width="100" height="24" max="1" showpercent="1"/>)", 100, 24);
  const RECT ink = skintest::InkBounds(canvas, 0x0000FF);
  ASSERT_LT(ink.left, ink.right);
  EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 50), 2) << RectText(ink);
  // The clip region the DC had comes back.
  Canvas clipped(100, 24, 0xFFFFFFFF);
  HRGN region = CreateRectRgn(0, 0, 30, 24);
  SelectClipRgn(clipped, region);
  PaintedBar(clipped, rows[0].xml, 100, 24);
  HRGN after = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetClipRgn(clipped, after), 1);
  EXPECT_TRUE(EqualRgn(region, after));
  DeleteObject(after);
  DeleteObject(region);
}

TEST_F(ProgressTest, MovingBlockPaintByPaint) {
  auto p = Make<CLqProgress>(R"(<progress width="200" height="20" progressbar="1"/>)");
  Place(p.get(), 0, 0, 200, 20);
  Canvas canvas(200, 20, 0xFFFFFFFF);
  std::vector<RECT> blocks;
  for (int i = 0; i < 30; ++i) {
    Paint(p.get(), canvas);
    blocks.push_back(p->GetBlock());
  }
  // It grows from x 2 until its right edge is 42 ...
  const int growing[] = {12, 22, 32, 42};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[size_t(i)].left, 2) << i;
    EXPECT_EQ(blocks[size_t(i)].right, growing[i]) << i;
    EXPECT_EQ(blocks[size_t(i)].top, 2);
    EXPECT_EQ(blocks[size_t(i)].bottom, 18);
  }
  // ... then travels by 10 while its right edge is not beyond 200 ...
  EXPECT_EQ(blocks[4].left, 12);
  EXPECT_EQ(blocks[4].right, 52);
  EXPECT_EQ(blocks[19].left, 162);
  EXPECT_EQ(blocks[19].right, 200);  // stopped on the object's edge
  // ... then its right edge stays at 200 while the left moves on, and when
  // the left reaches 200 it starts again from x 2.
  EXPECT_EQ(blocks[20].left, 172);
  EXPECT_EQ(blocks[20].right, 200);
  EXPECT_EQ(blocks[22].left, 192);
  EXPECT_EQ(blocks[23].left, 2);
  EXPECT_EQ(blocks[23].right, 2);
  EXPECT_EQ(blocks[24].right, 12);
  // Whatever the width, once the right edge has reached the object's it
  // stays there until the block starts again; it never travels beyond.
  for (int width : {200, 202, 205, 61}) {
    platform::CStringA xml;
    xml.Format(R"(<progress width="%d" height="20" progressbar="1"/>)", width);
    auto w = Make<CLqProgress>(xml);
    Place(w.get(), 0, 0, 300, 20);
    Canvas c(300, 20);
    RECT last = {0, 0, 0, 0};
    int restarts = 0;
    for (int i = 0; i < 80; ++i) {
      Paint(w.get(), c);
      const RECT b = w->GetBlock();
      if (i > 0 && last.right >= width) {
        if (b.left == 2) ++restarts;
        else ASSERT_EQ(b.right, width) << width << " paint " << i;
      }
      ASSERT_LT(b.left, width) << width << " paint " << i;
      last = b;
    }
    EXPECT_GE(restarts, 1) << width;
  }
  // Nothing is ever drawn right of the object, whatever its width: a step
  // that would pass its right edge stops there.
  for (int width : {200, 201, 205, 209, 61, 20, 15}) {
    platform::CStringA xml;
    xml.Format(R"(<progress width="%d" height="20" progressbar="1"/>)", width);
    auto w = Make<CLqProgress>(xml);
    Place(w.get(), 0, 0, 300, 20);
    Canvas c(300, 20, 0xFFFFFFFF);
    int restarts = 0;
    for (int i = 0; i < 80; ++i) {
      Paint(w.get(), c);
      ASSERT_LE(w->GetBlock().right, width) << width << " paint " << i;
      if (i > 0 && w->GetBlock().right == 2 + 10) ++restarts;
    }
    EXPECT_EQ(skintest::CountNear(c, RECT{width, 0, 300, 20}, kBar, 10), 0) << width;
    EXPECT_GE(restarts, 1) << width;
  }
  // The block is filled with the bar colour; the bar rect is the object.
  Canvas fresh(200, 20, 0xFFFFFFFF);
  auto q = Make<CLqProgress>(R"(<progress width="200" height="20" progressbar="1" max="2" value="1"/>)");
  Place(q.get(), 0, 0, 200, 20);
  Paint(q.get(), fresh);
  EXPECT_EQ(fresh.Rgb(7, 10), kBar);
  EXPECT_EQ(fresh.Rgb(20, 10), 0xFFFFFFu);
  EXPECT_TRUE(SameRect(q->GetBarRect(), RECT{0, 0, 200, 20}));
}

}  // namespace
