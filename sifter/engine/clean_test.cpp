// The cleaner choice of the clean step on whole-file buffers: a failed
// compound-document clean falls back to the built-in byte patches only for
// verdicts of the built-in whole-file table.
#include <gtest/gtest.h>

#include <cstring>

#include "cmem/cmem.h"
#include "engine/engine.h"
#include "tests/cfb_builder.h"

namespace sifter::engine {
namespace {

scanclean::CONTEXT contextOf(const common::Bytes& whole, const std::string& name) {
  scanclean::CONTEXT ctx;
  ctx.Filename = "/nowhere/" + name;
  ctx.FileSize = int64_t(whole.size());
  auto slice = cmem::MakeByteSlice(ctx.FileSize);
  EXPECT_TRUE(slice.ok());
  if (slice) {
    std::memcpy(slice->data(), whole.data(), whole.size());
    ctx.BaseBuff = std::move(*slice);
    ctx.BaseBuffSize = ctx.FileSize;
  }
  return ctx;
}

TEST(BaseClean, WholeFileTableVerdictsFallBackToTheBytePatches) {
  const common::Bytes doc = testing::BuildCfb(testing::CfbNode::Storage(
      "Root Entry", {testing::CfbNode::Stream("WordDocument", common::Bytes(4608, 0))}));
  const std::string rtfText = "{\\rtf1\\ansi a harmless text}";
  const common::Bytes rtf(rtfText.begin(), rtfText.end());
  struct Case {
    const char* what;
    common::Bytes whole;
    uint32_t finder;
    std::string error;
  } cases[] = {
      // The document is not in the table, so the patches fail in their turn.
      {"whole-file table", doc, scanclean::kFinderBuiltinWholeFile, "hardcode clean failed"},
      {"a heuristic's verdict", doc, scanclean::kFinderHeuristic, "clean function not implement"},
      {"a kind without a cleaner", rtf, scanclean::kFinderBuiltinWholeFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scanclean::CONTEXT ctx = contextOf(c.whole, "f.bin");
    scanclean::ACTION_RESULT result;
    result.Filename = ctx.Filename;
    result.WBGStatus = 2;
    result.ExtendVirusID = c.finder;
    result.ExtendAction = scanclean::kActionClean;
    EXPECT_EQ(base_clean(ctx, result).text(), c.error);
    EXPECT_EQ(common::Bytes(ctx.BaseBuff.data(), ctx.BaseBuff.data() + ctx.BaseBuffSize), c.whole);
  }
}

}  // namespace
}  // namespace sifter::engine
