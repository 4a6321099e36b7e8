// Shared by the widget tests: a shown top-level window to host the widgets,
// a window that stands in for a scrolled list (its SB_VERT state set by the
// test, the WM_VSCROLL it receives recorded), message pumping and the skins
// of the tests' resources.
#pragma once

#include <windows.h>

#include <vector>

#include "skinwin/tests/test_support.h"

namespace widgettest {

using skintest::Canvas;
using skintest::Utf8;

// Drains this thread's message queue (paints and posted messages).
inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Pumps until done() holds or the time is up; answers done().
template <class F>
bool PumpUntil(F done, DWORD timeoutMs = 5000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Pump();
  }
  return true;
}

// The skins of the tests' own resources (60000) or the program's (60010).
inline void LoadTestSkins(UINT id = 60000) {
  ResetPngPool();
  LoadSkinMap(id);
}

// A shown, unowned pop-up at the top-left corner of the screen: child
// windows of it are visible, as the widgets require for mouse and paint.
class TopWnd : public platform::CWindowImpl<TopWnd, platform::CWindow, platform::CWinTraits<WS_POPUP, 0>> {
 public:
  BEGIN_MSG_MAP(TopWnd)
  END_MSG_MAP()
  explicit TopWnd(int width = 800, int height = 600) {
    RECT rc = {0, 0, width, height};
    Create(nullptr, &rc, L"widgets", WS_POPUP | WS_CLIPCHILDREN);
    ShowWindow(SW_SHOWNOACTIVATE);
    UpdateWindow();
  }
  ~TopWnd() {
    if (IsWindow()) DestroyWindow();
  }
};

struct ScrollMessage {
  int code;
  int position;  // the high word, signed
  HWND from;
};

// A child window whose vertical scroll state the test sets; it records the
// WM_VSCROLL messages it gets and, when asked to follow them, moves its
// position the way a list would (line 1, page as set).
class ScrolledWnd : public platform::CWindowImpl<ScrolledWnd> {
 public:
  std::vector<ScrollMessage> got;
  bool follow = false;
  int line = 1;

  BEGIN_MSG_MAP(ScrolledWnd)
    MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
    MESSAGE_HANDLER(WM_NCCALCSIZE, OnNcCalcSize)
  END_MSG_MAP()

  void SetInfo(int nMin, int nMax, int nPage, int nPos) {
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    si.nMin = nMin;
    si.nMax = nMax;
    si.nPage = UINT(nPage);
    si.nPos = nPos;
    SetScrollInfo(m_hWnd, SB_VERT, &si, FALSE);
  }
  SCROLLINFO Info() const {
    SCROLLINFO si = {};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(m_hWnd, SB_VERT, &si);
    return si;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const ScrollMessage& m : got) codes.push_back(m.code);
    return codes;
  }

 private:
  LRESULT OnVScroll(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    got.push_back(ScrollMessage{LOWORD(wp), short(HIWORD(wp)), reinterpret_cast<HWND>(lp)});
    if (follow) {
      SCROLLINFO si = Info();
      int pos = si.nPos;
      switch (LOWORD(wp)) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= int(si.nPage); break;
        case SB_PAGEDOWN: pos += int(si.nPage); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = short(HIWORD(wp)); break;
        default: break;
      }
      SetScrollPos(m_hWnd, SB_VERT, pos, FALSE);
    }
    return 0;
  }
  // No system scroll bar: the test reads the state only.
  LRESULT OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    ModifyStyle(WS_VSCROLL | WS_HSCROLL, 0);
    handled = FALSE;
    return 0;
  }
};

inline LPARAM Point(int x, int y) {
  return LPARAM(DWORD(x & 0xFFFF) | (DWORD(y & 0xFFFF) << 16));
}

inline WPARAM Wheel(int delta) {
  return WPARAM(DWORD(delta & 0xFFFF) << 16);
}

// The pixels of a window's client area as it paints itself into a canvas
// (WM_PRINTCLIENT, or WM_PAINT with the DC in WPARAM).
inline void PaintInto(HWND wnd, Canvas& canvas, UINT msg = WM_PRINTCLIENT) {
  canvas.Fill(0xFF000000);
  SendMessageW(wnd, msg, reinterpret_cast<WPARAM>(canvas.dc()), PRF_CLIENT);
}

}  // namespace widgettest
