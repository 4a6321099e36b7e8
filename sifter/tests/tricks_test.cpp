// "A trick hides nothing": every row of the trick table (tests/tricks.h, the
// package tricks of tests/package_tricks.h and the moved parts of
// tests/moved_part_tricks.h) through ProcessFile with the
// shipped default rules gets the verdict of its plain file. The Win32 test
// runs the same rows through the engine DLL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/common.h"
#include "quillcore.h"
#include "tests/moved_part_tricks.h"
#include "tests/package_tricks.h"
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

// The budget rows' files run to megabytes of source: each is made once for
// both tests that read it.
std::vector<testing::TrickRow> budgetTricks() {
  static std::map<std::string, common::Bytes> made;
  std::vector<testing::TrickRow> rows = testing::BudgetTrickRows();
  for (testing::TrickRow& r : rows) {
    r.make = [file = r.fileName, make = r.make] {
      auto it = made.find(file);
      if (it == made.end()) it = made.emplace(file, make()).first;
      return it->second;
    };
  }
  return rows;
}

// The dropper's package encrypted with a password other than the default
// one (agile and standard encryption, made by the decryption tests' script
// and checked by msoffcrypto-tool), and a workbook whose FILEPASS record
// does not open with the default password (the Office sample's verifier
// changed: msoffcrypto-tool no longer opens it with that password): none
// of them could be read, so none is clean, and a fix leaves each as it is.
std::vector<testing::TrickRow> encryptedTricks() {
  static std::map<std::string, common::Bytes> made;
  auto encrypted = [](const std::string& method) {
    return [method] {
      auto it = made.find(method);
      if (it != made.end()) return it->second;
      testing::TempDir dir;
      const common::Bytes plain =
          testing::MacroPackageOf(testing::tricks::CompoundFile(testing::DropperSource(), testing::tricks::Trick::Plain, true));
      testing::WriteFile(dir / "plain.docm", plain);
      const std::string cmd = testing::Python() + " " +
                              testing::ShellQuote(testing::SourcePath("sifter/office_crypto/make_fixtures.py")) +
                              " --package " + method + " Quillon-Secret " + testing::ShellQuote(dir / "plain.docm") + " " +
                              testing::ShellQuote(dir / "out.docm");
      EXPECT_EQ(testing::Run(cmd), 0) << cmd;
      const std::string out = testing::ReadFile(dir / "out.docm");
      return made.emplace(method, common::Bytes(out.begin(), out.end())).first->second;
    };
  };
  auto workbook = [] {
    const std::string sample = testing::OfficeSamplesDir() + "/autostart-encrypt-standardpassword.xls";
    std::string bytes = testing::ReadFile(sample);
    // The FILEPASS record after the BOF: RC4 1.1, its verifier hash last.
    const std::string head("\x2F\x00\x36\x00\x01\x00\x01\x00\x01\x00", 10);
    const size_t at = bytes.find(head);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + 4 + 53] = char(bytes[at + 4 + 53] ^ 0x55);
    return common::Bytes(bytes.begin(), bytes.end());
  };
  const testing::TrickVerdict unread{0, "", "encrypted with a password"};
  std::vector<testing::TrickRow> rows = {
      {"the dropper's package encrypted with a user password (agile)", "encrypted-agile.docm", encrypted("agile"),
       unread, testing::TrickFix::LeftAsItIs},
      {"the dropper's package encrypted with a user password (standard)", "encrypted-standard.docm",
       encrypted("standard"), unread, testing::TrickFix::LeftAsItIs},
  };
  if (!testing::OfficeSamplesDir().empty())
    rows.push_back({"a workbook encrypted (RC4) with a password other than the default one", "encrypted-rc4.xls",
                    workbook, unread, testing::TrickFix::LeftAsItIs});
  return rows;
}

// The rows of both tables: compound files and packages whose vbaProject.bin
// carries a trick, and packages with a trick of their own structure.
std::vector<testing::TrickRow> everyTrick() {
  std::vector<testing::TrickRow> rows = testing::OleTrickRows();
  for (const testing::PackageTrickRow& p : testing::PackageTrickRows())
    rows.push_back({"package, " + p.name, "package-" + p.file, p.make, {p.status, p.virusName}});
  for (const testing::MovedPartRow& p : testing::MovedPartTrickRows())
    rows.push_back({"package, " + p.name, p.file, p.make, {p.status, p.virusName}});
  for (testing::TrickRow& r : budgetTricks()) rows.push_back(std::move(r));
  for (testing::TrickRow& r : encryptedTricks()) rows.push_back(std::move(r));
  return rows;
}

// The answer a row wants: its verdict, or the honest failure it names.
void ExpectAnswer(const std::string& answer, const testing::TrickVerdict& want) {
  if (want.incomplete.empty()) {
    EXPECT_EQ(answer, ScanAnswer(want.status, want.name));
    return;
  }
  const std::string head = "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                           "\"Message\":\"scan incomplete: " + want.incomplete;
  EXPECT_EQ(answer.substr(0, head.size()), head) << answer;
}

TEST_F(Tricks, ATrickHidesNothing) {
  for (const testing::TrickRow& row : everyTrick()) {
    SCOPED_TRACE(row.name);
    const common::Bytes bytes = row.make();
    testing::WriteFile(docs_ / row.fileName, bytes);
    ExpectAnswer(Scan(docs_ / row.fileName), row.want);
    // The fuzz targets start from the damaged directories and the projects
    // of every dir-stream layout.
    if (row.fileName.find("link") != std::string::npos || row.fileName.find("deep") != std::string::npos ||
        (row.fix != testing::TrickFix::NotChecked && row.fileName.rfind("dropper-", 0) == 0))
      Seed(row.fileName.find(".docm") != std::string::npos ? "openxml" : "olefile", "trick_" + row.fileName, bytes);
  }
}

// A fix of a file whose VBA a budget cut never deletes what the plain
// file's clean keeps: the file is cleaned as the plain one is when its
// sources were read, and left as it is when they were not (whatever was
// found in the part that was read), its answer saying why.
// What a fix of a row's file does, as the row says.
void ExpectFix(const testing::TrickRow& row, const std::string& engineDir, const std::string& path) {
  const common::Bytes bytes = row.make();
  testing::WriteFile(path, bytes);
  const std::string fixed = testing::ProcessIn(engineDir, path, 1);
  if (row.fix == testing::TrickFix::Cleaned) {
    EXPECT_EQ(fixed, ScanAnswer(2, row.want.name, 2, 1));
    EXPECT_EQ(testing::ProcessIn(engineDir, path, 0), ScanAnswer(0, ""));
    return;
  }
  if (row.fix == testing::TrickFix::CleanRefused) {
    EXPECT_EQ(fixed, ScanAnswer(2, row.want.name, 2, 0));
    EXPECT_TRUE(testing::ReadFile(path) == std::string(bytes.begin(), bytes.end()));
    return;
  }
  ASSERT_EQ(row.fix, testing::TrickFix::LeftAsItIs);
  EXPECT_TRUE(testing::ReadFile(path) == std::string(bytes.begin(), bytes.end()));
  if (!row.want.incomplete.empty()) {
    ExpectAnswer(fixed, row.want);
    return;
  }
  const std::string head = "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"" + row.want.name +
                           "\",\"DoAction\":-1,\"CleanState\":0,\"Message\":\"scan incomplete: ";
  EXPECT_EQ(fixed.substr(0, head.size()), head) << fixed;
  EXPECT_NE(fixed.find("; the threat was left as it is\"}"), std::string::npos) << fixed;
}

TEST_F(Tricks, ABudgetNeverTurnsACleanIntoADeletion) {
  std::vector<testing::TrickRow> rows = budgetTricks();
  for (testing::TrickRow& r : encryptedTricks()) rows.push_back(std::move(r));
  for (const testing::TrickRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFix(row, engineDir_.path(), docs_ / row.fileName);
  }
}

// A dropper whose dir stream is not laid out as MS-OVBA says, or is in a
// seven-bit code page, is cleaned as the plain one is (its project removed,
// the file rescanned clean); one whose project cannot be read is left as it
// is, its answer saying why.
TEST_F(Tricks, ProjectsOfEveryLayoutAreFixed) {
  size_t checked = 0;
  for (const testing::TrickRow& row : testing::OleTrickRows()) {
    if (row.fix == testing::TrickFix::NotChecked) continue;
    SCOPED_TRACE(row.name);
    ExpectFix(row, engineDir_.path(), docs_ / row.fileName);
    ++checked;
  }
  EXPECT_EQ(checked, 28u);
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

// A Word document with one project in Macros and one in an embedded
// document's storage.
common::Bytes TwoProjectDocument(const std::string& first, const std::string& second) {
  using testing::CfbNode;
  return testing::BuildCfb(CfbNode::Storage(
      "Root Entry",
      {CfbNode::Stream("WordDocument", testing::WordDocumentStream(4096)),
       CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", first}})),
       CfbNode::Storage("ObjectPool",
                        {CfbNode::Storage("_1", {CfbNode::Stream("WordDocument", testing::WordDocumentStream(1024)),
                                                 CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", second}}))})})}));
}

// The merged code the scanner looks up for a document of one project.
std::string MergedCodeOf(const std::string& source) {
  common::Bytes doc = testing::tricks::CompoundFile(source, testing::tricks::Trick::Plain, false);
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(doc), nullptr, int64_t(doc.size()), true);
  EXPECT_TRUE(ole.ok() && ole->VBAMacrosMap.size() == 1);
  return ole.ok() && !ole->VBAMacrosMap.empty() ? olefile::MergeMacrosCode(ole->VBAMacrosMap.begin()->second.VBAModules)
                                                : std::string();
}

// A digest row settles its own project only: a white row of a harmless
// project leaves the other project to the heuristic and to its own row.
TEST_F(Tricks, RowsSettleOnlyTheirOwnProject) {
  auto db = autohashsign::OpenHashSignDb(engineDir_ / "vdb/hashsign.dat");
  ASSERT_TRUE(db.ok());
  autohashsign::TABLECOLUMNS white;
  white.HashValue = common::HashSHA256(common::View(MergedCodeOf(testing::tricks::HarmlessSource())));
  white.FileType = "ole2";
  white.Wbgstatus = 0;
  white.VirusName = "Known.Harmless";
  ASSERT_FALSE((*db)->AddSign(white).failed());
  db->reset();

  const std::string harmless = testing::tricks::HarmlessSource();
  struct Case {
    const char* what;
    std::string first, second, want;
  } cases[] = {
      {"a white project alone", harmless, "", ScanAnswer(0, "")},
      {"a white project and an auto-run one", harmless, testing::tricks::AutoRunSource(),
       ScanAnswer(2, ext_scan_clean::HeuristicVirusName())},
      {"an auto-run project and a white one", testing::tricks::AutoRunSource(), harmless,
       ScanAnswer(2, ext_scan_clean::HeuristicVirusName())},
      {"a white project and one with a black row", harmless, testing::tricks::DigestKnownSource(),
       ScanAnswer(2, testing::tricks::DigestKnownName())},
      {"two white projects", harmless, harmless, ScanAnswer(0, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const common::Bytes doc = c.second.empty() ? testing::tricks::CompoundFile(c.first, testing::tricks::Trick::Plain, false)
                                               : TwoProjectDocument(c.first, c.second);
    testing::WriteFile(docs_ / "two.doc", doc);
    EXPECT_EQ(Scan(docs_ / "two.doc"), c.want);
  }
}

}  // namespace
}  // namespace sifter
