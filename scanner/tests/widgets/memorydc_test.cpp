// The double buffer read back from its target, and the three-slice drawing
// of a skin whose row bands are known (red 0-4, green 5-14, blue 15-19).
#include "scanner/skinscrollbar.h"
#include "scanner/tests/widgets/widget_support.h"

namespace {

using widgettest::Canvas;

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

TEST(MemoryDC, DrawsInTargetCoordinatesAndCopiesBackOnRelease) {
  Canvas canvas(60, 60, 0xFF000000);
  const RECT area = {10, 20, 50, 60};
  {
    MemoryDC mem(canvas, area, true);
    ASSERT_NE(mem.GetDC(), nullptr);
    // The buffer covers the area only and is addressed like the target.
    platform::CDCHandle(mem).FillSolidRect(RECT{10, 20, 20, 30}, RGB(0xFF, 0, 0));
    platform::CDCHandle(mem).FillSolidRect(RECT{40, 50, 50, 60}, RGB(0, 0, 0xFF));
    GdiFlush();
    // Bottom-up rows: the first row in memory is the area's last line.
    EXPECT_EQ(mem.Bits()[0 + 39] & 0xFFFFFF, kBlue);
    EXPECT_EQ(mem.Bits()[39 * 40 + 0] & 0xFFFFFF, kRed);
    EXPECT_EQ(canvas.Rgb(10, 20), 0u) << "nothing reaches the target before the release";
  }
  EXPECT_EQ(canvas.Rgb(10, 20), kRed);
  EXPECT_EQ(canvas.Rgb(19, 29), kRed);
  EXPECT_EQ(canvas.Rgb(49, 59), kBlue);
  EXPECT_EQ(canvas.Rgb(25, 40), 0u) << "the rest of the area is the buffer's own black";
  EXPECT_EQ(canvas.Rgb(5, 5), 0u);
  canvas.Fill(0xFFFFFFFF);
  {
    MemoryDC mem(canvas, area, true);
    ASSERT_NE(mem.GetDC(), nullptr);
  }
  EXPECT_EQ(canvas.Rgb(9, 30), 0xFFFFFFu) << "left of the area";
  EXPECT_EQ(canvas.Rgb(10, 19), 0xFFFFFFu) << "above the area";
  EXPECT_EQ(canvas.Rgb(10, 20), 0u);
}

TEST(MemoryDC, WithoutCopyBackLeavesTheTarget) {
  Canvas canvas(20, 20, 0xFFFFFFFF);
  {
    MemoryDC mem(canvas, RECT{0, 0, 20, 20}, false);
    platform::CDCHandle(mem).FillSolidRect(RECT{0, 0, 20, 20}, RGB(0xFF, 0, 0));
  }
  EXPECT_EQ(canvas.Rgb(5, 5), 0xFFFFFFu);
}

TEST(MemoryDC, FollowsATargetWhoseOriginIsMoved) {
  // As the list view paints: the target's origin moved by a scroll offset,
  // the buffer over the visible part in content coordinates.
  Canvas canvas(30, 30, 0xFF000000);
  SetViewportOrgEx(canvas, 0, -100, nullptr);
  {
    MemoryDC mem(canvas, RECT{0, 100, 30, 130}, true);
    platform::CDCHandle(mem).FillSolidRect(RECT{0, 110, 30, 120}, RGB(0, 0xFF, 0));
  }
  SetViewportOrgEx(canvas, 0, 0, nullptr);
  EXPECT_EQ(canvas.Rgb(5, 9), 0u);
  EXPECT_EQ(canvas.Rgb(5, 10), kGreen);
  EXPECT_EQ(canvas.Rgb(5, 19), kGreen);
  EXPECT_EQ(canvas.Rgb(5, 20), 0u);
}

TEST(MemoryDC, EmptyAreaMakesNoBuffer) {
  Canvas canvas(10, 10);
  MemoryDC mem(canvas, RECT{5, 5, 5, 9}, true);
  EXPECT_EQ(mem.GetDC(), nullptr);
  EXPECT_EQ(mem.Bits(), nullptr);
}

class ThreeSlice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { widgettest::LoadTestSkins(); }
};

TEST_F(ThreeSlice, KeepsTheEndsAndStretchesTheMiddle) {
  struct Row {
    int height;
  };
  const Row rows[] = {{10}, {11}, {40}, {200}};
  for (const Row& r : rows) {
    Canvas canvas(20, 220, 0xFF000000);
    DrawThreeSliceVertical(canvas, RECT{2, 3, 14, 3 + r.height}, 5, 5, "bands_only");
    const int bottom = 3 + r.height;
    for (int y = 3; y < 8; ++y) EXPECT_EQ(canvas.Rgb(7, y), kRed) << "height " << r.height << " row " << y;
    for (int y = bottom - 5; y < bottom; ++y) EXPECT_EQ(canvas.Rgb(7, y), kBlue) << "height " << r.height << " row " << y;
    // The stretched band may blend with its neighbours over the rows that
    // one source row becomes at its two edges.
    const int scale = (r.height - 10) / 10 + 1;
    for (int y = 8 + scale; y < bottom - 5 - scale; ++y)
      EXPECT_EQ(canvas.Rgb(7, y), kGreen) << "height " << r.height << " row " << y;
    EXPECT_EQ(canvas.Rgb(1, 10), 0u) << "left of the rectangle";
    EXPECT_EQ(canvas.Rgb(14, 10), 0u) << "right of the rectangle";
    EXPECT_EQ(canvas.Rgb(7, 2), 0u) << "above";
    EXPECT_EQ(canvas.Rgb(7, bottom), 0u) << "below";
  }
}

TEST_F(ThreeSlice, LowerThanTheTopBandScalesTheWholeImage) {
  // 20 rows into 4: what shows is each band in turn, red first, blue last.
  Canvas canvas(20, 10, 0xFF000000);
  DrawThreeSliceVertical(canvas, RECT{0, 0, 12, 4}, 5, 5, "bands_only");
  EXPECT_TRUE(skintest::Near(canvas.Rgb(6, 0), kRed, 0x60)) << std::hex << canvas.Rgb(6, 0);
  EXPECT_TRUE(skintest::Near(canvas.Rgb(6, 3), kBlue, 0x60)) << std::hex << canvas.Rgb(6, 3);
  EXPECT_EQ(canvas.Rgb(6, 4), 0u);
}

TEST_F(ThreeSlice, MissingSkinDrawsNothing) {
  Canvas canvas(20, 40, 0xFF000000);
  DrawThreeSliceVertical(canvas, RECT{0, 0, 12, 30}, 5, 5, "no_such_skin");
  DrawThreeSliceVertical(canvas, RECT{0, 0, 12, 30}, 5, 5, nullptr);
  for (int y = 0; y < 40; y += 3) EXPECT_EQ(canvas.Rgb(6, y), 0u);
}

}  // namespace
