// The image variants: a GDI+ image held by the host, a picture file and one
// cell of it, a skin in gray levels, a translucent cell and a turned cell,
// read back from a DIB.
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
using skintest::Near;
using skintest::RectText;
using skintest::SameRect;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

class ImageVariantTest : public ControlTest {};

template <class T>
std::unique_ptr<T> PaintedImage(Canvas& canvas, const char* xml) {
  auto image = Make<T>(xml);
  Place(image.get(), 0, 0, canvas.width(), canvas.height());
  Paint(image.get(), canvas);
  return image;
}

TEST_F(ImageVariantTest, ImageFromTheHostsMemory) {
  // The pool's image of the 20 x 10 halves (red, blue), drawn whole into
  // a 40 x 20 object.
  lqgdip::CImage* image = LoadPngImage(2005);
  ASSERT_TRUE(image && image->IsDecoded());
  platform::CStringA xml;
  xml.Format(R"(<memimage mempointer="%u" width="40" height="20"/>)", UINT_PTR(image->Get()));
  Canvas canvas(50, 30);
  auto mem = PaintedImage<CLqMemoryImage>(canvas, xml);
  EXPECT_EQ(mem->GetImage(), image->Get());
  EXPECT_EQ(canvas.Rgb(2, 2), kRed);
  EXPECT_EQ(canvas.Rgb(18, 17), kRed);
  EXPECT_EQ(canvas.Rgb(22, 2), kBlue);
  EXPECT_EQ(canvas.Rgb(37, 17), kBlue);
  EXPECT_EQ(canvas.Rgb(45, 10), 0u);
  // Without an address nothing is drawn.
  Canvas empty(50, 30);
  PaintedImage<CLqMemoryImage>(empty, R"(<memimage width="40" height="20"/>)");
  EXPECT_EQ(skintest::CountNear(empty, RECT{0, 0, 50, 30}, 0, 0), 1500);
}

TEST_F(ImageVariantTest, PictureFileAndItsCells) {
  skintest::ScratchFolder folder;
  folder.Put(L"cells.png", ctltest::ResourceBytes(2111, L"PNG"));  // 120 x 30: red, green, blue, yellow
  platform::CStringW path;
  path.Format(L"%s\\cells.png", folder.Path());
  const platform::CStringA utf8 = platform::WideToUtf8(path);
  struct Row {
    const char* attributes;
    RECT source;
    DWORD left, right;  // colours at the object's left and right
  };
  const Row rows[] = {
      {R"(subwidth="30" sub="5")", {30, 0, 60, 30}, kGreen, kGreen},   // 5 mod 4 = 1
      {R"(subwidth="60" sub="5")", {60, 0, 120, 30}, kBlue, kYellow},  // 5 mod 2 = 1
      {R"(subwidth="61" sub="1")", {0, 0, 120, 30}, kRed, kYellow},    // one cell: the whole image
      {R"(sub="3")", {0, 0, 120, 30}, kRed, kYellow},
      {R"(subwidth="30" sub="-1")", {90, 0, 120, 30}, kYellow, kYellow},  // counted from the end
  };
  for (const Row& r : rows) {
    platform::CStringA xml;
    xml.Format(R"(<storageimage filepath="%s" %s width="40" height="20"/>)", utf8.GetString(), r.attributes);
    Canvas canvas(50, 30);
    auto image = PaintedImage<CLqStorageImage>(canvas, xml);
    EXPECT_TRUE(SameRect(image->SourceRect(120, 30), r.source)) << r.attributes << RectText(image->SourceRect(120, 30));
    EXPECT_EQ(canvas.Rgb(1, 10), r.left) << r.attributes;
    EXPECT_EQ(canvas.Rgb(38, 10), r.right) << r.attributes;
  }
  auto image = Make<CLqStorageImage>(R"(<storageimage filepath="x" subwidth="30" sub="2"/>)");
  EXPECT_EQ(lstrcmpW(image->GetFilePath(), L"x"), 0);
  EXPECT_EQ(image->GetCellWidth(), 30);
  EXPECT_EQ(image->GetCellIndex(), 2);
}

TEST_F(ImageVariantTest, PictureFileIsReadAtEveryPaint) {
  platform::CStringW path;
  {
    skintest::ScratchFolder folder;
    folder.Put(L"cells.png", ctltest::ResourceBytes(2111, L"PNG"));
    path.Format(L"%s\\cells.png", folder.Path());
    platform::CStringA xml;
    xml.Format(R"(<storageimage filepath="%s" width="40" height="20"/>)", platform::WideToUtf8(path).GetString());
    auto image = Make<CLqStorageImage>(xml);
    Place(image.get(), 0, 0, 50, 30);
    Canvas first(50, 30);
    Paint(image.get(), first);
    EXPECT_EQ(first.Rgb(1, 10), kRed);
    folder.Put(L"cells.png", "not a picture");
    Canvas second(50, 30);
    Paint(image.get(), second);
    EXPECT_EQ(skintest::CountNear(second, RECT{0, 0, 50, 30}, 0, 0), 1500);
  }
  EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  platform::CStringA missing;
  missing.Format(R"(<storageimage filepath="%s" width="40" height="20"/>)", platform::WideToUtf8(path).GetString());
  Canvas none(50, 30);
  PaintedImage<CLqStorageImage>(none, missing);
  EXPECT_EQ(skintest::CountNear(none, RECT{0, 0, 50, 30}, 0, 0), 1500);
}

TEST_F(ImageVariantTest, GrayOnRequest) {
  Canvas gray(10, 10), colour(10, 10), none(10, 10);
  auto image = PaintedImage<CLqImgGray>(gray, R"(<imggray skin="tan" gray="1"/>)");
  EXPECT_TRUE(SameRect(ctltest::RectOf(image.get()), RECT{0, 0, 4, 4}));  // the skin's size
  // (200 x 30 + 100 x 59 + 50 x 11) / 100 = 124 in every channel.
  EXPECT_TRUE(Near(gray.Rgb(1, 1), 0x7C7C7C, 1)) << Hex(gray.Rgb(1, 1));
  PaintedImage<CLqImgGray>(colour, R"(<imggray skin="tan" gray="0"/>)");
  EXPECT_EQ(colour.Rgb(1, 1), 0xC86432u);
  // A skin kind without gray drawing draws nothing.
  PaintedImage<CLqImgGray>(none, R"(<imggray skin="solid_teal" gray="1" width="8" height="8"/>)");
  EXPECT_EQ(skintest::CountNear(none, RECT{0, 0, 10, 10}, 0, 0), 100);
  EXPECT_EQ(image->GetGray(), 1);
}

TEST_F(ImageVariantTest, TranslucentCell) {
  Canvas canvas(20, 20);
  auto image = PaintedImage<CLqImageEx>(canvas, R"(<imgex skin="strip4" alpha="128" sub="2"/>)");
  EXPECT_EQ(Content(image.get()).cx, 12);
  EXPECT_EQ(Content(image.get()).cy, 10);
  // The third cell (blue) at half opacity over black.
  EXPECT_TRUE(Near(canvas.Rgb(5, 5), 0x000080, 2)) << Hex(canvas.Rgb(5, 5));
  EXPECT_EQ(canvas.Rgb(15, 15), 0u);
  Canvas opaque(20, 20);
  PaintedImage<CLqImageEx>(opaque, R"(<imgex skin="strip4" sub="1"/>)");
  EXPECT_EQ(opaque.Rgb(5, 5), kGreen);
  EXPECT_EQ(Make<CLqImageEx>("<imgex/>")->GetAlpha(), 255);
}

TEST_F(ImageVariantTest, TurnedCell) {
  struct Row {
    const char* xml;
    POINT red, blue;
  };
  const Row rows[] = {
      // The 20 x 10 halves (red left, blue right) in a 20 x 20 object.
      {R"(<imgrotale skin="halves" width="20" height="20"/>)", {3, 10}, {16, 10}},
      // A quarter clockwise: red on top.
      {R"(<imgrotale skin="halves" angle="90" width="20" height="20"/>)", {10, 3}, {10, 16}},
      {R"(<imgrotale skin="halves" angle="180" width="20" height="20"/>)", {16, 10}, {3, 10}},
      {R"(<imgrotale skin="halves" angle="-90" width="20" height="20"/>)", {10, 16}, {10, 3}},
  };
  for (const Row& r : rows) {
    Canvas canvas(30, 30);
    PaintedImage<CLqImageRotale>(canvas, r.xml);
    EXPECT_EQ(canvas.Rgb(r.red.x, r.red.y), kRed) << r.xml;
    EXPECT_EQ(canvas.Rgb(r.blue.x, r.blue.y), kBlue) << r.xml;
    EXPECT_EQ(canvas.Rgb(25, 25), 0u) << r.xml;
  }
  // One cell of a strip; another skin kind is not turned.
  Canvas cell(30, 30), other(30, 30);
  auto turned = PaintedImage<CLqImageRotale>(cell, R"(<imgrotale skin="strip4" sub="2" angle="45"/>)");
  EXPECT_EQ(turned->GetAngle(), 45);
  EXPECT_EQ(Content(turned.get()).cx, 12);
  EXPECT_EQ(cell.Rgb(6, 5), kBlue);
  EXPECT_EQ(skintest::CountNear(cell, RECT{0, 0, 30, 30}, kRed, 60), 0);
  PaintedImage<CLqImageRotale>(other, R"(<imgrotale skin="solid_teal" angle="90" width="20" height="20"/>)");
  EXPECT_EQ(skintest::CountNear(other, RECT{0, 0, 30, 30}, 0, 0), 900);
}

}  // namespace
