// Window objects from XML: the common attributes through the setter chain,
// the integer and colour rules, the size and flow modes, state bits,
// visibility through parents, inner-text string references and the base
// messages.
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using skintest::LoadFrom;
using skintest::Probe;
using skintest::Utf8;

namespace {

// Objects are built from short XML texts or directly, then driven through attributes, state
// changes, messages and drawing, with the results read from their members. Loading passes each
// attribute to SetAttribute, where a base class answers before a derived one, while show, sizes
// and float are handled apart from that chain. Parents are linked by handle rather than by
// pointer. The fixture installs a font source that logs its keys here and loads the string table
// before each test, since font and text attributes depend on both during loading.
std::vector<WORD> g_fontKeys;
// Returns a handle made from the key, so a test can read the key back: 0x0104 gives 0x1104, and
// key 0 gives 0x1000, which is still not null. For font="10104" the key arrives as 0x0104. These
// are no real fonts and must not be drawn with.
HFONT FakeFont(WORD key) {
  g_fontKeys.push_back(key);
  return reinterpret_cast<HFONT>(UINT_PTR(key) + 0x1000);
}

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source is global and has to be in place before an object with a "font" attribute is
    // loaded.
    LqSetFontSource(FakeFont);
    g_fontKeys.clear();
    // A failure here keeps the test body from running, as its text expectations would all be
    // meaningless.
    ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  }
  // Resets the global source so that tests outside this fixture don't end up in FakeFont.
  void TearDown() override { LqSetFontSource(nullptr); }
};

// One XML text and the checks to run on the object loaded from it.
struct AttributeRow {
  const char* xml;
  std::function<void(const Probe&)> check;
};

TEST_F(ObjectTest, CommonAttributesTable) {
  const AttributeRow rows[] = {
      {R"(<text id="5" show="0"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.GetCmdId(), 5);
         EXPECT_EQ(p.GetState(), DWORD(LqStateHidden));
         // With no size, position or float given, an object sizes itself both ways and takes part
         // in the flow.
         EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthAuto | LqHeightAuto | LqInFlow));
       }},
      // Integers: leading blanks and sign, then digits up to the first other
      // character; nothing readable is 0.
      {R"(<text id="12abc"/>)", [](const Probe& p) { EXPECT_EQ(p.GetCmdId(), 12); }},
      {R"(<text id="abc"/>)", [](const Probe& p) { EXPECT_EQ(p.GetCmdId(), 0); }},
      {R"(<text id=""/>)", [](const Probe& p) { EXPECT_EQ(p.GetCmdId(), 0); }},
      {R"(<text id="  -3x"/>)", [](const Probe& p) { EXPECT_EQ(p.GetCmdId(), -3); }},
      {R"(<text class="bold_left"/>)", [](const Probe& p) { EXPECT_STREQ(p.m_className, "bold_left"); }},
      {R"(<text alphatxt="128"/>)", [](const Probe& p) { EXPECT_EQ(p.m_textAlpha, 128); }},
      // Colours: six hex digits, red first; a pair that is not two hex
      // digits counts 0.
      {R"(<text crbg="ffffff"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crBg, RGB(0xFF, 0xFF, 0xFF)); }},
      {R"(<text crtext="23558A"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(0x23, 0x55, 0x8A)); }},
      {R"(<text crtext="#050505"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(0, 0x50, 0x50)); }},
      {R"(<text crtext="12zz56"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(0x12, 0, 0x56)); }},
      {R"(<text crtext="1234"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(0x12, 0x34, 0)); }},
      {R"(<text crtext="12345"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(0x12, 0x34, 0x5)); }},
      {R"(<text crtext="1"/>)", [](const Probe& p) { EXPECT_EQ(p.m_crText, RGB(1, 0, 0)); }},
      {R"(<text/>)",
       [](const Probe& p) {
         // Unset colours hold a marker instead of black, which is a colour an attribute can ask
         // for.
         EXPECT_EQ(p.m_crBg, LqNoColor);
         EXPECT_EQ(p.m_crText, LqNoColor);
         EXPECT_EQ(p.m_font, nullptr);
         // Here -1 means that no text alpha was given; 0 to 255 stay free for real values.
         EXPECT_EQ(p.m_textAlpha, -1);
         // On unless switched off, which is why the row that sets it uses 0.
         EXPECT_EQ(p.m_autoFixTextRect, 1);
         EXPECT_EQ(p.m_posCount, 0);
       }},
      // "font": the pool font of the hex key's low 16 bits; a character
      // that is not a hex digit reads as key 0.
      {R"(<text font="0104"/>)", [](const Probe& p) { EXPECT_EQ(p.m_font, reinterpret_cast<HFONT>(0x1104)); }},
      {R"(<text font="10104"/>)", [](const Probe& p) { EXPECT_EQ(p.m_font, reinterpret_cast<HFONT>(0x1104)); }},
      {R"(<text font="01g4"/>)", [](const Probe& p) { EXPECT_EQ(p.m_font, reinterpret_cast<HFONT>(0x1000)); }},
      {R"(<text href="http://example.test/a?b=1" tip="最小化"/>)",
       [](const Probe& p) {
         EXPECT_EQ(Utf8(p.GetHref()), "http://example.test/a?b=1");
         // The UTF-8 bytes of the three characters in the attribute.
         EXPECT_EQ(Utf8(p.GetTip()), "\xe6\x9c\x80\xe5\xb0\x8f\xe5\x8c\x96");
       }},
      {R"(<text valign="middle" align="center"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.m_valign, LqVAlignMiddle);
         EXPECT_EQ(p.m_align, LqAlignCenter);
       }},
      {R"(<text valign="bottom" align="right"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.m_valign, LqVAlignBottom);
         EXPECT_EQ(p.m_align, LqAlignRight);
       }},
      {R"(<text transparent="1" headacceptlbtndownmsg="2" notify="3" forceupdatestyle="4" autofixtextrect="0"/>)",
       [](const Probe& p) {
         // The neighbouring attributes get different values, so a value stored in the wrong member
         // would show.
         EXPECT_EQ(p.m_transparent, 1);
         EXPECT_EQ(p.m_headAcceptLButtonDown, 2);
         EXPECT_EQ(p.GetHeadAcceptLButtonDown(), 2);
         EXPECT_EQ(p.m_notifyBits, 3u);
         EXPECT_EQ(p.m_forceUpdateStyle, 4);
         EXPECT_EQ(p.m_autoFixTextRect, 0);
       }},
      // Sizes.
      {R"(<text width="full" height="full"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthFull | LqHeightFull | LqInFlow));
         // "full" is kept as a mode bit only; the fixed size stays 0.
         EXPECT_EQ(p.m_fixedWidth, 0);
       }},
      {R"(<text width="0" height="Full"/>)",
       [](const Probe& p) { EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthAuto | LqHeightAuto | LqInFlow)); }},
      {R"(<text width="120" height="30" float="1"/>)",
       [](const Probe& p) {
         // Floating replaces the in-flow bit; the two are not set together.
         EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthFixed | LqHeightFixed | LqFloating));
         EXPECT_EQ(p.m_fixedWidth, 120);
         EXPECT_EQ(p.m_fixedHeight, 30);
         RECT r;
         p.GetRect(&r);
         // Fixed sizes give the object a rectangle at the origin straight after loading, before a
         // container has placed it.
         EXPECT_EQ(r.left, 0);
         EXPECT_EQ(r.right, 120);
         EXPECT_EQ(r.bottom, 30);
       }},
      {R"(<text float="0"/>)", [](const Probe& p) { EXPECT_TRUE(p.GetPosFlags() & LqInFlow); }},
      // Position specs: two or four items; the size and float attributes
      // are then not read and no flow bit is set.
      {R"(<text pos="10,20" width="50" height="full" float="1"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.m_posCount, 2);
         EXPECT_EQ(p.m_pos[0].value, 10);
         EXPECT_EQ(p.m_pos[1].value, 20);
         // The position wins over width="50", height="full" and float="1": both modes stay
         // automatic, and neither the in-flow nor the floating bit is set.
         EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthAuto | LqHeightAuto));
         EXPECT_EQ(p.m_fixedWidth, 0);
       }},
      {R"(<dlg pos="0,0,-0,-0"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.m_posCount, 4);
         // The sign has to be kept apart from the value, because "-0" means the far edge while "0"
         // means the near one, and as plain integers they would be equal.
         EXPECT_EQ(p.m_pos[2].fromEnd, 1);
         EXPECT_EQ(p.m_pos[3].fromEnd, 1);
         EXPECT_EQ(p.m_pos[0].fromEnd, 0);
       }},
      {R"(<text pos="|-40,|0"/>)",
       [](const Probe& p) {
         EXPECT_EQ(p.m_posCount, 2);
         // In "|-40" the bar sets the centre flag, the minus sets fromEnd, and the value keeps the
         // magnitude 40.
         EXPECT_EQ(p.m_pos[0].center, 1);
         EXPECT_EQ(p.m_pos[0].fromEnd, 1);
         EXPECT_EQ(p.m_pos[0].value, 40);
         EXPECT_EQ(p.m_pos[1].center, 1);
         EXPECT_EQ(p.m_pos[1].fromEnd, 0);
         EXPECT_EQ(p.m_pos[1].value, 0);
       }},
      {R"(<text pos="1,2,3" width="7"/>)",
       [](const Probe& p) {
         // Three items are no valid position, so the count is 0 and the size attributes are read
         // after all: width="7" becomes a fixed width.
         EXPECT_EQ(p.m_posCount, 0);
         EXPECT_EQ(p.GetPosFlags(), DWORD(LqWidthFixed | LqHeightAuto | LqInFlow));
       }},
      {R"(<text pos="1,2,3,4,5"/>)",
       [](const Probe& p) {
         // The fifth item is dropped and the first four are kept.
         EXPECT_EQ(p.m_posCount, 4);
         EXPECT_EQ(p.m_pos[3].value, 4);
       }},
      {R"(<text pos="40,59,-40,64"/>)",
       [](const Probe& p) {
         // Only the third item counts from the far edge, and its value is stored as 40, not -40.
         EXPECT_EQ(p.m_pos[2].fromEnd, 1);
         EXPECT_EQ(p.m_pos[2].value, 40);
         EXPECT_EQ(p.m_pos[3].value, 64);
       }},
      {R"(<text show="1"/>)", [](const Probe& p) { EXPECT_EQ(p.GetState(), 0u); }},
      {R"(<text show=""/>)", [](const Probe& p) { EXPECT_EQ(p.GetState(), 0u); }},
      {R"(<text show="x"/>)", [](const Probe& p) { EXPECT_EQ(p.GetState(), DWORD(LqStateHidden)); }},
      {R"(<text bogus="1" id="8"/>)", [](const Probe& p) { EXPECT_EQ(p.GetCmdId(), 8); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.xml);
    BOOL loaded = FALSE;
    // Loads a fresh object for each row, so an attribute of one row can't affect another.
    auto p = LoadFrom(row.xml, &loaded);
    EXPECT_TRUE(loaded);
    row.check(*p);
  }
  // The font source saw only the low 16 bits of each key.
  EXPECT_EQ(g_fontKeys, (std::vector<WORD>{0x0104, 0x0104, 0}));
}

// A success code means that the setter knows the name and accepts the value. "show" and "width"
// are refused although loading honours them, since they don't go through the setter. Names and
// keyword values are compared with case, so "Class" and "LEFT" fail.
TEST_F(ObjectTest, SetterAnswers) {
  Probe p;
  struct Row {
    const char* name;
    const char* value;
    bool known;
  };
  const Row rows[] = {
      {"class", "x", true},        {"id", "1", true},           {"alphatxt", "1", true},
      {"crbg", "000000", true},    {"crtext", "000000", true},  {"font", "0", true},
      {"href", "h", true},         {"tip", "t", true},          {"valign", "top", true},
      {"valign", "centre", false}, {"align", "left", true},     {"align", "LEFT", false},
      {"pos", "1,2", true},        {"transparent", "0", true},  {"headacceptlbtndownmsg", "0", true},
      {"notify", "0", true},       {"forceupdatestyle", "0", true}, {"autofixtextrect", "1", true},
      {"show", "0", false},        {"width", "10", false},      {"Class", "x", false},
      {"", "", false},
  };
  for (const auto& r : rows) {
    HRESULT hr = p.SetAttribute(r.name, r.value, TRUE);
    EXPECT_EQ(SUCCEEDED(hr), r.known) << r.name << "=" << r.value;
    // The exact code matters: a derived setter goes on to handle the name only when the base
    // reports failure.
    if (!r.known) {
      EXPECT_EQ(hr, E_FAIL) << r.name;
    }
  }
  // A refused value leaves the earlier one.
  p.SetAttribute("valign", "bottom", TRUE);
  p.SetAttribute("align", "right", TRUE);
  EXPECT_EQ(p.SetAttribute("valign", "Middle", TRUE), E_FAIL);
  // Passing FALSE for loading makes no difference to a refused value.
  EXPECT_EQ(p.SetAttribute("align", "middle", FALSE), E_FAIL);
  EXPECT_EQ(p.m_valign, LqVAlignBottom);
  EXPECT_EQ(p.m_align, LqAlignRight);
  // The root of the chain knows no attribute at all.
  EXPECT_EQ(p.CLqObject::SetAttribute("id", "1", TRUE), E_FAIL);
}

// A derived class's setter: the base sees every name first; the derived
// class only handles what the base refused.
class DerivedProbe : public CLqWindow {
 public:
  std::vector<std::string> order;
  std::string kind;
  const char* GetTagName() const override { return "derived"; }
  // Logs who took each attribute. The base is asked first and a success ends the call there, so
  // the derived part sees only names or values that the base refused.
  HRESULT SetAttribute(const char* name, const char* value, BOOL loading) override {
    HRESULT hr = CLqWindow::SetAttribute(name, value, loading);
    if (SUCCEEDED(hr)) {
      order.push_back(std::string("base:") + name);
      return hr;
    }
    // "id" is listed although the base takes it: if the derived class were ever asked first, the
    // log would show "derived:id".
    if (strcmp(name, "id") == 0 || strcmp(name, "kind") == 0) {
      if (strcmp(name, "kind") == 0) kind = value;
      order.push_back(std::string("derived:") + name);
      return S_OK;
    }
    order.push_back(std::string("refused:") + name);
    return E_FAIL;
  }
  // Logged to prove that this hook runs once, after the last attribute.
  void OnXmlLoaded() override { order.push_back("loaded"); }
};

TEST_F(ObjectTest, BaseBeforeDerivedInDocumentOrder) {
  // The base takes only id. It doesn't know kind, bogus or show, and it refuses the value
  // "sideways" for valign, so these four reach the derived part, which accepts kind alone.
  auto p = LoadFrom<DerivedProbe>(R"(<derived kind="k" id="3" bogus="1" valign="sideways" show="0"/>)");
  EXPECT_EQ(p->order, (std::vector<std::string>{"derived:kind", "base:id", "refused:bogus", "refused:valign",
                                                "refused:show", "loaded"}));
  EXPECT_EQ(p->kind, "k");
  EXPECT_EQ(p->GetCmdId(), 3);
  EXPECT_TRUE(p->MatchTag("derived"));
  EXPECT_FALSE(p->MatchTag("Derived"));
  EXPECT_FALSE(p->MatchTag(nullptr));
}

// LoadXml fails on a null element before it touches anything: the checked bit survives, and the
// position flags stay 0 instead of getting the automatic and in-flow bits that a loaded object
// has.
TEST_F(ObjectTest, NullElementChangesNothing) {
  Probe p;
  p.ModifyState(LqStateChecked, 0);
  EXPECT_FALSE(p.LoadXml(nullptr));
  EXPECT_EQ(p.GetState(), DWORD(LqStateChecked));
  EXPECT_EQ(p.GetPosFlags(), 0u);
  EXPECT_TRUE(p.MatchTag("wnd"));
}

// A reference is "%str", a number and a closing "%". In this table 7 stands for "x" and 8 for "y".
// Without the closing sign, or with the number 0, the text stays as written, while a well-formed
// id that the table lacks turns into nothing.
TEST_F(ObjectTest, InnerTextStringReferences) {
  struct Row {
    const char* xml;
    std::u16string want;
  };
  const Row rows[] = {
      {"<text>A%str7%B</text>", u"AxB"},
      {"<text>A%str7B</text>", u"A%str7B"},
      {"<text>A%str0%B</text>", u"A%str0%B"},
      {"<text>%str7%%str8%</text>", u"xy"},
      {"<text>%str318%</text>", u"\u786e  \u5b9a"},
      {"<text>[%str5215%]</text>", u"[]"},  // an id the table lacks
      {"<text>%str7%%strx%%str8%</text>", u"x%strx%%str8%"},  // stops at the first bad one
      {"<text>%str7%%str8</text>", u"x%str8"},
      {"<text>%str10%</text>", u" \u505c\u6b62\u626b\u63cf "},
      {"<text>%str9%%str7%</text>", u"\u6d4b\u8bd5&\u6587\u672cx"},
      {"<text> 停止扫描 </text>", u" \u505c\u6b62\u626b\u63cf "},
      {"<text/>", u""},
  };
  for (const auto& row : rows) {
    auto p = LoadFrom(row.xml);
    std::u16string got;
    // Windows wide characters are 16 bits, so copying unit by unit loses nothing and lets the
    // result be compared with a u"" literal.
    for (LPCWSTR c = p->GetInnerText(); *c; ++c) got.push_back(char16_t(*c));
    EXPECT_EQ(got, row.want) << row.xml;
  }
  // Inserted text is not scanned again: a text that holds a reference stays.
  ASSERT_TRUE(LqString::Instance().Add(4242, platform::CStringW(L"%str8%")));
  // Entry 4242 inserts "%str8%" literally and the scan goes on behind it, so only the second
  // reference becomes "y".
  auto p = LoadFrom("<text>%str4242%|%str8%</text>");
  EXPECT_EQ(Utf8(p->GetInnerText()), "%str8%|y");
}

TEST_F(ObjectTest, StateBits) {
  Probe p;
  p.ModifyState(LqStateHover, 0);
  // The first argument holds the bits to add, the second those to remove, and the result is the
  // state before the change: here hover, though the object is now only disabled.
  EXPECT_EQ(p.ModifyState(LqStateDisabled, LqStateHover), DWORD(LqStateHover));
  EXPECT_EQ(p.GetState(), DWORD(LqStateDisabled));
  EXPECT_EQ(p.ModifyState(LqStateChecked, 0), DWORD(LqStateDisabled));
  EXPECT_EQ(p.IsChecked(), 1);
  // Adding and removing one bit at once removes it.
  p.ModifyState(LqStatePressed, LqStatePressed);
  // Bits are added before they are removed, so a bit named in both arguments ends up clear.
  EXPECT_FALSE(p.GetState() & LqStatePressed);
}

// With TRUE the question goes up through all parents; with FALSE only the object's own bits count.
// Hiding or disabling a parent leaves the child's own state unchanged.
TEST_F(ObjectTest, VisibilityAndDisablingThroughParents) {
  Probe grand, parent, child;
  parent.SetParentHandle(grand.GetHandle());
  child.SetParentHandle(parent.GetHandle());
  EXPECT_TRUE(child.IsVisible(TRUE));
  grand.ModifyState(LqStateHidden, 0);
  EXPECT_FALSE(child.IsVisible(TRUE));
  EXPECT_TRUE(child.IsVisible(FALSE));
  // Undone before the next step, so that each check depends on one ancestor only.
  grand.ModifyState(0, LqStateHidden);
  parent.ModifyState(LqStateDisabled, 0);
  EXPECT_TRUE(child.IsDisabled(TRUE));
  EXPECT_FALSE(child.IsDisabled(FALSE));
  // A parent that no longer exists ends the walk.
  {
    Probe gone;
    grand.SetParentHandle(gone.GetHandle());
    gone.ModifyState(LqStateHidden, 0);
    // While the new top parent lives, its hidden bit reaches the child through two levels.
    EXPECT_FALSE(child.IsVisible(TRUE));
  }
  // The stored handle now refers to no object. The lookup finds nothing, and the child counts as
  // visible again.
  EXPECT_TRUE(child.IsVisible(TRUE));
  // A cycle of parents does not hang the walk.
  grand.SetParentHandle(child.GetHandle());
  // The chain now runs child, parent, grand and back to child. None of them is hidden, so the walk
  // must end by itself and answer visible.
  EXPECT_TRUE(child.IsVisible(TRUE));
}

// Left and top edges belong to the object, right and bottom edges don't: with {10, 20, 30, 40}, x
// = 29 hits and x = 30 misses. A hit returns the object's handle and a miss returns 0.
TEST_F(ObjectTest, HitTestEdges) {
  Probe p;
  p.m_rect = {10, 20, 30, 40};
  EXPECT_EQ(p.HitTest(10, 20, 0), p.GetHandle());
  EXPECT_EQ(p.HitTest(29, 39, 1), p.GetHandle());
  EXPECT_EQ(p.HitTest(30, 20, 0), 0);
  EXPECT_EQ(p.HitTest(10, 40, 0), 0);
  EXPECT_EQ(p.HitTest(9, 25, 0), 0);
}

TEST_F(ObjectTest, BaseMessagesAndTheHandledFlag) {
  Probe p;
  EXPECT_EQ(SendObjectMessage(&p, WM_CREATE, 0, 0), 1);
  EXPECT_EQ(p.WasHandled(), 1);
  // The first parameter tells whether to show: FALSE sets the hidden bit and TRUE clears it.
  SendObjectMessage(&p, WM_SHOWWINDOW, FALSE, 0);
  EXPECT_TRUE(p.GetState() & LqStateHidden);
  EXPECT_EQ(p.WasHandled(), 1);
  SendObjectMessage(&p, WM_SHOWWINDOW, TRUE, 0);
  EXPECT_FALSE(p.GetState() & LqStateHidden);
  // The send clears the flag first; a message nobody takes leaves it clear.
  EXPECT_EQ(SendObjectMessage(&p, WM_USER + 5, 0, 0), 0);
  EXPECT_EQ(p.WasHandled(), 0);
  for (UINT msg : {UINT(WM_DESTROY), UINT(WM_LBUTTONDOWN), UINT(WM_LBUTTONUP), UINT(WM_MOUSEMOVE)}) {
    SendObjectMessage(&p, msg, 0, 0);
    EXPECT_EQ(p.WasHandled(), 1) << msg;
  }
  LRESULT r = 5;
  EXPECT_TRUE(p.HandleMessage(nullptr, WM_USER + 6, 0, 0, r));
  // A null object is answered with 0 and is not dereferenced.
  EXPECT_EQ(SendObjectMessage(nullptr, WM_CREATE, 0, 0), 0);
}

TEST_F(ObjectTest, BackgroundAndRegionRedraw) {
  // A new DIB section starts out zeroed, so a pixel that still reads black was not painted.
  platform::CBitmap bmp;
  void* bits = nullptr;
  ASSERT_NE(bmp.Create32BitDib(40, 40, true, &bits), nullptr);
  platform::CDC dc;
  dc.CreateCompatibleDC();
  // Declared after the bitmap and the device context, so it is destroyed before either of them.
  platform::CSelectScope select(dc, bmp);
  auto p = LoadFrom(R"(<text crbg="23558A"/>)");
  p->m_rect = {0, 0, 10, 10};
  platform::CRgn elsewhere;
  elsewhere.CreateRectRgn(20, 20, 30, 30);
  // The region from 20 to 30 does not meet the object's 0 to 10, so the call returns FALSE and
  // paints nothing.
  EXPECT_FALSE(p->RedrawRegion(dc, elsewhere));
  EXPECT_EQ(dc.GetPixel(5, 5), RGB(0, 0, 0));
  platform::CRgn over;
  over.CreateRectRgn(5, 5, 30, 30);
  EXPECT_TRUE(p->RedrawRegion(dc, over));
  EXPECT_EQ(dc.GetPixel(5, 5), RGB(0x23, 0x55, 0x8A));
  // This point lies inside the region but outside the object, so the fill has to stop at the
  // object's own rectangle.
  EXPECT_EQ(dc.GetPixel(12, 12), RGB(0, 0, 0));
  auto none = LoadFrom("<text/>");
  none->m_rect = {20, 20, 30, 30};
  // A null region sets no limit. The result says that the object was asked to draw, not that any
  // pixel changed.
  EXPECT_TRUE(none->RedrawRegion(dc, nullptr));
  EXPECT_EQ(dc.GetPixel(25, 25), RGB(0, 0, 0));  // no colour: nothing drawn
}

// A container that places its children records the "pos" changes made
// outside loading.
class RecordingContainer : public CLqWindow {
 public:
  std::vector<CLqWindow*> placed;
  BOOL IsContainer() const override { return TRUE; }
  // Only records the request and doesn't move the child, so the list shows exactly how often and
  // for whom it was called.
  void RepositionChild(CLqWindow* child) override { placed.push_back(child); }
};

TEST_F(ObjectTest, PosOutsideLoadingAsksTheContainer) {
  RecordingContainer parent;
  auto child = LoadFrom(R"(<text pos="1,2"/>)");
  child->SetParentHandle(parent.GetHandle());
  EXPECT_TRUE(parent.placed.empty());  // loading did not ask
  // FALSE marks a change made after loading, which has to reach the container so that it can place
  // the child again.
  child->SetAttribute("pos", "3,4", FALSE);
  ASSERT_EQ(parent.placed.size(), 1u);
  EXPECT_EQ(parent.placed[0], child.get());
  child->SetAttribute("pos", "5,6", TRUE);
  // With TRUE the new position is stored but the container is not asked, so the count stays at 1.
  EXPECT_EQ(parent.placed.size(), 1u);
  child->SetAttribute("pos", "", FALSE);  // an empty value changes nothing
  // The 5 comes from the "5,6" set during loading: that call did store its value, and the empty
  // one did not clear it.
  EXPECT_EQ(child->m_pos[0].value, 5);
}

// The new text takes the place of "old" and is not appended to it; the expected bytes are the
// UTF-8 form of the same three characters.
TEST_F(ObjectTest, SetInnerTextReplacesTheText) {
  auto p = LoadFrom("<text>old</text>");
  p->SetInnerText(L"\u626b\u63cf\u4e2d");
  EXPECT_EQ(Utf8(p->GetInnerText()), "\xe6\x89\xab\xe6\x8f\x8f\xe4\xb8\xad");
}

}  // namespace
