// Hostile files made by hand, as an attacker would make them, through the
// exported calls with the shipped default rules: what the engine answers
// and what it leaves of the file. What they cost is measured by the
// benchmark hostile_bench; each kind is also a seed of its fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/common.h"
#include "quillcore.h"
#include "tests/hostile_builder.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;

const char kWordDropper[] = "Macro.Word.AutoRunDropper";

class HostileFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    char* a = InitEngine();
    EXPECT_STREQ(a, "{\"Success\":1,\"Message\":\"\"}");
    std::free(a);
  }

  // ProcessFile from a folder of the test's own (the digest databases are
  // made there); the engine's error lines are kept in err_.
  std::string Scan(const std::string& path, int mode = 0) {
    return testing::ProcessIn(engineDir_.path(), path, mode, &err_);
  }

  // A seed for a fuzz target: tools/fuzz.sh takes what the tests write under
  // fixtures/<package> of the build.
  static void Seed(const std::string& package, const std::string& name, const common::Bytes& bytes) {
    const std::string dir = testing::BinaryDir() + "/fixtures/" + package;
    testing::MakeDirs(dir);
    testing::WriteFile(dir + "/" + name, bytes);
  }

  testing::TempDir engineDir_;
  testing::TempDir docs_;
  std::string err_;
};

// A package whose directory entries share their bytes is scanned as any
// other, but its clean is refused and the file stays as it was: copying it
// member by member would cost every entry its own inflation of one member.
TEST_F(HostileFiles, PackagesWhoseEntriesShareTheirBytesAreNotCleaned) {
  struct Case {
    const char* what;
    common::Bytes package;
    bool refused;
  } cases[] = {
      {"1,000 entries of one 16 MiB member of zeros", testing::SharedMemberPackage(1000, 16u << 20), true},
      {"two entries of one small member", testing::SharedMemberPackage(2, 100), true},
      {"members of their own", testing::DistinctMemberPackage(3, 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs_ / "shared.docm";
    testing::WriteFile(path, c.package);
    EXPECT_EQ(Scan(path), ScanAnswer(2, kWordDropper));
    EXPECT_EQ(Scan(path, 1), ScanAnswer(2, kWordDropper, 2, c.refused ? 0 : 1));
    const std::string after = testing::ReadFile(path);
    if (c.refused) {
      EXPECT_EQ(after, std::string(c.package.begin(), c.package.end()));
      EXPECT_TRUE(common::Contains(err_, "overlapping members")) << err_;
    } else {
      EXPECT_EQ(Scan(path), ScanAnswer(0, ""));
    }
  }
  Seed("ooxmlZip", "shared_members.zip", cases[1].package);
  Seed("openxml", "shared_members.docm", cases[0].package);
}

// A Word document that carries hundreds of projects in storages of their own
// besides its own: one clean removes its project and zeros every module of
// the others, and leaves the file's tables as they were.
TEST_F(HostileFiles, EveryOneOfManyProjectsIsCleaned) {
  const common::Bytes doc = testing::ManyProjectsWordDocument(300, testing::DropperSource());
  const std::string path = docs_ / "many.doc";
  testing::WriteFile(path, doc);
  testing::WriteFile(docs_ / "orig-many.doc", doc);
  EXPECT_EQ(Scan(path), ScanAnswer(2, kWordDropper));
  EXPECT_EQ(Scan(path, 1), ScanAnswer(2, kWordDropper, 2, 1));
  EXPECT_EQ(Scan(path), ScanAnswer(0, ""));
  std::string facts;
  testing::Run(testing::Python() + " " + testing::ShellQuote(testing::SourcePath("sifter/tests/ole_clean_check.py")) +
                   " " + testing::ShellQuote(docs_ / "orig-many.doc") + " " + testing::ShellQuote(path),
               &facts);
  for (const char* fact : {"\"opens\": true", "\"same_size\": true", "\"same_fat\": true", "\"kept_sizes\": true"})
    EXPECT_NE(facts.find(fact), std::string::npos) << fact << "\n" << facts;
  // The document's own project is gone, and every module stream of the 300
  // others is zeros (python3-olefile).
  std::string modules;
  testing::Run(testing::Python() +
                   " -c 'import olefile, sys; f = olefile.OleFileIO(sys.argv[1]); "
                   "m = [e for e in f.listdir() if e[-1] == \"Module1\"]; "
                   "print(len(m), sum(1 for e in m if not any(f.openstream(e).read())))' " +
                   testing::ShellQuote(path),
               &modules);
  EXPECT_EQ(modules, "300 300\n");
  Seed("olefile", "many_projects.doc", testing::ManyProjectsWordDocument(40, testing::DropperSource()));
}

// Module sources that expand a thousandfold are scanned within the
// extraction's budget, and a real project beside them is still matched;
// without one, the scan says that it did not read them all.
TEST_F(HostileFiles, SourceBombsLeaveRealProjectsFound) {
  const std::string lines = "x = 1\r\n";
  auto incomplete = [](const common::Bytes& doc, const char* project) {
    return "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"scan "
           "incomplete: VBA sources beyond their budget of " +
           common::SizeText(olefile::VBASourceBudget(int64_t(doc.size()))) + " were not read, from module Module1 of " +
           project + " on\"}";
  };
  const common::Bytes one = testing::SourceBombDocument(1, 1, 16384, lines);
  const common::Bytes fifty = testing::SourceBombDocument(50, 1, 16384, lines);
  struct Case {
    const char* what;
    common::Bytes doc;
    std::string want;
  } cases[] = {
      {"one module of 64 MiB", one, incomplete(one, "/Root Entry/Macros")},
      {"50 projects of such modules", fifty, incomplete(fifty, "/Root Entry/Macros")},
      {"the document's own project beside two of them",
       testing::SourceBombDocument(2, 1, 16384, lines, testing::DropperSource()), ScanAnswer(2, kWordDropper)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / "bomb.doc", c.doc);
    EXPECT_EQ(Scan(docs_ / "bomb.doc"), c.want);
  }
  // Seeds small enough for the fuzz targets of the extraction and the clean.
  Seed("olefile", "source_bomb.doc", testing::SourceBombDocument(2, 2, 256, lines, testing::DropperSource()));
}

}  // namespace
}  // namespace sifter
