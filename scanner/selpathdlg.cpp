/*
 * Ties the life of the tree window to that of the thread that fills it. OnInitDialog creates the
 * tree and then starts the thread, OnCommand turns clicks of the skin into OnOK or OnCancel, and
 * both end in CloseDialog. The thread is given a pointer to m_tree, so StopFillThread has to run
 * before the tree window or the dialog object goes.
 */
#include "scanner/selpathdlg.h"

#include "scanner/startup.h"

using platform::CStringW;

CSelPathDlg2::CSelPathDlg2() : CLqDialogImpl<CSelPathDlg2>(kPickerLayoutId) {}

CSelPathDlg2::~CSelPathDlg2() {
  StopFillThread();
  if (m_tree.m_hWnd && ::IsWindow(m_tree.m_hWnd)) m_tree.DestroyWindow();
}

LRESULT CSelPathDlg2::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_showFiles) SetItemText(kIdPickerHeaderText, LqString::TextOf(kStrPickerTitle));
  m_tree.SetFillOnCreate(FALSE);
  m_tree.SetShowFiles(TRUE);
  m_tree.Create(GetViewHwnd(), nullptr, nullptr,
                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TVS_HASBUTTONS | TVS_HASLINES |
                    TVS_LINESATROOT | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS,
                0, kIdPickerTree);
  if (m_tree.m_hWnd) m_fillThread = CreateThread(nullptr, 0, VelFolderTree::Populate, &m_tree, 0, nullptr);
  return 0;
}

// Receives WM_NOTIFY; handled stays FALSE for what is not a known click, so the chained message
// maps still get it.
LRESULT CSelPathDlg2::OnCommand(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* click = reinterpret_cast<const LqNmClick*>(lp);
  handled = FALSE;
  if (!click || click->hdr.idFrom != LqViewCtrlId || click->hdr.code != LqNotifyClick) return 0;
  switch (click->cmdId) {
    case 1:
      OnOK();
      break;
    case 2:
    case kIdPickerClose:
      OnCancel();
      break;
    default:
      return 0;
  }
  handled = TRUE;
  return 0;
}

void CSelPathDlg2::OnOK() {
  m_paths.clear();
  // Read while the tree window still exists; CloseDialog destroys it.
  m_tree.GetCheckedPaths(m_paths);
  CloseDialog(1);
}

void CSelPathDlg2::OnCancel() { CloseDialog(2); }

void CSelPathDlg2::StopFillThread() {
  if (!m_fillThread) return;
  // A wait of 0 only asks whether the thread has already ended.
  if (WaitForSingleObject(m_fillThread, 0) == WAIT_TIMEOUT) {
    m_tree.Cancel();
    // The fill thread works on the tree through messages sent to this
    // thread: carry them out while it finishes its current item.
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &m_fillThread, FALSE, INFINITE, QS_SENDMESSAGE);
      // WAIT_OBJECT_0 means the thread ended, one more a sent message is waiting; a failed wait
      // leaves the loop too.
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    Sleep(200);
  }
  CloseHandle(m_fillThread);
  m_fillThread = nullptr;
}

void CSelPathDlg2::CloseDialog(int result) {
  StopFillThread();
  if (m_tree.m_hWnd && ::IsWindow(m_tree.m_hWnd)) m_tree.DestroyWindow();
  EndDialog(result);
}
