// The list view and its scroll container with a row provider of the test's
// own (each row filled with a colour of its index): when the skinned bar
// shows, wheel, page and thumb scrolling with many rows, what a paint
// draws after scrolling, and hit testing in content coordinates.
#include <windows.h>

#include <vector>

#include "scanner/listview.h"
#include "scanner/tests/widgets/widget_support.h"
#include "skinwin/tests/view_support.h"

namespace {

using widgettest::Canvas;
using widgettest::Point;

DWORD RowColor(int row) {
  return DWORD(0x80 | ((row & 0xFF) << 16) | (((row >> 8) & 0xFF) << 8));
}

struct MouseCall {
  int row, x, y;
  UINT msg;
};

class ColorRows : public IListParent {
 public:
  int count = 0;
  int height = 31;
  BOOL answer = TRUE;
  std::vector<MouseCall> calls;
  CListViewMgr* view = nullptr;

  void DrawItem(HDC dc, int row, const RECT& rect, BOOL, BOOL, const RECT&) override {
    const DWORD c = RowColor(row);
    platform::CDCHandle(dc).FillSolidRect(rect, RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
  }
  void GetItemRect(RECT* out, int row, int width, int top) override { *out = RECT{0, top, width, top + height}; }
  BOOL OnItemMouse(int row, int x, int y, UINT msg, const RECT&) override {
    calls.push_back(MouseCall{row, x, y, msg});
    return answer;
  }
  BOOL GetItemTip(int, platform::CStringW&) override { return FALSE; }
  int GetTotalHeight(const RECT&) override { return count * height; }
  void SetListView(CListViewMgr* v) override { view = v; }
};

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override { widgettest::LoadTestSkins(); }

  // A container of the size with the rows, as the threat list makes it.
  void Make(int width, int height, int rows) {
    RECT rc = {10, 10, 10 + width, 10 + height};
    m_box.Create(m_top, &rc, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 304);
    ASSERT_TRUE(m_box.IsWindow());
    m_box.SetListParent(&m_rows);
    SetRows(rows);
  }
  void SetRows(int rows) {
    m_rows.count = rows;
    m_box.SetItemCount(rows, TRUE);
  }
  CListViewMgr& View() { return m_box.GetListView(); }
  CSkinScrollbar& Bar() { return m_box.GetScrollBar(); }
  RECT ChildRect(HWND child) {
    RECT rc;
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, m_box, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
  }
  int Offset() { return View().GetScrollOffset(); }
  int SystemPos() {
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    GetScrollInfo(View(), SB_VERT, &si);
    return si.nPos;
  }
  void Wheel(HWND to, int delta) { SendMessageW(to, WM_MOUSEWHEEL, widgettest::Wheel(delta), 0); }
  void VScroll(int code, int pos = 0) { View().SendMessage(WM_VSCROLL, MAKEWPARAM(code, pos), 0); }

  widgettest::TopWnd m_top;
  ColorRows m_rows;
  CScrollListViewContainer m_box;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ListViewTest, ChildrenAndProvider) {
  Make(300, 310, 0);
  EXPECT_EQ(m_rows.view, &View());
  EXPECT_EQ(View().GetListParent(), &m_rows);
  EXPECT_EQ(Bar().GetScrolledWindow(), HWND(View()));
  EXPECT_EQ(GetParent(View()), HWND(m_box));
  WCHAR name[32];
  GetWindowTextW(View(), name, 32);
  EXPECT_EQ(lstrcmpW(name, L"ListViewMgr"), 0);
  GetWindowTextW(Bar(), name, 32);
  EXPECT_EQ(lstrcmpW(name, L"VScroll"), 0);
  EXPECT_NE(View().GetToolTip(), nullptr);
  m_box.DestroyWindow();
  EXPECT_FALSE(View().IsWindow());
  EXPECT_FALSE(Bar().IsWindow());
}

TEST_F(ListViewTest, BarOnlyWhenTheRowsDoNotFit) {
  struct Row {
    int rows;
    bool bar;
  };
  // 10 rows of 31 fill the 310 pixels exactly.
  const Row rows[] = {{0, false}, {9, false}, {10, false}, {11, true}, {100, true}, {10, false}};
  Make(300, 310, 0);
  for (const Row& r : rows) {
    SetRows(r.rows);
    EXPECT_EQ(Bar().IsWindowVisible() != FALSE, r.bar) << r.rows;
    if (r.bar) {
      EXPECT_TRUE(SameRect(ChildRect(Bar()), RECT{282, 0, 300, 310})) << r.rows;
      EXPECT_TRUE(SameRect(ChildRect(View()), RECT{0, 0, 282, 310})) << r.rows;
    } else {
      EXPECT_TRUE(SameRect(ChildRect(View()), RECT{0, 0, 300, 310})) << r.rows;
    }
    EXPECT_EQ(View().GetItemCount(), r.rows);
    EXPECT_EQ(View().GetStyle() & (WS_VSCROLL | WS_HSCROLL), 0u) << "no system scroll bar";
  }
  // Rows that fit: the wheel does nothing.
  Wheel(View(), -120);
  EXPECT_EQ(Offset(), 0);
}

TEST_F(ListViewTest, WheelScrollsThreeLinesOfAHundredthOfTheContent) {
  struct Row {
    int height, rows;
    int notches;
    int offset;
  };
  const Row rows[] = {
      {310, 100, 1, 93},   // content 3100: line 31
      {100, 10, 1, 9},     // content 310: line 3
      {310, 100, 2, 186},  //
      {100, 10, 100, 210}, // not past the end (310 - 100)
  };
  for (const Row& r : rows) {
    Make(300, r.height, r.rows);
    for (int i = 0; i < r.notches; ++i) Wheel(View(), -120);
    EXPECT_EQ(Offset(), r.offset) << r.height << " " << r.rows;
    EXPECT_EQ(SystemPos(), r.offset);
    for (int i = 0; i < r.notches; ++i) Wheel(View(), 120);
    EXPECT_EQ(Offset(), 0);
    m_box.DestroyWindow();
  }
}

TEST_F(ListViewTest, WheelDeltasAddUpToNotches) {
  Make(300, 310, 100);
  Wheel(View(), -60);
  EXPECT_EQ(Offset(), 0);
  Wheel(View(), -60);
  EXPECT_EQ(Offset(), 93);
  Wheel(View(), -240);
  EXPECT_EQ(Offset(), 279);
}

TEST_F(ListViewTest, WheelCountFollowsTheSettingChange) {
  Make(300, 310, 100);
  EXPECT_EQ(View().GetWheelLines(), 3u);
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  View().SendMessage(WM_SETTINGCHANGE, SPI_SETWHEELSCROLLLINES, 0);
  EXPECT_EQ(View().GetWheelLines(), lines);
}

TEST_F(ListViewTest, LinesAndPagesAreHundredthsAndTenthsOfTheContent) {
  Make(300, 200, 100);  // content 3100, visible 200
  EXPECT_EQ(View().GetLineSize(), 31);
  EXPECT_EQ(View().GetPageSize(), 310);
  struct Step {
    int code;
    int offset;
  };
  const Step steps[] = {
      {SB_PAGEDOWN, 310}, {SB_PAGEDOWN, 620}, {SB_LINEDOWN, 651}, {SB_PAGEUP, 341}, {SB_LINEUP, 310},
      {SB_BOTTOM, 2900},  {SB_PAGEDOWN, 2900}, {SB_LINEDOWN, 2900}, {SB_TOP, 0},     {SB_LINEUP, 0},
      {SB_PAGEUP, 0},     {SB_ENDSCROLL, 0},
  };
  for (const Step& s : steps) {
    VScroll(s.code);
    EXPECT_EQ(Offset(), s.offset) << "code " << s.code;
    EXPECT_EQ(SystemPos(), s.offset) << "code " << s.code;
  }
}

TEST_F(ListViewTest, ThumbMessagesSetTheOffsetWithinTheContent) {
  Make(300, 310, 100);  // largest offset 2790
  VScroll(SB_THUMBTRACK, 500);
  EXPECT_EQ(Offset(), 500);
  VScroll(SB_THUMBPOSITION, 30000);
  EXPECT_EQ(Offset(), 2790) << "no blank space after the last row";
  VScroll(SB_THUMBTRACK, WORD(-5));
  EXPECT_EQ(Offset(), 0);
}

TEST_F(ListViewTest, ResizingKeepsThePositionAndNewRowsGoBackToTheTop) {
  Make(300, 310, 100);
  VScroll(SB_THUMBPOSITION, 500);
  m_box.MoveWindow(10, 10, 300, 250);
  EXPECT_EQ(Offset(), 500);
  m_box.MoveWindow(10, 10, 250, 400);
  EXPECT_EQ(Offset(), 500);
  SetRows(101);
  EXPECT_EQ(Offset(), 0);
  EXPECT_EQ(SystemPos(), 0);
}

TEST_F(ListViewTest, DraggingTheSkinnedThumbScrollsAVeryLongList) {
  // 3,000 rows of 31: offsets far beyond what the high word of WM_VSCROLL
  // can carry.
  Make(300, 310, 3000);
  ASSERT_TRUE(Bar().IsWindowVisible());
  const RECT thumb = Bar().GetThumbRect();
  ASSERT_EQ(thumb.top, 0);
  ASSERT_EQ(thumb.bottom - thumb.top, 20);
  Bar().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
  Bar().SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 150));  // top 145: 50 %
  Bar().UpdateWindow();
  EXPECT_EQ(Offset(), (93000 - 1 - 310) * 50 / 100);
  Bar().SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 400));  // below the bar: ignored
  Bar().SendMessage(WM_MOUSEMOVE, MK_LBUTTON, Point(5, 309));  // the bottom
  Bar().SendMessage(WM_LBUTTONUP, 0, Point(5, 309));
  EXPECT_EQ(Offset(), 93000 - 1 - 310);
  EXPECT_EQ(SystemPos(), Offset());
  // The wheel over the bar moves 95 pixels a notch from there.
  Bar().SendMessage(WM_MOUSEWHEEL, widgettest::Wheel(120), 0);
  EXPECT_EQ(Offset(), 93000 - 1 - 310 - 95);
  Bar().SendMessage(WM_MOUSEWHEEL, widgettest::Wheel(-240), 0);
  EXPECT_EQ(Offset(), 93000 - 310);
  // A click on the thumb where it stands leaves the list where it is,
  // though the thumb's top stands for 29660 (a step of the drag is 927).
  VScroll(SB_THUMBPOSITION, 30000);
  Bar().UpdateWindow();
  const RECT still = Bar().GetThumbRect();
  ASSERT_EQ(still.top, 93);
  Bar().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, still.top + 5));
  Bar().SendMessage(WM_LBUTTONUP, 0, Point(5, still.top + 5));
  EXPECT_EQ(Offset(), 30000);
  // Paging in the track, below the thumb.
  VScroll(SB_TOP);
  Bar().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 200));
  Bar().SendMessage(WM_LBUTTONUP, 0, Point(5, 200));
  EXPECT_EQ(Offset(), 9300);
}

TEST_F(ListViewTest, ScrollingRepaintsTheBarFromTheListsState) {
  Make(300, 310, 100);
  Bar().UpdateWindow();
  RECT dirty;
  ASSERT_FALSE(GetUpdateRect(Bar(), &dirty, FALSE));
  VScroll(SB_PAGEDOWN);
  EXPECT_TRUE(GetUpdateRect(Bar(), &dirty, FALSE));
  Bar().UpdateWindow();
  EXPECT_EQ(Bar().GetThumbRect().top, (310 - 31) * 310 / (3099 - 310));
}

TEST_F(ListViewTest, PaintDrawsTheVisibleRowsAtTheOffset) {
  Make(300, 310, 100);
  VScroll(SB_THUMBPOSITION, 45);
  View().RefreshLayout();  // every row dirty again, the offset kept
  ASSERT_EQ(Offset(), 45);
  Canvas canvas(282, 310);
  widgettest::PaintInto(View(), canvas);
  for (int y : {0, 16, 17, 47, 48, 200, 309}) {
    const int row = (y + 45) / 31;
    EXPECT_EQ(canvas.Rgb(100, y), RowColor(row)) << "y " << y;
  }
  // Only the rows in sight are drawn; their rectangles are kept.
  ASSERT_NE(View().GetItem(1), nullptr);
  EXPECT_EQ(View().GetItem(1)->dirty, 0);
  EXPECT_EQ(View().GetItem(1)->rect.top, 31);
  EXPECT_EQ(View().GetItem(11)->dirty, 0);
  EXPECT_EQ(View().GetItem(12)->dirty, 1) << "starts below the visible area";
  EXPECT_EQ(View().GetItem(0)->dirty, 1) << "ends above the visible area";
}

TEST_F(ListViewTest, PaintOfFewRowsLeavesWhiteBelowThem) {
  Make(300, 310, 3);
  Canvas canvas(300, 310);
  widgettest::PaintInto(View(), canvas);
  EXPECT_EQ(canvas.Rgb(10, 92), RowColor(2));
  EXPECT_EQ(canvas.Rgb(10, 93), 0xFFFFFFu);
  EXPECT_EQ(canvas.Rgb(299, 309), 0xFFFFFFu);
}

TEST_F(ListViewTest, ManyRowsPaintTheLastAtTheBottom) {
  Make(300, 310, 20000);
  VScroll(SB_BOTTOM);
  EXPECT_EQ(Offset(), 20000 * 31 - 310);
  Canvas canvas(282, 310);
  widgettest::PaintInto(View(), canvas);
  EXPECT_EQ(canvas.Rgb(5, 309), RowColor(19999));
  EXPECT_EQ(canvas.Rgb(5, 279), RowColor(19999));
  EXPECT_EQ(canvas.Rgb(5, 278), RowColor(19998));
}

TEST_F(ListViewTest, MouseOnRowsInContentCoordinates) {
  Make(300, 310, 100);
  VScroll(SB_THUMBPOSITION, 45);
  Canvas canvas(282, 310);
  widgettest::PaintInto(View(), canvas);  // stores the rows' rectangles
  m_rows.calls.clear();
  View().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 20));  // content y 65: row 2 from 62
  ASSERT_EQ(m_rows.calls.size(), 1u);
  EXPECT_EQ(m_rows.calls[0].row, 2);
  EXPECT_EQ(m_rows.calls[0].x, 10);
  EXPECT_EQ(m_rows.calls[0].y, 3);
  EXPECT_EQ(m_rows.calls[0].msg, UINT(WM_LBUTTONDOWN));
  EXPECT_EQ(View().GetPressedItem(), 2);

  View().SendMessage(WM_MOUSEMOVE, 0, Point(11, 300));  // content 345: row 11 from 341
  ASSERT_EQ(m_rows.calls.size(), 2u);
  EXPECT_EQ(m_rows.calls[1].row, 11);
  EXPECT_EQ(m_rows.calls[1].y, 4);
  EXPECT_EQ(View().GetHoverItem(), 11);
  View().SendMessage(WM_MOUSEMOVE, 0, Point(11, 300));
  EXPECT_EQ(m_rows.calls.size(), 2u) << "the same point again is no move";

  View().SendMessage(WM_MOUSELEAVE, 0, 0);
  ASSERT_EQ(m_rows.calls.size(), 3u);
  EXPECT_EQ(m_rows.calls[2].row, -1);
  EXPECT_EQ(View().GetHoverItem(), -1);

  // A provider that declines keeps the pressed row.
  m_rows.answer = FALSE;
  View().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 100));
  EXPECT_EQ(View().GetPressedItem(), 2);
  // Below the last row of a short list nothing is hit.
  SetRows(2);
  widgettest::PaintInto(View(), canvas);
  m_rows.calls.clear();
  View().SendMessage(WM_LBUTTONUP, 0, Point(10, 200));
  EXPECT_TRUE(m_rows.calls.empty());
}

// The system's pointer (SendInput) on the skinned bar beside a real list:
// a drag of the thumb, a press on it that does not move, and a button held
// in the track below it, with capture and repeats as the input queue gives
// them.
TEST_F(ListViewTest, RealPointerOnTheBar) {
  Make(300, 310, 100);  // thumb 31 of 310 pixels; free 279; range 2789
  ASSERT_TRUE(Bar().IsWindowVisible());
  SetForegroundWindow(m_top);
  auto at = [&](int x, int y) { return skintest::ScreenPoint(Bar(), x, y); };
  auto move = [&](int y) {
    const POINT p = at(5, y);
    skintest::MouseMoveTo(p.x, p.y);
  };
  ASSERT_EQ(Bar().GetThumbRect().bottom, 31);
  move(10);
  skintest::Pump(50);
  skintest::MouseButton(true);
  ASSERT_TRUE(skintest::PumpUntil([&] { return Bar().GetPressedZone() == CSkinScrollbar::kZoneThumb; }, 2000));
  EXPECT_EQ(GetCapture(), HWND(Bar()));
  move(140);  // drag top 130: 46 % of 2789
  EXPECT_TRUE(skintest::PumpUntil([&] { return Offset() == 1282; }, 2000)) << Offset();
  skintest::MouseButton(false);
  EXPECT_TRUE(skintest::PumpUntil([&] { return Bar().GetPressedZone() == CSkinScrollbar::kZoneNone; }, 2000));
  EXPECT_NE(GetCapture(), HWND(Bar()));
  EXPECT_EQ(Offset(), 1282);
  EXPECT_EQ(SystemPos(), 1282);

  // A click on the thumb where it stands leaves the list where it is
  // (the thumb's top, 128, stands for 1255).
  const RECT thumb = Bar().GetThumbRect();
  move((thumb.top + thumb.bottom) / 2);
  skintest::Pump(50);
  skintest::MouseButton(true);
  skintest::Pump(50);
  skintest::MouseButton(false);
  EXPECT_TRUE(skintest::PumpUntil([&] { return Bar().GetPressedZone() == CSkinScrollbar::kZoneNone; }, 2000));
  EXPECT_EQ(Offset(), 1282);

  // Held below the thumb: a page (310) at once and one every 300 ms until
  // the thumb's bottom passes the pointer (at 1240 it spans 124-155).
  VScroll(SB_TOP);
  Bar().UpdateWindow();
  move(150);
  skintest::Pump(50);
  skintest::MouseButton(true);
  EXPECT_TRUE(skintest::PumpUntil([&] { return Offset() == 1240; }, 3000)) << Offset();
  skintest::Pump(700);
  EXPECT_EQ(Offset(), 1240) << "no page once the thumb covers the pointer";
  skintest::MouseButton(false);
  skintest::PumpUntil([&] { return Bar().GetPressedZone() == CSkinScrollbar::kZoneNone; }, 2000);
  skintest::MouseMoveTo(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
  skintest::Pump(50);
}

}  // namespace
