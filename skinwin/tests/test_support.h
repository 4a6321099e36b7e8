// Shared by the framework tests: an object with its fields in reach, a
// hidden container window that records the notifications it receives, and
// UTF-8 rendering of wide texts for failure messages.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "skinwin/skinwin.h"

namespace skintest {

class Probe : public CLqWindow {
 public:
  using CLqWindow::m_align;
  using CLqWindow::m_autoFixTextRect;
  using CLqWindow::m_className;
  using CLqWindow::m_cmdId;
  using CLqWindow::m_crBg;
  using CLqWindow::m_crText;
  using CLqWindow::m_fixedHeight;
  using CLqWindow::m_fixedWidth;
  using CLqWindow::m_font;
  using CLqWindow::m_forceUpdateStyle;
  using CLqWindow::m_headAcceptLButtonDown;
  using CLqWindow::m_href;
  using CLqWindow::m_notifyBits;
  using CLqWindow::m_pos;
  using CLqWindow::m_posCount;
  using CLqWindow::m_posFlags;
  using CLqWindow::m_rect;
  using CLqWindow::m_state;
  using CLqWindow::m_textAlpha;
  using CLqWindow::m_tip;
  using CLqWindow::m_transparent;
  using CLqWindow::m_valign;
};

// Loads an object from one element written as XML text.
template <class T = Probe>
std::unique_ptr<T> LoadFrom(const char* xml, BOOL* loaded = nullptr) {
  TiXmlDocument doc;
  auto object = std::make_unique<T>();
  LqParseXml(doc, xml);
  BOOL ok = object->LoadXml(doc.RootElement());
  if (loaded) *loaded = ok;
  return object;
}

inline std::string Utf8(LPCWSTR text) {
  if (!text) return "(null)";
  platform::CStringA u = platform::WideToUtf8(text);
  return std::string(u.GetString(), size_t(u.GetLength()));
}

// One WM_NOTIFY as the container saw it, its texts copied during the send.
struct Received {
  WPARAM wParam;
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
  int first;  // the first field after the NMHDR
  RECT rect;  // codes 2 and 1000
  std::string text;  // code 6
  int action;  // code 6
};

// A hidden child window with a control id, inside a hidden top-level
// window, standing in for the dialog view.
class ContainerWnd : public platform::CWindowImpl<ContainerWnd> {
 public:
  std::vector<Received> got;
  LRESULT answer = 0;

  BEGIN_MSG_MAP(ContainerWnd)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnNotify(UINT, WPARAM wp, LPARAM lp, BOOL&) {
    const NMHDR* h = reinterpret_cast<const NMHDR*>(lp);
    Received r = {};
    r.wParam = wp;
    r.hwndFrom = h->hwndFrom;
    r.idFrom = h->idFrom;
    r.code = h->code;
    if (h->code == LqNotifyInvalidate) {
      auto* rec = reinterpret_cast<const LqNmInvalidate*>(h);
      r.first = rec->handle;
      r.rect = rec->rect;
    } else if (h->code == LqNotifyMouseTrack) {
      auto* rec = reinterpret_cast<const LqNmMouseTrack*>(h);
      r.first = rec->cmdId;
      r.text = rec->className ? rec->className : "(null)";
      r.action = rec->action;
    }
    got.push_back(r);
    return answer;
  }
};

class TopWnd : public platform::CWindowImpl<TopWnd, platform::CWindow, platform::CWinTraits<WS_POPUP, 0>> {
 public:
  BEGIN_MSG_MAP(TopWnd)
  END_MSG_MAP()
};

// The top window and, inside it, the container with control id 1000.
struct Host {
  TopWnd top;
  ContainerWnd container;
  Host() {
    top.Create(nullptr);
    RECT rc = {0, 0, 100, 100};
    container.Create(top, &rc, nullptr, WS_CHILD, 0, LqViewCtrlId);
  }
  ~Host() { top.DestroyWindow(); }
};

}  // namespace skintest
