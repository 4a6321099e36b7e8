// The program's pages as a user sees them: every page of the main dialog,
// and the folder picker, rendered, and each text's ink found from the
// pixels (what changes when the text alone is hidden). The ink must lie
// inside the text's own place, and that place must hold no ink of another
// object and no part of a progress bar or a list. Each cell of the lists'
// first rows inks only its own column within the list, and a state text
// ("处理失败" among them) is drawn in full. That must hold under
// both default faces of the font pool: SimSun, which this run has, and
// Microsoft YaHei, under which the framework moves texts up unless their
// style says not to; a run of this program of its own sees the pages under
// that one. The screenshots stay in build/win/shots/page-simsun-*.png and
// page-yahei-*.png.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scanner/deployment.h"
#include "scanner/tests/app/app_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using apptest::DriverThread;
using apptest::UiCaller;
using platform::CStringW;
using scantest::Utf8;

// The view's back buffer as the view renders it.
struct Picture {
  int width = 0, height = 0;
  std::vector<DWORD> pixels;
};

Picture Render(CLqDialogView& view) {
  Picture out;
  RECT client;
  ::GetClientRect(view.m_hWnd, &client);
  out.width = client.right;
  out.height = client.bottom;
  if (out.width <= 0 || out.height <= 0) return out;
  view.InvalidateRect(client);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = out.width;
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (bitmap && bits) {
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(view.m_hWnd, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits);
    out.pixels.assign(p, p + size_t(out.width) * size_t(out.height));
    ::SelectObject(dc, old);
  }
  if (bitmap) ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return out;
}

// The box around the pixels in which two pictures differ; empty when none.
RECT Difference(const Picture& a, const Picture& b) {
  RECT box = {0, 0, 0, 0};
  bool any = false;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const size_t i = size_t(y) * size_t(a.width) + size_t(x);
      if ((a.pixels[i] & 0xFFFFFF) == (b.pixels[i] & 0xFFFFFF)) continue;
      if (!any) {
        box = RECT{x, y, x + 1, y + 1};
        any = true;
      } else {
        box.left = x < box.left ? x : box.left;
        box.top = y < box.top ? y : box.top;
        box.right = x + 1 > box.right ? x + 1 : box.right;
        box.bottom = y + 1 > box.bottom ? y + 1 : box.bottom;
      }
    }
  }
  return box;
}

bool Meets(const RECT& a, const RECT& b) {
  RECT both;
  return ::IntersectRect(&both, &a, &b) != FALSE;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Every object that draws something of its own and is shown: the leaves of
// the view's parts, without the places of real windows.
void CollectShown(CLqWindow* object, std::vector<CLqWindow*>& out) {
  if (!object->IsVisible(FALSE)) return;
  if (object->IsContainer()) {
    if (auto* panel = dynamic_cast<CLqPanel*>(object))
      for (CLqWindow* child : panel->GetChildren()) CollectShown(child, out);
    return;
  }
  if (object->MatchTag("realwnd") || object->MatchTag("realwnd2")) return;
  out.push_back(object);
}

struct Drawn {
  std::string name;
  RECT place;
  RECT ink;
  bool text;
};

// What a page breaks, one line per fault; empty when every text has its
// own place. Runs on the dialog's thread.
std::vector<std::string> Collisions(CLqDialogView& view) {
  std::vector<CLqWindow*> shown;
  for (CLqDialog* part : {&view.GetHeader(), &view.GetBody(), &view.GetFooter()}) CollectShown(part, shown);
  const Picture whole = Render(view);
  std::vector<Drawn> drawn;
  for (CLqWindow* object : shown) {
    object->ModifyState(LqStateHidden, 0);
    const Picture without = Render(view);
    object->ModifyState(0, LqStateHidden);
    Drawn d;
    const CStringW text = object->GetInnerText();
    d.name = std::string(object->GetTagName()) + " " + std::to_string(object->GetCmdId()) + " \"" + Utf8(text) + "\"";
    object->GetRect(&d.place);
    d.ink = Difference(whole, without);
    d.text = !text.IsEmpty();
    drawn.push_back(d);
  }
  Render(view);
  // The real windows on the view: the lists, the bars, the folder tree.
  std::vector<std::pair<std::string, RECT>> windows;
  for (HWND child = ::GetWindow(view.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (!::IsWindowVisible(child)) continue;
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, view.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    WCHAR cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    windows.push_back({"window " + Utf8(cls) + " " + std::to_string(::GetDlgCtrlID(child)), r});
  }
  std::vector<std::string> faults;
  for (const Drawn& t : drawn) {
    if (!t.text) continue;
    if (::IsRectEmpty(&t.ink)) {
      faults.push_back(t.name + " draws nothing");
      continue;
    }
    if (!Inside(t.ink, t.place)) faults.push_back(t.name + " inks " + Show(t.ink) + " outside its place " + Show(t.place));
    for (const Drawn& o : drawn) {
      if (&o == &t || ::IsRectEmpty(&o.ink)) continue;
      if (Meets(o.ink, t.place))
        faults.push_back(o.name + " inks " + Show(o.ink) + " in the place of " + t.name + " " + Show(t.place));
    }
    for (const auto& [name, rect] : windows)
      if (Meets(rect, t.place)) faults.push_back(name + " " + Show(rect) + " covers the place of " + t.name);
  }
  return faults;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

// Exactly one header and one body page of the main dialog shown.
void ShowPage(CDemoDlg& dialog, int header, int page) {
  for (int id : {kIdHomeHeader, kIdWorkHeader}) dialog.ShowItem(id, id == header);
  for (int id = kIdHomePage; id <= kIdUnscannedPage; ++id) dialog.ShowItem(id, id == page);
}

// A window's client area as it paints itself into a white picture.
Picture PaintClient(HWND wnd) {
  Picture out;
  RECT client;
  ::GetClientRect(wnd, &client);
  out.width = client.right;
  out.height = client.bottom;
  if (out.width <= 0 || out.height <= 0) return out;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = out.width;
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::PatBlt(dc, 0, 0, out.width, out.height, WHITENESS);
    ::SendMessageW(wnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits);
    out.pixels.assign(p, p + size_t(out.width) * size_t(out.height));
    ::SelectObject(dc, old);
  }
  if (bitmap) ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return out;
}

// The pixels of a box of a picture, row by row.
std::vector<DWORD> Pixels(const Picture& p, const RECT& box) {
  std::vector<DWORD> out;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) out.push_back(p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFFFFFF);
  return out;
}

// A text drawn by itself in the lists' font, with room to spare: its ink
// and the picture.
Picture DrawnInFull(const CStringW& text, RECT& ink) {
  Picture blank;
  blank.width = 400;
  blank.height = 60;
  blank.pixels.assign(size_t(blank.width) * size_t(blank.height), 0xFFFFFF);
  Picture out = blank;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = out.width;
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    HGDIOBJ oldFont = ::SelectObject(dc, LqFontPool::Instance().GetFont(0));
    ::PatBlt(dc, 0, 0, out.width, out.height, WHITENESS);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    RECT r = {10, 10, out.width - 10, out.height - 10};
    ::DrawTextW(dc, text, text.GetLength(), &r, DT_SINGLELINE | DT_LEFT | DT_NOPREFIX);
    ::GdiFlush();
    const DWORD* p = static_cast<const DWORD*>(bits);
    out.pixels.assign(p, p + size_t(out.width) * size_t(out.height));
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, old);
  }
  if (bitmap) ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ink = Difference(out, blank);
  return out;
}

// Whether the block of a picture (its pixels inside box) is drawn in
// another at column x, at some row from top to bottom.
bool DrawnAt(const Picture& in, int x, int top, int bottom, const Picture& block, const RECT& box) {
  const int w = box.right - box.left, h = box.bottom - box.top;
  const std::vector<DWORD> want = Pixels(block, box);
  for (int y = top < 0 ? 0 : top; y <= bottom && y + h <= in.height; ++y) {
    if (x < 0 || x + w > in.width) return false;
    if (Pixels(in, RECT{x, y, x + w, y + h}) == want) return true;
  }
  return false;
}

// What the first rows of a shown list break, one line per fault: a cell's
// ink (what changes when its text alone is emptied) must lie in its own
// column and inside the list's window, a state text must be drawn in
// full, as it is drawn by itself, and a path must end in its file part
// drawn in full (from its last "\"), however long the path. Runs on the
// dialog's thread.
std::vector<std::string> CutCells(const char* listName, CVulListCtrl& list) {
  std::vector<std::string> faults;
  if (!list.IsWindow() || !list.IsWindowVisible()) return faults;
  HWND view = list.GetListView().m_hWnd;
  const Picture whole = PaintClient(view);
  const int rows = list.GetItemCount() < 3 ? list.GetItemCount() : 3;
  for (int row = 0; row < rows; ++row) {
    const VulListRow* r = list.GetRow(row);
    for (int cell = 0; cell < int(r->cells.size()); ++cell) {
      const CStringW text = r->cells[size_t(cell)].text;
      const std::string name = std::string(listName) + " row " + std::to_string(row) + " cell " +
                               std::to_string(cell) + " \"" + Utf8(text) + "\"";
      list.SetCellText(row, cell, L"", kVulCellText, FALSE);
      const Picture without = PaintClient(view);
      list.SetCellText(row, cell, text, kVulCellText, FALSE);
      const RECT ink = Difference(whole, without);
      if (::IsRectEmpty(&ink)) {
        faults.push_back(name + " draws nothing");
        continue;
      }
      const RECT column = list.GetCellTextRect(list.GetRow(row)->rect, cell);
      if (!Inside(ink, column)) faults.push_back(name + " inks " + Show(ink) + " outside its column " + Show(column));
      if (ink.right > whole.width) faults.push_back(name + " runs past the list's right edge " + std::to_string(whole.width));
      if (cell == 0) {
        const int cut = text.ReverseFind(L'\\');
        RECT fileInk;
        const Picture file = DrawnInFull(cut < 0 ? text : text.Mid(cut), fileInk);
        const int w = fileInk.right - fileInk.left;
        if (!DrawnAt(whole, ink.right - w, ink.top - 20, ink.bottom, file, fileInk))
          faults.push_back(name + " does not end in its file part drawn in full");
      }
      if (cell != 2) continue;
      RECT full;
      const Picture alone = DrawnInFull(text, full);
      if (ink.right - ink.left != full.right - full.left || ink.bottom - ink.top != full.bottom - full.top ||
          Pixels(whole, ink) != Pixels(alone, full))
        faults.push_back(name + " is not drawn in full: " + Show(ink) + " against " + Show(full) + " by itself");
    }
  }
  PaintClient(view);
  return faults;
}

// As a full scan meets the user's files first, through a link.
constexpr WCHAR kRowsFolder[] = L"C:\\users\\root\\Templates\\Documents\\reports\\2024";

void AddRows(CVulListCtrl& list, int n, const WCHAR* folder = kRowsFolder) {
  for (int i = 0; i < n; ++i) {
    CStringW path;
    path.Format(L"%s\\quarter-%d\\summary-%02d.docm", folder, i % 4 + 1, i);
    const int row = list.AddItem(0, 0, 0);
    list.AddCell(row, path, kVulCellText, kVulAlignLeft, FALSE);
    list.AddCell(row, L"Macro_Word_AutoRunDropper", kVulCellText, kVulAlignLeft, FALSE);
    list.AddCell(row, TextOfString(kStrPending), kVulCellText, kVulAlignLeft, FALSE);
  }
}

// Files a scan could not scan, with every reason the rows give.
std::vector<UnscannedItem> Unscanned(int n) {
  const UnscannedReason reasons[] = {kUnscannedInUse, kUnscannedNoAccess, kUnscannedGone, kUnscannedUnreadable,
                                     kUnscannedNotFinished};
  std::vector<UnscannedItem> items;
  for (int i = 0; i < n; ++i) {
    CStringW path;
    path.Format(L"C:\\users\\root\\Documents\\季度报告\\2024\\locked-%02d.docm", i);
    items.push_back(UnscannedItem{path, reasons[i % 5]});
  }
  return items;
}

// A long path of Latin letters, and one of 62 characters, Chinese but its
// separators and extension, which before was shown unshortened.
const WCHAR kLongPath[] = L"C:\\users\\root\\Documents\\quarterly-reports\\2024\\drafts\\annual-summary.docm";
const WCHAR kChinesePath[] =
    L"C:\\用户\\文档\\季度报告\\草稿\\二零二四年\\第三季度\\财务部门\\审计材料\\最终版本\\上报版\\年度总结终稿修订版本.docm";

// A run told which default face it must have fails when it has another.
void CheckTheRequiredFace() {
  const CStringW required = apptest::RequiredDefaultFace();
  if (!required.IsEmpty()) {
    ASSERT_EQ(Utf8(LqFontPool::Instance().GetDefaultFace()), Utf8(required));
  }
}

// The screenshot of a page under the pool's default face.
void ShootPage(const char* page) {
  const char* face = LqFontPool::Instance().IsYaHeiDefault() ? "yahei" : "simsun";
  apptest::Screenshot((std::string("page-") + face + "-" + page).c_str());
}

TEST(ProgramPages, EveryTextHasItsOwnPlace) {
  ASSERT_NO_FATAL_FAILURE(CheckTheRequiredFace());
  const CStringW chinesePath = kChinesePath;
  ASSERT_EQ(chinesePath.GetLength(), 62);
  // A fix run's reports: which rows could not be dealt with.
  auto fixRows = [](CDemoDlg& d, int from, int to) {
    for (int i = from; i < to; ++i) {
      const CStringW path = d.GetFixList().GetRow(i)->cells[0].text;
      d.OnThreatFixed(path, i, i % 3 == 0 ? 0 : 1);
    }
  };
  struct Page {
    const char* name;
    std::function<void(CDemoDlg&)> show;
  };
  const Page pages[] = {
      {"home", [](CDemoDlg& d) { ShowPage(d, kIdHomeHeader, kIdHomePage); }},
      {"scan",
       [&](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowCurrentPath(kLongPath);
         d.ShowItem(kIdResumeScan, FALSE);
         d.ShowItem(kIdPauseScan, TRUE);
         d.GetScanBar().Start(0);
         d.GetScanBar().SetPos(40);
         d.GetScanBar().ShowWindow(SW_SHOW);
       }},
      {"scan-chinese-path", [&](CDemoDlg& d) { d.ShowCurrentPath(chinesePath); }},
      {"scan-paused",
       [](CDemoDlg& d) {
         d.ShowItem(kIdPauseScan, FALSE);
         d.ShowItem(kIdResumeScan, TRUE);
       }},
      {"no-threats",
       [](CDemoDlg& d) {
         d.GetScanBar().Stop();
         d.GetScanBar().ShowWindow(SW_HIDE);
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(FALSE, 20000, 0);
       }},
      {"stopped",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(TRUE, 1085, 0);
       }},
      {"no-engine", [](CDemoDlg& d) { d.ShowNoEngine(kEngineNotLoadable, ERROR_BAD_EXE_FORMAT); }},
      {"no-engine-exports", [](CDemoDlg& d) { d.ShowNoEngine(kEngineExportsMissing, 0); }},
      // An engine that could not load one of its rule files names it.
      {"no-engine-rules",
       [](CDemoDlg& d) {
         d.ShowNoEngine(kEngineNoRules, 0,
                        "rule file ./vdb/ooxml.db cannot be loaded: load compiled rules failed, error 13 (the file "
                        "is cut short or damaged)");
       }},
      {"threats",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(FALSE, 20000, 1024);
       }},
      {"stopped-threats",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(TRUE, 1085, 1024);
       }},
      {"unscanned",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(FALSE, 20000, 0, Unscanned(12));
       }},
      {"unscanned-stopped-threats",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdScanPage);
         d.ShowScanResult(TRUE, 1085, 1024, Unscanned(5));
       }},
      // The fix run of that scan ends with every threat dealt with.
      {"done-unscanned",
       [](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdFixPage);
         d.OnFixFinished();
       }},
      {"fixing",
       [&](CDemoDlg& d) {
         // A run after a scan whose every file got a verdict.
         d.ShowScanResult(FALSE, 20000, 1024);
         ShowPage(d, kIdWorkHeader, kIdFixPage);
         d.ShowItem(kIdResumeFix, FALSE);
         d.ShowItem(kIdPauseFix, TRUE);
         d.GetFixBar().Start(0);
         d.GetFixBar().SetPos(0);
         d.GetFixBar().ShowWindow(SW_SHOW);
         // "处理失败" and "已处理" above the rows still waiting.
         fixRows(d, 0, 2);
       }},
      {"fixing-paused",
       [](CDemoDlg& d) {
         d.ShowItem(kIdPauseFix, FALSE);
         d.ShowItem(kIdResumeFix, TRUE);
       }},
      {"done",
       [](CDemoDlg& d) {
         d.GetFixBar().Stop();
         d.GetFixBar().ShowWindow(SW_HIDE);
         ShowPage(d, kIdWorkHeader, kIdFixDonePage);
       }},
      {"done-failed",
       [&](CDemoDlg& d) {
         ShowPage(d, kIdWorkHeader, kIdFixPage);
         d.GetFixBar().Start(0);
         d.GetFixBar().ShowWindow(SW_SHOW);
         fixRows(d, 2, d.GetFixList().GetItemCount());
         d.OnFixFinished();
       }},
  };
  CDemoDlg dialog;
  UiCaller ui;
  DriverThread driver([&] {
    HWND frame = apptest::WaitForWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    ui.Run([&] {
      AddRows(dialog.GetScanList(), 14);
      AddRows(dialog.GetFixList(), 14);
    });
    for (const Page& page : pages) {
      ui.Run([&] { page.show(dialog); });
      Sleep(400);
      ShootPage(page.name);
      std::vector<std::string> faults;
      ui.Run([&] {
        faults = Collisions(dialog.GetView());
        for (auto [name, list] : {std::pair<const char*, CVulListCtrl*>{"scan list", &dialog.GetScanList()},
                                  {"fix list", &dialog.GetFixList()},
                                  {"failed list", &dialog.GetFailedList()},
                                  {"unscanned list", &dialog.GetUnscannedList()}}) {
          const std::vector<std::string> cut = CutCells(name, *list);
          faults.insert(faults.end(), cut.begin(), cut.end());
        }
      });
      EXPECT_TRUE(faults.empty()) << page.name << Lines(faults);
    }
    apptest::SendClick(frame, 2);
  });
  dialog.DoModal(nullptr);
  driver.Join();
}

// The text of the tooltip while it is shown, or "".
std::string ShownTip(HWND tip, HWND tool) {
  if (!tip || !IsWindowVisible(tip)) return std::string();
  WCHAR text[1024] = {};
  TTTOOLINFOW ti = {};
  ti.cbSize = sizeof(ti);
  ti.hwnd = tool;
  ti.uId = reinterpret_cast<UINT_PTR>(tool);
  ti.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, WPARAM(sizeof(text) / sizeof(text[0])), reinterpret_cast<LPARAM>(&ti));
  return Utf8(text);
}

// A path too long for its cell, shown shortened (the page test checks that
// its file part stays), is whole in the tooltip of the row under the
// pointer, its lines broken at its separators, not inside a folder's name
// (附件2); on the next row the tip follows.
TEST(ProgramPages, ALongPathIsWholeInItsRowsTooltip) {
  CDemoDlg dialog;
  UiCaller ui;
  DriverThread driver([&] {
    HWND frame = apptest::WaitForWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    CVulListCtrl& list = dialog.GetFixList();
    ui.Run([&] {
      AddRows(list, 14,
              L"C:\\users\\root\\Templates\\Documents\\邮件附件\\附件2\\reports-of-the-second-quarter-of-the-year-"
              L"2024\\every-department-and-every-office-abroad");
      ShowPage(dialog, kIdWorkHeader, kIdFixPage);
    });
    Sleep(400);
    HWND view = list.GetListView().m_hWnd, tip = list.GetListView().GetToolTip();
    ASSERT_NE(tip, nullptr);
    for (int row : {2, 5}) {
      SCOPED_TRACE(row);
      POINT at = {-1, -1};
      CStringW path;
      ui.Run([&] {
        const RECT cell = list.GetCellTextRect(list.GetRow(row)->rect, 0);
        at = POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
        ::ClientToScreen(view, &at);
        path = list.GetRow(row)->cells[0].text;
      });
      ASSERT_TRUE(apptest::RealMove(POINT{at.x - 3, at.y}));
      ASSERT_TRUE(apptest::RealMove(at));
      std::string shown;
      EXPECT_TRUE(apptest::WaitUntil([&] { return wintest::TipWrapFault(shown = ShownTip(tip, view), Utf8(path), 2).empty(); },
                                     4000))
          << wintest::TipWrapFault(shown, Utf8(path), 2);
    }
    apptest::Screenshot("list-path-tip");
    apptest::RealMove(POINT{0, 0});
    apptest::SendClick(frame, 2);
  });
  dialog.DoModal(nullptr);
  driver.Join();
}

// The wheel moves the rows under a pointer that stays where it is: the
// tooltip then holds the path of the row under it now, not the one that
// was there before.
TEST(ProgramPages, AfterAWheelScrollTheTooltipIsTheRowsNowUnderThePointer) {
  CDemoDlg dialog;
  UiCaller ui;
  DriverThread driver([&] {
    HWND frame = apptest::WaitForWindow(kMainWindowTitle);
    ASSERT_NE(frame, nullptr);
    CVulListCtrl& list = dialog.GetFixList();
    ui.Run([&] {
      AddRows(list, 60);
      ShowPage(dialog, kIdWorkHeader, kIdFixPage);
    });
    Sleep(400);
    HWND view = list.GetListView().m_hWnd, tip = list.GetListView().GetToolTip();
    ASSERT_NE(tip, nullptr);
    POINT at = {-1, -1};
    CStringW first;
    ui.Run([&] {
      const RECT cell = list.GetCellTextRect(list.GetRow(2)->rect, 0);
      at = POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
      ::ClientToScreen(view, &at);
      first = list.GetRow(2)->cells[0].text;
    });
    ASSERT_TRUE(apptest::RealClick(at));  // the list takes the focus, as a user's click gives it
    ASSERT_TRUE(apptest::RealMove(POINT{at.x - 3, at.y}));
    ASSERT_TRUE(apptest::RealMove(at));
    std::string shown;
    ASSERT_TRUE(apptest::WaitUntil([&] { return (shown = ShownTip(tip, view)) == Utf8(first); }, 4000))
        << "the tip holds \"" << shown << "\"";
    // Two notches of the wheel down, the pointer still.
    ASSERT_EQ(std::system("xdotool click 5 sleep 0.2 click 5 >/dev/null 2>&1"), 0);
    int offset = 0, under = -1;
    CStringW now;
    ASSERT_TRUE(apptest::WaitUntil([&] {
      ui.Run([&] { offset = list.GetListView().GetScrollOffset(); });
      return offset > 0;
    }, 3000)) << "the wheel scrolled nothing";
    Sleep(300);
    ui.Run([&] {
      POINT p = at;
      ::ScreenToClient(view, &p);
      int x = p.x, y = p.y + list.GetListView().GetScrollOffset();
      RECT rc;
      under = list.GetListView().HitTest(x, y, &rc);
      if (under >= 0) now = list.GetRow(under)->cells[0].text;
    });
    ASSERT_GT(under, 2) << "offset " << offset;
    EXPECT_TRUE(apptest::WaitUntil([&] { return (shown = ShownTip(tip, view)) == Utf8(now); }, 4000))
        << "the tip holds \"" << shown << "\", the row under the pointer is " << under;
    apptest::Screenshot("list-path-tip-after-wheel");
    apptest::RealMove(POINT{0, 0});
    apptest::SendClick(frame, 2);
  });
  dialog.DoModal(nullptr);
  driver.Join();
}

TEST(ProgramPages, ThePickerTooHasAPlaceForEachText) {
  ASSERT_NO_FATAL_FAILURE(CheckTheRequiredFace());
  CSelPathDlg2 picker;
  UiCaller ui;
  DriverThread driver([&] {
    HWND frame = apptest::WaitForWindow(L"浏览文件夹");
    ASSERT_NE(frame, nullptr);
    HWND tree = GetDlgItem(GetDlgItem(frame, LqViewCtrlId), kIdPickerTree);
    EXPECT_NE(apptest::WaitForTreeItem(tree, nullptr, kComputerFolderPath), nullptr);
    Sleep(400);
    ShootPage("picker");
    std::vector<std::string> faults;
    ui.Run([&] { faults = Collisions(picker.GetView()); });
    EXPECT_TRUE(faults.empty()) << Lines(faults);
    apptest::SendClick(frame, 2, "skinbtn");
  });
  picker.DoModal(nullptr);
  driver.Join();
}

// A value in the registry's list of installed fonts while the object
// lives; one that was there before stays.
class ListedFont {
 public:
  ListedFont(const WCHAR* name, const WCHAR* file) : m_name(name) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) != ERROR_SUCCESS) {
      m_key = nullptr;
      return;
    }
    m_before = RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    m_listed = m_before || RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                                          DWORD(lstrlenW(file) + 1) * DWORD(sizeof(WCHAR))) == ERROR_SUCCESS;
  }
  ~ListedFont() {
    if (!m_key) return;
    if (m_listed && !m_before) RegDeleteValueW(m_key, m_name);
    RegCloseKey(m_key);
  }
  bool Listed() const { return m_listed; }

 private:
  CStringW m_name;
  HKEY m_key = nullptr;
  bool m_before = false;
  bool m_listed = false;
};

// The pool chooses its default face once, at its first use (this program
// loads its styles first thing): the pages under Microsoft YaHei are seen
// by a run of the two tests above in a process of its own, started while
// the prefix lists the face. Wine's font replacements of the test prefix
// draw that face with WenQuanYi Micro Hei.
TEST(ProgramPages, UnderMicrosoftYaHeiTooEveryTextHasItsOwnPlace) {
  ASSERT_FALSE(LqFontPool::Instance().IsYaHeiDefault())
      << "the prefix lists Microsoft YaHei: this run's pages were not the SimSun ones";
  ListedFont yahei(L"Microsoft YaHei (TrueType)", L"msyh.ttc");
  ASSERT_TRUE(yahei.Listed());
  scantest::TempFolder folder("faces");
  const CStringW output = folder / L"yahei-run.txt";
  int status = -1;
  {
    apptest::ProgramRun run(scantest::DistFolder() + L"quillon_test.exe.so",
                            {std::string(apptest::kDefaultFaceSwitch) + "=Microsoft YaHei", "GTEST_TOTAL_SHARDS=1",
                             "GTEST_SHARD_INDEX=0"},
                            {"--gtest_filter=ProgramPages.EveryTextHasItsOwnPlace:ProgramPages.ThePicker*",
                             "--gtest_output="},
                            apptest::UnixPathOf(output));
    ASSERT_TRUE(run.Started());
    status = run.Wait(120000);
  }
  const std::string log = scantest::ReadBytes(output);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 2 tests."), std::string::npos) << log;
}

}  // namespace
