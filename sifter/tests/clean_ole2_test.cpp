// Cleaning in mode 1 through the exported calls: compound documents by the
// default rules, by digest rows and by test rules with their own programs,
// and AutoLISP sources. python3-olefile confirms that a cleaned file keeps
// its length, its allocation tables and its stream sizes and that removed
// streams are zeros; sigtool --vba that no code is left; LibreOffice that
// the document still opens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "olefile/olefile.h"
#include "quillcore.h"
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using common::Bytes;
using testing::CfbNode;
using testing::ScanAnswer;
using testing::ShellQuote;
using testing::TempDir;

// Tests compare whole answer strings, so a rescan passes only with status 0, an empty virus name
// and nothing else in the answer changed.
const std::string kClean = ScanAnswer(0, "");

// The attribute line comes first and lines end in CR LF, as in exported VBA source. The body is
// given without a final line end: sub("Main", "x = 1") yields the attribute line, then Sub Main(),
// x = 1 and End Sub. Pass the module name when the module is not stored as Module1, or the
// attribute and the stored name disagree.
std::string sub(const std::string& name, const std::string& body, const std::string& module = "Module1") {
  return "Attribute VB_Name = \"" + module + "\"\r\nSub " + name + "()\r\n" + body + "\r\nEnd Sub\r\n";
}

// Each test gets its own rule folder and its own document folder. SetUp starts the engine on the
// default rules, Fix writes a document and cleans it in place, and the other helpers judge the
// result with outside tools. Facts and ExpectSoundClean need the copy that Fix leaves, so they
// work only on names that went through Fix first.
class OleClean : public ::testing::Test {
 protected:
  void SetUp() override { UseRules(testing::DistDir() + "/vdb/ole2.db"); }
  // Fills the rule folder and starts the engine from inside it. A test may call this again to swap
  // the rules that SetUp installed; InitEngine then runs once more on the new files.
  void UseRules(const std::string& ole2db, const std::string& acaddb = "") {
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("1"));
    // Old databases go first, so an acad.db from an earlier call does not linger when acaddb is
    // empty. On the first call there is nothing to remove, and the result is ignored.
    std::remove((dir_ / "vdb/ole2.db").c_str());
    std::remove((dir_ / "vdb/acad.db").c_str());
    testing::CopyFile(ole2db, dir_ / "vdb/ole2.db");
    if (!acaddb.empty()) testing::CopyFile(acaddb, dir_ / "vdb/acad.db");
    testing::WriteFile(dir_ / "quillcore.ini", std::string());
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    // The returned string belongs to the caller, and the tests have no use for it.
    std::free(InitEngine());
  }
  // Adds a row with status 2 and action 2 for the digest. Repeated calls extend one table. Both
  // values are pasted into SQL literals, so they must hold no single quote. The helper returns
  // void because ASSERT_EQ needs that, and a failed assertion leaves only this helper, not the
  // test that called it.
  void DigestRow(const std::string& digest, const std::string& name) {
    std::string stmt =
        "CREATE TABLE IF NOT EXISTS hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
        "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
        "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
        "CURRENT_TIMESTAMP); INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) "
        "VALUES ('" + digest + "','ole2',2,2,'" + name + "','');";
    ASSERT_EQ(testing::Run("sqlite3 " + ShellQuote(dir_ / "vdb/hashsign.dat") + " " + ShellQuote(stmt)), 0);
  }
  // Mode 0 only scans; mode 1 also cleans the file in place. The error output goes to err_, so a
  // test that checks a logged message must do so before its next Scan or Fix.
  std::string Scan(const std::string& path, int mode = 0) {
    return testing::ProcessIn(dir_.path(), path, mode, &err_);
  }
  // Writes the document, keeps a copy of it, and cleans it.
  std::string Fix(const std::string& name, const Bytes& doc) {
    testing::WriteFile(docs_ / name, doc);
    // The engine rewrites the first file, so this second one is the reference for what the
    // document held before. The prefix orig- is what Facts and the failure checks look for.
    testing::WriteFile(docs_ / ("orig-" + name), doc);
    // The fuzz target of the clean starts from the documents built here.
    testing::MakeDirs(testing::BinaryDir() + "/fixtures/olefile");
    testing::WriteFile(testing::BinaryDir() + "/fixtures/olefile/clean-" + name, doc);
    return Scan(docs_ / name, 1);
  }
  // What python3-olefile says of the clean of `name`.
  std::string Facts(const std::string& name) {
    std::string out;
    // The original is the first argument and the cleaned file the second. The exit status is not
    // looked at: if the script breaks off, the facts are absent from its output and the searches
    // in ExpectSoundClean fail.
    testing::Run(testing::Python() + " " + ShellQuote(testing::SourcePath("sifter/tests/ole_clean_check.py")) + " " +
                     ShellQuote(docs_ / ("orig-" + name)) + " " + ShellQuote(docs_ / name),
                 &out);
    return out;
  }
  // Searches the printed facts as plain text, so it depends on the exact spacing and spelling of
  // the script's output. With an empty list only the five general facts are checked, which suits
  // programs that rewrite streams without removing any.
  void ExpectSoundClean(const std::string& name, const std::vector<std::string>& removedPrefixes) {
    const std::string facts = Facts(name);
    SCOPED_TRACE(facts);
    for (const char* fact : {"\"opens\": true", "\"same_size\": true", "\"same_fat\": true", "\"kept_sizes\": true",
                             "\"removed_zero\": true"})
      EXPECT_NE(facts.find(fact), std::string::npos) << fact;
    for (const std::string& p : removedPrefixes) {
      // The prefix must begin the first removed entry: "Macros/" is sought as "removed":
      // ["Macros/. Give at most one prefix per call, since a second would be compared with that
      // same first entry.
      EXPECT_NE(facts.find("\"removed\": [\"" + p), std::string::npos) << p;
      // The search starts at the listing because the removed entries printed before it carry the
      // same prefix and would match.
      EXPECT_EQ(facts.find("\"" + p, facts.find("\"listing\"")), std::string::npos) << p << " still listed";
    }
  }
  // The command changes to /tmp, so the path must be absolute. Error output is mixed in and all
  // text is lowered, so callers must search for lower-case words.
  std::string Sigtool(const std::string& path) {
    std::string out;
    testing::Run("cd /tmp && sigtool --vba=" + ShellQuote(path) + " 2>&1", &out);
    return common::ToLower(out);
  }
  // Converts the document and takes a non-empty result as proof that it opened; the exit status is
  // ignored. HOME points into the document folder, which keeps the LibreOffice profile apart from
  // the user's, and the timeout ends a conversion that hangs.
  bool Opens(const std::string& name, const std::string& to) {
    std::string home = "HOME=" + ShellQuote(docs_.path());
    std::string base = name.substr(0, name.rfind('.'));
    // A result left by an earlier conversion would otherwise pass for a new one. For dropper.doc
    // and pdf this is dropper.pdf.
    std::remove((docs_ / (base + "." + to)).c_str());
    testing::Run("cd " + ShellQuote(docs_.path()) + " && " + home + " timeout 120 soffice --headless --convert-to " + to +
                 " " + ShellQuote(name) + " >/dev/null 2>&1");
    return testing::Exists(docs_ / (base + "." + to)) && !testing::ReadFile(docs_ / (base + "." + to)).empty();
  }
  // A LibreOffice-written document of the kind of `ext` (doc or xls), or
  // nothing when LibreOffice is missing.
  Bytes LibreOfficeDoc(const std::string& ext) {
    if (!testing::HaveCommand("soffice")) return {};
    std::string home = "HOME=" + ShellQuote(docs_.path());
    testing::WriteFile(docs_ / "note.txt", std::string("A harmless note.\n"));
    testing::WriteFile(docs_ / "table.csv", std::string("a,b\n1,2\n"));
    // The output takes the source's base name: doc gives note.doc, and xls gives table.xls.
    const std::string src = ext == "doc" ? "note.txt" : "table.csv";
    testing::Run("cd " + ShellQuote(docs_.path()) + " && " + home + " timeout 120 soffice --headless --convert-to " +
                 ext + " " + src + " >/dev/null 2>&1");
    const std::string made = docs_ / (src.substr(0, src.find('.')) + "." + ext);
    // A failed conversion also returns nothing, so callers treat it like a missing LibreOffice.
    if (!testing::Exists(made)) return {};
    std::string bytes = testing::ReadFile(made);
    return Bytes(bytes.begin(), bytes.end());
  }

  TempDir dir_, docs_;
  std::string err_;
};

// Office-written documents that LibreOffice can open, given a VBA dropper:
// the default rules find it, the clean removes the project and the document
// re-scans clean and still opens.
TEST_F(OleClean, DefaultRulesCleanDroppersInWordAndExcel) {
  const Bytes word = LibreOfficeDoc("doc");
  const Bytes book = LibreOfficeDoc("xls");
  if (word.empty() || book.empty()) GTEST_SKIP() << "LibreOffice is not installed";
  struct Case {
    const char* what;
    std::string name;
    Bytes doc;
    std::string virus;
    std::string removed;
    std::string convertTo;
  } cases[] = {
      {"Word, AutoOpen runs a shell", "dropper.doc",
       testing::BuildWithClsid(testing::TreeOf(word, {CfbNode::Storage("Macros", testing::SimpleVbaProject(
                                                                   {{"NewMacros", sub("AutoOpen", "Shell \"cmd.exe /c calc\", vbHide", "NewMacros")}}))}),
                      testing::kWordClsid),
       "Macro.Word.AutoRunDropper", "Macros/", "pdf"},
      // A template's AutoNew, its head without a parameter list.
      {"Word, AutoNew runs a shell", "template.doc",
       testing::BuildWithClsid(testing::TreeOf(word, {CfbNode::Storage("Macros", testing::SimpleVbaProject(
                                                                   {{"NewMacros", "Attribute VB_Name = \"NewMacros\"\r\nSub AutoNew\r\n"
                                                                                  "  Shell \"cmd.exe /c calc\", vbHide\r\nEnd Sub\r\n"}}))}),
                      testing::kWordClsid),
       "Macro.Word.AutoRunDropper", "Macros/", "pdf"},
      {"Excel, Workbook_Open starts a process", "dropper.xls",
       testing::BuildWithClsid(
           testing::TreeOf(book, {CfbNode::Storage("_VBA_PROJECT_CUR",
                                          testing::SimpleVbaProject({{"ThisWorkbook",
                                                                      "Attribute VB_Name = \"ThisWorkbook\"\r\nPrivate Sub Workbook_Open()\r\n"
                                                                      "  CreateObject(\"WScript.Shell\").Run \"powershell -enc AAA\"\r\nEnd Sub\r\n"}}))}),
           testing::kExcelClsid),
       "Macro.Excel.AutoRunDropper", "_VBA_PROJECT_CUR/", "csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / c.name, c.doc);
    // Without this check, finding no macro after the clean would prove nothing, since the tool
    // might not have read the built project at all.
    ASSERT_NE(Sigtool(docs_ / c.name).find("sub"), std::string::npos) << "the built document holds its macro";
    // Status 2 with the virus name, action 2 and clean state 1: found and cleaned. Fix writes the
    // document again, so the earlier write for the tool does not matter.
    EXPECT_EQ(Fix(c.name, c.doc), ScanAnswer(2, c.virus, 2, 1));
    EXPECT_EQ(Scan(docs_ / c.name), kClean);
    ExpectSoundClean(c.name, {c.removed});
    const std::string vba = Sigtool(docs_ / c.name);
    EXPECT_EQ(vba.find("sub "), std::string::npos) << vba;
    EXPECT_TRUE(Opens(c.name, c.convertTo));
  }
  // The Word document's command customisations are dropped: its
  // WordDocument stream, held in mini sectors, changed in the four bytes of
  // lcbCmds only.
  std::string out;
  // Prints the offsets that differ outside 350 to 353, then those four bytes in hex, then whether
  // the stream is shorter than 4096 bytes, the limit for mini sectors. The expected line therefore
  // means no other change, four zeros, and a short stream. It reads the files that the first case
  // left behind, so it must follow the loop.
  testing::Run(testing::Python() +
                   " -c \"import olefile,sys; a,b=[olefile.OleFileIO(p).openstream('WordDocument').read() for p in sys.argv[1:]];"
                   " print(sorted({i for i in range(len(a)) if a[i]!=b[i]}-{350,351,352,353}), b[350:354].hex(), len(a)<4096)\" " +
                   ShellQuote(docs_ / "orig-dropper.doc") + " " + ShellQuote(docs_ / "dropper.doc"),
               &out);
  EXPECT_EQ(out, "[] 00000000 True\n");
}

// The Office-written macro-sheet sample with its ALERT call turned into EXEC.
TEST_F(OleClean, DefaultRulesCleanAnExcel4ExecMacroSheet) {
  std::string bytes = testing::ReadFile(testing::SourcePath("sifter/excel/testdata/excel4_sample_macro.xls"));
  // Both patterns are four bytes, so no record length or offset in the workbook moves. The
  // explicit length is needed because the second pattern ends in a zero byte, where a plain C
  // string would stop after three.
  const std::string alert("\x42\x01\x76\x80", 4), exec("\x42\x01\x6e\x00", 4);
  ASSERT_NE(bytes.find(alert), std::string::npos);
  bytes.replace(bytes.find(alert), 4, exec);
  const Bytes doc(bytes.begin(), bytes.end());
  EXPECT_EQ(Fix("exec.xls", doc), ScanAnswer(2, "Macro.Excel4.ExecCall", 2, 1));
  EXPECT_EQ(Scan(docs_ / "exec.xls"), kClean);
  ExpectSoundClean("exec.xls", {});
  // The macro sheet is now a hidden worksheet: olefile reads the BOUNDSHEET types.
  std::string out;
  // Walks the stream record by record: a four-byte header holds the number and size, and the next
  // record starts at p+4+s. In a 0x85 record, the bytes at p+8 and p+9 follow the four-byte sheet
  // position and give the hidden state and the sheet type. The line breaks are real ones because
  // Python cannot put a while loop after other statements on one line.
  testing::Run(testing::Python() +
                   " -c \"import olefile,struct,sys; d=olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read();"
                   " p=0; t=[]\nwhile p+4<=len(d):\n n,s=struct.unpack_from('<HH',d,p)\n"
                   " if n==0x85: t.append((d[p+8],d[p+9]))\n p+=4+s\nprint(t)\" " +
                   ShellQuote(docs_ / "exec.xls"),
               &out);
  // A pair ending in 1 would be a remaining macro sheet. The pair (1, 0) is the converted one:
  // hidden, and of worksheet type.
  EXPECT_EQ(out.find(", 1)"), std::string::npos) << out;
  EXPECT_NE(out.find("(1, 0)"), std::string::npos) << out;
  // A condition rather than a skip, so the checks above still count where LibreOffice is not
  // installed.
  if (testing::HaveCommand("soffice")) {
    EXPECT_TRUE(Opens("exec.xls", "csv"));
  }
}

// A verdict of the digest database runs the built-in program of the kind.
TEST_F(OleClean, DigestRowVerdictsRunTheBuiltInPrograms) {
  using namespace testing::biff;
  // Both documents carry this same module, so one digest row covers them.
  const std::string code = sub("Main", "MsgBox \"known only by its digest\"");
  const Bytes word = testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("WordDocument", Bytes(4608, 0)),
                     CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", code}}))}));
  const Bytes book = testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("Workbook", MacroWorkbook({}, 0)),
                     CfbNode::Stream("\x05SummaryInformation", Bytes(200, 0)),
                     CfbNode::Storage("_VBA_PROJECT_CUR", testing::SimpleVbaProject({{"Module1", code}}))}));
  std::string out;
  testing::WriteFile(docs_ / "code.txt", std::string("MsgBox \"known only by its digest\"\r\nEnd Sub\r\n"));
  // The hashed text is the module's source without its attribute line: Sub Main(), the MsgBox line
  // and End Sub, each ending in CR LF. sha256sum prints 64 hex digits before the file name, hence
  // the cut at 64 below.
  ASSERT_EQ(testing::Run("printf 'Sub Main()\\r\\n' | cat - " + ShellQuote(docs_ / "code.txt") + " | sha256sum", &out), 0);
  DigestRow(out.substr(0, 64), "Row_Known");
  for (const auto& [name, doc, removed] :
       {std::tuple{"row.doc", word, "Macros/"}, std::tuple{"row.xls", book, "_VBA_PROJECT_CUR/"}}) {
    SCOPED_TRACE(name);
    testing::WriteFile(docs_ / name, doc);
    // The plain scan must give the row's verdict first; this shows that the digest matches before
    // the clean is tried.
    ASSERT_EQ(Scan(docs_ / name), ScanAnswer(2, "Row_Known"));
    EXPECT_EQ(Fix(name, doc), ScanAnswer(2, "Row_Known", 2, 1));
    EXPECT_EQ(Scan(docs_ / name), kClean);
    ExpectSoundClean(name, {removed});
  }
}

// Test rules with programs of their own: what each instruction does, and
// failed programs, which leave the file exactly as it was.
TEST_F(OleClean, RuleProgramsAndFailures) {
  using namespace testing::biff;
  UseRules(testing::BinaryDir() + "/test-rules/clean_scripts.db");
  // The marker sits in a comment of Module1 and decides which test rule matches. Module2 never
  // holds it, so it shows whether a program touches more than it should.
  auto wordWith = [](const std::string& marker) {
    return testing::BuildCfb(CfbNode::Storage(
        "Root Entry",
        {CfbNode::Stream("WordDocument", Bytes(4608, 0)),
         CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", sub("Main", "' " + marker + "\r\nx = 1")},
                                                                {"Module2", sub("Other", "y = 2", "Module2")}}))}));
  };
  const Bytes fill = testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("Workbook", MacroWorkbook({formulaTokens(callWithText(0x6E, "QUILLON-FIND-ME"))}))}));

  // FindFillString in the file's bytes: the text keeps its length.
  EXPECT_EQ(Fix("fill.xls", fill), ScanAnswer(2, "Clean.FindFill", 2, 1));
  EXPECT_EQ(Scan(docs_ / "fill.xls"), kClean);
  std::string cleaned = testing::ReadFile(docs_ / "fill.xls");
  // The sought text has 15 characters, so the four of "gone" are followed by 11 spaces. A shorter
  // replacement would shift everything after it in the file.
  EXPECT_NE(cleaned.find("gone           "), std::string::npos);
  EXPECT_EQ(cleaned.size(), fill.size());
  ExpectSoundClean("fill.xls", {});

  // CleanVBAModulesCode: Module1 keeps only its attribute line, renamed;
  // Module2 is untouched.
  EXPECT_EQ(Fix("bymodule.doc", wordWith("QUILLON-BY-MODULE")), ScanAnswer(2, "Clean.ByModule", 2, 1));
  EXPECT_EQ(Scan(docs_ / "bymodule.doc"), kClean);
  // No stream is removed here, and the stream sizes must stay the same although the code of
  // Module1 is gone.
  ExpectSoundClean("bymodule.doc", {});
  const std::string vba = Sigtool(docs_ / "bymodule.doc");
  EXPECT_EQ(vba.find("quillon-by-module"), std::string::npos) << vba;
  EXPECT_NE(vba.find("attribute vb_name=\"clean_"), std::string::npos) << vba;
  EXPECT_NE(vba.find("sub other()"), std::string::npos) << vba;

  // Failures: the file stays byte for byte as it was.
  struct Failure {
    const char* what;
    std::string name;
    Bytes doc;
    std::string virus;
    std::string logged;
  } failures[] = {
      {"an acad instruction after a doc one", "mixed.doc", wordWith("QUILLON-MIXED"), "Clean.Mixed",
       "unknown package opcode: 0x60"},
      {"no module of that name", "missing.doc", wordWith("QUILLON-BY-MISSING"), "Clean.ByMissing",
       "shell CMD_FindFillString failed"},
  };
  // The answer still names the virus with action 2, but clean state 0 says that the file was not
  // cleaned.
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(Fix(f.name, f.doc), ScanAnswer(2, f.virus, 2, 0));
    // In the mixed program a doc instruction comes before the one that fails, so this also shows
    // that no partial result reaches the file.
    EXPECT_EQ(testing::ReadFile(docs_ / f.name), testing::ReadFile(docs_ / ("orig-" + f.name)));
    EXPECT_NE(err_.find(f.name + " \t failed, error:" + f.logged), std::string::npos) << err_;
  }
}

TEST_F(OleClean, AutoLispSources) {
  // The same test database serves as both ole2.db and acad.db.
  UseRules(testing::BinaryDir() + "/test-rules/clean_scripts.db", testing::BinaryDir() + "/test-rules/clean_scripts.db");
  // The state is the expected clean state, and want is the whole file afterwards. In the second
  // case, dropping both markers leaves three CR LF in a row, which become one; closing up before
  // the removal would have left two. Bare LF lines are not closed up, as the first case shows. The
  // refused third case keeps even its blank CR LF line.
  struct Case {
    const char* what;
    std::string text;
    std::string virus;
    int state;
    std::string want;
  } cases[] = {
      {"cut before the marker, blank CR LF lines closed up",
       "(defun c:a ()\r\n\r\n\r\n  (princ))\n\n(setq b 1)\r\n(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n",
       "Clean.LispCut", 1, "(defun c:a ()\r\n  (princ))\n\n(setq b 1)\r\n"},
      {"every occurrence removed", "(defun c:b ()\r\n(QUILLON-DROP)\r\n\r\n(setq c 2)(QUILLON-DROP))\r\n",
       "Clean.LispDrop", 1, "(defun c:b ()\r\n(setq c 2))\r\n"},
      {"a doc instruction in an AutoLISP program", "(defun c:c () (setq d 3))\r\n; QUILLON-LISP-WRONG zzz\r\n\r\n",
       "Clean.LispWrong", 0, "(defun c:c () (setq d 3))\r\n; QUILLON-LISP-WRONG zzz\r\n\r\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs_ / ("s" + std::to_string(n++) + ".lsp");
    // These sources are written directly and not through Fix, since the compound-file checks do
    // not apply to plain text and the expected text is given in full.
    testing::WriteFile(path, c.text);
    EXPECT_EQ(Scan(path, 1), ScanAnswer(2, c.virus, 2, c.state));
    EXPECT_EQ(testing::ReadFile(path), c.want);
  }
}

}  // namespace
}  // namespace sifter
