// Styles: each attribute's value rules and answers, the pool from style XML
// with the empty-named fallback, colour overrides, and what window objects
// take from their style (cursor, redraw on state, background).
#include <windows.h>

#include <functional>
#include <string>

#include "skinwin/tests/test_support.h"

using skintest::Canvas;
using skintest::LoadFrom;
using skintest::Near;
using skintest::Probe;

namespace {

// Parses the text and loads its root element straight into a fresh style, past the pool, so
// neither the fallback nor the colour overrides play a part. The root's tag is not checked: the
// rows below use "class" although a style's own tag name is "style". The document dies on return,
// so what the checks read must live on in the style itself.
std::unique_ptr<LqStyle> StyleFrom(const char* xml) {
  TiXmlDocument doc;
  LqParseXml(doc, xml);
  auto style = std::make_unique<LqStyle>();
  style->LoadXml(doc.RootElement());
  return style;
}

// What an element that sets no attribute leaves in place. LqNoColor marks a colour as unset, which
// four of the colours start as, while the disabled text and the shadow start with real colours.
// The pool's empty-named style shows these same defaults.
TEST(StyleTest, Defaults) {
  LqStyle s;
  EXPECT_STREQ(s.GetTagName(), "style");
  EXPECT_TRUE(s.MatchTag("style"));
  EXPECT_FALSE(s.MatchTag("class"));
  EXPECT_EQ(s.GetBgColor(), LqNoColor);
  EXPECT_EQ(s.GetHoverBgColor(), LqNoColor);
  EXPECT_EQ(s.GetTextColor(), LqNoColor);
  EXPECT_EQ(s.GetHoverTextColor(), LqNoColor);
  EXPECT_EQ(s.GetDisabledTextColor(), RGB(0xCC, 0xCC, 0xCC));
  EXPECT_EQ(s.GetTextFormat(), UINT(DT_BOTTOM | DT_SINGLELINE));
  EXPECT_EQ(s.GetFont(), nullptr);
  EXPECT_EQ(s.GetHoverFont(), nullptr);
  EXPECT_EQ(s.GetXMargin(), 0);
  EXPECT_EQ(s.GetYMargin(), 0);
  EXPECT_EQ(s.GetSpacing(), 0);
  EXPECT_EQ(s.GetLineSpacing(), 20);
  // A predefined cursor is an integer id cast to a string pointer, so it is compared as a pointer;
  // reading it as text would fault.
  EXPECT_EQ(s.GetCursor(), reinterpret_cast<LPCWSTR>(IDC_ARROW));
  EXPECT_TRUE(s.GetSkin().IsEmpty());
  EXPECT_EQ(s.GetShadowColor(), RGB(1, 1, 1));
  EXPECT_EQ(s.GetBgAlpha(), 255);
  EXPECT_EQ(s.GetTextAlpha(), 254);
  EXPECT_EQ(s.GetTextFormatEx(), 0u);
  EXPECT_TRUE(s.GetName().IsEmpty());
}

// Each row loads one element and checks the fields it touches. Colours are read as pairs of hex
// digits, and a leading "#" is not skipped but takes a digit's place: "#050505" splits into "#0",
// "50", "50" and gives 0, 0x50, 0x50. Text formats are hex too, so "25" is 0x25, that is DT_CENTER
// (1), DT_VCENTER (4) and DT_SINGLELINE (0x20). One bad digit makes the whole format 0, as "2g"
// shows.
TEST(StyleTest, AttributeValues) {
  const struct {
    const char* xml;
    std::function<void(const LqStyle&)> check;
  } rows[] = {
      {R"(<class crtext="ffffff"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetTextColor(), RGB(0xFF, 0xFF, 0xFF)); }},
      {R"(<class crtext="23558A"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetTextColor(), RGB(0x23, 0x55, 0x8A)); }},
      {R"(<class crtext="#050505"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetTextColor(), RGB(0, 0x50, 0x50)); }},
      {R"(<class crbg="010203" crbghover="040506" crhover="070809" crdisabled="0A0B0C" crshadow="0D0E0F"/>)",
       [](const LqStyle& s) {
         EXPECT_EQ(s.GetBgColor(), RGB(1, 2, 3));
         EXPECT_EQ(s.GetHoverBgColor(), RGB(4, 5, 6));
         EXPECT_EQ(s.GetHoverTextColor(), RGB(7, 8, 9));
         EXPECT_EQ(s.GetDisabledTextColor(), RGB(10, 11, 12));
         EXPECT_EQ(s.GetShadowColor(), RGB(13, 14, 15));
       }},
      {R"(<class textmode="25"/>)",
       [](const LqStyle& s) { EXPECT_EQ(s.GetTextFormat(), UINT(DT_CENTER | DT_VCENTER | DT_SINGLELINE)); }},
      {R"(<class textmode="2a"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetTextFormat(), 0x2Au); }},
      {R"(<class textmode="2g"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetTextFormat(), 0u); }},
      {R"(<class textmode="10025" textmodeex="10023"/>)",
       [](const LqStyle& s) {
         // DT_MODIFYSTRING is 0x10000, so 0x10025 comes out as 0x25. With that bit set DrawText
         // may write an ellipsis into the caller's text buffer.
         EXPECT_EQ(s.GetTextFormat(), 0x25u);  // DT_MODIFYSTRING is never kept
         EXPECT_EQ(s.GetTextFormatEx(), 0x23u);
       }},
      {R"(<class font="0104" hoverfont="0004"/>)",
       [](const LqStyle& s) {
         // Comparing fonts works because the pool answers the same key with the same font. The key
         // is hex and keeps its low 16 bits, so "10104" in the next row finds the font of 0x0104,
         // and the unreadable "zz" ends at key 0.
         EXPECT_EQ(s.GetFont(), LqFontPool::Instance().GetFont(0x0104));
         EXPECT_EQ(s.GetHoverFont(), LqFontPool::Instance().GetFont(0x0004));
       }},
      {R"(<class font="10104"/>)",
       [](const LqStyle& s) { EXPECT_EQ(s.GetFont(), LqFontPool::Instance().GetFont(0x0104)); }},
      {R"(<class font="zz"/>)", [](const LqStyle& s) { EXPECT_EQ(s.GetFont(), LqFontPool::Instance().GetFont(0)); }},
      {R"(<class margin="4" x-margin="9"/>)",
       [](const LqStyle& s) {
         // "margin" sets both directions and "x-margin" only one, applied in the order written.
         // Here 4 goes to both and 9 then replaces the x value; in the next row the later "margin"
         // overwrites the 9 with 4.
         EXPECT_EQ(s.GetXMargin(), 9);
         EXPECT_EQ(s.GetYMargin(), 4);
       }},
      {R"(<class x-margin="9" margin="4"/>)",
       [](const LqStyle& s) {
         EXPECT_EQ(s.GetXMargin(), 4);
         EXPECT_EQ(s.GetYMargin(), 4);
       }},
      {R"(<class spacing="3" linespacing="17x" shadow="1" gdiplus="1" bggdiplus="1" gditxtrndhit="5" alphatxt="100"
                 alphabg="90" gdipluscalctxt="1" yhresizedisable="1" y-margin="-2"/>)",
       [](const LqStyle& s) {
         EXPECT_EQ(s.GetSpacing(), 3);
         // Plain numbers are decimal and stop at the first character that is no digit, so "17x" is
         // 17, unlike the hex formats, where a bad digit voids the value.
         EXPECT_EQ(s.GetLineSpacing(), 17);
         EXPECT_EQ(s.GetShadow(), 1);
         EXPECT_EQ(s.GetGdiplusText(), 1);
         EXPECT_EQ(s.GetGdiplusBg(), 1);
         EXPECT_EQ(s.GetTextRenderingHint(), 5);
         EXPECT_EQ(s.GetTextAlpha(), 100);
         EXPECT_EQ(s.GetBgAlpha(), 90);
         EXPECT_EQ(s.GetGdiplusMeasure(), 1);
         EXPECT_EQ(s.GetYaHeiResizeDisable(), 1);
         // Negative margins are kept, not clamped to 0.
         EXPECT_EQ(s.GetYMargin(), -2);
       }},
      {R"(<class name="btn_skin_stop" skin="skin_btn_stop"/>)",
       [](const LqStyle& s) {
         EXPECT_STREQ(s.GetName(), "btn_skin_stop");
         EXPECT_STREQ(s.GetSkin(), "skin_btn_stop");
       }},
      {R"(<class cursor="hand"/>)",
       [](const LqStyle& s) { EXPECT_EQ(s.GetCursor(), reinterpret_cast<LPCWSTR>(IDC_HAND)); }},
  };
  // The temporary style lives until the end of the full expression, so the reference passed to the
  // check stays valid throughout the call.
  for (const auto& row : rows) row.check(*StyleFrom(row.xml));
}

// The exact code matters, since S_OK and S_FALSE both pass SUCCEEDED: colours and the cursor
// answer S_FALSE, the other known names here S_OK. Names and enumerated values are case-sensitive,
// so "Crbg" and "Hand" are refused.
TEST(StyleTest, SetterAnswers) {
  const struct {
    const char* name;
    const char* value;
    HRESULT answer;
  } rows[] = {
      {"crbg", "000000", S_FALSE},    {"crbghover", "000000", S_FALSE}, {"crtext", "000000", S_FALSE},
      {"crhover", "000000", S_FALSE}, {"crdisabled", "000000", S_FALSE}, {"crshadow", "000000", S_FALSE},
      {"cursor", "hand", S_FALSE},    {"cursor", "arrow", S_FALSE},   {"cursor", "wait", E_FAIL},
      {"cursor", "Hand", E_FAIL},     {"name", "n", S_OK},            {"skin", "s", S_OK},
      {"textmode", "1", S_OK},        {"textmodeex", "1", S_OK},      {"font", "0", S_OK},
      {"hoverfont", "0", S_OK},       {"margin", "1", S_OK},          {"alphabg", "1", S_OK},
      {"class", "x", E_FAIL},         {"Crbg", "000000", E_FAIL},     {"id", "1", E_FAIL},
  };
  for (const auto& row : rows) {
    LqStyle style;
    EXPECT_EQ(style.SetAttribute(row.name, row.value, FALSE), row.answer) << row.name << "=" << row.value;
  }
  // A refused cursor leaves the cursor as it was.
  LqStyle style;
  // "hand" goes in first because the default is the arrow; starting from the default, a cursor
  // reset by the refused value would look the same as one left alone.
  style.SetAttribute("cursor", "hand", TRUE);
  style.SetAttribute("cursor", "wait", TRUE);
  EXPECT_EQ(style.GetCursor(), reinterpret_cast<LPCWSTR>(IDC_HAND));
}

// The skin map, style pool and colour table are singletons that outlive a test, so each test
// starts from freshly loaded maps and must leave no overrides behind.
class StylePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadSkinMap(LqSkinXmlId));
    ASSERT_TRUE(LoadStylePool(LqStyleXmlId));
  }
  void TearDown() override {
    // The table is cleared before the reload, so that the pool left for later tests is built
    // without this test's overrides.
    LqStyleColorTable::Instance().Clear();
    LoadStylePool(LqStyleXmlId);
  }
};

TEST_F(StylePoolTest, LoadedFromStyleXml) {
  LqStylePool& pool = LqStylePool::Instance();
  for (const char* name : {"", "cmn_imgbtn", "bold_center", "btn_skin_stop", "margins_first", "plain_bg"})
    EXPECT_TRUE(pool.Contains(name)) << name;
  // Contains is needed here, because Find answers an unknown name with the fallback and never
  // shows that it is missing.
  EXPECT_FALSE(pool.Contains("not_a_class"));  // a "skin" element, not "class"
  // The first "bold_center" wins.
  LqStyle* bold = pool.Find("bold_center");
  // The name proves that this is the real style and not the fallback, whose name is empty.
  EXPECT_STREQ(bold->GetName(), "bold_center");
  EXPECT_EQ(bold->GetFont(), LqFontPool::Instance().GetFont(0x1000));
  // "textmode" replaces the whole default format: DT_BOTTOM and DT_SINGLELINE are gone, not
  // combined with DT_CENTER.
  EXPECT_EQ(bold->GetTextFormat(), UINT(DT_CENTER));
  LqStyle* stop = pool.Find("btn_skin_stop");
  EXPECT_STREQ(stop->GetSkin(), "skin_btn_stop");
  EXPECT_EQ(stop->GetTextColor(), RGB(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(stop->GetTextFormat(), 0x25u);
  EXPECT_EQ(stop->GetCursor(), reinterpret_cast<LPCWSTR>(IDC_HAND));
  EXPECT_EQ(pool.Find("margins_first")->GetXMargin(), 9);
  EXPECT_EQ(pool.Find("margins_last")->GetXMargin(), 4);

  // An unknown name, null and "" all give the style "", which the XML
  // cannot redefine (its element of that name is skipped).
  LqStyle* fallback = pool.Find("");
  EXPECT_EQ(pool.Find("no_such_style"), fallback);
  EXPECT_EQ(pool.Find(nullptr), fallback);
  EXPECT_EQ(fallback->GetTextColor(), LqNoColor);
  EXPECT_EQ(fallback->GetLineSpacing(), 20);
}

// Only a missing resource makes the load fail; a wrong root or a text that does not parse still
// answers TRUE. In all three cases the styles loaded by SetUp are gone and the empty-named one
// remains, so a failed load does not keep the old pool.
TEST_F(StylePoolTest, TextsThatAddNothing) {
  EXPECT_FALSE(LoadStylePool(59999));
  LqStylePool& pool = LqStylePool::Instance();
  EXPECT_TRUE(pool.Contains(""));
  EXPECT_FALSE(pool.Contains("cmn_imgbtn"));
  EXPECT_TRUE(LoadStylePool(60010));  // root is not "style"
  EXPECT_FALSE(pool.Contains("cmn_imgbtn"));
  EXPECT_TRUE(LoadStylePool(60011));  // does not parse
  EXPECT_TRUE(pool.Contains(""));
  // Find makes the style "" when the map lacks it.
  EXPECT_NE(pool.Find("anything"), nullptr);
}

TEST_F(StylePoolTest, ColourOverridesReplaceTheXmlColours) {
  // The six colours go in as background, hover background, text, hover text, disabled text and
  // shadow. They are set before the reload, since SetUp built its pool while the table had no such
  // entry.
  LqStyleColorTable::Instance().Set("plain_bg", {RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3), RGB(4, 4, 4),
                                                 RGB(5, 5, 5), RGB(6, 6, 6)});
  ASSERT_TRUE(LoadStylePool(LqStyleXmlId));
  LqStyle* s = LqStylePool::Instance().Find("plain_bg");
  EXPECT_EQ(s->GetBgColor(), RGB(1, 1, 1));
  EXPECT_EQ(s->GetHoverBgColor(), RGB(2, 2, 2));
  EXPECT_EQ(s->GetTextColor(), RGB(3, 3, 3));
  EXPECT_EQ(s->GetHoverTextColor(), RGB(4, 4, 4));
  EXPECT_EQ(s->GetDisabledTextColor(), RGB(5, 5, 5));
  EXPECT_EQ(s->GetShadowColor(), RGB(6, 6, 6));
  // A style without an entry in the table keeps its XML colour.
  EXPECT_EQ(LqStylePool::Instance().Find("hover_bg")->GetBgColor(), RGB(0x10, 0x20, 0x30));
}

// A class that is absent or unknown gives the fallback style and not null, so the object has a
// style to draw with either way.
TEST_F(StylePoolTest, WindowObjectsTakeTheirStyle) {
  auto none = LoadFrom("<text/>");
  EXPECT_EQ(none->GetClassStyle(), LqStylePool::Instance().Find(""));
  auto stop = LoadFrom(R"(<text class="btn_skin_stop"/>)");
  EXPECT_STREQ(stop->GetClassStyle()->GetName(), "btn_skin_stop");
  auto unknown = LoadFrom(R"(<text class="nothing_like_it"/>)");
  EXPECT_EQ(unknown->GetClassStyle(), LqStylePool::Instance().Find(""));

  // A window object's own "font" comes from the font pool too.
  auto bold = LoadFrom(R"(<text font="0104"/>)");
  EXPECT_EQ(bold->m_font, LqFontPool::Instance().GetFont(0x0104));

  // The cursor of the style.
  auto hand = LoadFrom(R"(<text class="cmn_imgbtn"/>)");
  hand->OnSetCursor();
  // With a null instance LoadCursorW returns the shared system cursor, so the handles can be
  // compared and must not be destroyed.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
  // Run after the hand, so that the arrow has to be set anew and is not just left from before.
  none->OnSetCursor();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));

  // Redraw on hover and press: a state skin or a hover setting.
  const struct {
    const char* className;
    BOOL redraw;
  } rows[] = {{"with_skin", TRUE},       {"with_static_skin", FALSE}, {"with_missing_skin", FALSE},
              {"hover_text", TRUE},      {"hover_font", TRUE},        {"hover_bg", TRUE},
              {"plain_bg", FALSE},       {"", FALSE}};
  // A skin asks for a redraw only if the map holds it and it varies with the state; any one hover
  // setting, text colour, font or background, is enough without a skin.
  for (const auto& row : rows) {
    Probe p;
    p.SetAttribute("class", row.className, TRUE);
    EXPECT_EQ(p.NeedsRedrawOnState(), row.redraw) << row.className;
  }
}

// The order of choice: a style's skin replaces the colours even when the map lacks it; on hover
// the style's hover colour beats the object's own "crbg"; otherwise the object's colour beats the
// style's.
TEST_F(StylePoolTest, BackgroundFromTheStyle) {
  const struct {
    const char* xml;
    DWORD state;
    DWORD color;  // at (5, 5) of a black 20 x 20 canvas; the object at (2, 2)-(14, 14)
  } rows[] = {
      {R"(<text class="plain_bg"/>)", 0, 0x0000FF},
      {R"(<text class="plain_bg" crbg="00FF00"/>)", 0, 0x00FF00},  // the object's colour first
      {R"(<text class="hover_bg"/>)", 0, 0x102030},
      {R"(<text class="hover_bg"/>)", LqStateHover, 0x405060},
      {R"(<text class="hover_bg" crbg="00FF00"/>)", LqStateHover, 0x405060},
      // A style skin: the strip of red, green, blue, white drawn with the
      // state bits as its index.
      {R"(<text class="with_skin"/>)", 0, 0xFF0000},
      {R"(<text class="with_skin"/>)", LqStateHover, 0x00FF00},
      {R"(<text class="with_skin"/>)", LqStatePressed, 0x0000FF},
      // A skin the map lacks draws nothing, colours or not.
      {R"(<text class="with_missing_skin"/>)", 0, 0x000000},
      {R"(<text/>)", 0, 0x000000},
  };
  for (const auto& row : rows) {
    auto p = LoadFrom(row.xml);
    p->m_rect = {2, 2, 14, 14};
    // The state is written directly, so drawing is tested without the notices and redraws of a
    // real state change.
    p->m_state = row.state;
    // A new black canvas for each row, so that 0 at (5, 5) means nothing was drawn there.
    Canvas canvas(20, 20);
    p->DrawBackground(canvas);
    // Rgb gives 0xRRGGBB, the reverse of a COLORREF: the style colour RGB(0x10, 0x20, 0x30) reads
    // as 0x102030 here.
    EXPECT_EQ(canvas.Rgb(5, 5), row.color) << row.xml << " state " << row.state;
    // (1, 1) lies just outside the object and must stay black, which catches drawing past its
    // rectangle.
    EXPECT_EQ(canvas.Rgb(1, 1), 0u) << row.xml;
  }
  // "bggdiplus": the colour at "alphabg" through GDI+ (red at 128).
  auto translucent = LoadFrom(R"(<text class="gdiplus_bg"/>)");
  translucent->m_rect = {2, 2, 14, 14};
  Canvas canvas(20, 20);
  EXPECT_EQ(translucent->DrawBackground(canvas), 1);
  // Red 255 at alpha 128 over black is 255 * 128 / 255 = 128, or 0x80; the tolerance of 2 allows
  // for rounding in the blend.
  EXPECT_TRUE(Near(canvas.At(5, 5), 0xFF800000, 2)) << std::hex << canvas.At(5, 5);
  EXPECT_EQ(canvas.Rgb(15, 15), 0u);
}

}  // namespace
