#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/rtf_facts.h"
#include "tests/testing.h"

namespace sifter::core {
namespace {

// The data of each object as its hexadecimal digits, whatever an RTF
// reader passes over between them, and the class name in its header.
TEST(ReadRtfFacts, ObjectDataAsAReaderTakesIt) {
  struct Case {
    std::string document;
    std::string hex;
    std::string classes = "";
  } cases[] = {
      {"{\\rtf1{\\object\\objemb{\\*\\objdata 0105\r\n0000 02CE}}}", "0105000002ce "},
      {"{\\object{\\objdata 4571\\par 7561}}", "45717561 "},
      {"{\\object{\\objdata 4571\\par75 61}}", "457161 "},  // 75 is the parameter of \par
      {"{\\object{\\objdata 4571\\x-12 7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{\\*\\x 99}7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{\\*\\x{99}{\\*\\y 98}97}7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{7561}6174}}", "457175616174 "},  // a group not marked ignorable
      {"{\\object{\\objdata 45\\'7171 zz-75\\{61\\}\\\\74}}", "4571756174 "},
      {"{\\object{\\objdata\\bin4 {}\\a 4571}}", "4571 "},
      {"{\\object{\\objdata 01\\bin99999999999999999999 0203}}", "01 "},
      {"{\\pict\\bin7 \\objdata}{\\object{\\*\\objdata 0a0b}}{\\object{\\objdata 0c}}", "0a0b 0c "},
      {"{\\object{\\objdata 0a{\\*\\objdata 0b}0c}} 0d", "0a0c "},
      {"{\\object{\\objdata 0a", "0a "},
      {"{\\*\\x \\objdata 0a}0b", "0a "},  // wherever it stands
      {"{\\objdatax 0a}{\\objdat 0b}", ""},
      {"{\\rtf1 abc 0102 \\'41}", ""},
      {"", ""},
      // The header's class name, its length with its NUL at byte 8, in
      // digits or raw bytes, whatever its letter case.
      {"{\\*\\objdata 01050000 02000000 0b000000 45717561\\par 74696F6e2e3300 00}",
       "0105000002000000" "0b000000457175617469" "6f6e2e330000 ", " equation.3 "},
      {"{\\*\\objdata 0105000002000000080000005041434b41474500}{\\*\\objdata 01050000020000000300000041"
       "2e00}", "0105000002000000080000005041434b41474500 01050000020000000300000041" "2e00 ", " package a. "},
      {"{\\*\\objdata\\bin18 " + std::string("\x01\x05\0\0\x02\0\0\0\x06\0\0\0Paint\0", 18) + "}", " ", " paint "},
      {"{\\*\\objdata 0105\\bin16 " + std::string("\0\0\x02\0\0\0\x06\0\0\0Paint\0", 16) + "}", "0105 ", " paint "},
      {"{\\*\\objdata 0105000002000000060000005061696e74}", "0105000002000000060000005061696e74 "},  // cut short
      {"{\\*\\objdata 0105000002000000040000005020410000}", "0105000002000000040000005020410000 "},  // a blank
      {"{\\*\\objdata 01050000020000000100000000}", "01050000020000000100000000 "},  // empty
      {"{\\*\\objdata 0105000002000000ffffffff4100}", "0105000002000000ffffffff4100 "},
      // Groups of other destinations among the digits, wherever their word
      // stands in them and whatever CR or LF stands between { and \*, are
      // theirs; a group of no destination is the object's.
      {"{\\*\\objdata 0105{\\bkmkstart 0}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\\title 0}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\\b\\bkmkstart 0}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\r\n\\*\\x 0}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\n\\*\\x 0}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\\object}0000}", "01050000 "},
      {"{\\*\\objdata 0105{\\foo 00}0000}", "0105000000 "},
      // \'hh takes its two characters, whatever they are, and after an odd
      // count of digits the last of them; so does the end of the data.
      {"{\\*\\objdata 0105\\'410000}", "01050000 "},
      {"{\\*\\objdata 01057\\'410000}", "01050000 "},
      {"{\\*\\objdata 01057\\'340000}", "01050000 "},
      {"{\\*\\objdata 0105 7 \\par\\'zz0000}", "01050000 "},
      {"{\\*\\objdata 01050}{\\*\\objdata 0}", "0105  "},
      {"{\\*\\objdata 0105\\'4", "0105 "},
      {"\\objdata 01}}02{\\*\\x 03}", "0102 "},  // braces that close nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 60));
    const RtfFacts facts = ReadRtfFacts(c.document);
    EXPECT_EQ(facts.ObjectDataHex, c.hex);
    EXPECT_EQ(facts.ObjectClasses, c.classes);
  }
}

// The code of each field as Word reads it, its symbols decoded and the text
// of its nested groups in it unless they are other destinations; past its
// leading blanks, its first characters.
TEST(ReadRtfFacts, FieldCodes) {
  struct Case {
    std::string document;
    std::vector<std::string> codes;
  } cases[] = {
      {"{\\field{\\*\\fldinst { DDEAUTO c:\\\\windows\\\\system32\\\\cmd.exe \"/k calc.exe\" }}{\\fldrslt x}}",
       {"DDEAUTO c:\\windo"}},
      {"{\\field{\\*\\fldinst {DDE}{\\b AU}\r\n{TO c:}}}", {"DDEAUTO c:"}},
      {"{\\field{\\*\\fldinst \\'44DE{\\*\\bkmkstart x}{\\bkmkend x}\\u65?UTO c:}}", {"DDEAUTO c:"}},
      {"{\\field{\\*\\fldinst\\uc2 \\u68\\'3f\\'3fDE\\tab x}}", {"DDE\tx"}},
      {"{\\field{\\fldinst HYPERLINK a}}{\\field{\\*\\fldinst {\\field{\\*\\fldinst B}} C}}", {"HYPERLINK a", "C", "B"}},
      {"{\\*\\objdata 01{\\*\\fldinst DDEAUTO x}}", {}},
      {"{\\rtf1 DDEAUTO c:}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(ReadRtfFacts(c.document).FieldCodes, c.codes);
  }
  // Given a test, only the first code it accepts, as the codes end.
  auto test = +[](std::string_view code) { return !code.empty() && code[0] == 'B'; };
  const std::string nested = "{\\field{\\*\\fldinst B0 {\\field{\\*\\fldinst B1}}}}{\\*\\fldinst B2}";
  EXPECT_EQ(ReadRtfFacts("{\\*\\fldinst A}" + nested, test).FieldCodes, std::vector<std::string>{"B1"});
  EXPECT_EQ(ReadRtfFacts("{\\*\\fldinst A}{\\*\\fldinst B3 {\\*\\fldinst A", test).FieldCodes, std::vector<std::string>{"B3 A"});
  EXPECT_EQ(ReadRtfFacts("{\\*\\fldinst A}{\\*\\fldinst C}", test).FieldCodes, std::vector<std::string>{});
}

// The file names in a Package object's header and whether its data holds
// an executable image, whichever linker's stub it has.
TEST(ReadRtfFacts, PackageObjects) {
  auto le32 = [](size_t v) {
    std::string b(4, '\0');
    for (int k = 0; k < 4; ++k) b[size_t(k)] = char((v >> (8 * k)) & 0xFF);
    return b;
  };
  auto object = [&](const std::string& className, const std::string& native) {
    return std::string("\x01\x05\0\0\x02\0\0\0", 8) + le32(className.size() + 1) + className + std::string(1, '\0') +
           le32(0) + le32(0) + le32(native.size()) + native;
  };
  auto package = [&](const std::string& label, const std::string& path, const std::string& temp, const std::string& bytes) {
    return std::string("\x02\0", 2) + label + std::string(1, '\0') + path + std::string("\0\0\0\x03\0", 5) +
           le32(temp.size() + 1) + temp + std::string(1, '\0') + le32(bytes.size()) + bytes;
  };
  auto hex = [](const std::string& data) {
    static const char kHex[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : data) h += std::string(1, kHex[c >> 4]) + kHex[c & 15];
    return h;
  };
  // A Borland stub, e_lfanew 0x80; Microsoft's; no image.
  std::string borland = "MZP" + std::string(0x39, '\x01') + le32(0x80) + std::string(0x40, '\x02') + std::string("PE\0\0", 4);
  std::string cut = "MZ" + std::string(0x3A, '\0') + le32(0x1000) + "PE";
  struct Case {
    std::string document;
    std::string files;
    int64_t images;
  } cases[] = {
      {"{\\*\\objdata " + hex(object("Package", package("a.txt", "C:\\b\\setup.exe.. ", "C:\\T\\x.scr", borland))) + "}",
       "a.txt|setup.exe|x.scr|", 1},
      {"{\\*\\objdata\\bin" + std::to_string(object("PACKAGE", le32(9) + package("Notes.TXT", "", "n", "MZ")).size()) + " " +
           object("PACKAGE", le32(9) + package("Notes.TXT", "", "n", "MZ")) + "}",
       "notes.txt|n|", 0},
      {"{\\*\\objdata " + hex(object("Package", package("a", "b", "c", cut))) + "}", "a|b|c|", 0},
      {"{\\*\\objdata " + hex(object("Paint", package("a.exe", "b", "c", borland))) + "}", "", 0},
      {"{\\*\\objdata " + hex(object("Package", "\x05" + borland)) + "}", "", 1},
      {"{\\*\\objdata " + hex(object("Package", "MZ")) + "}", "", 0},
      {"{\\*\\objdata " + hex(object("Package", "")).substr(0, 50) + "}", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 80));
    const RtfFacts facts = ReadRtfFacts(c.document);
    EXPECT_EQ(facts.PackageFiles, c.files);
    EXPECT_EQ(facts.PackageImages, c.images);
  }
}

}  // namespace
}  // namespace sifter::core
