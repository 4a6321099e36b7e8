// Containers and the child factory: children made by tag (unknown tags
// skipped with their subtrees, or made by a custom creator that reaches
// nested dialog containers), the flow of a panel in lines, placement by
// position in a dialog container, lookups by command id, hit tests,
// painting by region, mouse moves and the real windows below a container.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using skintest::Canvas;
using skintest::Leaf;
using skintest::LeafCreator;
using skintest::LoadContainer;
using skintest::RectText;
using skintest::SameRect;

namespace {

// Outside the factory case, each test builds a small object tree from an XML string with
// LoadContainer, drives its root with the messages or calls a window would make, and reads back
// rects, ids, pixels or window styles. Place supplies the position message that layout depends on,
// so it comes before rects, hit tests or painting are checked. RectOf then reads where a child
// ended up. A LeafCreator stands in for tags the factory lacks and is held by address, so the
// tests that load with one declare it before the container and it outlives the tree.
class ContainersTest : public skintest::WindowTest {};

// The cx and cy passed here are the room offered, not the size that results: a panel with width
// 100 placed with 500 x 300 still ends up 100 wide. The message goes straight to the object, so no
// real window is needed.
void Place(CLqWindow* object, int x, int y, int cx, int cy) {
  WINDOWPOS p = {};
  p.x = x;
  p.y = y;
  p.cx = cx;
  p.cy = cy;
  SendObjectMessage(object, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
}

RECT RectOf(const CLqWindow* object) {
  RECT r;
  object->GetRect(&r);
  return r;
}

TEST_F(ContainersTest, FactoryByTag) {
  CLqPanel panel;
  for (const char* tag : {"dlg", "dlgbtn"}) {
    std::unique_ptr<CLqWindow> made(panel.CreateChildForTag(tag));
    ASSERT_NE(made, nullptr) << tag;
    EXPECT_TRUE(made->MatchTag(tag)) << tag;
    EXPECT_TRUE(made->IsContainer()) << tag;
  }
  // Tags the factory does not know, also the panel's own and the tab page.
  for (const char* tag : {"div", "tab", "DLG", "br", "", "nosuchtag"}) {
    // "DLG" is in this list because tags are matched by case: "dlg" is made above, "DLG" is not.
    EXPECT_EQ(panel.CreateChildForTag(tag), nullptr) << tag;
  }
  EXPECT_EQ(panel.CreateChildForTag(nullptr), nullptr);
  // A custom creator makes what no built-in tag makes, and only that.
  LeafCreator creator;
  panel.SetChildCreator(&creator);
  std::unique_ptr<CLqWindow> leaf(panel.CreateChildForTag("nosuchtag"));
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->MatchTag("nosuchtag"));
  std::unique_ptr<CLqWindow> dlg(panel.CreateChildForTag("dlg"));
  // This check stands after "dlg" was made, so the single entry proves that a built-in tag is
  // resolved without asking the creator.
  EXPECT_EQ(creator.asked, std::vector<std::string>{"nosuchtag"});
  // The new dialog containers receive the creator.
  EXPECT_EQ(static_cast<CLqPanel*>(dlg.get())->GetChildCreator(), &creator);
  std::unique_ptr<CLqWindow> button(panel.CreateChildForTag("dlgbtn"));
  EXPECT_EQ(static_cast<CLqPanel*>(button.get())->GetChildCreator(), &creator);
}

TEST_F(ContainersTest, UnknownTagsAreSkippedWithTheirSubtrees) {
  // No creator is given, so nothing can make "mystery". Inside it sits a "dlg", a tag the factory
  // does know, to show that a skipped element's children are not moved up to its parent.
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg id="1"><mystery><dlg id="5"/></mystery><dlg id="6"><dlgbtn id="7"/></dlg></dlg>)", nullptr);
  ASSERT_EQ(dlg->GetChildren().size(), 1u);
  EXPECT_EQ(dlg->GetChildren()[0]->GetCmdId(), 6);
  EXPECT_EQ(dlg->FindChildByCmdId(5), nullptr);
  ASSERT_NE(dlg->FindChildByCmdId(7), nullptr);
  // The parent handle names the immediate container, not the root: 7 points to 6, and 6 points to
  // the outer dialog.
  EXPECT_EQ(dlg->FindChildByCmdId(7)->GetParentHandle(), dlg->GetChildren()[0]->GetHandle());
  EXPECT_EQ(dlg->GetChildren()[0]->GetParentHandle(), dlg->GetHandle());
}

TEST_F(ContainersTest, CustomCreatorReachesNestedDialogContainers) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(R"(<dlg><dlg><dlgbtn><gadget id="3"/></dlgbtn></dlg><widget id="4"/></dlg>)",
                                      &creator);
  // The order is that of a depth-first load: "gadget", two levels down, is asked for before its
  // outer sibling "widget". The built-in containers on the way leave no entry.
  EXPECT_EQ(creator.asked, (std::vector<std::string>{"gadget", "widget"}));
  ASSERT_NE(dlg->FindChildByCmdId(3), nullptr);
  EXPECT_TRUE(dlg->FindChildByCmdId(3)->MatchTag("gadget"));
}

TEST_F(ContainersTest, LoadingAgainReplacesTheChildren) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(R"(<dlg><leaf id="1"/><leaf id="2"/></dlg>)", &creator);
  // The handle is kept rather than the pointer, because loading again destroys this child. A stale
  // handle can still be looked up and gives null, while a stale pointer could not be used.
  const int first = dlg->GetChildren()[0]->GetHandle();
  ASSERT_EQ(LqWindowHandleTable::Instance().Lookup(first), dlg->GetChildren()[0]);
  TiXmlDocument doc;
  LqParseXml(doc, R"(<dlg><leaf id="3"/></dlg>)");
  // LoadChildren takes the first child element, not the container's own element, so the root is
  // stepped over here.
  EXPECT_TRUE(dlg->LoadChildren(doc.RootElement()->FirstChildElement()));
  EXPECT_EQ(LqWindowHandleTable::Instance().Lookup(first), nullptr);
  ASSERT_EQ(dlg->GetChildren().size(), 1u);
  EXPECT_EQ(dlg->GetChildren()[0]->GetCmdId(), 3);
  // The destroy message empties the child list while the container object itself is still alive
  // and owned by dlg.
  SendObjectMessage(dlg.get(), WM_DESTROY, 0, 0);
  EXPECT_TRUE(dlg->GetChildren().empty());
  // A null element loads nothing.
  CLqDialog empty;
  EXPECT_FALSE(empty.LoadXml(nullptr));
}

// In the "flow_ls" rows the content starts at 3,2. With width 100, the third child would end at 3
// + 40 + 5 + 40 + 5 + 40 = 133, so it wraps to y = 2 + 10 + 4 = 16, and the panel ends at 26 + 2 =
// 28. The automatic width is 3 + 40 + 5 + 30 + 3 = 81. In the row without room, the wrapped
// child's own height counts for the line it leaves: 2 + 4 + 4 = 10.
TEST_F(ContainersTest, FlowLayoutTable) {
  struct Row {
    const char* what;
    const char* xml;
    // The room offered to the panel. It decides the result where the XML says "full", as in the
    // 120 x 70 row; a fixed width overrides it.
    int cx, cy;
    std::vector<RECT> children;  // the visible in-flow children, in order
    RECT panel;
  };
  // Neighbours on a line are 5 pixels apart. In the first row the second child starts at 40 + 5 =
  // 45 and ends at 85; the third would run from 90 to 130, past the width of 100, so it starts
  // again at x = 0 below the 10-pixel line. A line is as high as its highest child, which is what
  // "bottom" and "middle" align against: in a 20-pixel line a 10-pixel child sits at y = 10 or y =
  // 5.
  const Row rows[] = {
      {"two fit, the third wraps",
       R"(<div class="flow" width="100"><leaf cw="40" ch="10"/><leaf cw="40" ch="10"/><leaf cw="40" ch="10"/></div>)",
       500, 300, {{0, 0, 40, 10}, {45, 0, 85, 10}, {0, 10, 40, 20}}, {0, 0, 100, 20}},
      {"a break starts a new line though the child would fit",
       R"(<div class="flow" width="100"><leaf cw="40" ch="10"/><br/><leaf cw="40" ch="10"/></div>)", 500, 300,
       {{0, 0, 40, 10}, {0, 10, 40, 20}}, {0, 0, 100, 20}},
      {"the first child never wraps",
       R"(<div class="flow" width="30"><leaf cw="40" ch="10"/><leaf cw="10" ch="10"/></div>)", 500, 300,
       {{0, 0, 40, 10}, {0, 10, 10, 20}}, {0, 0, 30, 20}},
      {"bottoms aligned with the line's lowest",
       R"(<div class="flow" valign="bottom" width="100"><leaf cw="20" ch="10"/><leaf cw="20" ch="20"/></div>)", 500,
       300, {{0, 10, 20, 20}, {25, 0, 45, 20}}, {0, 0, 100, 20}},
      {"middles aligned",
       R"(<div class="flow" valign="middle" width="100"><leaf cw="20" ch="10"/><leaf cw="20" ch="20"/></div>)", 500,
       300, {{0, 5, 20, 15}, {25, 0, 45, 20}}, {0, 0, 100, 20}},
      {"margins and line spacing",
       R"(<div class="flow_ls" width="100"><leaf cw="40" ch="10"/><leaf cw="40" ch="10"/><leaf cw="40" ch="10"/></div>)",
       500, 300, {{3, 2, 43, 12}, {48, 2, 88, 12}, {3, 16, 43, 26}}, {0, 0, 100, 28}},
      {"automatic width: the widest line",
       R"(<div class="flow_ls"><leaf cw="40" ch="10"/><leaf cw="30" ch="10"/></div>)", 100, 300,
       {{3, 2, 43, 12}, {48, 2, 78, 12}}, {0, 0, 81, 14}},
      {"full width and height",
       R"(<div class="flow" width="full" height="full"><leaf cw="40" ch="10"/></div>)", 120, 70,
       {{0, 0, 40, 10}}, {0, 0, 120, 70}},
      {"hidden children take no room",
       R"(<div class="flow" width="100"><leaf cw="40" ch="10"/><leaf cw="40" ch="10" show="0"/><leaf cw="40" ch="10"/></div>)",
       500, 300, {{0, 0, 40, 10}, {45, 0, 85, 10}}, {0, 0, 100, 10}},
      {"no room at all: every child wraps",
       R"(<div class="flow_ls" width="6"><leaf cw="4" ch="4"/></div>)", 500, 300, {{3, 10, 7, 14}},
       {0, 0, 6, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LeafCreator creator;
    auto div = LoadContainer<CLqPanel>(row.xml, &creator);
    Place(div.get(), 0, 0, row.cx, row.cy);
    std::vector<RECT> got;
    for (CLqWindow* child : div->GetChildren())
      if (child->IsVisible(FALSE) && !child->MatchTag("br")) got.push_back(RectOf(child));
    // This has to be an ASSERT: the loop below indexes row.children by the size of got, and a
    // longer got would read past its end.
    ASSERT_EQ(got.size(), row.children.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(SameRect(got[i], row.children[i])) << i << ": " << RectText(got[i]);
    EXPECT_TRUE(SameRect(RectOf(div.get()), row.panel)) << RectText(RectOf(div.get()));
  }
}

// The flow is relative to the panel's origin: the second child starts at 50 + 40 + 5 = 95, and the
// wrapped one returns to x = 50, not to 0. The panel's height comes from its two lines, 60 + 10 +
// 10 = 80, and not from the 300 offered.
TEST_F(ContainersTest, FlowFollowsThePlacement) {
  LeafCreator creator;
  auto div = LoadContainer<CLqPanel>(R"(<div class="flow" width="100"><leaf cw="40" ch="10"/><leaf cw="40" ch="10"/>
                                        <leaf cw="40" ch="10"/></div>)",
                                     &creator);
  Place(div.get(), 50, 60, 500, 300);
  EXPECT_TRUE(SameRect(RectOf(div->GetChildren()[1]), RECT{95, 60, 135, 70}));
  EXPECT_TRUE(SameRect(RectOf(div->GetChildren()[2]), RECT{50, 70, 90, 80}));
  EXPECT_TRUE(SameRect(RectOf(div.get()), RECT{50, 60, 150, 80}));
}

// The class leaves 10 pixels on each side, so a 210 x 110 panel has an inner box from 10,10 to
// 200,100. A 10 x 10 child aligned right and bottom starts at 190,90; centred, it starts at (10 +
// 200 - 10) / 2 = 100 and (10 + 100 - 10) / 2 = 50.
TEST_F(ContainersTest, FloatingChildrenByTheirAlignment) {
  struct Row {
    const char* attributes;
    RECT want;
  };
  const Row rows[] = {
      {R"(align="right" valign="bottom")", {190, 90, 200, 100}},
      {R"(align="center" valign="middle")", {100, 50, 110, 60}},
      {R"(align="left" valign="top")", {10, 10, 20, 20}},
  };
  for (const Row& row : rows) {
    LeafCreator creator;
    std::string xml = std::string(R"(<div class="inner10" width="full" height="full"><leaf cw="30" ch="8"/>)") +
                      "<leaf float=\"1\" cw=\"10\" ch=\"10\" " + row.attributes + "/></div>";
    auto div = LoadContainer<CLqPanel>(xml.c_str(), &creator);
    Place(div.get(), 0, 0, 210, 110);
    EXPECT_TRUE(SameRect(RectOf(div->GetChildren()[1]), row.want))
        << row.attributes << " " << RectText(RectOf(div->GetChildren()[1]));
    EXPECT_TRUE(SameRect(RectOf(div->GetChildren()[0]), RECT{10, 10, 40, 18}));  // the flow ignores it
  }
}

TEST_F(ContainersTest, DialogContainerPlacesChildrenByPosition) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg pos="0,0,-0,-0"><leaf pos="677,28" cw="20" ch="20"/><leaf show="0" pos="-30,-20" cw="20" ch="20"/></dlg>)", &creator);
  Place(dlg.get(), 0, 0, 750, 455);
  auto* child = static_cast<Leaf*>(dlg->GetChildren()[0]);
  EXPECT_EQ(child->lastPos.x, 677);
  EXPECT_EQ(child->lastPos.y, 28);
  // The child is offered the container's full extent, not what remains to the right of x = 677.
  // Its own size comes from cw and ch, which gives the right edge 677 + 20 = 697. Negative
  // positions count back from the far edges: 750 - 30 = 720 and 455 - 20 = 435.
  EXPECT_EQ(child->lastPos.cx, 750);
  EXPECT_EQ(child->lastPos.cy, 455);
  EXPECT_TRUE(SameRect(child->Rect(), RECT{677, 28, 697, 48}));
  // Hidden children are placed too.
  EXPECT_TRUE(SameRect(RectOf(dlg->GetChildren()[1]), RECT{720, 435, 740, 455}));
  // A new "pos" outside loading places the child at once.
  child->SetAttribute("pos", "10,20", FALSE);
  EXPECT_TRUE(SameRect(child->Rect(), RECT{10, 20, 30, 40}));
  // One placement came from the container and one from the new "pos", so loading the XML did not
  // place the child by itself.
  EXPECT_EQ(child->placed, 2);
}

// Id 5 occurs three times. The nested one comes first in the document, yet "direct" is found: a
// container's own children are searched before their descendants, and among siblings the earlier
// wins. A search started at the inner container finds "deep".
TEST_F(ContainersTest, FindChildByCommandId) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg><dlg id="10"><leaf id="5" tip="deep"/></dlg><leaf id="5" tip="direct"/><leaf id="5" tip="second"/>
         <leaf id="6" show="0"/></dlg>)",
      &creator);
  ASSERT_NE(dlg->FindChildByCmdId(5), nullptr);
  EXPECT_EQ(skintest::Utf8(dlg->FindChildByCmdId(5)->GetTip()), "direct");
  ASSERT_NE(dlg->FindChildByCmdId(6), nullptr);  // hidden objects are found
  EXPECT_NE(dlg->FindChildByCmdId(10), nullptr);
  EXPECT_EQ(dlg->FindChildByCmdId(99), nullptr);
  auto* inner = static_cast<CLqContainerWnd*>(dlg->FindChildByCmdId(10));
  EXPECT_EQ(skintest::Utf8(inner->FindChildByCmdId(5)->GetTip()), "deep");
}

TEST_F(ContainersTest, HitTests) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg pos="0,0,-0,-0"><leaf id="1" pos="0,0" cw="50" ch="50"/><leaf id="2" pos="10,10" cw="10" ch="10" float="0"/>
         <leaf id="3" pos="60,0" cw="20" ch="20" transparent="1"/><leaf id="4" pos="90,0" cw="20" ch="20" show="0"/>
         <dlgbtn id="5" pos="0,60,40,100"><leaf id="6" pos="0,0" cw="10" ch="10"/></dlgbtn></dlg>)",
      &creator);
  Place(dlg.get(), 0, 0, 200, 200);
  // Turns the handle from HitTest into a command id. The container has no id and reports 0, so -1
  // is kept for a handle that names no object.
  auto id = [&](int x, int y) {
    CLqWindow* o = LqWindowHandleTable::Instance().Lookup(dlg->HitTest(x, y, 0));
    return o ? o->GetCmdId() : -1;
  };
  EXPECT_EQ(id(5, 5), 1);
  EXPECT_EQ(id(15, 15), 1);  // the first of overlapping in-flow children
  EXPECT_EQ(id(65, 5), 0);   // transparent: the container itself
  EXPECT_EQ(id(95, 5), 0);   // hidden
  EXPECT_EQ(id(2, 62), 5);   // the dlgbtn, not its child
  EXPECT_EQ(id(150, 150), 0);
  // The handle itself is compared here, since 0 means no hit at all, whereas an id of 0 above
  // means the container was hit.
  EXPECT_EQ(dlg->HitTest(250, 5, 0), 0);  // outside the container

  // Floating children are asked first.
  auto div = LoadContainer<CLqPanel>(
      R"(<div width="full" height="full"><leaf id="7" cw="50" ch="50"/><leaf id="8" float="1" cw="20" ch="20"/></div>)",
      &creator);
  // Both children cover 5,5 and the in-flow one comes first in the XML, so document order alone
  // would give 7.
  Place(div.get(), 0, 0, 100, 100);
  CLqWindow* hit = LqWindowHandleTable::Instance().Lookup(div->HitTest(5, 5, 0));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->GetCmdId(), 8);
  // "onlydrawchild" makes any container hit as one.
  div->SetAttribute("onlydrawchild", "1", FALSE);
  EXPECT_EQ(div->HitTest(5, 5, 0), div->GetHandle());
  EXPECT_EQ(div->GetOnlyDrawChild(), 1);
}

TEST_F(ContainersTest, RedrawRegionPaintsTheChildrenItMeets) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg class="green_bg" pos="0,0,-0,-0"><leaf class="red_bg" pos="0,0" cw="10" ch="10"/>
         <leaf class="blue_bg" pos="20,0" cw="10" ch="10"/><leaf class="gray_bg" pos="0,20" cw="10" ch="10" show="0"/>
         </dlg>)",
      &creator);
  Place(dlg.get(), 0, 0, 40, 40);
  Canvas canvas(40, 40, 0xFFFFFFFF);
  platform::CRgn region;
  region.CreateRectRgn(0, 0, 15, 40);  // meets the red child and the hidden one, not the blue
  // The region is passed but not selected into the canvas, so it chooses which objects paint and
  // does not clip their pixels. That is why the container's green reaches x = 25 and 35, beyond
  // the region's edge at 15.
  EXPECT_TRUE(dlg->RedrawRegion(canvas, region));
  EXPECT_EQ(canvas.Rgb(5, 5), 0xFF0000u);
  EXPECT_EQ(canvas.Rgb(25, 5), 0x00FF00u);  // the container's background, not the blue child
  EXPECT_EQ(canvas.Rgb(5, 25), 0x00FF00u);  // hidden: not painted
  EXPECT_EQ(canvas.Rgb(35, 35), 0x00FF00u);
  platform::CRgn outside;
  outside.CreateRectRgn(50, 50, 60, 60);
  // Wiped first, so that red left over from the previous paint cannot be taken for a new one.
  canvas.Fill(0xFFFFFFFF);
  EXPECT_FALSE(dlg->RedrawRegion(canvas, outside));
  EXPECT_EQ(canvas.Rgb(5, 5), 0xFFFFFFu);
  // A null region means no restriction, so the blue child left out above is painted now.
  EXPECT_TRUE(dlg->RedrawRegion(canvas, nullptr));
  EXPECT_EQ(canvas.Rgb(25, 5), 0x0000FFu);
}

TEST_F(ContainersTest, MouseMovesGoToTheChildrenUnderThePoint) {
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg notify="3" pos="0,0,-0,-0"><leaf pos="0,0" cw="20" ch="20"/><leaf pos="10,10" cw="20" ch="20"/>
         <leaf pos="50,50" cw="20" ch="20"/><leaf pos="0,0" cw="20" ch="20" show="0"/></dlg>)",
      &creator);
  Place(dlg.get(), 0, 0, 100, 100);
  // The point lies in both overlapping children, 0 to 20 and 10 to 30, and both get the move,
  // unlike a hit test, which settles on one. The hidden child also covers the point but gets
  // nothing.
  SendObjectMessage(dlg.get(), WM_MOUSEMOVE, 0, MAKELPARAM(15, 15));
  std::vector<size_t> counts;
  for (CLqWindow* child : dlg->GetChildren()) counts.push_back(static_cast<Leaf*>(child)->received.size());
  EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 0, 0}));
  EXPECT_TRUE(dlg->WasHandled());
}

TEST_F(ContainersTest, RealWindowsFollowTheirObjects) {
  skintest::Host host;
  HWND real[3];
  // The windows are created without WS_VISIBLE, so a visible one later was shown through its
  // object. Their control ids 304 to 306 are the ids of the "realwnd" elements.
  for (int i = 0; i < 3; ++i) {
    real[i] = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host.container,
                              HMENU(UINT_PTR(304 + i)), nullptr, nullptr);
    ASSERT_NE(real[i], nullptr);
  }
  // Reads the window's own style bit. IsWindowVisible would also depend on the parent windows
  // being visible.
  auto visible = [](HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; };
  LeafCreator creator;
  auto dlg = LoadContainer<CLqDialog>(
      R"(<dlg><realwnd id="304"/><dlg id="20" show="0"><realwnd id="305"/></dlg><realwnd id="306" show="0"/></dlg>)",
      &creator);
  // The objects need the window that holds the real ones before they can show them, so this comes
  // before ShowRealWindows.
  dlg->SetContainer(host.container);
  dlg->ShowRealWindows(TRUE);
  EXPECT_TRUE(visible(real[0]));
  EXPECT_FALSE(visible(real[1]));  // under a hidden container
  EXPECT_FALSE(visible(real[2]));  // hidden itself
  // Showing the container shows what lies below it.
  SendObjectMessage(dlg->FindChildByCmdId(20), WM_SHOWWINDOW, TRUE, 0);
  EXPECT_TRUE(visible(real[1]));
  // Hiding the outer container hides everything below.
  SendObjectMessage(dlg.get(), WM_SHOWWINDOW, FALSE, 0);
  EXPECT_FALSE(visible(real[0]));
  EXPECT_FALSE(visible(real[1]));
  EXPECT_TRUE(dlg->GetState() & LqStateHidden);
  // Showing the outer container again respects what is set further down: container 20 was shown in
  // between, so its window returns, while the third stays hidden by its own "show".
  SendObjectMessage(dlg.get(), WM_SHOWWINDOW, TRUE, 0);
  EXPECT_TRUE(visible(real[0]));
  EXPECT_TRUE(visible(real[1]));
  EXPECT_FALSE(visible(real[2]));
}

}  // namespace
