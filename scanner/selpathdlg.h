// The folder picker of a custom scan: a skinned dialog built from layout
// 103 that hosts the checked folder tree. The tree's first level is filled
// on a thread of its own, so the dialog shows at once. On OK the paths of
// the checked items become the picked paths.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "scanner/foldertree.h"
#include "skinwin/skinwin.h"

enum : int {
  kIdPickerHeaderText = 1767,  // also the tree's control id
  kIdPickerTree = 1767,
  kIdPickerClose = 60001,
  kIdPickerStrong = 2000,
};

// The string table's text of the header.
inline constexpr int kStrPickerTitle = 1767;

class CSelPathDlg2 : public CLqDialogImpl<CSelPathDlg2>, public CQXRoundRectFrameHelper<CSelPathDlg2> {
 public:
  CSelPathDlg2();
  ~CSelPathDlg2() override;

  const std::vector<platform::CStringW>& GetSelectedPaths() const { return m_paths; }
  VelFolderTree& GetTree() { return m_tree; }
  HANDLE GetFillThread() const { return m_fillThread; }

  void OnOK();
  void OnCancel();
  // Stops a fill thread that still runs, destroys the tree window and ends
  // the dialog with the result.
  void CloseDialog(int result);

  BEGIN_MSG_MAP(CSelPathDlg2)
    MESSAGE_HANDLER(WM_NOTIFY, OnCommand)
    CHAIN_MSG_MAP(CLqDialogImpl<CSelPathDlg2>)
    CHAIN_MSG_MAP(CQXRoundRectFrameHelper<CSelPathDlg2>)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

 private:
  LRESULT OnCommand(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  void StopFillThread();

  VelFolderTree m_tree;
  std::vector<platform::CStringW> m_paths;
  HANDLE m_fillThread = nullptr;
  BOOL m_showFiles = TRUE;
};
