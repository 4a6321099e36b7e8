// The skins drawn with plain GDI, into a 32-bit DIB and read back: the
// bitmap holder's three modes and state images, the image-list, frame and
// horizontal-extend skins, the drawn button face and the gradient; the
// bitmap pool's sources.
#include <windows.h>
#include <shlwapi.h>

#include <string>
#include <tuple>
#include <vector>

#include "skinwin/tests/test_support.h"

using platform::CStringW;
using skintest::Canvas;
using skintest::Near;
using skintest::ScratchFolder;
using skintest::SkinFrom;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr DWORD kYellow = 0xFFFF00, kCyan = 0x00FFFF, kMagenta = 0xFF00FF, kGround = 0x123456;

// A canvas of the ground colour, compared by colour only (GDI raster
// operations are free to write the fourth byte).
struct Ground : Canvas {
  Ground(int w, int h) : Canvas(w, h, 0xFF000000 | kGround) {}
};

TEST(LqImageTest, WholeBitmapOrOneStateImage) {
  HBITMAP strip = LqBmpPool::Instance().Lookup(12);  // 16-pixel red, green, blue
  ASSERT_NE(strip, nullptr);
  CLqImage image;
  image.Attach(strip);
  BITMAP bm = image.GetBitmapInfo();
  EXPECT_EQ(bm.bmWidth, 48);
  EXPECT_EQ(bm.bmHeight, 8);
  {
    Ground canvas(60, 10);
    EXPECT_FALSE(image.Draw(canvas, 0, 0, 2));  // no state width: only -1 draws
    EXPECT_EQ(canvas.Rgb(5, 5), kGround);
    EXPECT_TRUE(image.Draw(canvas, 0, 0, -1));
    EXPECT_EQ(canvas.Rgb(0, 0), kRed);
    EXPECT_EQ(canvas.Rgb(20, 4), kGreen);
    EXPECT_EQ(canvas.Rgb(47, 7), kBlue);
    EXPECT_EQ(canvas.Rgb(48, 4), kGround);
  }
  image.SetStateWidth(16);
  {
    Ground canvas(30, 10);
    EXPECT_TRUE(image.Draw(canvas, 2, 1, 2));  // the column from x = 32
    EXPECT_EQ(canvas.Rgb(2, 1), kBlue);
    EXPECT_EQ(canvas.Rgb(17, 8), kBlue);
    EXPECT_EQ(canvas.Rgb(18, 4), kGround);
    EXPECT_EQ(canvas.Rgb(1, 4), kGround);
  }
  {
    // Stretched and part draws add the state image's offset too.
    Ground canvas(30, 10);
    EXPECT_TRUE(image.StretchDraw(canvas, 0, 0, 30, 10, 0, 0, 16, 8, SRCCOPY, 1));
    EXPECT_EQ(canvas.Rgb(29, 9), kGreen);
    EXPECT_TRUE(image.PartDraw(canvas, 0, 0, 4, 4, 12, 0, SRCCOPY, 1));  // x 28-31: green, blue
    EXPECT_EQ(canvas.Rgb(3, 3), kGreen);
    EXPECT_TRUE(image.PartDraw(canvas, 0, 0, 8, 4, 12, 0, SRCCOPY, 1));
    EXPECT_EQ(canvas.Rgb(5, 0), kBlue);
  }
  CLqImage empty;
  Ground canvas(4, 4);
  EXPECT_FALSE(empty.Draw(canvas, 0, 0, -1));
  EXPECT_FALSE(empty.StretchDraw(canvas, 0, 0, 4, 4, 0, 0, 4, 4, SRCCOPY, -1));
}

TEST(LqImageTest, ColourKey) {
  HBITMAP keyed = LqBmpPool::Instance().Lookup(13);  // magenta, green square 2-5
  ASSERT_NE(keyed, nullptr);
  CLqImage image;
  image.Attach(keyed);
  image.SetMode(LqImageColorKey);
  Ground canvas(20, 10);
  EXPECT_TRUE(image.Draw(canvas, 0, 0, -1));
  EXPECT_EQ(canvas.Rgb(0, 0), kGround);
  EXPECT_EQ(canvas.Rgb(7, 7), kGround);
  EXPECT_EQ(canvas.Rgb(2, 2), kGreen);
  EXPECT_EQ(canvas.Rgb(5, 5), kGreen);
  // Stretched to twice the size, still keyed.
  EXPECT_TRUE(image.StretchDraw(canvas, 10, 0, 10, 10, 0, 0, 5, 5, SRCCOPY, -1));
  EXPECT_EQ(canvas.Rgb(10, 0), kGround);
  EXPECT_EQ(canvas.Rgb(19, 9), kGreen);
  // The target's colours are put back.
  EXPECT_EQ(GetTextColor(canvas), RGB(0, 0, 0));
  SetTextColor(canvas, RGB(1, 2, 3));
  image.Draw(canvas, 0, 0, -1);
  EXPECT_EQ(GetTextColor(canvas), RGB(1, 2, 3));
}

TEST(LqImageTest, PerPixelAlpha) {
  // From the bitmap resource: blue at alpha 128, not premultiplied, over
  // white: (0 x 128 + 255 x 127) / 255 = 127 in red and green.
  HBITMAP resource = LqBmpPool::Instance().Lookup(14);
  ASSERT_NE(resource, nullptr);
  CLqImage fromResource;
  fromResource.Attach(resource);
  fromResource.SetMode(LqImageAlpha);
  Canvas white(6, 6, 0xFFFFFFFF);
  EXPECT_TRUE(fromResource.Draw(white, 1, 1, -1));
  EXPECT_TRUE(Near(white.Rgb(2, 2), 0x7F7FFF, 1)) << std::hex << white.Rgb(2, 2);
  EXPECT_EQ(white.Rgb(0, 0), kWhite);
  EXPECT_EQ(white.Rgb(5, 5), kWhite);

  // From a DIB section of the caller's: the second of two state images,
  // red at alpha 64 and opaque green, over black.
  platform::CBitmap section;
  void* bits = nullptr;
  ASSERT_NE(section.Create32BitDib(4, 2, false, &bits), nullptr);
  auto* px = static_cast<DWORD*>(bits);
  for (int i = 0; i < 8; ++i) px[i] = (i % 4) < 2 ? 0xFFFF0000 : 0x40FF0000;
  px[2] = 0xFF00FF00;  // bottom row (the first in memory), x = 2
  CLqImage dib;
  dib.Attach(section);
  dib.SetMode(LqImageAlpha);
  dib.SetStateWidth(2);
  Canvas black(4, 4);
  EXPECT_TRUE(dib.Draw(black, 0, 0, 1));
  EXPECT_EQ(black.Rgb(0, 0), 0x400000u);  // 255 x 64 / 255
  EXPECT_EQ(black.Rgb(0, 1), kGreen);
  EXPECT_EQ(black.Rgb(2, 0), 0u);

  // Alpha mode draws nothing stretched or in parts, nor from 24 bits.
  Canvas none(4, 4);
  EXPECT_FALSE(dib.StretchDraw(none, 0, 0, 4, 4, 0, 0, 2, 2, SRCCOPY, -1));
  EXPECT_FALSE(dib.PartDraw(none, 0, 0, 2, 2, 0, 0, SRCCOPY, -1));
  EXPECT_EQ(none.Rgb(1, 1), 0u);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = 2;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  platform::CBitmap rgb(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  CLqImage flat;
  flat.Attach(rgb);
  flat.SetMode(LqImageAlpha);
  EXPECT_FALSE(flat.Draw(none, 0, 0, -1));
}

TEST(ImageSkinTest, ImageListSkin) {
  {
    auto skin = SkinFrom(R"(<imglst src="12" subwidth="16"/>)");
    Ground canvas(20, 10);
    skin->EnsureLoaded();
    skin->Draw(canvas, 1, 1, 5, 5, 1);  // the right and bottom edges are not used
    EXPECT_EQ(canvas.Rgb(16, 8), kGreen);
    EXPECT_FALSE(skin->IgnoresState());
    EXPECT_EQ(skin->GetSkinSize().cx, 16);
    EXPECT_EQ(skin->GetSkinSize().cy, 8);
  }
  {
    // No state width: a state of 0 draws nothing, -1 the whole bitmap.
    auto skin = SkinFrom(R"(<imglst src="12"/>)");
    Ground canvas(50, 10);
    skin->EnsureLoaded();
    skin->Draw(canvas, 0, 0, 50, 10, 0);
    EXPECT_EQ(canvas.Rgb(1, 1), kGround);
    skin->Draw(canvas, 0, 0, 50, 10, -1);
    EXPECT_EQ(canvas.Rgb(40, 1), kBlue);
    EXPECT_TRUE(skin->IgnoresState());
  }
  {
    auto skin = SkinFrom(R"(<imglst src="12" subwidth="16" stretch-x="32" stretch-y="4"/>)");
    Ground canvas(40, 10);
    skin->EnsureLoaded();
    skin->Draw(canvas, 0, 0, 40, 10, 2);
    EXPECT_EQ(canvas.Rgb(0, 0), kBlue);
    EXPECT_EQ(canvas.Rgb(31, 3), kBlue);
    EXPECT_EQ(canvas.Rgb(32, 3), kGround);
    EXPECT_EQ(canvas.Rgb(0, 4), kGround);
  }
  {
    // No such bitmap: loaded all the same, draws nothing, size 0.
    auto skin = SkinFrom(R"(<imglst src="999"/>)");
    EXPECT_TRUE(skin->EnsureLoaded());
    EXPECT_TRUE(skin->IsLoaded());
    Ground canvas(4, 4);
    skin->Draw(canvas, 0, 0, 4, 4, -1);
    EXPECT_EQ(canvas.Rgb(1, 1), kGround);
    EXPECT_EQ(skin->GetSkinSize().cx, 0);
  }
}

// The 9 x 9 frame bitmap: quadrant corners red, green, blue, white around a
// yellow cross at column and row 4.
TEST(ImageSkinTest, FrameCornersAndEdges) {
  const struct {
    const char* xml;
    std::vector<std::tuple<int, int, DWORD>> pixels;  // in the 24 x 24 canvas; the frame at (2, 2)-(22, 22)
  } rows[] = {
      {R"(<imgframe src="11" left="4" top="4"/>)",
       {{2, 2, kRed},       {5, 5, kRed},       {18, 2, kGreen},     {21, 5, kGreen},    {2, 18, kBlue},
        {21, 21, kWhite},   {18, 18, kWhite},   {6, 2, kYellow},     {17, 5, kYellow},   {2, 6, kYellow},
        {5, 17, kYellow},   {10, 21, kYellow},  {21, 10, kYellow},   {10, 10, kGround},  {1, 1, kGround},
        {22, 22, kGround}}},
      {R"(<imgframe src="11" left="4" top="4" crbg="102030"/>)",
       {{2, 2, kRed}, {6, 6, 0x102030}, {17, 17, 0x102030}, {18, 18, kWhite}}},
      // "center": the top and bottom rows only, stretched over the whole
      // width, and the colour between them.
      {R"(<imgframe src="11" left="4" top="4" part="center" crbg="102030"/>)",
       {{2, 2, kYellow}, {21, 5, kYellow}, {2, 18, kYellow}, {21, 21, kYellow}, {2, 6, 0x102030},
        {21, 17, 0x102030}}},
      // "left": no right column; the rows end at the frame's right edge.
      {R"(<imgframe src="11" left="4" top="4" part="left"/>)",
       {{2, 2, kRed}, {21, 2, kYellow}, {2, 10, kYellow}, {21, 10, kGround}, {2, 21, kBlue}}},
  };
  for (const auto& row : rows) {
    auto skin = SkinFrom(row.xml);
    ASSERT_TRUE(skin->EnsureLoaded());
    Ground canvas(24, 24);
    skin->Draw(canvas, 2, 2, 22, 22, 0);
    for (const auto& [x, y, color] : row.pixels)
      EXPECT_EQ(canvas.Rgb(x, y), color) << row.xml << " at " << x << "," << y;
  }
}

TEST(ImageSkinTest, HorizontalExtendByStateBits) {
  // Four 8-pixel images: a 3-pixel left part (red, yellow, cyan, magenta),
  // a green column, a 4-pixel blue right part.
  auto skin = SkinFrom(R"(<imghorzex src="15" subwidth="8" left="3"/>)");
  ASSERT_TRUE(skin->EnsureLoaded());
  const struct {
    int state;
    DWORD left;
  } rows[] = {{0, kRed},
              {LqStateHover, kYellow},
              {LqStatePressed, kCyan},
              {LqStatePressed | LqStateHover, kCyan},
              {LqStateDisabled | LqStatePressed, kMagenta},
              {-1, kRed}};
  for (const auto& row : rows) {
    Ground canvas(44, 6);
    skin->Draw(canvas, 2, 1, 42, 3, row.state);  // the height is the bitmap's, 4
    EXPECT_EQ(canvas.Rgb(2, 1), row.left) << row.state;
    EXPECT_EQ(canvas.Rgb(4, 4), row.left) << row.state;
    EXPECT_EQ(canvas.Rgb(5, 2), kGreen) << row.state;  // 40 - 8 + 1 = 33 columns
    EXPECT_EQ(canvas.Rgb(37, 2), kGreen) << row.state;
    EXPECT_EQ(canvas.Rgb(38, 2), kBlue) << row.state;
    EXPECT_EQ(canvas.Rgb(41, 4), kBlue) << row.state;
    EXPECT_EQ(canvas.Rgb(42, 2), kGround) << row.state;
    EXPECT_EQ(canvas.Rgb(10, 5), kGround) << row.state;
  }
  // Narrower than the whole bitmap (all four images): the right edge moves
  // to left + 32.
  Ground canvas(40, 4);
  skin->Draw(canvas, 0, 0, 5, 4, 0);
  EXPECT_EQ(canvas.Rgb(29, 1), kBlue);
  EXPECT_EQ(canvas.Rgb(27, 1), kGreen);
  EXPECT_EQ(canvas.Rgb(32, 1), kGround);
}

TEST(ImageSkinTest, ButtonFace) {
  const char* xml =
      R"(<button border="7D9EBC" bg="FBFCFD" bgup="000000" bgdown="FFFFFF" bguphover="102030" bgdownhover="102030"
                 bguppush="405060" bgdownpush="405060"/>)";
  auto skin = SkinFrom(xml);
  EXPECT_FALSE(skin->EnsureLoaded());  // nothing to load, draws all the same
  {
    // Pressed: a 1-pixel border, a 1-pixel ring of "bg", the pressed
    // gradient inside.
    Ground canvas(24, 24);
    skin->Draw(canvas, 2, 2, 22, 22, LqStatePressed | LqStateHover);
    EXPECT_EQ(canvas.Rgb(2, 2), 0x7D9EBCu);
    EXPECT_EQ(canvas.Rgb(21, 21), 0x7D9EBCu);
    EXPECT_EQ(canvas.Rgb(12, 2), 0x7D9EBCu);
    EXPECT_EQ(canvas.Rgb(3, 3), 0xFBFCFDu);
    EXPECT_EQ(canvas.Rgb(20, 12), 0xFBFCFDu);
    EXPECT_EQ(canvas.Rgb(4, 4), 0x405060u);
    EXPECT_EQ(canvas.Rgb(19, 19), 0x405060u);
    EXPECT_EQ(canvas.Rgb(1, 1), kGround);
  }
  {
    Ground canvas(24, 24);
    skin->Draw(canvas, 2, 2, 22, 22, LqStateHover);
    EXPECT_EQ(canvas.Rgb(10, 10), 0x102030u);
  }
  {
    // Normal: from black at the top to white at the bottom.
    Ground canvas(24, 24);
    skin->Draw(canvas, 2, 2, 22, 22, 0);
    EXPECT_LT(canvas.Rgb(10, 4) & 0xFF, 0x20u);
    EXPECT_GT(canvas.Rgb(10, 19) & 0xFF, 0xD0u);
  }
  {
    // Disabled: no gradient.
    Ground canvas(24, 24);
    skin->Draw(canvas, 2, 2, 22, 22, LqStateDisabled | LqStatePressed);
    EXPECT_EQ(canvas.Rgb(10, 10), 0xFBFCFDu);
    EXPECT_EQ(canvas.Rgb(2, 2), 0x7D9EBCu);
  }
  {
    auto flat = SkinFrom(R"(<button useborder="0" bguppush="405060" bgdownpush="405060"/>)");
    Ground canvas(24, 24);
    flat->Draw(canvas, 2, 2, 22, 22, LqStatePressed);
    EXPECT_EQ(canvas.Rgb(2, 2), 0x405060u);
    EXPECT_EQ(canvas.Rgb(21, 21), 0x405060u);
  }
}

TEST(ImageSkinTest, Gradation) {
  {
    // "size" 20 on a 100-pixel-high rectangle: the gradient in the top 20
    // pixels, "to" below.
    auto skin = SkinFrom(R"(<gradation from="000000" to="FFFFFF" direction="vert" size="20"/>)");
    Ground canvas(12, 104);
    skin->Draw(canvas, 1, 2, 11, 102, 0);
    EXPECT_LT(canvas.Rgb(5, 2) & 0xFF, 0x10u);
    EXPECT_GT(canvas.Rgb(5, 11) & 0xFF, 0x60u);
    EXPECT_LT(canvas.Rgb(5, 11) & 0xFF, 0xA0u);
    EXPECT_EQ(canvas.Rgb(5, 22), kWhite);
    EXPECT_EQ(canvas.Rgb(5, 101), kWhite);
    EXPECT_EQ(canvas.Rgb(5, 102), kGround);
    EXPECT_EQ(canvas.Rgb(0, 50), kGround);
  }
  {
    auto skin = SkinFrom(R"(<gradation from="FF0000" to="0000FF" direction="horz"/>)");
    Ground canvas(100, 4);
    skin->Draw(canvas, 0, 0, 100, 4, 0);
    EXPECT_TRUE(Near(canvas.Rgb(0, 2), kRed, 8)) << std::hex << canvas.Rgb(0, 2);
    EXPECT_TRUE(Near(canvas.Rgb(99, 2), kBlue, 8)) << std::hex << canvas.Rgb(99, 2);
    EXPECT_TRUE(Near(canvas.Rgb(50, 2), 0x7F0080, 8)) << std::hex << canvas.Rgb(50, 2);
  }
  {
    // The DC's clip region is what it was before.
    auto skin = SkinFrom(R"(<gradation from="000000" to="FFFFFF" direction="vert"/>)");
    Ground canvas(20, 20);
    HRGN clip = CreateRectRgn(0, 0, 15, 15);
    SelectClipRgn(canvas, clip);
    skin->Draw(canvas, 5, 5, 10, 10, 0);
    RECT box = {};
    EXPECT_EQ(GetClipBox(canvas, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 15);
    DeleteObject(clip);
  }
}

// A provider that answers bitmap requests with the bytes of an image.
class ImageProvider : public ILqResourceProvider {
 public:
  std::string bytes;
  std::vector<std::string> calls;
  BOOL FindResourceStream(LPCWSTR type, UINT id, IStream** stream) override {
    calls.push_back(type == RT_BITMAP ? "first:bitmap" : "first");
    if (id != 71) return FALSE;
    *stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size()));
    return TRUE;
  }
  BOOL FindBitmapStream(LPCWSTR type, UINT id, IStream** stream) override {
    calls.push_back(type == RT_BITMAP ? "second:bitmap" : "second");
    return FALSE;
  }
  BOOL FindFallbackStream(LPCWSTR, UINT, IStream**) override { return FALSE; }
};

TEST(BmpPoolTest, SourcesAndCaching) {
  LqBmpPool& pool = LqBmpPool::Instance();
  HBITMAP first = pool.Lookup(12);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.Lookup(12), first);
  EXPECT_EQ(pool.Lookup(998), nullptr);

  // The skin folder's "<id>.bmp".
  ScratchFolder folder;
  std::string bmp = "BM";
  const unsigned char file[] = {0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,  // size, reserved, bits offset
                                0x28, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0x10, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0xFF, 0, 0, 0xFF, 0, 0, 0, 0,  // bottom row: blue, blue, padding
                                0xFF, 0, 0, 0xFF, 0, 0, 0, 0};
  bmp.append(reinterpret_cast<const char*>(file), sizeof(file));
  folder.Put(L"77.bmp", bmp);
  LqResourceLoader::Instance().SetSkinFolder(folder.Path());
  HBITMAP fromFolder = pool.Lookup(77);
  LqResourceLoader::Instance().SetSkinFolder(L"");
  ASSERT_NE(fromFolder, nullptr);
  BITMAP bm = {};
  GetObjectW(fromFolder, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(pool.Lookup(77), fromFolder);  // cached: the folder is no longer asked

  // The provider: its bitmap lookup, then its first, as RT_BITMAP; a PNG
  // stream decodes through GDI+.
  ImageProvider provider;
  LqResourceBuffer png;
  ASSERT_TRUE(LqResourceLoader::Instance().Load(2009, png, L"png", FALSE));
  provider.bytes.assign(png.GetString(), size_t(png.GetLength()));
  LqResourceLoader::Instance().SetProvider(&provider);
  HBITMAP fromProvider = pool.Lookup(71);
  LqResourceLoader::Instance().SetProvider(nullptr);
  ASSERT_NE(fromProvider, nullptr);
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"second:bitmap", "first:bitmap"}));
  CLqImage image;
  image.Attach(fromProvider);
  Ground canvas(8, 8);
  EXPECT_TRUE(image.Draw(canvas, 0, 0, -1));
  EXPECT_EQ(canvas.Rgb(4, 4), kRed);
}

}  // namespace
