// Shared by the view and dialog tests: the notifications a frame received,
// a frame that records them, message pumping with a deadline, and real
// input (SendInput, and xdotool on the X display) at screen points.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

namespace skintest {

// One WM_NOTIFY as a frame saw it; the texts copied during the send.
struct Note {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
  int cmdId;
  std::string tag;  // codes 1 and 8
};

inline Note ReadNote(LPARAM lp) {
  const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
  Note n = {h->hwndFrom, h->idFrom, h->code, 0, ""};
  if (h->idFrom == LqViewCtrlId && (h->code == LqNotifyClick || h->code == LqNotifyDblClick)) {
    const auto* click = reinterpret_cast<const LqNmClick*>(h);
    n.cmdId = click->cmdId;
    n.tag = click->tagName ? click->tagName : "(null)";
  } else if (h->idFrom == LqViewCtrlId) {
    n.cmdId = reinterpret_cast<const LqNmCommand*>(h)->cmdId;
  }
  return n;
}

// "code:id" for each framework notification (idFrom 1000), in order; codes
// 1 and 8 also carry the tag ("1:21:dlgbtn").
inline std::vector<std::string> Codes(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const Note& n : notes) {
    if (n.idFrom != LqViewCtrlId) continue;
    char buf[64];
    wsprintfA(buf, "%u:%d", n.code, n.cmdId);
    std::string s = buf;
    if (n.code == LqNotifyClick || n.code == LqNotifyDblClick) s += ":" + n.tag;
    out.push_back(s);
  }
  return out;
}

// A visible popup standing in for the dialog frame: records WM_NOTIFY,
// WM_COMMAND, WM_SYSCOMMAND (without acting on them) and the mouse
// messages the view posts to it.
class RecordingFrame
    : public platform::CWindowImpl<RecordingFrame, platform::CWindow, platform::CWinTraits<WS_POPUP | WS_VISIBLE, 0>> {
 public:
  std::vector<Note> notes;
  std::vector<WPARAM> sysCommands;
  std::vector<WPARAM> commands;
  int mouseMoves = 0;
  int mouseLeaves = 0;
  LRESULT notifyAnswer = 0;

  BEGIN_MSG_MAP(RecordingFrame)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouse)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouse)
  END_MSG_MAP()

  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL&) {
    notes.push_back(ReadNote(lp));
    return notifyAnswer;
  }
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL&) {
    commands.push_back(wp);
    return 0;
  }
  LRESULT OnSysCommand(UINT, WPARAM wp, LPARAM, BOOL&) {
    sysCommands.push_back(wp);
    return 0;
  }
  LRESULT OnMouse(UINT msg, WPARAM, LPARAM, BOOL&) {
    (msg == WM_MOUSEMOVE ? mouseMoves : mouseLeaves)++;
    return 0;
  }
};

// Dispatches this thread's messages until the condition holds or the time
// is up; answers the condition.
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done && done()) return true;
    if (GetTickCount() - start >= ms) return done ? done() : true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}
inline void Pump(DWORD ms) {
  PumpUntil(nullptr, ms);
}

// Real input at screen coordinates, through the system's input queue.
inline void MouseMoveTo(int x, int y) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  in.mi.dx = LONG((x * 65536LL + w - 1) / w);
  in.mi.dy = LONG((y * 65536LL + h - 1) / h);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof(in));
}
inline void MouseButton(bool down, bool right = false) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = right ? (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP)
                        : (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
  SendInput(1, &in, sizeof(in));
}
inline void Key(WORD vk, bool down) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(in));
}
inline void KeyPress(WORD vk) {
  Key(vk, true);
  Key(vk, false);
}

using wintest::XdoTool;

// The screen point of a view's client point.
inline POINT ScreenPoint(HWND view, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(view, &p);
  return p;
}

// The centre of an object's rect in its container's client coordinates.
inline POINT Centre(const CLqWindow* object) {
  RECT r;
  object->GetRect(&r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace skintest
