// The dialog view: painting through its back buffer (the frame skin, the
// parts, the border) and only where a repaint was asked; hover, press,
// click, leave, drag, double click and the right button as notifications to
// the frame; the cursor, the tooltip, and the notifications and commands of
// real child windows passed on. Messages are sent to the view directly for
// the exact sequences, and real input (SendInput, xdotool) drives it once
// end to end.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"
#include "skinwin/tests/view_support.h"

using skintest::Canvas;
using skintest::Centre;
using skintest::Codes;
using skintest::Leaf;
using skintest::LeafCreator;
using skintest::PumpUntil;
using skintest::RecordingFrame;

namespace {

// 300 x 200: header 0-40, body 40-170, footer 170-200. In the body (view
// coordinates): 21 (10, 50, 60, 80), 22 (100, 50, 150, 80), 23 with an
// href, one without an id, 25 with the hand cursor, 26, the real-window
// host 27; nothing right of x = 260.
const char kLayout[] = R"(<layer width="300" height="200">
  <header class="gray_bg" height="40">
    <leaf id="11" pos="10,10" cw="50" ch="20" tip="header text"/>
    <dlgbtn id="12" class="hover_bg" pos="100,10,150,30"/>
    <leaf id="13" pos="200,10" cw="50" ch="20" headacceptlbtndownmsg="1"/>
  </header>
  <body class="blue_bg">
    <dlgbtn id="21" class="hover_bg" pos="10,10,60,40" tip="first"/>
    <dlgbtn id="22" class="hover_bg" pos="100,10,150,40" tip="second"/>
    <leaf id="23" pos="10,60" cw="50" ch="20" href="Z:\nonexistent\nothing.txt"/>
    <leaf pos="100,60" cw="50" ch="20" tip="no id"/>
    <leaf id="25" class="hand" pos="200,60" cw="50" ch="20"/>
    <leaf id="26" pos="10,90" cw="50" ch="20"/>
    <realwnd id="27" pos="100,90,150,110"/>
  </body>
  <footer class="green_bg" height="30"><leaf id="31" class="red_bg" pos="0,0,-0,-0"/></footer>
</layer>)";

class ViewTest : public skintest::WindowTest {
 protected:
  void SetUp() override {
    skintest::WindowTest::SetUp();
    // The pointer away from every test window: no real mouse message may
    // mix with the ones a test sends.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
  }
  void TearDown() override {
    if (frame_.m_hWnd) frame_.DestroyWindow();
    skintest::WindowTest::TearDown();
  }

  // The frame at (100, 100) on the screen with the view over its client
  // area.
  void Open(const char* layout = kLayout, int width = 300, int height = 200) {
    view_.GetHeader().SetChildCreator(&creator_);
    view_.GetBody().SetChildCreator(&creator_);
    view_.GetFooter().SetChildCreator(&creator_);
    ASSERT_TRUE(view_.ParseLayoutXml(layout));
    RECT frameRect = {100, 100, 100 + width, 100 + height};
    ASSERT_NE(frame_.Create(nullptr, &frameRect), nullptr);
    RECT client = {0, 0, width, height};
    ASSERT_NE(view_.Create(frame_, &client, LqViewCtrlId), nullptr);
    // The real-window host reports its first placement (code 2); the tests
    // start after it.
    frame_.notes.clear();
  }

  LRESULT Send(UINT msg, POINT p, WPARAM wp = 0) {
    return SendMessageW(view_, msg, wp, MAKELPARAM(p.x, p.y));
  }
  CLqWindow* Item(int id) { return view_.FindItem(id); }
  POINT At(int id) { return Centre(Item(id)); }
  DWORD State(int id) { return Item(id)->GetState(); }
  std::vector<std::string> Notes() { return Codes(frame_.notes); }

  std::unique_ptr<Canvas> Print() {
    auto canvas = std::make_unique<Canvas>(300, 200, 0xFFFFFFFF);
    SendMessageW(view_, WM_PRINT, reinterpret_cast<WPARAM>(canvas->dc()), PRF_CLIENT);
    return canvas;
  }

  std::u16string TipText() {
    WCHAR buf[100] = {};
    TOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.hwnd = frame_;
    tool.uId = reinterpret_cast<UINT_PTR>(view_.m_hWnd);
    tool.lpszText = buf;
    SendMessageW(view_.GetTooltip(), TTM_GETTEXTW, 100, reinterpret_cast<LPARAM>(&tool));
    return std::u16string(buf, buf + lstrlenW(buf));
  }
  static std::u16string W(LPCWSTR text) { return std::u16string(text, text + lstrlenW(text)); }

  LeafCreator creator_;
  RecordingFrame frame_;
  CLqDialogView view_;
};

TEST_F(ViewTest, PaintsThePartsThroughItsBackBuffer) {
  Open();
  auto c = Print();
  EXPECT_EQ(c->Rgb(280, 20), 0x808080u);  // header
  EXPECT_EQ(c->Rgb(280, 60), 0x0000FFu);  // body
  EXPECT_EQ(c->Rgb(30, 60), 0x808080u);   // a button in the body
  EXPECT_EQ(c->Rgb(150, 185), 0xFF0000u);  // the footer's child
  // The border: a line of black at alpha 110 along the edges (over gray
  // 0x80 it gives 0x49, over blue 0xFF 0x91), the corners cut by 3 pixels.
  EXPECT_TRUE(skintest::Near(c->Rgb(150, 0), 0x494949, 8)) << std::hex << c->Rgb(150, 0);
  EXPECT_TRUE(skintest::Near(c->Rgb(299, 100), 0x000091, 8)) << std::hex << c->Rgb(299, 100);
  EXPECT_TRUE(skintest::Near(c->Rgb(0, 100), 0x000091, 8)) << std::hex << c->Rgb(0, 100);
  EXPECT_LT(c->Rgb(150, 199) & 0xFF, 0x90u);
  EXPECT_TRUE(skintest::Near(c->Rgb(2, 1), 0x494949, 8)) << std::hex << c->Rgb(2, 1);
  EXPECT_EQ(c->Rgb(0, 0), 0x808080u);
  EXPECT_EQ(c->Rgb(1, 0), 0x808080u);
  EXPECT_EQ(c->Rgb(280, 20), 0x808080u);
  // WM_PAINT shows the same back buffer.
  UpdateWindow(view_);
  HDC screen = GetDC(view_);
  EXPECT_EQ(GetPixel(screen, 280, 60), RGB(0, 0, 255));
  ReleaseDC(view_, screen);
}

TEST_F(ViewTest, FrameSkinUnderTheLayoutAndNoBorderForChildLayouts) {
  Open(R"(<layer frame="solid_teal" child="1"><header class="gray_bg" height="40"/></layer>)");
  auto c = Print();
  EXPECT_EQ(c->Rgb(150, 100), 0x008080u);  // below the header: the frame skin
  EXPECT_EQ(c->Rgb(150, 20), 0x808080u);
  EXPECT_EQ(c->Rgb(150, 0), 0x808080u);  // no border
  EXPECT_EQ(c->Rgb(150, 199), 0x008080u);
}

TEST_F(ViewTest, RepaintsOnlyTheAreasAsked) {
  Open();
  auto before = Print();
  ASSERT_EQ(before->Rgb(265, 49), 0x0000FFu);
  // The body turns green, but only two requested areas are repainted.
  CLqDialog& body = view_.GetBody();
  body.SetAttribute("crbg", "00FF00", FALSE);
  EXPECT_EQ(body.NotifyInvalidateRect(RECT{260, 44, 270, 54}), 0);
  body.NotifyInvalidateRect(RECT{280, 150, 290, 160});
  auto after = Print();
  EXPECT_EQ(after->Rgb(265, 49), 0x00FF00u);
  EXPECT_EQ(after->Rgb(285, 155), 0x00FF00u);
  EXPECT_EQ(after->Rgb(275, 49), 0x0000FFu);
  EXPECT_EQ(after->Rgb(265, 60), 0x0000FFu);
  EXPECT_EQ(after->Rgb(285, 100), 0x0000FFu);
  // The requests went to the view, not on to the frame.
  EXPECT_TRUE(frame_.notes.empty());
  // A hidden object's request is not sent.
  CLqWindow* footerChild = Item(31);
  footerChild->SetAttribute("crbg", "0000FF", FALSE);
  footerChild->ModifyState(LqStateHidden, 0);
  footerChild->NotifyInvalidate();
  footerChild->ModifyState(0, LqStateHidden);
  EXPECT_EQ(Print()->Rgb(150, 185), 0xFF0000u);
}

TEST_F(ViewTest, HoverMovesFromObjectToObject) {
  Open();
  Send(WM_MOUSEMOVE, At(21));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:21"}));
  EXPECT_TRUE(State(21) & LqStateHover);
  EXPECT_EQ(view_.GetHoverHandle(), Item(21)->GetHandle());
  EXPECT_EQ(TipText(), W(L"first"));
  frame_.notes.clear();
  Send(WM_MOUSEMOVE, At(22));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:22", "4:21"}));  // the new object first
  EXPECT_FALSE(State(21) & LqStateHover);
  EXPECT_TRUE(State(22) & LqStateHover);
  EXPECT_EQ(TipText(), W(L"second"));
  frame_.notes.clear();
  Send(WM_MOUSEMOVE, POINT{At(22).x + 3, At(22).y});
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:22"}));
  // Over the body itself: the body is the object under the mouse.
  frame_.notes.clear();
  Send(WM_MOUSEMOVE, POINT{280, 60});
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:0", "4:22"}));
  EXPECT_TRUE(view_.GetBody().GetState() & LqStateHover);
  // Every move was posted to the frame as well.
  int posted = 0;
  MSG m;
  while (PeekMessageW(&m, frame_, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) ++posted;
  EXPECT_EQ(posted, 4);
  // The objects received the moves.
  auto* leaf = static_cast<Leaf*>(Item(26));
  Send(WM_MOUSEMOVE, At(26));
  EXPECT_EQ(leaf->received, std::vector<UINT>{WM_MOUSEMOVE});
}

TEST_F(ViewTest, DisabledObjectsGetNoMouseButTheirIdIsReported) {
  Open();
  Item(26)->ModifyState(LqStateDisabled, 0);
  Send(WM_MOUSEMOVE, At(26));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:26"}));
  EXPECT_FALSE(State(26) & LqStateHover);
  EXPECT_TRUE(static_cast<Leaf*>(Item(26))->received.empty());
  // Disabled through the parent: the same.
  view_.GetBody().ModifyState(LqStateDisabled, 0);
  frame_.notes.clear();
  Send(WM_MOUSEMOVE, At(21));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"3:21"}));
  EXPECT_FALSE(State(21) & LqStateHover);
  // Nor can they be pressed.
  frame_.notes.clear();
  Send(WM_LBUTTONDOWN, At(21));
  Send(WM_LBUTTONUP, At(21));
  EXPECT_TRUE(frame_.notes.empty());
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ViewTest, PressAndReleaseOverTheSameObjectClicks) {
  Open();
  Send(WM_MOUSEMOVE, At(21));
  frame_.notes.clear();
  Send(WM_LBUTTONDOWN, At(21), MK_LBUTTON);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"7:21"}));
  EXPECT_TRUE(State(21) & LqStatePressed);
  EXPECT_EQ(GetCapture(), view_.m_hWnd);
  Send(WM_LBUTTONUP, At(21));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"7:21", "1:21:dlgbtn"}));
  EXPECT_FALSE(State(21) & LqStatePressed);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(view_.GetPressedHandle(), 0);
  const skintest::Note& click = frame_.notes.back();
  EXPECT_EQ(click.hwndFrom, view_.m_hWnd);
  EXPECT_EQ(click.idFrom, UINT_PTR(LqViewCtrlId));
  // An object without an id reports its press but never a click, and one
  // with an href opens it instead (here a file that is not there).
  for (POINT p : {POINT{125, 110}, At(23)}) {
    frame_.notes.clear();
    Send(WM_MOUSEMOVE, p);
    Send(WM_LBUTTONDOWN, p);
    Send(WM_LBUTTONUP, p);
    std::vector<std::string> got = Notes();
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("7:0")) +
                  std::count(got.begin(), got.end(), std::string("7:23")),
              1);
    for (const std::string& n : got) EXPECT_NE(n[0], '1') << n;
  }
}

// A press whose capture another window took away (a message box opened on
// the button-down, say) leaves the view without it; the next press takes
// it again.
TEST_F(ViewTest, PressTakesTheCaptureAgainAfterLosingIt) {
  Open();
  Send(WM_MOUSEMOVE, At(21));
  Send(WM_LBUTTONDOWN, At(21), MK_LBUTTON);
  ASSERT_EQ(GetCapture(), view_.m_hWnd);
  SetCapture(frame_);
  ReleaseCapture();
  ASSERT_EQ(GetCapture(), nullptr);
  Send(WM_LBUTTONDOWN, At(21), MK_LBUTTON);
  EXPECT_EQ(GetCapture(), view_.m_hWnd);
  Send(WM_LBUTTONUP, At(21));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ViewTest, ReleasedElsewhereNoClick) {
  Open();
  // Over another object.
  Send(WM_MOUSEMOVE, At(21));
  Send(WM_LBUTTONDOWN, At(21));
  Send(WM_MOUSEMOVE, At(22));
  Send(WM_LBUTTONUP, At(22));
  EXPECT_FALSE(State(21) & LqStatePressed);
  for (const std::string& n : Notes()) EXPECT_NE(n.substr(0, 2), "1:") << n;
  // Outside the view, where no object is: the hover stays on the pressed
  // object, but the release point decides.
  frame_.notes.clear();
  Send(WM_MOUSEMOVE, At(21));
  Send(WM_LBUTTONDOWN, At(21));
  Send(WM_MOUSEMOVE, POINT{-20, -20});
  Send(WM_LBUTTONUP, POINT{-20, -20});
  EXPECT_EQ(view_.GetHoverHandle(), Item(21)->GetHandle());
  for (const std::string& n : Notes()) EXPECT_NE(n.substr(0, 2), "1:") << n;
  EXPECT_FALSE(State(21) & LqStatePressed);
}

TEST_F(ViewTest, LeavingWhilePressingClearsBoth) {
  Open();
  Send(WM_MOUSEMOVE, At(21));
  Send(WM_LBUTTONDOWN, At(21));
  frame_.notes.clear();
  SendMessageW(view_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"4:21"}));
  EXPECT_EQ(State(21) & (LqStateHover | LqStatePressed), 0u);
  EXPECT_EQ(view_.GetHoverHandle(), 0);
  EXPECT_EQ(view_.GetPressedHandle(), 0);
  Send(WM_LBUTTONUP, At(21));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"4:21"}));
  // Leaving with nothing under the mouse still tells the frame once.
  frame_.notes.clear();
  SendMessageW(view_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"4:0"}));
}

TEST_F(ViewTest, PressInTheHeaderDragsTheFrame) {
  Open();
  Send(WM_LBUTTONDOWN, At(11));
  EXPECT_EQ(frame_.sysCommands, std::vector<WPARAM>{SC_MOVE | HTCAPTION});
  EXPECT_TRUE(frame_.notes.empty());
  EXPECT_EQ(GetFocus(), view_.m_hWnd);
  // Buttons in the header and objects that accept the press do not drag.
  frame_.sysCommands.clear();
  Send(WM_LBUTTONDOWN, At(12));
  Send(WM_LBUTTONUP, At(12));
  Send(WM_LBUTTONDOWN, At(13));
  Send(WM_LBUTTONUP, At(13));
  EXPECT_TRUE(frame_.sysCommands.empty());
  EXPECT_EQ(Notes(), (std::vector<std::string>{"7:12", "1:12:dlgbtn", "7:13", "1:13:leaf"}));
}

TEST_F(ViewTest, NoDragWithoutMoving) {
  Open(R"(<layer nomove="1"><header height="40"><leaf id="11" pos="10,10" cw="50" ch="20"/></header></layer>)");
  Send(WM_LBUTTONDOWN, At(11));
  EXPECT_TRUE(frame_.sysCommands.empty());
  EXPECT_TRUE(frame_.notes.empty());
}

TEST_F(ViewTest, ChildLayoutsPressTheirHeader) {
  Open(R"(<layer child="1"><header height="40"><leaf id="11" pos="10,10" cw="50" ch="20"/></header></layer>)");
  Send(WM_LBUTTONDOWN, At(11));
  EXPECT_TRUE(frame_.sysCommands.empty());
  EXPECT_EQ(Notes(), (std::vector<std::string>{"7:11"}));
}

TEST_F(ViewTest, DoubleClicks) {
  Open();
  Send(WM_LBUTTONDBLCLK, At(11));
  Send(WM_LBUTTONDBLCLK, At(21));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"8:11:leaf", "8:21:dlgbtn"}));
  EXPECT_TRUE(frame_.sysCommands.empty());
}

TEST_F(ViewTest, DoubleClickInAResizableHeaderMaximises) {
  Open(R"(<layer resize="1"><header height="40"><leaf id="11" pos="10,10" cw="50" ch="20"/>
          <dlgbtn id="12" pos="100,10,150,30"/></header></layer>)");
  Send(WM_LBUTTONDBLCLK, At(11));
  EXPECT_EQ(frame_.sysCommands, std::vector<WPARAM>{SC_MAXIMIZE | HTCAPTION});
  EXPECT_TRUE(frame_.notes.empty());
  Send(WM_LBUTTONDBLCLK, At(12));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"8:12:dlgbtn"}));
}

TEST_F(ViewTest, RightButtonIsOnlyReported) {
  Open();
  Send(WM_RBUTTONDOWN, At(26));
  Send(WM_RBUTTONDOWN, At(11));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"9:26", "9:11"}));
  EXPECT_TRUE(static_cast<Leaf*>(Item(26))->received.empty());
  EXPECT_EQ(State(26), 0u);
}

TEST_F(ViewTest, CursorOfTheHoverObject) {
  Open();
  const LPARAM overClient = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  HCURSOR hand = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND));
  HCURSOR arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  Send(WM_MOUSEMOVE, At(25));
  EXPECT_EQ(SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), overClient), 1);
  EXPECT_EQ(GetCursor(), hand);
  Send(WM_MOUSEMOVE, At(26));
  EXPECT_EQ(SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), overClient), 1);
  EXPECT_EQ(GetCursor(), arrow);
  // Over a real window's place the view leaves the cursor to that window.
  Send(WM_MOUSEMOVE, At(25));
  SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), overClient);
  Send(WM_MOUSEMOVE, At(27));
  EXPECT_EQ(SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), overClient), 0);
  EXPECT_EQ(GetCursor(), hand);
  // A disabled hover object gets the arrow.
  Send(WM_MOUSEMOVE, At(25));
  Item(25)->ModifyState(LqStateDisabled, 0);
  EXPECT_EQ(SendMessageW(view_, WM_SETCURSOR, WPARAM(view_.m_hWnd), overClient), 1);
  EXPECT_EQ(GetCursor(), arrow);
}

// A child control that answers its reflected notifications.
LRESULT CALLBACK ReflectingProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == OCM__BASE + WM_NOTIFY) return 0x1234;
  return DefWindowProcW(wnd, msg, wp, lp);
}

TEST_F(ViewTest, NotificationsAndCommandsOfRealChildren) {
  Open();
  EXPECT_EQ(SendMessageW(view_, WM_GETDLGCODE, 0, 0), 0x85);
  // Other notifications go to the frame unchanged, with its answer.
  frame_.notifyAnswer = 77;
  NMHDR other = {view_.m_hWnd, 304, LqNotifyRealWndMoved};
  EXPECT_EQ(SendMessageW(view_, WM_NOTIFY, 304, reinterpret_cast<LPARAM>(&other)), 77);
  ASSERT_EQ(frame_.notes.size(), 1u);
  EXPECT_EQ(frame_.notes[0].code, UINT(LqNotifyRealWndMoved));
  EXPECT_EQ(frame_.notes[0].idFrom, UINT_PTR(304));
  SendMessageW(view_, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0);
  EXPECT_EQ(frame_.commands, std::vector<WPARAM>{MAKEWPARAM(1, BN_CLICKED)});
  // Custom draw goes back to the control that sent it.
  WNDCLASSW wc = {};
  wc.lpfnWndProc = ReflectingProc;
  wc.lpszClassName = L"LqReflectingTestChild";
  RegisterClassW(&wc);
  HWND child = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD, 0, 0, 5, 5, view_, HMENU(UINT_PTR(77)),
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  NMHDR draw = {child, 77, UINT(NM_CUSTOMDRAW)};
  EXPECT_EQ(SendMessageW(view_, WM_NOTIFY, 77, reinterpret_cast<LPARAM>(&draw)), 0x1234);
  EXPECT_EQ(frame_.notes.size(), 1u);
}

// Real input: the system's mouse over the frame, through SendInput and
// through the X server (xdotool).
TEST_F(ViewTest, RealMouseHoverTooltipClickAndLeave) {
  Open();
  SetForegroundWindow(frame_);
  skintest::Pump(100);
  POINT p = skintest::ScreenPoint(view_, At(21).x, At(21).y);
  skintest::MouseMoveTo(p.x, p.y);
  EXPECT_TRUE(PumpUntil([&] { return (State(21) & LqStateHover) != 0; }, 2000));
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(view_.GetTooltip()) != FALSE; }, 4000));
  EXPECT_EQ(TipText(), W(L"first"));
  skintest::MouseButton(true);
  EXPECT_TRUE(PumpUntil([&] { return (State(21) & LqStatePressed) != 0; }, 2000));
  skintest::MouseButton(false);
  auto clicked = [&](const char* note) {
    std::vector<std::string> n = Notes();
    return std::find(n.begin(), n.end(), std::string(note)) != n.end();
  };
  EXPECT_TRUE(PumpUntil([&] { return clicked("1:21:dlgbtn"); }, 2000));
  EXPECT_FALSE(State(21) & LqStatePressed);

  // The X server's pointer: a click on the other button.
  POINT q = skintest::ScreenPoint(view_, At(22).x, At(22).y);
  char args[80];
  wsprintfA(args, "mousemove %d %d click 1", int(q.x), int(q.y));
  ASSERT_TRUE(skintest::XdoTool(args));
  EXPECT_TRUE(PumpUntil([&] { return clicked("1:22:dlgbtn"); }, 3000));

  // Away from the view: the hover ends and the frame hears of it.
  skintest::MouseMoveTo(GetSystemMetrics(SM_CXSCREEN) - 5, GetSystemMetrics(SM_CYSCREEN) - 5);
  EXPECT_TRUE(PumpUntil([&] { return view_.GetHoverHandle() == 0 && frame_.mouseLeaves > 0; }, 3000));
  EXPECT_FALSE(State(22) & LqStateHover);
  EXPECT_TRUE(clicked("4:22"));
}

}  // namespace
