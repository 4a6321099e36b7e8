#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "common/common.h"
#include "olefile/vba_facts.h"
#include "tests/testing.h"

namespace sifter::olefile {
namespace {

// The facts the VBA rules are told are what the patterns \bsub\s+NAME\s*\(
// (or a head without "(" that ends its statement, Static after its name or
// not) and \bshell\s*\(?\s*["a-z(] (or Shell and "[", or Shell, blanks and
// ".", in its line) found (checked with std::regex, where they agree), and
// also what a line continuation or a long run of blanks hid from them, and
// no head in a comment.
TEST(ReadVBACodeFacts, SubNamesAndShellCallsThroughAnyBlanks) {
  struct Case {
    std::string code;
    std::string subs;
    bool shell;
    bool asThePatterns;  // the patterns below find the same
  } cases[] = {
      {"Sub AutoOpen()\r\n  MsgBox 1\r\nEnd Sub\r\n", " autoopen ", false, true},
      {"Private Sub  Document_Open ()", " document_open ", false, true},
      {"Sub\tAutoOpen\t()", " autoopen ", false, true},
      {"Sub\r\nAuto_Open (x)", " auto_open ", false, true},
      {"Sub AutoOpen _\r\n()", " autoopen ", false, false},
      {"Sub\t_\r\nWorkbook_Open()", " workbook_open ", false, false},
      {"Sub _ \t\r\nAutoExec()", " autoexec ", false, false},
      // More blanks than libyara's pattern matcher walks (4 KiB).
      {"Sub" + std::string(5000, ' ') + "AutoClose" + std::string(5000, '\t') + "(", " autoclose ", false, false},
      {"Sub A(): Sub B ()\r\nx.sub c(", " a b c ", false, true},
      {"Sub sub autoopen(", " autoopen ", false, true},
      {"Sub _AutoOpen()", " _autoopen ", false, true},
      {"Sub AutoOpenX()", " autoopenx ", false, true},
      {"Sub Auto Open()", "", false, true},
      {"EndSub AutoOpen()", "", false, true},
      {"Sub AutoOpen", "", false, true},
      {"Sub AutoOpen.x()", "", false, true},
      {"Sub _\r\n", "", false, true},
      // A head without a parameter list, which VBA takes, ends its
      // statement: a line end, ":" or a comment.
      {"Sub AutoOpen\r\n  Shell \"cmd\"\r\nEnd Sub\r\n", " autoopen ", true, true},
      {"Private Sub Document_Open \t\r\nEnd Sub\r\n", " document_open ", false, true},
      {"x = 1\r\nPublic Static Sub AutoNew ' made from the template\r\n", " autonew ", false, true},
      {"Sub A(): Sub AutoClose: Shell \"x\"\r\n", " a autoclose ", true, true},
      {"Sub _\r\n  AutoOpen _\r\n\r\n", " autoopen ", false, false},
      {"Sub AutoOpenLater\r\n", " autoopenlater ", false, true},
      // A head only at the start of a statement, outside comments and
      // strings, and within its line.
      {"' runs from Sub AutoOpen\r\n", "", false, true},
      {"x = 1 ' see: Sub AutoOpen\r\n", "", false, false},
      {"' a note _\r\nSub AutoOpen\r\n", "", false, false},
      {"Rem Sub AutoOpen\r\n", "", false, true},
      {"MsgBox \"it's\": Sub AutoOpen\r\n", " autoopen ", false, true},
      {"End Sub AutoOpen\r\n", "", false, true},
      {"Declare Sub AutoOpen Lib \"x\"\r\n", "", false, true},
      {"Sub\r\nAutoOpen\r\n", "", false, true},
      // Static after the name, which VBA also takes.
      {"Sub AutoOpen Static\r\n  Shell \"cmd\"\r\n", " autoopen ", true, true},
      {"Private Sub Document_Open Static ' x\r\n", " document_open ", false, true},
      {"Sub AutoOpen _\r\n  Static:", " autoopen ", false, false},
      {"Sub AutoOpen Static x\r\n", "", false, true},
      {"Sub AutoOpen\r\nStatic\r\n", " autoopen ", false, true},
      {"Shell \"cmd\"", "", true, true},
      {"x = Shell(\"cmd\")", "", true, true},
      {"Shell  cmd, 1", "", true, true},
      {"VBA.Shell\t( x )", "", true, true},
      {"ShellExecute 0, \"open\"", "", true, true},
      {"Dim shell\r\nSet x = 1", "", true, true},
      {"Shell _\r\n\"cmd\"", "", true, false},
      // A name in brackets, or a With block's member, in the line.
      {"Shell [A1]", "", true, true},
      {"x = Shell([c])", "", true, true},
      {"With x\r\n  Shell .Value, 1\r\nEnd With", "", true, true},
      {"Shell _\r\n  .Value", "", true, false},
      {"Shell.Run x", "", false, true},
      {"' a shell\r\n.Caption = 1", "", false, true},
      {"' a shell\r\n[A1].Value = 1", "", false, true},
      {"Shell 1", "", false, true},
      {"Shell32.dll", "", false, true},
      {"Shell_x \"a\"", "", false, true},
      {"myShell \"x\"", "", false, true},
      {"Set shell = x: shell.Run y", "", false, true},
      {"Shell", "", false, true},
      {"", "", false, true},
  };
  const std::regex sub(testing::VBASubHeadPattern(), std::regex::icase);
  const std::regex shell(R"(\bshell\s*\(?\s*["a-z(]|\bshell[ \t]+\.|\bshell[ \t]*\[)", std::regex::icase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.substr(0, 40));
    VBACodeFacts facts = ReadVBACodeFacts(c.code);
    EXPECT_EQ(facts.SubNames, c.subs);
    EXPECT_EQ(facts.CallsShell, c.shell);
    if (!c.asThePatterns) continue;
    std::string names;
    for (std::sregex_iterator m(c.code.begin(), c.code.end(), sub), end; m != end; ++m)
      names += " " + common::ToLower((*m)[(*m)[1].matched ? 1 : 2].str());
    EXPECT_EQ(names.empty() ? names : names + " ", c.subs);
    EXPECT_EQ(std::regex_search(c.code, shell), c.shell);
  }
}

// A class the code makes rather than names, whatever blanks and
// continuations stand in the call, and not in comments or strings; the
// files written as bytes.
TEST(ReadVBACodeFacts, ClassesTheCodeMakesAndBinaryWrites) {
  struct Case {
    std::string code;
    bool byName;
    bool binary = false;
  } cases[] = {
      {"CreateObject(\"WScript.She\" & \"ll\").Run x", true},
      {"Set o = CreateObject(StrReverse(\"llehS.tpircSW\"))", true},
      {"Set o = createobject ( p )", true},
      {"Set o = CreateObject _\r\n  (Chr(87) & \"Script.Shell\")", true},
      {"Set o = GetObject(, p)", true},
      {"GetObject(\"new:\" & c).Run", true},
      {"CreateObject progId", true},
      {"CreateObject(\"a\" + b)", true},
      {"Set o = CreateObject(\"Scripting.Dictionary\")", false},
      {"Set o = CreateObject(\"Excel.Application\", \"server\")", false},
      {"Set o = GetObject(, \"Word.Application\")", false},
      {"Set o = CreateObject( \"a\"\"b\" )", false},
      {"' CreateObject(a & b)", false},
      {"x = \"CreateObject(p)\"", false},
      {"Rem CreateObject(p)", false},
      {"CreateObject(\"unterminated\r\n& x", false},
      {"MyCreateObject(p)", false},
      {"Open f For Binary As #1", false, true},
      {"Open f For _\r\n Binary As 1", false, true},
      {"Put #1, , b", false, true},
      {"If x Then: Put 1, , b", false, true},
      {"Open f For Output As #1", false, false},
      {"x = \"For Binary\"", false, false},
      {"Call PutData(x)", false, false},
      {"' For Binary", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const VBACodeFacts facts = ReadVBACodeFacts(c.code);
    EXPECT_EQ(facts.CreatesObjectByName, c.byName);
    EXPECT_EQ(facts.BinaryFile, c.binary);
  }
}

// The events of the controls named, once each; a name without a control
// of its first part, or without an event, gives none.
TEST(ReadControlEvents, EventsOfTheControlsOnTheDocument) {
  // Names folded beyond ASCII as the controls' names are.
  EXPECT_EQ(ReadControlEvents(ReadVBACodeFacts("Sub K\xC3\x84STCHEN1_Layout()\r\nEnd Sub\r\n").SubNames,
                              " " + common::FoldCase("K\xC3\xA4stchen1") + " "),
            " layout ");
  EXPECT_EQ(ReadControlEvents(" frame1_layout inkpicture1_painted autoopen ", " frame1 inkpicture1 "), " layout painted ");
  EXPECT_EQ(ReadControlEvents(" frame1_layout frame1_layout text_box1_change ", " text_box1 frame1 "), " layout change ");
  EXPECT_EQ(ReadControlEvents(" frame1_layout ", " frame2 "), "");
  EXPECT_EQ(ReadControlEvents(" frame1_layout ", ""), "");
  EXPECT_EQ(ReadControlEvents(" frame1_ _layout frame1 ", " frame1  "), "");
}

// The names the rules are told stay within their bound, whatever a source
// declares: those beyond it are left out, and the facts say so. An event
// of a control among many heads of the control's events is found once.
TEST(ReadVBACodeFacts, NamesWithinTheirBound) {
  std::string code;
  char head[48];
  // Heads without a parameter list, all but their name's 18 bytes a line
  // end.
  for (size_t i = 0; code.size() < kMaxSubNamesBytes + (kMaxSubNamesBytes >> 1); ++i) {
    std::snprintf(head, sizeof head, "Sub Frame1_E%09zu\r\n", i);
    code += head;
    if (i == 10) code += "Sub Frame1_Layout()\r\nEnd Sub\r\nSub Frame1_Layout()\r\nEnd Sub\r\n";
  }
  code += "Sub AutoOpen()\r\nEnd Sub\r\n";
  const VBACodeFacts facts = ReadVBACodeFacts(code);
  EXPECT_TRUE(facts.SubNamesCut);
  EXPECT_LE(facts.SubNames.size(), kMaxSubNamesBytes);
  EXPECT_GT(facts.SubNames.size(), kMaxSubNamesBytes - 64);
  EXPECT_EQ(facts.SubNames.rfind(" frame1_e", 0), 0u);
  EXPECT_EQ(facts.SubNames.find(" autoopen "), std::string::npos);
  EXPECT_EQ(facts.SubNames.back(), ' ');
  const std::string events = ReadControlEvents(facts.SubNames, " frame1 ");
  EXPECT_NE(events.find(" layout "), std::string::npos);
  EXPECT_EQ(events.find(" layout "), events.rfind(" layout "));
  // Within the bound, nothing is left out.
  EXPECT_FALSE(ReadVBACodeFacts("Sub A()\r\nEnd Sub\r\n").SubNamesCut);
}

}  // namespace
}  // namespace sifter::olefile
