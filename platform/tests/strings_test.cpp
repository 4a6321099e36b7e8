// The string classes as tables of operations: formatting, comparison,
// search, editing and code-page conversion, non-ASCII text included.
#include <windows.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/textfit.h"
#include "sifter/tests/win32/gtest_win32.h"

using platform::CStringA;
using platform::CStringW;

namespace {

// UTF-8 for failure messages (gtest prints narrow text).
std::string Show(const CStringW& s) {
  // Both steps go by length and not by a terminator, so a zero inside the text does not cut the
  // failure message short.
  CStringA u = platform::WideToUtf8(s.GetString(), s.GetLength());
  return std::string(u.GetString(), size_t(u.GetLength()));
}

// Comparisons are made on raw UTF-16 units, so no conversion under test can hide a difference. A
// character outside the BMP counts as two units here.
std::u16string Units(const CStringW& s) {
  std::u16string r;
  for (int i = 0; i < s.GetLength(); ++i) r.push_back(char16_t(s.GetAt(i)));
  return r;
}

// The text of a UTF-16 literal as a CStringW (the oracle side of a row,
// spelled in char16_t so that it does not pass through our own code).
CStringW FromUnits(const std::u16string& u) {
  CStringW s;
  // Units are appended one at a time, so a surrogate pair arrives as its two halves, and an empty
  // literal leaves the string empty.
  for (char16_t c : u) s.AppendChar(WCHAR(c));
  return s;
}

// One row: make runs the operation when the loop calls it, on a string of its own, so rows cannot
// affect each other; want is the exact text expected.
struct FormatRow {
  const char* name;
  std::function<CStringW()> make;
  std::u16string want;
};

TEST(StringFormat, TableOfConversions) {
  // Too large for 32 bits: cut to its low half it would print as 705032704, so the 64-bit row
  // fails if any of the three conversions narrows the value.
  long long big = 5000000000LL;
  // A typed pointer, so that Format receives null wide text and not a bare nullptr, which has a
  // type of its own.
  const WCHAR* nullText = nullptr;
  // Captured by value and passed to Format as the object itself, not as a pointer to its text.
  CStringW path(L"C:\\\u6d4b\u8bd5\\a.doc");
  // Several rows differ from printf: the argument's own type counts, so %s takes a number or
  // narrow text and %d prints a full 64-bit value. A conversion without an argument prints
  // nothing. An unknown one stays in the text and uses up no argument: "%y%d" with 1 gives "%y1".
  // A width includes the sign, so "%05d" of -42 is "-0042", five characters.
  const FormatRow rows[] = {
      {"decimal", [] { CStringW s; s.Format(L"%d", 42); return s; }, u"42"},
      {"negative", [] { CStringW s; s.Format(L"%d", -7); return s; }, u"-7"},
      {"width", [] { CStringW s; s.Format(L"[%5d]", 42); return s; }, u"[   42]"},
      {"left", [] { CStringW s; s.Format(L"[%-5d]", 42); return s; }, u"[42   ]"},
      {"zero pad", [] { CStringW s; s.Format(L"[%05d]", -42); return s; }, u"[-0042]"},
      {"precision", [] { CStringW s; s.Format(L"[%.3d]", 7); return s; }, u"[007]"},
      {"plus", [] { CStringW s; s.Format(L"%+d %+d", 3, -3); return s; }, u"+3 -3"},
      {"star width", [] { CStringW s; s.Format(L"[%*d]", 4, 1); return s; }, u"[   1]"},
      {"unsigned of -1", [] { CStringW s; s.Format(L"%u", -1); return s; }, u"4294967295"},
      {"hex", [] { CStringW s; s.Format(L"%x %X %#x", 255, 255, 255); return s; }, u"ff FF 0xff"},
      {"hex of a negative int", [] { CStringW s; s.Format(L"%x", -1); return s; }, u"ffffffff"},
      {"64-bit value keeps its width", [big] { CStringW s; s.Format(L"%d %I64d %lld", big, big, big); return s; },
       u"5000000000 5000000000 5000000000"},
      {"octal", [] { CStringW s; s.Format(L"%o %#o", 8, 8); return s; }, u"10 010"},
      {"percent", [] { CStringW s; s.Format(L"%d%%", 50); return s; }, u"50%"},
      {"percent then text", [] { CStringW s; s.Format(L"%d%%%s", 7, L"x"); return s; }, u"7%x"},
      {"char", [] { CStringW s; s.Format(L"%c%c", WCHAR(0x786e), L'a'); return s; }, u"\u786ea"},
      {"wide text", [] { CStringW s; s.Format(L"<%s>", L"\u786e  \u5b9a"); return s; }, u"<\u786e  \u5b9a>"},
      {"text width", [] { CStringW s; s.Format(L"[%4s|%-4s]", L"ab", L"cd"); return s; }, u"[  ab|cd  ]"},
      {"text precision", [] { CStringW s; s.Format(L"%.2s", L"\u6d4b\u8bd5\u6587"); return s; }, u"\u6d4b\u8bd5"},
      {"string object", [path] { CStringW s; s.Format(L"%s|", path); return s; }, u"C:\\\u6d4b\u8bd5\\a.doc|"},
      {"narrow text in a wide format", [] { CStringW s; s.Format(L"%s-%S", "ab", "cd"); return s; }, u"ab-cd"},
      {"null text", [nullText] { CStringW s; s.Format(L"%s", nullText); return s; }, u"(null)"},
      {"integer as text", [] { CStringW s; s.Format(L"%s", -12); return s; }, u"-12"},
      {"missing argument prints nothing", [] { CStringW s; s.Format(L"a%db"); return s; }, u"ab"},
      {"unknown conversion stays", [] { CStringW s; s.Format(L"%y%d", 1); return s; }, u"%y1"},
      {"cut-short format stays", [] { CStringW s; s.Format(L"x%-5"); return s; }, u"x%-5"},
      {"path template", [] { CStringW s; s.Format(L"%s\\%d.%s", L"C:\\skin", 102, L"xml"); return s; },
       u"C:\\skin\\102.xml"},
      {"append", [] { CStringW s(L"\u5171"); s.AppendFormat(L"%d\u4e2a", 6); return s; }, u"\u51716\u4e2a"},
      {"format replaces", [] { CStringW s(L"old"); s.Format(L"%d", 1); return s; }, u"1"},
  };
  for (const auto& row : rows) {
    CStringW got = row.make();
    EXPECT_EQ(Units(got), row.want) << row.name << ": " << Show(got);
  }
}

TEST(StringFormat, LongOutputIsNotCut) {
  CStringW s;
  // The single digit is padded with 1999 spaces, which takes the result past the 1024 characters
  // that wsprintfW can produce.
  s.Format(L"%2000d", 1);
  EXPECT_EQ(s.GetLength(), 2000);
}

TEST(StringFormat, NarrowTable) {
  struct Row {
    const char* name;
    std::function<CStringA()> make;
    std::string want;
  };
  // In a narrow format, narrow text is copied byte for byte, so the three bytes of one UTF-8
  // character come out unchanged, while a wide argument is converted first.
  const Row rows[] = {
      {"numbers", [] { CStringA s; s.Format("%d|%04x|%u", -5, 0xab, 3u); return s; }, "-5|00ab|3"},
      {"utf-8 passes as bytes", [] { CStringA s; s.Format("[%s]", "\xe7\xa1\xae"); return s; }, "[\xe7\xa1\xae]"},
      {"pos template", [] { CStringA s; s.Format("0,0,-0,%d", 45); return s; }, "0,0,-0,45"},
      {"wide text in a narrow format", [] { CStringA s; s.Format("%s", L"abc"); return s; }, "abc"},
  };
  for (const auto& row : rows) {
    CStringA got = row.make();
    // The std::string is built from pointer and length, so the comparison covers the reported
    // length as well as the bytes.
    EXPECT_EQ(std::string(got.GetString(), size_t(got.GetLength())), row.want) << row.name;
  }
}

TEST(StringOps, TableOfOperations) {
  struct Row {
    const char* name;
    std::function<CStringW()> make;
    std::u16string want;
  };
  // The edge rows fix how out-of-range arguments are cut down: Mid past the end is empty, Insert
  // at 99 appends, and Delete of 50 stops at the end. In "grows and shrinks", "aaa" becomes
  // "bbbbbb" and then "cc". The last two rows before "repeat" read from the string's own buffer
  // while it is being changed, so the source must not be lost before it is copied.
  const Row rows[] = {
      {"concatenate", [] { return CStringW(L"\u626b") + L"\u63cf" + CStringW(L"!"); }, u"\u626b\u63cf!"},
      {"mid", [] { return CStringW(L"abcdef").Mid(2, 3); }, u"cde"},
      {"mid to end", [] { return CStringW(L"abcdef").Mid(4); }, u"ef"},
      {"mid past end", [] { return CStringW(L"abc").Mid(9); }, u""},
      {"left beyond", [] { return CStringW(L"abc").Left(10); }, u"abc"},
      {"right", [] { return CStringW(L"C:\\dir\\").Right(1); }, u"\\"},
      {"replace all", [] { CStringW s(L"a%str%b%str%"); s.Replace(L"%str%", L"\u786e"); return s; },
       u"a\u786eb\u786e"},
      {"replace grows and shrinks", [] { CStringW s(L"aaa"); s.Replace(L"a", L"bb"); s.Replace(L"bbb", L"c"); return s; },
       u"cc"},
      {"replace char", [] { CStringW s(L"a\\b\\c"); s.Replace(L'\\', L'/'); return s; }, u"a/b/c"},
      {"trim", [] { CStringW s(L" \t\u786e \r\n"); s.Trim(); return s; }, u"\u786e"},
      {"upper", [] { CStringW s(L"abc\u00e9"); s.MakeUpper(); return s; }, u"ABC\u00c9"},
      {"lower", [] { CStringW s(L"ABC\u00c9"); s.MakeLower(); return s; }, u"abc\u00e9"},
      {"insert", [] { CStringW s(L"ac"); s.Insert(1, L"\u786e"); return s; }, u"a\u786ec"},
      {"insert beyond end", [] { CStringW s(L"ab"); s.Insert(99, L"c"); return s; }, u"abc"},
      {"delete", [] { CStringW s(L"abcdef"); s.Delete(1, 2); return s; }, u"adef"},
      {"delete too much", [] { CStringW s(L"abc"); s.Delete(1, 50); return s; }, u"a"},
      {"self append", [] { CStringW s(L"ab"); s += s; return s; }, u"abab"},
      {"assign from own text", [] { CStringW s(L"abc"); s = s.GetString() + 1; return s; }, u"bc"},
      {"repeat", [] { return CStringW(L'-', 3); }, u"---"},
  };
  for (const auto& row : rows) {
    CStringW got = row.make();
    EXPECT_EQ(Units(got), row.want) << row.name << ": " << Show(got);
  }
}

TEST(StringOps, SearchAndCompare) {
  // The indexes expected below: the two characters stand at 0 and 1, "/" at 2, the same pair again
  // at 3 and 4, and "." at 5. Searching for the pair followed by "." therefore skips the match at
  // 0 and gives 3.
  CStringW s(L"\u6d4b\u8bd5/\u6d4b\u8bd5.doc");
  EXPECT_EQ(s.Find(L'\u8bd5'), 1);
  EXPECT_EQ(s.Find(L'\u8bd5', 2), 4);
  EXPECT_EQ(s.Find(L"\u6d4b\u8bd5.", 0), 3);
  EXPECT_EQ(s.Find(L"xyz"), -1);
  EXPECT_EQ(s.Find(L""), 0);
  EXPECT_EQ(s.ReverseFind(L'\u6d4b'), 3);
  EXPECT_EQ(s.ReverseFind(L'x'), -1);
  EXPECT_EQ(s.Find(L'.', 99), -1);

  struct Row {
    const WCHAR* a;
    const WCHAR* b;
    int ordinal;  // sign
    int noCase;
  };
  // Ordinal order follows the code units: "ABC" sorts before "abc" because 0x41 is below 0x61, and
  // U+00E9 after U+00C9. Without case both pairs are equal, the accented one included. A text that
  // is the beginning of another sorts before it.
  const Row rows[] = {
      {L"abc", L"abc", 0, 0},     {L"abc", L"abd", -1, -1}, {L"ABC", L"abc", -1, 0},
      {L"ab", L"abc", -1, -1},    {L"b", L"abc", 1, 1},     {L"\u00e9", L"\u00c9", 1, 0},
      {L"\u786e", L"a", 1, 1},    {L"", L"", 0, 0},
  };
  // Only the sign of a comparison is checked, so the size of the returned number is free to vary.
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const auto& r : rows) {
    CStringW a(r.a);
    EXPECT_EQ(sign(a.Compare(r.b)), r.ordinal) << Show(a) << " vs " << Show(CStringW(r.b));
    EXPECT_EQ(sign(a.CompareNoCase(r.b)), r.noCase) << Show(a) << " vs " << Show(CStringW(r.b));
  }
  EXPECT_TRUE(CStringW(L"x") == L"x");
  EXPECT_TRUE(CStringW(L"x") != CStringW(L"y"));
  EXPECT_TRUE(CStringW(L"a") < CStringW(L"b"));
  EXPECT_EQ(CStringA("Class").CompareNoCase("cLASS"), 0);
  EXPECT_NE(CStringA("Class").Compare("class"), 0);
}

TEST(StringOps, EmbeddedZerosAndBuffers) {
  // The explicit length is what keeps the "b": measured by its terminator, the text would end
  // after "a". Index 3 is the terminator, and an index below zero also reads as a zero character.
  CStringA bytes("a\0b", 3);
  EXPECT_EQ(bytes.GetLength(), 3);
  EXPECT_EQ(bytes.GetString()[3], '\0');
  EXPECT_EQ(bytes.GetAt(2), 'b');
  EXPECT_EQ(bytes.GetAt(3), '\0');
  EXPECT_EQ(bytes.GetAt(-1), '\0');

  CStringW w;
  // The API writes straight into the string's buffer, so the length is unknown to the string until
  // ReleaseBuffer finds the terminator. The pointer must not be used after that call.
  WCHAR* buf = w.GetBuffer(MAX_PATH);
  int n = GetSystemDirectoryW(buf, MAX_PATH);
  w.ReleaseBuffer();
  EXPECT_EQ(w.GetLength(), n);
  EXPECT_EQ(lstrlenW(w), n);
  EXPECT_FALSE(w.IsEmpty());
}

// Code-page conversions against known encodings: UTF-8 and GBK bytes of
// the program's own texts.
TEST(StringConvert, TableOfEncodings) {
  struct Row {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  };
  // The bytes and the text of a row are spelled separately, so each direction is checked against a
  // fixed answer and not merely against the other. The empty row must stay empty both ways.
  const Row rows[] = {
      {CP_UTF8, "\xe7\xa1\xae  \xe5\xae\x9a", u"\u786e  \u5b9a"},
      {CP_UTF8, "\xe5\x8f\x96  \xe6\xb6\x88", u"\u53d6  \u6d88"},
      {CP_UTF8, "\xf0\x9f\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
      {CP_UTF8, "plain", u"plain"},
      {CP_UTF8, "", u""},
      {936, "\xc8\xb7\xb6\xa8", u"\u786e\u5b9a"},
      {1252, "caf\xe9", u"caf\u00e9"},
  };
  for (const auto& r : rows) {
    // The way in passes a byte count, the way back passes -1 and still has to yield the whole
    // text, so both manners of giving a length are exercised.
    CStringW wide = platform::CodePageToWide(r.codePage, r.bytes.c_str(), int(r.bytes.size()));
    EXPECT_EQ(Units(wide), r.text) << "code page " << r.codePage << " " << r.bytes;
    CStringA back = platform::WideToCodePage(r.codePage, FromUnits(r.text), -1);
    EXPECT_EQ(std::string(back.GetString(), size_t(back.GetLength())), r.bytes) << "code page " << r.codePage;
  }
  EXPECT_EQ(Units(platform::Utf8ToWide("\xe7\xa1\xae")), u"\u786e");
  EXPECT_EQ(std::string(platform::WideToUtf8(L"\u786e").GetString()), "\xe7\xa1\xae");
  // Broken UTF-8 is replaced, never dropped silently or read past.
  EXPECT_EQ(Units(platform::Utf8ToWide("a\xff" "b")), u"a\ufffdb");
  EXPECT_TRUE(platform::Utf8ToWide(nullptr).IsEmpty());
  // The ANSI pair is the system code page's, whatever it is.
  CStringA ansi = platform::WideToAnsi(L"abc");
  // Plain ASCII letters have the same bytes in the ANSI code pages of Windows, so the result does
  // not depend on the machine's setting.
  EXPECT_EQ(std::string(ansi.GetString()), "abc");
  EXPECT_EQ(Units(platform::AnsiToWide("abc")), u"abc");
}

}  // namespace

// A path wrapped for a tooltip, measured at 10 pixels a character: lines
// end after a "\", as many whole names on each as fit; a name wider than the
// room has a line of its own; what fits stays whole.
TEST(TextFit, PathsWrapAtTheirSeparators) {
  // The caller supplies the measuring, so the test needs no font or device context. Length counts
  // UTF-16 units, and each Chinese character used here is one unit, so it too is 10 wide.
  const auto tenEach = [](const CStringW& text) { return text.GetLength() * 10; };
  // The room is inclusive: the first path is 11 characters, exactly 110, and stays whole. In the
  // second, the text up to the last "\" is 10 characters, exactly 100, so only the file name moves
  // down. In the third, the first line takes 140 of 150 because "Downloads\" would need 100 more.
  // The last name has no separator, so it is not broken although it is too wide.
  const struct {
    const WCHAR* path;
    int room;
    const WCHAR* lines;
  } rows[] = {
      {L"C:\\a\\b.docm", 110, L"C:\\a\\b.docm"},
      {L"C:\\邮件\\附件2\\报表.xls", 100, L"C:\\邮件\\附件2\\\r\n报表.xls"},
      {L"C:\\users\\root\\Downloads\\附件2\\x.docm", 150, L"C:\\users\\root\\\r\nDownloads\\附件2\\\r\nx.docm"},
      {L"C:\\a-very-long-folder-name\\b", 100, L"C:\\\r\na-very-long-folder-name\\\r\nb"},
      {L"Macro_Word_AutoRunDropper_named_long", 100, L"Macro_Word_AutoRunDropper_named_long"},
  };
  for (const auto& r : rows) {
    // Both sides go through Show so that a mismatch prints as readable text.
    EXPECT_EQ(Show(platform::WrapPathAtSeparators(r.path, r.room, tenEach)), Show(r.lines)) << Show(r.path);
  }
}
