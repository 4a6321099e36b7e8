// Shared by the framework tests: an object with its fields in reach, a
// hidden container window that records the notifications it receives,
// UTF-8 rendering of wide texts for failure messages, a scratch folder, a
// canvas to draw into and read back, and skins made from XML text.
#pragma once

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "platform/tests/win32_test_support.h"
#include "sifter/tests/win32/gtest_win32.h"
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

using wintest::Utf8;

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


// A scratch folder of the test's own, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    WCHAR base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_.Format(L"%sskinwin_test_%u", base, GetCurrentProcessId());
    CreateDirectoryW(path_, nullptr);
  }
  ~ScratchFolder() {
    for (const auto& f : files_) DeleteFileW(f);
    RemoveDirectoryW(path_);
  }
  void Put(LPCWSTR name, const std::string& bytes) {
    platform::CStringW file;
    file.Format(L"%s\\%s", path_, name);
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(h);
    files_.push_back(file);
  }
  LPCWSTR Path() const { return path_; }

 private:
  platform::CStringW path_;
  std::vector<platform::CStringW> files_;
};

// A top-down 32-bit DIB in a memory DC, for drawing and reading back
// pixels as 0xAARRGGBB.
class Canvas {
 public:
  Canvas(int width, int height, DWORD fill = 0xFF000000) : width_(width), height_(height) {
    void* bits = nullptr;
    bitmap_.Create32BitDib(width, height, true, &bits);
    bits_ = static_cast<DWORD*>(bits);
    dc_.CreateCompatibleDC();
    old_ = SelectObject(dc_, bitmap_);
    Fill(fill);
  }
  ~Canvas() { SelectObject(dc_, old_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  operator HDC() const { return dc_; }
  void Fill(DWORD argb) {
    GdiFlush();
    for (int i = 0; i < width_ * height_; ++i) bits_[i] = argb;
  }
  // Outside the canvas: 0xDEADBEEF, which no test draws.
  DWORD At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xDEADBEEF;
    GdiFlush();
    return bits_[y * width_ + x];
  }
  DWORD Rgb(int x, int y) const { return At(x, y) & 0xFFFFFF; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  platform::CBitmap bitmap_;
  DWORD* bits_ = nullptr;
  platform::CDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Each channel of two pixels within tolerance (for scaled and lossy
// images).
inline bool Near(DWORD a, DWORD b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -tolerance || d > tolerance) return false;
  }
  return true;
}

// A leaf object of any tag for the container and view tests, so that they
// do not depend on the control classes: "cw" and "ch" give it a fixed
// content size (without them it measures its text as every window object
// does); it records the mouse messages it receives.
class Leaf : public CLqWindow {
 public:
  explicit Leaf(const char* tag = "leaf") : tag_(tag) {}
  const char* GetTagName() const override { return tag_.c_str(); }
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override {
    HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
    if (SUCCEEDED(hr)) return hr;
    if (strcmp(name, "cw") == 0) content_.cx = LqStrToInt(value);
    else if (strcmp(name, "ch") == 0) content_.cy = LqStrToInt(value);
    else return E_FAIL;
    sized_ = true;
    return S_OK;
  }
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg == WM_NCCALCSIZE && sized_ && m_posCount != 4) {
      *reinterpret_cast<SIZE*>(lp) = content_;
      MarkHandled(1);
      result = 0;
      return TRUE;
    }
    if (msg == WM_MOUSEMOVE || msg == WM_MOUSELEAVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
      received.push_back(msg);
    if (msg == WM_WINDOWPOSCHANGED && lp) {
      lastPos = *reinterpret_cast<const WINDOWPOS*>(lp);
      ++placed;
    }
    return CLqWindow::HandleMessage(wnd, msg, wp, lp, result);
  }
  RECT Rect() const {
    RECT r;
    GetRect(&r);
    return r;
  }
  std::vector<UINT> received;
  WINDOWPOS lastPos = {};
  int placed = 0;

 private:
  std::string tag_;
  SIZE content_ = {0, 0};
  bool sized_ = false;
};

// Makes a Leaf for every tag it is asked about.
class LeafCreator : public ILqChildCreator {
 public:
  CLqWindow* CreateChild(const char* tag) override {
    asked.push_back(tag);
    return new Leaf(tag);
  }
  std::vector<std::string> asked;
};

// Loads a container from one element written as XML, its unknown tags made
// by the creator.
template <class T>
std::unique_ptr<T> LoadContainer(const char* xml, ILqChildCreator* creator) {
  TiXmlDocument doc;
  auto object = std::make_unique<T>();
  object->SetChildCreator(creator);
  LqParseXml(doc, xml);
  object->LoadXml(doc.RootElement());
  return object;
}

// The styles and skins of the window tests (resources 60021 and 60020),
// loaded for a test and replaced by the program's ids afterwards.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPngPool();  // starts GDI+, as the program's start-up does
    ASSERT_TRUE(LoadSkinMap(60020));
    ASSERT_TRUE(LoadStylePool(60021));
  }
  void TearDown() override {
    LoadStylePool(LqStyleXmlId);
    LoadSkinMap(LqSkinXmlId);
  }
};

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::string RectText(const RECT& r) {
  char buf[80];
  wsprintfA(buf, "(%d, %d, %d, %d)", int(r.left), int(r.top), int(r.right), int(r.bottom));
  return buf;
}

// Pixels of the canvas inside the rect whose colour is near the colour
// (each channel within the tolerance), counting antialiased ink only where
// it is close to the pure colour.
inline int CountNear(const Canvas& canvas, const RECT& rect, DWORD rgb, int tolerance = 60) {
  int n = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (Near(canvas.Rgb(x, y), rgb, tolerance)) ++n;
  return n;
}

// Pixels of the rect closer to the ink colour than to the background (both
// 0xRRGGBB): antialiased text counts where it is at least half ink.
inline bool IsInk(DWORD pixel, DWORD ink, DWORD background) {
  auto distance = [](DWORD a, DWORD b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      int x = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
      d += x < 0 ? -x : x;
    }
    return d;
  };
  return distance(pixel, ink) < distance(pixel, background);
}
inline int CountInk(const Canvas& canvas, const RECT& rect, DWORD ink, DWORD background = 0xFFFFFF) {
  int n = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (IsInk(canvas.Rgb(x, y), ink, background)) ++n;
  return n;
}
// The bounding box of the ink pixels of the whole canvas (empty: none).
inline RECT InkBounds(const Canvas& canvas, DWORD ink, DWORD background = 0xFFFFFF) {
  RECT box = {canvas.width(), canvas.height(), 0, 0};
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (IsInk(canvas.Rgb(x, y), ink, background)) {
        if (x < box.left) box.left = x;
        if (y < box.top) box.top = y;
        if (x + 1 > box.right) box.right = x + 1;
        if (y + 1 > box.bottom) box.bottom = y + 1;
      }
  return box;
}

// A skin made for its tag and loaded from one element written as XML.
inline std::unique_ptr<CLqSkinBase> SkinFrom(const char* xml) {
  TiXmlDocument doc;
  LqParseXml(doc, xml);
  TiXmlElement* e = doc.RootElement();
  std::unique_ptr<CLqSkinBase> skin(e ? CreateSkinForTag(e->Value()) : nullptr);
  if (skin) skin->LoadXml(e);
  return skin;
}

}  // namespace skintest
