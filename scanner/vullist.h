// The threat list: an owner-drawn list of rows of text cells (path,
// detection name, state) that is at once the row provider of its list view
// and the scroll container around it. It only displays; mouse actions on
// rows change nothing but focus and repainting.
//
// A window of the UI thread: rows added or changed on a worker thread must
// be handed to the UI thread first (the list takes no lock).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "platform/textfit.h"
#include "scanner/listview.h"

// The path cells are shortened in their middle.
using platform::ShortenMiddleToWidth;
using platform::ShortenPathToWidth;

// Cell kinds and alignments.
enum : int { kVulCellText = 0, kVulCellLink = 1 };
enum : int { kVulAlignCenter = 0, kVulAlignRight = 1, kVulAlignLeft = 2 };

struct VulListCell {
  int kind = kVulCellText;
  int alignment = kVulAlignCenter;
  platform::CStringW text;
  COLORREF color = RGB(0, 0, 0);
};

struct VulListRow {
  DWORD flags = 0;  // 0 for every row of the program
  std::vector<VulListCell> cells;
  RECT rect = {0, 0, 0, 0};  // where it was last drawn
  bool pathShortened = false;  // its path cell was last drawn shortened
};

class CVulListCtrl : public IListParent, public CScrollListViewContainer {
 public:
  static constexpr int kDefaultRowHeight = 32;
  // The first cell starts this far right of the row; the row ends this far
  // left of the container's right edge.
  static constexpr int kFirstCellIndent = 15;
  static constexpr int kRowRightGap = 15;

  CVulListCtrl();

  // Widths above 0 only.
  void SetColumnWidth(int column, int width);
  int SetItemHeight(int height);
  void SetNotifyWindow(HWND wnd) { m_notifyWindow = wnd; }
  HWND GetNotifyWindow() const { return m_notifyWindow; }
  // Appends an empty row; the view goes back to its top. The new index.
  int AddItem(int reserved, DWORD flags, int reserved2);
  // The row's new cell count, or -1 for a row that does not exist.
  int AddCell(int row, LPCWSTR text, int kind, int alignment, BOOL trailingLink);
  // FALSE when the row or the cell does not exist.
  BOOL SetCellText(int row, int cell, LPCWSTR text, int kind, BOOL redraw);
  void DeleteAllItems();
  int GetItemCount() const { return int(m_rows.size()); }
  const VulListRow* GetRow(int row) const;
  // Where the cell's text goes in a row drawn at rowRect.
  RECT GetCellTextRect(const RECT& rowRect, int cell) const;
  int GetHoverRow() const { return m_hover; }
  int GetPressedRow() const { return m_pressed; }
  // The column whose texts are paths (-1: none, the start): a path too long
  // for its cell is shortened in its middle, so that its file name stays
  // in view (ShortenPathToWidth), and the row's tooltip holds it whole.
  void SetPathColumn(int column) { m_pathColumn = column; }

  // IListParent.
  void DrawItem(HDC dc, int row, const RECT& rect, BOOL pressed, BOOL hover, const RECT& area) override;
  void GetItemRect(RECT* out, int row, int width, int top) override;
  BOOL OnItemMouse(int row, int x, int y, UINT msg, const RECT& rect) override;
  BOOL GetItemTip(int row, platform::CStringW& tip) override;
  int GetTotalHeight(const RECT& client) override;
  void SetListView(CListViewMgr* view) override { m_view = view; }

 private:
  void UpdateItemCount();
  int ColumnWidth(int column) const;
  // A row outside the list repaints all of it, laid out again.
  void RepaintRow(int row);

  std::vector<VulListRow> m_rows;
  std::map<int, int> m_columnWidths;
  int m_rowHeight = kDefaultRowHeight;
  HWND m_notifyWindow = nullptr;
  CListViewMgr* m_view = nullptr;
  int m_hover = -1;
  int m_pressed = -1;
  int m_pathColumn = -1;
  HFONT m_font = nullptr;  // the font pool's
};
