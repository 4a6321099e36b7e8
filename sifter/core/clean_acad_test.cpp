// CleanACAD closes up the blank CR LF lines a clean leaves: checked against
// Python's repeated replacement of CR LF CR LF by CR LF on random texts.
#include <gtest/gtest.h>

#include <random>

#include "cmem/cmem.h"
#include "core/core.h"
#include "tests/testing.h"

namespace sifter::core {
namespace {

using testing::ShellQuote;

// The script is base64 text, which CleanACAD decodes itself; it must be longer than one character,
// because ExtendVirusID stays 0 here.
std::string cleanOf(const std::string& text, const std::string& script) {
  scanclean::CONTEXT ctx;
  auto buffer = cmem::MakeByteSlice(int64_t(text.size()));
  EXPECT_TRUE(buffer.ok());
  std::copy(text.begin(), text.end(), buffer->data());
  ctx.BaseBuff = std::move(*buffer);
  // CleanACAD takes its span from this count, not from the buffer's own size.
  ctx.BaseBuffSize = int64_t(text.size());
  scanclean::ACTION_RESULT result;
  result.MetaDataForMatchRule = scanclean::MetaTable{{"script", script}};
  Error err = CleanACAD(ctx, result);
  EXPECT_FALSE(err.failed()) << err.text();
  // Closing up lines lowers BaseBuffSize but does not shrink BaseBuff, so the result is cut at the
  // count; stale bytes may follow it.
  return std::string(reinterpret_cast<const char*>(ctx.BaseBuff.data()), size_t(ctx.BaseBuffSize));
}

// strings DeleteString "QQQ" -1: a program that changes nothing by itself.
const char* const kNoChange = "oAEAAgNRUVH/////";

TEST(CleanACAD, BlankCrLfLinesAgainstRepeatedReplacement) {
  testing::TempDir d;
  // The fixed seed gives the same texts on every run, so a failing index can be reproduced.
  std::mt19937 gen(7);
  const char alphabet[] = {'\r', '\n', 'a', ' '};
  // The third text keeps its LF pair and lone CR and becomes "a\r\nb\n\nc\r\r\n\n\r\n"; the last
  // becomes "\r\r\n\n".
  std::vector<std::string> texts = {"", "\r\n\r\n\r\n", "a\r\n\r\nb\n\nc\r\r\n\n\r\n\r\n", "\r\r\n\r\n\n"};
  for (int i = 0; i < 300; ++i) {
    std::string t(size_t(gen() % 40), ' ');
    for (char& c : t) c = alphabet[gen() % 4];
    texts.push_back(t);
  }
  for (size_t i = 0; i < texts.size(); ++i) testing::WriteFile(d / std::to_string(i), texts[i]);
  std::string out;
  // One Python run handles all the files; ASSERT stops here on failure, since the comparisons
  // below need its .want files.
  ASSERT_EQ(testing::Run(testing::Python() + " -c " +
                             ShellQuote("import sys\nfor p in sys.argv[1:]:\n s=open(p,'rb').read()\n"
                                        " while b'\\r\\n\\r\\n' in s: s=s.replace(b'\\r\\n\\r\\n',b'\\r\\n')\n"
                                        " open(p+'.want','wb').write(s)") +
                             " " + [&] {
                               std::string args;
                               for (size_t i = 0; i < texts.size(); ++i) args += " " + ShellQuote(d / std::to_string(i));
                               return args;
                             }(),
                         &out),
            0);
  for (size_t i = 0; i < texts.size(); ++i) {
    // Random lengths run from 0 to 39, so this can skip more than the first text.
    if (texts[i].empty()) continue;
    EXPECT_EQ(cleanOf(texts[i], kNoChange), testing::ReadFile(d / (std::to_string(i) + ".want"))) << i;
  }
}

TEST(CleanACAD, Errors) {
  scanclean::CONTEXT ctx;
  scanclean::ACTION_RESULT result;
  EXPECT_EQ(CleanACAD(ctx, result).text(), "not found any clean script");
  result.MetaDataForMatchRule = scanclean::MetaTable{{"script", "x"}};
  // A script of one character counts as none.
  EXPECT_EQ(CleanACAD(ctx, result).text(), "not found any clean script");
  result.MetaDataForMatchRule = scanclean::MetaTable{{"script", "YQ=a"}};
  // Four characters pass the length check, so the malformed base64 must fail further on; the
  // message is left open.
  EXPECT_FALSE(CleanACAD(ctx, result).text().empty());
  // A digest row's verdict has no program for AutoLISP.
  result.MetaDataForMatchRule.reset();
  // A nonzero ExtendVirusID passes the missing-script check without any metadata.
  result.ExtendVirusID = scanclean::kFinderDigestRow;
  EXPECT_EQ(CleanACAD(ctx, result).text(), "read AutoLISP file failed or clean script is empty");
}

}  // namespace
}  // namespace sifter::core
