// PNG, JPEG and normal skins drawn into a 32-bit DIB and read back: state
// images, three slices, tiling, mirroring, gray and translucent copies, the
// premultiplied bitmap and AlphaBlend's source cut, files beside the program
// and the alpha override file.
#include <windows.h>

#include <string>
#include <vector>

#include "skinwin/tests/test_support.h"

using platform::CStringW;
using skintest::Canvas;
using skintest::Near;
using skintest::SkinFrom;

namespace {

constexpr DWORD kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr DWORD kWhite = 0xFFFFFFFF, kYellow = 0xFFFFFF00, kMagenta = 0xFFFF00FF;

void Draw(CLqSkinBase& skin, Canvas& canvas, int state, int width = -1, int height = -1) {
  ASSERT_TRUE(skin.EnsureLoaded());
  skin.Draw(canvas, 0, 0, width < 0 ? canvas.width() : width, height < 0 ? canvas.height() : height, state);
}

TEST(PngSkinTest, StateImagesOfAStrip) {
  // Four 12-pixel images: red, green, blue, white. The state is taken
  // modulo 4 as an unsigned number, so -1 is the fourth image.
  const struct {
    int state;
    DWORD color;
  } rows[] = {{0, kRed}, {1, kGreen}, {2, kBlue}, {3, kWhite}, {5, kGreen}, {-1, kWhite}, {8, kRed}};
  auto skin = SkinFrom(R"(<png src="2001" subwidth="12"/>)");
  for (const auto& row : rows) {
    Canvas canvas(20, 12);
    Draw(*skin, canvas, row.state);
    EXPECT_EQ(canvas.At(0, 0), row.color) << row.state;
    EXPECT_EQ(canvas.At(11, 9), row.color) << row.state;
    // One image at its own size: the rectangle's size is not used.
    EXPECT_EQ(canvas.At(12, 0), kBlack) << row.state;
    EXPECT_EQ(canvas.At(0, 10), kBlack) << row.state;
  }
  EXPECT_FALSE(skin->IgnoresState());
  EXPECT_EQ(skin->GetSkinSize().cx, 12);
  EXPECT_EQ(skin->GetSkinSize().cy, 10);
}

// The 40 x 20 band image (red 0-4, green 5-14, blue 15-24, yellow 25-34,
// magenta 35-39) in 100 x 20, by "png" and "skinpng": both keep the 5-pixel
// ends and stretch or tile the middle 30 columns.
TEST(PngSkinTest, ThreeSlicesStretchedAndTiled) {
  const struct {
    const char* xml;
    std::vector<std::pair<int, DWORD>> columns;
  } rows[] = {
      {R"(<png src="2003" margin_left="5" margin_right="5"/>)",
       {{0, kRed}, {4, kRed}, {6, kGreen}, {20, kGreen}, {50, kBlue}, {80, kYellow}, {93, kYellow}, {95, kMagenta},
        {99, kMagenta}}},
      {R"(<skinpng src="2003" margin_left="5" margin_right="5"/>)",
       {{0, kRed}, {4, kRed}, {6, kGreen}, {20, kGreen}, {50, kBlue}, {80, kYellow}, {93, kYellow}, {95, kMagenta},
        {99, kMagenta}}},
      {R"(<png src="2003" margin_left="5" margin_right="5" middle_tile="1"/>)",
       {{4, kRed}, {5, kGreen}, {14, kGreen}, {15, kBlue}, {25, kYellow}, {34, kYellow}, {35, kGreen}, {45, kBlue},
        {55, kYellow}, {65, kGreen}, {75, kBlue}, {94, kYellow}, {95, kMagenta}}},
      {R"(<skinpng src="2003" margin_left="5" margin_right="5" middle_tile="1"/>)",
       {{4, kRed}, {5, kGreen}, {15, kBlue}, {34, kYellow}, {35, kGreen}, {65, kGreen}, {94, kYellow},
        {95, kMagenta}}},
  };
  for (const auto& row : rows) {
    auto skin = SkinFrom(row.xml);
    Canvas canvas(100, 20);
    Draw(*skin, canvas, 0);
    for (const auto& [x, color] : row.columns) {
      EXPECT_EQ(canvas.At(x, 0), color) << row.xml << " x=" << x;
      EXPECT_EQ(canvas.At(x, 19), color) << row.xml << " x=" << x;
    }
  }
}

TEST(PngSkinTest, TopMarginOnly) {
  // Rows: red 0-2, green 3-16, blue 17-19. Into 20 x 40: a 3-line top row
  // as it is, then the 17 rows below stretched over 37; no bottom row.
  auto skin = SkinFrom(R"(<png src="2004" margin_top="3"/>)");
  Canvas canvas(20, 40);
  Draw(*skin, canvas, 0);
  EXPECT_EQ(canvas.At(10, 0), kRed);
  EXPECT_EQ(canvas.At(10, 2), kRed);
  EXPECT_EQ(canvas.At(10, 3), kGreen);
  EXPECT_EQ(canvas.At(10, 30), kGreen);
  EXPECT_EQ(canvas.At(10, 36), kBlue);
  EXPECT_EQ(canvas.At(10, 39), kBlue);
}

TEST(PngSkinTest, FlipMirrorsAndLeavesTheSharedImageUpright) {
  auto flipped = SkinFrom(R"(<png src="2005" flip="1"/>)");
  Canvas a(20, 10);
  Draw(*flipped, a, 0);
  EXPECT_EQ(a.At(0, 5), kBlue);
  EXPECT_EQ(a.At(19, 5), kRed);
  EXPECT_EQ(dynamic_cast<CLqPngSkin*>(flipped.get())->GetFlipType(), 4);
  // Mirrored drawing through GDI+ also undoes itself.
  Canvas b(20, 10);
  flipped->DrawPart(b, RECT{0, 0, 20, 10}, RECT{0, 0, 20, 10});
  EXPECT_EQ(b.At(2, 5), kBlue);
  EXPECT_EQ(b.At(17, 5), kRed);

  auto plain = SkinFrom(R"(<png src="2005"/>)");
  Canvas c(20, 10);
  Draw(*plain, c, 0);
  EXPECT_EQ(c.At(0, 5), kRed);
  EXPECT_EQ(c.At(19, 5), kBlue);
}

TEST(PngSkinTest, TurnedByFlipType) {
  // 2 is Rotate180FlipNone: red ends up on the right.
  auto turned = SkinFrom(R"(<png src="2005" fliptype="2"/>)");
  Canvas canvas(20, 10);
  Draw(*turned, canvas, 0);
  EXPECT_EQ(canvas.At(2, 5), kBlue);
  EXPECT_EQ(canvas.At(17, 5), kRed);
  auto plain = SkinFrom(R"(<png src="2005"/>)");
  Canvas after(20, 10);
  plain->EnsureLoaded();
  plain->DrawWhole(after, 0, 0, 20, 10);
  EXPECT_EQ(after.At(2, 5), kRed);
}

TEST(PngSkinTest, MissingResourceDrawsNothing) {
  for (const char* xml : {R"(<png src="90000" subwidth="12"/>)", R"(<png src="90001"/>)", R"(<png/>)"}) {
    auto skin = SkinFrom(xml);
    Canvas canvas(10, 10, 0xFF123456);
    ASSERT_TRUE(skin->EnsureLoaded()) << xml;  // counts as loaded
    skin->Draw(canvas, 0, 0, 10, 10, 0);
    skin->DrawPart(canvas, RECT{0, 0, 10, 10}, RECT{0, 0, 10, 10});
    skin->DrawTiled(canvas, RECT{0, 0, 10, 10});
    skin->DrawGray(canvas, RECT{0, 0, 10, 10}, RECT{0, 0, 10, 10});
    EXPECT_EQ(canvas.At(5, 5), 0xFF123456u) << xml;
    EXPECT_EQ(skin->GetSkinSize().cy, 0) << xml;
  }
}

TEST(PngSkinTest, AlphaBlendsOverTheTarget) {
  // Red at alpha 128 over dark gray: 128 + 64 x 127 / 255 in red.
  auto skin = SkinFrom(R"(<png src="2002"/>)");
  Canvas canvas(10, 10, 0xFF404040);
  Draw(*skin, canvas, 0);
  EXPECT_TRUE(Near(canvas.At(5, 5), 0xFFA02020, 2)) << std::hex << canvas.At(5, 5);
}

TEST(PngSkinTest, PartTiledPointsAndConstantAlpha) {
  auto skin = SkinFrom(R"(<png src="2009"/>)");  // 8 x 8 red
  ASSERT_TRUE(skin->EnsureLoaded());
  {
    // Whole tiles only: 2 x 2 of them in 20 x 20.
    Canvas canvas(20, 20);
    skin->DrawTiled(canvas, RECT{0, 0, 20, 20});
    EXPECT_EQ(canvas.At(0, 0), kRed);
    EXPECT_EQ(canvas.At(15, 15), kRed);
    EXPECT_EQ(canvas.At(17, 5), kBlack);
    EXPECT_EQ(canvas.At(5, 17), kBlack);
  }
  {
    Canvas canvas(16, 16);
    skin->DrawAlphaBlend(canvas, RECT{0, 0, 16, 16}, RECT{0, 0, 8, 8}, 128);
    EXPECT_TRUE(Near(canvas.At(12, 12), 0xFF800000, 2)) << std::hex << canvas.At(12, 12);
  }
  {
    Canvas canvas(16, 16);
    POINT points[3] = {{4, 4}, {12, 4}, {4, 12}};
    skin->DrawToPoints(canvas, points, RECT{0, 0, 8, 8});
    EXPECT_EQ(canvas.At(8, 8), kRed);
    EXPECT_EQ(canvas.At(1, 1), kBlack);
  }
  {
    // Through a caller's graphics with image attributes that halve alpha.
    Canvas canvas(8, 8);
    static const float half[5][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0},
                                     {0, 0, 0, 0, 1}};
    lqgdip::CImageAttributes attributes;
    ASSERT_TRUE(attributes.SetColorMatrix(half));
    {
      lqgdip::CGraphics graphics(canvas);
      skin->DrawToGraphics(graphics.Get(), RECT{0, 0, 8, 8}, RECT{0, 0, 8, 8}, attributes.Get());
    }
    EXPECT_TRUE(Near(canvas.At(4, 4), 0xFF800000, 3)) << std::hex << canvas.At(4, 4);
  }
}

TEST(PngSkinTest, GrayCopyIsMadeOnce) {
  // (200 x 30 + 100 x 59 + 50 x 11) / 100 = 124.
  auto skin = SkinFrom(R"(<png src="2007"/>)");
  ASSERT_TRUE(skin->EnsureLoaded());
  Canvas canvas(8, 8);
  skin->DrawGray(canvas, RECT{0, 0, 4, 4}, RECT{0, 0, 4, 4});
  EXPECT_EQ(canvas.At(1, 1), 0xFF7C7C7Cu);
  EXPECT_EQ(canvas.At(5, 5), kBlack);
  EXPECT_EQ(LqGrayPixel(0x80C86432), 0x807C7C7Cu);
}

TEST(LqBitmapTest, RowsBottomUpAndPixelsOutside) {
  CLqBitmap bitmap;
  ASSERT_TRUE(bitmap.Create(3, 2));
  EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);  // made clear
  bitmap.SetPixel(0, 0, 0x11223344);
  bitmap.SetPixel(2, 1, 0x55667788);
  EXPECT_EQ(bitmap.GetPixel(0, 0), 0x11223344u);
  EXPECT_EQ(bitmap.Bits()[3], 0x11223344u);  // the top row is the last in memory
  EXPECT_EQ(bitmap.Bits()[2], 0x55667788u);
  for (auto [x, y] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{0, -1}})
    EXPECT_EQ(bitmap.GetPixel(x, y), 0u);
  bitmap.SetPixel(3, 0, 1);  // outside: no change anywhere
  bitmap.Clear();
  EXPECT_EQ(bitmap.GetPixel(2, 1), 0u);
  EXPECT_FALSE(bitmap.Create(0, 5));
  EXPECT_TRUE(bitmap.IsNull());
}

TEST(LqBitmapTest, PremultipliedCopyOfAnImage) {
  CLqBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateFromImage(LoadPngImage(2002)));
  EXPECT_EQ(bitmap.Width(), 10);
  EXPECT_TRUE(Near(bitmap.GetPixel(3, 3), 0x80800000, 1)) << std::hex << bitmap.GetPixel(3, 3);
  EXPECT_FALSE(bitmap.CreateFromImage(LoadPngImage(90000)));  // size 0
  EXPECT_FALSE(bitmap.CreateFromImage(nullptr));
}

TEST(LqBitmapTest, AlphaBlendCutsTheSource) {
  CLqBitmap red;
  ASSERT_TRUE(red.Create(4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) red.SetPixel(x, y, kRed);
  // Source (2, 2) 4 x 4 is cut to 2 x 2 and stretched over all 8 x 8.
  Canvas canvas(8, 8);
  EXPECT_TRUE(AlphaBlendBitmap(canvas, 0, 0, 8, 8, red, 2, 2, 4, 4, 255));
  EXPECT_EQ(canvas.At(0, 0), kRed);
  EXPECT_EQ(canvas.At(7, 7), kRed);
  // Nothing left of the source: nothing drawn, still TRUE.
  Canvas untouched(8, 8);
  EXPECT_TRUE(AlphaBlendBitmap(untouched, 0, 0, 8, 8, red, 4, 0, 4, 4, 255));
  EXPECT_TRUE(AlphaBlendBitmap(untouched, 0, 0, 8, 8, red, 0, 9, 4, 4, 255));
  EXPECT_EQ(untouched.At(0, 0), kBlack);
}

TEST(JpgSkinTest, DrawsThroughGdiplus) {
  // 40 x 10, red left half, blue right half; compared loosely (JPEG).
  auto whole = SkinFrom(R"(<jpg src="3001"/>)");
  Canvas canvas(40, 10);
  Draw(*whole, canvas, 0);
  EXPECT_TRUE(Near(canvas.At(5, 5), kRed, 16)) << std::hex << canvas.At(5, 5);
  EXPECT_TRUE(Near(canvas.At(35, 5), kBlue, 16)) << std::hex << canvas.At(35, 5);
  EXPECT_EQ(whole->GetSkinSize().cx, 40);

  auto strip = SkinFrom(R"(<jpg src="3001" subwidth="20"/>)");
  Canvas second(30, 10);
  Draw(*strip, second, 1);
  EXPECT_TRUE(Near(second.At(10, 5), kBlue, 16)) << std::hex << second.At(10, 5);
  EXPECT_EQ(second.At(25, 5), kBlack);
  EXPECT_FALSE(strip->IgnoresState());

  Canvas gray(40, 10);
  whole->DrawGray(gray, RECT{0, 0, 40, 10}, RECT{0, 0, 40, 10});
  // Red through the gray matrix: 0.3 x 255 in every channel.
  EXPECT_TRUE(Near(gray.At(5, 5), 0xFF4C4C4C, 8)) << std::hex << gray.At(5, 5);

  auto missing = SkinFrom(R"(<jpg src="3999"/>)");
  Canvas none(10, 10, 0xFF123456);
  missing->EnsureLoaded();
  missing->Draw(none, 0, 0, 10, 10, 0);
  EXPECT_EQ(none.At(5, 5), 0xFF123456u);
  EXPECT_EQ(missing->GetSkinSize().cx, 0);
}

// Files under the program's folder that a test puts there and removes.
class ProgramFiles {
 public:
  ~ProgramFiles() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileW(*it);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(*it);
  }
  // relative uses "\" and names its folders, which are made as needed.
  void Put(LPCWSTR relative, const std::string& bytes) {
    CStringW full = LqSkinPool::Instance().ProgramFolder() + relative;
    for (int at = full.Find(L'\\', LqSkinPool::Instance().ProgramFolder().GetLength()); at >= 0;
         at = full.Find(L'\\', at + 1)) {
      CStringW folder = full.Left(at);
      if (CreateDirectoryW(folder, nullptr)) folders_.push_back(folder);
    }
    HANDLE h = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(h);
    files_.push_back(full);
  }
  void Remove(LPCWSTR relative) {
    CStringW full = LqSkinPool::Instance().ProgramFolder() + relative;
    DeleteFileW(full);
  }

 private:
  std::vector<CStringW> files_;
  std::vector<CStringW> folders_;
};

std::string PngBytes(UINT id) {
  LqResourceBuffer buffer;
  EXPECT_TRUE(LqResourceLoader::Instance().Load(id, buffer, L"png", FALSE));
  return std::string(buffer.GetString(), size_t(buffer.GetLength()));
}

TEST(NormalSkinTest, ProgramFolderEndsInABackslash) {
  const CStringW& folder = LqSkinPool::Instance().ProgramFolder();
  ASSERT_FALSE(folder.IsEmpty());
  EXPECT_EQ(folder.GetAt(folder.GetLength() - 1), L'\\');
  WCHAR name[MAX_PATH];
  GetModuleFileNameW(nullptr, name, MAX_PATH);
  EXPECT_EQ(CStringW(name).Left(folder.GetLength()), folder);
}

TEST(NormalSkinTest, FileBesideTheProgramBeforeTheResource) {
  // The skin bitmap pool keeps what an id loaded first: 2009 and 2002 are
  // put in it by this test only.
  ProgramFiles files;
  files.Put(L"skinwin_test_files\\blue.png", PngBytes(2008));
  // "src" 2009 is red; the file is blue.
  auto fromFile = SkinFrom(R"(<skinpng src="2009" file="skinwin_test_files\blue.png"/>)");
  Canvas a(8, 8);
  Draw(*fromFile, a, 0);
  EXPECT_EQ(a.At(4, 4), kBlue);
  EXPECT_TRUE(fromFile->IsLoaded());
  // The pool is keyed by "src" alone: a second skin of 2009 gets the same
  // bitmap, whatever its file says.
  auto same = SkinFrom(R"(<skinpng src="2009"/>)");
  Canvas b(8, 8);
  Draw(*same, b, 0);
  EXPECT_EQ(b.At(4, 4), kBlue);
  // A missing file falls back to the resource (2002 is red at alpha 128).
  auto fallback = SkinFrom(R"(<skinpng src="2002" file="skinwin_test_files\none.png"/>)");
  Canvas c(4, 4);
  Draw(*fallback, c, 0);
  EXPECT_TRUE(Near(c.At(2, 2), 0xFF800000, 2)) << std::hex << c.At(2, 2);
  // Neither: not loaded, nothing drawn, tried again at the next lookup.
  auto neither = SkinFrom(R"(<skinpng src="90000" file="skinwin_test_files\none.png"/>)");
  EXPECT_TRUE(neither->EnsureLoaded());
  EXPECT_FALSE(neither->IsLoaded());
  Canvas d(4, 4, 0xFF123456);
  neither->Draw(d, 0, 0, 4, 4, 0);
  EXPECT_EQ(d.At(2, 2), 0xFF123456u);
  EXPECT_EQ(neither->GetSkinSize().cy, 0);
}

TEST(NormalSkinTest, AlphaOverrideFile) {
  ProgramFiles files;
  files.Put(L"data\\skin\\skincfg.ini", "[alpha]\r\nhalf=128\r\nover=300\r\nunder=-5\r\n");
  const struct {
    const char* xml;
    int alpha;
  } rows[] = {
      {R"(<skinpng src="2008" extern_alpha_key="half"/>)", 128},
      {R"(<skinpng src="2008" extern_alpha_key="absent" alpha="100"/>)", 255},
      {R"(<skinpng src="2008" alpha="100"/>)", 100},
      {R"(<skinpng src="2008" extern_alpha_key="over"/>)", 255},
      {R"(<skinpng src="2008" extern_alpha_key="under"/>)", 0},
      {R"(<skinjpg src="3001" extern_alpha_key="half" alpha="77"/>)", 77},  // jpg reads no override
  };
  std::vector<std::unique_ptr<CLqSkinBase>> loaded;
  for (const auto& row : rows) {
    loaded.push_back(SkinFrom(row.xml));
    ASSERT_TRUE(loaded.back()->EnsureLoaded());
    EXPECT_EQ(dynamic_cast<CLqNormalSkin*>(loaded.back().get())->GetAlpha(), row.alpha) << row.xml;
  }
  // Drawn at the override: blue at 128 over black.
  Canvas canvas(8, 8);
  loaded[0]->Draw(canvas, 0, 0, 8, 8, 0);
  EXPECT_TRUE(Near(canvas.At(4, 4), 0xFF000080, 2)) << std::hex << canvas.At(4, 4);
  Canvas part(8, 8);
  loaded[0]->DrawPart(part, RECT{0, 0, 8, 8}, RECT{0, 0, 8, 8});
  EXPECT_TRUE(Near(part.At(4, 4), 0xFF000080, 2)) << std::hex << part.At(4, 4);

  // Read when the skin loads: without the file the key gives 255 even
  // though the "alpha" attribute says 100.
  files.Remove(L"data\\skin\\skincfg.ini");
  auto later = SkinFrom(R"(<skinpng src="2008" extern_alpha_key="half" alpha="100"/>)");
  ASSERT_TRUE(later->EnsureLoaded());
  EXPECT_EQ(dynamic_cast<CLqNormalSkin*>(later.get())->GetAlpha(), 255);
}

TEST(NormalSkinTest, StateImagesTiledAndGray) {
  // Three 20-pixel images (red, green, blue): state 4 is the second.
  auto strip = SkinFrom(R"(<skinpng src="2010" subwidth="20"/>)");
  Canvas canvas(30, 6);
  Draw(*strip, canvas, 4);
  EXPECT_EQ(canvas.At(10, 3), kGreen);
  EXPECT_EQ(canvas.At(25, 3), kBlack);
  EXPECT_EQ(strip->GetSkinSize().cx, 20);
  EXPECT_FALSE(strip->IgnoresState());

  auto tan = SkinFrom(R"(<skinpng src="2007"/>)");
  ASSERT_TRUE(tan->EnsureLoaded());
  Canvas tiles(10, 10);
  tan->DrawTiled(tiles, RECT{0, 0, 10, 10});
  EXPECT_EQ(tiles.At(7, 7), 0xFFC86432u);
  EXPECT_EQ(tiles.At(9, 9), kBlack);  // 4 x 4 tiles: two fit each way
  Canvas gray(4, 4);
  tan->DrawGray(gray, RECT{0, 0, 4, 4}, RECT{0, 0, 4, 4});
  EXPECT_EQ(gray.At(1, 1), 0xFF7C7C7Cu);
}

}  // namespace
