// The quarantine manager's window driven by messages over entries made by
// the real holdbay.dll (its questions answered by the test, or a real
// question box answered by a real click), and recycle.exe started the way
// the program starts it.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recycle/managerwnd.h"
#include "recycle/tests/support.h"

namespace {

using platform::CStringW;
using recycletest::Exists;
using recycletest::KeptFiles;
using recycletest::ReadBytes;
using recycletest::Utf8;

class ScriptedWnd : public CRecycleWnd {
 public:
  using CRecycleWnd::CRecycleWnd;
  std::deque<int> answers;
  std::vector<CStringW> asked, told;

 protected:
  int Ask(const WCHAR* text) override {
    asked.push_back(text);
    if (answers.empty()) return IDNO;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void Tell(const WCHAR* text) override { told.push_back(text); }
};

class ManagerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_kept.Ok());
    m_a = m_kept.Keep(L"a.doc", "first document");
    m_b = m_kept.Keep(L"b.doc", "second document", L"W97M.Other");
  }
  void Open() {
    m_wnd = std::make_unique<ScriptedWnd>(m_kept.Folder());
    ASSERT_NE(m_wnd->CreateMain(), nullptr);
  }
  void TearDown() override {
    if (m_wnd && m_wnd->IsWindow()) m_wnd->DestroyWindow();
  }
  int Rows() { return int(SendMessageW(m_wnd->List(), LVM_GETITEMCOUNT, 0, 0)); }
  CStringW Cell(int row, int column) {
    WCHAR buf[1024] = {0};
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = 1024;
    SendMessageW(m_wnd->List(), LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return CStringW(buf);
  }
  // The row of the entry kept for the original, by the entry.
  int RowOfItem(const CStringW& path) {
    for (int r = 0; r < Rows(); ++r) {
      LVITEMW item = {};
      item.mask = LVIF_PARAM;
      item.iItem = r;
      SendMessageW(m_wnd->List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      if (item.lParam >= 0 && size_t(item.lParam) < m_wnd->Items().size() &&
          m_wnd->Items()[size_t(item.lParam)].originalPath == path)
        return r;
    }
    return -1;
  }
  int RowOf(const CStringW& path) {
    for (int r = 0; r < Rows(); ++r)
      if (Cell(r, 0) == path) return r;
    return -1;
  }
  void Select(int row) {
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_wnd->List(), LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  }
  void Click(int id) {
    m_wnd->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(m_wnd->GetDlgItem(id)));
  }
  bool Enabled(int id) { return IsWindowEnabled(m_wnd->GetDlgItem(id)) != FALSE; }
  CStringW Status() { return platform::CWindow(m_wnd->GetDlgItem(CRecycleWnd::kStatusId)).GetWindowText(); }

  KeptFiles m_kept;
  CStringW m_a, m_b;
  std::unique_ptr<ScriptedWnd> m_wnd;
};

TEST_F(ManagerWindow, ListsTheEntries) {
  Open();
  ASSERT_EQ(Rows(), 2);
  const int a = RowOf(m_a), b = RowOf(m_b);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(Cell(a, 1), L"W97M.Test");
  EXPECT_EQ(Cell(b, 1), L"W97M.Other");
  EXPECT_EQ(Cell(a, 2).GetLength(), 19) << Utf8(Cell(a, 2));  // 2026-03-07 17:05:02
  EXPECT_FALSE(Cell(a, 3).IsEmpty());
  EXPECT_EQ(Status(), L"共 2 个文件");
  EXPECT_FALSE(Enabled(CRecycleWnd::kRestoreId)) << "nothing selected";
  EXPECT_FALSE(Enabled(CRecycleWnd::kDeleteId));
  Select(a);
  EXPECT_TRUE(Enabled(CRecycleWnd::kRestoreId));
  EXPECT_TRUE(Enabled(CRecycleWnd::kDeleteId));
  EXPECT_EQ(m_wnd->Items()[size_t(m_wnd->GetSelected())].originalPath, m_a);
  // A button pressed with nothing selected does nothing.
  Select(a);
  LVITEMW none = {};
  none.stateMask = LVIS_SELECTED;
  SendMessageW(m_wnd->List(), LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
  Click(CRecycleWnd::kDeleteId);
  EXPECT_TRUE(m_wnd->asked.empty());
  EXPECT_EQ(Rows(), 2);
}

// Carries out the window's messages for a while, or until done() holds.
bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD until = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done()) return true;
    if (GetTickCount() > until) return false;
    Sleep(20);
  }
}

bool PointerTo(POINT screen) {
  char command[128];
  snprintf(command, sizeof(command), "xdotool mousemove %ld %ld >/dev/null 2>&1", long(screen.x), long(screen.y));
  return std::system(command) == 0;
}

// The tooltip's text while it is shown, or "".
CStringW ShownTip(HWND tip, HWND owner, HWND tool) {
  if (!tip || !IsWindowVisible(tip)) return CStringW();
  WCHAR text[1024] = {};
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  ti.hwnd = owner;
  ti.uId = reinterpret_cast<UINT_PTR>(tool);
  ti.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, WPARAM(sizeof(text) / sizeof(text[0])), reinterpret_cast<LPARAM>(&ti));
  return CStringW(text);
}

// A path too long for its column, as a full scan quarantines files deep
// in the user's folders, is shortened in its middle: its start and its
// file part stay. Under the pointer its row's tooltip holds it whole, and
// on the next row the tip follows; the long one's lines end at its
// separators, none inside a folder's name.
TEST_F(ManagerWindow, LongPathsAreShortenedInTheMiddleAndWholeOnHover) {
  const CStringW base = m_kept.Originals().Path();
  CStringW folder = base;
  for (const WCHAR* step : {L"Templates", L"Documents", L"reports-of-the-second-quarter-of-the-year-2024",
                            L"every-department-and-every-office-abroad"}) {
    folder += L"\\";
    folder += step;
    ASSERT_TRUE(CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  const CStringW relative = folder.Mid(base.GetLength() + 1) + L"\\summary-of-all-departments-2024.docm";
  const CStringW deep = m_kept.Keep(relative, "a document deep in the user's folders");
  Open();
  m_wnd->ShowWindow(SW_SHOW);
  m_wnd->UpdateWindow();
  PumpUntil(nullptr, 300);
  const int row = RowOfItem(deep), shortRow = RowOfItem(m_a);
  ASSERT_GE(row, 0);
  ASSERT_GE(shortRow, 0);
  const CStringW shown = Cell(row, 0);
  const CStringW file = deep.Mid(deep.ReverseFind(L'\\'));
  EXPECT_NE(shown, deep);
  EXPECT_GE(shown.Find(L"......"), 3) << Utf8(shown);
  EXPECT_EQ(shown.Left(3), deep.Left(3)) << Utf8(shown);
  EXPECT_EQ(shown.Right(file.GetLength()), file) << Utf8(shown);
  EXPECT_EQ(Cell(shortRow, 0), m_a) << "a path that fits is shown whole";
  HWND tip = m_wnd->ToolTip();
  ASSERT_NE(tip, nullptr);
  for (const auto& [r, whole] : {std::pair<int, CStringW>{row, deep}, {shortRow, m_a}}) {
    RECT label = {};
    label.left = LVIR_LABEL;
    ASSERT_TRUE(SendMessageW(m_wnd->List(), LVM_GETITEMRECT, WPARAM(r), reinterpret_cast<LPARAM>(&label)));
    POINT at = {label.left + 40, (label.top + label.bottom) / 2};
    ClientToScreen(m_wnd->List(), &at);
    ASSERT_TRUE(PointerTo(POINT{at.x - 3, at.y}));
    ASSERT_TRUE(PointerTo(at));
    CStringW tipText;
    // Broken at the path's separators, not inside a folder's name.
    const size_t lines = r == row ? 2 : 1;
    EXPECT_TRUE(PumpUntil(
        [&] {
          tipText = ShownTip(tip, m_wnd->m_hWnd, m_wnd->List());
          return wintest::TipWrapFault(Utf8(tipText), Utf8(whole), lines).empty();
        },
        4000))
        << wintest::TipWrapFault(Utf8(tipText), Utf8(whole), lines);
    if (r == row) wintest::Screenshot("recycle-long-path-tip");
  }
  PointerTo(POINT{0, 0});
}

// The point in screen coordinates at the middle of a row's cell.
POINT CellPoint(HWND list, int row, int column) {
  RECT cell = {};
  cell.top = column;
  cell.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&cell));
  // The first column's bounds are the whole row's: its label's middle.
  if (column == 0) {
    RECT label = {};
    label.left = LVIR_LABEL;
    SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&label));
    cell.right = label.right;
    cell.left = label.left;
  }
  POINT at = {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  ClientToScreen(list, &at);
  return at;
}

// The box of a picture's pixels that are not white; empty when none.
RECT Ink(const std::vector<DWORD>& pixels, int width, const RECT& within) {
  RECT box = {0, 0, 0, 0};
  for (int y = within.top; y < within.bottom; ++y)
    for (int x = within.left; x < within.right; ++x) {
      if ((pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF) == 0xFFFFFF) continue;
      if (IsRectEmpty(&box)) box = RECT{x, y, x + 1, y + 1};
      box.left = std::min<LONG>(box.left, x);
      box.top = std::min<LONG>(box.top, y);
      box.right = std::max<LONG>(box.right, x + 1);
      box.bottom = std::max<LONG>(box.bottom, y + 1);
    }
  return box;
}

// A window's client area painted into a white picture, or text drawn in a
// font onto one, of the size given.
std::vector<DWORD> Picture(int width, int height, const std::function<void(HDC)>& paint) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<DWORD> out;
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    paint(dc);
    GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits);
    out.assign(p, p + size_t(width) * size_t(height));
    SelectObject(dc, old);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

// Whether the list draws a row's threat name whole: as wide as the name
// drawn by itself in the list's font, not cut with "...".
bool NameDrawnWhole(HWND list, int row, const CStringW& name) {
  RECT client;
  GetClientRect(list, &client);
  const std::vector<DWORD> drawn = Picture(client.right, client.bottom, [&](HDC dc) {
    SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  });
  RECT cell = {};
  cell.top = 1;
  cell.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETSUBITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&cell));
  IntersectRect(&cell, &cell, &client);
  const RECT inCell = Ink(drawn, client.right, cell);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  const int width = 1200, height = 60;
  const std::vector<DWORD> alone = Picture(width, height, [&](HDC dc) {
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 10, 10, name, name.GetLength());
    SelectObject(dc, old);
  });
  const RECT whole = Ink(alone, width, RECT{0, 0, width, height});
  return !IsRectEmpty(&inCell) && inCell.right - inCell.left == whole.right - whole.left;
}

// The threat names' column is as wide as its names where the list has the
// room: the longest name of the shipped rules is drawn whole. A name too
// long even for that is cut at its end; under the pointer the tooltip
// holds the whole name over the name, the whole path over the path.
TEST_F(ManagerWindow, ThreatNamesAreWholeWhereTheRoomAllowsAndOnHover) {
  const CStringW ruleName = L"Macro.Excel.AutoRunDropper";
  const CStringW digestName =
      L"Digest.Known.Sample.Of.A.Dropper.Named.By.Its.Submitter.In.Far.More.Words.Than.Any.Column.Could.Hold";
  const CStringW named = m_kept.Keep(L"named.xlsm", "a workbook of the rules", ruleName.GetString());
  const CStringW digested = m_kept.Keep(L"digested.doc", "a document of the digests", digestName.GetString());
  Open();
  m_wnd->ShowWindow(SW_SHOW);
  m_wnd->UpdateWindow();
  PumpUntil(nullptr, 300);
  HWND list = m_wnd->List();
  const int ruleRow = RowOfItem(named), digestRow = RowOfItem(digested);
  ASSERT_GE(ruleRow, 0);
  ASSERT_GE(digestRow, 0);
  EXPECT_TRUE(NameDrawnWhole(list, ruleRow, ruleName)) << "the name is cut in a column of "
                                                        << SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0);
  EXPECT_FALSE(NameDrawnWhole(list, digestRow, digestName)) << "a name too long for the room";
  RECT client;
  GetClientRect(list, &client);
  int columns = 0;
  for (int c = 0; c < 4; ++c) columns += int(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
  EXPECT_LE(columns, client.right) << "the columns run past the list";
  wintest::Screenshot("recycle-threat-names");
  HWND tip = m_wnd->ToolTip();
  const struct {
    int row, column;
    CStringW whole;
  } hovers[] = {{digestRow, 1, digestName}, {digestRow, 0, digested}, {ruleRow, 1, ruleName}};
  for (const auto& h : hovers) {
    SCOPED_TRACE(Utf8(h.whole));
    const POINT at = CellPoint(list, h.row, h.column);
    ASSERT_TRUE(PointerTo(POINT{at.x - 3, at.y}));
    ASSERT_TRUE(PointerTo(at));
    CStringW tipText;
    EXPECT_TRUE(PumpUntil([&] { return (tipText = ShownTip(tip, m_wnd->m_hWnd, list)) == h.whole; }, 4000))
        << "the tip holds \"" << Utf8(tipText) << "\"";
    if (h.column == 1 && h.row == digestRow) wintest::Screenshot("recycle-threat-name-tip");
  }
  PointerTo(POINT{0, 0});
}

// A row under the pointer restored or deleted for good: the pointer goes
// to the button and comes back where the row was, as it does when a
// question box over the list is answered. The tooltip brings up no text
// of the entry that is gone.
TEST_F(ManagerWindow, NoTipOfARemovedEntry) {
  const struct {
    const char* what;
    int button;
  } rows[] = {{"restored", CRecycleWnd::kRestoreId}, {"deleted for good", CRecycleWnd::kDeleteId}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (m_wnd) m_wnd->DestroyWindow();
    Open();
    m_wnd->ShowWindow(SW_SHOW);
    m_wnd->UpdateWindow();
    PumpUntil(nullptr, 300);
    HWND list = m_wnd->List(), tip = m_wnd->ToolTip();
    ASSERT_GT(Rows(), 0);
    // The last row: once it is gone, nothing lies where it was.
    const int row = Rows() - 1;
    const POINT at = CellPoint(list, row, 0);
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const CStringW gone = m_wnd->Items()[size_t(item.lParam)].originalPath;
    ASSERT_TRUE(PointerTo(POINT{at.x - 3, at.y}));
    ASSERT_TRUE(PointerTo(at));
    ASSERT_TRUE(PumpUntil([&] { return ShownTip(tip, m_wnd->m_hWnd, list) == gone; }, 4000));
    Select(row);
    m_wnd->answers = {IDYES};
    RECT button;
    GetWindowRect(m_wnd->GetDlgItem(r.button), &button);
    const int before = Rows();
    ASSERT_TRUE(wintest::RealClick(POINT{(button.left + button.right) / 2, (button.top + button.bottom) / 2}));
    ASSERT_TRUE(PumpUntil([&] { return Rows() == before - 1; }, 4000));
    ASSERT_TRUE(PointerTo(POINT{at.x - 3, at.y}));
    ASSERT_TRUE(PointerTo(at));
    CStringW shown;
    EXPECT_FALSE(PumpUntil([&] { return !(shown = ShownTip(tip, m_wnd->m_hWnd, list)).IsEmpty(); }, 2500))
        << "the tip shows \"" << Utf8(shown) << "\" over the row that went";
    if (r.button == CRecycleWnd::kDeleteId) wintest::Screenshot("recycle-after-delete");
    PointerTo(POINT{0, 0});
  }
}

TEST_F(ManagerWindow, RestoreAsksBeforeItOverwrites) {
  recycletest::PutFile(m_a, "cleaned by the engine");
  Open();
  Select(RowOf(m_a));
  m_wnd->answers = {IDNO};
  Click(CRecycleWnd::kRestoreId);
  ASSERT_EQ(m_wnd->asked.size(), 1u);
  EXPECT_GE(m_wnd->asked[0].Find(m_a), 0) << "the question names the file";
  EXPECT_EQ(ReadBytes(m_a), "cleaned by the engine");
  EXPECT_EQ(Rows(), 2);

  Select(RowOf(m_a));
  m_wnd->answers = {IDYES};
  Click(CRecycleWnd::kRestoreId);
  EXPECT_EQ(m_wnd->asked.size(), 2u);
  EXPECT_EQ(ReadBytes(m_a), "first document");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(RowOf(m_a), -1);
  EXPECT_TRUE(m_wnd->told.empty());
}

// Files kept under names that Win32's plain paths read as other files or
// as devices, each beside the file such a path reaches (put there by Unix
// calls, as Wine lists them): while only the neighbour is there, restore
// asks nothing; with something at the exact name it asks about that name,
// and after a yes the file is back at exactly its name. The neighbour
// keeps its bytes throughout.
TEST_F(ManagerWindow, RestoreAsksAboutAndWritesTheExactName) {
  namespace exact = sifter::testing::exactnames;
  const std::string original = "the document at its own name", neighbour = "the neighbour's own letter";
  Open();
  int n = 0;
  for (const exact::Row& row : recycletest::OddNames()) {
    SCOPED_TRACE(row.what);
    // A folder of each row's own, so that the neighbours are apart.
    const std::string name = "r" + std::to_string(n) + "\\" + row.name;
    const std::string beside = "r" + std::to_string(n++) + "\\" + row.neighbour;
    if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(m_kept.UnixOf(beside), neighbour)); }
    const std::string at = m_kept.UnixOf(name);
    const CStringW path = m_kept.KeepOdd(name, original);
    ASSERT_TRUE(exact::PutUnix(at, "cleaned by the engine"));
    m_wnd->asked.clear();
    m_wnd->Reload();
    ASSERT_GE(RowOfItem(path), 0) << "not listed under its exact name";
    Select(RowOfItem(path));
    m_wnd->answers = {IDNO};
    Click(CRecycleWnd::kRestoreId);
    ASSERT_EQ(m_wnd->asked.size(), 1u);
    EXPECT_GE(m_wnd->asked[0].Find(path), 0) << "the question names the file";
    EXPECT_EQ(exact::UnixBytes(at), "cleaned by the engine");
    Select(RowOfItem(path));
    m_wnd->answers = {IDYES};
    Click(CRecycleWnd::kRestoreId);
    EXPECT_EQ(exact::UnixBytes(at), original);
    EXPECT_EQ(RowOfItem(path), -1);

    m_kept.KeepOdd(name, original);
    ASSERT_EQ(::unlink(at.c_str()), 0);
    m_wnd->asked.clear();
    m_wnd->Reload();
    ASSERT_GE(RowOfItem(path), 0);
    Select(RowOfItem(path));
    Click(CRecycleWnd::kRestoreId);
    EXPECT_TRUE(m_wnd->asked.empty()) << "asked about " << (m_wnd->asked.empty() ? "" : Utf8(m_wnd->asked[0]));
    EXPECT_EQ(exact::UnixBytes(at), original);
    EXPECT_EQ(RowOfItem(path), -1);
    if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(m_kept.UnixOf(beside)), neighbour); }
  }
  EXPECT_TRUE(m_wnd->told.empty()) << Utf8(m_wnd->told.empty() ? L"" : m_wnd->told[0].GetString());
  EXPECT_EQ(Rows(), 2) << "the other entries stay";
}

TEST_F(ManagerWindow, RestoreOfAFileThatIsGoneAsksNothing) {
  DeleteFileW(m_b);
  Open();
  Select(RowOf(m_b));
  Click(CRecycleWnd::kRestoreId);
  EXPECT_TRUE(m_wnd->asked.empty());
  EXPECT_EQ(ReadBytes(m_b), "second document");
  EXPECT_EQ(Rows(), 1);
  EXPECT_FALSE(Enabled(CRecycleWnd::kRestoreId)) << "the selection went with the row";
}

TEST_F(ManagerWindow, ADamagedCopyIsReportedAndKept) {
  DeleteFileW(m_b);
  const QuarantineItem item = m_kept.ItemFor(m_b);
  std::string bytes = ReadBytes(item.data);
  bytes[bytes.size() - 1] ^= 0x40;
  recycletest::PutFile(item.data, bytes);
  Open();
  Select(RowOf(m_b));
  Click(CRecycleWnd::kRestoreId);
  ASSERT_EQ(m_wnd->told.size(), 1u);
  EXPECT_GE(m_wnd->told[0].Find(L"已损坏"), 0) << Utf8(m_wnd->told[0]);
  EXPECT_FALSE(Exists(m_b));
  EXPECT_EQ(Rows(), 2);
}

TEST_F(ManagerWindow, DeleteForGoodAfterAYes) {
  Open();
  Select(RowOf(m_b));
  m_wnd->answers = {IDNO};
  Click(CRecycleWnd::kDeleteId);
  EXPECT_EQ(Rows(), 2);
  Select(RowOf(m_b));
  m_wnd->answers = {IDYES};
  Click(CRecycleWnd::kDeleteId);
  EXPECT_EQ(m_wnd->asked.size(), 2u);
  EXPECT_GE(m_wnd->asked[1].Find(m_b), 0);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(ReadBytes(m_b), "second document") << "the original is not touched";
  Select(0);
  m_wnd->answers = {IDYES};
  Click(CRecycleWnd::kDeleteId);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(m_kept.Items().empty());
  EXPECT_EQ(Status(), L"隔离区中没有文件。");
}

// recycle.exe as the program opens it: by path, verb "open", no arguments.
TEST(RecycleProgram, OpensItsWindowAndEndsWhenClosed) {
  const CStringW program = recycletest::DistFolder() + L"recycle.exe.so";
  ASSERT_TRUE(Exists(program));
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = program;
  info.lpParameters = L"";
  info.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  HWND wnd = nullptr;
  for (int i = 0; i < 200 && !wnd; ++i) {
    wnd = FindWindowW(L"QuillonRecycle", L"隔离区");
    if (!wnd) Sleep(50);
  }
  ASSERT_NE(wnd, nullptr);
  // The window is listed as soon as it exists, its children a moment later.
  HWND list = nullptr;
  for (int i = 0; i < 200 && !list; ++i) {
    list = FindWindowExW(wnd, nullptr, WC_LISTVIEWW, nullptr);
    if (!list) Sleep(50);
  }
  EXPECT_NE(list, nullptr);
  PostMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);
}

// The program opens "<its folder>\recycle.exe", which in a Winelib folder is
// the launcher of recycle.exe.so: it runs as a process of its own that
// hands back no handle, so its window is what is waited for.
TEST(RecycleProgram, TheNameTheProgramOpensStartsIt) {
  ASSERT_EQ(FindWindowW(L"QuillonRecycle", nullptr), nullptr);
  const CStringW program = recycletest::DistFolder() + L"recycle.exe";
  const HINSTANCE r = ShellExecuteW(nullptr, L"open", program, L"", L"", SW_SHOW);
  ASSERT_GT(reinterpret_cast<INT_PTR>(r), 32);
  HWND wnd = nullptr;
  for (int i = 0; i < 400 && !wnd; ++i) {
    wnd = FindWindowW(L"QuillonRecycle", L"隔离区");
    if (!wnd) Sleep(50);
  }
  ASSERT_NE(wnd, nullptr);
  PostMessageW(wnd, WM_CLOSE, 0, 0);
  for (int i = 0; i < 200 && IsWindow(wnd); ++i) Sleep(50);
  EXPECT_FALSE(IsWindow(wnd));
}

}  // namespace

namespace {

// The caption and the question as the user meets them, in the program's
// locale: a real question box over the manager's window, its buttons in
// Chinese and answering a real click, the caption buttons drawn with
// Marlett; the screenshot stays in build/win/shots/recycle-question.png.
struct Found {
  HWND box = nullptr;
  HWND owner = nullptr;
};

BOOL CALLBACK FindQuestion(HWND wnd, LPARAM lp) {
  auto* found = reinterpret_cast<Found*>(lp);
  WCHAR cls[16] = {};
  GetClassNameW(wnd, cls, 16);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(wnd) &&
      GetWindow(wnd, GW_OWNER) == found->owner) {
    found->box = wnd;
    return FALSE;
  }
  return TRUE;
}

CStringW ButtonText(HWND box, int id) {
  WCHAR text[64] = {};
  GetWindowTextW(GetDlgItem(box, id), text, 64);
  return CStringW(text);
}

struct QuestionSeen {
  HWND owner = nullptr;
  CStringW yes, no, text;
  bool clicked = false;
};

// Waits for the question box, reads it, takes the screenshot and clicks
// its "否".
DWORD WINAPI AnswerNo(void* p) {
  auto* s = static_cast<QuestionSeen*>(p);
  Found found;
  found.owner = s->owner;
  for (int i = 0; i < 200 && !found.box; ++i) {
    EnumWindows(FindQuestion, reinterpret_cast<LPARAM>(&found));
    if (!found.box) Sleep(50);
  }
  if (!found.box) return 0;
  Sleep(500);
  s->yes = ButtonText(found.box, IDYES);
  s->no = ButtonText(found.box, IDNO);
  WCHAR text[512] = {};
  GetWindowTextW(GetDlgItem(found.box, 0xFFFF), text, 512);
  s->text = text;
  wintest::Screenshot("recycle-question");
  // "否" by a real click.
  RECT r;
  GetWindowRect(GetDlgItem(found.box, IDNO), &r);
  s->clicked = wintest::RealClick(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  for (int i = 0; i < 100 && IsWindow(found.box); ++i) Sleep(50);
  if (IsWindow(found.box)) PostMessageW(found.box, WM_COMMAND, IDCANCEL, 0);
  return 0;
}

TEST_F(ManagerWindow, TheQuestionAndTheCaptionsSpeakTheProgramsLanguage) {
  // The test program runs in the program's locale, as the program does.
  EXPECT_EQ(GetACP(), 936u);
  // Wine draws caption buttons with Marlett; without it they read "0 1 r".
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT marlett = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett");
    HGDIOBJ old = SelectObject(dc, marlett);
    WCHAR face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteObject(marlett);
    DeleteDC(dc);
    EXPECT_EQ(Utf8(face), "Marlett");
  }
  recycletest::PutFile(m_a, "cleaned by the engine");
  CRecycleWnd wnd(m_kept.Folder());
  ASSERT_NE(wnd.CreateMain(), nullptr);
  wnd.ShowWindow(SW_SHOW);
  wnd.UpdateWindow();
  int row = -1;
  for (int r = 0; r < int(SendMessageW(wnd.List(), LVM_GETITEMCOUNT, 0, 0)) && row < 0; ++r) {
    if (wnd.Items()[size_t(r)].originalPath == m_a) row = r;
  }
  ASSERT_GE(row, 0);
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(wnd.List(), LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));

  QuestionSeen seen;
  seen.owner = wnd.m_hWnd;
  HANDLE driver = CreateThread(nullptr, 0, AnswerNo, &seen, 0, nullptr);
  ASSERT_NE(driver, nullptr);
  wnd.RestoreSelected();
  WaitForSingleObject(driver, 20000);
  CloseHandle(driver);
  EXPECT_EQ(Utf8(seen.yes), "是(&Y)");
  EXPECT_EQ(Utf8(seen.no), "否(&N)");
  EXPECT_GE(seen.text.Find(m_a), 0) << Utf8(seen.text);
  EXPECT_TRUE(seen.clicked);
  EXPECT_EQ(ReadBytes(m_a), "cleaned by the engine") << "answered no, yet restored";
  wnd.DestroyWindow();
}

}  // namespace
