// The child factory: every built-in tag makes its own class, in the fixed
// order; "tab" only inside a tab control; other tags go to the custom
// creator, which reaches nested dialog containers only.
#include <windows.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/controls_support.h"

namespace {

template <class T>
bool IsA(CLqWindow* object) {
  return dynamic_cast<T*>(object) != nullptr && typeid(*object) == typeid(T);
}

TEST(ChildFactoryTest, EveryBuiltInTagMakesItsClass) {
  struct Row {
    const char* tag;
    bool (*is)(CLqWindow*);
  };
  const Row rows[] = {
      {"dlg", &IsA<CLqDialog>},
      {"text", &IsA<CLqStatic>},
      {"button", &IsA<CLqButton>},
      {"img", &IsA<CLqImageWnd>},
      {"imgbg", &IsA<CLqImageBg>},
      {"scrollimg", &IsA<CLqImageScroll>},
      {"progress", &IsA<CLqProgress>},
      {"progressex", &IsA<CLqProgressEx>},
      {"imgbtn", &IsA<CLqImageBtnWnd>},
      {"skinbtn", &IsA<CLqSkinBtnWnd>},
      {"realwnd", &IsA<CLqRealWnd>},
      {"realwnd2", &IsA<CLqRealWnd2>},
      {"hr", &IsA<CLqLine>},
      {"check", &IsA<CLqCheckBox>},
      {"icon", &IsA<CLqIconWnd>},
      {"tabctrl", &IsA<CLqTabCtrl>},
      {"radio", &IsA<CLqRadioBox>},
      {"customradio", &IsA<CLqSelfDefineRadioBox>},
      {"richtext", &IsA<CLqRichText>},
      {"link", &IsA<CLqLink>},
      {"memimage", &IsA<CLqMemoryImage>},
      {"storageimage", &IsA<CLqStorageImage>},
      {"imgbtnsized", &IsA<CLqImgbtnsized>},
      {"imggray", &IsA<CLqImgGray>},
      {"imgex", &IsA<CLqImageEx>},
      {"imgrotale", &IsA<CLqImageRotale>},
      {"slider", &IsA<LqSlider>},
      {"dlgbtn", &IsA<CLqDialogButton>},
      {"hicon", &IsA<CLqHIcon>},
  };
  CLqPanel panel;
  for (const Row& r : rows) {
    std::unique_ptr<CLqWindow> made(panel.CreateChildForTag(r.tag));
    ASSERT_NE(made, nullptr) << r.tag;
    EXPECT_TRUE(r.is(made.get())) << r.tag << " made " << typeid(*made).name();
    EXPECT_STREQ(made->GetTagName(), r.tag);
    EXPECT_TRUE(made->MatchTag(r.tag));
  }
  // Tags compare exactly; "tab" is the tab control's alone.
  for (const char* tag : {"Text", "tab", "br", "", "richtext "}) {
    std::unique_ptr<CLqWindow> made(panel.CreateChildForTag(tag));
    EXPECT_EQ(made, nullptr) << tag;
  }
}

TEST(ChildFactoryTest, TheCustomCreatorReachesDialogContainersOnly) {
  skintest::LeafCreator creator;
  auto outer = skintest::LoadContainer<CLqDialog>(R"(<dlg><mine id="1"/><dlg id="2"><mine id="3"/></dlg>
      <tabctrl id="4"><tab><mine id="5"/></tab></tabctrl><text id="6"/><tab id="7"/></dlg>)", &creator);
  ASSERT_NE(outer->FindChildByCmdId(1), nullptr);
  EXPECT_STREQ(outer->FindChildByCmdId(1)->GetTagName(), "mine");
  EXPECT_NE(outer->FindChildByCmdId(3), nullptr);
  // The tab control and its pages do not know the creator.
  EXPECT_EQ(outer->FindChildByCmdId(5), nullptr);
  EXPECT_NE(outer->FindChildByCmdId(4), nullptr);
  EXPECT_TRUE(IsA<CLqStatic>(outer->FindChildByCmdId(6)));
  // A "tab" outside a tab control is the creator's.
  EXPECT_STREQ(outer->FindChildByCmdId(7)->GetTagName(), "tab");
  EXPECT_EQ(creator.asked, (std::vector<std::string>{"mine", "mine", "tab"}));
}

}  // namespace
