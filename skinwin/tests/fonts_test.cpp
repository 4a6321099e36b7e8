// The font pool: the 16-bit key, one font per key, the default face chosen
// from the installed-fonts registry values, the private font set, and the
// default font drawing Chinese text in the test prefix.
#include <windows.h>

#include <string>
#include <vector>

#include "skinwin/tests/test_support.h"

using platform::CStringW;
using skintest::Canvas;
using skintest::ScratchFolder;
using skintest::Utf8;

namespace {

// Copies the LOGFONTW behind a handle, leaving ownership of the font with the caller. A failed
// GetObjectW is reported by EXPECT, which lets the test go on with a zeroed struct; ASSERT would
// not compile in a function that returns a value.
LOGFONTW LogFontOf(HFONT font) {
  LOGFONTW lf = {};
  EXPECT_EQ(GetObjectW(font, sizeof(lf), &lf), int(sizeof(lf)));
  return lf;
}

TEST(FontPoolTest, KeysAndHeights) {
  LqFontPool& pool = LqFontPool::Instance();
  const LOGFONTW base = LogFontOf(pool.GetFont(0));
  EXPECT_EQ(base.lfHeight, -12);
  // The high byte of the key is a signed size step subtracted from the base height of -12: 0x01
  // gives -13, 0xFF is -1 and gives -11, and 0x80 is -128 and gives 116. In the low byte, bit 2 is
  // bold and bits 0 and 1 together give underline and italic.
  const struct {
    WORD key;
    LONG height;
    LONG weight;
    BYTE underline;
    BYTE italic;
  } rows[] = {
      {0x0104, -13, FW_BOLD, 0, 0},   {0xFF00, -11, FW_NORMAL, 0, 0}, {0x0008, -12, FW_NORMAL, 0, 0},
      {0x0003, -12, FW_NORMAL, 1, 1}, {0x1000, -28, FW_NORMAL, 0, 0}, {0x8000, 116, FW_NORMAL, 0, 0},
      {0x0400, -16, FW_NORMAL, 0, 0}, {0x0004, -12, FW_BOLD, 0, 0},
  };
  for (const auto& row : rows) {
    HFONT font = pool.GetFont(row.key);
    ASSERT_NE(font, nullptr) << row.key;
    LOGFONTW lf = LogFontOf(font);
    EXPECT_EQ(lf.lfHeight, row.height) << row.key;
    EXPECT_EQ(lf.lfWeight, row.weight) << row.key;
    EXPECT_EQ(lf.lfUnderline, row.underline) << row.key;
    EXPECT_EQ(lf.lfItalic, row.italic) << row.key;
    EXPECT_EQ(lstrcmpW(lf.lfFaceName, base.lfFaceName), 0) << row.key;
    EXPECT_EQ(pool.GetFont(row.key), font) << row.key;  // one font per key
    // The delta is the signed high byte read back from the handle: key 0x0104 has height -13, so
    // -12 + 13 = 1.
    EXPECT_EQ(pool.HeightDeltaOf(font), -12 - row.height) << row.key;
  }
  // Bits 3-7 make a key of their own: the same look, another font.
  EXPECT_NE(pool.GetFont(0x0008), pool.GetFont(0));
  // A style argument counts as set when it is nonzero: 5 sets just bit 2, and the size step -1
  // becomes the high byte 0xFF.
  EXPECT_EQ(GetFontByStyle(5, 0, 0, -1), pool.GetFont(0xFF04));
  // 7 likewise sets a single bit, so it cannot spill into the neighbouring bits; with step 2 the
  // key is 0x0203.
  EXPECT_EQ(GetFontByStyle(0, 7, 1, 2), pool.GetFont(0x0203));
  EXPECT_EQ(pool.DefaultFontSize(), 12);
  EXPECT_EQ(pool.UsesPrivateFonts(), 0);
}

// A registry key of the test's own with the given value names.
class FontsKey {
 public:
  explicit FontsKey(const std::vector<const WCHAR*>& values) {
    // The process id keeps test processes running at once apart. Two FontsKey objects alive in one
    // process would share the same key, so use one at a time.
    path_.Format(L"Software\\QuillonTest\\Fonts%u", GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, path_, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    // The value names are what differ between rows; the data is the same each time. 12 is its size
    // in bytes: five characters and the terminator, two bytes each.
    for (const WCHAR* name : values)
      RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x.ttf"), 12);
  }
  ~FontsKey() {
    // Closed first and then deleted, so the next object with this path starts without the values
    // of the last.
    RegCloseKey(key_);
    RegDeleteKeyW(HKEY_CURRENT_USER, path_);
  }
  HKEY get() const { return key_; }

 private:
  CStringW path_;
  HKEY key_ = nullptr;
};

TEST(FontPoolTest, DefaultFaceFromTheRegistry) {
  // A YaHei entry wins over SimSun ones, whichever comes first in the list. Among the SimSun
  // entries, the Chinese value name wins over the English one, and a list with neither a YaHei nor
  // an "& NSimSun" entry falls back to LqFaceSimSun.
  const struct {
    std::vector<const WCHAR*> values;
    const WCHAR* face;
  } rows[] = {
      {{}, LqFaceSimSun},
      {{L"Arial (TrueType)", L"SimSun (TrueType)"}, LqFaceSimSun},
      {{L"Microsoft YaHei & Microsoft YaHei UI (TrueType)"}, LqFaceYaHeiEn},
      {{L"Microsoft YaHei (TrueType)"}, LqFaceYaHeiEn},
      {{L"Microsoft YaHei (TrueType) & Microsoft YaHei UI (TrueType)", L"SimSun & NSimSun (TrueType)"},
       LqFaceYaHeiEn},
      {{L"SimSun & NSimSun (TrueType)", L"\u5fae\u8f6f\u96c5\u9ed1 (TrueType)"}, LqFaceYaHei},
      {{L"SimSun & NSimSun (TrueType)"}, LqFaceSimSunEn},
      {{L"SimSun & NSimSun (TrueType)", L"\u5b8b\u4f53 & \u65b0\u5b8b\u4f53 (TrueType)"}, LqFaceSimSun},
  };
  for (const auto& row : rows) {
    // Lives for one pass of the loop, so its values are gone before the next row is written.
    FontsKey key(row.values);
    EXPECT_EQ(Utf8(LqChooseDefaultFace(key.get())), Utf8(row.face)) << row.values.size();
  }
  // A null key gives the same fallback as an empty one.
  EXPECT_EQ(Utf8(LqChooseDefaultFace(nullptr)), Utf8(LqFaceSimSun));
}

TEST(FontPoolTest, DefaultLogFontByFace) {
  // The last row shows that the face name must match in full: "Microsoft YaHei UI" begins like a
  // ClearType face but gets plain antialiasing.
  const struct {
    const WCHAR* face;
    BYTE quality;
  } rows[] = {{LqFaceYaHei, CLEARTYPE_QUALITY},
              {LqFaceYaHeiEn, CLEARTYPE_QUALITY},
              {LqFaceSimSun, ANTIALIASED_QUALITY},
              {LqFaceSimSunEn, ANTIALIASED_QUALITY},
              {L"Microsoft YaHei UI", ANTIALIASED_QUALITY}};
  LOGFONTW gui = {};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(gui), &gui);
  for (const auto& row : rows) {
    LOGFONTW lf = LqDefaultLogFont(row.face, -12);
    EXPECT_EQ(lf.lfQuality, row.quality) << Utf8(row.face);
    EXPECT_EQ(Utf8(lf.lfFaceName), Utf8(row.face));
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfCharSet, gui.lfCharSet);  // the rest is the GUI font's
    EXPECT_EQ(lf.lfWeight, gui.lfWeight);
  }
}

TEST(FontPoolTest, ThePoolsOwnFaceAndQuality) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  // Runs the chooser on the machine's real font list, so the test holds whichever fonts are
  // installed. The CStringW keeps its own text after the key is closed.
  CStringW expected = LqChooseDefaultFace(key);
  RegCloseKey(key);
  LqFontPool& pool = LqFontPool::Instance();
  EXPECT_EQ(Utf8(pool.GetDefaultFace()), Utf8(expected));
  LOGFONTW lf = LogFontOf(pool.GetFont(0));
  EXPECT_EQ(Utf8(lf.lfFaceName), Utf8(expected));
  bool yahei = expected == LqFaceYaHei || expected == LqFaceYaHeiEn;
  EXPECT_EQ(pool.IsYaHeiDefault(), yahei ? TRUE : FALSE);
  EXPECT_EQ(lf.lfQuality, yahei ? CLEARTYPE_QUALITY : ANTIALIASED_QUALITY);
  EXPECT_EQ(pool.GetDefaultLogFont().lfHeight, -12);
}

// The prefix replaces the Chinese default faces with WenQuanYi Micro Hei:
// two different characters drawn in the default font differ (a missing
// glyph would draw the same box for both).
TEST(FontPoolTest, DefaultFontDrawsChinese) {
  HFONT font = LqFontPool::Instance().GetFont(0);
  // Draws black text on a white canvas and returns all its pixels in row order, with a count of
  // the dark ones.
  auto render = [font](LPCWSTR text) {
    Canvas canvas(32, 20, 0xFFFFFFFF);
    HGDIOBJ old = SelectObject(canvas, font);
    SetBkMode(canvas, TRANSPARENT);
    SetTextColor(canvas, RGB(0, 0, 0));
    TextOutW(canvas, 2, 2, text, lstrlenW(text));
    // The canvas must not be left holding the pool's font, which outlives it.
    SelectObject(canvas, old);
    std::vector<DWORD> pixels;
    int dark = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 32; ++x) {
        pixels.push_back(canvas.Rgb(x, y));
        // Antialiased edges are grey, so only pixels whose low byte is below half count as dark.
        if ((canvas.Rgb(x, y) & 0xFF) < 0x80) ++dark;
      }
    return std::make_pair(pixels, dark);
  };
  auto scan = render(L"\u626b");   // 扫
  auto trace = render(L"\u63cf");  // 描
  // Needed beside the comparison below: if one character drew nothing, the two images would still
  // differ.
  EXPECT_GT(scan.second, 10);
  EXPECT_GT(trace.second, 10);
  EXPECT_NE(scan.first, trace.first);
}

TEST(PrivateFontSetTest, FamiliesOfTheFacesFile) {
  EXPECT_EQ(Utf8(LqPrivateFontSet::FileOf(LqFaceYaHei)), "msyh.ttf");
  EXPECT_EQ(Utf8(LqPrivateFontSet::FileOf(LqFaceYaHeiEn)), "msyh.ttf");
  EXPECT_EQ(Utf8(LqPrivateFontSet::FileOf(LqFaceSimSun)), "simsun.ttc");
  EXPECT_EQ(Utf8(LqPrivateFontSet::FileOf(LqFaceSimSunEn)), "SimSun.ttc");
  EXPECT_EQ(LqPrivateFontSet::FileOf(L"Arial"), nullptr);

  // A TrueType file under the face's file name (Wine's GDI+ reads no
  // collections, so not the .ttc of the CJK font).
  const WCHAR* source = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
  // The FileOf checks above have already run by this point, so a machine without the font skips
  // just the loading part.
  if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  ScratchFolder folder;
  CStringW target;
  target.Format(L"%s\\msyh.ttf", folder.Path());
  ASSERT_TRUE(CopyFileW(source, target, FALSE));
  {
    LqPrivateFontSet set;
    // Load looks in the given folder for the file that FileOf names for the face, here msyh.ttf.
    set.Load(LqFaceYaHeiEn, folder.Path());
    ASSERT_GE(set.FamilyCount(), 1);
    WCHAR name[LF_FACESIZE] = {};
    ASSERT_EQ(Gdiplus::DllExports::GdipGetFamilyName(set.FirstFamily(), name, 0), Gdiplus::Ok);
    // The family name comes from inside the font file, not from the face asked for or the file
    // name.
    EXPECT_EQ(Utf8(name), "DejaVu Sans");
    // Another face has another file, which the folder lacks: nothing held.
    set.Load(LqFaceSimSun, folder.Path());
    EXPECT_EQ(set.FamilyCount(), 0);
    EXPECT_EQ(set.FirstFamily(), nullptr);
    // A face with no file of its own leaves the set empty too.
    set.Load(L"Arial", folder.Path());
    EXPECT_EQ(set.FamilyCount(), 0);
  }
  // Deleted after the inner block has destroyed the set, since a loaded private font can keep its
  // file in use.
  DeleteFileW(target);
}

}  // namespace
