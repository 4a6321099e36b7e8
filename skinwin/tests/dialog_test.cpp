// The dialog template: modal runs ended with a code, the owner disabled
// meanwhile, the frame sized to the layout with its client area covering
// it, the rounded window region and the shadow; Enter, Esc and closing as
// clicks on ids 1 and 2 (also with the focus in a real child window, which
// may take a key for itself); items shown, hidden, enabled, texted and
// tested by command id, also from another thread; real input for clicks
// and dragging the frame by its header; and a screenshot of the X display.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"
#include "skinwin/tests/view_support.h"

using skintest::Codes;
using skintest::LeafCreator;
using skintest::Note;
using skintest::PumpUntil;

namespace {

constexpr UINT kRunOnUi = WM_APP + 77;
constexpr UINT kPickerLayout = 110;  // 430 x 380, see dialog_picker.xml

class TestDialog : public CLqDialogImpl<TestDialog>, public CQXRoundRectFrameHelper<TestDialog> {
 public:
  explicit TestDialog(UINT layout = kPickerLayout) : CLqDialogImpl<TestDialog>(layout) {
    m_view.GetHeader().SetChildCreator(&creator);
    m_view.GetBody().SetChildCreator(&creator);
    m_view.GetFooter().SetChildCreator(&creator);
  }

  BEGIN_MSG_MAP(TestDialog)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(kRunOnUi, OnRunOnUi)
    CHAIN_MSG_MAP(CLqDialogImpl<TestDialog>)
    CHAIN_MSG_MAP(CQXRoundRectFrameHelper<TestDialog>)
  END_MSG_MAP()

  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
    const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
    if (h->idFrom != LqViewCtrlId) {
      handled = FALSE;
      return 0;
    }
    notes.push_back(skintest::ReadNote(lp));
    if (h->code == LqNotifyClick) {
      const Note& n = notes.back();
      if (onClick) onClick(n.cmdId);
      else if (n.cmdId == 2) EndDialog(2);
    }
    return 0;
  }
  LRESULT OnInitDialog(UINT, WPARAM wp, LPARAM, BOOL&) {
    initThread = GetCurrentThreadId();
    if (onInit) onInit();
    frame = reinterpret_cast<HWND>(wp);
    return 0;
  }
  LRESULT OnRunOnUi(UINT, WPARAM, LPARAM lp, BOOL&) {
    (*reinterpret_cast<std::function<void()>*>(lp))();
    return 0;
  }

  LeafCreator creator;
  std::vector<Note> notes;
  std::function<void(int)> onClick;
  std::function<void()> onInit;
  std::atomic<HWND> frame{nullptr};
  DWORD initThread = 0;
  using CLqDialogImpl<TestDialog>::m_forceForeground;
};

// Runs a script on a thread of its own while the test's thread runs the
// dialog modally; the script reaches the dialog's thread through OnUi. The
// dialog is ended when the script is done, whatever the script did.
class Driver {
 public:
  Driver(TestDialog& dialog, std::function<void(Driver&)> script) : dialog_(dialog), script_(std::move(script)) {
    thread_ = CreateThread(nullptr, 0, &Driver::Run, this, 0, nullptr);
  }
  ~Driver() {
    WaitForSingleObject(thread_, 30000);
    CloseHandle(thread_);
  }
  // The frame once it is shown, or null after five seconds.
  HWND Frame() {
    for (int i = 0; i < 500; ++i) {
      HWND f = dialog_.frame.load();
      if (f && IsWindowVisible(f)) return f;
      Sleep(10);
    }
    return nullptr;
  }
  void OnUi(std::function<void()> f) {
    if (HWND frame = dialog_.frame.load()) SendMessageW(frame, kRunOnUi, 0, reinterpret_cast<LPARAM>(&f));
  }
  // Waits until the frame is the foreground window and the keyboard focus
  // lies inside it, as it must before keys are sent.
  bool WaitForKeyboard() {
    for (int i = 0; i < 200; ++i) {
      bool ready = false;
      OnUi([&] {
        HWND frame = dialog_.m_hWnd;
        HWND focus = GetFocus();
        ready = frame && GetForegroundWindow() == frame && focus && (focus == frame || IsChild(frame, focus));
      });
      if (ready) return true;
      Sleep(10);
    }
    return false;
  }
  // Lets the dialog's thread work through what the script caused.
  void Settle(DWORD ms = 150) { Sleep(ms); }
  POINT ScreenOf(int cmdId) {
    POINT p = {};
    OnUi([&] {
      CLqWindow* item = dialog_.GetView().FindItem(cmdId);
      if (item) p = skintest::ScreenPoint(dialog_.GetViewHwnd(), skintest::Centre(item).x, skintest::Centre(item).y);
    });
    return p;
  }
  bool ok = true;

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* d = static_cast<Driver*>(self);
    if (d->Frame()) d->script_(*d);
    else d->ok = false;
    // A dialog the script left running is closed, and ended outright when
    // closing does not end it.
    HWND frame = d->dialog_.frame.load();
    if (frame && IsWindow(frame)) {
      PostMessageW(frame, WM_CLOSE, 0, 0);
      for (int i = 0; i < 100 && IsWindow(frame); ++i) Sleep(10);
      if (IsWindow(frame)) d->OnUi([d] { d->dialog_.EndDialog(-1); });
    }
    return 0;
  }
  TestDialog& dialog_;
  std::function<void(Driver&)> script_;
  HANDLE thread_;
};

// The click notifications only: a pointer left over the dialog by an
// earlier test may add moves.
std::vector<std::string> Clicks(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const std::string& c : Codes(notes))
    if (c.compare(0, 2, "1:") == 0) out.push_back(c);
  return out;
}

class DialogTest : public skintest::WindowTest {
 protected:
  void SetUp() override {
    skintest::WindowTest::SetUp();
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
    ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  }
  const RECT at_ = {100, 100, 530, 480};
};

TEST_F(DialogTest, ModalRunEndsWithTheCode) {
  TestDialog dialog;
  RECT window = {}, client = {};
  DWORD style = 0, exStyle = 0;
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  int regionKind = ERROR;
  BOOL shadowShown = FALSE;
  int result = 0;
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle();
      d.OnUi([&] {
        HWND f = dialog.m_hWnd;
        GetWindowRect(f, &window);
        GetClientRect(f, &client);
        style = DWORD(GetWindowLongW(f, GWL_STYLE));
        exStyle = DWORD(GetWindowLongW(f, GWL_EXSTYLE));
        regionKind = GetWindowRgn(f, region);
        shadowShown = IsWindowVisible(dialog.GetShadow().GetShadowWindow());
        dialog.EndDialog(42);
      });
    });
    result = dialog.DoModal(nullptr, &at_);
  }
  EXPECT_EQ(result, 42);
  EXPECT_EQ(dialog.m_hWnd, nullptr);  // destroyed
  EXPECT_FALSE(IsWindow(dialog.frame.load()));
  EXPECT_EQ(dialog.initThread, GetCurrentThreadId());
  // The frame is the layout's size, and its client area all of it.
  EXPECT_EQ(window.left, 100);
  EXPECT_EQ(window.top, 100);
  EXPECT_EQ(window.right - window.left, 430);
  EXPECT_EQ(window.bottom - window.top, 380);
  EXPECT_EQ(client.right, 430);
  EXPECT_EQ(client.bottom, 380);
  EXPECT_EQ(style & ~DWORD(WS_VISIBLE | WS_CLIPSIBLINGS), DWORD(WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
  EXPECT_TRUE(shadowShown);
  // The rounded region lacks three pixels at each corner.
  ASSERT_NE(regionKind, ERROR);
  for (POINT p : {POINT{0, 0}, POINT{1, 0}, POINT{2, 0}, POINT{0, 1}, POINT{1, 1}, POINT{0, 2}, POINT{429, 0},
                  POINT{427, 0}, POINT{428, 1}, POINT{429, 2}, POINT{0, 379}, POINT{2, 379}, POINT{0, 377},
                  POINT{429, 379}, POINT{427, 379}, POINT{429, 377}})
    EXPECT_FALSE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
  for (POINT p : {POINT{3, 0}, POINT{0, 3}, POINT{2, 1}, POINT{1, 2}, POINT{426, 0}, POINT{215, 190},
                  POINT{429, 376}, POINT{3, 379}})
    EXPECT_TRUE(PtInRegion(region, p.x, p.y)) << p.x << "," << p.y;
  DeleteObject(region);
  // Shown again: the layout is kept, the frame made anew.
  Driver again(dialog, [&](Driver& d) { d.OnUi([&] { dialog.EndDialog(5); }); });
  EXPECT_EQ(dialog.DoModal(nullptr, &at_), 5);
}

TEST_F(DialogTest, CentredWithoutARect) {
  TestDialog dialog;
  RECT window = {};
  Driver driver(dialog, [&](Driver& d) { d.OnUi([&] { GetWindowRect(dialog.m_hWnd, &window); }); });
  dialog.DoModal();
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(window.right - window.left, 430);
  EXPECT_NEAR((window.left + window.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((window.top + window.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// Without a rect the view still covers the frame's client area, laid out
// after WM_INITDIALOG: the parts paint, and a real window made there sits
// on its host's rect.
TEST_F(DialogTest, ViewFillsTheFrameWithoutARect) {
  TestDialog dialog(0);
  ASSERT_TRUE(dialog.LoadLayoutXml(R"(<layer width="300" height="200"><header class="gray_bg" height="30"/>
      <body class="blue_bg"><realwnd id="640" pos="20,10,-20,-10"/></body></layer>)"));
  HWND real = nullptr;
  dialog.onInit = [&] {
    real = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, dialog.GetViewHwnd(),
                           HMENU(UINT_PTR(640)), nullptr, nullptr);
  };
  RECT view = {}, placed = {};
  skintest::Canvas canvas(300, 200, 0xFFFFFFFF);
  {
    Driver driver(dialog, [&](Driver& d) {
      d.OnUi([&] {
        GetClientRect(dialog.GetViewHwnd(), &view);
        GetWindowRect(real, &placed);
        MapWindowPoints(nullptr, dialog.GetViewHwnd(), reinterpret_cast<POINT*>(&placed), 2);
        SendMessageW(dialog.GetViewHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
      });
    });
    dialog.DoModal();
  }
  EXPECT_TRUE(skintest::SameRect(view, RECT{0, 0, 300, 200})) << skintest::RectText(view);
  EXPECT_TRUE(skintest::SameRect(placed, RECT{20, 40, 280, 190})) << skintest::RectText(placed);
  EXPECT_EQ(canvas.Rgb(150, 15), 0x808080u);  // header
  EXPECT_EQ(canvas.Rgb(10, 100), 0x0000FFu);  // body
}

TEST_F(DialogTest, OwnerDisabledMeanwhile) {
  skintest::RecordingFrame owner;
  RECT ownerRect = {50, 50, 250, 150};
  owner.Create(nullptr, &ownerRect);
  TestDialog dialog;
  BOOL enabledDuring = TRUE;
  {
    Driver driver(dialog, [&](Driver& d) { enabledDuring = IsWindowEnabled(owner); });
    dialog.DoModal(owner, &at_);
  }
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(IsWindowEnabled(owner));
  // An owner that was disabled already stays so.
  EnableWindow(owner, FALSE);
  {
    Driver driver(dialog, [&](Driver& d) {});
    dialog.DoModal(owner, &at_);
  }
  EXPECT_FALSE(IsWindowEnabled(owner));
  // A dialog that cannot be made answers 0 and gives the owner back.
  EnableWindow(owner, TRUE);
  TestDialog missing(9999), none(0);
  EXPECT_EQ(missing.DoModal(owner, &at_), 0);
  EXPECT_EQ(none.DoModal(owner, &at_), 0);
  EXPECT_TRUE(IsWindowEnabled(owner));
  owner.DestroyWindow();
}

TEST_F(DialogTest, EnterEscAndClosingAreClicksOnOneAndTwo) {
  TestDialog dialog;
  dialog.onClick = [&](int id) {
    if (id == 2 && Clicks(dialog.notes).size() >= 4) dialog.EndDialog(2);
  };
  BOOL stillThere = FALSE;
  bool viewFocused = false;
  int result = 0;
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle(200);
      EXPECT_TRUE(d.WaitForKeyboard());
      // Without a tab stop below it the view keeps the focus.
      d.OnUi([&] { viewFocused = GetFocus() == dialog.GetViewHwnd(); });
      skintest::KeyPress(VK_RETURN);
      d.Settle();
      skintest::Key(VK_CONTROL, true);  // Ctrl+Enter: nothing
      skintest::KeyPress(VK_RETURN);
      skintest::Key(VK_CONTROL, false);
      d.Settle();
      skintest::KeyPress(VK_ESCAPE);
      d.Settle();
      // Closing is a click on 2 and leaves the frame to the dialog.
      PostMessageW(dialog.frame.load(), WM_CLOSE, 0, 0);
      d.Settle();
      stillThere = IsWindow(dialog.frame.load());
      PostMessageW(dialog.frame.load(), WM_CLOSE, 0, 0);
    });
    result = dialog.DoModal(nullptr, &at_);
  }
  EXPECT_EQ(Clicks(dialog.notes), (std::vector<std::string>{"1:1:", "1:2:", "1:2:", "1:2:"}));
  EXPECT_TRUE(stillThere);
  EXPECT_TRUE(viewFocused);
  EXPECT_EQ(result, 2);
  for (const Note& n : dialog.notes) {
    if (n.code != LqNotifyClick) continue;
    EXPECT_EQ(n.hwndFrom, dialog.frame.load());  // from the frame itself, not the view
    EXPECT_EQ(n.idFrom, UINT_PTR(LqViewCtrlId));
  }
}

// A visible window of a thread of its own, made the foreground window, as
// the desktop window's thread holds the foreground when a process shows
// its first window.
class ForeignForeground {
 public:
  ForeignForeground() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, &threadId_);
    WaitForSingleObject(ready_, 5000);
  }
  ~ForeignForeground() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(ready_);
  }
  bool IsForeground() const { return window_ && GetForegroundWindow() == window_; }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    auto* f = static_cast<ForeignForeground*>(self);
    f->window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 700, 20, 60, 40, nullptr, nullptr,
                                 nullptr, nullptr);
    SetForegroundWindow(f->window_);
    SetEvent(f->ready_);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(f->window_);
    return 0;
  }
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

// Shown while a window of another thread is the foreground, the frame
// still becomes the foreground window and gets the keys: sharing that
// thread's input for the switch must not leave the frame without it.
TEST_F(DialogTest, TakesTheForegroundFromAnotherThread) {
  ForeignForeground other;
  ASSERT_TRUE(other.IsForeground());
  TestDialog dialog;
  HWND foreground = nullptr;
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle(200);
      d.OnUi([&] { foreground = GetForegroundWindow(); });
      EXPECT_TRUE(d.WaitForKeyboard());
      skintest::KeyPress(VK_RETURN);
      d.Settle();
      skintest::KeyPress(VK_ESCAPE);
      d.Settle();
    });
    EXPECT_EQ(dialog.DoModal(nullptr, &at_), 2);
  }
  EXPECT_EQ(foreground, dialog.frame.load());
  EXPECT_EQ(Clicks(dialog.notes), (std::vector<std::string>{"1:1:", "1:2:"}));
}

// A child control that keeps Enter for itself when offered it.
LRESULT CALLBACK KeepsEnterProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_FORWARDMSG) {
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    return (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) ? 1 : 0;
  }
  if (msg == WM_GETDLGCODE) return DLGC_WANTCHARS;
  return DefWindowProcW(wnd, msg, wp, lp);
}

TEST_F(DialogTest, KeysWithTheFocusInARealChild) {
  // An edit box: the dialog manager turns Enter and Esc into the commands.
  TestDialog dialog;
  HWND edit = nullptr;
  dialog.onInit = [&] {
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 20, dialog.GetViewHwnd(),
                           HMENU(UINT_PTR(500)), nullptr, nullptr);
  };
  HWND focus = nullptr;
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle(200);
      EXPECT_TRUE(d.WaitForKeyboard());
      d.OnUi([&] { focus = GetFocus(); });
      skintest::KeyPress(VK_RETURN);
      d.Settle();
      skintest::Key(VK_CONTROL, true);  // Ctrl+Enter: nothing here either
      skintest::KeyPress(VK_RETURN);
      skintest::Key(VK_CONTROL, false);
      d.Settle();
      skintest::KeyPress(VK_ESCAPE);
      d.Settle();
    });
    EXPECT_EQ(dialog.DoModal(nullptr, &at_), 2);
  }
  EXPECT_EQ(focus, edit);
  EXPECT_EQ(Clicks(dialog.notes), (std::vector<std::string>{"1:1:", "1:2:"}));

  // The view's child that holds the focused window is offered the keys
  // first; answering the forwarded Enter consumes it.
  WNDCLASSW wc = {};
  wc.lpfnWndProc = KeepsEnterProc;
  wc.lpszClassName = L"LqKeepsEnterTestChild";
  RegisterClassW(&wc);
  TestDialog keeper;
  HWND inner = nullptr;
  keeper.onInit = [&] {
    HWND holder = CreateWindowExW(WS_EX_CONTROLPARENT, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 40,
                                  keeper.GetViewHwnd(), HMENU(UINT_PTR(501)), nullptr, nullptr);
    inner = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 80, 20, holder,
                            HMENU(UINT_PTR(502)), nullptr, nullptr);
  };
  HWND innerFocus = nullptr;
  {
    Driver driver(keeper, [&](Driver& d) {
      d.Settle(200);
      EXPECT_TRUE(d.WaitForKeyboard());
      d.OnUi([&] { innerFocus = GetFocus(); });
      skintest::KeyPress(VK_RETURN);
      d.Settle();
      skintest::KeyPress(VK_ESCAPE);
      d.Settle();
    });
    EXPECT_EQ(keeper.DoModal(nullptr, &at_), 2);
  }
  EXPECT_EQ(innerFocus, inner);
  EXPECT_EQ(Clicks(keeper.notes), (std::vector<std::string>{"1:2:"}));
}

TEST_F(DialogTest, ItemsByCommandId) {
  TestDialog dialog;
  ASSERT_NE(dialog.Create(nullptr, &at_, 0), nullptr);
  ShowWindow(dialog, SW_SHOWNA);
  CLqDialogView& view = dialog.GetView();
  CLqWindow* text = view.FindItem(1767);
  CLqWindow* ok = view.FindItem(1);
  CLqWindow* page = view.FindItem(700);
  ASSERT_TRUE(text && ok && page);

  EXPECT_TRUE(dialog.SetItemText(1767, L"\u6d4f\u89c8"));
  EXPECT_EQ(skintest::Utf8(text->GetInnerText()), "浏览");
  EXPECT_FALSE(dialog.SetItemText(4242, L"x"));

  ok->ModifyState(LqStateHover, 0);
  EXPECT_TRUE(dialog.EnableItem(1, FALSE));
  EXPECT_EQ(ok->GetState() & (LqStateHover | LqStateDisabled), DWORD(LqStateDisabled));
  EXPECT_TRUE(dialog.EnableItem(1, TRUE));
  EXPECT_EQ(ok->GetState() & LqStateDisabled, 0u);
  EXPECT_FALSE(dialog.EnableItem(4242, TRUE));

  EXPECT_TRUE(dialog.IsItemVisible(701, TRUE));
  EXPECT_TRUE(dialog.ShowItem(700, FALSE));
  EXPECT_TRUE(page->GetState() & LqStateHidden);
  EXPECT_FALSE(dialog.IsItemVisible(701, TRUE));
  EXPECT_TRUE(dialog.IsItemVisible(701, FALSE));
  EXPECT_FALSE(dialog.ShowItem(4242, TRUE));
  EXPECT_FALSE(dialog.IsItemVisible(4242, FALSE));

  EXPECT_FALSE(dialog.IsItemChecked(1));
  ok->ModifyState(LqStateChecked, 0);
  EXPECT_TRUE(dialog.IsItemChecked(1));
  EXPECT_FALSE(dialog.IsItemChecked(4242));

  // The hidden page's old place was repainted: the body shows there now.
  skintest::Canvas canvas(430, 380, 0xFFFFFFFF);
  SendMessageW(dialog.GetViewHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
  EXPECT_EQ(canvas.Rgb(200, 150), 0x0000FFu);
  EXPECT_TRUE(dialog.ShowItem(700, TRUE));
  SendMessageW(dialog.GetViewHwnd(), WM_PRINT, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
  EXPECT_EQ(canvas.Rgb(200, 150), 0xFF0000u);
  dialog.DestroyWindow();
}

struct ItemCallFromThread {
  TestDialog* dialog;
  BOOL shown;
  BOOL texted;
  BOOL visible;
};

DWORD WINAPI CallItemsFromAnotherThread(LPVOID p) {
  auto* call = static_cast<ItemCallFromThread*>(p);
  call->shown = call->dialog->ShowItem(700, FALSE);
  call->texted = call->dialog->SetItemText(1767, L"from a worker");
  call->visible = call->dialog->IsItemVisible(700, FALSE);
  return 0;
}

TEST_F(DialogTest, ItemCallsFromAnotherThreadRunOnTheDialogsThread) {
  TestDialog dialog;
  ASSERT_NE(dialog.Create(nullptr, &at_, 0), nullptr);
  ItemCallFromThread call = {&dialog, FALSE, FALSE, TRUE};
  HANDLE worker = CreateThread(nullptr, 0, CallItemsFromAnotherThread, &call, 0, nullptr);
  // The worker waits for this thread to carry its calls out.
  EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 5000));
  CloseHandle(worker);
  EXPECT_TRUE(call.shown);
  EXPECT_TRUE(call.texted);
  EXPECT_FALSE(call.visible);
  EXPECT_TRUE(dialog.GetView().FindItem(700)->GetState() & LqStateHidden);
  EXPECT_EQ(skintest::Utf8(dialog.GetView().FindItem(1767)->GetInnerText()), "from a worker");
  dialog.DestroyWindow();
}

TEST_F(DialogTest, RealClicksReachTheDialog) {
  TestDialog dialog;
  dialog.onClick = [&](int id) {
    if (id == 60001) dialog.EndDialog(7);
    if (id == 2) dialog.EndDialog(2);
  };
  int result = 0;
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle(200);
      POINT p = d.ScreenOf(1);
      skintest::MouseMoveTo(p.x, p.y);
      d.Settle();
      skintest::MouseButton(true);
      skintest::MouseButton(false);
      d.Settle();
      POINT close = d.ScreenOf(60001);
      char args[80];
      wsprintfA(args, "mousemove %d %d click 1", int(close.x), int(close.y));
      skintest::XdoTool(args);
      d.Settle(300);
    });
    result = dialog.DoModal(nullptr, &at_);
  }
  EXPECT_EQ(result, 7);
  std::vector<std::string> codes = Codes(dialog.notes);
  auto has = [&](const char* c) { return std::find(codes.begin(), codes.end(), std::string(c)) != codes.end(); };
  EXPECT_TRUE(has("7:1"));
  EXPECT_TRUE(has("1:1:dlgbtn"));
  EXPECT_TRUE(has("1:60001:dlgbtn"));
  EXPECT_TRUE(has("3:60001"));
}

TEST_F(DialogTest, DraggedByItsHeader) {
  TestDialog dialog;
  RECT before = {}, after = {}, shadow = {};
  {
    Driver driver(dialog, [&](Driver& d) {
      d.Settle(200);
      d.OnUi([&] { GetWindowRect(dialog.m_hWnd, &before); });
      POINT p = d.ScreenOf(1767);
      skintest::MouseMoveTo(p.x, p.y);
      d.Settle();
      skintest::MouseButton(true);
      d.Settle();
      for (int i = 1; i <= 8; ++i) {
        skintest::MouseMoveTo(p.x + 5 * i, p.y + 4 * i);
        Sleep(30);
      }
      d.Settle();
      skintest::MouseButton(false);
      d.Settle(300);
      d.OnUi([&] {
        GetWindowRect(dialog.m_hWnd, &after);
        GetWindowRect(dialog.GetShadow().GetShadowWindow(), &shadow);
        dialog.EndDialog(0);
      });
    });
    dialog.DoModal(nullptr, &at_);
  }
  EXPECT_NEAR(after.left - before.left, 40, 1);
  EXPECT_NEAR(after.top - before.top, 32, 1);
  EXPECT_EQ(after.right - after.left, 430);
  // The shadow followed, 4 pixels outside the frame.
  EXPECT_EQ(shadow.left, after.left - 4);
  EXPECT_EQ(shadow.top, after.top - 4);
  // No click came of the drag.
  EXPECT_TRUE(Clicks(dialog.notes).empty());
}

TEST_F(DialogTest, FrameGeometryMessages) {
  TestDialog dialog;
  ASSERT_NE(dialog.Create(nullptr, &at_, 0), nullptr);
  // A non-resizable layout maximises to its own size at (0, 0).
  MINMAXINFO info = {};
  SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxSize.x, 430);
  EXPECT_EQ(info.ptMaxSize.y, 380);
  EXPECT_EQ(info.ptMaxTrackSize.x, 430);
  EXPECT_EQ(info.ptMaxPosition.x, 0);
  // The view covers the client area, which covers the frame.
  SetWindowPos(dialog, nullptr, 0, 0, 250, 120, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client, view;
  GetClientRect(dialog, &client);
  GetClientRect(dialog.GetViewHwnd(), &view);
  EXPECT_EQ(client.right, 250);
  EXPECT_EQ(client.bottom, 120);
  EXPECT_EQ(view.right, 250);
  EXPECT_EQ(view.bottom, 120);
  // The wheel pages the window under its point.
  std::vector<WPARAM> scrolls;
  struct Recorder : platform::CWindowImpl<Recorder> {
    std::vector<WPARAM>* got = nullptr;
    BEGIN_MSG_MAP(Recorder)
      MESSAGE_HANDLER(WM_VSCROLL, OnScroll)
    END_MSG_MAP()
    LRESULT OnScroll(UINT, WPARAM wp, LPARAM, BOOL&) {
      got->push_back(wp);
      return 0;
    }
  } child;
  child.got = &scrolls;
  RECT childRect = {20, 20, 80, 80};
  child.Create(dialog.GetViewHwnd(), &childRect, nullptr, WS_CHILD | WS_VISIBLE);
  ShowWindow(dialog, SW_SHOWNA);
  POINT inside = skintest::ScreenPoint(child, 10, 10);
  EXPECT_EQ(SendMessageW(dialog, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(inside.x, inside.y)),
            1);
  EXPECT_EQ(SendMessageW(dialog, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(inside.x, inside.y)), 1);
  EXPECT_EQ(scrolls, (std::vector<WPARAM>{SB_PAGEDOWN, SB_PAGEUP}));
  // A maximised frame of a layout that is not resizable is put back.
  ShowWindow(dialog, SW_MAXIMIZE);
  EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_MAXIMIZE);
  child.DestroyWindow();
  dialog.DestroyWindow();
}

TEST_F(DialogTest, HoldSizeAndResizableLayouts) {
  struct Layout : CLqDialogImpl<Layout> {
    Layout() : CLqDialogImpl<Layout>(0) {}
    BEGIN_MSG_MAP(Layout)
      CHAIN_MSG_MAP(CLqDialogImpl<Layout>)
    END_MSG_MAP()
  };
  Layout held;
  ASSERT_TRUE(held.LoadLayoutXml(R"(<layer width="300" height="200" holdsize="1"><body/></layer>)"));
  ASSERT_NE(held.Create(nullptr, nullptr, 0), nullptr);
  SetWindowPos(held, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT r;
  GetWindowRect(held, &r);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  held.DestroyWindow();

  // The client rect keeps the layout's minimum size.
  Layout minimum;
  ASSERT_TRUE(minimum.LoadLayoutXml(R"(<layer width="300" height="200" min_width="200" min_height="90"/>)"));
  ASSERT_NE(minimum.Create(nullptr, nullptr, 0), nullptr);
  SetWindowPos(minimum, nullptr, 0, 0, 150, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  GetClientRect(minimum, &client);
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 90);
  SetWindowPos(minimum, nullptr, 0, 0, 250, 120, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(minimum, &client);
  EXPECT_EQ(client.right, 250);
  EXPECT_EQ(client.bottom, 120);
  minimum.DestroyWindow();

  Layout resizable;
  ASSERT_TRUE(resizable.LoadLayoutXml(R"(<layer width="300" height="200" resize="1"><body/></layer>)"));
  ASSERT_NE(resizable.Create(nullptr, nullptr, 0), nullptr);
  MINMAXINFO info = {};
  SendMessageW(resizable, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(info.ptMaxSize.x, work.right - work.left);
  EXPECT_EQ(info.ptMaxTrackSize.y, work.bottom - work.top);
  SetWindowPos(resizable, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(resizable, &r);
  EXPECT_EQ(r.right - r.left, 500);
  resizable.DestroyWindow();
}

// The X server's picture of a small dialog (ImageMagick's import), read
// back through GDI+.
TEST_F(DialogTest, ScreenshotOfASmallDialog) {
  if (wintest::UnixPath(L"C:\\").empty()) GTEST_SKIP() << "not running under Wine";
  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  platform::CStringW shot;
  shot.Format(L"%sskinwin_shot_%u.png", temp, GetCurrentProcessId());
  const std::string unixShot = wintest::UnixPath(shot);
  ASSERT_FALSE(unixShot.empty());

  // Shown at a rect, and centred without one.
  for (const RECT* rect : {&at_, static_cast<const RECT*>(nullptr)}) {
    SCOPED_TRACE(rect ? "at a rect" : "centred");
    TestDialog dialog;
    int imported = -1;
    RECT window = {};
    {
      Driver driver(dialog, [&](Driver& d) {
        d.Settle(300);
        d.OnUi([&] { GetWindowRect(dialog.m_hWnd, &window); });
        imported = wintest::ImportScreen(unixShot) ? 0 : 1;
      });
      dialog.DoModal(nullptr, rect);
    }
    ASSERT_EQ(imported, 0);
    std::unique_ptr<lqgdip::CImage> image(lqgdip::CImage::FromFile(shot));
    DeleteFileW(shot);
    ASSERT_NE(image, nullptr);
    CLqBitmap pixels;
    ASSERT_TRUE(pixels.CreateFromImage(image.get()));
    auto at = [&](int x, int y) { return pixels.GetPixel(window.left + x, window.top + y) & 0xFFFFFF; };
    EXPECT_EQ(at(200, 15), 0x808080u);   // header
    EXPECT_EQ(at(200, 150), 0xFF0000u);  // the body's page
    EXPECT_EQ(at(200, 340), 0x00FF00u);  // footer
    EXPECT_EQ(at(395, 15), 0x808080u);   // the close button in its normal state
    EXPECT_NE(at(0, 0), 0x808080u);      // the cut corner shows what lies behind
  }
}

}  // namespace
