// Compound files whose structure once cost a scan seconds and gigabytes,
// through ProcessFile with the shipped default rules: what the bounds on
// their cost keep finding in them. What they cost is measured by the
// benchmark ole_cost_bench.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "common/common.h"
#include "engine/engine.h"
#include "olefile/olefile.h"
#include "quillcore.h"
#include "tests/ole_cost_builder.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;

const char kWordDropper[] = "Macro.Word.AutoRunDropper";

class CostlyStructures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Process(const std::string& path, int mode = 0) {
    return testing::ProcessIn(engineDir_.path(), path, mode);
  }
  testing::TempDir engineDir_, docs_;
};

TEST_F(CostlyStructures, RealPartsAreStillFound) {
  struct Case {
    const char* what;
    const char* file;
    std::function<common::Bytes()> make;
    bool clean;  // also cleaned, and then scanned clean
  } cases[] = {
      {"14 projects whose dir streams name one module 2,000 times", "records.doc",
       [] { return testing::ManyRecordProjectsDocument(14, 2000); }, true},
      {"the dropper's module after 10,000 records naming a harmless one", "after.doc",
       [] { return testing::DropperAfterManyRecordsDocument(10000); }, true},
      {"projects 28 storages deep under CJK names in a vbaProject.bin", "deep.docm",
       [] { return testing::MacroPackageOf(testing::DeepManyRecordProjectBin(2, 28, 1000)); }, false},
      {"the project's module among 5,000 streams of its VBA storage", "wide.docm",
       [] { return testing::MacroPackageOf(testing::WideProjectBin(5000)); }, false},
      {"beside a 31-level chain of storages with 2,000 streams at its bottom", "chain31.doc",
       [] { return testing::StorageChainDocument(31, 2000); }, true},
      {"beside a 29-level chain of storages with 2,000 streams at its bottom", "chain29.doc",
       [] { return testing::StorageChainDocument(29, 2000); }, true},
      {"beside 2,000 streams 31 levels deep under CJK names of 31 characters", "chaincjk.doc",
       [] { return testing::StorageChainDocument(30, 2000, 31, true); }, true},
      {"a vbaProject.bin whose VBA storage holds 2,000 streams 31 levels deep", "deepwide.docm",
       [] { return testing::MacroPackageOf(testing::DeepWideProjectBin(29, 2000)); }, true},
      {"a 1 MB module stream named by 10,000 records", "shared.doc",
       [] { return testing::LargeSharedModuleDocument(10000, 1u << 20); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs_ / c.file;
    testing::WriteFile(path, c.make());
    EXPECT_EQ(Process(path), ScanAnswer(2, kWordDropper));
    if (!c.clean) continue;
    EXPECT_EQ(Process(path, 1), ScanAnswer(2, kWordDropper, 2, 1));
    EXPECT_EQ(Process(path), ScanAnswer(0, ""));
  }
}

// Sources whose reading cost seconds (benchmark hostile_costly_sources),
// each with the dropper's procedure last: distinct heads of a control's
// events with the control on the document, and comment lines of bytes that
// the project's code page refuses. Read whole, the dropper is found and
// cleaned; a text refused more often than its size warrants is not read,
// and says so.
TEST_F(CostlyStructures, CostlySourcesAreStillRead) {
  using testing::CostlySource;
  struct Case {
    const char* what;
    CostlySource kind;
    uint16_t codePage;
    std::string incomplete;  // the honest failure's text, else the dropper is found and cleaned
  } cases[] = {
      {"1 MiB of distinct heads of the control's events", CostlySource::ControlEventHeads, 1252, ""},
      {"bytes 50220 refuses", CostlySource::RefusedBytes, 50220, ""},
      {"bytes 932 refuses", CostlySource::RefusedBytes, 932, ""},
      {"bytes 65000 refuses, each after a byte that begins a character", CostlySource::RefusedBytes, 65000,
       "module ThisDocument of project /Root Entry/Macros not read: its source could not be decoded: code page "
       "65000: more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs_ / "costly.doc";
    const size_t bytes = c.kind == CostlySource::RefusedBytes ? size_t(256) << 10 : size_t(1) << 20;
    testing::WriteFile(path, testing::CostlySourceDocument(testing::CostlySourceText(c.kind, bytes, c.codePage), c.codePage));
    const std::string answer = Process(path);
    if (!c.incomplete.empty()) {
      const std::string head = "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                               "\"Message\":\"scan incomplete: " + c.incomplete;
      EXPECT_EQ(answer.substr(0, head.size()), head) << answer;
      continue;
    }
    EXPECT_EQ(answer, ScanAnswer(2, kWordDropper));
    EXPECT_EQ(Process(path, 1), ScanAnswer(2, kWordDropper, 2, 1));
    EXPECT_EQ(Process(path), ScanAnswer(0, ""));
  }
}

// The clean takes on the model the scan made of the file only while the
// file holds the bytes it was made of. Here the document is rewritten in
// place between the two, as long as before and with the same time of last
// write, but laid out anew: the scan's model would put the edits in the
// wrong places.
TEST_F(CostlyStructures, TheScansModelServesOnlyTheFileItWasMadeOf) {
  using testing::CfbNode;
  // The later one holds one more stream, whose sectors and entry come
  // first.
  auto document = [](bool more) {
    std::vector<CfbNode> kids = {CfbNode::Stream("WordDocument", testing::WordDocumentStream(4096)),
                                 CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", testing::DropperSource()}})),
                                 testing::StorageChain(3, 300), CfbNode::Stream("Extra", common::Bytes(20000, 0x5A))};
    if (more) kids.insert(kids.begin(), CfbNode::Stream("AA", common::Bytes(20000, 0x11)));
    return testing::BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
  };
  common::Bytes before = document(false), after = document(true);
  ASSERT_NE(before, after);
  // Of one length: whole sectors of zeros after the shorter one.
  const size_t size = std::max(before.size(), after.size());
  before.resize(size, 0);
  after.resize(size, 0);
  const std::string path = docs_ / "rewritten.doc";
  testing::WriteFile(path, before);
  const auto written = std::filesystem::last_write_time(path);

  engine::CleanOutcome out;
  {
    testing::ChangeDir in(engineDir_.path());
    testing::CaptureOutput quiet;
    scanclean::CONTEXT ctx;
    ctx.EngineCtx = &gl_engine_info;
    auto scanned = engine::Scan_file(path, ctx);
    ASSERT_TRUE(scanned.ok() && scanned->VirusName == kWordDropper);
    testing::WriteFile(path, after);
    std::filesystem::last_write_time(path, written);
    out = engine::Clean_file(ctx, *scanned);
  }
  EXPECT_EQ(out.action, 2);
  EXPECT_FALSE(out.err) << out.err.text();
  // The document keeps its streams, and no threat is left in it.
  common::Bytes cleaned = testing::ToBytes(testing::ReadFile(path));
  auto ole = olefile::NewOLEFile(cleaned, nullptr, int64_t(cleaned.size()), false);
  ASSERT_TRUE(ole.ok()) << ole.errorText();
  auto extra = ole->findDirectoryByPath("Extra", "/Root Entry", olefile::kDirStream);
  ASSERT_TRUE(extra);
  EXPECT_EQ(ole->GetStream(extra->Index), common::Bytes(20000, 0x5A));
  auto word = ole->findDirectoryByPath("WordDocument", "/Root Entry", olefile::kDirStream);
  ASSERT_TRUE(word);
  // The text as it was; the clean drops the command customisations of a
  // document whose macros run on their own (lcbCmds, at 350).
  common::Bytes text = testing::WordDocumentStream(4096);
  std::fill(text.begin() + 350, text.begin() + 354, uint8_t(0));
  EXPECT_EQ(ole->GetStream(word->Index), text);
  EXPECT_EQ(Process(path), ScanAnswer(0, ""));
}

}  // namespace
}  // namespace sifter
