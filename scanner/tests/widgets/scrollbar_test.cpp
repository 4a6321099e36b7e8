// The skinned scroll bar beside a window whose SB_VERT state the test sets:
// thumb geometry and hit zones as tables, presses, repeats, drags and the
// wheel driven by messages, what it paints, and its refresh on
// SBM_SETSCROLLINFO.
#include <windows.h>

#include <vector>

#include "scanner/skinscrollbar.h"
#include "scanner/tests/widgets/widget_support.h"

namespace {

using widgettest::Canvas;
using widgettest::Point;
using widgettest::ScrolledWnd;

constexpr int kBarHeight = 200;
constexpr int kStrip = 18;  // bar width and the container's right margin

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgettest::LoadTestSkins();
    RECT list = {0, 0, 300, kBarHeight};
    m_list.Create(m_top, &list, nullptr, WS_CHILD | WS_VISIBLE);
    RECT bar = {300, 0, 300 + kStrip, kBarHeight};
    m_bar.Create(m_top, &bar, L"VScroll", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    ASSERT_TRUE(m_bar.IsWindow());
    m_bar.SetScrolledWindow(m_list);
  }

  std::vector<int> Codes() const { return m_list.Codes(); }

  widgettest::TopWnd m_top;
  ScrolledWnd m_list;
  CSkinScrollbar m_bar;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ScrollBarTest, ThumbGeometry) {
  struct Row {
    int nMin, nMax, nPage, nPos;
    RECT thumb;
    const char* what;
  };
  const Row rows[] = {
      {0, 99, 200, 0, {0, 0, 0, 0}, "page larger than the content"},
      {0, 199, 200, 0, {0, 0, 0, 0}, "page covering the whole range"},
      {0, 200, 200, 0, {0, 0, 12, 200}, "page equal to the range"},
      {0, 999, 200, 0, {0, 0, 12, 40}, "top"},
      {0, 999, 200, 400, {0, 80, 12, 120}, "middle"},
      {0, 999, 200, 800, {0, 160, 12, 200}, "bottom"},
      {100, 1099, 200, 500, {0, 80, 12, 120}, "range not starting at 0"},
      {0, 99999, 200, 0, {0, 0, 12, 20}, "very long: at least 20 pixels"},
      {0, 99999, 200, 49900, {0, 90, 12, 110}, "very long, middle"},
      {0, 99999, 200, 99800, {0, 180, 12, 200}, "very long, bottom"},
      {0, 0, 0, 0, {0, 0, 0, 0}, "no range"},
  };
  for (const Row& r : rows) {
    m_list.SetInfo(r.nMin, r.nMax, r.nPage, r.nPos);
    const RECT got = m_bar.GetThumbRect();
    EXPECT_TRUE(SameRect(got, r.thumb)) << r.what << ": " << got.left << "," << got.top << "," << got.right << ","
                                        << got.bottom;
  }
  const RECT track = m_bar.GetTrackRect();
  EXPECT_TRUE(SameRect(track, RECT{0, 0, kStrip, kBarHeight}));
  EXPECT_TRUE(IsRectEmpty(&static_cast<const RECT&>(m_bar.GetUpArrowRect())));
  EXPECT_TRUE(IsRectEmpty(&static_cast<const RECT&>(m_bar.GetDownArrowRect())));
  EXPECT_EQ(m_bar.GetBarWidth(), 12);
}

TEST_F(ScrollBarTest, ThumbTopToScrollPosition) {
  struct Row {
    int nMin, nMax, nPos;
    int thumbTop;
    int position;
  };
  // A 40-pixel thumb on the 200-pixel track moves over 160 pixels; the
  // scrollable range is 799 (800 with the last position).
  const Row rows[] = {
      {0, 999, 0, 0, 0},     {0, 999, 0, 1, 0},     {0, 999, 0, 2, 7},       {0, 999, 0, 80, 399},
      {0, 999, 0, 160, 799}, {0, 999, 0, 300, 999}, {100, 1099, 0, 160, 899}, {0, 999, 0, -50, 0},
  };
  for (const Row& r : rows) {
    m_list.SetInfo(r.nMin, r.nMax, 200, r.nPos);
    EXPECT_EQ(m_bar.ThumbPosToScrollPos(r.thumbTop), r.position) << "thumb top " << r.thumbTop;
  }
  // The thumb drawn for a position stands for that position again, to
  // within two of the 1 % steps of a drag (one pixel of thumb is 0.6 %).
  for (int pos = 0; pos <= 800; pos += 37) {
    m_list.SetInfo(0, 999, 200, pos);
    const int back = m_bar.ThumbPosToScrollPos(m_bar.GetThumbRect().top);
    EXPECT_LE(std::abs(back - pos), 16) << "position " << pos;
  }
}

TEST_F(ScrollBarTest, PressZonesAndTheirMessages) {
  struct Row {
    int x, y;
    int zone;
    std::vector<int> codes;  // down and up together
  };
  // Thumb at (0, 80)-(12, 120).
  const Row rows[] = {
      {5, 50, CSkinScrollbar::kZonePageUp, {SB_PAGEUP, SB_ENDSCROLL}},
      {5, 79, CSkinScrollbar::kZonePageUp, {SB_PAGEUP, SB_ENDSCROLL}},
      {5, 80, CSkinScrollbar::kZoneThumb, {SB_THUMBPOSITION, SB_ENDSCROLL}},
      {5, 119, CSkinScrollbar::kZoneThumb, {SB_THUMBPOSITION, SB_ENDSCROLL}},
      {5, 120, CSkinScrollbar::kZonePageDown, {SB_PAGEDOWN, SB_ENDSCROLL}},
      {5, 199, CSkinScrollbar::kZonePageDown, {SB_PAGEDOWN, SB_ENDSCROLL}},
      {15, 100, CSkinScrollbar::kZoneNone, {}},
      {15, 50, CSkinScrollbar::kZonePageUp, {SB_PAGEUP, SB_ENDSCROLL}},
      {5, 200, CSkinScrollbar::kZoneNone, {}},
      {-1, 50, CSkinScrollbar::kZoneNone, {}},
  };
  for (const Row& r : rows) {
    m_list.SetInfo(0, 999, 200, 400);
    m_list.got.clear();
    m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(r.x, r.y));
    EXPECT_EQ(m_bar.GetPressedZone(), r.zone) << r.x << "," << r.y;
    EXPECT_EQ(GetCapture(), HWND(m_bar)) << r.x << "," << r.y;
    m_bar.SendMessage(WM_LBUTTONUP, 0, Point(r.x, r.y));
    EXPECT_EQ(Codes(), r.codes) << r.x << "," << r.y;
    for (const widgettest::ScrollMessage& m : m_list.got) EXPECT_EQ(m.from, HWND(m_bar));
    EXPECT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZoneNone);
    EXPECT_NE(GetCapture(), HWND(m_bar));
  }
  // A press on the thumb that does not move it keeps the position, also
  // where the thumb's top stands for another one (400 draws the thumb at
  // 80, which stands for 399; 410 at 82, for 407; 800 at 160, for 799).
  for (int pos : {400, 410, 411, 0, 800}) {
    m_list.SetInfo(0, 999, 200, pos);
    m_list.got.clear();
    const RECT thumb = m_bar.GetThumbRect();
    m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, thumb.top + 3));
    m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, thumb.top + 3));
    m_bar.UpdateWindow();
    m_bar.SendMessage(WM_LBUTTONUP, 0, Point(5, thumb.top + 3));
    ASSERT_EQ(Codes(), (std::vector<int>{SB_THUMBPOSITION, SB_ENDSCROLL})) << pos;
    EXPECT_EQ(m_list.got[0].position, pos);
  }
  // Moved away and back, the thumb's top is what counts.
  m_list.SetInfo(0, 999, 200, 410);
  m_list.got.clear();
  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 85));
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 120));
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 85));
  m_bar.SendMessage(WM_LBUTTONUP, 0, Point(5, 85));
  ASSERT_EQ(Codes(), (std::vector<int>{SB_THUMBPOSITION, SB_ENDSCROLL}));
  EXPECT_EQ(m_list.got[0].position, 407);
}

TEST_F(ScrollBarTest, HoldingInTheTrackPagesUntilTheThumbReachesThePointer) {
  m_list.follow = true;
  m_list.SetInfo(0, 999, 200, 0);
  // The pointer stays where it was pressed: the system's own moves to the
  // captured bar then report the same point.
  POINT at = {5, 190};
  ClientToScreen(m_bar, &at);
  SetCursorPos(at.x, at.y);
  widgettest::Pump();
  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 190));
  // One page at once, then one every 300 ms while the pointer is below the
  // thumb: 200, 400, 600, 800 (the thumb at 160-200 then covers it).
  EXPECT_TRUE(widgettest::PumpUntil([&] { return m_list.Info().nPos == 800; }, 10000));
  const size_t pages = m_list.got.size();
  widgettest::PumpUntil([] { return false; }, 700);
  EXPECT_EQ(m_list.got.size(), pages) << "no page once the thumb is under the pointer";
  m_bar.SendMessage(WM_LBUTTONUP, 0, Point(5, 190));
  std::vector<int> want = {SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_ENDSCROLL};
  EXPECT_EQ(Codes(), want);
  // After the release nothing repeats.
  m_list.got.clear();
  widgettest::PumpUntil([] { return false; }, 700);
  EXPECT_TRUE(m_list.got.empty());
}

TEST_F(ScrollBarTest, DragSendsOneTrackPerPaintAndEndsWithPositionAndEnd) {
  m_list.follow = true;
  m_list.SetInfo(0, 999, 200, 0);
  m_bar.UpdateWindow();
  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 10));
  ASSERT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZoneThumb);
  EXPECT_TRUE(m_list.got.empty()) << "a press on the thumb sends nothing";

  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 90));  // top 80: position 399
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 91));  // top 81: still 399
  EXPECT_TRUE(m_list.got.empty()) << "the position goes out with the next paint";
  m_bar.UpdateWindow();
  m_bar.UpdateWindow();
  ASSERT_EQ(m_list.got.size(), 1u);
  EXPECT_EQ(m_list.got[0].code, SB_THUMBTRACK);
  EXPECT_EQ(m_list.got[0].position, 399);
  EXPECT_EQ(m_bar.GetDragTop(), 80);

  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 250));  // below the track: ignored
  m_bar.UpdateWindow();
  EXPECT_EQ(m_list.got.size(), 1u);
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 199));  // limited to top 160
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 120));  // top 110: 68 %
  m_bar.UpdateWindow();
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 199));
  // Released before the paint: the pending track must not come after the
  // end of the drag.
  m_bar.SendMessage(WM_LBUTTONUP, 0, Point(5, 199));
  m_bar.UpdateWindow();
  std::vector<int> want = {SB_THUMBTRACK, SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL};
  ASSERT_EQ(Codes(), want);
  EXPECT_EQ(m_list.got[1].position, 543);
  EXPECT_EQ(m_list.got[2].position, 799);
  EXPECT_EQ(m_list.Info().nPos, 799);
}

TEST_F(ScrollBarTest, PositionsPastSixteenBitsReachTheReceiverWhole) {
  // 3,000 rows of 31 pixels: the high word of WM_VSCROLL holds 16 bits,
  // the receiver asks the bar for the whole position while it is sent.
  struct Receiver : ScrolledWnd {
    std::vector<int> whole;
    BEGIN_MSG_MAP(Receiver)
      MESSAGE_HANDLER(WM_VSCROLL, OnScroll)
      CHAIN_MSG_MAP(ScrolledWnd)
    END_MSG_MAP()
    LRESULT OnScroll(UINT, WPARAM, LPARAM lp, BOOL& handled) {
      SCROLLINFO si = {};
      si.cbSize = sizeof(si);
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(reinterpret_cast<HWND>(lp), SB_CTL, &si);
      whole.push_back(si.nTrackPos);
      handled = FALSE;
      return 0;
    }
  } receiver;
  RECT rc = {0, 0, 100, kBarHeight};
  receiver.Create(m_top, &rc, nullptr, WS_CHILD | WS_VISIBLE);
  m_bar.SetScrolledWindow(receiver);
  receiver.SetInfo(0, 92999, 200, 80000);
  m_bar.SendMessage(WM_MOUSEWHEEL, widgettest::Wheel(-120), 0);
  ASSERT_EQ(receiver.whole.size(), 1u);
  EXPECT_EQ(receiver.whole[0], 80095);
  EXPECT_EQ(receiver.got[0].position, short(WORD(80095)));
  receiver.DestroyWindow();
}

TEST_F(ScrollBarTest, WheelMovesByNinetyFivePerNotchWithinTheRange) {
  struct Row {
    int pos, delta, sent;
  };
  const Row rows[] = {
      {0, 120, 0},      {400, 120, 305}, {400, -120, 495}, {400, -240, 590},
      {800, -360, 999}, {400, 60, 400},  {100, 360, 0},
  };
  for (const Row& r : rows) {
    m_list.SetInfo(0, 999, 200, r.pos);
    m_list.got.clear();
    m_bar.SendMessage(WM_MOUSEWHEEL, widgettest::Wheel(r.delta), 0);
    ASSERT_EQ(m_list.got.size(), 1u);
    EXPECT_EQ(m_list.got[0].code, SB_THUMBTRACK);
    EXPECT_EQ(m_list.got[0].position, r.sent) << r.pos << " " << r.delta;
  }
}

TEST_F(ScrollBarTest, HidingOrLosingTheMouseCancelsADrag) {
  m_list.SetInfo(0, 999, 200, 0);
  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 10));
  ASSERT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZoneThumb);
  m_bar.ShowWindow(SW_HIDE);
  EXPECT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZoneNone);
  EXPECT_NE(GetCapture(), HWND(m_bar));
  m_bar.ShowWindow(SW_SHOW);

  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 150));
  ASSERT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZonePageDown);
  SetCapture(m_list);
  EXPECT_EQ(m_bar.GetPressedZone(), CSkinScrollbar::kZoneNone);
  ReleaseCapture();
  m_list.got.clear();
  m_bar.SendMessage(WM_MOUSEMOVE, 0, Point(5, 100));
  m_bar.SendMessage(WM_TIMER, CSkinScrollbar::kRepeatTimer, 0);
  EXPECT_TRUE(m_list.got.empty());
}

TEST_F(ScrollBarTest, SetScrollInfoOnTheBarRepaintsItOnlyWhenAsked) {
  m_bar.UpdateWindow();
  RECT dirty;
  SetScrollPos(m_bar, SB_CTL, 0, FALSE);
  EXPECT_FALSE(GetUpdateRect(m_bar, &dirty, FALSE));
  SetScrollPos(m_bar, SB_CTL, 0, TRUE);
  ASSERT_TRUE(GetUpdateRect(m_bar, &dirty, FALSE));
  EXPECT_TRUE(SameRect(dirty, RECT{0, 0, kStrip, kBarHeight}));
  m_bar.UpdateWindow();
}

constexpr DWORD kBackground = 0xF2F5FF;  // COLORREF 0xFFF5F2 read as 0xRRGGBB
constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
constexpr DWORD kYellow = 0xFFFF00, kMagenta = 0xFF00FF, kCyan = 0x00FFFF;

TEST_F(ScrollBarTest, PaintsBackgroundTrackAndThumb) {
  Canvas canvas(kStrip, kBarHeight);
  m_list.SetInfo(0, 999, 200, 400);  // thumb 80-120
  widgettest::PaintInto(m_bar, canvas, WM_PAINT);
  for (int y : {0, 60, 199}) {
    EXPECT_EQ(canvas.Rgb(12, y), kBackground) << y;
    EXPECT_EQ(canvas.Rgb(17, y), kBackground) << y;
  }
  EXPECT_EQ(canvas.Rgb(6, 0), kRed);
  EXPECT_EQ(canvas.Rgb(6, 4), kRed);
  EXPECT_EQ(canvas.Rgb(6, 60), kGreen);
  EXPECT_EQ(canvas.Rgb(6, 195), kBlue);
  EXPECT_EQ(canvas.Rgb(6, 199), kBlue);
  EXPECT_EQ(canvas.Rgb(6, 79), kGreen);
  EXPECT_EQ(canvas.Rgb(6, 80), kYellow);
  EXPECT_EQ(canvas.Rgb(6, 84), kYellow);
  EXPECT_EQ(canvas.Rgb(6, 100), kMagenta);
  EXPECT_EQ(canvas.Rgb(6, 119), kCyan);
  EXPECT_EQ(canvas.Rgb(6, 120), kGreen);

  // At the bottom the thumb stops 2 pixels above the track's end.
  m_list.SetInfo(0, 999, 200, 800);
  widgettest::PaintInto(m_bar, canvas, WM_PAINT);
  EXPECT_EQ(canvas.Rgb(6, 157), kGreen);
  EXPECT_EQ(canvas.Rgb(6, 158), kYellow);
  EXPECT_EQ(canvas.Rgb(6, 197), kCyan);
  EXPECT_EQ(canvas.Rgb(6, 198), kBlue);

  // While dragging the thumb is drawn at the drag top.
  m_list.SetInfo(0, 999, 200, 0);
  m_bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 10));
  m_bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 60));
  widgettest::PaintInto(m_bar, canvas, WM_PAINT);
  EXPECT_EQ(canvas.Rgb(6, 49), kGreen);
  EXPECT_EQ(canvas.Rgb(6, 50), kYellow);
  m_bar.SendMessage(WM_LBUTTONUP, 0, Point(5, 60));
}

TEST_F(ScrollBarTest, PageCoveringTheRangeShowsTheTrackOnly) {
  Canvas canvas(kStrip, kBarHeight);
  for (int nMax : {0, 150, 199}) {
    m_list.SetInfo(0, nMax, 200, 0);
    widgettest::PaintInto(m_bar, canvas, WM_PAINT);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(canvas.Rgb(6, y), kRed) << "nMax " << nMax << " row " << y;
    // Away from the rows where the stretched band blends with its ends.
    for (int y = 30; y < 170; y += 5) EXPECT_EQ(canvas.Rgb(6, y), kGreen) << "nMax " << nMax << " row " << y;
    for (int y = 195; y < 200; ++y) EXPECT_EQ(canvas.Rgb(6, y), kBlue) << "nMax " << nMax << " row " << y;
  }
}

TEST_F(ScrollBarTest, MissingSkinsLeaveTheBackground) {
  LqSkinMap::Instance().Clear();
  Canvas canvas(kStrip, kBarHeight);
  m_list.SetInfo(0, 999, 200, 400);
  widgettest::PaintInto(m_bar, canvas, WM_PAINT);
  for (int y = 0; y < kBarHeight; y += 7) EXPECT_EQ(canvas.Rgb(6, y), kBackground) << y;
}

TEST_F(ScrollBarTest, TheProgramsOwnSkinsDraw) {
  widgettest::LoadTestSkins(60010);
  ASSERT_TRUE(LqSkinMap::Instance().Contains(kScrollTrackSkin));
  ASSERT_TRUE(LqSkinMap::Instance().Contains(kScrollThumbSkin));
  Canvas canvas(kStrip, kBarHeight);
  m_list.SetInfo(0, 999, 200, 400);  // thumb 80-120
  widgettest::PaintInto(m_bar, canvas, WM_PAINT);
  EXPECT_TRUE(skintest::Near(canvas.Rgb(6, 100), 0xB4BDC9, 8)) << std::hex << canvas.Rgb(6, 100);
  EXPECT_TRUE(skintest::Near(canvas.Rgb(6, 40), 0xE3E7EC, 8)) << std::hex << canvas.Rgb(6, 40);
  EXPECT_EQ(canvas.Rgb(0, 100), kBackground) << "the images are transparent beside the groove";
  EXPECT_EQ(canvas.Rgb(15, 100), kBackground);
}

}  // namespace
