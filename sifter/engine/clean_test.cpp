// The cleaner choice of the clean step on whole-file buffers: a failed
// compound-document clean falls back to the built-in byte patches only for
// verdicts of the built-in whole-file table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "cmem/cmem.h"
#include "engine/engine.h"
#include "fileio/fileio.h"
#include "tests/cfb_builder.h"
#include "tests/package_builder.h"
#include "tests/testing.h"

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
      // No cleaner: the patches are tried, and the file is not in the table.
      {"a kind without a cleaner", rtf, scanclean::kFinderBuiltinWholeFile, "hardcode clean failed"},
      {"a kind without a cleaner, a digest row's verdict", rtf, scanclean::kFinderDigestRow,
       "no cleaner for this kind of file"},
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

// Kinds that no scanner reports (a PDF, a ZIP file that is no package,
// anything else) can still reach the clean step when the file changed
// since its scan: with no cleaner, nothing counts as cleaned.
TEST(CleanFile, KindsWithoutACleanerStayAsTheyAre) {
  testing::TempDir dir;
  testing::BuildPackage(dir / "plain.zip", {"", {}, {testing::Part("notes/a.txt", "a plain archive member")}});
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
  } cases[] = {
      {"a PDF", "doc.pdf", "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n"},
      {"a ZIP file that is no package", "plain.zip", testing::ReadFile(dir / "plain.zip")},
      {"a file of no known kind", "notes.txt", "just some words, nothing to clean here\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / c.name;
    testing::WriteFile(path, c.bytes);
    scanclean::CONTEXT ctx;
    scanclean::ACTION_RESULT result;
    result.Filename = path;
    result.WBGStatus = scanclean::kStatusBlack;
    result.ExtendVirusID = scanclean::kFinderDigestRow;
    result.ExtendAction = scanclean::kActionClean;
    CleanOutcome out = Clean_file(ctx, result);
    EXPECT_EQ(out.action, scanclean::kActionClean);
    EXPECT_EQ(out.err.text(), "no cleaner for this kind of file");
    EXPECT_EQ(testing::ReadFile(path), c.bytes);
  }
  EXPECT_EQ(common::ListDir(dir.path())->size(), 3u);
}

// What a fix is given may be no regular file by the time it opens it (a
// fix without a scan before it resolves the name itself): the answer says
// what it found, and nothing is changed.
TEST(CleanFile, AFolderOrASpecialFileIsToldAsSuch) {
  testing::TempDir dir;
  testing::MakeDirs(dir / "docs.docm");
  ASSERT_EQ(::mkfifo((dir / "pipe.docm").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    int64_t action;
    std::string error;
  } cases[] = {
      {"a folder cleaned", dir / "docs.docm", scanclean::kActionClean,
       dir / "docs.docm" + ": a folder, which no fix acts on; nothing was changed"},
      {"a folder deleted", dir / "docs.docm", scanclean::kActionDelete,
       "remove " + dir / "docs.docm" + ": a folder, which no fix acts on"},
      {"a FIFO cleaned", dir / "pipe.docm", scanclean::kActionClean,
       dir / "pipe.docm" +
           ": not a regular file (a FIFO, socket or device), which no fix acts on; nothing was changed"},
      {"a FIFO deleted", dir / "pipe.docm", scanclean::kActionDelete,
       "remove " + dir / "pipe.docm" + ": not a regular file (a FIFO, socket or device), which no fix acts on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scanclean::CONTEXT ctx;
    scanclean::ACTION_RESULT result;
    result.Filename = c.path;
    result.WBGStatus = scanclean::kStatusBlack;
    result.ExtendVirusID = scanclean::kFinderDigestRow;
    result.ExtendAction = c.action;
    CleanOutcome out = [&] {
      testing::CaptureOutput quiet;
      return Clean_file(ctx, result);
    }();
    EXPECT_EQ(out.action, c.action);
    EXPECT_EQ(out.err.text(), c.error);
  }
  EXPECT_EQ(common::ListDir(dir.path())->size(), 2u);
  EXPECT_TRUE(common::InspectPath(dir / "docs.docm").kind == common::PathFacts::kFolder);
}

}  // namespace
}  // namespace sifter::engine
