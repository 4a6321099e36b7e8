// The clean-program runners: what each instruction does to its target, how
// a run ends, and the errors of each package.
#include <gtest/gtest.h>

#include "excel/excel.h"
#include "olefile/olefile.h"
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {
namespace {

using common::Bytes;
using testing::CfbNode;

PARSED_OPCODE op(uint8_t pkg, uint16_t func, std::vector<Argument> args) {
  PARSED_OPCODE o;
  o.PkgOpCode = pkg;
  o.FuncOpCode = func;
  // The count is taken before args is moved into Argv, since a moved-from vector need not keep its
  // size.
  o.Argc = int(args.size());
  o.Argv = std::move(args);
  return o;
}

std::string text(const Bytes& b) { return common::AsString(common::View(b)); }

// A compound file whose one stream holds `body`, parsed over `file`.
olefile::OLEFILE oleOver(Bytes& file) {
  // The parsed file works on a span over the caller's bytes: edits show up in `file`, which must
  // outlive the result and must not be reallocated meanwhile.
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), true);
  EXPECT_TRUE(ole.ok()) << ole.errorText();
  // A failed parse is recorded above and yields an empty OLEFILE, so the failed result is not
  // dereferenced.
  return ole.ok() ? std::move(*ole) : olefile::OLEFILE();
}

Bytes withStream(const std::string& body) {
  return testing::BuildCfb(
      CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", Bytes(body.begin(), body.end()))}));
}

TEST(ExecOLECleanScript, FindFillString) {
  // The dots take the stream past 4096 bytes, the size below which a compound file keeps a stream
  // in its mini stream. The last two occurrences touch, which shows that the search resumes right
  // behind a hit.
  const std::string body = "AutoOpen then AutoOpen and AutoOpenAutoOpen" + std::string(5000, '.');
  struct Case {
    const char* what;
    std::string fill;
    // Negative values, -1 and -5 alike, mean no limit; 0 returns before any search.
    int32_t count;
    std::string want;
  } cases[] = {
      {"every occurrence, padded with spaces", "x", -1, "x        then x        and x       x       "},
      {"a longer fill is cut to the text's length", "Replaced-Too-Long", -5, "Replaced then Replaced and ReplacedReplaced"},
      {"the first two", "y", 2, "y        then y        and AutoOpenAutoOpen"},
      {"none", "z", 0, "AutoOpen then AutoOpen and AutoOpenAutoOpen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The command edits in place, so each case needs a freshly built file.
    Bytes file = withStream(body);
    const size_t size = file.size();
    olefile::OLEFILE ole = oleOver(file);
    auto ran = ExecOLECleanScript({op(kPkgOleComm, 3, {std::string("AutoOpen"), c.fill, c.count})}, &ole);
    ASSERT_TRUE(ran.ok()) << ran.errorText();
    EXPECT_TRUE(*ran);
    EXPECT_EQ(file.size(), size);
    std::string now = text(file);
    // The fill is brought to the 8 bytes of "AutoOpen" first: "x" gains seven spaces and
    // "Replaced-Too-Long" is cut to "Replaced". The dots after the wanted text show that what
    // follows it has not shifted.
    EXPECT_NE(now.find(c.want + "....."), std::string::npos) << c.want;
  }
}

TEST(ExecOLECleanScript, RunsInOrderAndStopsAtTheFirstFailure) {
  Bytes file = withStream("AutoOpen" + std::string(5000, '.'));
  // All cases share this one file, so edits add up from case to case, and the effect of the failed
  // second case can still be checked after the loop.
  olefile::OLEFILE ole = oleOver(file);
  const Bytes before = file;
  struct Case {
    const char* what;
    std::vector<PARSED_OPCODE> program;
    // Empty means that the run must succeed. The xls instruction 253 fails here because the file
    // offers no Excel project and no workbook stream, which leaves ExecOpcode nothing to clean.
    std::string error;
  } cases[] = {
      {"empty program", {}, "read init olefile failed or clean script is empty"},
      {"an acad instruction after an olecomm one",
       {op(kPkgOleComm, 3, {std::string("AutoOpen"), std::string("Gone"), int32_t(-1)}),
        op(kPkgAcad, 1, {std::string("x")})},
       "unknown package opcode: 0x60"},
      {"strings", {op(kPkgStrings, 1, {std::string("x"), int32_t(1)})}, "unknown package opcode: 0xa0"},
      {"xls wbReplaceString always fails", {op(kPkgXls, 1, {std::string("a"), std::string("b"), int32_t(1)})}, "clean failed"},
      {"xls CleanAllMacros on a Word document", {op(kPkgXls, 253, {int32_t(1)})}, "clean failed"},
      {"olecomm CleanVBAModulesCode without any project", {op(kPkgOleComm, 5, {std::string("Module1")})}, ""},
      {"ReplaceString, FindFillStringU and doc RemoveVBACode do nothing",
       {op(kPkgOleComm, 1, {std::string("AutoOpen"), std::string("b"), int32_t(-1)}),
        op(kPkgOleComm, 4, {std::string("AutoOpen"), std::string("b"), int32_t(-1)}), op(kPkgDoc, 6, {std::string("m")})},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ran = ExecOLECleanScript(c.program, &ole);
    EXPECT_EQ(ran.ok() ? std::string() : ran.errorText(), c.error);
  }
  // The first instruction of the failed run kept its effect.
  EXPECT_NE(text(file).find("Gone    ...."), std::string::npos);
  EXPECT_EQ(file.size(), before.size());
  // The program is not empty, so the missing file alone causes this message.
  EXPECT_EQ(ExecOLECleanScript({op(kPkgDoc, 253, {int32_t(1)})}, nullptr).errorText(),
            "read init olefile failed or clean script is empty");
  // The runner passes each executor a real instruction, so the check for a null one is reached
  // only by a direct call.
  EXPECT_EQ((OLE_COMMONCLEANINFO{nullptr, &ole}.ExecCommOpcode().text()), "opcode information is nil");
  EXPECT_EQ((EXCELCLEANINFO{nullptr, &ole}.ExecOpcode().text()), "opcode information is nil");
}

TEST(ExecOLECleanScript, CleanVBAModulesCodeFailureIsRenamed) {
  Bytes file = testing::BuildCfb(CfbNode::Storage(
      "Root Entry",
      {CfbNode::Stream("WordDocument", Bytes(5000, 0)),
       CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", "Attribute VB_Name = \"Module1\"\r\nSub A()\r\nEnd Sub\r\n"}}))}));
  olefile::OLEFILE ole = oleOver(file);
  // With exactly one project, the outcomes below depend on the module names alone.
  ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
  // No module has this name, and the runner reports its own fixed text in place of the error from
  // the compound file code.
  EXPECT_EQ(ExecOLECleanScript({op(kPkgOleComm, 5, {std::string("Nope")})}, &ole).errorText(),
            "shell CMD_FindFillString failed");
  // One matching name is enough, and letter case does not matter: "nope" finds nothing, while
  // "MODULE1" finds Module1.
  EXPECT_TRUE(*ExecOLECleanScript({op(kPkgOleComm, 5, {std::string("nope"), std::string("MODULE1")})}, &ole));
}

// xls CleanAllMacros on a workbook without VBA but with a macro sheet: the
// workbook's own clean (step 2) neutralises the sheet.
TEST(ExecOLECleanScript, XlsCleanAllMacrosWithoutVBA) {
  using namespace testing::biff;
  Bytes book = MacroWorkbook({formulaTokens(callWithText(0x6E, "cmd /c calc"))});
  Bytes file = testing::BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("Workbook", book)}));
  olefile::OLEFILE ole = oleOver(file);
  // There is no VBA project to lead to the stream, so ExecOpcode reaches it through the first
  // entry of DocumentSignStreamDirs and a project record it fills in itself.
  auto ran = ExecOLECleanScript({op(kPkgXls, 253, {int32_t(1)})}, &ole);
  ASSERT_TRUE(ran.ok()) << ran.errorText();
  // Parsing the bytes anew checks what was written to the file, not what the first OLEFILE still
  // holds in memory.
  auto again = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(again.ok());
  auto stream = again->GetStream(again->DocumentSignStreamDirs.front()->Index);
  ASSERT_TRUE(stream);
  // The cleaned stream goes back at its old size; the command text is gone and the sheet no longer
  // counts as a macro sheet.
  EXPECT_EQ(stream->size(), book.size());
  EXPECT_EQ(text(*stream).find("cmd /c calc"), std::string::npos);
  EXPECT_FALSE(excel::MiniHasMacroSheets(common::View(*stream)));
}

// The built-in programs on documents written by other tools: every project
// loses its code, the file stays sound for python3-olefile, and neither the
// engine nor sigtool finds code in it afterwards.
TEST(ExecOLECleanScript, BuiltInProgramsOnRealDocuments) {
  testing::TempDir d;
  struct Case {
    const char* file;
    uint8_t pkg;
  } cases[] = {
      {"sifter/olefile/testdata/vba_word_cp1252.doc", kPkgDoc},
      {"sifter/olefile/testdata/vba_embedded.doc", kPkgDoc},
      {"sifter/olefile/testdata/vba_rawchunk.doc", kPkgDoc},
      {"sifter/olefile/testdata/autostart-encrypt-standardpassword.xls", kPkgXls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = testing::ReadFile(testing::SourcePath(c.file));
    // The run edits this copy, while `bytes` keeps the original for the comparison below.
    Bytes file(bytes.begin(), bytes.end());
    olefile::OLEFILE ole = oleOver(file);
    // Without a project at the start, finding none after the run would prove nothing.
    ASSERT_FALSE(ole.VBAMacrosMap.empty());
    auto ran = ExecOLECleanScript({op(c.pkg, 253, {int32_t(1)})}, &ole);
    ASSERT_TRUE(ran.ok()) << ran.errorText();
    // Both states go to disk because the checks below are separate programs that read files.
    testing::WriteFile(d / "before", bytes);
    testing::WriteFile(d / "after", file);
    std::string facts, vba;
    testing::Run(testing::Python() + " " + testing::ShellQuote(testing::SourcePath("sifter/tests/ole_clean_check.py")) +
                     " " + testing::ShellQuote(d / "before") + " " + testing::ShellQuote(d / "after"),
                 &facts);
    // The script compares the two files and prints its facts as text; a fact that is false or
    // absent fails the test.
    for (const char* fact : {"\"opens\": true", "\"same_size\": true", "\"same_fat\": true", "\"kept_sizes\": true",
                             "\"removed_zero\": true"})
      EXPECT_NE(facts.find(fact), std::string::npos) << fact << " in " << facts;
    // A new parse of the edited bytes must find no project either.
    EXPECT_TRUE(oleOver(file).VBAMacrosMap.empty());
    testing::Run("cd /tmp && sigtool --vba=" + testing::ShellQuote(d / "after") + " 2>&1", &vba);
    // VBA keywords ignore letter case, so the output is lowered before the search for procedure
    // headers.
    vba = common::ToLower(vba);
    EXPECT_EQ(vba.find("sub "), std::string::npos) << vba;
    EXPECT_EQ(vba.find("function "), std::string::npos) << vba;
  }
}

TEST(AutoCadCleanScript, CutsAndRemovals) {
  struct Case {
    const char* what;
    std::vector<PARSED_OPCODE> program;
    // `after` is compared for failing programs too, since earlier instructions keep their effect:
    // with "abc", the acad cut at "b" leaves "a" before the doc instruction is refused. When both
    // packages run, "a--bEND--c" first becomes "abENDc" and is then cut to "ab".
    std::string before, after, error;
  } cases[] = {
      {"SetEndOfFile before the first occurrence", {op(kPkgAcad, 1, {std::string("(bad")})}, "(good)(bad)(bad)", "(good)", ""},
      {"a text that does not occur", {op(kPkgAcad, 1, {std::string("zz")})}, "(good)", "(good)", ""},
      {"a text at offset 0", {op(kPkgAcad, 1, {std::string("(go")})}, "(good)", "", ""},
      {"an empty text cuts nothing", {op(kPkgAcad, 1, {std::string()})}, "(good)", "(good)", ""},
      {"SetEndOfFile without its text", {op(kPkgAcad, 1, {})}, "(good)", "(good)", "clean failed"},
      {"another acad function", {op(kPkgAcad, 2, {std::string("x")})}, "(good)", "(good)", "clean failed"},
      {"DeleteString, the first two", {op(kPkgStrings, 1, {std::string("ab"), int32_t(2)})}, "xabyabzab\xff", "xyzab\xff", ""},
      {"DeleteString, all", {op(kPkgStrings, 1, {std::string("ab"), int32_t(-1)})}, "abxabyab", "xy", ""},
      {"DeleteString, none", {op(kPkgStrings, 1, {std::string("ab"), int32_t(0)})}, "abxab", "abxab", ""},
      {"a high byte in the text", {op(kPkgStrings, 1, {std::string("\xff\xfe"), int32_t(-1)})}, "a\xff\xfe" "b", "ab", ""},
      {"another strings function does nothing", {op(kPkgStrings, 7, {})}, "abc", "abc", ""},
      {"both packages in turn",
       {op(kPkgStrings, 1, {std::string("--"), int32_t(-1)}), op(kPkgAcad, 1, {std::string("END")})}, "a--bEND--c", "ab", ""},
      {"a doc instruction", {op(kPkgAcad, 1, {std::string("b")}), op(kPkgDoc, 253, {int32_t(1)})}, "abc", "a",
       "unknown package opcode: 0x30"},
      {"empty program", {}, "abc", "abc", "read AutoLISP file failed or clean script is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes(c.before.begin(), c.before.end());
    // Only this view shrinks; `bytes` keeps its length, with leftover bytes behind the new end.
    std::span<uint8_t> buffer(bytes);
    auto ran = AutoCadCleanScript(c.program, &buffer);
    EXPECT_EQ(ran.ok() ? std::string() : ran.errorText(), c.error);
    // Cuts and removals keep the start of the buffer, even when nothing is left, so the pointer
    // must not change.
    EXPECT_EQ(buffer.data(), bytes.data());
    EXPECT_EQ(common::AsString(buffer), c.after);
  }
  EXPECT_EQ(AutoCadCleanScript({op(kPkgAcad, 1, {std::string("x")})}, nullptr).errorText(),
            "read AutoLISP file failed or clean script is empty");
  // Default-made executors have neither an instruction nor a buffer, and they must report that
  // before reading either.
  EXPECT_EQ(AUTOCADCLEANINFO{}.ExecOpcode().text(), "opcode information is nil");
  EXPECT_EQ(STRINGSCLEANINFO{}.ExecOpcode().text(), "opcode information is nil");
}

}  // namespace
}  // namespace sifter::virtual_machine
