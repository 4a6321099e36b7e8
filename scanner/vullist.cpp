/*
 * Keeps the rows in a vector and answers the list view's calls for their height, rectangle,
 * drawing, mouse messages and tooltip. AddItem and DeleteAllItems pass the new row count on to the
 * view, while AddCell only fills the row and asks for no repaint. Drawing also leaves results
 * behind: DrawItem notes whether a path was shortened, and GetItemTip relies on that note. Column
 * widths and the row height are merely stored, so they belong before the first row.
 */
#include "scanner/vullist.h"

#include "skinwin/fonts.h"

using platform::CStringW;

// Makes the list its own row provider, so the view's IListParent calls come back to this object.
CVulListCtrl::CVulListCtrl() {
  SetListParent(this);
}

// The pointer leads into m_rows and is good only until the next AddItem or DeleteAllItems, which
// may move or destroy the rows.
const VulListRow* CVulListCtrl::GetRow(int row) const {
  return row >= 0 && row < GetItemCount() ? &m_rows[size_t(row)] : nullptr;
}

// A width once set can be replaced but not taken back, because 0 is ignored as well.
void CVulListCtrl::SetColumnWidth(int column, int width) {
  if (width > 0) m_columnWidths[column] = width;
}

// 0 stands for a column without a width; find keeps the lookup from adding an entry to the map.
int CVulListCtrl::ColumnWidth(int column) const {
  auto it = m_columnWidths.find(column);
  return it == m_columnWidths.end() ? 0 : it->second;
}

int CVulListCtrl::SetItemHeight(int height) {
  int old = m_rowHeight;
  m_rowHeight = height;
  return old;
}

void CVulListCtrl::UpdateItemCount() {
  // Keeps the view's count equal to m_rows. It also sends the view back to its top.
  SetItemCount(GetItemCount(), TRUE);
}

// The row is stored before the view hears of the new count, so a request for it finds it. Until
// AddCell is called it has no cells and draws nothing.
int CVulListCtrl::AddItem(int, DWORD flags, int) {
  VulListRow row;
  row.flags = flags;
  m_rows.push_back(row);
  UpdateItemCount();
  return GetItemCount() - 1;
}

// Answers a count, not an index: the first cell gives 1, yet SetCellText reaches it as cell 0.
int CVulListCtrl::AddCell(int row, LPCWSTR text, int kind, int alignment, BOOL) {
  if (row < 0 || row >= GetItemCount()) return -1;
  VulListCell cell;
  cell.kind = kind;
  cell.alignment = alignment;
  cell.text = text;
  std::vector<VulListCell>& cells = m_rows[size_t(row)].cells;
  cells.push_back(cell);
  return int(cells.size());
}

BOOL CVulListCtrl::SetCellText(int row, int cell, LPCWSTR text, int kind, BOOL redraw) {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  std::vector<VulListCell>& cells = m_rows[size_t(row)].cells;
  if (cell < 0 || cell >= int(cells.size())) return FALSE;
  cells[size_t(cell)].kind = kind;
  cells[size_t(cell)].text = text;
  if (redraw) InvalidateItem(row);
  return TRUE;
}

void CVulListCtrl::DeleteAllItems() {
  m_rows.clear();
  // Both are row numbers and would point at rows that no longer exist.
  m_hover = m_pressed = -1;
  // The list view would otherwise go on asking for rows that are gone and
  // keep the old scroll range until the next row arrives.
  if (IsWindow()) UpdateItemCount();
}

// ---- rows ----

void CVulListCtrl::GetItemRect(RECT* out, int row, int width, int top) {
  RECT client = {0, 0, 0, 0};
  // Uses the container's own client width, so a row keeps its width whether or not the scroll bar
  // shows.
  if (m_hWnd) ::GetClientRect(m_hWnd, &client);
  *out = RECT{0, top, client.right - client.left - kRowRightGap, top + m_rowHeight};
}

int CVulListCtrl::GetTotalHeight(const RECT&) {
  if (m_rowHeight == 0) return 0;
  return GetItemCount() * m_rowHeight;
}

RECT CVulListCtrl::GetCellTextRect(const RECT& rowRect, int cell) const {
  RECT rc = rowRect;
  for (int c = 0; c < cell; ++c) rc.left += ColumnWidth(c);
  const int width = ColumnWidth(cell);
  // The right edge is taken from the column's start before the indent is added. Column 0 of 490
  // thus ends at 470, not 485, and leaves 470 - 17 = 453 pixels for text.
  if (width > 0) rc.right = rc.left + width;
  if (cell == 0) rc.left += kFirstCellIndent;
  rc.left += 2;
  rc.right -= 20;
  return rc;
}

void CVulListCtrl::DrawItem(HDC dc, int row, const RECT& rect, BOOL, BOOL, const RECT&) {
  if (row < 0 || row >= GetItemCount()) return;
  VulListRow& r = m_rows[size_t(row)];
  r.rect = rect;
  // Fetched at the first drawing and then kept; it belongs to the font pool and must not be
  // deleted here.
  if (!m_font) m_font = LqFontPool::Instance().GetFont(0);
  platform::CSelectScope font(dc, m_font);
  // Transparent, so that the view's background stays visible behind the letters. The mode and the
  // text colour are put back at the end because the DC is the caller's.
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = ::GetTextColor(dc);
  for (size_t i = 0; i < r.cells.size(); ++i) {
    const VulListCell& cell = r.cells[i];
    RECT rc = GetCellTextRect(rect, int(i));
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an & in a file name
    // from turning into an underline.
    UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
    if (cell.alignment == kVulAlignLeft) format |= DT_LEFT;
    else if (cell.alignment == kVulAlignRight) format |= DT_RIGHT;
    else format |= DT_CENTER;
    ::SetTextColor(dc, cell.color);
    if (int(i) == m_pathColumn) {
      // Measures with the font selected above, so the widths match what DrawTextW will draw.
      auto width = [dc](const CStringW& text) {
        SIZE size = {0, 0};
        ::GetTextExtentPoint32W(dc, text, text.GetLength(), &size);
        return int(size.cx);
      };
      const CStringW shown = ShortenPathToWidth(cell.text, rc.right - rc.left, width);
      // Renewed at each drawing, so a path that fits again after a change of text or width loses
      // its tooltip.
      r.pathShortened = shown != cell.text;
      ::DrawTextW(dc, shown, shown.GetLength(), &rc, format);
      continue;
    }
    ::DrawTextW(dc, cell.text, cell.text.GetLength(), &rc, format);
  }
  ::SetTextColor(dc, oldColor);
  ::SetBkMode(dc, oldMode);
}

BOOL CVulListCtrl::GetItemTip(int row, CStringW& tip) {
  const VulListRow* r = GetRow(row);
  // A row not drawn yet has no tip. The cell count is checked as well, since the path column may
  // have been changed after the row was drawn.
  if (!r || !r->pathShortened || m_pathColumn < 0 || size_t(m_pathColumn) >= r->cells.size()) return FALSE;
  tip = r->cells[size_t(m_pathColumn)].text;
  return TRUE;
}

void CVulListCtrl::RepaintRow(int row) {
  if (row >= 0 && row < GetItemCount()) {
    InvalidateItem(row);
    return;
  }
  LayoutChildren();
  // m_view stays null until SetListView has been called.
  if (m_view) m_view->RefreshLayout();
}

BOOL CVulListCtrl::OnItemMouse(int row, int, int, UINT msg, const RECT&) {
  switch (msg) {
    case WM_MOUSEMOVE: {
      m_hover = row;
      bool whole = false;
      // Near either end of the list this range leaves it: with 5 rows, row 2 covers -1 to 4, and
      // the -1 leads to a full repaint.
      for (int i = row - 3; i <= row + 2; ++i) {
        if (i >= 0 && i < GetItemCount()) InvalidateItem(i);
        else whole = true;
      }
      // Once is enough: every row outside the list asks for the same.
      if (whole) RepaintRow(-1);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      if (m_pressed != 0) RepaintRow(m_pressed - 1);
      m_pressed = row;
      // The focus goes to the container's window, not to the list view inside it, and only if it
      // is not there already.
      if (msg == WM_LBUTTONDOWN && m_hWnd && ::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
      return TRUE;
    case WM_MOUSELEAVE:
      m_hover = -1;
      RepaintRow(-1);
      return TRUE;
    default:
      return FALSE;
  }
}
