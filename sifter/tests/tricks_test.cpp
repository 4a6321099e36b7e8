// "A trick hides nothing": every row of the trick table (tests/tricks.h)
// through ProcessFile with the shipped default rules gets the verdict of its
// plain file. The Win32 test runs the same rows through the engine DLL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/common.h"
#include "quillcore.h"
#include "tests/testing.h"
#include "tests/tricks.h"

namespace sifter {
namespace {

using testing::ScanAnswer;

class Tricks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  void SetUp() override {
    testing::MakeDirs(engineDir_ / "vdb");
    ASSERT_FALSE(testing::AddTrickDigestRows(engineDir_ / "vdb/hashsign.dat").failed());
  }
  // ProcessFile from a folder of the test's own, where the digest rows are.
  std::string Scan(const std::string& path, std::string* err = nullptr) {
    return testing::ProcessIn(engineDir_.path(), path, 0, err);
  }
  // A seed for the fuzz targets of a package (tools/fuzz.sh takes what the
  // tests write under fixtures/<package> of the build).
  static void Seed(const std::string& package, const std::string& name, const common::Bytes& bytes) {
    const std::string dir = testing::BinaryDir() + "/fixtures/" + package;
    testing::MakeDirs(dir);
    testing::WriteFile(dir + "/" + name, bytes);
  }

  testing::TempDir engineDir_, docs_;
};

TEST_F(Tricks, ATrickHidesNothing) {
  for (const testing::TrickRow& row : testing::OleTrickRows()) {
    SCOPED_TRACE(row.name);
    const common::Bytes bytes = row.make();
    testing::WriteFile(docs_ / row.fileName, bytes);
    EXPECT_EQ(Scan(docs_ / row.fileName), ScanAnswer(row.want.status, row.want.name));
    if (row.fileName.find("link") != std::string::npos || row.fileName.find("deep") != std::string::npos)
      Seed(row.fileName.find(".docm") != std::string::npos ? "openxml" : "olefile", "trick_" + row.fileName, bytes);
  }
}

// The damage a scan passed over is written to the log, beside the verdict.
TEST_F(Tricks, DamagedDirectoriesAreLogged) {
  struct Case {
    const char* file;
    const char* log;
  } cases[] = {
      {"dropper-link-past.doc", "1 link outside the directory or to its own storage not followed"},
      {"dropper-link-twice.doc", "1 link to an entry already reached not followed"},
      {"dropper-deep.doc", "1 storage at the depth the tree is read whose entries were left out"},
      {"dropper-link-self.docm", "vbaProject.bin directory damaged: 1 link to an entry already reached"},
      {"dropper-plain.doc", nullptr},
  };
  const auto rows = testing::OleTrickRows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const testing::TrickRow* row = nullptr;
    for (const auto& r : rows)
      if (r.fileName == c.file) row = &r;
    ASSERT_NE(row, nullptr);
    testing::WriteFile(docs_ / c.file, row->make());
    std::string err;
    EXPECT_EQ(Scan(docs_ / c.file, &err), ScanAnswer(2, "Macro.Word.AutoRunDropper"));
    if (c.log)
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
    else
      EXPECT_EQ(err.find("directory damaged"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace sifter
