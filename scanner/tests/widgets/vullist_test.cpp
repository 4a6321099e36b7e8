// The threat list as the main dialog sets it up (columns 490, 129 and 115,
// rows of 31): its rows and cells, where the three texts of a row are
// drawn (read back from the list view's paint), the ellipsis of a long
// path, and how adding, clearing and the mouse act on the view.
#include <windows.h>

#include "scanner/tests/widgets/widget_support.h"
#include "scanner/vullist.h"

namespace {

using widgettest::Canvas;
using widgettest::Point;

// The list is created at exactly this width, so a row ends at 682 - 15 = 667 and the columns, 734
// in all, reach past it.
constexpr int kWidth = 682;  // the dialog's list host: 28,75,-40,-10 of 750
constexpr int kHeight = 300;

// Adds the channels instead of testing each one, so the coloured fringes of smoothed text count by
// their brightness; the limit is 3 * 176 = 528. White (765) is no ink, black (0) is. PaintInto
// starts from a black canvas, so a spot that nothing painted counts as ink too.
bool Ink(DWORD rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r + g + b < 3 * 0xB0;
}

// The ink of a block of the canvas: first and last column and row, -1 for
// none.
struct InkBox {
  int left = -1, right = -1, top = -1, bottom = -1;
  bool Any() const { return left >= 0; }
};
// x1 and y1 are exclusive while the box found is inclusive: with y1 = 31 the last row looked at is
// 30.
InkBox FindInk(const Canvas& c, int x0, int y0, int x1, int y1) {
  InkBox box;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      if (!Ink(c.Rgb(x, y))) continue;
      // A later row can reach further left or right, so columns are compared; rows come in rising
      // order, so the first inked one is the top and the latest one the bottom.
      if (box.left < 0 || x < box.left) box.left = x;
      if (x > box.right) box.right = x;
      if (box.top < 0) box.top = y;
      box.bottom = y;
    }
  return box;
}

// Each test starts with an empty list and no path column. Long paths therefore get the plain
// ellipsis at their end, and GetItemTip has nothing to offer.
class VulListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgettest::LoadTestSkins();
    RECT rc = {28, 75, 28 + kWidth, 75 + kHeight};
    m_list.Create(m_top, &rc, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 506);
    ASSERT_TRUE(m_list.IsWindow());
    m_list.SetColumnWidth(0, 490);
    m_list.SetColumnWidth(1, 129);
    m_list.SetColumnWidth(2, 115);
    // SetItemHeight answers the height it replaces, so this line also checks the starting height.
    EXPECT_EQ(m_list.SetItemHeight(31), CVulListCtrl::kDefaultRowHeight);
    m_list.SetNotifyWindow(m_top);
  }
  // Fills columns 0, 1 and 2 in that order, since AddCell can only append.
  int AddThreat(const WCHAR* path, const WCHAR* name, const WCHAR* state) {
    int row = m_list.AddItem(0, 0, 0);
    m_list.AddCell(row, path, kVulCellText, kVulAlignLeft, FALSE);
    m_list.AddCell(row, name, kVulCellText, kVulAlignLeft, FALSE);
    m_list.AddCell(row, state, kVulCellText, kVulAlignLeft, FALSE);
    return row;
  }
  CListViewMgr& View() { return m_list.GetListView(); }
  // Paints the list view, not the container around it, so at scroll offset 0 canvas coordinates
  // are row coordinates.
  void Paint(Canvas& canvas) { widgettest::PaintInto(View(), canvas); }

  // Declared before m_list and so destroyed after it: the host outlives the list object.
  widgettest::TopWnd m_top{800, 600};
  CVulListCtrl m_list;
};

TEST_F(VulListTest, CellRectanglesOfTheDialogsColumns) {
  // Column 3 stays without a width while column 4 gets one. That shows both effects of a missing
  // width: the cell itself runs to the row's end, and it adds nothing to the start of later cells.
  m_list.SetColumnWidth(4, 50);
  struct Row {
    int cell;
    int left, right;
  };
  const RECT row = {0, 62, kWidth - 15, 93};
  const Row rows[] = {
      {0, 17, 470},           // 15 + 2 from the row's left; 20 before the column ends
      {1, 492, 599},          // 490 + 2
      {2, 621, 714},          // 619 + 2, 734 - 20
      {3, 736, kWidth - 35},  // no width: to the row's end, less 20
      {4, 736, 764},          // column 3 counts 0
  };
  // Cell 2 ends at 714 although the row ends at 667: a column's width decides, and nothing cuts
  // the rectangle to the row.
  for (const Row& r : rows) {
    const RECT got = m_list.GetCellTextRect(row, r.cell);
    EXPECT_EQ(got.left, r.left) << "cell " << r.cell;
    EXPECT_EQ(got.right, r.right) << "cell " << r.cell;
    EXPECT_EQ(got.top, 62);
    EXPECT_EQ(got.bottom, 93);
  }
  RECT item;
  // The row number plays no part, so row 3 need not exist; the bottom is 93 + 31 = 124.
  m_list.GetItemRect(&item, 3, 123, 93);
  EXPECT_EQ(item.left, 0);
  EXPECT_EQ(item.top, 93);
  EXPECT_EQ(item.right, kWidth - 15) << "the container's width counts, not the one asked with";
  EXPECT_EQ(item.bottom, 124);
}

TEST_F(VulListTest, RowsAndCells) {
  EXPECT_EQ(m_list.AddItem(0, 0, 0), 0);
  EXPECT_EQ(m_list.AddItem(0, 0, 0), 1);
  struct Call {
    int row;
    int answer;
  };
  // The calls build on each other, since the answer is the row's new cell count. Row 2 is the
  // first index past the two rows.
  const Call adds[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {2, -1}, {-1, -1}, {1000, -1}};
  for (const Call& c : adds) EXPECT_EQ(m_list.AddCell(c.row, L"x", kVulCellText, kVulAlignLeft, FALSE), c.answer);
  EXPECT_EQ(m_list.GetItemCount(), 2);
  EXPECT_EQ(View().GetItemCount(), 2);

  EXPECT_TRUE(m_list.SetCellText(0, 2, L"已处理", kVulCellText, TRUE));
  EXPECT_EQ(m_list.GetRow(0)->cells[2].text, L"已处理");
  // SetCellText takes no colour, so the cell keeps the black it was made with.
  EXPECT_EQ(m_list.GetRow(0)->cells[2].color, RGB(0, 0, 0));
  struct Miss {
    int row, cell;
  };
  // Row 0 holds cells 0 to 2 and row 1 only cell 0, so {0, 3} and {1, 1} are each one past the
  // end.
  const Miss misses[] = {{0, 3}, {0, -1}, {1, 1}, {2, 0}, {-1, 0}};
  for (const Miss& m : misses) {
    EXPECT_FALSE(m_list.SetCellText(m.row, m.cell, L"y", kVulCellText, TRUE)) << m.row << "," << m.cell;
  }
  EXPECT_EQ(m_list.GetRow(1)->cells.size(), 1u);
  EXPECT_EQ(m_list.GetRow(1)->cells[0].text, L"x");

  RECT client = {0, 0, kWidth, kHeight};
  EXPECT_EQ(m_list.GetTotalHeight(client), 62);
  // Had either value been stored, the cell would end at 600 - 20 = 580 instead of 490 + 129 - 20 =
  // 599.
  m_list.SetColumnWidth(1, 0);
  m_list.SetColumnWidth(1, -5);
  EXPECT_EQ(m_list.GetCellTextRect(RECT{0, 0, 600, 31}, 1).right, 599) << "widths of 0 or less are ignored";
  EXPECT_EQ(m_list.SetItemHeight(0), 31);
  EXPECT_EQ(m_list.GetTotalHeight(client), 0);
}

TEST_F(VulListTest, ThreeTextsPerRowInTheirColumns) {
  // With no path column set, DT_END_ELLIPSIS cuts this text at its end; the check of the dots
  // below depends on that.
  const WCHAR* longPath =
      L"C:\\Users\\用户\\Documents\\quarterly reports\\2024\\finance department\\drafts\\"
      L"a very long document name that cannot fit the column.docm";
  AddThreat(longPath, L"W97M.Thus.A", L"待处理");
  AddThreat(L"C:\\a.doc", L"宏病毒.X", L"已处理");
  // Two rows need 62 of the 300 pixels. A visible bar would take a strip from the view, and that
  // strip would stay black on the canvas and read as ink.
  ASSERT_FALSE(m_list.GetScrollBar().IsWindowVisible());
  Canvas canvas(kWidth, kHeight, 0xFF000000);
  Paint(canvas);

  // Row 0: the path starts 17 pixels in and is cut before 470.
  const InkBox path = FindInk(canvas, 0, 0, 490, 31);
  ASSERT_TRUE(path.Any());
  EXPECT_GE(path.left, 17);
  EXPECT_LE(path.left, 20);
  EXPECT_LT(path.right, 470);
  EXPECT_GE(path.right, 470 - 14) << "a cut text fills its column";
  // This gap is the 20 pixels kept free at the end of column 0 plus the 2 before the text of
  // column 1.
  EXPECT_FALSE(FindInk(canvas, 470, 0, 492, 31).Any());
  // It ends in "...": the last few inked columns hold dots on the baseline
  // only, well below the top of the letters.
  const InkBox tail = FindInk(canvas, path.right - 2, 0, path.right + 1, 31);
  EXPECT_GT(tail.top, path.top + (path.bottom - path.top) / 2) << tail.top << " " << path.top << " " << path.bottom;

  // Searching from 470 and not from 492 lets a name that starts too early show in name.left.
  const InkBox name = FindInk(canvas, 470, 0, 619, 31);
  ASSERT_TRUE(name.Any());
  EXPECT_GE(name.left, 492);
  EXPECT_LE(name.left, 495);
  const InkBox state = FindInk(canvas, 619, 0, kWidth, 31);
  ASSERT_TRUE(state.Any());
  EXPECT_GE(state.left, 621);
  // Vertically centred in the row, on one line.
  EXPECT_GT(path.top, 2);
  EXPECT_LT(path.bottom, 29);
  // Top plus bottom is twice the middle. Rows 0 to 30 give 30, so the ink may sit up to 3 pixels
  // off centre.
  EXPECT_LE(std::abs((path.top + path.bottom) - 30), 6) << path.top << " " << path.bottom;

  // Row 1: a short path, a Chinese name.
  const InkBox path1 = FindInk(canvas, 0, 31, 490, 62);
  ASSERT_TRUE(path1.Any());
  EXPECT_LT(path1.right, 100);
  EXPECT_TRUE(FindInk(canvas, 492, 31, 619, 62).Any());
  EXPECT_TRUE(FindInk(canvas, 621, 31, kWidth, 62).Any());
  // Nothing below the rows: no wrapped line, and no row drawing of its own.
  EXPECT_FALSE(FindInk(canvas, 0, 62, kWidth, kHeight).Any());
  EXPECT_EQ(canvas.Rgb(5, 15), 0xFFFFFFu) << "the list view's white shows behind the rows";
}

TEST_F(VulListTest, ChangingACellRepaintsItsRow) {
  AddThreat(L"C:\\a.doc", L"W97M.A", L"待处理");
  AddThreat(L"C:\\b.doc", L"W97M.B", L"待处理");
  Canvas canvas(kWidth, kHeight);
  Paint(canvas);
  // Clears the update region left by adding the rows, so that GetUpdateRect below sees only what
  // SetCellText invalidates.
  View().UpdateWindow();
  EXPECT_TRUE(m_list.SetCellText(1, 2, L"已处理", kVulCellText, TRUE));
  RECT dirty;
  ASSERT_TRUE(GetUpdateRect(View(), &dirty, FALSE));
  EXPECT_EQ(dirty.top, 31);
  EXPECT_EQ(dirty.bottom, 62);
  View().UpdateWindow();
  // Without redraw the text changes but nothing is invalidated; the caller has to see to the
  // repaint.
  EXPECT_TRUE(m_list.SetCellText(0, 2, L"已处理", kVulCellText, FALSE));
  EXPECT_FALSE(GetUpdateRect(View(), &dirty, FALSE));
}

TEST_F(VulListTest, AddingARowReturnsToTheTop) {
  for (int i = 0; i < 30; ++i) AddThreat(L"C:\\a.doc", L"W97M.A", L"待处理");
  ASSERT_TRUE(m_list.GetScrollBar().IsWindowVisible());
  View().SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  // 93 is three rows of 31. The 30 rows are 930 pixels high, so there is room to scroll this far.
  ASSERT_EQ(View().GetScrollOffset(), 93);
  AddThreat(L"C:\\b.doc", L"W97M.B", L"待处理");
  EXPECT_EQ(View().GetScrollOffset(), 0);
  EXPECT_EQ(View().GetItemCount(), 31);
}

TEST_F(VulListTest, ClearingEmptiesTheView) {
  for (int i = 0; i < 30; ++i) AddThreat(L"C:\\a.doc", L"W97M.A", L"待处理");
  // Scrolled away from the top first, so that the offset of 0 checked below is a real change.
  View().SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  m_list.DeleteAllItems();
  EXPECT_EQ(m_list.GetItemCount(), 0);
  EXPECT_EQ(View().GetItemCount(), 0);
  EXPECT_EQ(View().GetScrollOffset(), 0);
  EXPECT_FALSE(m_list.GetScrollBar().IsWindowVisible());
  Canvas canvas(kWidth, kHeight);
  Paint(canvas);
  // Covers the full width: the view must also have painted the strip where the scroll bar stood.
  EXPECT_FALSE(FindInk(canvas, 0, 0, kWidth, kHeight).Any());
  EXPECT_EQ(AddThreat(L"C:\\c.doc", L"W97M.C", L"待处理"), 0);
}

TEST_F(VulListTest, ManyRowsScrollToTheLast) {
  for (int i = 0; i < 2000; ++i) {
    platform::CStringW path;
    path.Format(L"C:\\docs\\%d.doc", i);
    AddThreat(path, L"W97M.A", L"待处理");
  }
  View().SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
  // 62000 - 300 = 61700, more than a signed 16-bit scroll position can hold. The last row starts
  // at 1999 * 31 = 61969 and so shows at 269, which is 300 - 31.
  EXPECT_EQ(View().GetScrollOffset(), 2000 * 31 - kHeight);
  Canvas canvas(kWidth - 18, kHeight);
  Paint(canvas);
  // The last row fills the bottom 31 pixels; the strip of the bar is not
  // the list view's.
  EXPECT_TRUE(FindInk(canvas, 0, kHeight - 31, 490, kHeight).Any());
  const InkBox last = FindInk(canvas, 0, kHeight - 31, 490, kHeight);
  EXPECT_GE(last.top, kHeight - 31);
}

TEST_F(VulListTest, MouseChangesOnlyHoverPressedAndFocus) {
  for (int i = 0; i < 5; ++i) AddThreat(L"C:\\a.doc", L"W97M.A", L"待处理");
  Canvas canvas(kWidth, kHeight);
  Paint(canvas);
  // Puts the focus elsewhere first, or the check after the press would prove nothing.
  SetFocus(m_top);
  // 70 / 31 gives row 2; the press at 100 falls in row 3 and the release at 10 in row 0.
  View().SendMessage(WM_MOUSEMOVE, 0, Point(40, 70));  // row 2
  EXPECT_EQ(m_list.GetHoverRow(), 2);
  EXPECT_EQ(View().GetHoverItem(), 2);
  View().SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(40, 100));  // row 3
  EXPECT_EQ(m_list.GetPressedRow(), 3);
  EXPECT_EQ(View().GetPressedItem(), 3);
  EXPECT_EQ(GetFocus(), HWND(m_list)) << "a press gives the list the focus";
  View().SendMessage(WM_LBUTTONUP, 0, Point(40, 10));
  // A release records the row it happens on, just as a press does; it does not reset the pressed
  // row to -1.
  EXPECT_EQ(m_list.GetPressedRow(), 0);
  View().SendMessage(WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(m_list.GetHoverRow(), -1);
  EXPECT_FALSE(m_list.OnItemMouse(1, 5, 5, WM_SETCURSOR, RECT{0, 31, 667, 62})) << "the pointer keeps its shape";
  EXPECT_FALSE(m_list.OnItemMouse(1, 5, 5, WM_RBUTTONUP, RECT{0, 31, 667, 62}));
  platform::CStringW tip;
  EXPECT_FALSE(m_list.GetItemTip(1, tip));
  // Nothing of the rows changed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m_list.GetRow(i)->cells[2].text, L"待处理");
}

}  // namespace
