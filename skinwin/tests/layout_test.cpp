// Layout resources: the frame's styles and behaviour flags from the root
// "layer", the header, body and footer containers placed in the view's
// client area, texts that do not parse or have another root, and a layout
// resource read whole through the dialog template.
#include <windows.h>

#include <memory>
#include <string>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"
#include "skinwin/tests/view_support.h"

using skintest::LeafCreator;
using skintest::RectText;
using skintest::SameRect;

namespace {

// Layout texts go into a CLqDialogView, and the window styles, sizes, flags and child objects it
// derives are read back. Some tests only parse, with no window at all; the placement tests open a
// real frame and view through ViewWindow, because parts get their rectangles from a client area.
// The last test reaches the view through a dialog that reads its text from a resource. Child
// objects are built while a text is parsed, so a part's child creator has to be installed before
// ParseLayoutXml or LoadLayoutResource is called.
class LayoutTest : public skintest::WindowTest {};

RECT RectOf(const CLqWindow& object) {
  RECT r;
  object.GetRect(&r);
  return r;
}

// Each row gives a root element and the style bits it must produce. For instance resize="1" adds
// WS_THICKFRAME and WS_MAXIMIZEBOX to the popup style, while noborder="1" swaps both edge bits for
// the tool window and topmost bits.
TEST_F(LayoutTest, FrameStylesFromTheRoot) {
  struct Row {
    const char* root;
    DWORD style, exStyle;
    BOOL resizable, holdSize, movable;
  };
  // Common to the rows without child="1"; the minimise box is added in each row so that the full
  // style can be read there.
  const DWORD popup = WS_POPUP | WS_SYSMENU;
  const DWORD edges = WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
  const Row rows[] = {
      {R"(<layer width="750" height="500" appwin="1"/>)", popup | WS_MINIMIZEBOX, edges | WS_EX_APPWINDOW, FALSE,
       FALSE, TRUE},
      {R"(<layer resize="1"/>)", popup | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, edges, TRUE, FALSE, TRUE},
      {R"(<layer noborder="1" holdsize="1"/>)", popup | WS_MINIMIZEBOX,
       WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, FALSE, TRUE, TRUE},
      {R"(<layer nomove="1" resize="0" appwin="0"/>)", popup | WS_MINIMIZEBOX, edges, FALSE, FALSE, FALSE},
      // A child layout keeps the maximise bit of the default style and
      // reads none of the four behaviour attributes.
      {R"(<layer child="1" resize="1" holdsize="1" nomove="1" noborder="1"/>)",
       WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZEBOX, WS_EX_CONTROLPARENT, FALSE, FALSE, TRUE},
      {R"(<layer child="1" appwin="1"/>)", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZEBOX,
       WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, FALSE, FALSE, TRUE},
  };
  // A new view for each row keeps flags set by one root from leaking into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root);
    CLqDialogView view;
    ASSERT_TRUE(view.ParseLayoutXml(row.root));
    EXPECT_TRUE(view.IsLayoutLoaded());
    EXPECT_EQ(view.GetStyle(), row.style) << std::hex << view.GetStyle();
    EXPECT_EQ(view.GetExStyle(), row.exStyle) << std::hex << view.GetExStyle();
    EXPECT_EQ(view.IsResizable(), row.resizable);
    EXPECT_EQ(view.IsHoldSize(), row.holdSize);
    EXPECT_EQ(view.IsMovable(), row.movable);
    // The expected answer is taken from the row's own style, so the child flag and WS_CHILD have
    // to agree.
    EXPECT_EQ(view.IsChildLayout(), (row.style & WS_CHILD) != 0);
    // The border flag stays set in each row, even with noborder="1", whose effect shows in the
    // extended style instead.
    EXPECT_TRUE(view.HasBorder());
    // These roots have no child elements, so the layout counts as loaded while none of its three
    // parts does.
    EXPECT_FALSE(view.IsHeaderLoaded() || view.IsBodyLoaded() || view.IsFooterLoaded());
  }
  // The exact value of the program's main layout.
  CLqDialogView main;
  ASSERT_TRUE(main.ParseLayoutXml(R"(<layer width="750" height="500" appwin="1"/>)"));
  // WS_POPUP 0x80000000, WS_SYSMENU 0x00080000 and WS_MINIMIZEBOX 0x00020000 add up to this value.
  EXPECT_EQ(main.GetStyle(), 0x800A0000u);
  // The application window bit 0x40000, control parent 0x10000, client edge 0x200 and window edge
  // 0x100.
  EXPECT_EQ(main.GetExStyle(), 0x00050300u);
}

TEST_F(LayoutTest, SizesTitleAndFrameSkin) {
  CLqDialogView view;
  ASSERT_TRUE(view.ParseLayoutXml(
      R"(<layer width="430" height="380x" min_width="200" min_height="abc" title="浏览文件夹" frame="solid_teal"/>)"));
  EXPECT_EQ(view.GetLayoutWidth(), 430);
  // Reading stops at the first character that is not a digit, so "380x" gives 380 and "abc" below
  // gives 0; neither makes the parse fail.
  EXPECT_EQ(view.GetLayoutHeight(), 380);
  EXPECT_EQ(view.GetMinWidth(), 200);
  EXPECT_EQ(view.GetMinHeight(), 0);
  EXPECT_EQ(skintest::Utf8(view.GetTitle()), "浏览文件夹");
  EXPECT_STREQ(view.GetFrameSkin(), "solid_teal");
  CLqDialogView bare;
  ASSERT_TRUE(bare.ParseLayoutXml("<layer/>"));
  // An absent size reads as 0 and an absent title as an empty string, so a caller can't tell
  // width="0" from no width.
  EXPECT_EQ(bare.GetLayoutWidth(), 0);
  EXPECT_TRUE(bare.GetTitle().IsEmpty());
}

// Each bad text goes to a view that already holds a good layout, because a failed parse must also
// clear what was there. The root name is compared whole and with case: "layers" and "Layer" are
// both refused.
TEST_F(LayoutTest, TextsThatAreNoLayout) {
  for (const char* text : {"<layers width=\"10\"/>", "<layer", "", "just text", "<Layer/>"}) {
    SCOPED_TRACE(text);
    LeafCreator creator;
    CLqDialogView view;
    view.GetBody().SetChildCreator(&creator);
    ASSERT_TRUE(view.ParseLayoutXml(R"(<layer><body><leaf id="1"/></body></layer>)"));
    // Proves that the leaf existed before the failing parse; otherwise the checks for its absence
    // would pass without showing anything.
    ASSERT_NE(view.FindItem(1), nullptr);
    EXPECT_FALSE(view.ParseLayoutXml(text));
    EXPECT_FALSE(view.IsLayoutLoaded());
    EXPECT_FALSE(view.IsBodyLoaded());
    EXPECT_TRUE(view.GetBody().GetChildren().empty());  // the old children are gone
    EXPECT_EQ(view.FindItem(1), nullptr);
  }
}

// A view window of the client size inside a frame.
struct ViewWindow {
  skintest::RecordingFrame frame;
  CLqDialogView view;
  LeafCreator creator;
  // Each part creates its own children, so all three need the creator, and they need it before
  // Open parses the text.
  ViewWindow() {
    view.GetHeader().SetChildCreator(&creator);
    view.GetBody().SetChildCreator(&creator);
    view.GetFooter().SetChildCreator(&creator);
  }
  // Returns false when the text is no layout or the view window can't be created. Parsing comes
  // first, so a bad text leaves no frame window behind, and the frame must exist before the view
  // because it is the view's parent.
  bool Open(const char* layout, int width, int height) {
    if (!view.ParseLayoutXml(layout)) return false;
    RECT rc = {0, 0, width, height};
    frame.Create(nullptr, &rc);
    return view.Create(frame, &rc, LqViewCtrlId) != nullptr;
  }
  ~ViewWindow() {
    // The handle is null when Open failed early or was never called. Destroying the frame also
    // takes down the view's window while both C++ objects are still alive.
    if (frame.m_hWnd) frame.DestroyWindow();
  }
};

// Header and footer take their heights from the top and bottom edges and the body gets the rest:
// with a height of 500, the header ends at 45, the footer starts at 500 - 46 = 454, and the body
// fills 45 to 454.
TEST_F(LayoutTest, PartsPlacedInTheClientArea) {
  ViewWindow w;
  ASSERT_TRUE(w.Open(R"(<layer width="750" height="500"><header height="45" width="20" class="gray_bg"/>
                        <body/><footer height="46"/></layer>)",
                     750, 500));
  EXPECT_TRUE(SameRect(RectOf(w.view.GetHeader()), RECT{0, 0, 750, 45})) << RectText(RectOf(w.view.GetHeader()));
  EXPECT_TRUE(SameRect(RectOf(w.view.GetFooter()), RECT{0, 454, 750, 500})) << RectText(RectOf(w.view.GetFooter()));
  EXPECT_TRUE(SameRect(RectOf(w.view.GetBody()), RECT{0, 45, 750, 454})) << RectText(RectOf(w.view.GetBody()));
  // The header's own "width" gives way to its position.
  EXPECT_EQ(w.view.GetHeader().GetPosFlags() & (LqWidthModes | LqHeightModes), DWORD(LqWidthAuto | LqHeightAuto));
  // Sizing the view places them again.
  w.view.MoveWindow(0, 0, 600, 300, FALSE);
  // The footer keeps its height and moves with the bottom edge: 300 - 46 = 254. The body shrinks
  // to end there.
  EXPECT_TRUE(SameRect(RectOf(w.view.GetFooter()), RECT{0, 254, 600, 300}));
  EXPECT_TRUE(SameRect(RectOf(w.view.GetBody()), RECT{0, 45, 600, 254}));
  // The parts are the objects' container window.
  EXPECT_EQ(w.view.GetBody().GetContainer(), w.view.m_hWnd);
}

// A part that is absent from the text takes no space. Three windows cover a body alone, a body
// under a header and a body over a footer.
TEST_F(LayoutTest, MissingPartsAreNotPlaced) {
  ViewWindow w;
  ASSERT_TRUE(w.Open(R"(<layer><body><leaf id="3" pos="0,0,-0,-0"/></body></layer>)", 300, 200));
  EXPECT_FALSE(w.view.IsHeaderLoaded());
  EXPECT_FALSE(w.view.IsFooterLoaded());
  EXPECT_TRUE(SameRect(RectOf(w.view.GetBody()), RECT{0, 0, 300, 200}));
  ASSERT_NE(w.view.FindItem(3), nullptr);
  // Looking up id 0 finds nothing, although the layout is loaded and item 3 is present.
  EXPECT_EQ(w.view.FindItem(0), nullptr);
  ViewWindow header;
  ASSERT_TRUE(header.Open(R"(<layer><header height="30"/><body/></layer>)", 300, 200));
  EXPECT_TRUE(SameRect(RectOf(header.view.GetBody()), RECT{0, 30, 300, 200}));
  ViewWindow footer;
  ASSERT_TRUE(footer.Open(R"(<layer><footer height="30"/><body/></layer>)", 300, 200));
  // The footer comes before the body in the text, yet it is still placed at the bottom; the body
  // ends at 200 - 30 = 170.
  EXPECT_TRUE(SameRect(RectOf(footer.view.GetBody()), RECT{0, 0, 300, 170}));
  EXPECT_TRUE(SameRect(RectOf(footer.view.GetFooter()), RECT{0, 170, 300, 200}));
}

// Id 5 occurs in both footer and body. The footer stands first in the text, but the body's leaf is
// found, so the parts are searched in a fixed order and not in document order. The search also
// goes down into the nested dlg.
TEST_F(LayoutTest, ItemsFoundHeaderFirst) {
  CLqDialogView view;
  LeafCreator creator;
  view.GetHeader().SetChildCreator(&creator);
  view.GetBody().SetChildCreator(&creator);
  view.GetFooter().SetChildCreator(&creator);
  ASSERT_TRUE(view.ParseLayoutXml(R"(<layer><footer><leaf id="5" tip="footer"/></footer>
      <body><dlg><leaf id="5" tip="body"/></dlg></body><header><leaf id="6" tip="header"/></header></layer>)"));
  EXPECT_EQ(skintest::Utf8(view.FindItem(5)->GetTip()), "body");
  EXPECT_EQ(skintest::Utf8(view.FindItem(6)->GetTip()), "header");
  EXPECT_EQ(view.FindItem(7), nullptr);
}

// A dialog with no handlers of its own: its message map passes everything to the base. It exists
// to give the three parts a child creator before any layout is loaded.
class LayoutDialog : public CLqDialogImpl<LayoutDialog> {
 public:
  explicit LayoutDialog(UINT id) : CLqDialogImpl<LayoutDialog>(id) {
    m_view.GetHeader().SetChildCreator(&creator);
    m_view.GetBody().SetChildCreator(&creator);
    m_view.GetFooter().SetChildCreator(&creator);
  }
  BEGIN_MSG_MAP(LayoutDialog)
    CHAIN_MSG_MAP(CLqDialogImpl<LayoutDialog>)
  END_MSG_MAP()
  LeafCreator creator;
};

// One resource is read twice into the same view, first without and then with the string table, and
// then two loads fail. No window is created.
TEST_F(LayoutTest, LayoutResourceReadWhole) {
  LayoutDialog dialog(110);
  ASSERT_TRUE(dialog.LoadLayoutResource(110));
  // The reference follows the dialog's view through all later loads, so it needn't be fetched
  // again after each one.
  CLqDialogView& view = dialog.GetView();
  EXPECT_EQ(view.GetLayoutWidth(), 430);
  EXPECT_EQ(view.GetLayoutHeight(), 380);
  EXPECT_EQ(skintest::Utf8(view.GetTitle()), "浏览文件夹");
  EXPECT_EQ(view.GetStyle(), DWORD(WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_TRUE(view.IsHeaderLoaded());
  EXPECT_TRUE(view.IsBodyLoaded());
  EXPECT_TRUE(view.IsFooterLoaded());
  EXPECT_STREQ(view.GetHeader().GetClassStyle()->GetName(), "gray_bg");
  // Strings of the string table are replaced in the texts.
  ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  ASSERT_TRUE(dialog.LoadLayoutResource(110));
  // Asserted first because the next line dereferences the result.
  ASSERT_NE(view.FindItem(1767), nullptr);
  EXPECT_EQ(skintest::Utf8(view.FindItem(1767)->GetInnerText()), "[确  定]");
  for (int id : {60001, 1, 2, 700, 701}) EXPECT_NE(view.FindItem(id), nullptr) << id;
  // A missing resource, and the program's first layout text that has
  // another root.
  EXPECT_FALSE(dialog.LoadLayoutResource(9999));
  EXPECT_FALSE(dialog.LoadLayoutResource(102));
  // Failed loads leave the view empty; the good layout read before them is not kept.
  EXPECT_FALSE(view.IsLayoutLoaded());
}

}  // namespace
