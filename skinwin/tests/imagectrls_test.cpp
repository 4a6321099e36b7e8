// Texts, buttons and skin images: their attributes, what "img" draws by
// state and through its pie, rectangle and parallelogram clips (with and
// without alpha), the tiled and scrolled images, the image buttons with
// their icon, mask, caption and groups, the skin buttons and the sized
// buttons, read back from a DIB.
#include <windows.h>

#include <memory>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

using ctltest::Canvas;
using ctltest::Content;
using ctltest::ControlTest;
using ctltest::Hex;
using ctltest::Make;
using ctltest::Paint;
using ctltest::Place;
using ctltest::RecordingHost;
using ctltest::RectOf;
using skintest::Near;
using skintest::RectText;
using skintest::SameRect;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr DWORD kYellow = 0xFFFF00, kMagenta = 0xFF00FF;

class ImageControlTest : public ControlTest {};

// An object loaded, placed at (x, y) with room for its own size, and
// painted on a black canvas.
template <class T>
std::unique_ptr<T> Painted(Canvas& canvas, const char* xml, int x = 0, int y = 0, DWORD state = 0) {
  auto object = Make<T>(xml);
  Place(object.get(), x, y, canvas.width() - x, canvas.height() - y);
  object->ModifyState(state, 0);
  Paint(object.get(), canvas);
  return object;
}

TEST_F(ImageControlTest, TextAndButtonTags) {
  auto text = Make<CLqStatic>(R"(<text id="5">a</text>)");
  auto button = Make<CLqButton>(R"(<button id="6">b</button>)");
  EXPECT_STREQ(text->GetTagName(), "text");
  EXPECT_STREQ(button->GetTagName(), "button");
  EXPECT_EQ(text->GetCmdId(), 5);
  // A button repaints on every hover and press; a plain text does not.
  EXPECT_TRUE(button->NeedsRedrawOnState());
  EXPECT_FALSE(text->NeedsRedrawOnState());
  // Neither adds an attribute.
  EXPECT_EQ(text->SetAttribute("skin", "x", TRUE), E_FAIL);
  EXPECT_EQ(button->SetAttribute("skin", "x", TRUE), E_FAIL);
  // "textmode" is no window attribute: refused.
  EXPECT_EQ(text->SetAttribute("textmode", "20", TRUE), E_FAIL);
}

TEST_F(ImageControlTest, ImgAttributes) {
  struct Row {
    const char* xml;
    int sub, captionTop, iconTop, clipType, alpha;
    const char* skin;
    const char* icon;
    const char* group;
    const char* mask;
    const WCHAR* caption;
    const WCHAR* clip;
  };
  const Row rows[] = {
      {R"(<img skin="st4" ico="ico16" ico_top="5" caption="按钮" caption_top="7" group="g1" mask="mask60" sub="2"
            cliptype="1" clipparam="1,2" alpha="50"/>)",
       2, 7, 5, 1, 50, "st4", "ico16", "g1", "mask60", L"按钮", L"1,2"},
      {R"(<img/>)", -1, -1, -1, 0, -1, "", "", "", "", L"", L""},
      {R"(<img sub="x" cliptype="2b" alpha="-3"/>)", 0, -1, -1, 2, -3, "", "", "", "", L"", L""},
      // Names are exact: other cases are not attributes.
      {R"(<img Skin="st4" SUB="1"/>)", -1, -1, -1, 0, -1, "", "", "", "", L"", L""},
  };
  for (const Row& r : rows) {
    auto img = Make<CLqImageWnd>(r.xml);
    SCOPED_TRACE(r.xml);
    EXPECT_EQ(img->GetSub(), r.sub);
    EXPECT_EQ(img->GetCaptionTop(), r.captionTop);
    EXPECT_EQ(img->GetIconTop(), r.iconTop);
    EXPECT_EQ(img->GetClipType(), r.clipType);
    EXPECT_EQ(img->GetAlpha(), r.alpha);
    EXPECT_STREQ(img->GetSkin(), r.skin);
    EXPECT_STREQ(img->GetIconSkin(), r.icon);
    EXPECT_STREQ(img->GetGroup(), r.group);
    EXPECT_STREQ(img->GetMaskSkin(), r.mask);
    EXPECT_EQ(lstrcmpW(img->GetCaption(), r.caption), 0) << skintest::Utf8(img->GetCaption());
    EXPECT_EQ(lstrcmpW(img->GetClipParams(), r.clip), 0);
  }
  // The window object's names come first; unknown names are refused.
  auto img = Make<CLqImageWnd>("<img/>");
  EXPECT_EQ(img->SetAttribute("id", "9", TRUE), S_OK);
  EXPECT_EQ(img->GetCmdId(), 9);
  EXPECT_EQ(img->SetAttribute("fill", "1", TRUE), E_FAIL);
}

TEST_F(ImageControlTest, ImgDrawsItsStateImageAtItsSkinsSize) {
  // A 110-pixel state image of a 440 x 50 strip, no "sub": state -1.
  Canvas canvas(300, 100), expected(300, 100);
  auto img = Painted<CLqImageWnd>(canvas, R"(<img skin="st4"/>)", 10, 20);
  EXPECT_TRUE(SameRect(RectOf(img.get()), RECT{10, 20, 120, 70})) << RectText(RectOf(img.get()));
  LqSkinMap::FindSkin("st4")->Draw(expected, 10, 20, 120, 70, -1);
  for (int x = 0; x < 300; x += 5)
    for (int y = 0; y < 100; y += 5) ASSERT_EQ(canvas.At(x, y), expected.At(x, y)) << x << "," << y;
  EXPECT_EQ(canvas.Rgb(130, 40), kBlack);  // one state image only
  // "sub" picks the image; without the skin the base size stays.
  Canvas second(300, 100);
  Painted<CLqImageWnd>(second, R"(<img skin="st4" sub="1"/>)");
  EXPECT_EQ(second.Rgb(50, 25), kGreen);
  EXPECT_EQ(second.Rgb(115, 25), kBlack);
  auto missing = Make<CLqImageWnd>(R"(<img skin="nosuch"/>)");
  EXPECT_TRUE(SameRect(RectOf(missing.get()), RECT{0, 0, 0, 0}));
  auto fixed = Make<CLqImageWnd>(R"(<img skin="st4" width="30"/>)");
  EXPECT_EQ(Content(fixed.get()).cx, 110);
  EXPECT_EQ(RectOf(fixed.get()).right, 30);
}

TEST_F(ImageControlTest, ImgClippedToARectangle) {
  // The square (110, 105)-(130, 125) of the image drawn at the object's
  // rect, nothing else.
  Canvas canvas(300, 200);
  Painted<CLqImageWnd>(canvas, R"(<img skin="st4" cliptype="2" clipparam="10,5,20,20"/>)", 100, 100);
  EXPECT_EQ(canvas.Rgb(110, 105), kRed);
  EXPECT_EQ(canvas.Rgb(129, 124), kRed);
  EXPECT_EQ(canvas.Rgb(120, 115), kRed);
  for (POINT p : {POINT{109, 115}, POINT{130, 115}, POINT{120, 104}, POINT{120, 125}, POINT{150, 140}})
    EXPECT_EQ(canvas.Rgb(p.x, p.y), kBlack) << p.x << "," << p.y;
}

TEST_F(ImageControlTest, ImgClippedToAPie) {
  // The quarter from 0 through 90 degrees of the circle in the top-left
  // 40 x 40 box: the lower right quarter (GDI+ turns clockwise).
  Canvas canvas(200, 100);
  Painted<CLqImageWnd>(canvas, R"(<img skin="st4" cliptype="1" clipparam="0,0,40,40,0,90"/>)");
  EXPECT_EQ(canvas.Rgb(30, 30), kRed);
  EXPECT_EQ(canvas.Rgb(22, 35), kRed);
  for (POINT p : {POINT{10, 10}, POINT{30, 10}, POINT{10, 30}, POINT{38, 38}, POINT{60, 30}})
    EXPECT_EQ(canvas.Rgb(p.x, p.y), kBlack) << p.x << "," << p.y;
}

TEST_F(ImageControlTest, AlphaOnlyWithAPositiveClip) {
  Canvas clipped(200, 100), plain(200, 100);
  Painted<CLqImageWnd>(clipped, R"(<img skin="st4" cliptype="2" clipparam="0,0,50,50" alpha="50"/>)");
  EXPECT_TRUE(Near(clipped.Rgb(20, 20), 0x800000, 2)) << Hex(clipped.Rgb(20, 20));
  Painted<CLqImageWnd>(plain, R"(<img skin="st4" sub="0" alpha="50"/>)");
  EXPECT_EQ(plain.Rgb(20, 20), kRed);
}

TEST_F(ImageControlTest, ImgOntoAParallelogram) {
  // The three points take the upper-left, upper-right and lower-left
  // corners: a shear; alpha has no effect.
  Canvas canvas(200, 100);
  Painted<CLqImageWnd>(canvas, R"(<img skin="st4" cliptype="3" clipparam="20,0,130,0,0,50" alpha="10"/>)");
  EXPECT_EQ(canvas.Rgb(30, 2), kRed);
  EXPECT_EQ(canvas.Rgb(10, 2), kBlack);
  EXPECT_EQ(canvas.Rgb(10, 45), kRed);
  EXPECT_EQ(canvas.Rgb(125, 45), kBlack);
}

TEST_F(ImageControlTest, OtherClipTypesShowNothing) {
  Canvas canvas(200, 100);
  Painted<CLqImageWnd>(canvas, R"(<img skin="st4" cliptype="4" clipparam="0,0,50,50"/>)");
  EXPECT_EQ(skintest::CountNear(canvas, RECT{0, 0, 200, 100}, kRed, 100), 0);
  // Clip type 2 without parameters is an empty rectangle.
  Canvas empty(200, 100);
  Painted<CLqImageWnd>(empty, R"(<img skin="st4" cliptype="2"/>)");
  EXPECT_EQ(skintest::CountNear(empty, RECT{0, 0, 200, 100}, kRed, 100), 0);
}

TEST(ClipParamsTest, ItemsAreReadAsIntegers) {
  struct Row {
    const WCHAR* text;
    int count;
    int values[4];
  };
  const Row rows[] = {
      {L",,5", 1, {5}},
      {L"1, 2 ,x,-3", 4, {1, 2, 0, -3}},
      {L" +7,", 1, {7}},
      {L"", 0, {}},
      {L"12abc,9", 2, {12, 9}},
  };
  for (const Row& r : rows) {
    int v[20] = {};
    EXPECT_EQ(LqParseClipParams(r.text, v, 20), r.count) << skintest::Utf8(r.text);
    for (int i = 0; i < r.count && i < 4; ++i) EXPECT_EQ(v[i], r.values[i]) << skintest::Utf8(r.text) << " " << i;
  }
  // 25 items: only the first 20 are read.
  int v[25] = {};
  EXPECT_EQ(LqParseClipParams(L"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25", v, 20), 20);
  EXPECT_EQ(v[19], 20);
  EXPECT_EQ(v[20], 0);
}

TEST_F(ImageControlTest, TiledImageOnlyWithFill) {
  struct Row {
    const char* xml;
    SIZE size;
  };
  const Row rows[] = {
      {R"(<imgbg skin="blue8" cx="20" cy="20" fill="1"/>)", {20, 20}},
      {R"(<imgbg skin="blue8" cx="20" cy="20"/>)", {20, 20}},
      {R"(<imgbg skin="blue8" fill="0" class="white_bg">text is not measured</imgbg>)", {0, 0}},
  };
  for (const Row& r : rows) {
    auto bg = Make<CLqImageBg>(r.xml);
    EXPECT_EQ(Content(bg.get()).cx, r.size.cx) << r.xml;
    EXPECT_EQ(Content(bg.get()).cy, r.size.cy) << r.xml;
  }
  Canvas tiled(40, 40), unfilled(40, 40);
  auto bg = Painted<CLqImageBg>(tiled, rows[0].xml);
  EXPECT_STREQ(bg->GetSkin(), "blue8");
  EXPECT_EQ(bg->GetFill(), 1);
  // Whole 8 x 8 tiles from the top-left corner: two by two.
  EXPECT_EQ(tiled.Rgb(0, 0), kBlue);
  EXPECT_EQ(tiled.Rgb(15, 15), kBlue);
  EXPECT_EQ(tiled.Rgb(17, 5), kBlack);
  EXPECT_EQ(tiled.Rgb(5, 17), kBlack);
  // Without "fill" only the style's background is drawn.
  Painted<CLqImageBg>(unfilled, R"(<imgbg skin="blue8" cx="20" cy="20" class="white_bg"/>)");
  EXPECT_EQ(unfilled.Rgb(5, 5), kWhite);
  EXPECT_EQ(unfilled.Rgb(25, 5), kBlack);
}

TEST_F(ImageControlTest, ScrolledImageWindows) {
  struct Row {
    const char* xml;
    DWORD top, bottom;  // colours at the object's first and last row
  };
  const Row rows[] = {
      // The vertical position counts from the bottom of the 60-pixel image.
      {R"(<scrollimg skin="tall" cx="100" cy="20" vscroll="1" vpos="0"/>)", kBlue, kBlue},
      {R"(<scrollimg skin="tall" cx="100" cy="20" vscroll="1" vpos="20"/>)", kGreen, kGreen},
      {R"(<scrollimg skin="tall" cx="100" cy="20" vscroll="1" vpos="10"/>)", kGreen, kBlue},
  };
  for (const Row& r : rows) {
    Canvas canvas(120, 40);
    auto s = Painted<CLqImageScroll>(canvas, r.xml);
    EXPECT_TRUE(SameRect(RectOf(s.get()), RECT{0, 0, 100, 20})) << r.xml;
    EXPECT_EQ(canvas.Rgb(50, 0), r.top) << r.xml;
    EXPECT_EQ(canvas.Rgb(50, 19), r.bottom) << r.xml;
    EXPECT_EQ(canvas.Rgb(50, 25), kBlack) << r.xml;
  }
  // Horizontally from "hpos": columns 5 to 25 of the five bands.
  Canvas h(40, 40);
  auto s = Painted<CLqImageScroll>(h, R"(<scrollimg skin="bands" cx="20" cy="20" hscroll="1" hpos="5"/>)");
  EXPECT_EQ(h.Rgb(0, 10), kGreen);
  EXPECT_EQ(h.Rgb(9, 10), kGreen);
  EXPECT_EQ(h.Rgb(10, 10), kBlue);
  EXPECT_EQ(h.Rgb(19, 10), kBlue);
  EXPECT_EQ(s->GetScrollPos().x, 5);
  EXPECT_EQ(s->GetHScroll(), 1);
  // Neither flag: an empty source, nothing drawn.
  Canvas none(40, 40);
  Painted<CLqImageScroll>(none, R"(<scrollimg skin="bands" cx="20" cy="20"/>)");
  EXPECT_EQ(skintest::CountNear(none, RECT{0, 0, 40, 40}, kBlack, 0), 1600);
}

// ---- image buttons ----

TEST_F(ImageControlTest, ImageButtonFaceByStateAndGroup) {
  struct Row {
    const char* group;
    bool otherChecked;
    DWORD state;
    DWORD colour;  // of strip4: red 0, green 1, blue 2, white 3
  };
  const Row rows[] = {
      {"", false, 0, kRed},
      {"", false, LqStateHover, kGreen},
      {"", false, LqStatePressed | LqStateHover, kBlue},
      {"", false, LqStateDisabled | LqStatePressed, kWhite},
      {"face_a", false, LqStateDisabled, kWhite},
      // A group with a checked member: no disabled look.
      {"face_b", true, LqStateDisabled, kRed},
      {"face_c", true, LqStateHover, kGreen},
      {"face_d", true, LqStatePressed, kBlue},
      {"face_e", false, LqStateChecked | LqStateDisabled, kBlue},
  };
  for (const Row& r : rows) {
    platform::CStringA xml;
    xml.Format(R"(<imgbtn skin="strip4" group="%s"/>)", r.group);
    auto other = Make<CLqImageBtnWnd>(xml);
    if (r.otherChecked) other->ModifyState(LqStateChecked, 0);
    Canvas canvas(20, 20);
    auto button = Painted<CLqImageBtnWnd>(canvas, xml, 0, 0, r.state);
    EXPECT_EQ(canvas.Rgb(5, 5), r.colour) << xml.GetString() << " state " << r.state;
    EXPECT_TRUE(button->NeedsRedrawOnState());
  }
}

TEST_F(ImageControlTest, ImageButtonGroupsAreRadioButtonsThatSwitchOff) {
  RecordingHost host;
  const char* xml = R"(<imgbtn skin="strip4" group="ibg"/>)";
  auto a = Make<CLqImageBtnWnd>(xml, host.Container());
  auto b = Make<CLqImageBtnWnd>(xml, host.Container());
  auto c = Make<CLqImageBtnWnd>(xml, host.Container());
  Place(b.get(), 30, 0, 100, 100);
  SendObjectMessage(a.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(a->IsChecked(), 1);
  host.log.clear();
  SendObjectMessage(b.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(a->IsChecked(), 0);
  EXPECT_EQ(b->IsChecked(), 1);
  EXPECT_EQ(c->IsChecked(), 0);
  // The member that lost its check asked to be redrawn.
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].code, UINT(LqNotifyInvalidate));
  EXPECT_EQ(host.log[0].a, a->GetHandle());
  // Clicking the checked one leaves the group without a checked member.
  SendObjectMessage(b.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(a->IsChecked() + b->IsChecked() + c->IsChecked(), 0);
  EXPECT_FALSE(LqWindowHandleTable::Instance().FindCheckedInGroup("ibg", nullptr));
  // A destroyed member leaves its group.
  SendObjectMessage(c.get(), WM_LBUTTONUP, 0, 0);
  c.reset();
  EXPECT_FALSE(LqWindowHandleTable::Instance().FindCheckedInGroup("ibg", nullptr));
  // A group of one toggles itself; without a group nothing changes.
  auto alone = Make<CLqImageBtnWnd>(R"(<imgbtn group="ibg_alone"/>)");
  SendObjectMessage(alone.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(alone->IsChecked(), 1);
  SendObjectMessage(alone.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(alone->IsChecked(), 0);
  auto none = Make<CLqImageBtnWnd>(R"(<imgbtn/>)");
  SendObjectMessage(none.get(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(none->IsChecked(), 0);
}

TEST_F(ImageControlTest, GroupMembershipFollowsTheLoadedGroup) {
  auto img = Make<CLqImageWnd>(R"(<img group="first_g"/>)");
  img->ModifyState(LqStateChecked, 0);
  // A later "group" does not move the object; it still leaves "first_g".
  img->SetAttribute("group", "second_g", FALSE);
  CLqWindow* found = nullptr;
  EXPECT_TRUE(LqWindowHandleTable::Instance().FindCheckedInGroup("first_g", &found));
  EXPECT_EQ(found, img.get());
  img.reset();
  EXPECT_FALSE(LqWindowHandleTable::Instance().FindCheckedInGroup("first_g", nullptr));
}

TEST_F(ImageControlTest, ImageButtonIconAndMask) {
  struct Row {
    const char* xml;
    DWORD state;
    POINT iconAt;  // the icon's top-left pixel
    bool mask;
  };
  const Row rows[] = {
      {R"(<imgbtn width="60" height="40" ico="ico16"/>)", 0, {22, 12}, false},
      {R"(<imgbtn width="60" height="40" ico="ico16" ico_top="5"/>)", 0, {22, 5}, false},
      {R"(<imgbtn width="60" height="40" ico="ico16" ico_top="0"/>)", 0, {22, 12}, false},
      {R"(<imgbtn width="60" height="40" ico="ico16" mask="mask60"/>)", 0, {22, 12}, true},
      {R"(<imgbtn width="60" height="40" ico="ico16" mask="mask60"/>)", LqStateHover, {22, 12}, false},
      {R"(<imgbtn width="60" height="40" ico="ico16" mask="mask60"/>)", LqStateChecked, {22, 12}, false},
  };
  for (const Row& r : rows) {
    Canvas canvas(80, 60);
    Painted<CLqImageBtnWnd>(canvas, r.xml, 0, 0, r.state);
    const POINT p = r.iconAt;
    SCOPED_TRACE(r.xml);
    if (r.mask) {
      EXPECT_EQ(canvas.Rgb(p.x + 5, p.y + 5), kMagenta);
      EXPECT_EQ(canvas.Rgb(2, 2), kMagenta);
      continue;
    }
    EXPECT_EQ(canvas.Rgb(p.x, p.y), kYellow);
    EXPECT_EQ(canvas.Rgb(p.x + 15, p.y + 15), kYellow);
    EXPECT_EQ(canvas.Rgb(p.x - 1, p.y), kBlack);
    EXPECT_EQ(canvas.Rgb(p.x + 16, p.y + 15), kBlack);
    EXPECT_EQ(canvas.Rgb(p.x, p.y - 1), kBlack);
  }
  // Without an icon the mask is not drawn either.
  Canvas bare(80, 60);
  Painted<CLqImageBtnWnd>(bare, R"(<imgbtn width="60" height="40" mask="mask60"/>)");
  EXPECT_EQ(bare.Rgb(2, 2), kBlack);
}

TEST_F(ImageControlTest, CaptionIsCentredAndMayOverhang) {
  // A 10-wide button with a caption wider than itself, at "caption_top" 20.
  Canvas canvas(200, 60, 0xFFFFFFFF);
  auto button = Make<CLqImageBtnWnd>(R"(<imgbtn class="ink" width="10" height="40" caption="Wide caption" caption_top="20"/>)");
  Place(button.get(), 95, 0, 200, 60);
  Paint(button.get(), canvas);
  const RECT ink = skintest::InkBounds(canvas, kBlue);
  ASSERT_LT(ink.left, ink.right);
  EXPECT_LT(ink.left, 95);
  EXPECT_GT(ink.right, 105);
  EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 100), 2) << RectText(ink);
  EXPECT_GE(ink.top, 20);
}

TEST(CaptionRectTest, WideFaceCorrection) {
  struct Row {
    UINT format;
    int d, size;
    RECT in, out;
  };
  const Row rows[] = {
      // d = 0, D = 12: up by 3, then at least 16 high.
      {DT_SINGLELINE | DT_CENTER, 0, 12, {0, 20, 50, 30}, {0, 17, 50, 33}},
      // A font one pixel larger: up by 6, at least 19 high.
      {DT_SINGLELINE | DT_CENTER, 1, 12, {0, 20, 50, 30}, {0, 14, 50, 33}},
      // Tall enough: only moved.
      {DT_SINGLELINE, 0, 12, {0, 20, 50, 60}, {0, 17, 50, 57}},
      // Bottom-aligned: up by 2d + 2.
      {DT_BOTTOM | DT_SINGLELINE, 1, 12, {0, 20, 50, 60}, {0, 16, 50, 56}},
      // Vertically centred: unchanged.
      {DT_VCENTER | DT_SINGLELINE, 3, 12, {0, 20, 50, 30}, {0, 20, 50, 30}},
  };
  for (const Row& r : rows) {
    RECT rect = r.in;
    LqAdjustCaptionRect(&rect, r.format, r.d, r.size);
    EXPECT_TRUE(SameRect(rect, r.out)) << r.format << " d " << r.d << ": " << RectText(rect);
  }
}

TEST_F(ImageControlTest, SkinButtonFaceFromItsSkinOrItsStyle) {
  struct Row {
    const char* xml;
    DWORD state;
    DWORD colour;
  };
  const Row rows[] = {
      {R"(<skinbtn skin="strip4"/>)", 0, kRed},
      {R"(<skinbtn skin="strip4"/>)", LqStateHover, kGreen},
      {R"(<skinbtn skin="strip4"/>)", LqStatePressed, kBlue},
      {R"(<skinbtn skin="strip4"/>)", LqStateDisabled | LqStateHover, kWhite},
      // The style's skin when the object names none.
      {R"(<skinbtn class="skinned_btn"/>)", LqStateHover, kGreen},
      {R"(<skinbtn class="skinned_btn"/>)", LqStateDisabled, kWhite},
      {R"(<skinbtn/>)", LqStateHover, kBlack},
  };
  for (const Row& r : rows) {
    Canvas canvas(30, 30);
    auto button = Painted<CLqSkinBtnWnd>(canvas, r.xml, 0, 0, r.state);
    EXPECT_EQ(canvas.Rgb(3, 3), r.colour) << r.xml << " " << r.state;
    EXPECT_EQ(canvas.Rgb(20, 20), kBlack) << r.xml;
  }
  // Its size is the chosen skin's; text is drawn over the face.
  auto own = Make<CLqSkinBtnWnd>(R"(<skinbtn skin="strip4">text</skinbtn>)");
  EXPECT_EQ(Content(own.get()).cx, 12);
  EXPECT_EQ(Content(own.get()).cy, 10);
  EXPECT_STREQ(Make<CLqSkinBtnWnd>(R"(<skinbtn class="skinned_btn"/>)")->ChosenSkin(), "strip4");
  auto labelled = Make<CLqSkinBtnWnd>(R"(<skinbtn class="ink" skin="solid_olive" width="80" height="20">HHH</skinbtn>)");
  Place(labelled.get(), 0, 0, 100, 40);
  Canvas text(100, 40);
  SetBkMode(text, TRANSPARENT);
  Paint(labelled.get(), text);
  EXPECT_GT(skintest::CountInk(text, RECT{0, 0, 80, 20}, kBlue, 0x808000), 5);
  EXPECT_EQ(text.Rgb(79, 19), 0x808000u);
  // Through GDI+ when the style asks for it: centred as the format says.
  auto gdip = Make<CLqSkinBtnWnd>(R"(<skinbtn class="gdip_btn" width="80" height="20">HHH</skinbtn>)");
  Place(gdip.get(), 0, 0, 100, 40);
  Canvas drawn(100, 40, 0xFFFFFFFF);
  Paint(gdip.get(), drawn);
  const RECT ink = skintest::InkBounds(drawn, kBlue);
  ASSERT_LT(ink.left, ink.right);
  EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 40), 2) << RectText(ink);
}

// A face of half-transparent state images from the button's style is
// composited once over what lies below, with the state index, as its own
// skin is; a skin of its own stays over the style's.
TEST_F(ImageControlTest, SkinButtonFacePaintedOnce) {
  struct Row {
    const char* xml;
    DWORD state;
    DWORD colour;  // over black
  };
  const Row rows[] = {
      {R"(<skinbtn class="half_btn"/>)", 0, 0x800000},
      {R"(<skinbtn class="half_btn"/>)", LqStateHover, 0x008000},
      {R"(<skinbtn class="half_btn"/>)", LqStatePressed | LqStateHover, 0x000080},
      {R"(<skinbtn class="half_btn"/>)", LqStateDisabled, 0x808080},
      {R"(<skinbtn skin="halfstrip4"/>)", LqStateHover, 0x008000},
      {R"(<skinbtn class="half_btn" skin="strip4"/>)", LqStateHover, kGreen},
  };
  for (const Row& r : rows) {
    Canvas canvas(30, 30);
    Painted<CLqSkinBtnWnd>(canvas, r.xml, 0, 0, r.state);
    EXPECT_TRUE(Near(canvas.Rgb(3, 3), r.colour, 4)) << r.xml << " " << r.state << ": " << Hex(canvas.Rgb(3, 3));
    EXPECT_EQ(canvas.Rgb(20, 20), kBlack) << r.xml;
  }
}

TEST_F(ImageControlTest, SizedButtonSidesAndMiddle) {
  // 200 wide with "left" 8: the middle skin over the 184 pixels between.
  Canvas canvas(220, 30);
  auto button = Painted<CLqImgbtnsized>(
      canvas, R"(<imgbtnsized skin="solid_teal" skinmid="solid_olive" left="8" width="200" height="20"/>)");
  EXPECT_EQ(button->GetSideWidth(), 8);
  EXPECT_EQ(canvas.Rgb(7, 10), 0x008080u);
  EXPECT_EQ(canvas.Rgb(8, 10), 0x808000u);
  EXPECT_EQ(canvas.Rgb(191, 10), 0x808000u);
  EXPECT_EQ(canvas.Rgb(192, 10), 0x008080u);
  EXPECT_EQ(canvas.Rgb(205, 10), kBlack);
  // The index: pressed 2, hover 1, otherwise 0; a disabled button is 0.
  struct Row {
    DWORD state;
    DWORD colour;
  };
  for (Row r : {Row{0, kRed}, Row{LqStateHover, kGreen}, Row{LqStatePressed | LqStateHover, kBlue},
                Row{LqStateDisabled, kRed}}) {
    Canvas c(30, 30);
    Painted<CLqImgbtnsized>(c, R"(<imgbtnsized skin="strip4"/>)", 0, 0, r.state);
    EXPECT_EQ(c.Rgb(3, 3), r.colour) << r.state;
  }
  auto sized = Make<CLqImgbtnsized>(R"(<imgbtnsized skin="strip4" skinmid="x"/>)");
  EXPECT_EQ(Content(sized.get()).cx, 12);
  EXPECT_STREQ(sized->GetMiddleSkin(), "x");
  EXPECT_TRUE(sized->NeedsRedrawOnState());
}

}  // namespace
