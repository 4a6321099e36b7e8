// Rich text: the markup laid out run by run (breaks inside words, "br",
// offsets that wrap, fonts of nested elements, colours, size steps raised
// by their alignment, centred lines), the links recorded at their places
// and drawn in the link style's colours, and a click on a link reported to
// the dialog frame. Positions are checked against GDI's own measurement of
// the pool's fonts and against the ink read back from a DIB.
#include <windows.h>

#include <memory>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::ControlTest;
using ctltest::Got;
using ctltest::Hex;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using ctltest::Point;
using ctltest::RecordingHost;
using skintest::RectText;
using skintest::SameRect;

namespace {

class RichTextTest : public ControlTest {
 protected:
  // Loaded in the host's container, placed at (x, y) and painted once (in
  // blue text) so that its links exist.
  std::unique_ptr<CLqRichText> Shown(const char* xml, int x = 0, int y = 0) {
    auto rich = Make<CLqRichText>(xml, host_.Container());
    Place(rich.get(), x, y, 400, 300);
    SetTextColor(canvas_, RGB(0, 0, 255));
    SetBkMode(canvas_, TRANSPARENT);
    Paint(rich.get(), canvas_);
    return rich;
  }
  RECT Link(const CLqRichText* rich, size_t i) {
    if (i >= rich->GetLinks().size()) return RECT{-1, -1, -1, -1};
    return rich->GetLinks()[i].rect;
  }

  RecordingHost host_;
  Canvas canvas_{400, 300, 0xFFFFFFFF};
};

// The width of a text in the pool font of the key, as GDI measures it.
int Width(const WCHAR* text, WORD key = 0) {
  platform::CDC dc;
  dc.CreateCompatibleDC(nullptr);
  platform::CSelectScope select(dc, LqFontPool::Instance().GetFont(key));
  SIZE s = {0, 0};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &s);
  return s.cx;
}
int Height(WORD key = 0) {
  platform::CDC dc;
  dc.CreateCompatibleDC(nullptr);
  platform::CSelectScope select(dc, LqFontPool::Instance().GetFont(key));
  SIZE s = {0, 0};
  GetTextExtentPoint32W(dc, L"X", 1, &s);
  return s.cy;
}

TEST_F(RichTextTest, Attributes) {
  auto rich = Make<CLqRichText>(R"(<richtext defaultfont="0104" linkclass="link_style" forcecursor="1" adjustpos="1"
      autoadjustyahei="0"/>)");
  EXPECT_EQ(rich->GetDefaultFontKey(), 0x104);
  EXPECT_EQ(rich->GetLinkStyle().GetTextColor(), RGB(255, 0, 0));
  EXPECT_EQ(rich->GetLinkStyle().GetFont(), LqFontPool::Instance().GetFont(2));
  EXPECT_EQ(rich->GetForceHandCursor(), 1);
  EXPECT_TRUE(rich->IsAdjusted());
  EXPECT_EQ(rich->GetWideFaceCorrection(), 0);
  EXPECT_EQ(rich->SetAttribute("spacing", "3", FALSE), E_FAIL);
  // A link class that names no style takes the style "".
  auto fallback = Make<CLqRichText>(R"(<richtext linkclass="nosuch"/>)");
  EXPECT_EQ(fallback->GetLinkStyle().GetTextColor(), LqNoColor);
  EXPECT_EQ(fallback->GetLinkStyle().GetTextFormat(), LqStylePool::Instance().Find("")->GetTextFormat());
  EXPECT_EQ(Make<CLqRichText>("<richtext/>")->GetWideFaceCorrection(), 1);
}

TEST_F(RichTextTest, LinkBetweenTwoRuns) {
  auto rich = Shown(R"(<richtext class="rt_spaced" width="300" height="60">AB<a id="7" color="ff0000">link</a>CD</richtext>)");
  ASSERT_EQ(rich->GetLinks().size(), 1u);
  const LqRichTextLink& link = rich->GetLinks()[0];
  EXPECT_EQ(link.id, 7);
  EXPECT_EQ(lstrcmpW(link.text, L"link"), 0);
  EXPECT_STREQ(link.color, "ff0000");
  // The link follows the first run and the spacing; the text after it
  // starts at its right edge plus the spacing.
  EXPECT_EQ(link.rect.left, Width(L"AB") + 6);
  EXPECT_EQ(link.rect.right, link.rect.left + Width(L"link"));
  EXPECT_EQ(link.rect.top, 0);
  EXPECT_EQ(link.rect.bottom, Height());
  const RECT red = skintest::InkBounds(canvas_, 0xFF0000);
  int after = -1;
  for (int x = link.rect.right; x < 400 && after < 0; ++x)
    for (int y = 0; y < 60; ++y)
      if (skintest::IsInk(canvas_.Rgb(x, y), 0x0000FF, 0xFFFFFF)) after = x;
  EXPECT_GE(red.left, link.rect.left);
  EXPECT_LE(red.right, link.rect.right + 1);
  EXPECT_GE(after, link.rect.right + 6);
  EXPECT_LE(after, link.rect.right + 6 + 2);
}

TEST_F(RichTextTest, LongRunBreaksInsideAWord) {
  // Margins 5 and 3, line advance 16: what does not fit goes on at the
  // left margin of the next line.
  auto rich = Shown(R"(<richtext class="rt_margins" width="100" height="80">AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA<a id="1">x</a></richtext>)");
  const int perLine = 90 / Width(L"A");
  ASSERT_GT(perLine, 2);
  const int total = 36;
  const int lines = (total + perLine - 1) / perLine;
  const int lastCount = total - (lines - 1) * perLine;
  ASSERT_EQ(rich->GetLinks().size(), 1u);
  const RECT link = Link(rich.get(), 0);
  platform::CStringW last;
  for (int i = 0; i < lastCount; ++i) last += L"A";
  // The link's place tells where the run ended: after the last line's
  // characters, on that line (or at the start of the next).
  const int y = 3 + 16 * (lines - 1);
  if (5 + Width(last) + Width(L"x") > 95) {
    EXPECT_EQ(link.left, 5);
    EXPECT_EQ(link.top, y + 16);
  } else {
    EXPECT_EQ(link.left, 5 + Width(last)) << perLine << " per line";
    EXPECT_EQ(link.top, y);
  }
  // No ink right of the limit, ink on every line from the left margin.
  EXPECT_EQ(skintest::CountInk(canvas_, RECT{95, 0, 400, 300}, 0x0000FF), 0);
  for (int line = 0; line < lines; ++line) {
    const RECT row = {0, 3 + 16 * line, 20, 3 + 16 * line + 14};
    EXPECT_GT(skintest::CountInk(canvas_, row, 0x0000FF), 0) << line;
  }
}

TEST_F(RichTextTest, LineBreaksAndOffsets) {
  struct Row {
    const char* xml;
    POINT link;
  };
  const int a = Width(L"A");
  const Row rows[] = {
      // A "br" goes down one line advance to the left margin.
      {R"(<richtext class="rt" width="200">A<br/><a>x</a></richtext>)", {0, 20}},
      {R"(<richtext class="rt_margins" width="200">A<br/><br/><a>x</a></richtext>)", {5, 3 + 32}},
      // An offset moves the pen right ...
      {R"(<richtext class="rt" width="200">A<o offset="14"/><a>x</a></richtext>)", {a + 20, 0}},
      // ... and past the right limit it wraps onto the following lines.
      {R"(<richtext class="rt" width="100"><o offset="96"/><a>x</a></richtext>)", {50, 20}},
      {R"(<richtext class="rt" width="100"><o offset="12C"/><a>x</a></richtext>)", {0, 40}},
      {R"(<richtext class="rt_margins" width="110"><o offset="96"/><a>x</a></richtext>)", {5 + 50, 3 + 16}},
      // Without its attribute an offset does nothing.
      {R"(<richtext class="rt" width="200">A<o/><a>x</a></richtext>)", {a, 0}},
  };
  for (const Row& r : rows) {
    auto rich = Shown(r.xml);
    ASSERT_EQ(rich->GetLinks().size(), 1u) << r.xml;
    EXPECT_EQ(Link(rich.get(), 0).left, r.link.x) << r.xml;
    EXPECT_EQ(Link(rich.get(), 0).top, r.link.y) << r.xml;
  }
}

TEST_F(RichTextTest, FontsOfNestedElements) {
  struct Row {
    const char* xml;
    int left;
  };
  const Row rows[] = {
      {R"(<richtext class="rt" width="400"><b><i>WWWW</i></b><a>x</a></richtext>)", Width(L"WWWW", 0x5)},
      {R"(<richtext class="rt" width="400"><B>WWWW</B>WWWW<a>x</a></richtext>)",
       Width(L"WWWW", 0x4) + Width(L"WWWW")},
      {R"(<richtext class="rt" width="400"><u><s size="3">WWWW</s>WW</u><a>x</a></richtext>)",
       Width(L"WWWW", 0x302) + Width(L"WW", 0x2)},
      {R"(<richtext class="rt" width="400" defaultfont="0004">WWWW<a>x</a></richtext>)", Width(L"WWWW", 0x4)},
      {R"(<richtext class="rt" width="400"><span>WW<b>W</b></span>W<a>x</a></richtext>)",
       Width(L"WW") + Width(L"W", 0x4) + Width(L"W")},
  };
  for (const Row& r : rows) {
    auto rich = Shown(r.xml);
    EXPECT_EQ(Link(rich.get(), 0).left, r.left) << r.xml;
  }
  ASSERT_NE(Width(L"WWWW", 0x5), Width(L"WWWW"));
}

TEST_F(RichTextTest, ColourOfItsContentOnly) {
  auto rich = Shown(R"(<richtext class="rt" width="300" height="30"><c color="FF0000">RRRR</c>BBBB</richtext>)");
  const int split = Width(L"RRRR");
  EXPECT_GT(skintest::CountInk(canvas_, RECT{0, 0, split, 20}, 0xFF0000), 10);
  EXPECT_EQ(skintest::CountNear(canvas_, RECT{0, 0, split, 20}, 0x0000FF, 30), 0);
  EXPECT_GT(skintest::CountInk(canvas_, RECT{split, 0, 300, 20}, 0x0000FF), 10);
  EXPECT_EQ(skintest::CountNear(canvas_, RECT{split, 0, 300, 20}, 0xFF0000, 30), 0);
  // The DC's colour is put back.
  EXPECT_EQ(GetTextColor(canvas_), RGB(0, 0, 255));
}

TEST_F(RichTextTest, SizeStepsRaisedByTheirAlignment) {
  const int d = Height(0x200) - Height(0);
  ASSERT_GT(d, 0);
  struct Row {
    const char* xml;
    int top;
  };
  const Row rows[] = {
      {R"(<richtext class="rt" width="300"><s size="2"><a>X</a></s></richtext>)", 0},
      {R"(<richtext class="rt" width="300"><g align="b"><s size="2"><a>X</a></s></g></richtext>)", -2},
      {R"(<richtext class="rt" width="300"><g align="C"><s size="4"><a>X</a></s></g></richtext>)", -2},
      {R"(<richtext class="rt" width="300"><g align="b"><a>X</a></g></richtext>)", 0},
      {R"(<richtext class="rt" width="300"><g align="b"><g align="t"><s size="2"><a>X</a></s></g></g></richtext>)", 0},
      {R"(<richtext class="rt" width="300"><g align="x"><s size="2"><a>X</a></s></g></richtext>)", 0},
  };
  for (const Row& r : rows) {
    auto rich = Shown(r.xml, 0, 50);
    EXPECT_EQ(Link(rich.get(), 0).top, 50 + r.top) << r.xml;
  }
}

TEST_F(RichTextTest, CentredMarkupAndItsLinks) {
  auto rich = Shown(R"(<richtext class="rt_centre" width="300">ab<a id="3">link</a>cd</richtext>)");
  ASSERT_EQ(rich->GetLinks().size(), 1u);
  const int total = Width(L"ab") + Width(L"link") + Width(L"cd");
  EXPECT_EQ(Link(rich.get(), 0).left, (300 - total) / 2 + Width(L"ab"));
  // Painted again, still one link, at the same place.
  Paint(rich.get(), canvas_);
  ASSERT_EQ(rich->GetLinks().size(), 1u);
  EXPECT_EQ(Link(rich.get(), 0).left, (300 - total) / 2 + Width(L"ab"));
}

// Once the links are recorded, every later paint passes over each link by
// its recorded rect: a link in a font of its own, a link that goes onto the
// next line and centred markup show the same pixels at every paint, the
// text after a link never over it.
TEST_F(RichTextTest, SameLayoutAtEveryPaint) {
  const char* const rows[] = {
      R"(<richtext class="rt" width="400" height="60" linkclass="link_bold">ab<a id="1">WWWWWWWWWW</a>cd</richtext>)",
      R"(<richtext class="rt" width="120" height="80" linkclass="link_bold">AAAAAAA<a id="2">WWWWWW</a>cd</richtext>)",
      R"(<richtext class="rt_centre" width="300" height="60" linkclass="link_bold">ab<a id="3">WWWW</a>cd</richtext>)",
  };
  ASSERT_GT(Width(L"WWWWWW", 0x4), Width(L"WWWWWW"));
  for (const char* xml : rows) {
    SCOPED_TRACE(xml);
    auto rich = Make<CLqRichText>(xml, host_.Container());
    Place(rich.get(), 0, 0, 400, 300);
    std::vector<std::unique_ptr<Canvas>> paints;
    for (int i = 0; i < 3; ++i) {
      paints.push_back(std::make_unique<Canvas>(400, 300, 0xFFFFFFFF));
      SetTextColor(*paints.back(), RGB(0, 0, 255));
      SetBkMode(*paints.back(), TRANSPARENT);
      Paint(rich.get(), *paints.back());
    }
    ASSERT_EQ(rich->GetLinks().size(), 1u);
    const RECT link = Link(rich.get(), 0);
    for (int i = 1; i < 3; ++i) {
      int differ = 0;
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) differ += paints[size_t(i)]->At(x, y) != paints[0]->At(x, y);
      EXPECT_EQ(differ, 0) << "paint " << i + 1;
      EXPECT_EQ(skintest::CountInk(*paints[size_t(i)], link, 0x0000FF), 0) << "paint " << i + 1;
    }
    EXPECT_GT(skintest::CountInk(*paints[0], link, 0xFF0000), 10);
  }
  // The text after the wrapping link follows it on the next line.
  auto wrapped = Shown(rows[1]);
  ASSERT_EQ(wrapped->GetLinks().size(), 1u);
  EXPECT_EQ(Link(wrapped.get(), 0).left, 0);
  EXPECT_EQ(Link(wrapped.get(), 0).top, 20);
}

TEST_F(RichTextTest, LinksFollowThePlacement) {
  auto rich = Make<CLqRichText>(R"(<richtext class="rt" width="300">ab<a id="3">link</a></richtext>)",
                                host_.Container());
  Place(rich.get(), 0, 0, 400, 300);
  // Not hot before the first paint.
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(Width(L"ab") + 2, 5));
  EXPECT_EQ(rich->GetHoveredLink(), -1);
  Paint(rich.get(), canvas_);
  EXPECT_TRUE(rich->AreLinksBuilt());
  const RECT first = Link(rich.get(), 0);
  Place(rich.get(), 50, 20, 400, 300);
  EXPECT_TRUE(rich->GetLinks().empty());
  EXPECT_FALSE(rich->AreLinksBuilt());
  Paint(rich.get(), canvas_);
  RECT moved = first;
  OffsetRect(&moved, 50, 20);
  EXPECT_TRUE(SameRect(Link(rich.get(), 0), moved)) << RectText(Link(rich.get(), 0));
}

TEST_F(RichTextTest, ClickOnALinkReachesTheFrame) {
  auto rich = Shown(R"(<richtext class="rt" width="300" id="90">a<a id="7">first</a><a id="8">second</a></richtext>)");
  const RECT one = Link(rich.get(), 0), two = Link(rich.get(), 1);
  host_.log.clear();
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(one.left + 1, one.top + 1));
  EXPECT_EQ(rich->GetHoveredLink(), 0);
  // The hovered link is redrawn.
  ASSERT_EQ(host_.log.size(), 1u);
  EXPECT_TRUE(SameRect(host_.log[0].rect, one));
  rich->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  SendObjectMessage(rich.get(), WM_LBUTTONDOWN, 0, Point(one.left + 1, one.top + 1));
  SendObjectMessage(rich.get(), WM_LBUTTONUP, 0, Point(one.left + 1, one.top + 1));
  std::vector<Got> clicks = host_.Without1000();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].to, host_.frame.m_hWnd);  // the container window's parent
  EXPECT_EQ(clicks[0].code, UINT(LqNotifyClick));
  EXPECT_EQ(clicks[0].cmdId, 7);
  EXPECT_EQ(clicks[0].text, "richtext");
  EXPECT_EQ(clicks[0].hwndFrom, host_.Container());
  EXPECT_EQ(clicks[0].idFrom, UINT_PTR(LqViewCtrlId));
  EXPECT_EQ(clicks[0].wParam, WPARAM(LqViewCtrlId));
  // Pressed on one link, released on the other: nothing.
  host_.log.clear();
  SendObjectMessage(rich.get(), WM_LBUTTONDOWN, 0, Point(one.left + 1, one.top + 1));
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(two.left + 1, two.top + 1));
  EXPECT_EQ(rich->GetHoveredLink(), 1);
  SendObjectMessage(rich.get(), WM_LBUTTONUP, 0, Point(two.left + 1, two.top + 1));
  EXPECT_TRUE(host_.Without1000().empty());
  EXPECT_EQ(host_.Invalidations(), 2);  // the old and the new hovered link
  // A press beside the links, released over one: nothing either.
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(299, 2));
  EXPECT_EQ(rich->GetHoveredLink(), -1);
  SendObjectMessage(rich.get(), WM_LBUTTONDOWN, 0, Point(299, 2));
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(two.left + 1, two.top + 1));
  SendObjectMessage(rich.get(), WM_LBUTTONUP, 0, Point(two.left + 1, two.top + 1));
  EXPECT_TRUE(host_.Without1000().empty());
  // A press on a link whose button-up went elsewhere is forgotten by the
  // next press beside the links: releasing that one over the link is no
  // click of it.
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(one.left + 1, one.top + 1));
  SendObjectMessage(rich.get(), WM_LBUTTONDOWN, 0, Point(one.left + 1, one.top + 1));
  EXPECT_EQ(rich->GetPressedLink(), 0);
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(299, 2));
  SendObjectMessage(rich.get(), WM_LBUTTONDOWN, 0, Point(299, 2));
  EXPECT_EQ(rich->GetPressedLink(), -1);
  SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(one.left + 1, one.top + 1));
  SendObjectMessage(rich.get(), WM_LBUTTONUP, 0, Point(one.left + 1, one.top + 1));
  EXPECT_TRUE(host_.Without1000().empty());
  // Leaving forgets the hovered link; the cursor is the arrow again,
  // unless the hand is forced.
  SendObjectMessage(rich.get(), WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(rich->GetHoveredLink(), -1);
  rich->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  auto forced = Make<CLqRichText>(R"(<richtext forcecursor="1"/>)");
  forced->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  // A link without an id reports 0.
  auto plain = Shown(R"(<richtext class="rt" width="300"><a>bare</a></richtext>)");
  host_.log.clear();
  const RECT bare = Link(plain.get(), 0);
  SendObjectMessage(plain.get(), WM_MOUSEMOVE, 0, Point(bare.left + 1, bare.top + 1));
  SendObjectMessage(plain.get(), WM_LBUTTONDOWN, 0, 0);
  SendObjectMessage(plain.get(), WM_LBUTTONUP, 0, 0);
  ASSERT_EQ(host_.Without1000().size(), 1u);
  EXPECT_EQ(host_.Without1000()[0].cmdId, 0);
}

TEST_F(RichTextTest, LinkColours) {
  // The link style's colour; a link's own colour; the hover colour of the
  // link, else the style's; the style's disabled colour.
  const char* xml = R"(<richtext class="rt" width="400" height="40" linkclass="link_style">
      <a id="1">MMM</a><a id="2" color="0000ff">MMM</a><a id="3" hover_color="ffff00">MMM</a></richtext>)";
  auto rich = Shown(xml);
  ASSERT_EQ(rich->GetLinks().size(), 3u);
  auto inkIn = [&](const Canvas& c, size_t i, DWORD colour) {
    return skintest::CountNear(c, Link(rich.get(), i), colour, 40);
  };
  EXPECT_GT(inkIn(canvas_, 0, 0xFF0000), 5);
  EXPECT_GT(inkIn(canvas_, 1, 0x0000FF), 5);
  EXPECT_GT(inkIn(canvas_, 2, 0xFF0000), 5);
  for (size_t hovered : {0u, 2u}) {
    const RECT r = Link(rich.get(), hovered);
    SendObjectMessage(rich.get(), WM_MOUSEMOVE, 0, Point(r.left + 1, r.top + 1));
    Canvas c(400, 300, 0xFFFFFFFF);
    SetBkMode(c, TRANSPARENT);
    Paint(rich.get(), c);
    const DWORD want = hovered == 0 ? 0x00FF00 : 0xFFFF00;
    EXPECT_GT(inkIn(c, hovered, want), 5) << hovered;
    EXPECT_GT(inkIn(c, 1, 0x0000FF), 5) << hovered;  // the others keep theirs
  }
  SendObjectMessage(rich.get(), WM_MOUSELEAVE, 0, 0);
  rich->ModifyState(LqStateDisabled, 0);
  Canvas disabled(400, 300, 0xFFFFFFFF);
  SetBkMode(disabled, TRANSPARENT);
  Paint(rich.get(), disabled);
  EXPECT_GT(inkIn(disabled, 0, 0x808080), 5);
  EXPECT_EQ(inkIn(disabled, 0, 0xFF0000), 0);
}

TEST_F(RichTextTest, NarrowerThanOneCharacterStillEnds) {
  auto rich = Shown(R"(<richtext class="rt_margins" width="8" height="200">WWWW<o offset="50"/><a>x</a></richtext>)");
  EXPECT_EQ(rich->GetLinks().size(), 1u);
}

// The correction for the wide default face moves the layout rect once per
// placement; unlike an image button's caption, bottom-aligned markup moves
// up by 3d + 3 as well.
TEST(RichTextRectTest, WideFaceCorrection) {
  struct Row {
    UINT format;
    int d, size;
    RECT in, out;
  };
  const Row rows[] = {
      // Top-aligned: up by 3d + 3, however low the rect is.
      {0, 0, 12, {0, 20, 50, 30}, {0, 17, 50, 27}},
      {DT_CENTER, 1, 12, {0, 20, 50, 30}, {0, 14, 50, 24}},
      // Bottom-aligned, d = 0, D = 12: up by 3, then at least 16 high.
      {DT_BOTTOM, 0, 12, {0, 20, 50, 30}, {0, 17, 50, 33}},
      // d = 1: up by 6, at least 19 high; a tall rect is only moved.
      {DT_BOTTOM | DT_CENTER, 1, 12, {0, 20, 50, 30}, {0, 14, 50, 33}},
      {DT_BOTTOM, 1, 12, {0, 20, 50, 60}, {0, 14, 50, 54}},
      // Vertically centred: unchanged; DT_BOTTOM takes precedence.
      {DT_VCENTER, 3, 12, {0, 20, 50, 30}, {0, 20, 50, 30}},
      {DT_VCENTER | DT_BOTTOM, 0, 12, {0, 20, 50, 30}, {0, 17, 50, 33}},
  };
  for (const Row& r : rows) {
    RECT rect = r.in;
    LqAdjustRichTextRect(&rect, r.format, r.d, r.size);
    EXPECT_TRUE(SameRect(rect, r.out)) << r.format << " d " << r.d << ": " << RectText(rect);
  }
}

}  // namespace
