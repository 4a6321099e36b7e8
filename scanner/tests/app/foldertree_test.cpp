// The folder picker's tree: item-id lists, the check states by real clicks
// and by the space key (down to every sub-item, up through the ancestors),
// sub-items inserted with their parent's check, files that can be picked
// one by one, Computer picking its drives, which items can take a check,
// that nothing beyond the drives is offered (Wine's Unix root), that a
// folder ticked by a click is all a custom scan walks, and the picker
// closed while its tree is still filling.
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::DriverThread;
using platform::CStringW;
using scantest::Utf8;

// An item-id list of ids with the given payloads, terminated.
std::vector<BYTE> MakeList(const std::vector<std::string>& ids) {
  std::vector<BYTE> bytes;
  for (const std::string& id : ids) {
    const USHORT cb = USHORT(id.size() + 2);
    bytes.push_back(BYTE(cb & 0xFF));
    bytes.push_back(BYTE(cb >> 8));
    bytes.insert(bytes.end(), id.begin(), id.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<BYTE> BytesOf(LPCITEMIDLIST list) {
  const BYTE* p = reinterpret_cast<const BYTE*>(list);
  return std::vector<BYTE>(p, p + PidlGetSize(list));
}

LPCITEMIDLIST AsList(const std::vector<BYTE>& bytes) { return reinterpret_cast<LPCITEMIDLIST>(bytes.data()); }

TEST(ItemIdLists, SizesCopiesAndJoins) {
  const std::vector<BYTE> two = MakeList({"AB", "C"});
  const std::vector<BYTE> first = MakeList({"AB"});
  const std::vector<BYTE> empty = MakeList({});
  EXPECT_EQ(PidlGetSize(nullptr), 0u);
  EXPECT_EQ(PidlGetSize(AsList(empty)), 2u);
  EXPECT_EQ(PidlGetSize(AsList(two)), 9u);

  LPCITEMIDLIST second = NextItemId(AsList(two));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(second) - two.data(), 4);
  LPCITEMIDLIST end = NextItemId(second);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->mkid.cb, 0);
  EXPECT_EQ(NextItemId(end), nullptr);
  EXPECT_EQ(NextItemId(nullptr), nullptr);

  // The first id alone, ending where it ends even though another follows.
  LPITEMIDLIST child = CopyChildItemId(AsList(two));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(BytesOf(child), first);
  LPITEMIDLIST joined = ConcatItemIdLists(child, AsList(MakeList({"C"})));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(BytesOf(joined), two);
  LPITEMIDLIST alone = ConcatItemIdLists(nullptr, AsList(two));
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(BytesOf(alone), two);

  // Holders: a copy replaces what was held; nothing to copy leaves none.
  LPITEMIDLIST holder = nullptr;
  CopyItemIdList(&holder, AsList(two));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(BytesOf(holder), two);
  CopyItemIdList(&holder, AsList(empty));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(BytesOf(holder), empty);
  CopyItemIdList(&holder, nullptr);
  EXPECT_EQ(holder, nullptr);
  AllocItemIdList(&holder, 6);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(holder), reinterpret_cast<BYTE*>(holder) + 6),
            std::vector<BYTE>(6, 0));
  for (LPITEMIDLIST* h : {&holder, &child, &joined, &alone}) {
    FreeItemIdList(h);
    EXPECT_EQ(*h, nullptr);
  }
}

// A shell folder that only names its items: the given text, wide or 8-bit.
class NamingFolder : public IShellFolder {
 public:
  NamingFolder(const WCHAR* name, bool wide) : m_name(name), m_wide(wide) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, LPCITEMIDLIST*, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayNameOf(LPCITEMIDLIST, SHGDNF, STRRET* out) override {
    if (m_wide) {
      out->uType = STRRET_WSTR;
      const int bytes = (m_name.GetLength() + 1) * int(sizeof(WCHAR));
      out->pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
      CopyMemory(out->pOleStr, m_name.GetString(), bytes);
    } else {
      out->uType = STRRET_CSTR;
      WideCharToMultiByte(CP_ACP, 0, m_name, -1, out->cStr, MAX_PATH, nullptr, nullptr);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, SHGDNF, LPITEMIDLIST*) override {
    return E_NOTIMPL;
  }

 private:
  CStringW m_name;
  bool m_wide;
};

TEST(ItemIdLists, DisplayNamesWholeOrNone) {
  const std::vector<BYTE> id = MakeList({"A"});
  CStringW longName;
  for (int i = 0; i < 300; ++i) longName += WCHAR(L'a' + i % 26);
  struct Row {
    CStringW name;
    bool wide;
    int units;
    int ok;
    CStringW got;
  };
  const Row rows[] = {
      {L"C:\\data", true, 260, 1, L"C:\\data"},
      {L"C:\\data", true, 7, 0, L""},  // would be cut: no name
      {L"C:\\data", true, 8, 1, L"C:\\data"},
      {longName, true, 1300, 1, longName},
      {L"C:\\data", false, 260, 1, L"C:\\data"},
      // 8-bit names are converted for at most 255 characters.
      {longName.Left(259), false, 1300, 1, longName.Left(255)},
  };
  for (const Row& r : rows) {
    NamingFolder folder(r.name, r.wide);
    std::vector<WCHAR> buffer(r.units, L'#');
    EXPECT_EQ(GetItemDisplayName(&folder, AsList(id), SHGDN_FORPARSING, buffer.data(), r.units), r.ok)
        << Utf8(r.name) << " in " << r.units;
    if (r.ok) EXPECT_EQ(Utf8(buffer.data()), Utf8(r.got)) << r.units;
  }
}

TEST(ItemIdLists, PathsOrderByCodeUnits) {
  FolderTreeItem upper, lower, longer;
  upper.path = L"C:\\B";
  lower.path = L"C:\\a";
  longer.path = L"C:\\B1";
  auto cmp = [](const FolderTreeItem& x, const FolderTreeItem& y) {
    return CompareItemPaths(reinterpret_cast<LPARAM>(&x), reinterpret_cast<LPARAM>(&y), 0);
  };
  EXPECT_LT(cmp(upper, lower), 0);
  EXPECT_GT(cmp(lower, upper), 0);
  EXPECT_LT(cmp(upper, longer), 0);
  EXPECT_EQ(cmp(upper, upper), 0);
}

// A picker run modally on the test's thread while body works its tree
// from a driver thread; closed by body or afterwards with cancel.
int RunPicker(CSelPathDlg2& picker, const std::function<void(HWND dialog, HWND tree)>& body) {
  DriverThread driver([&] {
    HWND dialog = apptest::WaitForWindow(L"浏览文件夹");
    if (!dialog) {
      ADD_FAILURE() << "no picker";
      return;
    }
    HWND tree = GetDlgItem(GetDlgItem(dialog, LqViewCtrlId), kIdPickerTree);
    if (!tree) {
      ADD_FAILURE() << "no tree";
    } else {
      body(dialog, tree);
    }
    // A click of body's may still be ending the dialog.
    apptest::WaitUntil([&] { return !IsWindow(dialog); }, 2000);
    if (IsWindow(dialog)) apptest::SendClick(dialog, 2, "skinbtn");
  });
  const int result = picker.DoModal();
  driver.Join();
  return result;
}

// The tree item of a path below C:\, reached from Computer by expanding
// each folder on the way.
HTREEITEM ItemOfPath(HWND tree, HTREEITEM computer, const CStringW& path) {
  std::vector<CStringW> chain = {path.Left(3)};
  for (int at = path.Find(L'\\', 3); at >= 0; at = path.Find(L'\\', at + 1)) chain.push_back(path.Left(at));
  if (path.GetLength() > 3) chain.push_back(path);
  HTREEITEM item = computer;
  for (const CStringW& step : chain) {
    if (!apptest::ExpandTreeItem(tree, item)) return nullptr;
    item = apptest::WaitForTreeItem(tree, item, step, 3000);
    if (!item) return nullptr;
  }
  return item;
}

// Apart by more than the double-click time, since a second click there
// would be a double click, which toggles nothing.
bool ClickCheck(HWND tree, HTREEITEM item) {
  Sleep(GetDoubleClickTime() + 50);
  return apptest::RealClick(apptest::TreeStateIconPoint(tree, item));
}

// Waits for the item's state; the state it ended with.
int StateAfter(HWND tree, HTREEITEM item, int expect) {
  apptest::WaitUntil([&] { return apptest::TreeItemState(tree, item) == expect; }, 3000);
  return apptest::TreeItemState(tree, item);
}

// Every item below item that the tree holds (expanded ones' sub-items).
void Below(HWND tree, HTREEITEM item, std::vector<HTREEITEM>& out) {
  for (HTREEITEM c = apptest::TreeChild(tree, item); c; c = apptest::TreeNext(tree, c)) {
    out.push_back(c);
    Below(tree, c, out);
  }
}

CStringW LongPath(const CStringW& path) {
  WCHAR full[MAX_PATH];
  return GetLongPathNameW(path, full, MAX_PATH) ? CStringW(full) : path;
}

TEST(FolderTree, ChecksGoDownAndUpAndPickWhatIsChecked) {
  scantest::TempFolder root("tree");
  for (const WCHAR* f : {L"x\\inner", L"y", L"z\\inner"}) scantest::MakeFolders(root.Path(), f);
  ASSERT_TRUE(scantest::PutFile(root / L"y\\f.txt", "one"));
  ASSERT_TRUE(scantest::PutFile(root / L"y\\g.zip", "two"));
  const CStringW t = LongPath(root.Path());
  const CStringW x = t + L"\\x", y = t + L"\\y", z = t + L"\\z";

  CSelPathDlg2 picker;
  const int result = RunPicker(picker, [&](HWND dialog, HWND tree) {
    HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    ASSERT_NE(computer, nullptr);
    HTREEITEM top = ItemOfPath(tree, computer, t);
    ASSERT_NE(top, nullptr) << Utf8(t);
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, top));
    // Sub-items in code-unit order of their paths.
    std::vector<CStringW> children = apptest::TreeChildPaths(tree, top);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(Utf8(children[0]), Utf8(x));
    EXPECT_EQ(Utf8(children[2]), Utf8(z));
    HTREEITEM ix = apptest::WaitForTreeItem(tree, top, x), iy = apptest::WaitForTreeItem(tree, top, y),
              iz = apptest::WaitForTreeItem(tree, top, z);
    ASSERT_TRUE(ix && iy && iz);
    for (HTREEITEM i : {top, ix, iy, iz}) EXPECT_EQ(apptest::TreeItemState(tree, i), kCheckOff);

    // One of three: the parent and every ancestor with a check image are
    // partly checked.
    ASSERT_TRUE(ClickCheck(tree, ix));
    EXPECT_EQ(StateAfter(tree, ix, kCheckOn), kCheckOn);
    EXPECT_EQ(apptest::TreeItemState(tree, top), kCheckPartly);
    EXPECT_EQ(apptest::TreeItemState(tree, ItemOfPath(tree, computer, t.Left(3))), kCheckPartly);
    EXPECT_EQ(apptest::TreeItemState(tree, computer), kCheckPartly);
    ASSERT_TRUE(ClickCheck(tree, iy));
    EXPECT_EQ(StateAfter(tree, iy, kCheckOn), kCheckOn);
    EXPECT_EQ(apptest::TreeItemState(tree, top), kCheckPartly);
    // The last of them: the parent is checked.
    ASSERT_TRUE(ClickCheck(tree, iz));
    EXPECT_EQ(StateAfter(tree, iz, kCheckOn), kCheckOn);
    EXPECT_EQ(StateAfter(tree, top, kCheckOn), kCheckOn);
    // The space key toggles the selected item.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(iz));
    SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(StateAfter(tree, iz, kCheckOff), kCheckOff);
    EXPECT_EQ(apptest::TreeItemState(tree, top), kCheckPartly);

    // Sub-items read at a first expansion take their parent's check.
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, ix));
    EXPECT_EQ(apptest::TreeItemState(tree, apptest::WaitForTreeItem(tree, ix, x + L"\\inner")), kCheckOn);
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, iz));
    EXPECT_EQ(apptest::TreeItemState(tree, apptest::WaitForTreeItem(tree, iz, z + L"\\inner")), kCheckOff);
    // Files are listed (".zip" ones too) and come in checked under y.
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, iy));
    HTREEITEM f = apptest::WaitForTreeItem(tree, iy, y + L"\\f.txt");
    HTREEITEM g = apptest::WaitForTreeItem(tree, iy, y + L"\\g.zip");
    ASSERT_TRUE(f && g);
    EXPECT_EQ(apptest::TreeItemState(tree, f), kCheckOn);

    // Checking the top checks everything below it, then unchecking it
    // clears everything.
    ASSERT_TRUE(ClickCheck(tree, top));
    EXPECT_EQ(StateAfter(tree, top, kCheckOn), kCheckOn);
    std::vector<HTREEITEM> below;
    Below(tree, top, below);
    EXPECT_EQ(below.size(), 7u);
    for (HTREEITEM i : below) EXPECT_EQ(apptest::TreeItemState(tree, i), kCheckOn) << Utf8(apptest::TreeItemPath(tree, i));
    ASSERT_TRUE(ClickCheck(tree, top));
    EXPECT_EQ(StateAfter(tree, top, kCheckOff), kCheckOff);
    for (HTREEITEM i : below) EXPECT_EQ(apptest::TreeItemState(tree, i), kCheckOff) << Utf8(apptest::TreeItemPath(tree, i));

    // One file and one folder: picked as they are, in tree order.
    ASSERT_TRUE(ClickCheck(tree, f));
    EXPECT_EQ(StateAfter(tree, f, kCheckOn), kCheckOn);
    EXPECT_EQ(apptest::TreeItemState(tree, iy), kCheckPartly);
    ASSERT_TRUE(ClickCheck(tree, iz));
    EXPECT_EQ(StateAfter(tree, iz, kCheckOn), kCheckOn);
    apptest::SendClick(dialog, 1, "skinbtn");
  });
  EXPECT_EQ(result, 1);
  std::vector<std::string> picked;
  for (const CStringW& p : picker.GetSelectedPaths()) picked.push_back(Utf8(p));
  EXPECT_EQ(picked, (std::vector<std::string>{Utf8(y + L"\\f.txt"), Utf8(z)}));
}

TEST(FolderTree, ComputerPicksItsDrives) {
  CSelPathDlg2 picker;
  std::vector<std::string> drives;
  const int result = RunPicker(picker, [&](HWND dialog, HWND tree) {
    HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    ASSERT_NE(computer, nullptr);
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, computer));
    HTREEITEM c = apptest::WaitForTreeItem(tree, computer, L"C:\\");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, c));
    // An item of the shell alone below Computer, which has no check image
    // of its own.
    auto* data = new FolderTreeItem;
    data->path = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{031E4825-7B94-4DC3-B131-E946B44C8DD5}";
    TVINSERTSTRUCTW insert = {};
    insert.hParent = computer;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<WCHAR*>(L"shell only");
    insert.item.lParam = reinterpret_cast<LPARAM>(data);
    auto shellOnly = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    ASSERT_NE(shellOnly, nullptr);
    picker.GetTree().SetCheckState(shellOnly, kCheckOff, FALSE);
    EXPECT_EQ(apptest::TreeItemState(tree, shellOnly), kCheckNone);
    ASSERT_TRUE(ClickCheck(tree, computer));
    EXPECT_EQ(StateAfter(tree, computer, kCheckOn), kCheckOn);
    std::vector<HTREEITEM> below;
    Below(tree, computer, below);
    ASSERT_GT(below.size(), 1u);
    // Everything below, the item of the shell alone too.
    for (HTREEITEM i : below) EXPECT_EQ(apptest::TreeItemState(tree, i), kCheckOn) << Utf8(apptest::TreeItemPath(tree, i));
    EXPECT_EQ(apptest::TreeItemState(tree, shellOnly), kCheckOn);
    for (const CStringW& p : apptest::TreeChildPaths(tree, computer))
      if (PathGetDriveNumberW(p) != -1) drives.push_back(Utf8(p));
    apptest::SendClick(dialog, 1, "skinbtn");
  });
  EXPECT_EQ(result, 1);
  std::vector<std::string> picked;
  for (const CStringW& p : picker.GetSelectedPaths()) picked.push_back(Utf8(p));
  EXPECT_FALSE(drives.empty());
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:\\"), drives.end());
  EXPECT_EQ(picked, drives);
}

// The text of a tree item.
CStringW ItemText(HWND tree, HTREEITEM item) {
  WCHAR text[1300] = {};
  TVITEMW tv = {};
  tv.mask = TVIF_HANDLE | TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = text;
  tv.cchTextMax = 1300;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return CStringW(text);
}

// Waits until the fill thread is done: it ends by expanding the first
// top-level item.
bool Filled(HWND tree) {
  return apptest::WaitUntil([&] {
    HTREEITEM first = apptest::TreeChild(tree, nullptr);
    return first &&
           (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(first), TVIS_EXPANDED) & TVIS_EXPANDED);
  });
}

// The picker offers Computer, the drives and their folders (what a full
// scan covers) and the shell's own folders, never a path beyond the drives:
// in a prefix without Z: (the program's own), Wine's Unix root "/" has the
// path "\\?\unix\", which passes for a network path, and is not listed.
// Checking Computer picks drive roots only.
TEST(FolderTree, OffersTheDrivesAndTheirFoldersOnly) {
  const bool unixRootIsADrive = GetDriveTypeW(L"Z:\\") != DRIVE_NO_ROOT_DIR;
  // Started in the program's prefix, the run is about that prefix.
  if (apptest::InProgramPrefix()) ASSERT_FALSE(unixRootIsADrive) << "Z: is a drive in the program's prefix";
  CSelPathDlg2 picker;
  const int result = RunPicker(picker, [&](HWND dialog, HWND tree) {
    HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    ASSERT_NE(computer, nullptr);
    ASSERT_TRUE(Filled(tree));
    ASSERT_TRUE(apptest::ExpandTreeItem(tree, computer));
    std::vector<HTREEITEM> offered;
    for (HTREEITEM i = apptest::TreeChild(tree, nullptr); i; i = apptest::TreeNext(tree, i)) offered.push_back(i);
    for (HTREEITEM i = apptest::TreeChild(tree, computer); i; i = apptest::TreeNext(tree, i)) offered.push_back(i);
    for (HTREEITEM i : offered) {
      const CStringW path = apptest::TreeItemPath(tree, i), text = ItemText(tree, i);
      SCOPED_TRACE(Utf8(path) + " shown as " + Utf8(text));
      EXPECT_NE(Utf8(path.Left(2)), "\\\\") << "a path beyond the drives";
      EXPECT_TRUE(path.CompareNoCase(kComputerFolderPath) == 0 || path.Left(3) == L"::{" ||
                  PathGetDriveNumberW(path) != -1);
      if (!unixRootIsADrive) EXPECT_NE(Utf8(text), "/");
    }
    Sleep(300);
    apptest::Screenshot(unixRootIsADrive ? "picker-roots-with-z" : "picker-roots-without-z");
    ASSERT_TRUE(ClickCheck(tree, computer));
    EXPECT_EQ(StateAfter(tree, computer, kCheckOn), kCheckOn);
    ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(dialog, 1)));
  });
  EXPECT_EQ(result, 1);
  ASSERT_FALSE(picker.GetSelectedPaths().empty());
  for (const CStringW& p : picker.GetSelectedPaths()) {
    EXPECT_NE(PathGetDriveNumberW(p), -1) << Utf8(p);
    EXPECT_EQ(p.GetLength(), 3) << Utf8(p) << " is no drive root";
  }
}

// The same in a prefix laid out as the program's own (tools/run-program.sh):
// a run of its own, since Wine's drives are read when its server starts.
TEST(FolderTree, InTheProgramsOwnPrefixToo) {
  if (apptest::InProgramPrefix()) GTEST_SKIP() << "this is that run";
  apptest::ProgramPrefix prefix;
  ASSERT_TRUE(prefix.Ok());
  ASSERT_TRUE(prefix.MapDrive(L'Q', scantest::DistFolder()));
  scantest::TempFolder folder("programprefix");
  const CStringW output = folder / L"run.txt";
  int status = -1;
  {
    // Started by its name on Q:, as the program is.
    apptest::ProgramRun run(L"Q:\\quillon_test.exe.so",
                            {prefix.Setting(), std::string(apptest::kProgramPrefixSwitch) + "=1",
                             "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"},
                            {"--gtest_filter=FolderTree.OffersTheDrivesAndTheirFoldersOnly", "--gtest_output="},
                            apptest::UnixPathOf(output), true);
    ASSERT_TRUE(run.Started());
    status = run.Wait(120000);
  }
  const std::string log = scantest::ReadBytes(output);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
}

// A folder ticked in the picker by a real click is what the custom scan
// walks: every entry below it, nothing beside or above it.
TEST(FolderTree, ACustomScanOfAPickedFolderWalksNothingOutsideIt) {
  scantest::TempFolder root("picked");
  scantest::MakeFolders(root.Path(), L"picked\\inner");
  ASSERT_TRUE(scantest::PutFile(root / L"picked\\a.txt", "a plain note, nothing to see here"));
  ASSERT_TRUE(scantest::PutFile(root / L"picked\\inner\\b.rtf", scantest::kEquationRtf));
  ASSERT_TRUE(scantest::PutFile(root / L"beside.rtf", scantest::kEquationRtf));
  const CStringW t = LongPath(root.Path());
  const CStringW picked = t + L"\\picked";
  const size_t mark = scantest::FlushedLog().size();

  CDemoDlg dialog;
  apptest::RunMainDialog(dialog, [&](HWND, const apptest::UiCaller& ui) {
    ASSERT_TRUE(apptest::RealClick(apptest::ItemCentre(ui, dialog, kIdCustomScan)));
    HWND picker = apptest::WaitForWindow(L"浏览文件夹");
    ASSERT_NE(picker, nullptr);
    HWND tree = GetDlgItem(GetDlgItem(picker, LqViewCtrlId), kIdPickerTree);
    HTREEITEM computer = apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath);
    ASSERT_NE(computer, nullptr);
    ASSERT_TRUE(Filled(tree));
    HTREEITEM item = ItemOfPath(tree, computer, picked);
    ASSERT_NE(item, nullptr) << Utf8(picked);
    ASSERT_TRUE(ClickCheck(tree, item));
    EXPECT_EQ(StateAfter(tree, item, kCheckOn), kCheckOn);
    ASSERT_TRUE(apptest::RealClick(apptest::PickerItemCentre(picker, 1)));
    EXPECT_TRUE(apptest::WaitUntil(
        [&] { return scantest::FlushedLog().find("]scan thread exit", mark) != std::string::npos; }, 20000));
  });
  std::vector<std::string> walked;
  for (const std::string& line : scantest::LogLinesWith(scantest::FlushedLog().substr(mark), "]scan ")) {
    const std::string entry = line.substr(line.find("]scan ") + 6);
    if (entry.rfind("thread ", 0) != 0) walked.push_back(entry);
  }
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<std::string>{Utf8(picked + L"\\a.txt"), Utf8(picked + L"\\inner"),
                                              Utf8(picked + L"\\inner\\b.rtf")}));
}

TEST(FolderTree, OnlyComputerDrivesAndSharesTakeACheck) {
  // Items of the kinds this machine's shell does not show, put in by hand:
  // the tree owns their data as its own items'.
  struct Row {
    const WCHAR* path;
    int state;
  };
  const Row rows[] = {
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", kCheckOn},  // Computer
      {L"D:\data", kCheckOn},
      {L"\\\\host\\share", kCheckOn},
      {L"\\\\host", kCheckNone},  // a server holds shares but is none
      {L"::{031E4825-7B94-4DC3-B131-E946B44C8DD5}", kCheckNone},  // a library
      {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}", kCheckNone},
      {L"relative\\name", kCheckNone},
      // The Win32 file and device namespaces, which PathIsNetworkPathW
      // takes for servers; the first is Wine's Unix root.
      {L"\\\\?\\unix\\", kCheckNone},
      {L"\\\\.\\PhysicalDrive0", kCheckNone},
  };
  CSelPathDlg2 picker;
  RunPicker(picker, [&](HWND, HWND tree) {
    ASSERT_NE(apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath), nullptr);
    VelFolderTree& folderTree = picker.GetTree();
    for (const Row& r : rows) {
      auto* data = new FolderTreeItem;
      data->path = r.path;
      TVINSERTSTRUCTW insert = {};
      insert.hParent = TVI_ROOT;
      insert.hInsertAfter = TVI_LAST;
      insert.item.mask = TVIF_TEXT | TVIF_PARAM;
      insert.item.pszText = const_cast<WCHAR*>(r.path);
      insert.item.lParam = reinterpret_cast<LPARAM>(data);
      auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
      ASSERT_NE(item, nullptr);
      EXPECT_TRUE(folderTree.SetCheckState(item, kCheckOn, TRUE)) << Utf8(r.path);
      int state = -1;
      EXPECT_TRUE(folderTree.GetCheckState(item, state));
      EXPECT_EQ(state, r.state) << Utf8(r.path);
      EXPECT_EQ(apptest::TreeItemState(tree, item), r.state) << Utf8(r.path);
      EXPECT_EQ(Utf8(folderTree.GetItemPath(item)), Utf8(r.path));
    }
  });
}

TEST(FolderTree, ClosedWhileFillingLeavesNothingRunning) {
  for (int round = 0; round < 3; ++round) {
    CSelPathDlg2 picker;
    DriverThread driver([&] {
      HWND dialog = apptest::WaitForWindow(L"浏览文件夹");
      ASSERT_NE(dialog, nullptr);
      apptest::SendClick(dialog, 2, "skinbtn");
    });
    EXPECT_EQ(picker.DoModal(), 2);
    driver.Join();
    EXPECT_EQ(picker.GetFillThread(), nullptr);
    EXPECT_TRUE(picker.GetTree().m_hWnd == nullptr || !IsWindow(picker.GetTree().m_hWnd));
    EXPECT_TRUE(picker.GetSelectedPaths().empty());
  }
}

// A plain window that sends its children's notifications back to them, as
// the picker does, for a tree made here.
LRESULT CALLBACK ReflectingProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    BOOL handled = FALSE;
    LRESULT r = platform::ReflectNotifications(wnd, msg, wp, lp, handled);
    if (handled) return r;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

TEST(FolderTree, FoldersOnlyLeaveOutZipFolders) {
  scantest::TempFolder root("dirs");
  for (const WCHAR* f : {L"a.zip", L"b.ZIP", L"c\\deeper", L"d"}) scantest::MakeFolders(root.Path(), f);
  ASSERT_TRUE(scantest::PutFile(root / L"file.txt", "a file"));
  const CStringW t = LongPath(root.Path());

  WNDCLASSW wc = {};
  wc.lpfnWndProc = ReflectingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillonTestTreeHost";
  RegisterClassW(&wc);
  HWND host = CreateWindowW(wc.lpszClassName, L"tree host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 600,
                            nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(host, nullptr);
  {
    VelFolderTree tree;
    EXPECT_FALSE(tree.GetShowFiles());
    // Filled by its creation, on this thread.
    RECT rect = {0, 0, 380, 560};
    tree.Create(host, &rect, nullptr, WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, 0, 1767);
    ASSERT_NE(tree.m_hWnd, nullptr);
    HTREEITEM computer = apptest::WaitForTreeItem(tree.m_hWnd, nullptr, kComputerFolderPath, 100);
    ASSERT_NE(computer, nullptr);
    HTREEITEM top = ItemOfPath(tree.m_hWnd, computer, t);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(apptest::ExpandTreeItem(tree.m_hWnd, top));
    std::vector<std::string> children;
    for (const CStringW& p : apptest::TreeChildPaths(tree.m_hWnd, top)) children.push_back(Utf8(p));
    // Folders only, and of the ".zip" ones only those whose extension
    // differs in case.
    EXPECT_EQ(children, (std::vector<std::string>{Utf8(t + L"\\b.ZIP"), Utf8(t + L"\\c"), Utf8(t + L"\\d")}));
    tree.DestroyWindow();
  }
  DestroyWindow(host);
}

}  // namespace
