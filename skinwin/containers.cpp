/*
 * Builds and runs the trees of window objects that sit inside a skinned window. Loading an element
 * makes a child object for each child element whose tag is known, gives it its handles, then lets
 * it load its own subtree, so nesting is recursive. Position, mouse, show and destroy messages
 * enter through HandleMessage and go on to the children, while painting comes through RedrawRegion
 * and hit tests through HitTest. The panel flows its children in lines, and the dialog container
 * replaces only that layout step. All of it shares the owned child list, whose order decides
 * layout, drawing, and which child wins a hit or a search.
 */
#include "skinwin/containers.h"

#include <tinyxml.h>

#include <cstring>
#include <new>

#include "skinwin/controls.h"
#include "skinwin/richtext.h"
#include "skinwin/styles.h"
#include "skinwin/tabctrl.h"

namespace {

template <class T>
CLqWindow* Make() {
  // Running out of memory gives null instead of an exception; LoadChildren then skips the element.
  return new (std::nothrow) T;
}

struct ChildTag {
  const char* tag;
  CLqWindow* (*make)();
  // Set this only for classes derived from CLqPanel, because CreateChildForTag casts to that type
  // without a check.
  bool takesCreator;  // the custom creator reaches nested dialog containers
};

// The built-in tags in the order the factory tries them.
const ChildTag kChildTags[] = {
    {"dlg", &Make<CLqDialog>, true},
    {"text", &Make<CLqStatic>, false},
    {"button", &Make<CLqButton>, false},
    {"img", &Make<CLqImageWnd>, false},
    {"imgbg", &Make<CLqImageBg>, false},
    {"scrollimg", &Make<CLqImageScroll>, false},
    {"progress", &Make<CLqProgress>, false},
    {"progressex", &Make<CLqProgressEx>, false},
    {"imgbtn", &Make<CLqImageBtnWnd>, false},
    {"skinbtn", &Make<CLqSkinBtnWnd>, false},
    {"realwnd", &Make<CLqRealWnd>, false},
    {"realwnd2", &Make<CLqRealWnd2>, false},
    {"hr", &Make<CLqLine>, false},
    {"check", &Make<CLqCheckBox>, false},
    {"icon", &Make<CLqIconWnd>, false},
    {"tabctrl", &Make<CLqTabCtrl>, false},
    {"radio", &Make<CLqRadioBox>, false},
    {"customradio", &Make<CLqSelfDefineRadioBox>, false},
    {"richtext", &Make<CLqRichText>, false},
    {"link", &Make<CLqLink>, false},
    {"memimage", &Make<CLqMemoryImage>, false},
    {"storageimage", &Make<CLqStorageImage>, false},
    {"imgbtnsized", &Make<CLqImgbtnsized>, false},
    {"imggray", &Make<CLqImgGray>, false},
    {"imgex", &Make<CLqImageEx>, false},
    {"imgrotale", &Make<CLqImageRotale>, false},
    {"slider", &Make<LqSlider>, false},
    {"dlgbtn", &Make<CLqDialogButton>, true},
    {"hicon", &Make<CLqHIcon>, false},
};

// The match is exact and case-sensitive, and neither pointer may be null.
bool Is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

// The right and bottom edges are outside: a rect from 0 to 10 holds 9 but not 10, so two objects
// sharing an edge never both claim a point.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CLqPanel::~CLqPanel() {
  DestroyChildren();
}

BOOL CLqPanel::LoadXml(TiXmlElement* element) {
  if (!CLqWindow::LoadXml(element)) return FALSE;
  return LoadChildren(element->FirstChildElement());
}

// The base class sees the name first; the panel's own attribute is tried only when the base does
// not accept it.
HRESULT CLqPanel::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqContainerWnd::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (name && Is(name, "onlydrawchild")) {
    m_onlyDrawChild = LqStrToInt(value);
    return S_OK;
  }
  return E_FAIL;
}

void CLqPanel::ChildBroadcast(int a, int b, int c) {
  for (CLqWindow* child : m_children) child->ChildBroadcast(a, b, c);
}

// Passes a new container window down to children that already exist; those made later get it in
// LoadChildren.
void CLqPanel::SetContainer(HWND container) {
  CLqContainerWnd::SetContainer(container);
  for (CLqWindow* child : m_children) child->SetContainer(container);
}

CLqWindow* CLqPanel::CreateChildForTag(const char* tag) {
  if (!tag) return nullptr;
  for (const ChildTag& entry : kChildTags) {
    if (!Is(tag, entry.tag)) continue;
    CLqWindow* made = entry.make();
    // The creator has to be in place before the child loads, since the child makes its own
    // children during LoadXml.
    if (made && entry.takesCreator) static_cast<CLqPanel*>(made)->SetChildCreator(m_childCreator);
    // A matching built-in tag ends the search even when the allocation failed, so the custom
    // creator can neither replace a built-in tag nor stand in for it.
    return made;
  }
  return m_childCreator ? m_childCreator->CreateChild(tag) : nullptr;
}

BOOL CLqPanel::LoadChildren(TiXmlElement* first) {
  // Reaches DestroyChildren through HandleMessage, so loading a second time replaces the old
  // children instead of adding to them.
  SendObjectMessage(this, WM_DESTROY, 0, 0);
  for (TiXmlElement* e = first; e; e = e->NextSiblingElement()) {
    CLqWindow* child = CreateChildForTag(e->Value());
    if (!child) continue;
    // Both handles are set before LoadXml because a nested panel hands its own values on to the
    // children it makes while loading.
    child->SetParentHandle(m_handle);
    child->SetContainer(m_container);
    child->LoadXml(e);
    m_children.push_back(child);
  }
  return TRUE;
}

void CLqPanel::DestroyChildren() {
  // Taken out first: a child's own destruction must not find its siblings
  // half gone.
  std::vector<CLqWindow*> children;
  children.swap(m_children);
  for (CLqWindow* child : children) {
    // The message comes before the delete, while the child is still a complete object; a nested
    // panel empties its list here, and its destructor then finds nothing left to do.
    SendObjectMessage(child, WM_DESTROY, 0, 0);
    delete child;
  }
}

int CLqPanel::HitTest(int x, int y, int flag) {
  if (!Contains(m_rect, POINT{x, y})) return 0;
  if (m_onlyDrawChild) return m_handle;
  // Two passes over the list: floating children first, then those in the flow. Within a pass the
  // earliest child in the list that returns a non-zero hit wins, and a child returning 0 lets the
  // search go on.
  for (int floating = 1; floating >= 0; --floating) {
    for (CLqWindow* child : m_children) {
      if (bool(child->GetPosFlags() & LqFloating) != bool(floating)) continue;
      if (!child->IsVisible(FALSE) || child->IsTransparent()) continue;
      if (int hit = child->HitTest(x, y, flag)) return hit;
    }
  }
  return m_handle;
}

BOOL CLqPanel::RedrawRegion(HDC dc, HRGN region) {
  if (!CLqContainerWnd::RedrawRegion(dc, region)) return FALSE;
  LqTextDcState state;
  PrepareTextDc(dc, &state);
  for (CLqWindow* child : m_children) {
    if (child->IsVisible(FALSE)) child->RedrawRegion(dc, region);
  }
  // The children draw with the text settings made by PrepareTextDc, so the DC is restored only
  // after the last of them.
  state.Restore(dc);
  return TRUE;
}

CLqWindow* CLqPanel::FindChildByCmdId(int cmdId) {
  for (CLqWindow* child : m_children) {
    if (child->GetCmdId() == cmdId) return child;
  }
  for (CLqWindow* child : m_children) {
    auto* container = dynamic_cast<CLqContainerWnd*>(child);
    if (!container) continue;
    if (CLqWindow* found = container->FindChildByCmdId(cmdId)) return found;
  }
  return nullptr;
}

// A child's real windows show only if the request, this panel and the child itself all agree, so a
// hidden container passes FALSE to everything below it. Containers are entered by tag name: one
// with a tag not listed here is not searched for real windows.
void CLqPanel::ShowRealWindows(BOOL show) {
  const BOOL visible = IsVisible(TRUE);
  for (CLqWindow* child : m_children) {
    const BOOL childShow = show && visible && child->IsVisible(FALSE);
    const char* tag = child->GetTagName();
    if (Is(tag, "realwnd") || Is(tag, "realwnd2")) {
      child->ShowRealChild(childShow);
    } else if (Is(tag, "div") || Is(tag, "dlg") || Is(tag, "dlgbtn") || Is(tag, "tabctrl")) {
      if (auto* container = dynamic_cast<CLqContainerWnd*>(child)) container->ShowRealWindows(childShow);
    }
  }
}

BOOL CLqPanel::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_PAINT:
      // Nothing is drawn for the message itself; the children are painted from RedrawRegion.
      break;
    case WM_WINDOWPOSCHANGED:
      if (lp) {
        const WINDOWPOS pos = *reinterpret_cast<const WINDOWPOS*>(lp);
        // The panel takes its own place first, because LayOutFlow starts from the resulting m_rect
        // and then adjusts its right and bottom edges.
        PlaceAt(pos);
        LayOutFlow(pos);
      }
      break;
    case WM_DESTROY:
      DestroyChildren();
      break;
    case WM_MOUSEMOVE: {
      const POINT p = platform::CPoint::FromLParam(lp);
      for (CLqWindow* child : m_children) {
        RECT r;
        child->GetRect(&r);
        // Every visible child under the point gets the move, so overlapping children are all told,
        // unlike in HitTest, where one wins.
        if (child->IsVisible(FALSE) && Contains(r, p)) SendObjectMessage(child, WM_MOUSEMOVE, wp, lp);
      }
      break;
    }
    case WM_MOUSELEAVE:
      break;  // the mouse-track notification is a leaf object's
    case WM_SHOWWINDOW:
      // The hidden bit changes before ShowRealWindows runs, since that method reads the panel's
      // visibility.
      if (wp) ModifyState(0, LqStateHidden);
      else ModifyState(LqStateHidden, 0);
      ShowRealWindows(BOOL(wp != 0));
      break;
    default:
      return CLqContainerWnd::HandleMessage(wnd, msg, wp, lp, result);
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

// Moves each child vertically and keeps its height. In a line from 10 to 50, a child 20 high gets
// top 10 + (40 - 20) / 2 = 20 for middle and 50 - 20 = 30 for bottom. Other alignments leave the
// children where the flow put them. Floating children in the range are shifted too, but LayOutFlow
// places the visible ones again afterwards.
void CLqPanel::AlignLine(size_t first, size_t end, int top, int bottom) {
  if (m_valign != LqVAlignMiddle && m_valign != LqVAlignBottom) return;
  for (size_t i = first; i < end && i < m_children.size(); ++i) {
    CLqWindow* child = m_children[i];
    RECT r;
    child->GetRect(&r);
    const int height = r.bottom - r.top;
    const int newTop = m_valign == LqVAlignMiddle ? top + (bottom - top - height) / 2 : bottom - height;
    OffsetRect(&r, 0, newTop - r.top);
    child->SetRect(r);
  }
}

// Works in three steps: flow the non-floating children, fix the panel's size from the result, then
// place the floating ones. Hidden children take no room.
void CLqPanel::LayOutFlow(const WINDOWPOS& pos) {
  const LqStyle* style = GetClassStyle();
  const int xm = style->GetXMargin(), ym = style->GetYMargin();
  const int spacing = style->GetSpacing(), lineSpacing = style->GetLineSpacing();
  const int x = pos.x, y = pos.y, cx = pos.cx, cy = pos.cy;
  const int width = (m_posFlags & LqWidthFixed) ? m_fixedWidth : cx;

  int penX = x + xm, penY = y + ym;
  int roomWidth = width - 2 * xm, roomHeight = cy - 2 * ym;
  int lineBottom = y + ym + lineSpacing;
  int widest = m_rect.right;
  const size_t none = m_children.size();
  size_t lineStart = none;
  bool firstChild = true;

  // Starts a line below the lowest bottom so far. lineBottom itself stays, so a second "br"
  // directly after the first gives the same penY.
  auto newLine = [&]() {
    penX = x + xm;
    penY = lineBottom + lineSpacing;
    roomWidth = width - 2 * xm;
    roomHeight = y + cy - (lineBottom + lineSpacing) - ym;
  };
  // Offers the child a position and room, then reads back the rect it took, which may differ from
  // the offer. The WINDOWPOS is a local and lives only during the call.
  auto place = [](CLqWindow* child, int px, int py, int pcx, int pcy) {
    WINDOWPOS p = {};
    p.x = px;
    p.y = py;
    p.cx = pcx;
    p.cy = pcy;
    SendObjectMessage(child, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
    RECT r;
    child->GetRect(&r);
    return r;
  };

  for (size_t i = 0; i < m_children.size(); ++i) {
    CLqWindow* child = m_children[i];
    if (!child->IsVisible(FALSE) || (child->GetPosFlags() & LqFloating)) continue;
    if (lineStart == none) lineStart = i;
    if (child->MatchTag("br")) {
      // Alignment has to come before newLine, which overwrites the penY that marks the top of the
      // finished line.
      AlignLine(lineStart, i, penY, lineBottom);
      lineStart = i;
      newLine();
      firstChild = false;
      continue;
    }
    RECT r = {};
    bool wrap = true;
    if (roomWidth != 0) {
      r = place(child, penX, penY, roomWidth, roomHeight);
      // penX + roomWidth stays at the content's right edge, x + width - xm. With x 0, width 200,
      // margin 5 and spacing 4, a child 120 wide moves penX from 5 to 129 and roomWidth from 190
      // to 66, still 195 together; a next child 80 wide would end at 209 and wraps. A child that
      // came out with no width is also retried on a new line.
      wrap = !firstChild && (r.right > penX + roomWidth || r.right - r.left <= 0);
    }
    if (wrap) {
      if (!firstChild) AlignLine(lineStart, i, penY, lineBottom);
      lineStart = i;
      newLine();
      // The child is placed afresh with a full line's room. The result is not tested again, so a
      // child wider than the panel stays on this line and cannot cause endless wrapping.
      r = place(child, penX, penY, roomWidth, roomHeight);
    }
    firstChild = false;
    const int childWidth = r.right - r.left;
    penX += childWidth + spacing;
    roomWidth -= childWidth + spacing;
    lineBottom = std::max<int>(lineBottom, r.bottom);
    widest = std::max<int>(widest, r.right + xm);
  }
  if (lineStart != none) AlignLine(lineStart, m_children.size(), penY, lineBottom);

  // Automatic sizes are known only now, after the flow has found the widest right edge and the
  // lowest bottom.
  if (m_posFlags & LqWidthFixed) m_rect.right = x + m_fixedWidth;
  else if (m_posFlags & LqWidthAuto) m_rect.right = widest;
  else if (m_posFlags & LqWidthFull) m_rect.right = x + cx;
  if (m_posFlags & LqHeightFixed) m_rect.bottom = y + m_fixedHeight;
  else if (m_posFlags & LqHeightAuto) m_rect.bottom = lineBottom + ym;
  else if (m_posFlags & LqHeightFull) m_rect.bottom = y + cy;

  // The floating area comes from the offered cx and cy (or the fixed width), not from the
  // automatic size just computed.
  const int areaX = x + xm, areaY = y + ym, areaWidth = width - 2 * xm, areaHeight = cy - 2 * ym;
  for (CLqWindow* child : m_children) {
    if (!child->IsVisible(FALSE) || !(child->GetPosFlags() & LqFloating)) continue;
    // The first placement only finds the child's size; the second moves it to its aligned point.
    // In an area starting at 5 and 190 wide, a child 40 wide goes to 5 + 190 - 40 = 155 for right
    // or 5 + 150 / 2 = 80 for centre.
    RECT r = place(child, areaX, areaY, areaWidth, areaHeight);
    const int w = r.right - r.left, h = r.bottom - r.top;
    int fx = areaX, fy = areaY;
    if (child->GetAlign() == LqAlignRight) fx = areaX + areaWidth - w;
    else if (child->GetAlign() == LqAlignCenter) fx = areaX + (areaWidth - w) / 2;
    if (child->GetVAlign() == LqVAlignBottom) fy = areaY + areaHeight - h;
    else if (child->GetVAlign() == LqVAlignMiddle) fy = areaY + (areaHeight - h) / 2;
    place(child, fx, fy, w, h);
  }
}

BOOL CLqDialog::HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_WINDOWPOSCHANGED) return CLqPanel::HandleMessage(wnd, msg, wp, lp, result);
  if (lp) {
    // The rect must be set first, as RepositionChild measures from m_rect.
    PlaceAt(*reinterpret_cast<const WINDOWPOS*>(lp));
    RepositionChildren();
  }
  result = 0;
  MarkHandled(1);
  return TRUE;
}

void CLqDialog::RepositionChildren() {
  for (CLqWindow* child : m_children) RepositionChild(child);
}

void CLqDialog::RepositionChild(CLqWindow* child) {
  if (!child) return;
  const LqStyle* style = GetClassStyle();
  RECT inner = m_rect;
  InflateRect(&inner, -style->GetXMargin(), -style->GetYMargin());
  const int w = inner.right - inner.left, h = inner.bottom - inner.top;
  WINDOWPOS p = {};
  p.x = inner.left;
  p.y = inner.top;
  // Both coordinates are needed; with fewer than two items the child stays at the inner corner.
  if (child->GetPosCount() >= 2) {
    p.x = LqResolvePosItem(child->GetPosItems()[0], inner.left, w);
    p.y = LqResolvePosItem(child->GetPosItems()[1], inner.top, h);
  }
  // The size offered is the full inner size even when the position is offset: a 200 by 100 rect
  // with margins 10 and 5 offers 180 by 90 to every child.
  p.cx = w;
  p.cy = h;
  SendObjectMessage(child, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
}

BOOL CLqDialogButton::LoadXml(TiXmlElement* element) {
  if (!CLqDialog::LoadXml(element)) return FALSE;
  // Set after loading, so it replaces any "onlydrawchild" value from the element; HitTest then
  // answers with this object's handle and never asks the children.
  m_onlyDrawChild = 1;
  return TRUE;
}
