// The skin map from skin XML: every kind's attributes as loaded, the
// factory's tags, first definitions winning, elements skipped, and images
// loaded only at the first lookup.
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "skinwin/tests/test_support.h"

using skintest::SkinFrom;

namespace {

class SkinMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSkinMap(LqSkinXmlId)); }

  // The map's skin of the name as its class (loaded, as every lookup).
  template <class T>
  static T* Peek(const char* name) {
    return dynamic_cast<T*>(LqSkinMap::FindSkin(name));
  }
};

TEST_F(SkinMapTest, FactoryTagsInOrder) {
  const struct {
    const char* tag;
    const char* answer;  // the made skin's tag, or null
  } rows[] = {
      {"imglst", "imglst"},     {"imgframe", "imgframe"}, {"button", "button"},     {"imghorzex", "imghorzex"},
      {"gradation", "gradation"}, {"png", "png"},       {"jpg", "jpg"},           {"skinpng", "skinpng"},
      {"skinjpg", "skinjpg"},   {"bitmap", nullptr},      {"PNG", nullptr},         {"", nullptr},
      {"png ", nullptr},
  };
  for (const auto& row : rows) {
    std::unique_ptr<CLqSkinBase> skin(CreateSkinForTag(row.tag));
    if (!row.answer) {
      EXPECT_EQ(skin, nullptr) << row.tag;
      continue;
    }
    ASSERT_NE(skin, nullptr) << row.tag;
    EXPECT_STREQ(skin->GetTagName(), row.answer);
    EXPECT_TRUE(skin->MatchTag(row.answer));
    EXPECT_FALSE(skin->IsLoaded());
  }
  EXPECT_EQ(CreateSkinForTag(nullptr), nullptr);
}

TEST_F(SkinMapTest, WhatTheMapHolds) {
  LqSkinMap& map = LqSkinMap::Instance();
  // 21 elements: the jpg of a taken name, the bitmaps and the element
  // without a name add nothing.
  EXPECT_EQ(map.Count(), 17u);
  for (const char* name : {"dlg_btn_close", "vorn_scroll_bg", "png_all", "png_missing", "later", "il", "il_badmode",
                           "frame", "frame_badpart", "common_btn", "flat_btn", "horz", "tipbg", "grad_baddir",
                           "jpg_all", "normal_png", "normal_jpg"})
    EXPECT_TRUE(map.Contains(name)) << name;
  EXPECT_FALSE(map.Contains("as_bitmap"));
  EXPECT_EQ(LqSkinMap::FindSkin("dlg_shadow"), nullptr);
  EXPECT_EQ(LqSkinMap::FindSkin("DLG_BTN_CLOSE"), nullptr);
  EXPECT_EQ(LqSkinMap::FindSkin(nullptr), nullptr);
  // The first definition wins: a png, not the jpg of the same name; a
  // name whose first element had an unknown tag is defined by the next.
  EXPECT_STREQ(LqSkinMap::FindSkin("dlg_btn_close")->GetTagName(), "png");
  auto* later = dynamic_cast<CLqPngSkin*>(LqSkinMap::FindSkin("later"));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->GetSettings().source, 2005);
}

TEST_F(SkinMapTest, PngSkinTakesThePoolImage) {
  auto skin = SkinFrom(R"(<png src="2005"/>)");
  auto* png = dynamic_cast<CLqPngSkin*>(skin.get());
  ASSERT_NE(png, nullptr);
  EXPECT_FALSE(png->IsLoaded());
  EXPECT_EQ(png->GetImage(), nullptr);
  EXPECT_TRUE(png->EnsureLoaded());
  EXPECT_EQ(png->GetImage(), LoadPngImage(2005));  // the pool's, shared
  SIZE size = png->GetSkinSize();
  EXPECT_EQ(size.cx, 20);
  EXPECT_EQ(size.cy, 10);
  auto* close = dynamic_cast<CLqPngSkin*>(LqSkinMap::FindSkin("dlg_btn_close"));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->IsLoaded());
  EXPECT_EQ(close->GetImage(), LoadPngImage(2001));
  EXPECT_EQ(close->GetSkinSize().cx, 12);  // one state image
}

TEST_F(SkinMapTest, NoImageBeforeTheFirstLookup) {
  // The pool may only be reset while no skin holds its images.
  EXPECT_FALSE(LoadSkinMap(59999));  // no such resource: the map is empty
  EXPECT_EQ(LqSkinMap::Instance().Count(), 0u);
  ResetPngPool();
  ASSERT_TRUE(LoadSkinMap(LqSkinXmlId));
  EXPECT_EQ(LqPngPool::Instance().Count(), 0u);
  ASSERT_NE(LqSkinMap::FindSkin("dlg_btn_close"), nullptr);
  EXPECT_EQ(LqPngPool::Instance().Count(), 1u);
  LqSkinMap::FindSkin("dlg_btn_close");
  EXPECT_EQ(LqPngPool::Instance().Count(), 1u);
  // A skin whose resource is missing still counts as loaded, with an image
  // of size 0 that the pool keeps, so the id is not looked for again.
  CLqSkinBase* missing = LqSkinMap::FindSkin("png_missing");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->IsLoaded());
  EXPECT_EQ(missing->GetSkinSize().cy, 0);
  EXPECT_EQ(LqPngPool::Instance().Count(), 2u);
}

TEST_F(SkinMapTest, TextsThatAddNothing) {
  EXPECT_TRUE(LoadSkinMap(60010));  // a text whose root is not "skins"
  EXPECT_EQ(LqSkinMap::Instance().Count(), 0u);
  EXPECT_TRUE(LoadSkinMap(60011));  // a text that does not parse
  EXPECT_EQ(LqSkinMap::Instance().Count(), 0u);
}

// Each kind's attributes as its element set them.
TEST_F(SkinMapTest, AttributesOfEveryKind) {
  {
    auto* s = Peek<CLqPngSkin>("png_all");
    ASSERT_NE(s, nullptr);
    const LqSliceSettings& v = s->GetSettings();
    EXPECT_EQ(v.source, 2003);
    EXPECT_EQ(v.stateWidth, 1);
    EXPECT_EQ(v.sourceLeft, 2);
    EXPECT_EQ(v.sourceTop, 3);
    EXPECT_EQ(v.marginLeft, 4);
    EXPECT_EQ(v.marginRight, 5);
    EXPECT_EQ(v.marginTop, 6);
    EXPECT_EQ(v.marginBottom, 7);
    EXPECT_EQ(v.middleTile, 1);
    EXPECT_EQ(s->GetFlip(), 1);
    EXPECT_EQ(s->GetFlipType(), 6);
    EXPECT_FALSE(s->IgnoresState());
  }
  {
    // "part" is no attribute of a png skin; the rest of the element loads.
    auto* s = Peek<CLqPngSkin>("vorn_scroll_bg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSettings().source, 2003);
    EXPECT_EQ(s->GetSettings().sourceTop, 3);
    EXPECT_TRUE(s->IgnoresState());
    EXPECT_EQ(s->SetAttribute("part", "top", FALSE), E_FAIL);
  }
  {
    auto* s = Peek<CLqImageSkin>("il");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetSource(), "12");
    EXPECT_EQ(s->GetMode(), LqImageColorKey);
    EXPECT_EQ(s->GetKeyColor(), RGB(0, 0xFF, 0));
    EXPECT_EQ(s->GetStateWidth(), 16);
    EXPECT_EQ(s->GetStretchX(), 5);
    EXPECT_EQ(s->GetStretchY(), 6);
    EXPECT_EQ(s->GetSkinSize().cx, 5);  // both stretch sizes set
    EXPECT_EQ(s->GetSkinSize().cy, 6);
    EXPECT_EQ(Peek<CLqImageSkin>("il_badmode")->GetMode(), LqImageCopy);
  }
  {
    auto* s = Peek<CLqSkinImgFrame>("frame");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetLeft(), 4);
    EXPECT_EQ(s->GetTop(), 4);
    EXPECT_EQ(s->GetCenterColor(), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(s->GetPartMask(), 0x07);
    EXPECT_STREQ(s->GetImage().GetSource(), "11");  // the held image-list skin took "src"
    EXPECT_EQ(s->GetImage().GetMode(), LqImageCopy);
    EXPECT_EQ(s->GetSkinSize().cx, 0);
    EXPECT_EQ(Peek<CLqSkinImgFrame>("frame_badpart")->GetPartMask(), LqPartAll);
  }
  {
    auto* s = Peek<CLqSkinButton>("common_btn");
    ASSERT_NE(s, nullptr);
    const auto& c = s->GetColors();
    EXPECT_EQ(c.border, RGB(0x7D, 0x9E, 0xBC));
    EXPECT_EQ(c.bg, RGB(0xFB, 0xFC, 0xFD));
    EXPECT_EQ(c.up, RGB(0xFE, 0xFE, 0xFE));
    EXPECT_EQ(c.down, RGB(0xC6, 0xE2, 0xFD));
    EXPECT_EQ(c.upHover, RGB(0xFE, 0xFE, 0xFE));
    EXPECT_EQ(c.downHover, RGB(0xDB, 0xED, 0xFE));
    EXPECT_EQ(c.upPush, RGB(0xC6, 0xE2, 0xFD));
    EXPECT_EQ(c.downPush, RGB(0xFE, 0xFE, 0xFE));
    EXPECT_EQ(s->GetUseBorder(), 1);
    EXPECT_FALSE(s->IgnoresState());
    // Defaults.
    auto* flat = Peek<CLqSkinButton>("flat_btn");
    EXPECT_EQ(flat->GetUseBorder(), 0);
    EXPECT_EQ(flat->GetColors().bg, RGB(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(flat->GetColors().border, RGB(0x70, 0x70, 0x70));
    EXPECT_EQ(flat->GetColors().upPush, RGB(0xCE, 0xCE, 0xCE));
    EXPECT_EQ(flat->GetColors().down, RGB(0xD6, 0xD6, 0xD6));
    EXPECT_EQ(flat->GetColors().downHover, RGB(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(flat->GetColors().downPush, RGB(0xC0, 0xC0, 0xC0));
  }
  {
    auto* s = Peek<CLqSkinImgHorzExtend>("horz");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetLeft(), 3);
    EXPECT_EQ(s->GetImage().GetStateWidth(), 8);
    SIZE size = s->GetSkinSize();
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 4);  // the bitmap's height
    EXPECT_FALSE(s->IgnoresState());
  }
  {
    auto* s = Peek<CLqSkinGradation>("tipbg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetFrom(), RGB(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(s->GetTo(), RGB(0xE4, 0xE5, 0xF0));
    EXPECT_EQ(s->GetDirection(), 1);
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_TRUE(s->IgnoresState());
    auto* bad = Peek<CLqSkinGradation>("grad_baddir");
    EXPECT_EQ(bad->GetDirection(), 0);
    EXPECT_EQ(bad->GetSize(), 20);
  }
  {
    auto* s = Peek<CLqJpgSkin>("jpg_all");
    ASSERT_NE(s, nullptr);
    const LqSliceSettings& v = s->GetSettings();
    EXPECT_EQ(v.source, 3001);
    EXPECT_EQ(v.stateWidth, 20);
    EXPECT_EQ(v.sourceLeft, 1);
    EXPECT_EQ(v.sourceTop, 2);
    EXPECT_EQ(v.marginLeft, 3);
    EXPECT_EQ(v.marginRight, 4);
    EXPECT_EQ(v.marginTop, 0);  // not a jpg attribute
    EXPECT_EQ(s->SetAttribute("margin_top", "9", FALSE), E_FAIL);
  }
  {
    auto* s = Peek<CLqNormalPngSkin>("normal_png");
    ASSERT_NE(s, nullptr);
    const LqSliceSettings& v = s->GetSettings();
    EXPECT_EQ(v.source, 2005);  // an id no other test puts in the skin bitmap pool
    EXPECT_EQ(v.stateWidth, 2);
    EXPECT_EQ(v.sourceLeft, 1);
    EXPECT_EQ(v.sourceTop, 2);
    EXPECT_EQ(v.marginLeft, 3);
    EXPECT_EQ(v.marginRight, 4);
    EXPECT_EQ(v.marginTop, 5);
    EXPECT_EQ(v.marginBottom, 6);
    EXPECT_EQ(v.middleTile, 1);
    EXPECT_STREQ(s->GetFile(), "data\\skin\\a.png");
    EXPECT_STREQ(s->GetAlphaKey(), "key_a");
    // Without the override file the key gives 255, whatever "alpha" said.
    EXPECT_EQ(s->GetAlpha(), 255);
    auto* j = Peek<CLqNormalJPGSkin>("normal_jpg");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->GetAlpha(), 77);  // the jpg kind reads no override
  }
}

// Setters answer by the chain's rules: S_OK, S_FALSE for the image-list
// stretch sizes, E_FAIL for names and enumerated values no class knows.
TEST_F(SkinMapTest, SetterAnswers) {
  const struct {
    const char* xml;
    const char* name;
    const char* value;
    HRESULT answer;
  } rows[] = {
      {"<imglst/>", "src", "12", S_OK},         {"<imglst/>", "mode", "alpha", S_OK},
      {"<imglst/>", "mode", "Alpha", E_FAIL},   {"<imglst/>", "maskcolor", "FF00FF", S_OK},
      {"<imglst/>", "stretch-x", "3", S_FALSE}, {"<imglst/>", "stretch-y", "3", S_FALSE},
      {"<imglst/>", "left", "3", E_FAIL},       {"<imgframe/>", "stretch-x", "3", S_FALSE},
      {"<imgframe/>", "part", "right", S_OK},   {"<imgframe/>", "part", "Right", E_FAIL},
      {"<imgframe/>", "crbg", "000000", S_OK},  {"<imghorzex/>", "left", "2", S_OK},
      {"<imghorzex/>", "top", "2", E_FAIL},     {"<imghorzex/>", "mode", "mask", S_OK},
      {"<button/>", "bgdownpush", "000000", S_OK}, {"<button/>", "useborder", "0", S_OK},
      {"<button/>", "src", "1", E_FAIL},        {"<gradation/>", "direction", "horz", S_OK},
      {"<gradation/>", "size", "2", S_OK},      {"<gradation/>", "from", "000000", S_OK},
      {"<png/>", "fliptype", "2", S_OK},        {"<png/>", "middle_tile", "1", S_OK},
      {"<png/>", "name", "x", E_FAIL},          {"<jpg/>", "middle_tile", "1", E_FAIL},
      {"<skinpng/>", "extern_alpha_key", "k", S_OK}, {"<skinjpg/>", "file", "f.jpg", S_OK},
      {"<skinjpg/>", "fliptype", "1", E_FAIL},
  };
  for (const auto& row : rows) {
    auto skin = SkinFrom(row.xml);
    ASSERT_NE(skin, nullptr) << row.xml;
    EXPECT_EQ(skin->SetAttribute(row.name, row.value, FALSE), row.answer) << row.xml << " " << row.name;
  }
}

}  // namespace
