/*
 * Fills a tree-view control with the shell's folders, lazily, and keeps a check state on its items
 * from which the chosen paths are read. InitTree lists the desktop level; an item's children are
 * listed on its first expansion, when ExpandOnce binds to its folder and calls EnumChildren, which
 * calls InsertFolderItem per child. The control's lParam owns each item's FolderTreeItem until a
 * deletion notice or FreeAllItemData frees it. SetCheckState spreads a change down and up the
 * tree, and GetCheckedPaths relies on the states that leaves. The item-id lists that the items
 * keep come from one shell allocator.
 */
#include "scanner/foldertree.h"

#include <shlwapi.h>

#include <new>

#include "scanner/scanmanager.h"

using platform::CStringW;

namespace {

// The allocator is fetched once, on first use. A failure is kept as well: from then on each call
// gives null, which the list functions below test for.
IMalloc* ShellAllocator() {
  static IMalloc* allocator = [] {
    IMalloc* m = nullptr;
    if (FAILED(SHGetMalloc(&m))) m = nullptr;
    return m;
  }();
  return allocator;
}

bool IsDriveOrNetworkPath(const WCHAR* path) { return IsPathOnDriveOrShare(path) != FALSE; }

// A path of the Win32 file or device namespace ("\\?\unix\" is Wine's
// name of the host's whole file system), which names neither a drive nor a
// share: what a scan covers is offered, nothing beyond it.
bool IsBeyondTheDrives(const WCHAR* path) {
  return path[0] == L'\\' && path[1] == L'\\' && !IsPathOnDriveOrShare(path);
}

// Shell folders that are no part of the file system and are never listed.
const WCHAR* const kLeftOutPaths[] = {
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}",
    L"::{26EE0668-A00A-44D7-9371-BEB064C98683}",
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{4E8FF3DB-44A0-432D-9B28-F0627DD970D8}",
};
// EnumChildren compares these only with items that are not in the file system, so a real directory
// is not dropped by this table.
const int kExcludedFolders[] = {CSIDL_BITBUCKET, CSIDL_CONTROLS, CSIDL_PRINTERS, CSIDL_NETWORK, CSIDL_NETHOOD};

// Restores the cursor it found, so instances may nest: EnumChildren shows its own inside the one
// of InitTree or ExpandOnce.
class WaitCursor {
 public:
  WaitCursor() : m_old(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(m_old); }

 private:
  HCURSOR m_old;
};

}  // namespace

// Item-id lists.

UINT PidlGetSize(LPCITEMIDLIST list) {
  // Null counts as 0 bytes and an empty list as 2, its terminator alone. Ids of 20 and 30 bytes
  // give 20 + 30 + 2 = 52. Callers that subtract the terminator must therefore rule out null
  // first.
  if (!list) return 0;
  UINT size = sizeof(USHORT);
  for (LPCITEMIDLIST id = list; id->mkid.cb; id = reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(id) + id->mkid.cb))
    size += id->mkid.cb;
  return size;
}

// After the last id this gives a pointer to the terminator, not null; only the call after that
// gives null. A loop must test mkid.cb as well.
LPCITEMIDLIST NextItemId(LPCITEMIDLIST id) {
  if (!id || id->mkid.cb == 0) return nullptr;
  return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(id) + id->mkid.cb);
}

LPITEMIDLIST CopyChildItemId(LPCITEMIDLIST list) {
  if (!list || !ShellAllocator()) return nullptr;
  // For a first id of 20 bytes, 22 are allocated and copied. Reading the two extra bytes stays
  // within the list, since an id is followed by another id or by the terminator. An empty list
  // gives a copy that is empty too.
  const UINT cb = list->mkid.cb;
  auto* copy = static_cast<BYTE*>(ShellAllocator()->Alloc(cb + sizeof(USHORT)));
  if (!copy) return nullptr;
  CopyMemory(copy, list, cb + sizeof(USHORT));
  // The two bytes after a single id are its terminator; after the first of
  // several they are the next id's size, which must not survive here.
  copy[cb] = copy[cb + 1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(copy);
}

// The caller owns the result. Either list may be null and counts as empty; with both null the
// result is a bare terminator.
LPITEMIDLIST ConcatItemIdLists(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  if (!ShellAllocator()) return nullptr;
  // The first list loses its terminator, which would otherwise end the joined list before the
  // second. Lists of 22 and 32 bytes give 20 + 32 = 52.
  const UINT firstSize = first ? PidlGetSize(first) - sizeof(USHORT) : 0;
  const UINT secondSize = second ? PidlGetSize(second) : sizeof(USHORT);
  auto* list = static_cast<BYTE*>(ShellAllocator()->Alloc(firstSize + secondSize));
  if (!list) return nullptr;
  if (firstSize) CopyMemory(list, first, firstSize);
  if (second)
    CopyMemory(list + firstSize, second, secondSize);
  else
    list[firstSize] = list[firstSize + 1] = 0;
  return reinterpret_cast<LPITEMIDLIST>(list);
}

// The new block is obtained before the old list is freed, so a failed allocation leaves the holder
// as it was. Zeroed bytes read as an empty list until the caller fills them. The size must be at
// least that of a terminator for this to hold.
void AllocItemIdList(LPITEMIDLIST* holder, UINT size) {
  if (!holder || !ShellAllocator()) return;
  void* block = ShellAllocator()->Alloc(size);
  if (!block) return;
  ZeroMemory(block, size);
  FreeItemIdList(holder);
  *holder = static_cast<LPITEMIDLIST>(block);
}

// Unlike AllocItemIdList, this frees the old list first: the holder ends up null when list is null
// or the allocation fails. For the same reason list must not be the one the holder already points
// to.
void CopyItemIdList(LPITEMIDLIST* holder, LPCITEMIDLIST list) {
  if (!holder) return;
  FreeItemIdList(holder);
  const UINT size = PidlGetSize(list);
  if (size == 0) return;
  AllocItemIdList(holder, size);
  if (*holder) CopyMemory(*holder, list, size);
}

// The holder is set to null, so freeing it again does nothing.
void FreeItemIdList(LPITEMIDLIST* holder) {
  if (!holder || !*holder) return;
  if (ShellAllocator()) ShellAllocator()->Free(*holder);
  *holder = nullptr;
}

// Answers 1 with the name in buffer, 0 when there is none. A name that came as an allocated string
// is freed here, whether or not it fits.
int GetItemDisplayName(IShellFolder* folder, LPCITEMIDLIST id, DWORD flags, WCHAR* buffer, int bufferUnits) {
  if (!folder || !buffer || bufferUnits <= 0) return 0;
  buffer[0] = 0;
  STRRET name = {};
  if (FAILED(folder->GetDisplayNameOf(id, flags, &name))) return 0;
  if (name.uType == STRRET_WSTR) {
    // The zeroed STRRET already reads as STRRET_WSTR, so a folder that reports success without
    // filling it in ends here, as a failure.
    if (!name.pOleStr) return 0;
    // A name cut to the buffer would be another path: none is better.
    const bool fits = lstrlenW(name.pOleStr) < bufferUnits;
    if (fits) lstrcpynW(buffer, name.pOleStr, bufferUnits);
    CoTaskMemFree(name.pOleStr);
    return fits ? 1 : 0;
  }
  // The other kinds hold the name inside the STRRET or as an offset into id, which is why id is
  // passed along.
  return SUCCEEDED(StrRetToBufW(&name, id, buffer, UINT(bufferUnits < 256 ? bufferUnits : 256))) ? 1 : 0;
}

int GetSysIconIndex(LPCITEMIDLIST list, UINT flags) {
  SHFILEINFOW info = {};
  // SHGFI_PIDL makes the shell take the first argument as an item-id list; without it the same
  // pointer would be read as a path string.
  if (!SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof(info), SHGFI_PIDL | SHGFI_SYSICONINDEX | flags))
    return -1;
  return info.iIcon;
}

void GetItemIcons(LPCITEMIDLIST list, TVITEMW* item) {
  item->iImage = GetSysIconIndex(list, SHGFI_SMALLICON);
  item->iSelectedImage = GetSysIconIndex(list, SHGFI_SMALLICON | SHGFI_OPENICON);
  // Added to the mask, not assigned, so the caller must have set its own mask bits before the
  // call.
  item->mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
}

// Orders by code unit, so case counts: "C:\B" comes before "C:\a" (0x42 < 0x61). A path that is
// the beginning of another comes first, because its terminating 0 is the smaller unit. Missing
// data compares as an empty path.
int CALLBACK CompareItemPaths(LPARAM data1, LPARAM data2, LPARAM) {
  const auto* a = reinterpret_cast<const FolderTreeItem*>(data1);
  const auto* b = reinterpret_cast<const FolderTreeItem*>(data2);
  const WCHAR* p = a ? a->path.GetString() : L"";
  const WCHAR* q = b ? b->path.GetString() : L"";
  for (;; ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    if (!*p) return 0;
  }
}

// WOW64 redirection.

Wow64FsRedirectionGuard::Wow64FsRedirectionGuard() {
  // Both functions are looked up at run time, so a system without them just leaves the guard idle.
  // Redirection matters for a 32-bit process on 64-bit Windows, which would see another folder's
  // content under System32.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto isWow64 = reinterpret_cast<BOOL(WINAPI*)(HANDLE, PBOOL)>(GetProcAddress(kernel, "IsWow64Process"));
  auto disable = reinterpret_cast<BOOL(WINAPI*)(void**)>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
  BOOL wow64 = FALSE;
  if (!isWow64 || !disable || !isWow64(GetCurrentProcess(), &wow64) || !wow64) return;
  m_disabled = disable(&m_old) != FALSE;
}

// Redirection is a setting of the calling thread, so the guard must end on the thread that created
// it. It reverts only what the constructor really disabled, with the old value kept in m_old.
Wow64FsRedirectionGuard::~Wow64FsRedirectionGuard() {
  if (!m_disabled) return;
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto revert = reinterpret_cast<BOOL(WINAPI*)(void*)>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
  if (revert) revert(m_old);
}

// Frees both lists, so a plain delete is enough on the failure paths of InsertFolderItem and in
// the deletion handlers.
FolderTreeItem::~FolderTreeItem() {
  FreeItemIdList(&ownId);
  FreeItemIdList(&absoluteList);
}

// The tree.

VelFolderTree::VelFolderTree() = default;

VelFolderTree::~VelFolderTree() {
  // A tree view does not destroy its state image list, so its creator must. The other list
  // InitTree sets is the system's and is left alone.
  if (m_stateImages) ImageList_Destroy(m_stateImages);
}

// Has the form of a thread's start routine; the tree passed in must outlive the run.
DWORD WINAPI VelFolderTree::Populate(void* tree) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  static_cast<VelFolderTree*>(tree)->InitTree();
  // Only a successful CoInitializeEx is balanced. S_FALSE, for COM already initialised on this
  // thread, counts as success and needs its CoUninitialize too.
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void VelFolderTree::InitTree() {
  LPITEMIDLIST desktopList = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktopList))) desktopList = nullptr;
  SHFILEINFOW info = {};
  // With SHGFI_SYSICONINDEX the return value is the system image list itself, the one that the
  // indexes of GetSysIconIndex refer to.
  auto systemImages = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(
      reinterpret_cast<LPCWSTR>(desktopList), 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_SMALLICON));
  // Created once and kept for later calls. The bitmap is cut into images 16 pixels wide, magenta
  // being the transparent colour; a check state is the index of its image.
  if (!m_stateImages)
    m_stateImages = ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kCheckStateBitmapId), 16, 1,
                                         RGB(0xFF, 0x00, 0xFF), IMAGE_BITMAP, 0);
  SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(m_stateImages));
  SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(systemImages));
  IShellFolder* desktop = nullptr;
  if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && desktop) {
    {
      // The block ends the wait cursor before the expansion below, which shows its own.
      WaitCursor wait;
      EnumChildren(desktop, desktopList, TVI_ROOT);
    }
    desktop->Release();
    HTREEITEM first = Child(TVI_ROOT);
    // The expansion raises the expanding notice, through which ExpandOnce lists the first item's
    // children.
    if (first && !m_cancel) SendMessage(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(first));
  }
  // Freed last, because EnumChildren joins it with the child ids; the items hold joined copies,
  // not this list.
  if (desktopList) CoTaskMemFree(desktopList);
}

// parentList is the folder's list counted from the desktop and is only borrowed. The result tells
// whether the enumeration could start; a child that InsertFolderItem refuses does not change it.
HRESULT VelFolderTree::EnumChildren(IShellFolder* folder, LPCITEMIDLIST parentList, HTREEITEM parent) {
  if (!folder) return E_POINTER;
  Wow64FsRedirectionGuard guard;
  IEnumIDList* items = nullptr;
  HRESULT hr = folder->EnumObjects(m_hWnd, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN | SHCONTF_INIT_ON_FIRST_NEXT,
                                   &items);
  if (FAILED(hr) || !items) {
    if (!Child(parent)) MarkNoChildren(parent);
    return hr;
  }
  WaitCursor wait;
  LPITEMIDLIST excluded[sizeof(kExcludedFolders) / sizeof(kExcludedFolders[0])] = {};
  for (size_t i = 0; i < sizeof(kExcludedFolders) / sizeof(kExcludedFolders[0]); ++i)
    if (FAILED(SHGetSpecialFolderLocation(nullptr, kExcludedFolders[i], &excluded[i]))) excluded[i] = nullptr;
  LPITEMIDLIST id = nullptr;
  ULONG fetched = 0;
  // Each id fetched belongs to this loop and is freed at its end. m_cancel is looked at between
  // items, so a cancelled listing keeps the items already inserted.
  while (!m_cancel && items->Next(1, &id, &fetched) == S_OK && id) {
    // GetAttributesOf takes the mask as its question and overwrites it with the answer. With 0
    // after a failure, neither branch below inserts the item.
    SFGAOF attributes = SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FOLDER;
    LPCITEMIDLIST one = id;
    if (FAILED(folder->GetAttributesOf(1, &one, &attributes))) attributes = 0;
    bool skip = false;
    if (!(attributes & SFGAO_FILESYSTEM))
      for (LPITEMIDLIST special : excluded)
        if (special && ILIsEqual(id, special)) skip = true;
    if (!skip) {
      // With files shown, a folder gets an expand button whatever it holds, as files would be
      // listed too. Without them it gets one only when it has subfolders: a folder holding files
      // alone has a button in the first mode and none in the second.
      if (m_showFiles) {
        if (attributes & (SFGAO_FILESYSTEM | SFGAO_FOLDER))
          InsertFolderItem(folder, parentList, id, (attributes & SFGAO_FOLDER) != 0, parent);
      } else if (attributes & SFGAO_FOLDER) {
        InsertFolderItem(folder, parentList, id, (attributes & SFGAO_HASSUBFOLDER) != 0, parent);
      }
    }
    CoTaskMemFree(id);
    id = nullptr;
  }
  items->Release();
  for (LPITEMIDLIST special : excluded)
    if (special) CoTaskMemFree(special);
  // The parent may have been given a button for children that were all left out; without this it
  // would open onto nothing.
  if (!Child(parent)) MarkNoChildren(parent);
  return hr;
}

HRESULT VelFolderTree::InsertFolderItem(IShellFolder* folder, LPCITEMIDLIST parentList, LPCITEMIDLIST child,
                                        BOOL hasChildren, HTREEITEM parent) {
  // Until the control accepts the item, data belongs to this function, and each early return
  // deletes it. Afterwards the item owns it.
  auto* data = new (std::nothrow) FolderTreeItem;
  if (!data) return E_FAIL;
  WCHAR name[1300];
  // A parsing name of 1300 characters or more does not fit with its terminator, and the item is
  // then left out.
  if (!GetItemDisplayName(folder, child, SHGDN_FORPARSING, name, 1300)) {
    delete data;
    return E_FAIL;
  }
  data->path = name;
  // The list from the desktop lets ExpandOnce bind to the folder without walking up through its
  // parents.
  data->absoluteList = ConcatItemIdLists(parentList, child);
  data->ownId = CopyChildItemId(child);
  bool leftOut = false;
  // Shell paths are GUIDs, whose letters the shell may give in either case
  // (Wine's are lower case).
  for (const WCHAR* path : kLeftOutPaths) leftOut = leftOut || data->path.CompareNoCase(path) == 0;
  leftOut = leftOut || IsBeyondTheDrives(data->path);
  // Code units, not the locale's collation, which would also match
  // ".ZIP" variants that differ only in ignorable characters.
  if (!m_showFiles && platform::CStringW(PathFindExtensionW(data->path)) == L".zip") leftOut = true;
  if (leftOut) {
    delete data;
    return E_FAIL;
  }
  // 2600 bytes of display name.
  WCHAR text[1300] = {};
  GetItemDisplayName(folder, child, SHGDN_NORMAL, text, 1300);

  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  TVITEMW& item = insert.item;
  item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
  item.pszText = text;
  GetItemIcons(data->absoluteList, &item);
  item.lParam = reinterpret_cast<LPARAM>(data);
  if (hasChildren) {
    item.mask |= TVIF_CHILDREN;
    item.cChildren = 1;
  }
  item.stateMask = TVIS_STATEIMAGEMASK;
  item.state = 0;
  int initial = kCheckOff;
  int parentState = 0;
  // Children appear only on expansion, perhaps long after their parent was ticked; they then start
  // ticked, or the tree would show less than was chosen.
  if (parent != TVI_ROOT && GetCheckState(parent, parentState) && parentState == kCheckOn) initial = kCheckOn;
  auto inserted = reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  if (!inserted) {
    delete data;
    return E_FAIL;
  }
  // Only now, because SetCheckState finds the path through the item's data, and that may take the
  // check box away. Nothing lies below a new item, so there is nothing to spread down.
  SetCheckState(inserted, initial, FALSE);
  return S_OK;
}

void VelFolderTree::MarkNoChildren(HTREEITEM item) {
  if (!item || item == TVI_ROOT) return;
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
  tv.hItem = item;
  tv.cChildren = 0;
  SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

// The pointer is borrowed: it is good only as long as the item exists.
FolderTreeItem* VelFolderTree::DataOf(HTREEITEM item) {
  if (!item || item == TVI_ROOT) return nullptr;
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_PARAM;
  tv.hItem = item;
  if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<FolderTreeItem*>(tv.lParam);
}

HTREEITEM VelFolderTree::Child(HTREEITEM item) {
  // Null and TVI_ROOT both mean the top level, so a null handle gives the first root item, not an
  // empty answer. Walks must test their handle before calling this.
  if (item == TVI_ROOT || !item) return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_ROOT, 0));
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
}
HTREEITEM VelFolderTree::Next(HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
}
HTREEITEM VelFolderTree::Previous(HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_PREVIOUS, reinterpret_cast<LPARAM>(item)));
}
HTREEITEM VelFolderTree::Parent(HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
}

CStringW VelFolderTree::GetItemPath(HTREEITEM item) {
  FolderTreeItem* data = DataOf(item);
  return data ? data->path : CStringW();
}

// On FALSE, state keeps its old value, so callers set it beforehand.
BOOL VelFolderTree::GetCheckState(HTREEITEM item, int& state) {
  if (!item || item == TVI_ROOT) return FALSE;
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_STATE;
  tv.hItem = item;
  tv.stateMask = TVIS_STATEIMAGEMASK;
  if (!SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return FALSE;
  // The state image index sits in bits 12 to 15: 0x2000 gives 2.
  state = int((tv.state & TVIS_STATEIMAGEMASK) >> 12);
  return TRUE;
}

// Changes this one item, without spreading the state or telling the parent window.
BOOL VelFolderTree::SetStateImage(HTREEITEM item, int state) {
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_STATE;
  tv.hItem = item;
  tv.stateMask = TVIS_STATEIMAGEMASK;
  tv.state = INDEXTOSTATEIMAGEMASK(state);
  return SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv)) != 0;
}

// Sent, not posted: the parent window handles it before the walk goes on. Since the walks keep
// using their item handles afterwards, the handler must not delete items.
void VelFolderTree::NotifyParent(HTREEITEM item, int state) {
  ::SendMessageW(::GetParent(m_hWnd), kCheckStateChangedMessage, reinterpret_cast<WPARAM>(item), state);
}

// The state asked for is not always the one set: an item that is neither the computer folder nor
// on a drive or share gets kCheckNone, and changes nothing around it. The parent window is told
// the state actually set.
BOOL VelFolderTree::SetCheckState(HTREEITEM item, int state, BOOL propagateDown) {
  const CStringW path = GetItemPath(item);
  const bool checkable = path.CompareNoCase(kComputerFolderPath) == 0 || IsDriveOrNetworkPath(path);
  // A server (\\host) holds shares but is not one.
  const bool server = PathIsNetworkPathW(path) && path.ReverseFind(L'\\') == 1;
  // In "\\host" the last backslash is at index 1, which marks a server; in "\\host\share" it is at
  // index 6.
  if (!checkable || server) state = kCheckNone;
  if (!SetStateImage(item, state)) return FALSE;
  if (state != kCheckNone) {
    if (propagateDown) SetChildrenState(item, state);
    UpdateParentState(item, state);
  }
  NotifyParent(item, state);
  return TRUE;
}

void VelFolderTree::SetChildrenState(HTREEITEM item, int state) {
  // Pre-order over the sub-items below item, without recursion.
  HTREEITEM current = Child(item);
  while (current) {
    int old = 0;
    if (GetCheckState(current, old) && old != state) {
      SetStateImage(current, state);
      NotifyParent(current, state);
    }
    if (HTREEITEM below = Child(current)) {
      current = below;
      continue;
    }
    while (current && current != item && !Next(current)) current = Parent(current);
    // The climb stops at an item that has a next sibling or at the starting item. The latter ends
    // the walk, so the starting item's own siblings are not touched.
    current = (current && current != item) ? Next(current) : nullptr;
  }
}

// Expects item to have the state already. If the siblings agree, the parent takes it and the
// comparison repeats one level up. Two children ticked under a parent make it ticked; unticking
// one makes it partly ticked.
void VelFolderTree::UpdateParentState(HTREEITEM item, int state) {
  for (;;) {
    HTREEITEM parent = Parent(item);
    if (!parent) return;
    HTREEITEM differing = nullptr;
    int s = 0;
    for (HTREEITEM sibling = Next(item); sibling && !differing; sibling = Next(sibling))
      if (GetCheckState(sibling, s) && s != state) differing = sibling;
    for (HTREEITEM sibling = Previous(item); sibling && !differing; sibling = Previous(sibling))
      if (GetCheckState(sibling, s) && s != state) differing = sibling;
    int differingState = 0;
    if (differing && GetCheckState(differing, differingState) && differingState != kCheckNone) {
      // A partly ticked parent makes each ancestor with a check box partly ticked as well, so no
      // siblings are compared higher up.
      for (HTREEITEM up = parent; up; up = Parent(up)) {
        int upState = 0;
        if (GetCheckState(up, upState) && upState != kCheckNone) {
          SetStateImage(up, kCheckPartly);
          NotifyParent(up, kCheckPartly);
        }
      }
      return;
    }
    int parentState = 0;
    if (GetCheckState(parent, parentState) && parentState != kCheckNone && parentState != state) {
      SetStateImage(parent, state);
      NotifyParent(parent, state);
    }
    // The climb goes on even when the parent already had the state.
    item = parent;
  }
}

// The next item in tree order outside item's subtree: its next sibling, or that of the nearest
// ancestor that has one. Null at the end of the tree, and for a null item.
HTREEITEM VelFolderTree::NextSkippingChildren(HTREEITEM item) {
  for (HTREEITEM at = item; at; at = Parent(at))
    if (HTREEITEM next = Next(at)) return next;
  return nullptr;
}

// Walks in tree order and returns the topmost ticked items. An unticked item is passed over with
// all below it, which relies on UpdateParentState having marked the ancestors of a ticked item;
// items partly ticked or without a box are searched.
HTREEITEM VelFolderTree::FindCheckedFrom(HTREEITEM item) {
  while (item) {
    int state = 0;
    GetCheckState(item, state);
    if (state == kCheckOn) return item;
    if (state != kCheckOff) {
      if (HTREEITEM child = Child(item)) {
        item = child;
        continue;
      }
    }
    item = NextSkippingChildren(item);
  }
  return nullptr;
}

HTREEITEM VelFolderTree::FindFirstChecked() { return FindCheckedFrom(Child(TVI_ROOT)); }

// Goes on behind the whole subtree, so nothing below a ticked item is returned a second time.
HTREEITEM VelFolderTree::FindNextChecked(HTREEITEM item) { return FindCheckedFrom(NextSkippingChildren(item)); }

// FALSE, with list untouched, when nothing is ticked. TRUE means a ticked item was found, and list
// may still be empty if neither it nor its direct children gave a path.
BOOL VelFolderTree::GetCheckedPaths(std::vector<CStringW>& list) {
  HTREEITEM item = FindFirstChecked();
  if (!item) return FALSE;
  list.clear();
  for (; item; item = FindNextChecked(item)) {
    const CStringW path = GetItemPath(item);
    // A ticked drive or folder stands for all it holds: "D:\" is one entry, whereas two ticked
    // folders on a partly ticked "D:\" are two.
    if (IsDriveOrNetworkPath(path)) {
      list.push_back(path);
      continue;
    }
    // A ticked item without a path on a drive or share, such as the computer folder, is replaced
    // by its ticked direct children.
    for (HTREEITEM child = Child(item); child; child = Next(child)) {
      int state = 0;
      const CStringW childPath = GetItemPath(child);
      if (GetCheckState(child, state) && state == kCheckOn && IsDriveOrNetworkPath(childPath))
        list.push_back(childPath);
    }
  }
  return TRUE;
}

void VelFolderTree::Toggle(HTREEITEM item) {
  int state = 0;
  // Any state but ticked becomes ticked, partly ticked included. SetCheckState gives an item that
  // may not have a box kCheckNone again.
  if (item && GetCheckState(item, state)) SetCheckState(item, state == kCheckOn ? kCheckOff : kCheckOn, TRUE);
}

void VelFolderTree::FreeAllItemData(HTREEITEM first) {
  HTREEITEM current = first;
  while (current) {
    TVITEMW tv = {};
    tv.mask = TVIF_HANDLE | TVIF_PARAM;
    tv.hItem = current;
    if (SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)) && tv.lParam) {
      delete reinterpret_cast<FolderTreeItem*>(tv.lParam);
      tv.lParam = 0;
      // The stored pointer is cleared in the control, so that a later deletion notice finds null,
      // for which delete does nothing.
      SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    }
    if (HTREEITEM below = Child(current)) {
      current = below;
      continue;
    }
    current = NextSkippingChildren(current);
  }
}

// Messages.

LRESULT VelFolderTree::OnCreate(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  // The control's own creation must come first: InitTree sends it messages that it can answer only
  // afterwards.
  LRESULT result = DefWindowProc(msg, wp, lp);
  if (m_fillOnCreate) InitTree();
  return result;
}

LRESULT VelFolderTree::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The items' data goes here, whoever receives the deletion notices.
  FreeAllItemData(Child(TVI_ROOT));
  // Lets the message go on to the control, which still has to destroy its items.
  handled = FALSE;
  return 0;
}

LRESULT VelFolderTree::OnLButtonDown(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  TVHITTESTINFO hit = {};
  // The coordinates are signed: 0xFFFF is -1, not 65535.
  hit.pt = POINT{short(LOWORD(lp)), short(HIWORD(lp))};
  SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  // Kept for OnClick, whose notice does not carry the place that was hit.
  m_lastHitFlags = hit.flags;
  // Icon, label and check box all toggle; the expand button and the empty space beside an item do
  // not. The control still gets the click, for the selection.
  if (hit.hItem && (hit.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON))) Toggle(hit.hItem);
  handled = FALSE;
  return 0;
}

LRESULT VelFolderTree::OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  if (wp != VK_SPACE) {
    handled = FALSE;
    return 0;
  }
  // Without a focused item the handle is null, and Toggle does nothing.
  Toggle(reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, TVGN_CARET, 0)));
  return 0;
}

LRESULT VelFolderTree::OnReflectedNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  if (!header) {
    handled = FALSE;
    return 0;
  }
  // Whether the wide or the ANSI form of a notice arrives depends on the format agreed with the
  // parent window, so both are handled.
  switch (header->code) {
    case NM_CLICK:
      return OnClick(header, handled);
    case TVN_KEYDOWN:
    case NM_RCLICK:
      return 0;
    case TVN_ITEMEXPANDINGW:
      return OnItemExpandingW(reinterpret_cast<NMTREEVIEWW*>(lp));
    case TVN_ITEMEXPANDINGA:
      return OnItemExpandingA(reinterpret_cast<NMTREEVIEWA*>(lp));
    case TVN_DELETEITEMW:
      return OnDeleteItemW(reinterpret_cast<NMTREEVIEWW*>(lp));
    case TVN_DELETEITEMA:
      return OnDeleteItemA(reinterpret_cast<NMTREEVIEWA*>(lp));
  }
  handled = FALSE;
  return 0;
}

LRESULT VelFolderTree::OnClick(NMHDR*, BOOL& handled) {
  // Nonzero keeps the control from its default handling of a click on the check box, which
  // OnLButtonDown has already toggled.
  if (m_lastHitFlags & TVHT_ONITEMSTATEICON) return 1;
  handled = FALSE;
  return 0;
}

LRESULT VelFolderTree::OnItemExpandingW(NMTREEVIEWW* info) {
  return ExpandOnce(info->itemNew.hItem, info->itemNew.state, info->itemNew.lParam);
}

LRESULT VelFolderTree::OnItemExpandingA(NMTREEVIEWA* info) {
  return ExpandOnce(info->itemNew.hItem, info->itemNew.state, info->itemNew.lParam);
}

// Answers 0 on every path, which allows the expansion.
LRESULT VelFolderTree::ExpandOnce(HTREEITEM item, UINT state, LPARAM lParam) {
  WaitCursor wait;
  // The control sets this bit at the first expansion; without the test, opening the item again
  // would insert its children a second time.
  if (state & TVIS_EXPANDEDONCE) return 0;
  auto* data = reinterpret_cast<FolderTreeItem*>(lParam);
  if (!data || !data->absoluteList || !data->ownId) return 0;
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop) return 0;
  IShellFolder* folder = nullptr;
  HRESULT hr = desktop->BindToObject(data->absoluteList, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
  desktop->Release();
  if (FAILED(hr) || !folder) {
    // A folder that cannot be opened keeps no children.
    if (!Child(item)) MarkNoChildren(item);
    return 0;
  }
  // Only the children of an expanded item are sorted; the top level keeps the order in which the
  // shell listed it.
  if (SUCCEEDED(EnumChildren(folder, data->absoluteList, item))) {
    TVSORTCB sort = {};
    sort.hParent = item;
    sort.lpfnCompare = CompareItemPaths;
    SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
  }
  folder->Release();
  return 0;
}

LRESULT VelFolderTree::OnDeleteItemW(NMTREEVIEWW* info) {
  // itemOld describes the item being deleted. Its lParam is null once FreeAllItemData has run.
  delete reinterpret_cast<FolderTreeItem*>(info->itemOld.lParam);
  return 0;
}

LRESULT VelFolderTree::OnDeleteItemA(NMTREEVIEWA* info) {
  delete reinterpret_cast<FolderTreeItem*>(info->itemOld.lParam);
  return 0;
}
