// RTF and AutoLISP files through the exported calls: rules, digests, the
// deep scan and the actions of mode 1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quillcore.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::TempDir;

// Checks the engine's answers for RTF and AutoLISP files by comparing its whole JSON text with a
// hand-built one. The fixture fills a temporary engine folder and initialises the engine from
// inside it; tests write documents into a second folder, add digest rows where needed, and scan.
// Scan captures both output streams and calls this helper, which copies the returned C string and
// frees it. A changed ini or rule set takes another Init, while digest rows are added without one.
std::string process(const std::string& path, int mode = 0) {
  char* a = ProcessFile(path.c_str(), mode);
  std::string s = a;
  std::free(a);
  return s;
}

std::string answer(int success, int status, const std::string& name, int action, int clean,
                   const std::string& message = "Success") {
  return "{\"Success\":" + std::to_string(success) + ",\"WBGStatus\":" + std::to_string(status) +
         ",\"VirusName\":\"" + name + "\",\"DoAction\":" + std::to_string(action) +
         ",\"CleanState\":" + std::to_string(clean) + ",\"Message\":\"" + message + "\"}";
}

const std::string kClean = answer(1, 0, "", 0, 0);

std::string sha256sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(testing::Run("sha256sum " + testing::ShellQuote(path), &out), 0);
  return out.substr(0, 64);
}

// An engine initialised on a folder whose "rtf" and "acad" rule sets are the
// verdict test rules.
class RtfAcad : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("5"));
    for (const char* kind : {"rtf", "acad"})
      testing::CopyFile(testing::BinaryDir() + "/test-rules/verdicts.db", dir_ / ("vdb/" + std::string(kind) + ".db"));
    Init("");
  }
  // InitEngine takes no path, so the engine folder has to be the current directory when it runs.
  // The assertion ends only this function; a caller goes on after a failure here.
  void Init(const std::string& ini) {
    testing::WriteFile(dir_ / "quillcore.ini", ini);
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    char* a = InitEngine();
    ASSERT_STREQ(a, "{\"Success\":1,\"Message\":\"\"}");
    std::free(a);
  }
  // A row in one of the digest databases of the engine's folder.
  void Row(const std::string& db, const std::string& digest, const std::string& kind, int status,
           const std::string& name, int action = 1) {
    // The first row creates the table and later rows find it there. Values are pasted between SQL
    // quotes, so none may contain a single quote.
    std::string stmt =
        "CREATE TABLE IF NOT EXISTS hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
        "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
        "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
        "CURRENT_TIMESTAMP); INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) "
        "VALUES ('" + digest + "','" + kind + "'," + std::to_string(status) + "," + std::to_string(action) + ",'" +
        name + "','');";
    ASSERT_EQ(testing::Run("sqlite3 " + testing::ShellQuote(dir_ / db) + " " + testing::ShellQuote(stmt)), 0);
  }
  std::string Scan(const std::string& path, int mode = 0) {
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput cap;
    std::string a = process(path, mode);
    // The first call for either stream ends the capture of both, so it has to follow the scan.
    out_ = cap.Stdout();
    err_ = cap.Stderr();
    return a;
  }
  // The first line, 31 bytes long, holds the forms that let the text pass as AutoLISP; the rest is
  // semicolons, a comment to Lisp. The marker overwrites padding, so the size stays as asked while
  // at is 31 or more and the marker ends within the text.
  std::string Lisp(size_t size, const std::string& marker, size_t at) {
    std::string text = "(defun c:hello () (setq a 1))\r\n";
    text.resize(size, ';');
    if (!marker.empty()) text.replace(at, marker.size(), marker);
    return text;
  }

  TempDir dir_;
  TempDir docs_;
  std::string out_, err_;
};

// The lower limit counts raw bytes, before layout characters are dropped: {\rtfCASE-ALL-META} is 5
// + 13 + 1 = 19 bytes and is not scanned, while one added space makes 20 and the rule matches.
TEST_F(RtfAcad, RulesMatchRtfWithoutItsLayoutCharacters) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"keyword split by line breaks", "{\\rtf1\\ansi CASE-ALL\r\n-M\tE TA and more text}", answer(1, 2, "Macro.Word.X", 0, 0)},
      {"19 bytes never read", "{\\rtfCASE-ALL-META}", kClean},
      {"20 bytes", "{\\rtfCASE-ALL-META }", answer(1, 2, "Macro.Word.X", 0, 0)},
      {"no rule matches", "{\\rtf1 nothing to see here at all}", kClean},
      {"a rule of status 1", "{\\rtf1 CASE-GRAY and some padding}", answer(1, 1, "", 0, 0)},
      {"a name with markup", "{\\rtf1 CASE-MARKUP-NAME and padding}", answer(1, 2, "Odd.\\u003cName\\u003e", 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / "doc.rtf", c.bytes);
    EXPECT_EQ(Scan(docs_ / "doc.rtf"), c.want);
  }
}

// Windows are 10240 bytes long. CASE-DELETE has 11 bytes, so at offset 10235 five lie in the first
// window and six in the second, and separate windows alone cannot show it. In the 25000-byte file
// the third window starts at 20480 and has 4520 bytes.
TEST_F(RtfAcad, AutoLispWindowsAndTheSecondPass) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"inside the first window", "a.lsp", Lisp(3000, "CASE-DELETE", 2000), answer(1, 2, "Delete.Me", 0, 0)},
      {"straddling offset 10240", "b.lsp", Lisp(20000, "CASE-DELETE", 10240 - 5), answer(1, 2, "Delete.Me", 0, 0)},
      {"in the last, short window", "c.LSP", Lisp(25000, "CASE-DELETE", 24980), answer(1, 2, "Delete.Me", 0, 0)},
      {"no keywords: not AutoLISP", "d.lsp", std::string(3000, ';') + "CASE-DELETE", kClean},
      {"not an AutoLISP extension", "e.txt", Lisp(3000, "CASE-DELETE", 2000), kClean},
      {"clean source", "f.mnl", Lisp(30000, "", 0), kClean},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / c.name, c.bytes);
    EXPECT_EQ(Scan(docs_ / c.name), c.want);
  }
}

TEST_F(RtfAcad, ShortReadsNeverStitchWindowsTogether) {
  // The marker's second half sits at offset 100 of the first window, its
  // first half ends the file, whose last window is 100 bytes long: the stale
  // bytes a short read leaves must not join the two.
  std::string shorter = Lisp(10240 + 100, "", 0);
  // The file has 10340 bytes, so CASE-D takes bytes 94 to 99 of the second window. A buffer still
  // holding the first window would have ELETE at 100 to 104, and the two would read as
  // CASE-DELETE.
  shorter.replace(100, 5, "ELETE");
  shorter.replace(shorter.size() - 6, 6, "CASE-D");
  testing::WriteFile(docs_ / "s.lsp", shorter);
  EXPECT_EQ(Scan(docs_ / "s.lsp"), kClean);
}

// The white file would match a rule, yet its status 0 row decides and the row's name is not
// reported. The black file matches no rule and gets its verdict from the row alone.
TEST_F(RtfAcad, WhiteWholeFileRowBeatsTheRule) {
  testing::WriteFile(docs_ / "white.rtf", std::string("{\\rtf1 CASE-ALL-META trusted by digest}"));
  Row("vdb/hashsign_full.dat", sha256sum(docs_ / "white.rtf"), "rtf", 0, "Known.Good");
  EXPECT_EQ(Scan(docs_ / "white.rtf"), kClean);
  testing::WriteFile(docs_ / "black.rtf", std::string("{\\rtf1 no rule here, known by digest}"));
  Row("vdb/hashsign_full.dat", sha256sum(docs_ / "black.rtf"), "rtf", 2, "Known.Bad");
  EXPECT_EQ(Scan(docs_ / "black.rtf"), answer(1, 2, "Known.Bad", 0, 0));
}

// The same file and row are scanned twice and only the ini differs, so the changed verdict comes
// from EnableDeepScan.
TEST_F(RtfAcad, DeepScanLooksCleanFilesUpWhole) {
  testing::WriteFile(docs_ / "deep.lsp", Lisp(4000, "", 0));
  Row("vdb/hashsign_full.dat", sha256sum(docs_ / "deep.lsp"), "acad", 2, "Deep_Known");
  EXPECT_EQ(Scan(docs_ / "deep.lsp"), kClean);
  Init("[general]\nEnableDeepScan=1\n");
  EXPECT_EQ(Scan(docs_ / "deep.lsp"), answer(1, 2, "Deep_Known", 0, 0));
  // A row under another kind name does not count.
  testing::WriteFile(docs_ / "other.lsp", Lisp(4100, "", 0));
  // The 4100-byte text has another digest than the 4000-byte one, so the acad row above cannot
  // answer for it.
  Row("vdb/hashsign_full.dat", sha256sum(docs_ / "other.lsp"), "rtf", 2, "Wrong_Kind");
  EXPECT_EQ(Scan(docs_ / "other.lsp"), kClean);
  Init("");
}

// DoAction and CleanState are read together: 1 and 1 for a deletion, -1 and 0 when the rule has no
// action or an unknown one, 2 and 0 for a clean that failed.
TEST_F(RtfAcad, ActionsOfModeOne) {
  // Delete: the rule's action 1.
  testing::WriteFile(docs_ / "del.lsp", Lisp(3000, "CASE-DELETE", 100));
  EXPECT_EQ(Scan(docs_ / "del.lsp", 1), answer(1, 2, "Delete.Me", 1, 1));
  EXPECT_FALSE(testing::Exists(docs_ / "del.lsp"));
  EXPECT_NE(out_.find("\nScript action: delete\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Clean virus: " + (docs_ / "del.lsp")), std::string::npos);
  EXPECT_NE(out_.find((docs_ / "del.lsp") + " \t success"), std::string::npos);

  // Mode 0 never acts.
  testing::WriteFile(docs_ / "keep.lsp", Lisp(3000, "CASE-DELETE", 100));
  EXPECT_EQ(Scan(docs_ / "keep.lsp", 0), answer(1, 2, "Delete.Me", 0, 0));
  EXPECT_TRUE(testing::Exists(docs_ / "keep.lsp"));

  // No action in the rule: nothing is deleted, the failure is logged.
  testing::WriteFile(docs_ / "noaction.rtf", std::string("{\\rtf1 CASE-NO-ACTION padding}"));
  EXPECT_EQ(Scan(docs_ / "noaction.rtf", 1), answer(1, 2, "No.Action.Rule", -1, 0));
  EXPECT_TRUE(testing::Exists(docs_ / "noaction.rtf"));
  EXPECT_NE(err_.find((docs_ / "noaction.rtf") + " \t failed, error:not found action in matchrule, will be delete"),
            std::string::npos)
      << err_;

  // Action 3 is unknown.
  testing::WriteFile(docs_ / "three.rtf", std::string("{\\rtf1 CASE-ACTION-THREE pad}"));
  EXPECT_EQ(Scan(docs_ / "three.rtf", 1), answer(1, 2, "Unknown.Action", -1, 0));
  EXPECT_NE(err_.find("unknown action: 3 where process file:" + (docs_ / "three.rtf")), std::string::npos) << err_;

  // Action 2 on an RTF file: no cleaner for the kind, so the threat stays,
  // the file is left as it is and the clean has failed.
  const std::string rtf = "{\\rtf1 CASE-ALL-META to be cleaned}";
  testing::WriteFile(docs_ / "clean.rtf", rtf);
  EXPECT_EQ(Scan(docs_ / "clean.rtf", 1), answer(1, 2, "Macro.Word.X", 2, 0));
  EXPECT_EQ(testing::ReadFile(docs_ / "clean.rtf"), rtf);
  EXPECT_NE(err_.find((docs_ / "clean.rtf") + " \t failed, error:no cleaner for this kind of file"), std::string::npos)
      << err_;
}

// No rule matches these files, so the action comes from the digest row. Ignoring counts as done:
// DoAction 0 with CleanState 1, and the file stays.
TEST_F(RtfAcad, DigestRowsCarryTheirAction) {
  struct Case {
    const char* what;
    int action;
    std::string want;
    bool kept;
  } cases[] = {
      {"delete without any rule metadata", 1, answer(1, 2, "Row.Name", 1, 1), false},
      {"ignore", 0, answer(1, 2, "Row.Name", 0, 1), true},
      {"clean an RTF file: there is no cleaner, it stays as it is", 2, answer(1, 2, "Row.Name", 2, 0), true},
      {"an unknown action", 7, answer(1, 2, "Row.Name", -1, 0), true},
  };
  // The number makes each name, and through the name each body and digest, different, so the row
  // of an earlier case cannot match a later file.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = docs_ / ("row" + std::to_string(n++) + ".rtf");
    std::string body = "{\\rtf1 known only by its digest " + name + "}";
    testing::WriteFile(name, body);
    Row("vdb/hashsign_full.dat", sha256sum(name), "rtf", 2, "Row.Name", c.action);
    EXPECT_EQ(Scan(name, 1), c.want);
    EXPECT_EQ(testing::Exists(name), c.kept);
    if (c.kept) EXPECT_EQ(testing::ReadFile(name), body);
    if (c.action == 0) EXPECT_NE(out_.find("\nScript action ignore\n"), std::string::npos) << out_;
  }
}

TEST_F(RtfAcad, WithoutRuleSetsFilesAreNotScanned) {
  std::remove((dir_ / "vdb/rtf.db").c_str());
  // Init still expects success below, with ole2 the only rule set left in the folder.
  testing::CopyFile(testing::BinaryDir() + "/test-rules/ole2.db", dir_ / "vdb/ole2.db");
  std::remove((dir_ / "vdb/acad.db").c_str());
  Init("");
  testing::WriteFile(docs_ / "x.rtf", std::string("{\\rtf1 CASE-ALL-META here}"));
  EXPECT_EQ(Scan(docs_ / "x.rtf"), testing::NoRuleSetAnswer(docs_ / "x.rtf", "rtf"));
  testing::WriteFile(docs_ / "x.lsp", Lisp(3000, "CASE-DELETE", 100));
  EXPECT_EQ(Scan(docs_ / "x.lsp"), testing::NoRuleSetAnswer(docs_ / "x.lsp", "acad"));
}

}  // namespace
}  // namespace sifter
