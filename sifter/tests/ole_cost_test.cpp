// Compound files whose structure once cost a scan seconds and gigabytes,
// through ProcessFile with the shipped default rules: what the bounds on
// their cost keep finding in them. What they cost is measured by the
// benchmark ole_cost_bench.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/common.h"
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

}  // namespace
}  // namespace sifter
