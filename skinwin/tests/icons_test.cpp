// Icons: the program's icon resource at the size asked for, stretched over
// the object; a system icon (the oracle: the same icon drawn by DrawIconEx);
// ids that load nothing; the host's icon handle and who destroys it.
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

namespace {

class IconTest : public ControlTest {};

template <class T>
std::unique_ptr<T> PaintedIcon(Canvas& canvas, const char* xml, int width, int height) {
  auto icon = Make<T>(xml);
  Place(icon.get(), 0, 0, width, height);
  Paint(icon.get(), canvas);
  return icon;
}

bool IsIcon(HICON icon) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return false;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return true;
}

// A new icon of the caller's: the program's 16-pixel red one.
HICON MakeIcon() {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
}

TEST_F(IconTest, ProgramIconAtTheSizeAskedFor) {
  struct Row {
    const char* xml;
    DWORD colour;  // the 16-pixel image is red, the 32-pixel one blue
  };
  const Row rows[] = {
      {R"(<icon src="1" size="32" width="48" height="48"/>)", 0x0000FF},
      {R"(<icon src="1" width="48" height="48"/>)", 0xFF0000},
  };
  for (const Row& r : rows) {
    Canvas canvas(60, 60);
    auto icon = PaintedIcon<CLqIconWnd>(canvas, r.xml, 60, 60);
    ASSERT_NE(icon->GetIcon(), nullptr) << r.xml;
    // Stretched over the whole 48 x 48 rect.
    EXPECT_EQ(canvas.Rgb(0, 0), r.colour) << r.xml;
    EXPECT_EQ(canvas.Rgb(47, 47), r.colour) << r.xml;
    EXPECT_EQ(canvas.Rgb(48, 20), 0u) << r.xml;
  }
  // Its automatic size is ("size", "size"), whatever its text.
  auto sized = Make<CLqIconWnd>(R"(<icon src="1" size="32">a long text</icon>)");
  EXPECT_EQ(Content(sized.get()).cx, 32);
  EXPECT_EQ(Content(sized.get()).cy, 32);
  EXPECT_EQ(ctltest::RectOf(sized.get()).right, 32);
  EXPECT_EQ(Make<CLqIconWnd>("<icon/>")->GetSize(), 16);
}

TEST_F(IconTest, SystemIcon) {
  Canvas canvas(32, 32, 0xFFFFFFFF), expected(32, 32, 0xFFFFFFFF);
  auto icon = PaintedIcon<CLqIconWnd>(canvas, R"(<icon oem="1" src="32516" width="32" height="32"/>)", 32, 32);
  HICON information = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
  ASSERT_NE(information, nullptr);
  EXPECT_EQ(icon->GetIcon(), information);  // shared, not a copy
  DrawIconEx(expected, 0, 0, information, 32, 32, 0, nullptr, DI_NORMAL);
  int differ = 0, drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      differ += canvas.Rgb(x, y) != expected.Rgb(x, y);
      drawn += canvas.Rgb(x, y) != 0xFFFFFF;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(drawn, 50);
  // A shared icon survives the object.
  icon.reset();
  EXPECT_TRUE(IsIcon(information));
}

TEST_F(IconTest, IdsThatLoadNothing) {
  for (const char* xml : {R"(<icon width="16" height="16"/>)", R"(<icon src="77" width="16" height="16"/>)",
                          R"(<icon src="70000" width="16" height="16"/>)",
                          R"(<icon src="70000" oem="1" width="16" height="16"/>)"}) {
    Canvas canvas(20, 20);
    auto icon = PaintedIcon<CLqIconWnd>(canvas, xml, 20, 20);
    EXPECT_EQ(icon->GetIcon(), nullptr) << xml;
    EXPECT_EQ(skintest::CountNear(canvas, RECT{0, 0, 20, 20}, 0, 0), 400) << xml;
  }
}

TEST_F(IconTest, ANewSourceLoadsAtTheNextPaint) {
  auto icon = Make<CLqIconWnd>(R"(<icon width="16" height="16"/>)");
  EXPECT_EQ(icon->GetLoadedId(), -1);
  icon->SetAttribute("src", "1", FALSE);
  EXPECT_EQ(icon->GetIcon(), nullptr);
  Canvas canvas(20, 20);
  Place(icon.get(), 0, 0, 20, 20);
  Paint(icon.get(), canvas);
  EXPECT_EQ(icon->GetLoadedId(), 1);
  ASSERT_NE(icon->GetIcon(), nullptr);
  EXPECT_EQ(canvas.Rgb(8, 8), 0xFF0000u);
  // The icon it loaded from the program is its own: destroyed with it.
  HICON held = icon->GetIcon();
  icon.reset();
  EXPECT_FALSE(IsIcon(held));
}

TEST_F(IconTest, HostIconHandles) {
  struct Row {
    const char* format;
    bool ownsAtEnd;
  };
  const Row rows[] = {
      {R"(<hicon autodel="1" handle="%u" width="20" height="20"/>)", true},
      {R"(<hicon handle="%u" autodel="1" width="20" height="20"/>)", true},  // the order does not matter
      {R"(<hicon autodel="2" handle="%u" width="20" height="20"/>)", false},
      {R"(<hicon handle="%u" width="20" height="20"/>)", false},
  };
  for (const Row& r : rows) {
    HICON icon = MakeIcon();
    ASSERT_TRUE(IsIcon(icon));
    platform::CStringA xml;
    xml.Format(r.format, unsigned(UINT_PTR(icon)));
    auto object = Make<CLqHIcon>(xml);
    EXPECT_EQ(object->GetIcon(), icon) << xml.GetString();
    Canvas canvas(20, 20);
    Place(object.get(), 0, 0, 20, 20);
    Paint(object.get(), canvas);
    EXPECT_EQ(canvas.Rgb(19, 19), 0xFF0000u) << xml.GetString();  // stretched to the rect
    object.reset();
    EXPECT_EQ(IsIcon(icon), !r.ownsAtEnd) << xml.GetString();
    if (!r.ownsAtEnd) DestroyIcon(icon);
  }
  // A new "handle" replaces an owned icon and destroys it.
  HICON first = MakeIcon(), second = MakeIcon();
  platform::CStringA xml;
  xml.Format(R"(<hicon autodel="1" handle="%u" width="20" height="20"/>)", unsigned(UINT_PTR(first)));
  auto object = Make<CLqHIcon>(xml);
  platform::CStringA value;
  value.Format("%u", unsigned(UINT_PTR(second)));
  object->SetAttribute("handle", value, FALSE);
  EXPECT_FALSE(IsIcon(first));
  EXPECT_TRUE(IsIcon(second));
  object.reset();
  EXPECT_FALSE(IsIcon(second));
  // A number that is no icon draws nothing.
  auto bogus = Make<CLqHIcon>(R"(<hicon handle="12345" width="20" height="20"/>)");
  Canvas canvas(20, 20);
  Place(bogus.get(), 0, 0, 20, 20);
  Paint(bogus.get(), canvas);
  EXPECT_EQ(skintest::CountNear(canvas, RECT{0, 0, 20, 20}, 0, 0), 400);
}

TEST(PointerTextTest, DecimalNumbersOfPointerWidth) {
  EXPECT_EQ(LqStrToUIntPtr("12345"), UINT_PTR(12345));
  EXPECT_EQ(LqStrToUIntPtr("  42x"), UINT_PTR(42));
  EXPECT_EQ(LqStrToUIntPtr("x"), UINT_PTR(0));
  EXPECT_EQ(LqStrToUIntPtr(nullptr), UINT_PTR(0));
  if (sizeof(UINT_PTR) == 8) {
    EXPECT_EQ(LqStrToUIntPtr("81985529216486895"), UINT_PTR(0x123456789ABCDEFULL));
  }
}

}  // namespace
