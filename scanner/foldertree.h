// The folder picker's tree of the shell namespace (Desktop, Computer,
// drives, folders and, with show files on, files): a superclassed system
// tree view whose items carry tri-state check images (1 unchecked, 2
// partly checked, 3 checked; 0 none). Checking an item checks everything
// below it and updates its ancestors. Also the shell item-id-list helpers
// the tree works with.
//
// Threads: the window belongs to the UI thread. InitTree may run on another
// thread: it works on the window only through sent messages, which the UI
// thread carries out, and stops between items once Cancel was called.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <vector>

#include "platform/platform.h"

// Item-id lists: cb-prefixed ids ending in a zero cb, allocated through
// the shell's task allocator.
UINT PidlGetSize(LPCITEMIDLIST list);
LPCITEMIDLIST NextItemId(LPCITEMIDLIST id);
// The first id and the 2 bytes after it (its terminator for a single id).
LPITEMIDLIST CopyChildItemId(LPCITEMIDLIST list);
// first (may be null) without its terminator, then second.
LPITEMIDLIST ConcatItemIdLists(LPCITEMIDLIST first, LPCITEMIDLIST second);
// Holder operations: the holder owns what it points to.
void AllocItemIdList(LPITEMIDLIST* holder, UINT size);
void CopyItemIdList(LPITEMIDLIST* holder, LPCITEMIDLIST list);
void FreeItemIdList(LPITEMIDLIST* holder);
// IShellFolder::GetDisplayNameOf into buffer (at least 260 units); 1 on
// success, 0 also when a wide name does not fit whole.
int GetItemDisplayName(IShellFolder* folder, LPCITEMIDLIST id, DWORD flags, WCHAR* buffer, int bufferUnits);
// The system image list index of the absolute list, or -1.
int GetSysIconIndex(LPCITEMIDLIST list, UINT flags);
void GetItemIcons(LPCITEMIDLIST list, TVITEMW* item);
// Orders tree items by their paths, code unit by code unit.
int CALLBACK CompareItemPaths(LPARAM data1, LPARAM data2, LPARAM sortValue);

// Switches WOW64 file-system redirection off for the calling thread while
// it lives; nothing outside WOW64.
class Wow64FsRedirectionGuard {
 public:
  Wow64FsRedirectionGuard();
  ~Wow64FsRedirectionGuard();
  Wow64FsRedirectionGuard(const Wow64FsRedirectionGuard&) = delete;
  Wow64FsRedirectionGuard& operator=(const Wow64FsRedirectionGuard&) = delete;

 private:
  void* m_old = nullptr;
  bool m_disabled = false;
};

// One per tree item, in its lParam, owned by the tree.
struct FolderTreeItem {
  platform::CStringW path;           // the parsing name
  LPITEMIDLIST ownId = nullptr;      // relative to the parent folder
  LPITEMIDLIST absoluteList = nullptr;  // from the Desktop
  FolderTreeItem() = default;
  ~FolderTreeItem();
  FolderTreeItem(const FolderTreeItem&) = delete;
  FolderTreeItem& operator=(const FolderTreeItem&) = delete;
};

// The Computer folder's parsing name.
inline constexpr WCHAR kComputerFolderPath[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
// Sent to the tree's parent for every change of a check state: WPARAM the
// item, LPARAM the new state.
inline constexpr UINT kCheckStateChangedMessage = WM_USER + 103;
// The state images: a strip of four 16 x 13 images, magenta transparent.
inline constexpr UINT kCheckStateBitmapId = 1018;

enum : int { kCheckNone = 0, kCheckOff = 1, kCheckPartly = 2, kCheckOn = 3 };

class VelFolderTree : public platform::CWindowImpl<VelFolderTree> {
 public:
  DECLARE_WND_SUPERCLASS(L"QuillonFolderTree", WC_TREEVIEWW)

  VelFolderTree();
  ~VelFolderTree() override;

  // Fills the tree with the Desktop's children and expands the first.
  void InitTree();
  // Thread body for InitTree (param: the tree).
  static DWORD WINAPI Populate(void* tree);
  // InitTree ends before its next item.
  void Cancel() { InterlockedExchange(&m_cancel, 1); }

  BOOL GetCheckState(HTREEITEM item, int& state);
  BOOL SetCheckState(HTREEITEM item, int state, BOOL propagateDown);
  // 1 when a checked item exists (list replaced), else 0 (list untouched).
  BOOL GetCheckedPaths(std::vector<platform::CStringW>& list);
  platform::CStringW GetItemPath(HTREEITEM item);
  void SetShowFiles(BOOL on) { m_showFiles = on; }
  void SetFillOnCreate(BOOL on) { m_fillOnCreate = on; }
  BOOL GetShowFiles() const { return m_showFiles; }

  HTREEITEM FindFirstChecked();
  HTREEITEM FindNextChecked(HTREEITEM item);

  BEGIN_MSG_MAP(VelFolderTree)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClick(NMHDR* header, BOOL& handled);
  LRESULT OnItemExpandingW(NMTREEVIEWW* info);
  LRESULT OnItemExpandingA(NMTREEVIEWA* info);
  LRESULT OnDeleteItemW(NMTREEVIEWW* info);
  LRESULT OnDeleteItemA(NMTREEVIEWA* info);
  LRESULT ExpandOnce(HTREEITEM item, UINT state, LPARAM data);

  HRESULT EnumChildren(IShellFolder* folder, LPCITEMIDLIST parentList, HTREEITEM parent);
  HRESULT InsertFolderItem(IShellFolder* folder, LPCITEMIDLIST parentList, LPCITEMIDLIST child, BOOL hasChildren,
                           HTREEITEM parent);
  void MarkNoChildren(HTREEITEM item);
  void SetChildrenState(HTREEITEM item, int state);
  void UpdateParentState(HTREEITEM item, int state);
  BOOL SetStateImage(HTREEITEM item, int state);
  void NotifyParent(HTREEITEM item, int state);
  void Toggle(HTREEITEM item);
  FolderTreeItem* DataOf(HTREEITEM item);
  HTREEITEM Child(HTREEITEM item);
  HTREEITEM Next(HTREEITEM item);
  HTREEITEM Previous(HTREEITEM item);
  HTREEITEM Parent(HTREEITEM item);
  // The item after item in a pre-order walk that skips item's sub-items.
  HTREEITEM NextSkippingChildren(HTREEITEM item);
  HTREEITEM FindCheckedFrom(HTREEITEM item);
  void FreeAllItemData(HTREEITEM first);

  UINT m_lastHitFlags = 0;
  BOOL m_showFiles = FALSE;
  BOOL m_fillOnCreate = TRUE;
  HIMAGELIST m_stateImages = nullptr;
  volatile LONG m_cancel = 0;
};
