// A verdict acts by its own action: where a whole-file digest row names
// the verdict over a rule that matched, the action, the clean program and
// the clean state are the row's, for every kind that the deep scan or its
// scanner looks up whole. A rule's own action never rides along.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "quillcore.h"
#include "tests/cfb_builder.h"
#include "tests/package_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::TempDir;

// Code whose text one of the verdict rules matches.
std::vector<std::pair<std::string, std::string>> markedCode(const std::string& marker, int n) {
  return {{"Module1", "Attribute VB_Name = \"Module1\"\r\nSub Tidy()\r\n    ' " + marker + " " + std::to_string(n) +
                          "\r\n    x = 1\r\nEnd Sub\r\n"}};
}

std::string wordDoc(const std::string& marker, int n) {
  common::Bytes word(4608, 0);
  common::PutLE16(word.data(), 0xA5EC);
  const common::Bytes doc = testing::BuildCfb(testing::CfbNode::Storage(
      "Root Entry", {testing::CfbNode::Stream("WordDocument", word),
                     testing::CfbNode::Storage("Macros", testing::SimpleVbaProject(markedCode(marker, n)))}));
  return std::string(doc.begin(), doc.end());
}

// LibreOffice's macro package with its project replaced by one of that code.
std::string wordPackage(const TempDir& scratch, const std::string& marker) {
  const common::Bytes project =
      testing::BuildCfb(testing::CfbNode::Storage("Root Entry", testing::SimpleVbaProject(markedCode(marker, 0))));
  testing::WriteFile(scratch / "project.bin", project);
  testing::BuildPackage(scratch / "out.docm", {testing::SourcePath("sifter/tests/testdata/lo-vba.docm"),
                                               {},
                                               {testing::PartFromFile("word/vbaProject.bin", scratch / "project.bin")}});
  return testing::ReadFile(scratch / "out.docm");
}

// The same package with an archive comment of its own: other bytes, the
// same document.
std::string withComment(std::string zip, int n) {
  const std::string comment = "copy " + std::to_string(n);
  EXPECT_EQ(zip.compare(zip.size() - 22, 4, "PK\x05\x06"), 0) << "a package with a comment already";
  zip[zip.size() - 2] = char(comment.size());
  return zip + comment;
}

class VerdictAction : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("1"));
    for (const char* kind : {"rtf", "acad", "ole2", "ooxml"})
      testing::CopyFile(testing::BinaryDir() + "/test-rules/verdicts.db", dir_ / ("vdb/" + std::string(kind) + ".db"));
    testing::WriteFile(dir_ / "quillcore.ini", std::string("[general]\nEnableDeepScan=1\n"));
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  TempDir dir_;
};

// Each kind with a rule that matches it (RTF: a rule of a threat whose
// action is a deletion, and a rule of a clean file whose metadata ask for
// one; the others: the latter, since only a file its scanner found clean
// is looked up whole) and a row of a threat of its whole file, with each
// action.
TEST_F(VerdictAction, ADigestRowOverARuleActsByTheRowsAction) {
  TempDir docs, scratch;
  const std::string package = wordPackage(scratch, "CASE-WHITE-RULE");
  struct Kind {
    const char* what;
    std::string ext, kindName;
    std::function<std::string(int n)> make;
    int cleanState;  // of action 2
  } kinds[] = {
      {"RTF, a rule of a threat", ".rtf", "rtf",
       [](int n) { return "{\\rtf1 CASE-DELETE and a row of its own " + std::to_string(n) + "}"; }, 0},
      {"RTF, a rule of a clean file", ".rtf", "rtf",
       [](int n) { return "{\\rtf1 CASE-WHITE-RULE and a row of its own " + std::to_string(n) + "}"; }, 0},
      {"Word document", ".doc", "ole2", [](int n) { return wordDoc("CASE-WHITE-RULE", n); }, 1},
      {"Word package", ".docm", "ooxml", [&](int n) { return withComment(package, n); }, 1},
      // A row's clean of AutoLISP has no program to run: it fails.
      {"AutoLISP", ".lsp", "acad",
       [](int n) {
         std::string text = "(defun c:tidy () (setq a " + std::to_string(n) + "))\r\n; CASE-WHITE-RULE\r\n";
         text.resize(3000, ';');
         return text;
       },
       0},
  };
  std::vector<testing::DigestRow> rows;
  struct Case {
    std::string what, path, bytes;
    int action, clean;
  };
  std::vector<Case> cases;
  int n = 0;
  for (const Kind& k : kinds) {
    for (int action : {0, 1, 2}) {
      Case c{std::string(k.what) + ", the row's action " + std::to_string(action), docs / ("f" + std::to_string(n) + k.ext),
             k.make(n), action, action == 2 ? k.cleanState : 1};
      ++n;
      testing::WriteFile(c.path, c.bytes);
      rows.push_back({common::HashSHA256(common::View(c.bytes)), k.kindName, 2, action, "Row_Verdict"});
      cases.push_back(c);
    }
  }
  testing::AddDigestRows(dir_ / "vdb/hashsign_full.dat", rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 0), ScanAnswer(2, "Row_Verdict"));
    EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 1), ScanAnswer(2, "Row_Verdict", c.action, c.clean));
    if (c.action == 1) {
      EXPECT_FALSE(testing::Exists(c.path));
    } else if (c.action == 2 && c.clean == 1) {
      EXPECT_NE(testing::ReadFile(c.path), c.bytes);
      EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 0), ScanAnswer(0, ""));
    } else {
      EXPECT_EQ(testing::ReadFile(c.path), c.bytes) << "a row of action 0, or a clean that could not be done";
    }
  }
}

}  // namespace
}  // namespace sifter
