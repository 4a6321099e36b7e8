// The owner-drawn virtual list: a vertically scrolling window that keeps no
// content of its own but asks a row provider for every row's rectangle and
// drawing, and the container that holds such a list beside a skinned
// scroll bar, shown only when the rows do not fit. UI thread only.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "scanner/skinscrollbar.h"

class CListViewMgr;

// The row provider. Rectangles are in content coordinates (0 at the top of
// the first row).
class IListParent {
 public:
  // Draws one row into the list's off-screen device context; area is the
  // visible part of the content.
  virtual void DrawItem(HDC dc, int row, const RECT& rect, BOOL pressed, BOOL hover, const RECT& area) = 0;
  // The row's rectangle when it starts at top in a list of that width.
  virtual void GetItemRect(RECT* out, int row, int width, int top) = 0;
  // Mouse activity on a row (-1: none); x and y relative to the row's
  // top-left corner. TRUE when the provider took it.
  virtual BOOL OnItemMouse(int row, int x, int y, UINT msg, const RECT& rect) = 0;
  // The row's tooltip; FALSE for none.
  virtual BOOL GetItemTip(int row, platform::CStringW& tip) = 0;
  virtual int GetTotalHeight(const RECT& client) = 0;
  virtual void SetListView(CListViewMgr* view) = 0;

 protected:
  ~IListParent() = default;
};

struct ListViewItem {
  RECT rect = {0, 0, 0, 0};  // as the provider last gave it
  int dirty = 1;
};

// Posted to the parent after every scroll; nothing handles it.
constexpr UINT kListScrolledMessage = WM_APP + 0x3FF;

class CListViewMgr : public platform::CWindowImpl<CListViewMgr> {
 public:
  // No background brush: painting covers everything (WM_ERASEBKGND is 1).
  DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, nullptr)

  static constexpr int kInitialWheelLines = 3;

  // Sets the row records to count (all dirty), the content size from the
  // provider's total height, and the view back to the top.
  virtual void SetItemCount(int count, BOOL redraw);
  virtual void DoPaint(HDC dc);
  virtual void DrawItems(HDC dc, const RECT& area);
  // The row at the content point, or -1; x and y become relative to the
  // row's top-left corner and rect receives the row's rectangle.
  virtual int HitTest(int& x, int& y, RECT* rect);

  // SetItemCount with the current count, the scroll position kept.
  void RefreshLayout();
  void InvalidateItem(int row) { RedrawItem(row); }
  void RedrawItem(int row);
  void SetListParent(IListParent* provider);
  IListParent* GetListParent() const { return m_provider; }
  void SetScrollBarWindow(HWND bar) { m_scrollBar = bar; }
  // The skinned bar repaints from this window's scroll state.
  void RefreshScrollBar();
  BOOL NeedsScrollBar(const RECT& rect);
  int GetItemCount() const { return int(m_items.size()); }
  const ListViewItem* GetItem(int row) const;

  // The visible area in content coordinates, off-screen, white, rows drawn.
  void PaintList(HDC dc);

  // WTL's scroll step for one bar and code; pos is updated. TRUE when it
  // moved.
  BOOL DoScroll(int bar, int code, int& pos, int contentSize, int page, int line);

  int GetScrollOffset() const { return m_offset; }
  // Limited to what the content allows.
  void SetScrollOffset(int y, BOOL redraw);
  int GetContentHeight() const { return m_contentHeight; }
  int GetLineSize() const { return m_line; }
  int GetPageSize() const { return m_page; }
  UINT GetWheelLines() const { return m_wheelLines; }
  int GetPressedItem() const { return m_pressed; }
  int GetHoverItem() const { return m_hover; }
  HWND GetToolTip() const { return m_tip; }

  BEGIN_MSG_MAP(CListViewMgr)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnRelayToTip)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButton)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnButton)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnButton)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnButton)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
    MESSAGE_HANDLER(WM_NCCALCSIZE, OnNcCalcSize)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

 private:
  LRESULT OnRelayToTip(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnButton(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnVScroll(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSettingChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);

  // WTL's SetScrollSize: content size, line 1/100 and page 1/10 of it, the
  // scroll ranges with the client height as the page.
  void SetScrollSize(int width, int height, BOOL redraw, bool resetOffset);
  int ClientHeight() const;
  int MaxOffset() const;
  // Moves the view to y (already limited), scrolling the window content.
  void ScrollTo(int y);
  void ScrollContent(int from, int to);
  void AfterScroll();
  // Hover, tooltip and mouse-leave tracking for the pointer at a client
  // point.
  void PointerAt(POINT client);

  IListParent* m_provider = nullptr;
  int m_pressed = -1;
  int m_hover = -1;
  HWND m_tip = nullptr;
  int m_tipRow = -1;  // the row whose tip text the tooltip holds
  bool m_tracking = false;
  HWND m_scrollBar = nullptr;
  std::vector<ListViewItem> m_items;

  int m_offset = 0;
  int m_contentWidth = 0;
  int m_contentHeight = 0;
  int m_line = 1;
  int m_page = 1;
  UINT m_wheelLines = kInitialWheelLines;
  int m_wheelDelta = 0;
};

class CScrollListViewContainer : public platform::CWindowImpl<CScrollListViewContainer> {
 public:
  DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, COLOR_WINDOW + 1)

  static constexpr int kRightMargin = 6;

  void SetItemCount(int count, BOOL redraw);
  void InvalidateItem(int row) { m_listView.InvalidateItem(row); }
  void SetListParent(IListParent* provider) { m_listView.SetListParent(provider); }
  // The bar at the right edge when the rows do not fit, else hidden.
  void LayoutChildren();

  CListViewMgr& GetListView() { return m_listView; }
  CSkinScrollbar& GetScrollBar() { return m_scrollBar; }

  BEGIN_MSG_MAP(CScrollListViewContainer)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 protected:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  CSkinScrollbar m_scrollBar;
  CListViewMgr m_listView;
};
