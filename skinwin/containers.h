// Containers: window objects that own the objects made from their
// element's child elements. The panel ("div") flows its children in lines,
// the dialog container ("dlg") places each by its "pos", and "dlgbtn" is a
// dialog container hit as one object. The tag factory makes a child by its
// tag name. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>

#include <vector>

#include "skinwin/object.h"

// A maker of children for tags that no built-in class answers.
class ILqChildCreator {
 public:
  // A new object for the tag (the container owns it), or null.
  virtual CLqWindow* CreateChild(const char* tag) = 0;

 protected:
  ~ILqChildCreator() = default;
};

class CLqContainerWnd : public CLqWindow {
 public:
  BOOL IsContainer() const override { return TRUE; }
  // The first object below with the command id, or null.
  virtual CLqWindow* FindChildByCmdId(int cmdId) { return nullptr; }
  virtual void RepositionChildren() {}
  void RepositionChild(CLqWindow* child) override {}
  // Shows or hides the real windows hosted below the container (by the
  // "realwnd" objects) by their objects' visibility; nothing here.
  virtual void ShowRealWindows(BOOL show) {}
};

class CLqPanel : public CLqContainerWnd {
 public:
  CLqPanel() = default;
  // The children are destroyed and deleted with the panel.
  ~CLqPanel() override;

  const char* GetTagName() const override { return "div"; }
  // The window-object loading, then the children of the element.
  BOOL LoadXml(TiXmlElement* element) override;
  // "onlydrawchild" after the window attributes.
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override;
  void ChildBroadcast(int a, int b, int c) override;
  void SetContainer(HWND container) override;
  // 0 outside the rect; the own handle with only-draw-child set or when no
  // child answers; otherwise the visible, non-transparent children, the
  // floating ones first.
  int HitTest(int x, int y, int flag) override;
  // The panel as any object, then every visible child within the panel's
  // text settings.
  BOOL RedrawRegion(HDC dc, HRGN region) override;
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // The direct children first, in list order; then each container child's
  // own search. Hidden objects are found too.
  CLqWindow* FindChildByCmdId(int cmdId) override;
  void ShowRealWindows(BOOL show) override;

  // Destroys the children it had, then makes one for each element from
  // first on through the tag factory (an element whose tag makes nothing is
  // skipped with its subtree), loads it and appends it. TRUE.
  virtual BOOL LoadChildren(TiXmlElement* first);
  // A new object for the tag: the built-in tags in their fixed order, then
  // the custom creator. A new "dlg" or "dlgbtn" gets the custom creator.
  CLqWindow* CreateChildForTag(const char* tag);
  // Not owned.
  void SetChildCreator(ILqChildCreator* creator) { m_childCreator = creator; }
  ILqChildCreator* GetChildCreator() const { return m_childCreator; }
  // WM_DESTROY to every child, which is then deleted; the list is emptied.
  void DestroyChildren();

  const std::vector<CLqWindow*>& GetChildren() const { return m_children; }
  int GetOnlyDrawChild() const { return m_onlyDrawChild; }

 protected:
  // The flow of the children after the panel placed itself at pos.
  void LayOutFlow(const WINDOWPOS& pos);
  // The panel's "valign" applied to the entries [first, end) between the
  // line's top and bottom.
  void AlignLine(size_t first, size_t end, int top, int bottom);

  std::vector<CLqWindow*> m_children;  // owned
  int m_onlyDrawChild = 0;
  ILqChildCreator* m_childCreator = nullptr;
};

class CLqDialog : public CLqPanel {
 public:
  const char* GetTagName() const override { return "dlg"; }
  // WM_WINDOWPOSCHANGED places the container, then every child by its
  // position spec; the rest as for a panel.
  BOOL HandleMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  // Every child, visible or not, in list order.
  void RepositionChildren() override;
  // The child's first two items resolved on the inner rect (the rect inside
  // the style's margins), or its top-left corner without a spec; the child
  // gets that point and the inner size.
  void RepositionChild(CLqWindow* child) override;
};

class CLqDialogButton : public CLqDialog {
 public:
  const char* GetTagName() const override { return "dlgbtn"; }
  // As a dialog container, then hit as one object.
  BOOL LoadXml(TiXmlElement* element) override;
};
