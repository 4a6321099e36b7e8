// A verdict acts by its own action: where a digest row names the verdict,
// over a rule that matched or over nothing, the action, the clean program
// and the clean state are the row's, for every kind that the deep scan or
// its scanner looks up whole and for every kind whose extracted code is
// looked up. A rule's own action never rides along.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "quillcore.h"
#include "tests/biff_builder.h"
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

// That code as the scanners digest it: its lines trimmed, without the
// attribute line.
std::string codeText(const std::string& marker, int n) {
  return "Sub Tidy()\r\n' " + marker + " " + std::to_string(n) + "\r\nx = 1\r\nEnd Sub\r\n";
}

std::string wordDoc(const std::string& marker, int n) {
  common::Bytes word(4608, 0);
  common::PutLE16(word.data(), 0xA5EC);
  const common::Bytes doc = testing::BuildCfb(testing::CfbNode::Storage(
      "Root Entry", {testing::CfbNode::Stream("WordDocument", word),
                     testing::CfbNode::Storage("Macros", testing::SimpleVbaProject(markedCode(marker, n)))}));
  return std::string(doc.begin(), doc.end());
}

std::string workbook(const std::string& marker, int n) {
  using testing::CfbNode;
  const common::Bytes book = testing::BuildWithClsid(
      CfbNode::Storage("Root Entry",
                       {CfbNode::Stream("Workbook", testing::biff::MacroWorkbook({}, 0)),
                        CfbNode::Storage("_VBA_PROJECT_CUR", testing::SimpleVbaProject(markedCode(marker, n)))}),
      testing::kExcelClsid);
  return std::string(book.begin(), book.end());
}

// LibreOffice's macro package of a kind with its project replaced by one of
// that code.
std::string macroPackage(const TempDir& scratch, const std::string& ext, const std::string& marker, int n) {
  const common::Bytes project =
      testing::BuildCfb(testing::CfbNode::Storage("Root Entry", testing::SimpleVbaProject(markedCode(marker, n))));
  testing::WriteFile(scratch / "project.bin", project);
  const std::string part = ext == ".xlsm" ? "xl/vbaProject.bin" : "word/vbaProject.bin";
  testing::BuildPackage(scratch / ("out" + ext), {testing::SourcePath("sifter/tests/testdata/lo-vba" + ext),
                                                  {},
                                                  {testing::PartFromFile(part, scratch / "project.bin")}});
  return testing::ReadFile(scratch / ("out" + ext));
}

// A fixture with bytes of its own after its end: other bytes, the same
// file to its reader.
std::string withTail(std::string bytes, int n) { return bytes + "tail " + std::to_string(n); }

// An encrypted package whose key takes one round to derive instead of
// 100,000, so that the scanner's try of the default password costs nothing
// under the sanitizers (the blanks keep the stream's length).
std::string encryptedPackage() {
  std::string bytes = testing::ReadFile(testing::SourcePath("sifter/office_crypto/testdata/encrypted.docx"));
  const std::string spin = "spinCount=\"100000\"";
  const size_t at = bytes.find(spin);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, spin.size(), "spinCount=\"1\"     ");
  return bytes;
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

// Each kind with a row of a threat, with each action. Rows of the whole
// file: over a rule that matches it (RTF: a rule of a threat whose action
// is a deletion, and a rule of a clean file whose metadata ask for one; the
// others: the latter, since only a file its scanner found clean is looked
// up whole), or over nothing where no rule sees the file (a shell link, an
// encrypted package). Rows of the extracted code, in the content database,
// of code that no rule matches.
TEST_F(VerdictAction, ADigestRowActsByItsOwnAction) {
  TempDir docs, scratch;
  const std::string package = macroPackage(scratch, ".docm", "CASE-WHITE-RULE", 0);
  const std::string bookPackage = macroPackage(scratch, ".xlsm", "CASE-WHITE-RULE", 0);
  const std::string encrypted = encryptedPackage();
  const std::string link = testing::ReadFile(testing::SourcePath("sifter/linkshell/testdata/full_local.lnk"));
  struct Kind {
    const char* what;
    std::string ext, kindName;
    // A row of the code (codeText of CASE-NO-RULE), not of the whole file.
    bool ofCode;
    std::function<std::string(int n)> make;
    int cleanState;  // of action 2
  } kinds[] = {
      {"RTF, a rule of a threat", ".rtf", "rtf", false,
       [](int n) { return "{\\rtf1 CASE-DELETE and a row of its own " + std::to_string(n) + "}"; }, 0},
      {"RTF, a rule of a clean file", ".rtf", "rtf", false,
       [](int n) { return "{\\rtf1 CASE-WHITE-RULE and a row of its own " + std::to_string(n) + "}"; }, 0},
      {"Word document", ".doc", "ole2", false, [](int n) { return wordDoc("CASE-WHITE-RULE", n); }, 1},
      {"Workbook", ".xls", "ole2", false, [](int n) { return workbook("CASE-WHITE-RULE", n); }, 1},
      {"Word package", ".docm", "ooxml", false, [&](int n) { return withComment(package, n); }, 1},
      {"Workbook package", ".xlsm", "ooxml", false, [&](int n) { return withComment(bookPackage, n); }, 1},
      // A row's clean of AutoLISP has no program to run: it fails.
      {"AutoLISP", ".lsp", "acad", false,
       [](int n) {
         std::string text = "(defun c:tidy () (setq a " + std::to_string(n) + "))\r\n; CASE-WHITE-RULE\r\n";
         text.resize(3000, ';');
         return text;
       },
       0},
      // Nothing takes a threat out of these two.
      {"Shell link", ".lnk", "lnk", false, [&](int n) { return withTail(link, n); }, 0},
      {"Encrypted package", ".docx", "ole2", false, [&](int n) { return withTail(encrypted, n); }, 0},
      {"Word document, a row of its code", ".doc", "ole2", true, [](int n) { return wordDoc("CASE-NO-RULE", n); }, 1},
      {"Workbook, a row of its code", ".xls", "ole2", true, [](int n) { return workbook("CASE-NO-RULE", n); }, 1},
      {"Word package, a row of its code", ".docm", "ooxml", true,
       [&](int n) { return macroPackage(scratch, ".docm", "CASE-NO-RULE", n); }, 1},
      {"Workbook package, a row of its code", ".xlsm", "ooxml", true,
       [&](int n) { return macroPackage(scratch, ".xlsm", "CASE-NO-RULE", n); }, 1},
  };
  std::vector<testing::DigestRow> wholeRows, contentRows;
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
      testing::WriteFile(c.path, c.bytes);
      const std::string digested = k.ofCode ? codeText("CASE-NO-RULE", n) : c.bytes;
      (k.ofCode ? contentRows : wholeRows)
          .push_back({common::HashSHA256(common::View(digested)), k.kindName, 2, action, "Row_Verdict"});
      cases.push_back(c);
      ++n;
    }
  }
  testing::AddDigestRows(dir_ / "vdb/hashsign_full.dat", wholeRows);
  testing::AddDigestRows(dir_ / "vdb/hashsign.dat", contentRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 0), ScanAnswer(2, "Row_Verdict"));
    EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 1), ScanAnswer(2, "Row_Verdict", c.action, c.clean));
    if (c.action == 1) {
      EXPECT_FALSE(testing::Exists(c.path));
    } else if (c.action == 2 && c.clean == 1) {
      EXPECT_TRUE(testing::ReadFile(c.path) != c.bytes) << "the file was not cleaned";
      EXPECT_EQ(testing::ProcessIn(dir_.path(), c.path, 0), ScanAnswer(0, ""));
    } else {
      EXPECT_TRUE(testing::ReadFile(c.path) == c.bytes) << "a row of action 0, or a clean that could not be done";
    }
  }
}

}  // namespace
}  // namespace sifter
