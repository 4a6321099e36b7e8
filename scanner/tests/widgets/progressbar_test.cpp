// The animated progress bar: its targets, steps and intervals as a table,
// the fill thread moving the filled part (read back from the bar's own
// drawing) and pausing, stopping and ending with its window, and the
// program's two images.
#include <windows.h>

#include <memory>
#include <vector>

#include "scanner/progressbar.h"
#include "scanner/tests/widgets/widget_support.h"

namespace {

using widgettest::Canvas;

// The tests' band images: fill red 0-1, green 2-4, blue 5-6; background
// yellow 0-1, gray 2-4, cyan 5-6.
constexpr int kFillBands = 2103;
constexpr int kBackBands = 2104;
// Colours are written 0xRRGGBB, the order Canvas::Rgb returns, not the 0x00BBGGRR order of a
// COLORREF.
constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr DWORD kYellow = 0xFFFF00, kGray = 0x808080, kCyan = 0x00FFFF;

// The zero time-out makes this a poll: it reports whether the thread has ended by now and gives it
// no extra time. A test that calls it straight after Stop or DestroyWindow therefore requires that
// call to have waited for the thread.
bool ThreadEnded(HANDLE thread) {
  return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

class ProgressTest : public ::testing::Test {
 protected:
  // As the main dialog makes its bars: images first, then a 4-pixel child
  // window, control id 56.
  void Make(CGradualProgressBar& bar, int width, int fill = kFillBands, int back = kBackBands) {
    bar.SetImages(fill, back, -1);
    bar.SetShowPercent(FALSE);
    RECT rc = {37, 107, 37 + width, 111};
    bar.Create(m_top, &rc, nullptr, WS_CHILD | WS_VISIBLE, WS_EX_TRANSPARENT, 56);
    // A failed ASSERT in a helper leaves only the helper; the calling test would still run on.
    ASSERT_TRUE(bar.IsWindow());
  }
  // Waits (pumping) for the fill thread to reach a width.
  bool WaitFilled(CGradualProgressBar& bar, int width, DWORD timeoutMs = 5000) {
    // The comparison is exact, so pass the width at which the fill comes to rest. A width merely
    // passed through can fall between two polls or be stepped over.
    return widgettest::PumpUntil([&] { return bar.GetState().filledWidth == width; }, timeoutMs);
  }
  // Open the handle while the thread runs: the id reads 0 after a stop, but an open handle can
  // still be waited on. The caller closes it; null means there was no thread to open.
  HANDLE OpenFillThread(CGradualProgressBar& bar) {
    const DWORD id = bar.GetState().threadId;
    return id ? OpenThread(SYNCHRONIZE, FALSE, id) : nullptr;
  }

  widgettest::TopWnd m_top;
};

TEST_F(ProgressTest, TheProgramsImages) {
  SIZE size;
  HBITMAP fill = CGradualProgressBar::LoadPngBitmap(kProgressFillPng, &size);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(size.cx, 7);
  EXPECT_EQ(size.cy, 4);
  DeleteObject(fill);
  HBITMAP back = CGradualProgressBar::LoadPngBitmap(kProgressBackgroundPng, &size);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(size.cx, 7);
  EXPECT_EQ(size.cy, 5);
  DeleteObject(back);
  // An unknown id gives null and also resets the size, which still held 7 x 5 from the call
  // before.
  EXPECT_EQ(CGradualProgressBar::LoadPngBitmap(4242, &size), nullptr);
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(CGradualProgressBar::LoadPngStream(4242), nullptr);
  IStream* stream = CGradualProgressBar::LoadPngStream(kProgressFillPng);
  ASSERT_NE(stream, nullptr);
  BYTE head[8] = {0};
  ULONG got = 0;
  EXPECT_EQ(stream->Read(head, 8, &got), S_OK);
  EXPECT_EQ(got, 8u);
  // A PNG signature has 'P' as its second byte, so this also shows that the stream starts at the
  // beginning of the image.
  EXPECT_EQ(head[1], 'P');
  stream->Release();

  // Drawn on the main dialog's 673-pixel bar, half filled.
  CGradualProgressBar bar;
  Make(bar, 673, kProgressFillPng, kProgressBackgroundPng);
  bar.Start(0);
  bar.SetPos(50);
  // Half of 673 is 336.5, rounded up to 337; column 100 below is thus filled and column 500 is
  // background.
  ASSERT_TRUE(WaitFilled(bar, 337));
  Canvas canvas(673, 4);
  bar.DrawBar(canvas);
  EXPECT_EQ(canvas.Rgb(100, 0), 0x5AA9F5u);
  EXPECT_EQ(canvas.Rgb(100, 1), 0x2B8CEEu);
  EXPECT_EQ(canvas.Rgb(100, 3), 0x1F74CCu);
  EXPECT_EQ(canvas.Rgb(500, 0), 0xE4E8EEu);
  EXPECT_EQ(canvas.Rgb(500, 3), 0xE4E8EEu);
  bar.DestroyWindow();
}

TEST_F(ProgressTest, TargetStepAndInterval) {
  struct Row {
    int barWidth, percent;
    int targetWidth, interval, step;
  };
  // Widths are rounded up and end at bar width - 1. Interval and step go with the target width in
  // pixels, not with the percentage: 3 % of 673 is 21 pixels and gets 28, just like 21 % of 100.
  const Row rows[] = {
      {673, 1, 7, 50, 1},     // the dialog's first position
      {673, 3, 21, 28, 1},    // 20.19 rounded up
      {673, 100, 672, 10, 3}, // never the last column
      {100, 20, 20, 50, 1},   {100, 21, 21, 28, 1},  {100, 35, 35, 28, 1}, {100, 36, 36, 20, 1},
      {100, 50, 50, 20, 1},   {100, 51, 51, 20, 2},  {100, 75, 75, 20, 2}, {100, 76, 76, 10, 2},
      {100, 100, 99, 10, 2},  {401, 100, 400, 10, 2}, {500, 81, 405, 10, 3},
  };
  for (const Row& r : rows) {
    // Each row needs a fresh bar, because SetPos ignores a percentage below the one already set,
    // such as 20 after 100.
    CGradualProgressBar bar;
    Make(bar, r.barWidth);
    bar.SetPos(r.percent);
    const CGradualProgressBar::State s = bar.GetState();
    EXPECT_EQ(s.barWidth, r.barWidth);
    EXPECT_EQ(s.targetPercent, r.percent);
    EXPECT_EQ(s.targetWidth, r.targetWidth) << r.barWidth << " " << r.percent;
    EXPECT_EQ(s.interval, r.interval) << r.barWidth << " " << r.percent;
    EXPECT_EQ(s.step, r.step) << r.barWidth << " " << r.percent;
    EXPECT_EQ(s.threadId, 0u) << "no fill thread before Start";
    bar.DestroyWindow();
  }
}

TEST_F(ProgressTest, ThePositionOnlyGrowsUpToAHundred) {
  CGradualProgressBar bar;
  Make(bar, 673);
  bar.SetPos(50);
  const int width = bar.GetState().targetWidth;
  // Values out of range are ignored, not clamped: a clamped 101 would move the target to 100.
  for (int p : {50, 40, 0, -3, 101, 1000}) {
    bar.SetPos(p);
    EXPECT_EQ(bar.GetState().targetPercent, 50) << p;
    EXPECT_EQ(bar.GetState().targetWidth, width) << p;
  }
  bar.SetPos(51);
  EXPECT_EQ(bar.GetState().targetPercent, 51);
  bar.DestroyWindow();
}

TEST_F(ProgressTest, TheFillThreadGrowsTheFillToTheTarget) {
  CGradualProgressBar bar;
  Make(bar, 200);
  bar.Start(0);
  EXPECT_NE(bar.GetState().threadId, 0u);
  bar.SetPos(50);  // 100 pixels, 2 every 10 ms
  std::vector<int> seen;
  widgettest::PumpUntil([&] {
    const int w = bar.GetState().filledWidth;
    // Only changes are recorded, so repeated polls of the same width don't count as growth. The
    // check for growth below then fails only if the fill ever shrinks.
    if (seen.empty() || seen.back() != w) seen.push_back(w);
    return w == 100;
  });
  ASSERT_EQ(seen.back(), 100);
  // 100 pixels in steps of 2 make about 50 widths; polling may miss many of them, hence the low
  // bound.
  EXPECT_GE(seen.size(), 5u) << "it grows a few pixels at a time";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  Sleep(100);
  EXPECT_EQ(bar.GetState().filledWidth, 100) << "and stops at the target";

  Canvas canvas(200, 4);
  bar.DrawBar(canvas);
  struct Column {
    int x;
    DWORD color;
  };
  // The two-pixel ends keep their size and the middle bands stretch: red 0-1, green 2-97, blue
  // 98-99. The background's yellow end lies under the fill, so gray follows at once.
  const Column columns[] = {
      {0, kRed},  {1, kRed},   {2, kGreen},  {50, kGreen}, {97, kGreen}, {98, kBlue},
      {99, kBlue}, {100, kGray}, {150, kGray}, {197, kGray}, {198, kCyan}, {199, kCyan},
  };
  for (const Column& c : columns) {
    EXPECT_EQ(canvas.Rgb(c.x, 0), c.color) << "column " << c.x;
    EXPECT_EQ(canvas.Rgb(c.x, 3), c.color) << "column " << c.x;
  }
  bar.DestroyWindow();
}

TEST_F(ProgressTest, SmallFillsShowTheEndsOfTheFillImage) {
  struct Row {
    int filled;
    std::vector<DWORD> columns;  // from x 0
  };
  // third = 2: the left part up to 2 pixels, the right part from the
  // filled width - 2, the middle only beyond 4.
  const Row rows[] = {
      {1, {kRed, kYellow}},
      {2, {kBlue, kBlue, kGray}},
      {3, {kRed, kBlue, kBlue, kGray}},
      {5, {kRed, kRed, kGreen, kBlue, kBlue, kGray}},
  };
  // On a 100-pixel bar the percentage equals the filled pixels. At 3 the right part starts at
  // column 1 and covers the second red column; at 2 it starts at 0 and hides the left part; at 1
  // only red shows.
  for (const Row& r : rows) {
    CGradualProgressBar bar;
    Make(bar, 100);
    bar.Start(r.filled);
    ASSERT_TRUE(WaitFilled(bar, r.filled)) << r.filled;
    Canvas canvas(100, 4);
    bar.DrawBar(canvas);
    for (size_t x = 0; x < r.columns.size(); ++x)
      EXPECT_EQ(canvas.Rgb(int(x), 1), r.columns[x]) << "filled " << r.filled << " column " << x;
    bar.DestroyWindow();
  }
}

TEST_F(ProgressTest, PauseFreezesAndResumeGoesOnToTheSameTarget) {
  CGradualProgressBar bar;
  Make(bar, 400);
  bar.Start(0);
  bar.SetPos(100);  // 399 pixels
  ASSERT_TRUE(widgettest::PumpUntil([&] { return bar.GetState().filledWidth >= 40; }));
  bar.Pause(TRUE);
  // Read after Pause returns, so a step that landed later would show as a difference after the
  // sleep.
  const int frozen = bar.GetState().filledWidth;
  EXPECT_LT(frozen, 399);
  Sleep(300);
  EXPECT_EQ(bar.GetState().filledWidth, frozen);
  bar.SetPos(100);
  bar.Pause(FALSE);
  EXPECT_TRUE(WaitFilled(bar, 399));
  EXPECT_EQ(bar.GetState().targetPercent, 100);
  bar.DestroyWindow();
}

TEST_F(ProgressTest, StopEndsTheThreadAndStartBeginsAgainFromEmpty) {
  CGradualProgressBar bar;
  Make(bar, 200);
  bar.Start(30);  // 60 pixels
  ASSERT_TRUE(WaitFilled(bar, 60));
  HANDLE thread = OpenFillThread(bar);
  ASSERT_NE(thread, nullptr);
  bar.Stop();
  // Stop has to return with the thread already ended.
  EXPECT_TRUE(ThreadEnded(thread));
  CloseHandle(thread);
  EXPECT_EQ(bar.GetState().threadId, 0u);
  EXPECT_EQ(bar.GetState().filledWidth, 60) << "the fill stays until the next start";

  bar.Start(0);
  EXPECT_EQ(bar.GetState().filledWidth, 0);
  EXPECT_NE(bar.GetState().threadId, 0u);
  Sleep(100);
  Canvas canvas(200, 4);
  bar.DrawBar(canvas);
  EXPECT_EQ(canvas.Rgb(0, 0), kYellow) << "empty again";
  EXPECT_EQ(canvas.Rgb(50, 0), kGray);
  // 5 % is accepted although 30 % was set before, so Start also resets the position that SetPos
  // compares with. 5 % of 200 is 10 pixels, the last two blue.
  bar.SetPos(5);
  EXPECT_TRUE(WaitFilled(bar, 10));
  bar.DrawBar(canvas);
  EXPECT_EQ(canvas.Rgb(0, 0), kRed);
  EXPECT_EQ(canvas.Rgb(9, 0), kBlue);
  EXPECT_EQ(canvas.Rgb(10, 0), kGray);
  bar.DestroyWindow();
}

TEST_F(ProgressTest, DestroyingTheWindowLeavesNoThreadBehind) {
  CGradualProgressBar bar;
  Make(bar, 673);
  bar.Start(0);
  bar.SetPos(100);
  // 672 pixels at 3 every 10 ms take over two seconds, so after 50 ms the window goes in the
  // middle of the fill.
  Sleep(50);
  HANDLE thread = OpenFillThread(bar);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(ThreadEnded(thread));
  bar.DestroyWindow();
  EXPECT_TRUE(ThreadEnded(thread)) << "ended when DestroyWindow returns";
  CloseHandle(thread);
  EXPECT_EQ(bar.GetState().threadId, 0u);
  bar.Start(10);
  EXPECT_EQ(bar.GetState().threadId, 0u) << "no window, no thread";

  // A paused bar's thread, waiting without a time-out, ends as well.
  CGradualProgressBar paused;
  Make(paused, 300);
  paused.Start(50);
  paused.Pause(TRUE);
  thread = OpenFillThread(paused);
  ASSERT_NE(thread, nullptr);
  paused.DestroyWindow();
  EXPECT_TRUE(ThreadEnded(thread));
  CloseHandle(thread);
}

TEST_F(ProgressTest, AnObjectGoingFirstStopsItsThread) {
  // Held by pointer so that the destructor can run while the window still exists.
  auto bar = std::make_unique<CGradualProgressBar>();
  Make(*bar, 300);
  bar->Start(100);
  HANDLE thread = OpenFillThread(*bar);
  ASSERT_NE(thread, nullptr);
  // Copied now, because the handle can't be asked of the object after the reset.
  HWND wnd = *bar;
  bar.reset();
  EXPECT_TRUE(ThreadEnded(thread));
  CloseHandle(thread);
  // The window, cut loose from its object, paints and goes as a static.
  UpdateWindow(wnd);
  // Success means the handle was still valid: the destructor stopped the thread but left the
  // window alone.
  EXPECT_TRUE(DestroyWindow(wnd));
}

TEST_F(ProgressTest, NewImagesStartThePositionsOver) {
  CGradualProgressBar bar;
  Make(bar, 200);
  bar.Start(20);
  ASSERT_TRUE(WaitFilled(bar, 40));
  // The images are changed while the fill thread exists and 40 pixels are filled; target, fill and
  // step must all fall back to their starting values.
  bar.SetImages(kProgressFillPng, kProgressBackgroundPng, -1);
  const CGradualProgressBar::State s = bar.GetState();
  EXPECT_EQ(s.targetPercent, 0);
  EXPECT_EQ(s.filledWidth, 0);
  EXPECT_EQ(s.targetWidth, 0);
  EXPECT_EQ(s.step, 1);
  EXPECT_EQ(s.backgroundSize.cy, 5);
  Canvas canvas(200, 4);
  bar.DrawBar(canvas);
  EXPECT_EQ(canvas.Rgb(50, 0), 0xE4E8EEu) << "the new background, built again";
  bar.DestroyWindow();
}

}  // namespace
