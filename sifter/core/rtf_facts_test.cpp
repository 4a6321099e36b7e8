#include <gtest/gtest.h>

#include <regex>
#include <string>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 60));
    const RtfFacts facts = ReadRtfFacts(c.document);
    EXPECT_EQ(facts.ObjectDataHex, c.hex);
    EXPECT_EQ(facts.ObjectClasses, c.classes);
  }
}

}  // namespace
}  // namespace sifter::core
