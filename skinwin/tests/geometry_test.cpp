// Window geometry, text and the base messages: position items on a span,
// placing in a dialog container, the size modes, content sizes from text,
// text settings on a DC, text drawn by GDI, shadowed and by GDI+ read back
// from a DIB, and the text rect of the wide default face.
#include <windows.h>

#include <memory>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using skintest::Canvas;
using skintest::CountInk;
using skintest::Leaf;
using skintest::LeafCreator;
using skintest::LoadContainer;
using skintest::LoadFrom;
using skintest::Probe;
using skintest::RectText;
using skintest::SameRect;

namespace {

// Sends objects loaded from XML the messages for placing, measuring and painting, then compares
// the resulting rects and pixels with fixed numbers or with what GDI itself produces. Place and
// Content wrap the first two messages with their structs; PaintText loads, sizes and paints a text
// and counts its ink in each third of the canvas. State such as hover has to be set before the
// call whose result depends on it. The span and wide-face tests call plain functions and need no
// fixture.
class GeometryTest : public skintest::WindowTest {};

// Everything but position and size stays zero, so neither SWP_NOMOVE nor SWP_NOSIZE is set.
// Negative sizes pass through unchanged, which the size mode test relies on.
WINDOWPOS Placement(int x, int y, int cx, int cy) {
  WINDOWPOS p = {};
  p.x = x;
  p.y = y;
  p.cx = cx;
  p.cy = cy;
  return p;
}

// cx and cy are the room offered, not the final size: a leaf with width 30 that is offered 100
// ends up 30 wide. Tests therefore read the rect back from the object afterwards.
void Place(CLqWindow* object, int x, int y, int cx, int cy) {
  WINDOWPOS p = Placement(x, y, cx, cy);
  SendObjectMessage(object, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
}

// The struct works in both directions: cx and cy go in as the room available, and the measured
// size comes back in the same fields. Callers that pass FALSE leave both at zero.
SIZE Content(CLqWindow* object, BOOL available, int cx = 0, int cy = 0) {
  SIZE size = {cx, cy};
  SendObjectMessage(object, WM_NCCALCSIZE, available, reinterpret_cast<LPARAM>(&size));
  return size;
}

TEST(PosItemTest, ResolvedOnASpan) {
  struct Row {
    LqPosItem item;
    int lo, len, want;
  };
  // The base is lo, lo + len / 2 or lo + len, and value is added to it, or subtracted with
  // fromEnd. Centre and fromEnd with 40 on 10+200 give 10 + 100 - 40 = 70. Halving truncates
  // toward zero, so 201 gives 100 and -3 gives -1. A negative value from the end lands beyond it:
  // 100 + 5 = 105.
  const Row rows[] = {
      {{0, 0, 0}, 10, 200, 10},     {{0, 0, 25}, 10, 200, 35},    {{0, 1, 0}, 10, 200, 210},
      {{0, 1, 40}, 10, 200, 170},   {{1, 0, 0}, 10, 200, 110},    {{1, 1, 40}, 10, 200, 70},
      {{1, 0, 40}, 10, 200, 150},   {{1, 0, 0}, 0, 201, 100},     {{1, 0, 0}, 0, -3, -1},
      {{0, 1, -5}, 0, 100, 105},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LqResolvePosItem(r.item, r.lo, r.len), r.want)
        << r.item.center << r.item.fromEnd << r.item.value << " on " << r.lo << "+" << r.len;
  }
}

// Children of a dialog container whose inner rect is (10, 10, 210, 110).
TEST_F(GeometryTest, PositionSpecsInADialogContainer) {
  struct Row {
    const char* child;
    RECT want;
  };
  // A minus counts from the far edge and a bar from the middle, so "|-40" gives 110 - 40 = 70. The
  // sign matters even before 0: "5,-0" puts the top at 110, and the leaf then lies wholly below
  // the inner rect without being clipped or moved. Two items fix a corner and take the size from
  // cw and ch; four fix both corners.
  const Row rows[] = {
      {R"(<leaf pos="0,0,-0,-0"/>)", {10, 10, 210, 110}},
      {R"(<leaf pos="|-40,|0" cw="30" ch="8"/>)", {70, 60, 100, 68}},
      {R"(<leaf pos="-40,0" cw="30" ch="8"/>)", {170, 10, 200, 18}},
      {R"(<leaf pos="5,-0" cw="30" ch="8"/>)", {15, 110, 45, 118}},
      {R"(<leaf pos="20,30,-20,-30"/>)", {30, 40, 190, 80}},
      {R"(<leaf cw="30" ch="8"/>)", {10, 10, 40, 18}},  // no spec: the inner top-left corner
      {R"(<leaf pos="1,2,3" cw="30" ch="8"/>)", {10, 10, 40, 18}},  // three items are no spec
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.child);
    LeafCreator creator;
    std::string xml = std::string(R"(<dlg class="inner10" pos="0,0,-0,-0">)") + row.child + "</dlg>";
    auto dlg = LoadContainer<CLqDialog>(xml.c_str(), &creator);
    ASSERT_EQ(dlg->GetChildren().size(), 1u);
    // The style takes 10 pixels off each side of 220 x 120, which gives the inner rect that the
    // rows are worked out from.
    Place(dlg.get(), 0, 0, 220, 120);
    RECT r;
    dlg->GetChildren()[0]->GetRect(&r);
    EXPECT_TRUE(SameRect(r, row.want)) << RectText(r);
  }
}

TEST_F(GeometryTest, FourItemsInAWideContainer) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(R"(<dlg pos="0,0,-0,-0"><leaf pos="40,59,-40,64"/></dlg>)", &creator);
  // Without the inner10 class the whole 750 x 375 is the inner rect. The right edge is 750 - 40 =
  // 710, so the width is 710 - 40 = 670. The last item has no minus and counts from the top, so
  // the height is 64 - 59 = 5.
  Place(dlg.get(), 0, 0, 750, 375);
  RECT r;
  dlg->GetChildren()[0]->GetRect(&r);
  EXPECT_EQ(r.right - r.left, 670);
  EXPECT_EQ(r.bottom - r.top, 5);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 59);
}

TEST_F(GeometryTest, SizeModesWhenPlaced) {
  struct Row {
    const char* xml;
    int x, y, cx, cy;
    RECT want;
  };
  // "full" takes the size offered, a number replaces it, and with neither the content size from cw
  // or ch is used. Each axis is decided separately: the last row gives 3 + 20 = 23 across and 4 +
  // 12 = 16 down.
  const Row rows[] = {
      {R"(<leaf width="full" height="full" cw="5" ch="5"/>)", 10, 20, 100, 50, {10, 20, 110, 70}},
      // Full never ends left of (or above) the object's own edge.
      {R"(<leaf width="full" height="full" cw="5" ch="5"/>)", 10, 20, -30, -40, {10, 20, 10, 20}},
      {R"(<leaf width="30" height="12" cw="5" ch="5"/>)", 10, 20, 100, 50, {10, 20, 40, 32}},
      {R"(<leaf cw="7" ch="9"/>)", 10, 20, 100, 50, {10, 20, 17, 29}},
      {R"(<leaf width="full" height="12" cw="7" ch="9"/>)", 3, 4, 20, 20, {3, 4, 23, 16}},
  };
  for (const Row& row : rows) {
    auto leaf = LoadFrom<Leaf>(row.xml);
    Place(leaf.get(), row.x, row.y, row.cx, row.cy);
    EXPECT_TRUE(SameRect(leaf->Rect(), row.want)) << row.xml << " " << RectText(leaf->Rect());
  }
}

TEST_F(GeometryTest, ContentSizeFromText) {
  // An empty text measures only its margins.
  auto empty = LoadFrom(R"(<text class="m42"/>)");
  // The style's margins are 4 pixels at left and right and 2 at top and bottom, hence 8 x 4 with
  // no text.
  SIZE s = Content(empty.get(), FALSE);
  EXPECT_EQ(s.cx, 8);
  EXPECT_EQ(s.cy, 4);
  RECT r;
  empty->GetRect(&r);
  EXPECT_TRUE(SameRect(r, RECT{0, 0, 8, 4})) << RectText(r);  // measured while loading

  auto plain = LoadFrom(R"(<text>Measured</text>)");
  auto margins = LoadFrom(R"(<text class="m42">Measured</text>)");
  auto big = LoadFrom(R"(<text class="big">Measured</text>)");
  const SIZE p = Content(plain.get(), FALSE), m = Content(margins.get(), FALSE), b = Content(big.get(), FALSE);
  EXPECT_GT(p.cx, 0);
  EXPECT_GT(p.cy, 0);
  EXPECT_EQ(m.cx, p.cx + 8);
  EXPECT_EQ(m.cy, p.cy + 4);
  EXPECT_GT(b.cx, p.cx);  // a font 10 pixels taller
  // Half of the 10 pixels is enough here, since a font's line height need not grow by exactly its
  // change in size.
  EXPECT_GT(b.cy, p.cy + 5);

  // A word-breaking text wraps at the available width.
  auto wrap = LoadFrom(R"(<text class="wrap">one two three four five six</text>)");
  // At 1000 pixels the six words stay on one line, so wide.cy is the height of a single line and
  // the narrow result must hold at least three.
  const SIZE wide = Content(wrap.get(), TRUE, 1000, 100), narrow = Content(wrap.get(), TRUE, 40, 100);
  EXPECT_LE(narrow.cx, 40);
  EXPECT_GE(narrow.cy, 3 * wide.cy);

  // GDI+ measures about as GDI does.
  auto gdip = LoadFrom(R"(<text class="gdip_measure">Measured</text>)");
  const SIZE g = Content(gdip.get(), FALSE);
  // The two libraries space glyphs differently, so the tolerance grows with the text: a GDI width
  // of 60 allows 60 / 3 + 4 = 24 pixels either way.
  EXPECT_NEAR(g.cx, p.cx, p.cx / 3 + 4);
  EXPECT_NEAR(g.cy, p.cy, p.cy / 2 + 2);
}

TEST_F(GeometryTest, MeasuringFontFromAncestorsAndHover) {
  LeafCreator creator;
  // A text without a font of its own measures in its container's.
  auto big = LoadContainer<CLqDialog>(R"(<dlg class="big"><text>Measured</text></dlg>)", &creator);
  auto plain = LoadContainer<CLqDialog>(R"(<dlg><text>Measured</text></dlg>)", &creator);
  const SIZE inBig = Content(big->GetChildren()[0], FALSE), inPlain = Content(plain->GetChildren()[0], FALSE);
  EXPECT_GT(inBig.cy, inPlain.cy + 5);
  // The container's own "font" attribute counts as well.
  auto own = LoadContainer<CLqDialog>(R"(<dlg font="0a00"><text>Measured</text></dlg>)", &creator);
  EXPECT_EQ(Content(own->GetChildren()[0], FALSE).cy, inBig.cy);
  // Hovered: the hover font of the object's style, else an ancestor's.
  auto hover = LoadContainer<CLqDialog>(R"(<dlg class="hover_big"><text>Measured</text></dlg>)", &creator);
  CLqWindow* text = hover->GetChildren()[0];
  // Without hover the container's hover font must have no effect. Measuring the same object again
  // after the state change shows that the font is chosen at each measurement, not fixed at
  // loading.
  EXPECT_EQ(Content(text, FALSE).cy, inPlain.cy);
  text->ModifyState(LqStateHover, 0);
  EXPECT_EQ(Content(text, FALSE).cy, inBig.cy);
}

// The text is drawn in the font that measured it, so that it fills the
// rect it sized: a container's smaller or larger font, its own "font", an
// ancestor's hover font while hovered. The drawn pixels are those of
// DrawTextW in that font over the measured rect.
TEST_F(GeometryTest, DrawnInTheFontThatMeasuredIt) {
  struct Row {
    const char* xml;
    int depth;  // of the text below the outer container
    DWORD state;
    // Key of the pool font the text is expected to use; 0 is the default font, expected where no
    // container font applies.
    WORD key;
  };
  const Row rows[] = {
      {R"(<dlg class="small"><text class="ink">Measured text</text></dlg>)", 1, 0, 0xfc00},
      {R"(<dlg class="big"><text class="ink">Measured text</text></dlg>)", 1, 0, 0x0a00},
      {R"(<dlg font="fc00"><text class="ink">Measured text</text></dlg>)", 1, 0, 0xfc00},
      {R"(<dlg class="small"><dlg><text class="ink">Measured text</text></dlg></dlg>)", 2, 0, 0xfc00},
      {R"(<dlg class="hover_small"><text class="ink">Measured text</text></dlg>)", 1, LqStateHover, 0xfc00},
      {R"(<dlg class="hover_small"><text class="ink">Measured text</text></dlg>)", 1, 0, 0},
      // Disabled, it shows no hover in its font either.
      {R"(<dlg class="hover_small"><text class="ink">Measured text</text></dlg>)", 1,
       LqStateHover | LqStateDisabled, 0},
  };
  LqFontPool& pool = LqFontPool::Instance();
  auto width = [&](WORD key) {
    platform::CDC dc;
    dc.CreateCompatibleDC(nullptr);
    platform::CSelectScope select(dc, pool.GetFont(key));
    SIZE s = {0, 0};
    // This call takes an explicit length, so 13 has to match the literal if the text is ever
    // changed.
    GetTextExtentPoint32W(dc, L"Measured text", 13, &s);
    return s.cx;
  };
  // If both fonts had the same width, a text measured in the wrong one could still pass the rows
  // below.
  ASSERT_LT(width(0xfc00), width(0));
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.xml << " state " << r.state);
    LeafCreator creator;
    auto outer = LoadContainer<CLqDialog>(r.xml, &creator);
    CLqWindow* text = outer.get();
    // Each step casts the current object to a panel, so depth must not exceed the nesting. With
    // depth 2 the walk goes from the outer dialog to the inner one and then to the text, which
    // itself is not cast.
    for (int i = 0; i < r.depth; ++i) text = static_cast<CLqPanel*>(text)->GetChildren()[0];
    // The state comes before Place, because placing measures the text in the font that the state
    // selects.
    text->ModifyState(r.state, 0);
    Place(text, 10, 5, 300, 60);
    RECT measured;
    text->GetRect(&measured);
    HFONT font = pool.GetFont(r.key);
    {
      platform::CDC dc;
      dc.CreateCompatibleDC(nullptr);
      // Declared after the DC and so destroyed before it, which ends the selection while the DC
      // still exists.
      platform::CSelectScope select(dc, font);
      RECT calc = {0, 0, 300, 60};
      // DT_CALCRECT draws nothing and only rewrites the rect. As it starts at 0, 0, its right and
      // bottom are the width and height of the text.
      DrawTextW(dc, L"Measured text", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
      EXPECT_EQ(measured.right - measured.left, calc.right) << RectText(measured);
      EXPECT_EQ(measured.bottom - measured.top, calc.bottom) << RectText(measured);
    }
    Canvas drawn(320, 70, 0xFFFFFFFF), expected(320, 70, 0xFFFFFFFF);
    // The ink style leaves the DC's background mode as it finds it, so the test must set the same
    // mode on both canvases for the pixels to be comparable.
    SetBkMode(drawn, TRANSPARENT);
    SendObjectMessage(text, WM_PAINT, reinterpret_cast<WPARAM>(drawn.dc()), 0);
    SetBkMode(expected, TRANSPARENT);
    const COLORREF colour = (r.state & LqStateDisabled) ? LqStylePool::Instance().Find("ink")->GetDisabledTextColor()
                                                        : RGB(0, 0, 255);
    SetTextColor(expected, colour);
    HGDIOBJ old = SelectObject(expected, font);
    // The correction below moves the rect in place, while the ink count at the end still needs the
    // measured one.
    RECT rect = measured;
    // With this default face the object's drawing shifts its text rect, so the expected text needs
    // the same shift.
    if (pool.IsYaHeiDefault())
      LqAdjustTextRectForWideFace(&rect, DT_SINGLELINE, pool.HeightDeltaOf(font), pool.DefaultFontSize(), TRUE);
    DrawTextW(expected, L"Measured text", -1, &rect, DT_SINGLELINE);
    SelectObject(expected, old);
    int differ = 0;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 320; ++x) differ += drawn.At(x, y) != expected.At(x, y);
    EXPECT_EQ(differ, 0);
    // COLORREF keeps red in the low byte, while CountInk takes red in the high one. RGB(0, 0, 255)
    // is 0xFF0000 as a COLORREF and becomes 0x0000FF here.
    const DWORD ink = (DWORD(GetRValue(colour)) << 16) | (DWORD(GetGValue(colour)) << 8) | GetBValue(colour);
    // Two blank canvases would also match pixel for pixel, so some ink must be present.
    EXPECT_GT(CountInk(drawn, measured, ink), 10);
  }
}

TEST_F(GeometryTest, SetInnerTextMeasuresAutomaticSizesAgain) {
  auto automatic = LoadFrom(R"(<text>a</text>)");
  auto fixed = LoadFrom(R"(<text width="20">a</text>)");
  Place(automatic.get(), 5, 5, 500, 100);
  Place(fixed.get(), 5, 5, 500, 100);
  RECT before;
  automatic->GetRect(&before);
  // No second Place follows: setting the text must itself measure again, keeping the top-left
  // corner at 5 and leaving a numeric width alone.
  automatic->SetInnerText(L"a much longer text");
  fixed->SetInnerText(L"a much longer text");
  RECT after, still;
  automatic->GetRect(&after);
  fixed->GetRect(&still);
  EXPECT_EQ(after.left, 5);
  EXPECT_GT(after.right - after.left, 3 * (before.right - before.left));
  EXPECT_EQ(still.right - still.left, 20);
  // Four items keep their size.
  auto four = LoadFrom(R"(<text pos="0,0,10,10">a</text>)");
  // The rect is given directly, since this text has no container to resolve its position against.
  four->SetRect(RECT{0, 0, 10, 10});
  four->SetInnerText(L"a much longer text");
  RECT r;
  four->GetRect(&r);
  EXPECT_TRUE(SameRect(r, RECT{0, 0, 10, 10}));
}

TEST_F(GeometryTest, TextSettingsOnTheDcAreRestored) {
  Canvas canvas(10, 10);
  HFONT before = static_cast<HFONT>(GetCurrentObject(canvas, OBJ_FONT));
  // These values serve as markers: a row that expects one of them back shows that the setting was
  // left alone, as red_bg does with the text colour RGB(1, 2, 3).
  SetTextColor(canvas, RGB(1, 2, 3));
  SetBkMode(canvas, OPAQUE);
  SetBkColor(canvas, RGB(4, 5, 6));
  struct Row {
    const char* xml;
    DWORD state;
    COLORREF text;
    int bkMode;
    COLORREF bk;
    HFONT font;
  };
  LqFontPool& pool = LqFontPool::Instance();
  // Attributes on the object win over its style, and disabled wins over hover when both bits are
  // set. A style without a text colour or a background leaves that setting of the DC unchanged.
  const Row rows[] = {
      {R"(<text class="ink"/>)", 0, RGB(0, 0, 255), OPAQUE, RGB(4, 5, 6), pool.GetFont(0)},
      {R"(<text class="ink" crtext="112233" crbg="445566" font="0a00"/>)", 0, RGB(0x11, 0x22, 0x33), OPAQUE,
       RGB(0x44, 0x55, 0x66), pool.GetFont(0x0a00)},
      {R"(<text class="ink_states"/>)", LqStateHover, RGB(255, 0, 0), OPAQUE, RGB(4, 5, 6), pool.GetFont(0)},
      {R"(<text class="ink_states"/>)", LqStateDisabled | LqStateHover, RGB(0, 255, 0), OPAQUE, RGB(4, 5, 6),
       pool.GetFont(0)},
      {R"(<text class="ink_hover_font"/>)", LqStateHover, RGB(0, 0, 255), OPAQUE, RGB(4, 5, 6),
       pool.GetFont(0x0a00)},
      {R"(<text class="ink_on_skin"/>)", 0, RGB(0, 0, 255), TRANSPARENT, RGB(4, 5, 6), pool.GetFont(0)},
      {R"(<text class="red_bg"/>)", 0, RGB(1, 2, 3), OPAQUE, RGB(255, 0, 0), pool.GetFont(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    auto p = LoadFrom(row.xml);
    p->ModifyState(row.state, 0);
    p->SetRect(RECT{10, 20, 110, 60});
    LqTextDcState state;
    p->PrepareTextDc(canvas, &state);
    EXPECT_EQ(GetTextColor(canvas), row.text);
    EXPECT_EQ(GetBkMode(canvas), row.bkMode);
    EXPECT_EQ(GetBkColor(canvas), row.bk);
    // Comparing handles works because the pool returns the same HFONT each time it is asked for
    // the same key.
    EXPECT_EQ(GetCurrentObject(canvas, OBJ_FONT), row.font);
    // All rows share one canvas, so a setting that was not put back would carry over into the next
    // row.
    state.Restore(canvas);
    EXPECT_EQ(GetTextColor(canvas), RGB(1, 2, 3));
    EXPECT_EQ(GetBkMode(canvas), OPAQUE);
    EXPECT_EQ(GetBkColor(canvas), RGB(4, 5, 6));
    EXPECT_EQ(GetCurrentObject(canvas, OBJ_FONT), before);
  }
  // The text rect lies inside the style's margins.
  auto m = LoadFrom(R"(<text class="m42"/>)");
  m->SetRect(RECT{10, 20, 110, 60});
  LqTextDcState state;
  m->PrepareTextDc(canvas, &state);
  // From (10, 20, 110, 60) the margins of 4 and 2 give 10 + 4, 20 + 2, 110 - 4 and 60 - 2.
  EXPECT_TRUE(SameRect(state.textRect, RECT{14, 22, 106, 58}));
  state.Restore(canvas);
}

// A text drawn into a white canvas of 120 x 30.
struct Drawn {
  // Kept with the counts so that a caller can search the same picture for a second colour, as the
  // shadow test does.
  std::unique_ptr<Canvas> canvas;
  int left, middle, right;  // ink pixels of the colour in each third
};

// The rect is set to the whole canvas instead of being measured, which leaves the format room to
// move the text. The colour is written 0xRRGGBB, and the state is applied before painting.
Drawn PaintText(const char* xml, DWORD rgb, DWORD state = 0) {
  Drawn d;
  d.canvas = std::make_unique<Canvas>(120, 30, 0xFFFFFFFF);
  auto p = LoadFrom(xml);
  p->ModifyState(state, 0);
  p->SetRect(RECT{0, 0, 120, 30});
  SendObjectMessage(p.get(), WM_PAINT, reinterpret_cast<WPARAM>(d.canvas->dc()), 0);
  d.left = CountInk(*d.canvas, RECT{0, 0, 40, 30}, rgb);
  d.middle = CountInk(*d.canvas, RECT{40, 0, 80, 30}, rgb);
  d.right = CountInk(*d.canvas, RECT{80, 0, 120, 30}, rgb);
  return d;
}

// The thirds are 40 pixels wide, so these checks need a text narrower than that: a centred one
// must fit between 40 and 80 to leave both outer thirds empty.
TEST_F(GeometryTest, TextDrawnWhereTheFormatSays) {
  const Drawn left = PaintText(R"(<text class="ink">HHH</text>)", 0x0000FF);
  EXPECT_GT(left.left, 10);
  EXPECT_EQ(left.right, 0);
  const Drawn right = PaintText(R"(<text class="ink_right">HHH</text>)", 0x0000FF);
  EXPECT_EQ(right.left, 0);
  EXPECT_GT(right.right, 10);
  const Drawn centre = PaintText(R"(<text class="ink_centre">HHH</text>)", 0x0000FF);
  EXPECT_EQ(centre.left, 0);
  EXPECT_EQ(centre.right, 0);
  EXPECT_GT(centre.middle, 10);
  // The object's colour over the style's; the hover and disabled colours.
  EXPECT_GT(PaintText(R"(<text class="ink" crtext="FF0000">HHH</text>)", 0xFF0000).left, 10);
  EXPECT_GT(PaintText(R"(<text class="ink_states">HHH</text>)", 0xFF0000, LqStateHover).left, 10);
  EXPECT_GT(PaintText(R"(<text class="ink_states">HHH</text>)", 0x00FF00, LqStateDisabled | LqStateHover).left, 10);
  // An empty text draws nothing.
  const Drawn none = PaintText(R"(<text class="ink"/>)", 0x0000FF);
  EXPECT_EQ(none.left + none.middle + none.right, 0);
}

TEST_F(GeometryTest, ShadowedText) {
  // Without a shadow there is no green at all, so any green found in the next picture belongs to
  // the shadow.
  const Drawn plain = PaintText(R"(<text class="ink">HHH</text>)", 0x00FF00);
  EXPECT_EQ(plain.left, 0);
  const Drawn shadow = PaintText(R"(<text class="ink_shadow">HHH</text>)", 0x00FF00);
  EXPECT_GT(shadow.left, 5);  // the shadow colour, 2 pixels off the text
  EXPECT_GT(CountInk(*shadow.canvas, RECT{0, 0, 40, 30}, 0x0000FF), 5);
  // The shadow lies right of and below the text.
  const RECT ink = skintest::InkBounds(*shadow.canvas, 0x0000FF), cast = skintest::InkBounds(*shadow.canvas, 0x00FF00);
  // The right edges may coincide, but the shadow must reach strictly lower than the text.
  EXPECT_GE(cast.right, ink.right);
  EXPECT_GT(cast.bottom, ink.bottom);
}

TEST_F(GeometryTest, TextThroughGdiplus) {
  const Drawn left = PaintText(R"(<text class="ink_gdip">HHH</text>)", 0x0000FF, 0);
  EXPECT_GT(left.left, 5);
  EXPECT_EQ(left.right, 0);
  const Drawn centre = PaintText(R"(<text class="ink_gdip_centre">HHH</text>)", 0x0000FF, 0);
  EXPECT_GT(centre.middle, 5);
  EXPECT_EQ(centre.left, 0);
  EXPECT_EQ(centre.right, 0);
  // "alphatxt" 0: nothing shows.
  const Drawn clear = PaintText(R"(<text class="ink_gdip" alphatxt="0">HHH</text>)", 0x0000FF, 0);
  EXPECT_EQ(clear.left + clear.middle + clear.right, 0);
}

TEST(WideFaceTest, TextRectCorrection) {
  struct Row {
    UINT format;
    int d;
    BOOL autoFix;
    RECT in, want;
  };
  // Top and bottom move together unless autoFix is TRUE and the rect is too low: a height of 10
  // then becomes 17, from -2 to 15, while FALSE keeps 10 and ends at 8. DT_BOTTOM wins when
  // DT_VCENTER is also set, and vertical centring alone changes nothing. Top-aligned text moves up
  // too, by 3 in the row with d = 0.
  const Row rows[] = {
      // A bottom-aligned text 2 pixels taller than the default moves up 6.
      {DT_BOTTOM | DT_SINGLELINE, 2, TRUE, {0, 0, 100, 30}, {0, -6, 100, 24}},
      {DT_BOTTOM | DT_SINGLELINE, 2, FALSE, {0, 0, 100, 30}, {0, -6, 100, 24}},
      // Too low a rect is made tall enough, then its bottom kept near the
      // first top.
      {DT_BOTTOM, 0, TRUE, {0, 0, 100, 10}, {0, -2, 100, 15}},
      {DT_BOTTOM, 0, FALSE, {0, 0, 100, 10}, {0, -2, 100, 8}},
      {DT_BOTTOM | DT_VCENTER, 0, FALSE, {0, 0, 100, 10}, {0, -2, 100, 8}},
      {DT_VCENTER | DT_SINGLELINE, 2, TRUE, {0, 0, 100, 30}, {0, 0, 100, 30}},
      {DT_SINGLELINE, 0, TRUE, {0, 10, 100, 30}, {0, 7, 100, 27}},
      {0, 2, TRUE, {0, 10, 100, 30}, {0, 1, 100, 21}},
  };
  for (const Row& row : rows) {
    // The function edits the rect in place, so it gets a copy and the row stays intact.
    RECT r = row.in;
    LqAdjustTextRectForWideFace(&r, row.format, row.d, 12, row.autoFix);
    EXPECT_TRUE(SameRect(r, row.want)) << row.format << " d=" << row.d << " " << RectText(r);
  }
}

TEST_F(GeometryTest, RealChildWindowByCommandId) {
  skintest::Host host;
  // For a WS_CHILD window the menu argument is the child's id, which is what the object's "id" is
  // matched against. The window starts without WS_VISIBLE.
  HWND real = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host.container, HMENU(UINT_PTR(304)),
                              nullptr, nullptr);
  ASSERT_NE(real, nullptr);
  auto p = LoadFrom(R"(<leaf id="304"/>)");
  EXPECT_EQ(p->GetRealChildHwnd(), nullptr);  // no container window yet
  p->SetContainer(host.container);
  // The earlier null result was not remembered; the child is found as soon as the container is
  // known.
  EXPECT_EQ(p->GetRealChildHwnd(), real);
  p->ShowRealChild(TRUE);
  // The style bit describes this window alone, whereas IsWindowVisible would also depend on its
  // parents.
  EXPECT_TRUE(GetWindowLongW(real, GWL_STYLE) & WS_VISIBLE);
  p->ShowRealChild(FALSE);
  EXPECT_FALSE(GetWindowLongW(real, GWL_STYLE) & WS_VISIBLE);
  auto other = LoadFrom(R"(<leaf id="305"/>)");
  other->SetContainer(host.container);
  EXPECT_EQ(other->GetRealChildHwnd(), nullptr);
}

}  // namespace
