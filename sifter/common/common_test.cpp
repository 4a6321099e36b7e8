#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "common/common.h"
#include "tests/testing.h"

namespace sifter::common {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

TEST(ByteReader, FixedFieldsAndTakeFollowTheCursorRules) {
  Bytes data = B({1, 2, 3, 4, 5, 6, 7});
  ByteReader r{View(data)};
  auto u32 = r.ReadU32();
  ASSERT_TRUE(u32.ok());
  EXPECT_EQ(*u32, 0x04030201u);
  // Three bytes left: a u32 is short data, and the cursor moves to the end.
  auto shortRead = r.ReadU32();
  EXPECT_EQ(shortRead.errorText(), "unexpected EOF");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(r.ReadU16().errorText(), "EOF");
  // Taking at the end fails even for zero bytes.
  EXPECT_EQ(r.Take(0).errorText(), "EOF");

  ByteReader t{View(data)};
  auto some = t.Take(100);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->size(), 7u);
  ByteReader z{View(data)};
  auto none = z.Take(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(NamedReaders, ShortValueIsEofErrorThenEof) {
  Bytes four = B({1, 2, 3, 4});
  ByteReader r{View(four)};
  EXPECT_EQ(*GetUint32LittleEndian(r), 0x04030201u);

  Bytes three = B({1, 2, 3});
  ByteReader s{View(three)};
  EXPECT_EQ(GetUint32LittleEndian(s).errorText(), "EOF error");
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(GetUint32LittleEndian(s).errorText(), "EOF");
  ByteReader u{View(three)};
  EXPECT_EQ(*GetUint16LittleEndian(u), 0x0201);
}

TEST(ReadMem32, BoundsAndShortBlocks) {
  struct Case {
    Bytes data;
    int64_t min, max;
    std::string error;  // empty: success
    size_t size;
  } cases[] = {
      {B({0, 0, 0, 0}), 1, -1, "value not in range: blk", 0},
      {B({10, 0, 0, 0, 1, 2, 3, 4}), -1, -1, "EOF when read blk", 0},
      {B({3, 0, 0, 0, 9, 8, 7, 6}), -1, 3, "", 3},
      {B({4, 0, 0, 0, 9}), -1, 3, "value not in range: blk", 0},
      // A length that is negative as a signed number never allocates.
      {B({0xFF, 0xFF, 0xFF, 0x7F}), -1, -1, "EOF when read blk", 0},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), -1, -1, "EOF when read blk", 0},
      {B({1, 0}), -1, -1, "EOF error", 0},
      {B({}), -1, -1, "EOF", 0},
  };
  for (const Case& c : cases) {
    ByteReader r{View(c.data)};
    auto m = ReadMem32(r, "blk", c.min, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(m.ok()) << m.errorText();
      EXPECT_EQ(m->Size, int32_t(c.size));
      EXPECT_EQ(m->Data.size(), c.size);
    } else {
      EXPECT_EQ(m.errorText(), c.error);
    }
  }
}

TEST(FindReplace, CaseRulesAndCounts) {
  struct Case {
    std::string text;
    FINDREPLACE item;
    std::string want;
  } cases[] = {
      {"xAyaz", {"A", "b", 1, true}, "xbyaz"},
      {"xAyaz", {"A", "b", -1, true}, "xbybz"},
      {"xAyaz", {"A", "b", 0, true}, "xAyaz"},
      {"xAyaz", {"a", "b", -1, false}, "xAybz"},
      {"aaaa", {"aa", "b", -1, false}, "bb"},
      {"aaaa", {"a", "b", 2, false}, "bbaa"},
      {"<x>1</x><X>2</X>", {"<x>1</x>", "", 1, true}, "<X>2</X>"},
      {"abc", {"", "z", -1, true}, "abc"},
      // A replacement holding the pattern must not loop for ever.
      {"ab", {"a", "aa", -1, true}, "aab"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindReplace(c.text, c.item), c.want) << c.text;
  EXPECT_EQ(BatchFindReplace("abc", {{"a", "x", -1, false}, {"x", "y", -1, false}}), "ybc");
  EXPECT_EQ(BatchFindReplace("abc", {}), "abc");
}

TEST(HasVBAAutoRunKeys, NamesAndBlanks) {
  struct Case {
    std::string code;
    bool want;
  } cases[] = {
      {"Sub AutoOpen()", true},
      {"Sub  Workbook_Open ()", true},
      {"Sub AutoOpenX()", false},
      {"ab", false},
      {"call autoexec(", true},
      {"Private Sub Document_Open()\nEnd Sub", true},
      {"sub app_documentopen (x)", true},
      {"Sub AutoOpen\t()", false},
      {"Sub Main()", false},
      {"S u b  Auto Open ()", true},
      {"x = sub\tautoopen (", false},
      {"autoopen(", true},
      {"utoopen(", false},
      {"DOCUMENT_BEFORECLOSE(", true},
      {"Sub Document_Open", false},
      {std::string(5000, 'x') + "Sub" + std::string(1000, ' ') + "Workbook_Deactivate" + std::string(70, ' ') + "(", true},
      {std::string(5000, '(') + " sub" + std::string(40, '(') + "autoexit (", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasVBAAutoRunKeys(c.code), c.want) << c.code;
}

// The fold of names beyond ASCII is Unicode's simple case folding, as
// Python's reads the Unicode database (its full folding where that gives
// one character, else its lower case where that does), in the blocks of
// the scripts VBA is written in; every other character, and every fold
// into ASCII, is left as it is.
TEST(FoldCase, AsUnicodeFoldsTheScriptsOfVBA) {
  const std::pair<uint32_t, uint32_t> blocks[] = {{0x00B5, 0x00B5}, {0x00C0, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x052F},
                                                  {0x0531, 0x058F}, {0x1E00, 0x1FFF}, {0xFF21, 0xFF3A}};
  std::string out;
  ASSERT_EQ(testing::Run(testing::Python() + " -c " +
                             testing::ShellQuote("import sys\n"
                                                 "def fold(c):\n"
                                                 "  s = chr(c).casefold()\n"
                                                 "  if len(s) != 1: s = chr(c).lower()\n"
                                                 "  return ord(s) if len(s) == 1 else c\n"
                                                 "print(' '.join(str(fold(c)) for c in range(0x80, 0x10000)))"),
                         &out),
            0);
  std::istringstream folds(out);
  for (uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    uint32_t unicode = 0;
    ASSERT_TRUE(folds >> unicode);
    const bool covered = std::any_of(std::begin(blocks), std::end(blocks),
                                     [cp](const auto& b) { return cp >= b.first && cp <= b.second; });
    const uint32_t want = covered && unicode >= 0x80 ? unicode : cp;
    ASSERT_EQ(FoldCodePoint(cp), want) << std::hex << cp;
  }
  // Names as VBA compares them: "Kästchen1", "Флажок1" and "Πλαίσιο1" in
  // capitals and small letters; long s, the dotted capital I and the
  // Kelvin sign stay; bytes that are no UTF-8 pass.
  EXPECT_EQ(FoldCase("K\xC3\x84STCHEN1_Layout"), FoldCase("k\xC3\xA4stchen1_layout"));
  EXPECT_EQ(FoldCase("K\xC3\x84STCHEN1_Layout"), "k\xC3\xA4stchen1_layout");
  EXPECT_EQ(FoldCase("\xD0\xA4\xD0\x9B\xD0\x90\xD0\x96\xD0\x9E\xD0\x9A" "1"),
            "\xD1\x84\xD0\xBB\xD0\xB0\xD0\xB6\xD0\xBE\xD0\xBA" "1");
  EXPECT_EQ(FoldCase("\xCE\xA0\xCE\x9B\xCE\x91\xCE\x8A\xCE\xA3\xCE\x99\xCE\x9F" "1"),
            "\xCF\x80\xCE\xBB\xCE\xB1\xCE\xAF\xCF\x83\xCE\xB9\xCE\xBF" "1");
  EXPECT_EQ(FoldCase("Auto\xC5\xBF\xC4\xB0\xE2\x84\xAA"), "auto\xC5\xBF\xC4\xB0\xE2\x84\xAA");
  EXPECT_EQ(FoldCase("A\xC4\xFF"), "a\xC4\xFF");
}

TEST(Text, HashXorRandomAndSlices) {
  std::string h = HashSHA256(View(std::string("abc")));
  EXPECT_EQ(h, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashSHA256(ByteView()).size(), 64u);

  Bytes in = B({0, 1, 0x7F, 0xFF});
  Bytes once = XorBuff(View(in), 0x5A);
  EXPECT_NE(once, in);
  EXPECT_EQ(XorBuff(View(once), 0x5A), in);

  EXPECT_EQ(GetRandomString(0), "");
  EXPECT_EQ(GetRandomString(-3), "");
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzhazelnut2020ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = GetRandomString(8);
    ASSERT_EQ(s.size(), 8u);
    for (char c : s) EXPECT_NE(alphabet.find(c), std::string::npos);
    seen.insert(s);
  }
  // Calls in one clock tick still give different names.
  EXPECT_EQ(seen.size(), 200u);

  EXPECT_TRUE(StringInSlice("Ab", {"x", "ab"}, true));
  EXPECT_FALSE(StringInSlice("Ab", {"x", "ab"}, false));
}

TEST(Numbers, WholeTextDecimalAndIniBases) {
  EXPECT_EQ(*ParseInt("7"), 7);
  EXPECT_EQ(*ParseInt("-12"), -12);
  for (const char* bad : {"7\n", " 7", "", "x", "1.0", "99999999999999999999"})
    EXPECT_FALSE(ParseInt(bad).ok()) << bad;
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"1", 1}, {"0x1", 1}, {"0b1", 1}, {"0o1", 1}, {"01", 1}, {"010", 8}, {"-0x10", -16}};
  for (const Case& c : cases) EXPECT_EQ(*ParseIntAnyBase(c.text), c.want) << c.text;
  for (const char* bad : {"", "x", "0x", "09", "1 "}) EXPECT_FALSE(ParseIntAnyBase(bad).ok()) << bad;
}

TEST(CodePages, EachPageAndItsHoles) {
  struct Case {
    int page;
    Bytes in;
    std::string want;
  } cases[] = {
      {1252, B({0x80}), "\u20ac"},
      // A number nothing decodes reads as Windows-1252.
      {0, B({0x80}), "\u20ac"},
      {4242, B({0x80}), "\u20ac"},
      // Every other page Windows decodes, as it has it: multi-byte pages,
      // and pages whose bytes below 0x80 are not ASCII on their own.
      {65001, B({0x80}), "\ufffd"},
      {65001, B({0xE4, 0xBD, 0xA0}), "\u4f60"},
      {1250, B({0x8A, 0xB9}), "\u0160\u0105"},
      {932, B({0x82, 0xA0, 'A'}), "\u3042A"},
      {65000, B({'S', '+', 'A', 'H', 'U', '-', 'b'}), "Sub"},
      {50220, B({'S', 0x1B, '$', 'B', '$', '3', 0x1B, '(', 'B', 'u'}), "S\u3053u"},
      {50220, B({'S', 0x1B, '(', 'J', 'u', 0x1B, '(', 'B', 'b'}), "Sub"},
      {37, B({0xC1, 0x81, 0x40}), "Aa "},
      {1200, B({'A', 0, 0x60, 0x4F}), "A\u4f60"},
      // The five bytes Windows-1252 leaves undefined.
      {1252, B({0x81, 0x8D, 0x8F, 0x90, 0x9D}), "\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {1251, B({0xC0, 0xFF}), "\u0410\u044f"},
      {1251, B({0x98}), "\ufffd"},
      {10000, B({0x80, 0xA5}), "\u00c4\u2022"},
      {10027, B({0x80, 0xDF}), "\u0410\u044f"},
      {936, B({0xC4, 0xE3, 0xBA, 0xC3}), "\u4f60\u597d"},
      // Windows's 936 is GBK: GB18030's four-byte form is two lead bytes
      // without their trails (each digit read on its own), and a lone lead
      // byte at the end is none either; 0x80 is the euro sign.
      {936, B({0x81, 0x30, 0x81, 0x30, 0x41, 0x81}), "\ufffd0\ufffd0A\ufffd"},
      {936, B({0x80}), "\u20ac"},
      {54936, B({0x81, 0x30, 0x81, 0x30}), "\u0080"},
      {936, B({0x41, 0xFF, 0x42}), "A\ufffdB"},
      {1252, B({}), ""},
  };
  for (const Case& c : cases) {
    auto s = ConvertToUTF8String(View(c.in), c.page);
    ASSERT_TRUE(s.ok()) << c.page;
    EXPECT_EQ(*s, c.want) << "page " << c.page;
    // The same held as a string, within a limit that takes it all.
    auto held = ConvertToUTF8String(std::string(c.in.begin(), c.in.end()), c.page, 100);
    ASSERT_TRUE(held.ok()) << c.page;
    EXPECT_EQ(*held, c.want) << "page " << c.page;
  }
  for (int page : {936, 1251, 1252, 1250, 65000, 50220, 37, 1200, 10000, 10027})
    EXPECT_TRUE(CodePageDecodes(page)) << page;
  for (int page : {0, 4242, 65535}) EXPECT_FALSE(CodePageDecodes(page)) << page;
}

// Hex of bytes, and bytes of hex.
std::string hexOf(std::string_view s) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    out += kDigits[uint8_t(c) >> 4];
    out += kDigits[uint8_t(c) & 15];
  }
  return out;
}

// Python's decoding (errors replaced) of each text under its codec, as
// UTF-8: the oracle of the rows below.
std::vector<std::string> pythonDecodes(const std::vector<std::pair<std::string, std::string>>& texts) {
  testing::TempDir dir;
  std::string list;
  for (const auto& [codec, text] : texts) list += codec + " " + hexOf(text) + "\n";
  testing::WriteFile(dir / "in.txt", Bytes(list.begin(), list.end()));
  std::string out;
  EXPECT_EQ(testing::Run(testing::Python() +
                             " -c \"import sys\nfor l in open(sys.argv[1]):\n c,h=l.split()\n"
                             " print(bytes.fromhex(h).decode(c,errors='replace').encode().hex())\" " +
                             testing::ShellQuote(dir / "in.txt"),
                         &out),
            0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
    lines.push_back(bytes);
  }
  return lines;
}

// Code page 50220 (and 50221, 50222) reads as Windows's ISO-2022-JP: an
// escape that only ISO-2022-JP-2 knows (into KS C 5601, GB 2312, the G2
// sets) switches nothing, so the code after it is read as the ASCII it is,
// as Python's iso2022_jp reads it; the half-width katakana that Windows
// reads after ESC ( I as Python's iso2022_jp_ext does.
TEST(CodePages, Iso2022JpKnowsOnlyTheEscapesWindowsKnows) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"iso2022_jp", "' notes \x1b$(C\r\nSub AutoOpen()\r\nShell \"calc.exe\"\r\n"},
      {"iso2022_jp", "' notes \x1b$A\r\nShell \"calc.exe\"\r\n"},
      {"iso2022_jp", "' \x1b$(D\r\nSub AutoOpen()\r\n"},
      {"iso2022_jp", "x\x1b.Ay\x1b(Zz"},
      {"iso2022_jp", "S\x1b$B$3$s\x1b(Bub \x1b$@$K$A\x1b(Bx"},
      {"iso2022_jp", "a\x1b&@\x1b$B$3\x1b(Bz"},
      {"iso2022_jp", "x\x1b$(B$3\x1b(By"},
      {"iso2022_jp", "a\x1b\r\nb"},
      {"iso2022_jp", "a\x1b"},
      {"iso2022_jp", "a\x1b$"},
      {"iso2022_jp", "\x1b$B$3"},
      {"iso2022_jp", "\x1b$B$"},
      {"iso2022_jp", "a\x80" "b\xa1" "c"},
      {"iso2022_jp", "Au\x1b(JtoOpen\x1b(B()"},
      {"iso2022_jp_ext", "x\x1b(I12\x1b(By"},
  };
  const std::vector<std::string> want = pythonDecodes(rows);
  ASSERT_EQ(want.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int page : {50220, 50221, 50222}) {
      auto got = ConvertToUTF8String(View(rows[i].second), page);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, want[i]) << "page " << page << ", row " << i << ": " << hexOf(rows[i].second);
    }
  }
  // Where Windows reads otherwise than Python: the NEC row of code page 932
  // (circled digits), and SO ... SI around half-width katakana.
  EXPECT_EQ(*ConvertToUTF8String(View(std::string("\x1b$B-!\x1b(B")), 50220), "\u2460");
  EXPECT_EQ(*ConvertToUTF8String(View(std::string("x\x0e" "12\x0fy")), 50222), "x\uff71\uff72y");
}

// The other pages read as Windows maps them, Python's codecs of the
// Windows pages the oracle: every byte of the single-byte pages (each
// alone, also in 1255 and 1258, whose iconv decoders would join a letter
// and a combining mark), and every pair of the double-byte pages that makes
// one character, and no pair read as a character where Windows has none.
// (iconv's 875, 1026 and 10000 give a few symbols other characters than
// Windows's; its 950, as Windows, gives the rows C6 to C8 private-use
// characters, where Python's cp950 has kana or nothing.)
TEST(CodePages, PagesReadAsWindowsMapsThem) {
  const std::pair<int, const char*> singles[] = {
      {37, "cp037"},    {437, "cp437"},   {500, "cp500"},   {737, "cp737"},   {775, "cp775"},   {850, "cp850"},
      {852, "cp852"},   {855, "cp855"},   {857, "cp857"},   {858, "cp858"},   {860, "cp860"},   {861, "cp861"},
      {862, "cp862"},   {863, "cp863"},   {865, "cp865"},   {866, "cp866"},   {869, "cp869"},   {874, "cp874"},
      {1140, "cp1140"}, {1250, "cp1250"}, {1251, "cp1251"}, {1252, "cp1252"},
      {1253, "cp1253"}, {1254, "cp1254"}, {1255, "cp1255"}, {1256, "cp1256"}, {1257, "cp1257"}, {1258, "cp1258"},
      {20866, "koi8_r"}, {21866, "koi8_u"}, {28591, "latin_1"}, {28592, "iso8859_2"},
      {28595, "iso8859_5"}, {28597, "iso8859_7"}, {28605, "iso8859_15"},
  };
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [page, codec] : singles)
    for (int b = 0; b < 256; ++b) rows.push_back({codec, std::string(1, char(b))});
  const std::pair<int, const char*> doubles[] = {{932, "cp932"}, {936, "gbk"}, {949, "cp949"}, {950, "cp950"}};
  for (const auto& [page, codec] : doubles)
    for (int lead = 0x81; lead <= 0xFE; ++lead)
      for (int trail = 0x40; trail <= 0xFE; ++trail) rows.push_back({codec, std::string{char(lead), char(trail)}});
  const std::vector<std::string> want = pythonDecodes(rows);
  ASSERT_EQ(want.size(), rows.size());
  size_t at = 0;
  for (const auto& [page, codec] : singles) {
    for (int b = 0; b < 256; ++b, ++at) {
      auto got = ConvertToUTF8String(View(rows[at].second), page);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, want[at]) << "page " << page << ", byte " << b;
    }
  }
  for (const auto& [page, codec] : doubles) {
    size_t agree = 0, wider = 0;
    for (; at < rows.size() && rows[at].first == codec; ++at) {
      auto got = ConvertToUTF8String(View(rows[at].second), page);
      ASSERT_TRUE(got.ok());
      uint32_t cp = 0;
      const bool one = DecodeUTF8(*got, 0, &cp) == got->size() && cp != 0xFFFD;
      uint32_t wantCp = 0;
      const bool wantOne = DecodeUTF8(want[at], 0, &wantCp) == want[at].size() && wantCp != 0xFFFD;
      if (wantOne) {
        if (page != 950) EXPECT_EQ(*got, want[at]) << "page " << page << ", bytes " << hexOf(rows[at].second);
        else EXPECT_TRUE(one) << "page 950, bytes " << hexOf(rows[at].second);
        ++agree;
      } else if (one && !(page == 950 && cp >= 0xE000 && cp <= 0xF8FF)) {
        ++wider;
        ADD_FAILURE() << "page " << page << " reads " << hexOf(rows[at].second) << " as one character";
      }
    }
    EXPECT_GT(agree, 7000u) << page;
    EXPECT_EQ(wider, 0u) << page;
  }
}

// Text of a page whose bytes below 0x80 are not ASCII on their own is
// decoded whole, ASCII or not: held as a string too.
TEST(CodePages, SevenBitPagesAreDecodedWhole) {
  EXPECT_EQ(*ConvertToUTF8String(std::string("S+AHU-b Aut+AG8-Open()"), 65000, 100), "Sub AutoOpen()");
  EXPECT_EQ(*ConvertToUTF8String(std::string("S+AHU-b Aut+AG8-Open()"), 65000, 5), "Sub A");
  EXPECT_EQ(*ConvertToUTF8String(View(std::string("Au\x1b(JtoOpen\x1b(B()")), 50220), "AutoOpen()");
}

// A limit cuts the text of a single-byte page after its last whole
// character: a character that does not fit whole is left out.
TEST(CodePages, LimitEndsAtAWholeCharacter) {
  struct Case {
    int page;
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {1251, "\xC0\xC0\xC0", 5, "\u0410\u0410"},
      {1251, "\xC0\xC0\xC0", 6, "\u0410\u0410\u0410"},
      {1251, "AB\xC0", 3, "AB"},
      {1252, "A\x80\x80", 4, "A\u20ac"},
      {1252, "A\x80\x80", 7, "A\u20ac\u20ac"},
      {1252, "\x80", 0, ""},
  };
  for (const Case& c : cases) {
    auto s = ConvertToUTF8String(View(c.in), c.page, c.limit);
    ASSERT_TRUE(s.ok()) << c.page;
    EXPECT_EQ(*s, c.want) << "page " << c.page << " limit " << c.limit;
  }
}

TEST(Utf16, SurrogatesOddBytesAndRoundTrip) {
  struct Case {
    Bytes in;
    std::string want;
  } cases[] = {
      {B({'A', 0, 'b', 0}), "Ab"},
      {B({0xFF, 0xFE, 'A', 0}), "\ufeffA"},
      {B({0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
      {B({0x3D, 0xD8, 'A', 0}), "\ufffdA"},
      {B({0x00, 0xDE}), "\ufffd"},
      {B({'A', 0, 'B'}), "A\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(*Unicode2String(View(c.in)), c.want);
  const std::string text = "Quillon \u4f60\u597d \U0001F600";
  Bytes w = EncodeUTF16LE(text);
  EXPECT_EQ(*Unicode2String(View(w)), text);
}

// What a scan's watch says: the engine's own failure wins over a cut, each
// keeps its first text, and a watch inside another keeps the outer record.
TEST(ScanFailureWatch, FailuresAndCutsAreToldApart) {
  {
    ScanFailureWatch watch;
    EXPECT_FALSE(watch.failed());
    NoteScanCut("the sources beyond 1 MiB");
    NoteScanCut("the embedded objects");
    EXPECT_TRUE(watch.failed());
    EXPECT_TRUE(watch.cutOnly());
    EXPECT_EQ(watch.text(), "the sources beyond 1 MiB");
    {
      ScanFailureWatch inner;
      EXPECT_FALSE(inner.failed());
      NoteInternalFailure("out of memory");
      EXPECT_FALSE(inner.cutOnly());
    }
    EXPECT_TRUE(watch.cutOnly());
    NoteInternalFailure("out of memory");
    EXPECT_FALSE(watch.cutOnly());
    EXPECT_EQ(watch.text(), "out of memory");
  }
  {
    // A long text is cut to whole characters.
    ScanFailureWatch watch;
    std::string long_;
    while (long_.size() < 400) long_ += "\xe6\x96\x87";  // 文
    NoteScanCut(long_);
    const std::string kept = watch.text();
    EXPECT_LT(kept.size(), long_.size());
    EXPECT_EQ(kept.size() % 3, 0u);
    EXPECT_EQ(kept, long_.substr(0, kept.size()));
  }
  // Outside any scan nothing is noted.
  NoteScanCut("nothing");
  ScanFailureWatch after;
  EXPECT_FALSE(after.failed());
}

TEST(Text, SizesForAReader) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"}, {1024, "1 KiB"},        {1536, "1.5 KiB"},
      {1048575, "1024 KiB"},   {1048576, "1 MiB"},   {1572864, "1.5 MiB"},   {int64_t(16) << 20, "16 MiB"},
      {(int64_t(1) << 20) * 1000, "1000 MiB"},      {1000000, "977 KiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

}  // namespace
}  // namespace sifter::common
