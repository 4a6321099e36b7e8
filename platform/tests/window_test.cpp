// Window implementations under wine64: binding from the first message,
// message maps with chaining and the handled flag, reflection, the
// superclass procedure, the final message, and the wrapper's helpers.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sifter/tests/win32/gtest_win32.h"

using platform::CRect;
using platform::CWindow;
using platform::CWindowImpl;
using platform::CWinTraits;

namespace {

using HiddenTraits = CWinTraits<WS_OVERLAPPEDWINDOW, 0>;

// A map's hWnd is the window the message is for; compare it with m_hWnd.
class BindingWnd : public CWindowImpl<BindingWnd, CWindow, HiddenTraits> {
 public:
  // One received message, and whether m_hWnd already held the window it was sent to at that
  // moment.
  struct Seen {
    UINT msg;
    bool bound;
  };
  std::vector<Seen> seen;

  // The map holds a plain statement instead of a handler entry. It runs for each message that
  // reaches the map and claims none of them, so default processing goes on and creation succeeds.
  BEGIN_MSG_MAP(BindingWnd)
    seen.push_back({uMsg, m_hWnd == hWnd});
  END_MSG_MAP()
};

TEST(WindowBinding, FirstMessageAlreadyReachesTheBoundObject) {
  BindingWnd w;
  CRect rc(10, 10, 210, 110);
  ASSERT_NE(w.Create(nullptr, &rc, L"binding"), nullptr);
  ASSERT_FALSE(w.seen.empty());
  // A top-level window hears WM_GETMINMAXINFO before WM_NCCREATE.
  EXPECT_EQ(w.seen[0].msg, UINT(WM_GETMINMAXINFO));
  bool sawNcCreate = false, sawCreate = false;
  for (const auto& s : w.seen) {
    EXPECT_TRUE(s.bound) << "message 0x" << std::hex << s.msg;
    sawNcCreate |= s.msg == WM_NCCREATE;
    sawCreate |= s.msg == WM_CREATE;
  }
  EXPECT_TRUE(sawNcCreate);
  EXPECT_TRUE(sawCreate);
  EXPECT_FALSE(IsWindowVisible(w));  // the traits carry no WS_VISIBLE
  w.DestroyWindow();
  // Destroying the window also detaches the object, so the stale handle cannot be used through it.
  EXPECT_EQ(w.m_hWnd, nullptr);
}

// Binding uses a per-thread slot: windows made on two threads at once each
// reach their own object.
class EchoWnd : public CWindowImpl<EchoWnd, CWindow, HiddenTraits> {
 public:
  // The answer to WM_APP is the address of the object that handled it, so a sender can tell
  // exactly which object its window is bound to.
  BEGIN_MSG_MAP(EchoWnd)
    MESSAGE_HANDLER(WM_APP, OnEcho)
  END_MSG_MAP()
  LRESULT OnEcho(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(this); }
};

// Runs on both threads at once, with a counter for each thread, so no lock is needed. A failed
// Create counts as a failure without a message being sent. The window is destroyed on the thread
// that made it, as Windows requires.
DWORD WINAPI MakeEchoWindows(void* arg) {
  int* failures = static_cast<int*>(arg);
  for (int i = 0; i < 40; ++i) {
    EchoWnd w;
    if (!w.Create(nullptr) || SendMessageW(w, WM_APP, 0, 0) != reinterpret_cast<LRESULT>(&w)) ++*failures;
    w.DestroyWindow();
  }
  return 0;
}

TEST(WindowBinding, TwoThreadsBindTheirOwnObjects) {
  int otherFailures = 0, ownFailures = 0;
  HANDLE t = CreateThread(nullptr, 0, MakeEchoWindows, &otherFailures, 0, nullptr);
  ASSERT_NE(t, nullptr);
  MakeEchoWindows(&ownFailures);
  // The other thread writes to a local variable of this function, so it must have ended before the
  // counter is read or goes out of scope.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(otherFailures, 0);
  EXPECT_EQ(ownFailures, 0);
}

// Maps: a derived map chained to its base class's and to a mix-in's.
std::vector<std::string> g_log;

// T is the class that derives from this mix-in. The cast in OnMixin compiles only for such a
// class, and it adjusts the pointer, since the mix-in is the second base of ChainedWnd and does
// not start at the object's address.
template <class T>
class RoundMixin {
 public:
  BEGIN_MSG_MAP(RoundMixin)
    MESSAGE_HANDLER(WM_USER + 3, OnMixin)
    MESSAGE_HANDLER(WM_SETTEXT, OnMixinPass)
  END_MSG_MAP()
  LRESULT OnMixin(UINT, WPARAM, LPARAM, BOOL&) {
    g_log.push_back("mixin");
    // The mix-in reaches its window through the derived class.
    return static_cast<T*>(this)->m_hWnd != nullptr ? 33 : -1;
  }
  // Clearing bHandled makes the map go on as if the entry had not matched, so the 0 returned here
  // is not the message's answer.
  LRESULT OnMixinPass(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    g_log.push_back("mixin-pass");
    bHandled = FALSE;
    return 0;
  }
};

// Hands T through to CWindowImpl, so the most derived class is the one whose map is entered first.
// This map is reached only by chaining to it.
template <class T>
class BaseImpl : public CWindowImpl<T, CWindow, HiddenTraits> {
 public:
  BEGIN_MSG_MAP(BaseImpl)
    MESSAGE_HANDLER(WM_USER + 1, OnBaseOne)
    MESSAGE_HANDLER(WM_USER + 2, OnBaseTwo)
  END_MSG_MAP()
  LRESULT OnBaseOne(UINT, WPARAM, LPARAM, BOOL&) {
    // ChainedWnd answers this message itself, so "base-one" in the log would mean that the chain
    // ran although the derived entry had handled the message.
    g_log.push_back("base-one");
    return 21;
  }
  LRESULT OnBaseTwo(UINT, WPARAM, LPARAM, BOOL&) {
    g_log.push_back("base");
    return 22;
  }
};

class ChainedWnd : public BaseImpl<ChainedWnd>, public RoundMixin<ChainedWnd> {
 public:
  using Base = BaseImpl<ChainedWnd>;
  using Mixin = RoundMixin<ChainedWnd>;
  // Entries are tried from top to bottom, and the first that matches and keeps the message ends
  // the search. NM_CLICK from 200 matches both the id entry and the code entry, and the id entry
  // wins by standing first. EN_CHANGE from 101 fails the entry for id and code and is taken by the
  // code entry. The chains come last, base before mix-in.
  BEGIN_MSG_MAP(ChainedWnd)
    MESSAGE_HANDLER(WM_USER + 1, OnDerived)
    MESSAGE_HANDLER(WM_USER + 2, OnDerivedPass)
    MESSAGE_HANDLER(WM_SETTEXT, OnDerivedPass)
    MESSAGE_RANGE_HANDLER(WM_APP + 10, WM_APP + 20, OnRange)
    COMMAND_ID_HANDLER(100, OnCommandId)
    COMMAND_HANDLER(101, BN_CLICKED, OnCommandIdCode)
    COMMAND_CODE_HANDLER(EN_CHANGE, OnCommandCode)
    NOTIFY_HANDLER(201, NM_DBLCLK, OnNotifyIdCode)
    NOTIFY_ID_HANDLER(200, OnNotifyId)
    NOTIFY_CODE_HANDLER(NM_CLICK, OnNotifyCode)
    CHAIN_MSG_MAP(Base)
    CHAIN_MSG_MAP(Mixin)
  END_MSG_MAP()

  LRESULT OnDerived(UINT, WPARAM, LPARAM, BOOL&) {
    g_log.push_back("derived");
    return 11;
  }
  LRESULT OnDerivedPass(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    g_log.push_back("derived-pass");
    bHandled = FALSE;
    // Must never reach the sender: the message is passed on, so the answer comes from a later
    // entry or from default processing.
    return 99;
  }
  LRESULT OnRange(UINT msg, WPARAM, LPARAM, BOOL&) {
    g_log.push_back("range");
    // The distance from WM_APP shows that the handler got the real message number: WM_APP + 10
    // answers 10.
    return LRESULT(msg - WM_APP);
  }
  LRESULT OnCommandId(WORD code, WORD id, HWND, BOOL&) {
    g_log.push_back("command-id");
    // The notification code is sent back, and OnCommandCode sends back the id, so swapped halves
    // of wParam would show up as a wrong answer.
    return code;
  }
  LRESULT OnCommandIdCode(WORD, WORD, HWND, BOOL&) {
    g_log.push_back("command-id-code");
    return 1;
  }
  LRESULT OnCommandCode(WORD, WORD id, HWND, BOOL&) {
    g_log.push_back("command-code");
    return id;
  }
  LRESULT OnNotifyIdCode(int, LPNMHDR, BOOL&) {
    g_log.push_back("notify-id-code");
    return 1;
  }
  LRESULT OnNotifyId(int id, LPNMHDR, BOOL&) {
    g_log.push_back("notify-id");
    return id;
  }
  LRESULT OnNotifyCode(int, LPNMHDR h, BOOL&) {
    g_log.push_back("notify-code");
    return LRESULT(h->idFrom);
  }
};

TEST(MessageMap, ChainsAndHandledFlag) {
  ChainedWnd w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  // The rows keep the addresses of these headers as LPARAM, so they have to outlive the loop.
  // SendMessageW returns only after the handler is done, which makes passing locals possible.
  NMHDR n200 = {w, 200, NM_CLICK};
  NMHDR n201dbl = {w, 201, NM_DBLCLK};
  NMHDR n201click = {w, 201, NM_CLICK};
  NMHDR n202 = {w, 202, NM_RCLICK};
  struct Row {
    const char* name;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT want;
    std::vector<std::string> log;
  };
  // An empty log with the answer 0 means that no map took the message and default processing
  // replied. WM_APP + 21 is the first number past the range and must end up there.
  const Row rows[] = {
      {"derived entry wins over the base", WM_USER + 1, 0, 0, 11, {"derived"}},
      {"not handled goes on to the base", WM_USER + 2, 0, 0, 22, {"derived-pass", "base"}},
      {"the mix-in after the base", WM_USER + 3, 0, 0, 33, {"mixin"}},
      {"range, low end", WM_APP + 10, 0, 0, 10, {"range"}},
      {"range, high end", WM_APP + 20, 0, 0, 20, {"range"}},
      {"outside the range", WM_APP + 21, 0, 0, 0, {}},
      {"command by id", WM_COMMAND, MAKEWPARAM(100, 7), 0, 7, {"command-id"}},
      {"command by id and code", WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), 0, 1, {"command-id-code"}},
      {"same id, other code", WM_COMMAND, MAKEWPARAM(101, EN_CHANGE), 0, 101, {"command-code"}},
      {"notify by id", WM_NOTIFY, 200, LPARAM(&n200), 200, {"notify-id"}},
      {"notify by id and code", WM_NOTIFY, 201, LPARAM(&n201dbl), 1, {"notify-id-code"}},
      {"notify by code", WM_NOTIFY, 201, LPARAM(&n201click), 201, {"notify-code"}},
      {"notify nobody takes", WM_NOTIFY, 202, LPARAM(&n202), 0, {}},
  };
  for (const auto& r : rows) {
    // The log is shared by the handlers of the base, the mix-in and the derived class, so it is
    // emptied before each send and then holds just that row's path.
    g_log.clear();
    LRESULT got = SendMessageW(w, r.msg, r.wp, r.lp);
    EXPECT_EQ(got, r.want) << r.name;
    EXPECT_EQ(g_log, r.log) << r.name;
  }

  // Nobody keeps WM_SETTEXT: every map passes it and default processing
  // stores the text.
  g_log.clear();
  EXPECT_TRUE(SendMessageW(w, WM_SETTEXT, 0, LPARAM(L"\u786e  \u5b9a")));
  EXPECT_EQ(g_log, (std::vector<std::string>{"derived-pass", "mixin-pass"}));
  EXPECT_EQ(w.GetWindowText(), L"\u786e  \u5b9a");
  w.DestroyWindow();
}

// Reflection: the parent sends children's notifications back to them.
class ChildWnd : public CWindowImpl<ChildWnd> {
 public:
  std::vector<UINT> reflected;
  LRESULT colourAnswer = 0;
  // A reflected message arrives under its own number, raised by OCM__BASE, so the child can tell
  // it from a message sent to it directly. The default reflection handler stands last and sees
  // what the entries above it left unhandled.
  BEGIN_MSG_MAP(ChildWnd)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnReflectedColour)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()
  LRESULT OnReflected(UINT msg, WPARAM, LPARAM, BOOL&) {
    reflected.push_back(msg);
    return 5;
  }
  // Three outcomes by code: custom draw gets a flag as its answer, a right click is recorded but
  // passed on, and anything else gets 6. The recording comes first, so a notification that is
  // passed on still shows in the list.
  LRESULT OnReflectedNotify(UINT msg, WPARAM, LPARAM lp, BOOL& bHandled) {
    reflected.push_back(msg);
    auto* h = reinterpret_cast<LPNMHDR>(lp);
    if (h->code == NM_RCLICK) {
      bHandled = FALSE;  // left to the default reflection handler
      return 0;
    }
    return LRESULT(h->code == NM_CUSTOMDRAW ? CDRF_NOTIFYITEMDRAW : 6);
  }
  LRESULT OnReflectedColour(UINT msg, WPARAM, LPARAM, BOOL&) {
    reflected.push_back(msg);
    return colourAnswer;
  }
};

class ParentWnd : public CWindowImpl<ParentWnd, CWindow, HiddenTraits> {
 public:
  std::vector<std::string> log;
  // The order decides who gets a notification. Custom draw is reflected at once, a double click is
  // kept by the parent before general reflection can see it, and the two entries at the end
  // receive only what reflection left unhandled.
  BEGIN_MSG_MAP(ParentWnd)
    REFLECT_NOTIFY_CODE(NM_CUSTOMDRAW)
    NOTIFY_CODE_HANDLER(NM_DBLCLK, OnOwnDblClick)
    REFLECT_NOTIFICATIONS()
    MESSAGE_HANDLER(WM_NOTIFY, OnUnreflected)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnUnreflected)
  END_MSG_MAP()
  LRESULT OnOwnDblClick(int, LPNMHDR, BOOL&) {
    log.push_back("own");
    return 3;
  }
  LRESULT OnUnreflected(UINT, WPARAM, LPARAM, BOOL&) {
    log.push_back("after reflection");
    return 4;
  }
};

TEST(MessageMap, ReflectionToTheChild) {
  ParentWnd parent;
  ASSERT_NE(parent.Create(nullptr), nullptr);
  ChildWnd child;
  CRect rc(0, 0, 20, 20);
  // The last argument is the control id, 77, which the rows below use in wParam.
  ASSERT_NE(child.Create(parent, &rc, nullptr, 0, 0, 77), nullptr);

  NMHDR custom = {child, 77, NM_CUSTOMDRAW};
  NMHDR click = {child, 77, NM_CLICK};
  NMHDR dbl = {child, 77, NM_DBLCLK};
  NMHDR right = {child, 77, NM_RCLICK};
  // With no source window there is nothing to reflect to, so the message must go on to the
  // parent's later entry.
  NMHDR orphan = {nullptr, 78, NM_CLICK};
  struct Row {
    const char* name;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT want;
    std::vector<UINT> reflected;
    std::vector<std::string> log;
  };
  // Compare the two rows in which the child gives no answer of its own. The right click ends with
  // 0 and an empty parent log, because the default reflection handler still counts it as handled.
  // The colour message answered with 0 counts as not handled, so the parent goes on and its later
  // entry answers 4.
  const Row rows[] = {
      {"custom draw by its own entry", WM_NOTIFY, 77, LPARAM(&custom), CDRF_NOTIFYITEMDRAW, {OCM__BASE + WM_NOTIFY}, {}},
      {"other notification", WM_NOTIFY, 77, LPARAM(&click), 6, {0x2000 + WM_NOTIFY}, {}},
      {"an earlier entry keeps its message", WM_NOTIFY, 77, LPARAM(&dbl), 3, {}, {"own"}},
      {"child passes: original's default", WM_NOTIFY, 77, LPARAM(&right), 0, {OCM__BASE + WM_NOTIFY}, {}},
      {"no child: not handled", WM_NOTIFY, 78, LPARAM(&orphan), 4, {}, {"after reflection"}},
      {"command", WM_COMMAND, MAKEWPARAM(77, BN_CLICKED), LPARAM(HWND(child)), 5, {OCM__BASE + WM_COMMAND}, {}},
      {"colour answered 0: not handled", WM_CTLCOLORSTATIC, 0, LPARAM(HWND(child)), 4,
       {OCM__BASE + WM_CTLCOLORSTATIC}, {"after reflection"}},
  };
  for (const auto& r : rows) {
    // Both records are cleared before each send, since earlier rows and the creation of the
    // windows may have left entries.
    child.reflected.clear();
    parent.log.clear();
    EXPECT_EQ(SendMessageW(parent, r.msg, r.wp, r.lp), r.want) << r.name;
    EXPECT_EQ(child.reflected, r.reflected) << r.name;
    EXPECT_EQ(parent.log, r.log) << r.name;
  }

  // Any answer other than 0 settles a colour message, so the parent's later entry must stay silent
  // and the child's value comes back unchanged.
  child.colourAnswer = 1234;
  parent.log.clear();
  EXPECT_EQ(SendMessageW(parent, WM_CTLCOLORSTATIC, 0, LPARAM(HWND(child))), 1234);
  EXPECT_TRUE(parent.log.empty());
  // Destroys the child's window too, while both objects still exist to receive their last
  // messages.
  parent.DestroyWindow();
}

// A superclass of the system's EDIT: our map sees the messages first, the
// edit control's own procedure does the default processing.
class SuperEdit : public CWindowImpl<SuperEdit> {
 public:
  // Registers a class under the first name that is built on the system's EDIT class, whose
  // procedure then serves as the default for messages this map does not keep.
  DECLARE_WND_SUPERCLASS(L"QuillonTestEdit", L"EDIT")
  int setTextSeen = 0;
  BEGIN_MSG_MAP(SuperEdit)
    MESSAGE_HANDLER(WM_SETTEXT, OnSetText)
    MESSAGE_HANDLER(WM_FORWARDMSG, OnForward)
  END_MSG_MAP()
  LRESULT OnSetText(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    ++setTextSeen;
    bHandled = FALSE;
    return 0;
  }
  // A child asked by a modal loop whether it wants a message first.
  LRESULT OnForward(UINT, WPARAM, LPARAM lp, BOOL&) {
    // lParam carries a pointer to the sender's MSG, which is valid only during the call.
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    return (m->message == WM_KEYDOWN && m->wParam == VK_RETURN) ? 1 : 0;
  }
};

TEST(WindowClass, SuperclassKeepsTheControlWorking) {
  ParentWnd parent;
  ASSERT_NE(parent.Create(nullptr), nullptr);
  SuperEdit edit;
  CRect rc(0, 0, 100, 20);
  ASSERT_NE(edit.Create(parent, &rc, L"hello", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 5), nullptr);
  EXPECT_EQ(edit.GetWindowText(), L"hello");
  EXPECT_EQ(edit.setTextSeen, 0);  // the creation text does not come as WM_SETTEXT
  edit.SetWindowText(L"\u626b\u63cf\u4e2d");
  EXPECT_EQ(edit.setTextSeen, 1);
  EXPECT_EQ(edit.GetWindowText(), L"\u626b\u63cf\u4e2d");
  // Selection is the edit control's own business: only its procedure knows it.
  edit.SendMessage(EM_SETSEL, 1, 3);
  // EM_GETSEL writes the start and end of the selection through these two pointers. The end is
  // exclusive, so 1 to 3 covers two characters.
  DWORD from = 0, to = 0;
  edit.SendMessage(EM_GETSEL, WPARAM(&from), LPARAM(&to));
  EXPECT_EQ(from, 1u);
  EXPECT_EQ(to, 3u);
  // Finds the control by its id, which shows that the 5 given to Create reached the system.
  EXPECT_EQ(GetDlgItem(parent, 5), edit.m_hWnd);

  // These messages are never posted. They only travel by address inside WM_FORWARDMSG, and the
  // control is asked for its opinion: 1 for Enter, 0 for any other key.
  MSG enter = {edit, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  MSG other = {edit, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
  EXPECT_EQ(edit.SendMessage(WM_FORWARDMSG, 0, LPARAM(&enter)), 1);
  EXPECT_EQ(edit.SendMessage(WM_FORWARDMSG, 0, LPARAM(&other)), 0);
  parent.DestroyWindow();
  // Only the parent was destroyed, yet the child's object is detached too, because its window went
  // along with the parent's.
  EXPECT_EQ(edit.m_hWnd, nullptr);
}

TEST(WindowClass, OwnClassesTakeDoubleClicks) {
  EchoWnd w;
  ASSERT_NE(w.Create(nullptr), nullptr);
  // Without this class style Windows sends a second button-down message instead of a double click.
  EXPECT_TRUE(GetClassLongW(w, GCL_STYLE) & CS_DBLCLKS);
  w.DestroyWindow();
}

// The final-message hook comes once, after the outermost handler returned,
// also when the window is destroyed from inside one of its own handlers.
bool g_finalDeleted = false;
// Kept outside the class, as the object no longer exists when the test reads the count.
int g_finalCalls = 0;

// Objects of this class must come from new, because OnFinalMessage deletes them.
class SelfDeletingWnd : public CWindowImpl<SelfDeletingWnd, CWindow, HiddenTraits> {
 public:
  ~SelfDeletingWnd() override { g_finalDeleted = true; }
  BEGIN_MSG_MAP(SelfDeletingWnd)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
  END_MSG_MAP()
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) {
    // WM_DESTROY and WM_NCDESTROY are delivered inside this call, so the window is gone when it
    // returns while this handler is still running on the object. The answer 7 proves that the
    // deletion has not happened yet.
    DestroyWindow();
    // Still alive here: the final message waits for this handler to end.
    return g_finalDeleted ? 0 : 7;
  }
  void OnFinalMessage(HWND) override {
    ++g_finalCalls;
    // Has to be the last thing done with the object: no member may be touched afterwards.
    delete this;
  }
};

TEST(WindowClass, FinalMessageAfterTheLastHandler) {
  auto* w = new SelfDeletingWnd;
  // The handle is kept separately, since w dangles once WM_CLOSE has been processed.
  HWND h = w->Create(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 7);
  EXPECT_TRUE(g_finalDeleted);
  EXPECT_EQ(g_finalCalls, 1);
  EXPECT_FALSE(IsWindow(h));
}

TEST(WindowClass, OneWindowPerObjectAndNoneAfterTheObject) {
  HWND left;
  {
    EchoWnd w;
    ASSERT_NE(w.Create(nullptr), nullptr);
    // A second Create on a bound object is refused. The first window stays bound, and its handle
    // is what gets saved next.
    EXPECT_EQ(w.Create(nullptr), nullptr);
    left = w;
  }
  // The object is gone, the window is not: it no longer reaches the object.
  ASSERT_TRUE(IsWindow(left));
  // A bound EchoWnd would answer with its address, so 0 shows that only default processing
  // replied.
  EXPECT_EQ(SendMessageW(left, WM_APP, 0, 0), 0);
  DestroyWindow(left);
}

TEST(WindowHelpers, ResizeClientGivesTheExactClientSize) {
  EchoWnd w;
  CRect rc(30, 40, 100, 100);
  ASSERT_NE(w.Create(nullptr, &rc), nullptr);
  ASSERT_TRUE(w.ResizeClient(430, 380, FALSE));
  CRect client, window;
  w.GetClientRect(&client);
  w.GetWindowRect(&window);
  EXPECT_EQ(client.Width(), 430);
  EXPECT_EQ(client.Height(), 380);
  // The size changes but the upper left corner stays where Create put it.
  EXPECT_EQ(window.left, 30);
  EXPECT_EQ(window.top, 40);
  EXPECT_GT(window.Width(), 430);  // the frame keeps its thickness
  w.DestroyWindow();
}

// A popup without a frame has exactly the size it is given, so the positions in the table come out
// without any border to allow for.
class PopupWnd : public CWindowImpl<PopupWnd, CWindow, CWinTraits<WS_POPUP, 0>> {
 public:
  BEGIN_MSG_MAP(PopupWnd)
  END_MSG_MAP()
};

TEST(WindowHelpers, CenterWindowTable) {
  RECT work;
  // The work area depends on the machine, so the expected positions near its edges are computed
  // from it.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  struct Row {
    const char* name;
    CRect owner;
    bool ownerVisible;
    int wantX, wantY;
  };
  // Half of the dialog's 200 by 100 is taken off the middle of the work area to get its upper left
  // corner.
  int workMidX = (work.left + work.right) / 2 - 100;
  int workMidY = (work.top + work.bottom) / 2 - 50;
  // First row: the owner's middle is (300, 250), less half the dialog gives (200, 200). Third row:
  // the owner's middle lies 100 past the right edge, so the dialog would start at the edge and is
  // moved left by its full width of 200. Fourth row: centring would put the top 200 above the work
  // area, so it is held at the upper edge.
  const Row rows[] = {
      {"over a visible owner", CRect(100, 100, 500, 400), true, 200, 200},
      {"hidden owner: the work area", CRect(100, 100, 500, 400), false, workMidX, workMidY},
      {"kept inside the work area", CRect(int(work.right) - 100, 100, int(work.right) + 300, 400), true,
       int(work.right) - 200, 200},
      {"never above the work area", CRect(100, int(work.top) - 300, 500, int(work.top)), true, 200, int(work.top)},
  };
  for (const auto& r : rows) {
    PopupWnd owner;
    ASSERT_NE(owner.Create(nullptr, &r.owner, nullptr, WS_POPUP | (r.ownerVisible ? WS_VISIBLE : 0)), nullptr);
    PopupWnd dlg;
    CRect size(0, 0, 200, 100);
    // For a popup, the window passed as parent becomes its owner, which is what CenterWindow
    // measures against here.
    ASSERT_NE(dlg.Create(owner, &size), nullptr);
    ASSERT_TRUE(dlg.CenterWindow());
    CRect got;
    dlg.GetWindowRect(&got);
    EXPECT_EQ(got.left, r.wantX) << r.name;
    EXPECT_EQ(got.top, r.wantY) << r.name;
    EXPECT_EQ(got.Width(), 200) << r.name;
    // The dialog goes first, because destroying an owner also destroys the windows it owns.
    dlg.DestroyWindow();
    owner.DestroyWindow();
  }

  // A child is centred in its parent's client area.
  EchoWnd parent;
  CRect prc(0, 0, 300, 200);
  ASSERT_NE(parent.Create(nullptr, &prc), nullptr);
  CRect client;
  parent.GetClientRect(&client);
  ChildWnd child;
  CRect crc(0, 0, 50, 50);
  ASSERT_NE(child.Create(parent, &crc), nullptr);
  child.CenterWindow();
  CRect got;
  child.GetWindowRect(&got);
  // GetWindowRect gives screen coordinates, while a child's position counts from its parent's
  // client area. The rectangle is converted as two points, its upper left and lower right corners.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&got), 2);
  EXPECT_EQ(got.left, (client.Width() - 50) / 2);
  EXPECT_EQ(got.top, (client.Height() - 50) / 2);
  parent.DestroyWindow();
}

TEST(WindowHelpers, StyleAndText) {
  EchoWnd w;
  ASSERT_NE(w.Create(nullptr, nullptr, L"\u626b\u63cf"), nullptr);
  EXPECT_EQ(w.GetWindowText(), L"\u626b\u63cf");
  EXPECT_EQ(w.GetWindowTextLength(), 2);
  EXPECT_TRUE(w.GetStyle() & WS_CAPTION);
  // The answer tells whether the style changed: true here, where the caption bits are removed, and
  // false in the repeat below, where they are already gone.
  EXPECT_TRUE(w.ModifyStyle(WS_CAPTION, 0, SWP_NOSENDCHANGING));
  EXPECT_FALSE(w.GetStyle() & WS_CAPTION);
  EXPECT_FALSE(w.ModifyStyle(WS_CAPTION, 0));  // nothing left to change
  w.DestroyWindow();
}

}  // namespace
