// The tab control: pages made from "tab" elements and which one shows
// after loading, the tab rects along a top or left strip, the page area,
// selection asked of the host (code 5, refusable), hover reports (code
// 10), the strip painted from skins (states, splitters, icons, titles
// across or stacked), and the container protocol passed to the selected
// page.
#include <windows.h>

#include <memory>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::ControlTest;
using ctltest::Got;
using ctltest::Hex;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using ctltest::Point;
using ctltest::RecordingHost;
using ctltest::RectOf;
using skintest::RectText;
using skintest::SameRect;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

class TabTest : public ControlTest {
 protected:
  std::unique_ptr<CLqTabCtrl> Tabs(const char* xml, int width = 300, int height = 200) {
    auto tabs = Make<CLqTabCtrl>(xml, host_.Container());
    Place(tabs.get(), 0, 0, width, height);
    host_.log.clear();
    return tabs;
  }
  std::vector<Got> Reports(UINT code) {
    std::vector<Got> out;
    for (const Got& g : host_.log)
      if (g.code == code) out.push_back(g);
    return out;
  }
  RECT TabRect(CLqTabCtrl* tabs, int i) {
    RECT r = {-1, -1, -1, -1};
    EXPECT_TRUE(tabs->GetTabRect(i, &r)) << i;
    return r;
  }

  RecordingHost host_;
};

// Three pages 80 x 24 apart by 4, the strip starting at 10, children of
// known colours on each page.
const char kThree[] = R"(<tabctrl id="50" pos="0,0,-0,-0" tabwidth="80" tabheight="24" tabspacing="4" tabpos="10">
  <tab title="one" id="61"><text id="71" pos="5,5,25,25" crbg="ff0000"/></tab>
  <tab title="two" id="62"><text id="72" pos="5,5,25,25" crbg="00ff00"/></tab>
  <tab title="three" id="63"><text id="73" pos="5,5,25,25" crbg="0000ff"/></tab>
</tabctrl>)";

TEST_F(TabTest, PageAttributes) {
  auto page = Make<CLqTab>(R"(<tab title="页面" hide="1" id="3" onlydrawchild="1"/>)");
  EXPECT_EQ(lstrcmpW(page->GetTitle(), L"页面"), 0);
  EXPECT_TRUE(page->IsHidden());
  EXPECT_EQ(page->GetCmdId(), 3);
  EXPECT_EQ(page->GetOnlyDrawChild(), 1);
  EXPECT_STREQ(page->GetTagName(), "tab");
  auto tabs = Make<CLqTabCtrl>(R"(<tabctrl tabalign="left" tabtext="102030" Selfont="0004" selfont="0002"/>)");
  EXPECT_EQ(tabs->GetAlignment(), LqTabAlignLeft);
  EXPECT_EQ(tabs->GetTabTextColor(), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(tabs->GetSelectedFont(), LqFontPool::Instance().GetFont(4));
  EXPECT_EQ(tabs->SetAttribute("tabalign", "bottom", FALSE), E_FAIL);
  EXPECT_EQ(tabs->GetAlignment(), LqTabAlignLeft);
  EXPECT_EQ(tabs->SetAttribute("tabalign", "top", FALSE), S_OK);
  EXPECT_EQ(tabs->GetAlignment(), LqTabAlignTop);
  EXPECT_EQ(tabs->SetAttribute("title", "x", FALSE), E_FAIL);
  EXPECT_TRUE(tabs->IsContainer());
}

TEST_F(TabTest, WhichPageShowsAfterLoading) {
  struct Row {
    const char* xml;
    int selected;
    int shown;  // the one page without the hidden state bit
  };
  const Row rows[] = {
      {R"(<tabctrl><tab/><tab/><tab/></tabctrl>)", 0, 0},
      {R"(<tabctrl><tab hide="1"/><tab/><tab/></tabctrl>)", 1, 1},
      // A "cursel" naming another visible page marks it; the first visible
      // page is the one shown.
      {R"(<tabctrl cursel="2"><tab hide="1"/><tab/><tab/></tabctrl>)", 2, 1},
      // A "cursel" naming a hidden page falls back to the first visible.
      {R"(<tabctrl cursel="2"><tab/><tab/><tab hide="1"/></tabctrl>)", 0, 0},
      // Other elements are no pages.
      {R"(<tabctrl><text/><tab hide="1"/><div><tab/></div><tab/></tabctrl>)", 1, 1},
      // A "cursel" naming no page is no selection.
      {R"(<tabctrl cursel="3"><tab/><tab/><tab/></tabctrl>)", 0, 0},
      {R"(<tabctrl cursel="9"><tab hide="1"/><tab/><tab/></tabctrl>)", 1, 1},
      {R"(<tabctrl cursel="-1"><tab hide="1"/><tab/></tabctrl>)", 1, 1},
  };
  for (const Row& r : rows) {
    auto tabs = Make<CLqTabCtrl>(r.xml);
    SCOPED_TRACE(r.xml);
    EXPECT_EQ(tabs->GetCurSel(), r.selected);
    for (int i = 0; i < tabs->GetPageCount(); ++i)
      EXPECT_EQ(tabs->TabAt(i)->IsVisible(FALSE) != FALSE, i == r.shown) << i;
  }
  auto tabs = Make<CLqTabCtrl>(rows[4].xml);
  EXPECT_EQ(tabs->GetPageCount(), 2);
  EXPECT_EQ(tabs->TabAt(-1), nullptr);
  EXPECT_EQ(tabs->TabAt(2), nullptr);
  EXPECT_EQ(tabs->TabAt(0)->GetParentHandle(), tabs->GetHandle());
  // Loading again replaces the pages.
  TiXmlDocument doc;
  LqParseXml(doc, R"(<tabctrl><tab/></tabctrl>)");
  tabs->LoadXml(doc.RootElement());
  EXPECT_EQ(tabs->GetPageCount(), 1);
}

TEST_F(TabTest, TabRectsAlongTheStrip) {
  auto tabs = Tabs(kThree);
  EXPECT_TRUE(SameRect(TabRect(tabs.get(), 0), RECT{10, 0, 90, 24}));
  EXPECT_TRUE(SameRect(TabRect(tabs.get(), 2), RECT{178, 0, 258, 24})) << RectText(TabRect(tabs.get(), 2));
  RECT out;
  EXPECT_FALSE(tabs->GetTabRect(3, &out));
  EXPECT_FALSE(tabs->GetTabRect(-1, &out));
  // A hidden second page: the third page's tab takes the second slot.
  auto hidden = Tabs(R"(<tabctrl tabwidth="80" tabheight="24" tabspacing="4" tabpos="10"><tab/><tab hide="1"/><tab/>
      </tabctrl>)");
  EXPECT_TRUE(SameRect(TabRect(hidden.get(), 2), RECT{94, 0, 174, 24})) << RectText(TabRect(hidden.get(), 2));
  // Down the left side.
  auto left = Tabs(R"(<tabctrl tabalign="left" tabwidth="100" tabheight="20" tabspacing="2" tabpos="3">
      <tab/><tab/></tabctrl>)");
  EXPECT_TRUE(SameRect(TabRect(left.get(), 1), RECT{0, 25, 100, 45})) << RectText(TabRect(left.get(), 1));
  // The skin gives the size; the step is "tabwidth", 0 here.
  auto skinned = Tabs(R"(<tabctrl tabskin="tabs3" tabspacing="5"><tab/><tab/></tabctrl>)");
  EXPECT_EQ(skinned->TabSize().cx, 40);
  EXPECT_EQ(skinned->TabSize().cy, 24);
  EXPECT_TRUE(SameRect(TabRect(skinned.get(), 1), RECT{5, 0, 45, 24})) << RectText(TabRect(skinned.get(), 1));
}

TEST_F(TabTest, PagesFillThePageArea) {
  auto left = Tabs(R"(<tabctrl pos="0,0,-0,-0" tabalign="left" tabwidth="100" framepos="5">
      <tab pos="30,30,40,40"/><tab/></tabctrl>)", 300, 200);
  EXPECT_TRUE(SameRect(left->GetPageArea(), RECT{105, 0, 300, 200})) << RectText(left->GetPageArea());
  // A page's own "pos" does not count; hidden pages are placed too.
  EXPECT_TRUE(SameRect(RectOf(left->TabAt(0)), RECT{105, 0, 300, 200})) << RectText(RectOf(left->TabAt(0)));
  EXPECT_TRUE(SameRect(RectOf(left->TabAt(1)), RECT{105, 0, 300, 200}));
  // Along the top, less the style's margins.
  auto top = Tabs(R"(<tabctrl pos="0,0,-0,-0" class="tab_margins" tabheight="24" framepos="6"><tab/></tabctrl>)");
  EXPECT_TRUE(SameRect(top->GetPageArea(), RECT{3, 32, 297, 198})) << RectText(top->GetPageArea());
}

TEST_F(TabTest, SelectionIsAskedOfTheHost) {
  auto tabs = Tabs(kThree);
  ASSERT_TRUE(tabs->SetCurSel(2));
  std::vector<Got> asked = Reports(LqNotifyTabChanging);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].cmdId, 50);
  EXPECT_EQ(asked[0].a, 2);
  EXPECT_EQ(asked[0].b, 0);
  EXPECT_EQ(asked[0].cancel, 0);
  EXPECT_EQ(asked[0].hwndFrom, host_.Container());
  EXPECT_EQ(asked[0].idFrom, UINT_PTR(LqViewCtrlId));
  EXPECT_EQ(asked[0].wParam, WPARAM(LqViewCtrlId));
  EXPECT_EQ(tabs->GetCurSel(), 2);
  EXPECT_FALSE(tabs->TabAt(0)->IsVisible(FALSE));
  EXPECT_TRUE(tabs->TabAt(2)->IsVisible(FALSE));
  EXPECT_TRUE(SameRect(RectOf(tabs->TabAt(2)), tabs->GetPageArea()));
  // The old and the new tab and the page area are redrawn.
  std::vector<Got> redraws = Reports(LqNotifyInvalidate);
  ASSERT_EQ(redraws.size(), 3u);
  EXPECT_TRUE(SameRect(redraws[0].rect, TabRect(tabs.get(), 0)));
  EXPECT_TRUE(SameRect(redraws[1].rect, TabRect(tabs.get(), 2)));
  EXPECT_TRUE(SameRect(redraws[2].rect, tabs->GetPageArea()));

  // A host that refuses keeps the old page; nothing is redrawn.
  host_.log.clear();
  host_.container.refuse = 1;
  EXPECT_FALSE(tabs->SetCurSel(1));
  EXPECT_EQ(tabs->GetCurSel(), 2);
  EXPECT_TRUE(tabs->TabAt(2)->IsVisible(FALSE));
  EXPECT_FALSE(tabs->TabAt(1)->IsVisible(FALSE));
  EXPECT_EQ(Reports(LqNotifyTabChanging).size(), 1u);
  EXPECT_EQ(host_.Invalidations(), 0);
  host_.container.refuse = 0;
  // The selected index itself: TRUE; one beyond the last is still asked.
  host_.log.clear();
  EXPECT_TRUE(tabs->SetCurSel(2));
  EXPECT_FALSE(tabs->SetCurSel(3));
  asked = Reports(LqNotifyTabChanging);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].a, 3);
  EXPECT_EQ(host_.Invalidations(), 0);
}

TEST_F(TabTest, HoverAndPress) {
  auto tabs = Tabs(kThree);
  const RECT t1 = TabRect(tabs.get(), 1), t2 = TabRect(tabs.get(), 2), t0 = TabRect(tabs.get(), 0);
  SendObjectMessage(tabs.get(), WM_MOUSEMOVE, 0, Point(t1.left + 3, 5));
  EXPECT_EQ(tabs->GetHoverTab(), 1);
  SendObjectMessage(tabs.get(), WM_MOUSEMOVE, 0, Point(t2.left + 3, 5));
  SendObjectMessage(tabs.get(), WM_MOUSELEAVE, 0, 0);
  std::vector<Got> hover = Reports(LqNotifyTabHover);
  ASSERT_EQ(hover.size(), 3u);
  EXPECT_EQ(hover[0].a, 1);
  EXPECT_EQ(hover[0].b, -1);
  EXPECT_EQ(hover[1].a, 2);
  EXPECT_EQ(hover[1].b, 1);
  EXPECT_EQ(hover[2].a, -1);
  EXPECT_EQ(hover[2].b, 2);
  EXPECT_EQ(hover[2].cmdId, 50);
  EXPECT_EQ(tabs->GetHoverTab(), -1);
  // Over the selected tab the hover goes; the cursor follows the hover.
  host_.log.clear();
  SendObjectMessage(tabs.get(), WM_MOUSEMOVE, 0, Point(t1.left + 3, 5));
  tabs->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  SendObjectMessage(tabs.get(), WM_MOUSEMOVE, 0, Point(t0.left + 3, 5));
  tabs->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  hover = Reports(LqNotifyTabHover);
  ASSERT_EQ(hover.size(), 2u);
  EXPECT_EQ(hover[1].a, -1);
  EXPECT_EQ(hover[1].b, 1);
  // A press on a tab selects it; on the selected tab or beside the tabs
  // nothing happens.
  host_.log.clear();
  SendObjectMessage(tabs.get(), WM_LBUTTONDOWN, 0, Point(t0.left + 3, 5));
  SendObjectMessage(tabs.get(), WM_LBUTTONDOWN, 0, Point(5, 5));
  EXPECT_TRUE(Reports(LqNotifyTabChanging).empty());
  SendObjectMessage(tabs.get(), WM_LBUTTONDOWN, 0, Point(t2.right - 1, 23));
  EXPECT_EQ(tabs->GetCurSel(), 2);
  EXPECT_EQ(Reports(LqNotifyTabChanging).size(), 1u);
}

TEST_F(TabTest, StripPaintedFromSkins) {
  // Three visible tabs of 40 x 24 spaced by 4: red normal, green hovered,
  // blue selected; yellow 2-pixel splitters after the first and second;
  // one icon image per page; the frame below.
  auto tabs = Tabs(R"(<tabctrl pos="0,0,-0,-0" tabskin="tabs3" tabwidth="40" tabspacing="4" splitterskin="split"
      iconskin="tabicons" icon-x="2" icon-y="4" frameskin="solid_navy" framepos="2" cursel="1">
      <tab/><tab/><tab/></tabctrl>)", 200, 100);
  SendObjectMessage(tabs.get(), WM_MOUSEMOVE, 0, Point(90, 20));
  Canvas canvas(200, 100);
  Paint(tabs.get(), canvas);
  EXPECT_EQ(canvas.Rgb(30, 2), kRed);     // tab 0
  EXPECT_EQ(canvas.Rgb(60, 2), kBlue);    // tab 1, selected
  EXPECT_EQ(canvas.Rgb(110, 2), kGreen);  // tab 2, hovered
  EXPECT_EQ(canvas.Rgb(41, 10), kYellow);
  EXPECT_EQ(canvas.Rgb(42, 10), kYellow);
  EXPECT_EQ(canvas.Rgb(40, 10), 0u);
  EXPECT_EQ(canvas.Rgb(43, 10), 0u);
  EXPECT_EQ(canvas.Rgb(85, 10), kYellow);
  EXPECT_EQ(canvas.Rgb(129, 10), 0u);  // none after the last
  EXPECT_EQ(canvas.Rgb(2, 4), 0x00FFFFu);   // the icons, by page index
  EXPECT_EQ(canvas.Rgb(46, 4), 0xFF00FFu);
  EXPECT_EQ(canvas.Rgb(90, 4), kYellow);
  EXPECT_EQ(canvas.Rgb(1, 4), kRed);
  EXPECT_EQ(canvas.Rgb(150, 50), 0x000080u);  // the frame
  EXPECT_EQ(canvas.Rgb(150, 25), 0u);         // the frame offset
  // Three tabs, two splitters: counted along the row.
  int yellowRuns = 0;
  for (int x = 1; x < 200; ++x)
    if (canvas.Rgb(x, 10) == kYellow && canvas.Rgb(x - 1, 10) != kYellow) ++yellowRuns;
  EXPECT_EQ(yellowRuns, 3);  // two splitters and the third page's icon
}

TEST_F(TabTest, TitlesAcrossAndStacked) {
  // Horizontal titles are centred in their tab, moved by the text offset,
  // in "tabtext" when given.
  auto tabs = Tabs(R"(<tabctrl pos="0,0,-0,-0" class="tab_ink" tabwidth="100" tabheight="30" text-x="0" text-y="0">
      <tab title="HH"/></tabctrl>)", 200, 100);
  Canvas canvas(200, 100, 0xFFFFFFFF);
  Paint(tabs.get(), canvas);
  // The selected tab takes the style's hover colour.
  const RECT ink = skintest::InkBounds(canvas, kRed);
  ASSERT_LT(ink.left, ink.right);
  EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 50), 2) << RectText(ink);
  EXPECT_LE(std::abs((ink.top + ink.bottom) / 2 - 15), 3) << RectText(ink);
  auto moved = Tabs(R"(<tabctrl pos="0,0,-0,-0" tabtext="0000ff" tabwidth="100" tabheight="30" text-x="20" text-y="5">
      <tab/><tab title="HH"/></tabctrl>)", 300, 100);
  Canvas second(300, 100, 0xFFFFFFFF);
  Paint(moved.get(), second);
  const RECT blue = skintest::InkBounds(second, kBlue);
  ASSERT_LT(blue.left, blue.right);
  EXPECT_LE(std::abs((blue.left + blue.right) / 2 - 170), 2) << RectText(blue);
  EXPECT_LE(std::abs((blue.top + blue.bottom) / 2 - 20), 3) << RectText(blue);

  // Vertical titles: one character per line, the block centred in the tab;
  // twelve characters as twelve cells.
  int heights[2] = {};
  int k = 0;
  for (const char* title : {"ABC", "ABCDEFGHIJKL"}) {
    platform::CStringA xml;
    xml.Format(R"(<tabctrl pos="0,0,-0,-0" vertfont="1" tabtext="0000ff" tabwidth="40" tabheight="300">
        <tab title="%s"/></tabctrl>)", title);
    auto vertical = Tabs(xml, 100, 320);
    Canvas c(100, 320, 0xFFFFFFFF);
    Paint(vertical.get(), c);
    const RECT v = skintest::InkBounds(c, kBlue);
    ASSERT_LT(v.top, v.bottom) << title;
    EXPECT_LE(std::abs((v.left + v.right) / 2 - 20), 3) << title << RectText(v);
    EXPECT_LE(std::abs((v.top + v.bottom) / 2 - 150), 8) << title << RectText(v);
    EXPECT_LT(v.right - v.left, 16) << title;
    heights[k++] = v.bottom - v.top;
  }
  // Four times as many characters, about four times as high.
  EXPECT_GT(heights[1], heights[0] * 3);
  EXPECT_LT(heights[1], heights[0] * 5);
}

TEST_F(TabTest, ContainerProtocolGoesToTheSelectedPage) {
  auto tabs = Tabs(kThree);
  CLqWindow* first = tabs->FindChildByCmdId(71);
  ASSERT_NE(first, nullptr);
  // Hit tests: the strip is the control itself, the page area the page's.
  EXPECT_EQ(tabs->HitTest(20, 5, 0), tabs->GetHandle());
  EXPECT_EQ(tabs->HitTest(10, 32, 0), first->GetHandle());
  EXPECT_EQ(tabs->HitTest(100, 100, 0), tabs->TabAt(0)->GetHandle());
  EXPECT_EQ(tabs->HitTest(300, 5, 0), 0);
  // Lookups go through every page, the page itself first.
  EXPECT_EQ(tabs->FindChildByCmdId(62), tabs->TabAt(1));
  EXPECT_EQ(tabs->FindChildByCmdId(73)->GetCmdId(), 73);
  EXPECT_EQ(tabs->FindChildByCmdId(99), nullptr);
  // Only the selected page is painted.
  Canvas canvas(300, 200);
  Paint(tabs.get(), canvas);
  EXPECT_EQ(canvas.Rgb(10, 35), kRed);
  tabs->SetCurSel(1);
  Paint(tabs.get(), canvas);
  EXPECT_EQ(canvas.Rgb(10, 35), kGreen);
  HRGN elsewhere = CreateRectRgn(250, 150, 260, 160);
  canvas.Fill(0xFF000000);
  EXPECT_TRUE(tabs->RedrawRegion(canvas, elsewhere));
  DeleteObject(elsewhere);
  // Showing and hiding the control reaches the selected page only.
  SendObjectMessage(tabs.get(), WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(tabs->IsVisible(FALSE));
  EXPECT_FALSE(tabs->TabAt(1)->IsVisible(FALSE));
  SendObjectMessage(tabs.get(), WM_SHOWWINDOW, 1, 0);
  EXPECT_TRUE(tabs->TabAt(1)->IsVisible(FALSE));
  EXPECT_FALSE(tabs->TabAt(0)->IsVisible(FALSE));
  EXPECT_FALSE(tabs->TabAt(2)->IsVisible(FALSE));
  // The pages go with WM_DESTROY.
  SendObjectMessage(tabs.get(), WM_DESTROY, 0, 0);
  EXPECT_EQ(tabs->GetPageCount(), 0);
}

// A "cursel" beyond the last page: the first page is the selected one, its
// tab drawn as selected, its page painted and hit-tested, its real windows
// shown.
TEST_F(TabTest, SelectionBeyondTheLastPage) {
  HWND real = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, host_.Container(), HMENU(UINT_PTR(83)),
                              nullptr, nullptr);
  auto tabs = Tabs(R"(<tabctrl pos="0,0,-0,-0" tabskin="tabs3" tabwidth="40" cursel="5">
      <tab><text id="71" pos="5,5,25,25" crbg="ff0000"/><realwnd id="83" pos="30,5,50,25"/></tab>
      <tab><text id="72" pos="5,5,25,25" crbg="00ff00"/></tab></tabctrl>)");
  EXPECT_EQ(tabs->GetCurSel(), 0);
  Canvas canvas(300, 200);
  Paint(tabs.get(), canvas);
  EXPECT_EQ(canvas.Rgb(10, 35), kRed);  // the first page
  EXPECT_EQ(canvas.Rgb(20, 2), kBlue);  // its tab, selected
  EXPECT_EQ(canvas.Rgb(60, 2), kRed);   // the other one, normal
  EXPECT_EQ(tabs->HitTest(10, 35, 0), tabs->FindChildByCmdId(71)->GetHandle());
  tabs->ShowRealWindows(TRUE);
  EXPECT_TRUE(IsWindowVisible(real));
  DestroyWindow(real);
}

TEST_F(TabTest, RealWindowsOfTheSelectedPageOnly) {
  HWND a = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 5, 5, host_.Container(), HMENU(UINT_PTR(81)), nullptr,
                           nullptr);
  HWND b = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, host_.Container(),
                           HMENU(UINT_PTR(82)), nullptr, nullptr);
  auto page = Make<CLqDialog>(R"(<dlg><tabctrl pos="0,0,-0,-0"><tab><realwnd id="81"/></tab><tab><realwnd id="82"/>
      </tab></tabctrl></dlg>)", host_.Container());
  page->ShowRealWindows(TRUE);
  EXPECT_TRUE(IsWindowVisible(a));
  EXPECT_FALSE(IsWindowVisible(b));
  auto* tabs = static_cast<CLqTabCtrl*>(page->GetChildren()[0]);
  tabs->SetCurSel(1);
  tabs->ShowRealWindows(TRUE);
  EXPECT_FALSE(IsWindowVisible(a));
  EXPECT_TRUE(IsWindowVisible(b));
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
