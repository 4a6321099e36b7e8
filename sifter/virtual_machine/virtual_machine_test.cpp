/*
 * Checks the parser of clean programs, the lookup of function formats and the Base64 decoder
 * against bytes written out by hand. The parser cases feed whole programs through one helper and
 * compare the instructions that come back, so a bad record shows up as a shorter list and not as
 * an error. The lookup cases compare the exact error texts. The decoder is also run against the
 * output of the shell's base64 tool, so that test needs a shell with printf and base64.
 */
#include <gtest/gtest.h>

#include "tests/testing.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {
namespace {

// Takes ints so that characters and values such as 0xFF can share one list without narrowing
// errors.
common::Bytes B(std::initializer_list<int> v) {
  common::Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

// The reader works on a view of the program, which the caller's reference keeps alive for the
// whole parse.
std::vector<PARSED_OPCODE> parse(const common::Bytes& program) {
  common::ByteReader r{common::View(program)};
  return ParseOpCode(r);
}

TEST(ParseOpCode, Programs) {
  struct Op {
    uint8_t pkg;
    uint16_t func;
    std::vector<Argument> args;
  };
  // In the first program, 30 is the package, FD 00 is little-endian 253, 01 is the argument count
  // and 01 00 00 00 is the integer 1. An empty want list means that the first record was already
  // refused.
  struct Case {
    const char* what;
    common::Bytes program;
    std::vector<Op> want;
  } cases[] = {
      {"doc CleanAllMacros 1", B({0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}), {{0x30, 253, {int32_t(1)}}}},
      {"acad SetEndOfFile abc", B({0x60, 0x01, 0x00, 0x01, 0x03, 'a', 'b', 'c'}), {{0x60, 1, {std::string("abc")}}}},
      {"olecomm CleanVBAModulesCode A B", B({0x10, 0x05, 0x00, 0x02, 0x01, 'A', 0x01, 'B'}),
       {{0x10, 5, {std::string("A"), std::string("B")}}}},
      {"integer FF FF FF FF is -1", B({0xA0, 0x01, 0x00, 0x02, 0x01, 'x', 0xFF, 0xFF, 0xFF, 0xFF}),
       {{0xA0, 1, {std::string("x"), int32_t(-1)}}}},
      {"second record without a format entry",
       B({0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x20, 0x04, 0x00, 0x00}), {{0x30, 253, {int32_t(1)}}}},
      {"announced count differs from the format", B({0x60, 0x01, 0x00, 0x02, 0x01, 'a', 0x01, 'b'}), {}},
      {"a trailing lone byte", B({0x60, 0x01, 0x00, 0x01, 0x01, 'a', 0x60}), {{0x60, 1, {std::string("a")}}}},
      {"text longer than what is left", B({0x60, 0x01, 0x00, 0x01, 0x0A, 'a', 'b', 'c', 'd'}), {}},
      {"length byte at the very end, even 0", B({0x60, 0x01, 0x00, 0x01, 0x00}), {}},
      {"zero-length text followed by more", B({0x60, 0x01, 0x00, 0x01, 0x00, 0x60, 0x01, 0x00, 0x01, 0x01, 'z'}),
       {{0x60, 1, {std::string()}}, {0x60, 1, {std::string("z")}}}},
      {"integer cut short", B({0x30, 0xFD, 0x00, 0x01, 0x01, 0x00}), {}},
      {"unknown package", B({0x70, 0x01, 0x00, 0x00}), {}},
      {"function without a format entry", B({0x20, 0x04, 0x00, 0x00}), {}},
      {"record header cut short", B({0x30, 0xFD}), {}},
      {"any number of texts, none", B({0x10, 0x05, 0x00, 0x00}), {{0x10, 5, {}}}},
      {"empty program", B({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parse(c.program);
    // Asserted and not just expected, because the loop below indexes want by the position in got.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].PkgOpCode, c.want[i].pkg);
      EXPECT_EQ(got[i].FuncOpCode, c.want[i].func);
      // Argc is the announced count and must agree with the number of arguments really read.
      EXPECT_EQ(got[i].Argc, int(c.want[i].args.size()));
      EXPECT_EQ(got[i].Argv, c.want[i].args);
    }
  }
}

TEST(GetFunctionParseInfo, LookupsAndErrors) {
  auto byName = getFunctionParseInfo(0x10, true, "CleanVBAModulesCode", 0);
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->OpCode, 5);
  EXPECT_EQ(byName->Argc, kAnyArgc);
  // The number 1 exists in several packages, so this error can only come from the package check.
  EXPECT_EQ(getFunctionParseInfo(0xAB, false, "", 1).errorText(), "not found package opcode: AB");
  EXPECT_EQ(getFunctionParseInfo(0x10, true, "Nope", 0).errorText(), "not found function: Nope");
  // The name is known but has no format row, which tells this error from the one for "Nope".
  EXPECT_EQ(getFunctionParseInfo(0x10, true, "ReplaceStringU", 0).errorText(),
            "not found function format info: ReplaceStringU");
  // The message ends after the colon and space, since a search by number has no name to show.
  EXPECT_EQ(getFunctionParseInfo(0x20, false, "", 4).errorText(), "not found function format info: ");
  EXPECT_EQ(PKName2OPCodeMap().at("strings"), 0xA0);
  EXPECT_EQ(XLSCmd2OPCode().at("RemoveAllVBACode"), 252);
}

TEST(DecodeBase64, StandardAlphabetWithPadding) {
  // Twelve characters decode to nine bytes, and the one "=" takes off the last, leaving the eight
  // bytes of a full doc record.
  EXPECT_EQ(*DecodeBase64("MP0AAQEAAAA="), B({0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(*DecodeBase64("YWJj"), B({'a', 'b', 'c'}));
  EXPECT_EQ(*DecodeBase64("YQ=="), B({'a'}));
  EXPECT_EQ(*DecodeBase64("YW\r\nJj"), B({'a', 'b', 'c'}));
  EXPECT_TRUE(DecodeBase64("")->empty());
  // In order: a length that is no multiple of four, three "=", an "=" before the end, and two
  // texts with characters outside the standard alphabet. "YW_j" shows that the URL variant is
  // refused.
  for (const char* bad : {"YQ", "Y===", "YQ=a", "****", "YW_j"}) EXPECT_FALSE(DecodeBase64(bad).ok()) << bad;
  // The shell's base64 tool as an independent encoder.
  std::string out;
  // The bytes 01 and FF at the end check that the decoder handles binary data. Fourteen bytes
  // encode to twenty characters, so the padding path runs as well.
  testing::Run("printf 'clean-script\\001\\377' | base64", &out);
  out.erase(out.find_last_not_of("\n") + 1);
  auto decoded = DecodeBase64(out);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(common::AsString(common::View(*decoded)), std::string("clean-script\x01\xff"));
}

}  // namespace
}  // namespace sifter::virtual_machine
