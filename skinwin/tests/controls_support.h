// Shared by the control tests: their skins and styles loaded for a test, an
// object placed and painted into a canvas, and a host (a frame with a
// container window of control id 1000) that records every notification
// with its payload and can refuse the changes offered to it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

namespace ctltest {

using skintest::Canvas;

// The skins and styles of the control tests (resources 60030 and 60031),
// replaced by the program's ids afterwards.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPngPool();  // starts GDI+, as the program's start-up does
    ASSERT_TRUE(LoadSkinMap(60030));
    ASSERT_TRUE(LoadStylePool(60031));
  }
  void TearDown() override {
    LoadStylePool(LqStyleXmlId);
    LoadSkinMap(LqSkinXmlId);
  }
};

inline void Place(CLqWindow* object, int x, int y, int cx, int cy) {
  WINDOWPOS p = {};
  p.x = x;
  p.y = y;
  p.cx = cx;
  p.cy = cy;
  SendObjectMessage(object, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
}

inline SIZE Content(CLqWindow* object) {
  SIZE size = {0, 0};
  SendObjectMessage(object, WM_NCCALCSIZE, 0, reinterpret_cast<LPARAM>(&size));
  return size;
}

inline RECT RectOf(const CLqWindow* object) {
  RECT r;
  object->GetRect(&r);
  return r;
}

// Background and WM_PAINT, as the view paints an object.
inline void Paint(CLqWindow* object, HDC dc) {
  object->RedrawRegion(dc, nullptr);
}

inline LPARAM Point(int x, int y) {
  return MAKELPARAM(x, y);
}

// One notification as it arrived, its payload copied during the send.
struct Got {
  HWND to;  // the window that received it
  HWND hwndFrom;
  UINT_PTR idFrom;
  WPARAM wParam;
  UINT code;
  int cmdId;
  int a = 0, b = 0, cancel = 0;  // codes 5, 10, 11, 12: new/old or old/new
  RECT rect = {0, 0, 0, 0};      // codes 2 and 1000
  std::string text;              // codes 1 (tag) and 6 (class)
  int action = 0;                // code 6
};

inline Got ReadGot(HWND to, WPARAM wp, LPARAM lp) {
  const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
  Got g = {to, h->hwndFrom, h->idFrom, wp, h->code, 0};
  switch (h->code) {
    case LqNotifyClick: {
      auto* r = reinterpret_cast<const LqNmClick*>(h);
      g.cmdId = r->cmdId;
      g.text = r->tagName ? r->tagName : "(null)";
      break;
    }
    case LqNotifyRealWndMoved: {
      auto* r = reinterpret_cast<const LqNmRealWndMoved*>(h);
      g.cmdId = r->cmdId;
      g.rect = r->rect;
      break;
    }
    case LqNotifyTabChanging:
    case LqNotifyTabHover: {
      auto* r = reinterpret_cast<const LqNmTab*>(h);
      g.cmdId = r->cmdId;
      g.a = r->newIndex;
      g.b = r->oldIndex;
      g.cancel = r->cancel;
      break;
    }
    case LqNotifySliderChanging:
    case LqNotifySliderReleased: {
      auto* r = reinterpret_cast<const LqNmSlider*>(h);
      g.cmdId = r->cmdId;
      g.a = r->oldPos;
      g.b = r->newPos;
      g.cancel = r->cancel;
      break;
    }
    case LqNotifyMouseTrack: {
      auto* r = reinterpret_cast<const LqNmMouseTrack*>(h);
      g.cmdId = r->cmdId;
      g.text = r->className ? r->className : "(null)";
      g.action = r->action;
      break;
    }
    case LqNotifyInvalidate: {
      auto* r = reinterpret_cast<const LqNmInvalidate*>(h);
      g.cmdId = int(h->idFrom);
      g.a = r->handle;
      g.rect = r->rect;
      break;
    }
    default:
      break;
  }
  return g;
}

// Records the notifications that reach it; writes refuse into the cancel
// flag of codes 5 and 11.
template <class T, DWORD Style>
class RecorderT : public platform::CWindowImpl<T, platform::CWindow, platform::CWinTraits<Style, 0>> {
 public:
  std::vector<Got>* log = nullptr;
  int refuse = 0;

  BEGIN_MSG_MAP(T)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnNotify(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    if (log) log->push_back(ReadGot(this->m_hWnd, wp, lp));
    NMHDR* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == LqNotifyTabChanging) reinterpret_cast<LqNmTab*>(h)->cancel = refuse;
    if (h->code == LqNotifySliderChanging) reinterpret_cast<LqNmSlider*>(h)->cancel = refuse;
    return 0;
  }
};

class FrameRecorder : public RecorderT<FrameRecorder, WS_POPUP | WS_VISIBLE> {};
class ContainerRecorder : public RecorderT<ContainerRecorder, WS_CHILD | WS_VISIBLE> {};

// A visible frame at (0, 0) of 400 x 300 and, over it, the container window
// with control id 1000, both logging into one list. Redraw requests (code
// 1000) are logged too; Codes() leaves them out.
struct RecordingHost {
  FrameRecorder frame;
  ContainerRecorder container;
  std::vector<Got> log;

  RecordingHost() {
    RECT fr = {0, 0, 400, 300};
    frame.log = &log;
    container.log = &log;
    frame.Create(nullptr, &fr);
    RECT cr = {0, 0, 400, 300};
    container.Create(frame, &cr, nullptr, 0, 0, LqViewCtrlId);
  }
  ~RecordingHost() { frame.DestroyWindow(); }
  HWND Container() const { return container.m_hWnd; }

  std::vector<Got> Without1000() const {
    std::vector<Got> out;
    for (const Got& g : log)
      if (g.code != LqNotifyInvalidate) out.push_back(g);
    return out;
  }
  int Invalidations() const {
    int n = 0;
    for (const Got& g : log) n += g.code == LqNotifyInvalidate;
    return n;
  }
};

// Loads an object of the class from one element written as XML, inside the
// host's container window when one is given.
template <class T>
std::unique_ptr<T> Make(const char* xml, HWND container = nullptr) {
  TiXmlDocument doc;
  LqParseXml(doc, xml);
  auto object = std::make_unique<T>();
  object->SetContainer(container);
  object->LoadXml(doc.RootElement());
  return object;
}

// A PNG resource of the test program as bytes.
inline std::string ResourceBytes(int id, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (!found) return {};
  HGLOBAL data = LoadResource(nullptr, found);
  const char* bytes = static_cast<const char*>(LockResource(data));
  return std::string(bytes, SizeofResource(nullptr, found));
}

inline std::string Hex(DWORD v) {
  char buf[16];
  wsprintfA(buf, "%06X", unsigned(v));
  return buf;
}

}  // namespace ctltest
