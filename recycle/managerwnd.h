// The window of the quarantine manager recycle.exe: a plain Win32 window
// with the list of what the quarantine keeps (original place, threat name,
// time, size) and two buttons, restore and delete for good. Questions and
// messages go through two virtual operations, so that a test can answer
// them.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "platform/platform.h"
#include "recycle/quarantine.h"

class CRecycleWnd
    : public platform::CWindowImpl<CRecycleWnd, platform::CWindow,
                                   platform::CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0>> {
 public:
  DECLARE_WND_CLASS_EX(L"QuillonRecycle", CS_HREDRAW | CS_VREDRAW, COLOR_BTNFACE + 1)

  enum : int { kListId = 100, kRestoreId = 101, kDeleteId = 102, kStatusId = 103 };

  // The quarantine folder to show (holdbay's, DefaultQuarantineFolder()).
  explicit CRecycleWnd(const WCHAR* folder);
  ~CRecycleWnd() override;

  // The top-level window, not shown yet.
  HWND CreateMain();
  // With it set, closing the window ends the message loop.
  void SetQuitOnDestroy(bool on) { m_quitOnDestroy = on; }

  // Reads the folder again and shows it; the selection goes.
  void Reload();
  const std::vector<QuarantineItem>& Items() const { return m_items; }
  // The index in Items() of the selected row, or -1.
  int GetSelected() const;
  HWND List() const { return m_list; }
  // The tooltip that holds the whole text of the row under the pointer:
  // its threat name over that column, else its path.
  HWND ToolTip() const { return m_tip; }

  void RestoreSelected();
  void DeleteSelected();

  BEGIN_MSG_MAP(CRecycleWnd)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    COMMAND_ID_HANDLER(kRestoreId, OnRestore)
    COMMAND_ID_HANDLER(kDeleteId, OnDelete)
    NOTIFY_HANDLER(kListId, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_CODE_HANDLER(HDN_ITEMCHANGEDW, OnColumnChanged)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 protected:
  // IDYES or IDNO.
  virtual int Ask(const WCHAR* text);
  virtual void Tell(const WCHAR* text);

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRestore(WORD, WORD, HWND, BOOL&);
  LRESULT OnDelete(WORD, WORD, HWND, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnColumnChanged(int, LPNMHDR, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  void UpdateButtons();
  void Layout(int width, int height);
  // The threat names' column as wide as its widest name where the list
  // has the room, the original places' column the rest; then FitPaths.
  void FitColumns();
  // The original places shortened in their middle to their column.
  void FitPaths();
  // The list's mouse messages, for the tooltip.
  static LRESULT CALLBACK ListProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
  void PointerOnList(POINT client);
  // The tooltip's text: that of the entry's column (the name, or else the
  // path); none for index -1.
  void SetTip(int index, bool name);

  platform::CStringW m_folder;
  std::vector<QuarantineItem> m_items;
  HWND m_list = nullptr;
  HWND m_restore = nullptr;
  HWND m_delete = nullptr;
  HWND m_status = nullptr;
  HWND m_tip = nullptr;
  int m_tipRow = -1;         // the entry whose text the tooltip holds
  bool m_tipName = false;    // its threat name, rather than its path
  HFONT m_font = nullptr;
  bool m_quitOnDestroy = false;
};
