#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>

#include "common/common.h"
#include "tests/testing.h"

namespace sifter::common {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(uint8_t(x));
  return b;
}

TEST(ByteReader, FixedFieldsAndTakeFollowTheCursorRules) {
  Bytes data = B({1, 2, 3, 4, 5, 6, 7});
  ByteReader r{View(data)};
  auto u32 = r.ReadU32();
  ASSERT_TRUE(u32.ok());
  EXPECT_EQ(*u32, 0x04030201u);
  // Three bytes left: a u32 is short data, and the cursor moves to the end.
  auto shortRead = r.ReadU32();
  EXPECT_EQ(shortRead.errorText(), "unexpected EOF");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(r.ReadU16().errorText(), "EOF");
  // Taking at the end fails even for zero bytes.
  EXPECT_EQ(r.Take(0).errorText(), "EOF");

  ByteReader t{View(data)};
  auto some = t.Take(100);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->size(), 7u);
  ByteReader z{View(data)};
  auto none = z.Take(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(NamedReaders, ShortValueIsEofErrorThenEof) {
  Bytes four = B({1, 2, 3, 4});
  ByteReader r{View(four)};
  EXPECT_EQ(*GetUint32LittleEndian(r), 0x04030201u);

  Bytes three = B({1, 2, 3});
  ByteReader s{View(three)};
  EXPECT_EQ(GetUint32LittleEndian(s).errorText(), "EOF error");
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(GetUint32LittleEndian(s).errorText(), "EOF");
  ByteReader u{View(three)};
  EXPECT_EQ(*GetUint16LittleEndian(u), 0x0201);
}

TEST(ReadMem32, BoundsAndShortBlocks) {
  struct Case {
    Bytes data;
    int64_t min, max;
    std::string error;  // empty: success
    size_t size;
  } cases[] = {
      {B({0, 0, 0, 0}), 1, -1, "value not in range: blk", 0},
      {B({10, 0, 0, 0, 1, 2, 3, 4}), -1, -1, "EOF when read blk", 0},
      {B({3, 0, 0, 0, 9, 8, 7, 6}), -1, 3, "", 3},
      {B({4, 0, 0, 0, 9}), -1, 3, "value not in range: blk", 0},
      // A length that is negative as a signed number never allocates.
      {B({0xFF, 0xFF, 0xFF, 0x7F}), -1, -1, "EOF when read blk", 0},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), -1, -1, "EOF when read blk", 0},
      {B({1, 0}), -1, -1, "EOF error", 0},
      {B({}), -1, -1, "EOF", 0},
  };
  for (const Case& c : cases) {
    ByteReader r{View(c.data)};
    auto m = ReadMem32(r, "blk", c.min, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(m.ok()) << m.errorText();
      EXPECT_EQ(m->Size, int32_t(c.size));
      EXPECT_EQ(m->Data.size(), c.size);
    } else {
      EXPECT_EQ(m.errorText(), c.error);
    }
  }
}

TEST(FindReplace, CaseRulesAndCounts) {
  struct Case {
    std::string text;
    FINDREPLACE item;
    std::string want;
  } cases[] = {
      {"xAyaz", {"A", "b", 1, true}, "xbyaz"},
      {"xAyaz", {"A", "b", -1, true}, "xbybz"},
      {"xAyaz", {"A", "b", 0, true}, "xAyaz"},
      {"xAyaz", {"a", "b", -1, false}, "xAybz"},
      {"aaaa", {"aa", "b", -1, false}, "bb"},
      {"aaaa", {"a", "b", 2, false}, "bbaa"},
      {"<x>1</x><X>2</X>", {"<x>1</x>", "", 1, true}, "<X>2</X>"},
      {"abc", {"", "z", -1, true}, "abc"},
      // A replacement holding the pattern must not loop for ever.
      {"ab", {"a", "aa", -1, true}, "aab"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindReplace(c.text, c.item), c.want) << c.text;
  EXPECT_EQ(BatchFindReplace("abc", {{"a", "x", -1, false}, {"x", "y", -1, false}}), "ybc");
  EXPECT_EQ(BatchFindReplace("abc", {}), "abc");
}

TEST(HasVBAAutoRunKeys, NamesAndBlanks) {
  struct Case {
    std::string code;
    bool want;
  } cases[] = {
      {"Sub AutoOpen()", true},
      {"Sub  Workbook_Open ()", true},
      {"Sub AutoOpenX()", false},
      {"ab", false},
      {"call autoexec(", true},
      {"Private Sub Document_Open()\nEnd Sub", true},
      {"sub app_documentopen (x)", true},
      {"Sub AutoOpen\t()", false},
      {"Sub Main()", false},
      {"S u b  Auto Open ()", true},
      {"x = sub\tautoopen (", false},
      {"autoopen(", true},
      {"utoopen(", false},
      {"DOCUMENT_BEFORECLOSE(", true},
      {"Sub Document_Open", false},
      {std::string(5000, 'x') + "Sub" + std::string(1000, ' ') + "Workbook_Deactivate" + std::string(70, ' ') + "(", true},
      {std::string(5000, '(') + " sub" + std::string(40, '(') + "autoexit (", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasVBAAutoRunKeys(c.code), c.want) << c.code;
}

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
      names += " " + ToLower((*m)[(*m)[1].matched ? 1 : 2].str());
    EXPECT_EQ(names.empty() ? names : names + " ", c.subs);
    EXPECT_EQ(std::regex_search(c.code, shell), c.shell);
  }
}

// The facts the AutoLISP rules are told are what these patterns found,
// ignoring case, in the text as AutoLISP reads its strings' escapes: a
// startup file's name ending a string; an open form, and vl-file-copy, with
// such a name on the same line (the line of its first argument, past the
// blanks and comments before it); findfile of such a name; any open form; a
// write; a string "w" or "a". A form's name may follow blanks and comments
// after its "(", as its first argument may.
TEST(ReadAutoLispFacts, WhatThePatternsFound) {
  const std::string gap200(200, 'x'), gap201(201, 'x');
  const std::string cases[] = {
      "(setq f (open \"acad.lsp\" \"w\"))",
      "(open (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support\\\\acaddoc.lsp\") \"w\")",
      "( \t open\t\"ACAD.MNL\" \"a\")",
      "(\r\n  OPEN\n  \"c:/x/acaddoc.fas\" \"w\")",  // open's blank a line end: the name on the next line
      "(open " + gap200 + "acad.lsp",
      "(open " + gap201 + "acad.lsp",
      "(open \"log.txt\" \"w\")\n(princ \"see acad.lsp\")",
      "(open \"log.txt\" \"w\") (princ \"see acad.lsp\")",
      "(open " + gap201 + " (open acad.fas",  // the later open is the nearer
      "(open\n\n\"acad.lsp\"",
      "(opens \"acad.lsp\"",
      "(open\"acad.lsp\"",
      "open \"acad.lsp\"",
      "(open \"acad.pgp\" \"acad_lsp\" \"acaddoc.txt\"",
      "(open \"acad.lspx\"",
      "myACADDOC.FAS\"",
      "acad.lsp\\\"",
      "(open \"acad.ls",
      "acad.lsp (open \"x\"",
      "(vl-file-copy me \"c:/drawings/acad.mnl\")",
      "(VL-FILE-COPY\tsrc (strcat dir \"AcadDoc.Lsp\"))",
      "(vl-file-copy src dst)\n(setq dst \"acad.lsp\")",
      "(vl-file-copy " + gap201 + "acad.lsp",
      "(findfile \"acad.lsp\")",
      "(FINDFILE \t \"acaddoc.mnl\")",
      "(findfile \"acad.lsp.bak\")",
      "(findfile \"c:/acad.lsp\")",
      "(findfile(\"acad.lsp\")",
      "(findfile \"acad.fa",
      "( write-line x f)",
      "(princ \"x\" f)",
      "(\n PRINC\tx)",
      "(princ)",
      "(princ(x))",
      "(prin1 x f)",
      // A symbol ends where a string, a comment or a form begins, and
      // blanks and comments may stand before the first argument.
      "(open\"acad.lsp\"\"w\")",
      "(open;|c|;\"acad.lsp\" \"w\")",
      "(open(strcat d \"acaddoc.lsp\")\"a\")",
      "(open;|\n|;\"acad.lsp\" \"w\")",
      "(open ; the startup file\r\n  \"acad.lsp\" \"w\")",
      "(open;|c|;\n\n \"ACAD.LSP\"",
      "(open;|\nacad.lsp|;x",
      "(open;|c \"acad.lsp\"",
      "(open;|c|;\"log.txt\" \"w\")\n(princ \"acad.lsp\")",
      "(openx\"acad.lsp\"",
      "(open-file \"acad.lsp\"",
      "(open)",
      "(vl-file-copy\"a\"\"acad.lsp\")",
      "(vl-file-copy;|c|;\n src \"acad.mnl\")",
      "(vl-file-copying \"acad.lsp\")",
      "(findfile\"acad.lsp\")",
      "(findfile;|c|;\"acaddoc.lsp\")",
      "(findfile ; where\n \"acad.fas\")",
      "(findfile;|c \"acad.lsp\"",
      "(findfile x \"acad.lsp\")",
      "(princ\"x\"f)",
      "(princ;|c|;x)",
      "(princess x)",
      // A lead before the form's name, and comments that hold what starts
      // another lead.
      "(;|c|;open \"acad.lsp\" \"w\")",
      "( ; the startup file\n open \"acaddoc.lsp\" \"a\")",
      "(;|c|;write-line x f)",
      "(;|c\n|;\tprinc x f)",
      "(;|c|;princ)",
      "(;|;open \"acad.lsp\"",
      "(;|(;x\n|; open \"acad.lsp\" \"w\")",
      "(princ \"(;\") (setq f (;|c|;open \"acad.lsp\" \"w\"))",
      "(open ;|(open |;\n \"acad.lsp\" \"w\")",
      "(vl-file-copy ;|(vl-file-copy |;\n src \"acad.lsp\")",
      // vl-file-copy's target on a line of its own, after its source.
      "(vl-file-copy me\n  \"c:/drawings/acad.mnl\")",
      "(VL-FILE-COPY\n  (findfile \"x.lsp\")\n  \"acaddoc.lsp\")",
      "(vl-file-copy src ; to where\n  \"acad.lsp\")",
      "(vl-file-copy \"a\\\"b\"\n\"acad.lsp\")",
      "(vl-file-copy 'src\n 'dst)\n(princ \"acad.lsp\")",
      "(vl-file-copy src\n  (strcat src \".bak\"))\n(princ \"acaddoc.lsp\")",
      "(vl-file-copy)\n\"acad.lsp\"",
      "; vl-file-copy\n(setq a 1)\n(princ \"acaddoc.lsp\")",
      "(vl-file-copy " + gap201 + "\n\"acad.lsp\")",
      "(findfile ;|(findfile |; \"acad.lsp\")",
      // AutoLISP reads a string's backslash escapes: \nnn in octal (one to
      // three digits), \n, \r, \t, \e, and before any other byte that byte.
      "(setq f (open \"acad\\056lsp\" \"w\"))",
      "(open \"\\141\\143\\141\\144\\056\\154\\163\\160\"",
      "(open \"c:/x/ACADDOC\\56MNL\" \"\\101\")",
      "(open \"acad\\.l\\sp\" \"\\w\")",
      "(vl-file-copy me \"acaddoc\\056fas\")",
      "(findfile \"\\141cad.lsp\")",
      "(findfile \"acad\\056lsp\\\"\")",
      "(open " + gap200 + "\\141cad.lsp",
      "(open " + gap201 + "\\141cad.lsp",
      "(open \"\\\\141cad.lsp\" \"\\\\w\")",
      "(open \"\\0141cad.lsp\" \"\\1670\")",
      "(open \"\\541cad.lsp\" \"\\0167\")",
      "(open \"acad\\056lsp\\\"\"",
      "(open \"acad.m\\nl\" \"\\\"w\")",
      "(\\157pen \"acad.lsp\" \"w\")",
      "(vl-file-cop\\171 \"acad.lsp\")",
      "(\\146indfile \"acad.lsp\")",
      "\"w\\\"",
      "\"\\167\" \"\\141\"",
      "(open",
      "(",
      "",
  };
  std::vector<std::regex> patterns;
  for (const auto& p : testing::AutoLispFactPatterns()) patterns.emplace_back(p.second, std::regex::icase);
  int found[7] = {};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    const AutoLispFacts facts = ReadAutoLispFacts(text);
    const bool got[7] = {facts.NamesStartupFile,  facts.OpensStartupFile, facts.CopiesStartupFile,
                         facts.FindsStartupFile, facts.OpensFile,        facts.WritesText,
                         facts.NamesWriteMode};
    const std::string read = testing::AutoLispAsRead(text);
    for (size_t k = 0; k < 7; ++k) {
      const bool want = std::regex_search(read, patterns[k]);
      EXPECT_EQ(got[k], want) << testing::AutoLispFactPatterns()[k].first;
      found[k] += want ? 1 : 0;
    }
  }
  // The table holds both answers for each fact.
  for (int f : found) {
    EXPECT_GT(f, 0);
    EXPECT_LT(f, int(std::size(cases)));
  }
}

// A startup file's name inside the first argument of an open form, or the
// first or second of a vl-file-copy form, counts on every line of the
// argument but in its comments, at most 200 bytes after the blanks and
// comments before the argument; after an argument over lines, nowhere but
// on the line where vl-file-copy's target begins.
TEST(ReadAutoLispFacts, AnArgumentOverLines) {
  struct Case {
    std::string text;
    bool opens, copies;
  } cases[] = {
      {"(open (strcat dir\n \"acaddoc.lsp\") \"w\")", true, false},
      {"(setq f (open\n  (strcat (getvar \"ROAMABLEROOTPREFIX\")\n          \"support/acaddoc.lsp\")\n  \"w\"))", true, false},
      {"(open \"x\\\nacad\\056lsp\"", true, false},
      {"(open '(\n\"acad.lsp\"))", true, false},
      {"(open (f \")\"\n \"acad.lsp\"))", true, false},
      {"(open (f ;)\n \"acad.lsp\"))", true, false},
      {"(open (f ;|)|;\n \"acad.lsp\"))", true, false},
      {"(open (f\n \"\\\"(\" \"acad.lsp\"))", true, false},
      {"(open (s\n" + std::string(196, 'x') + "\"acad.lsp\")", true, false},
      {"(open (s\n" + std::string(197, 'x') + "\"acad.lsp\")", false, false},
      {"(open (strcat dir\n ; acad.lsp\n \"x\") \"w\")", false, false},
      {"(open (strcat dir ;|\n acad.lsp|; \"x\") \"w\")", false, false},
      {"(open (strcat dir)\n \"acad.lsp\")", false, false},
      {"(open (f\n x) \"acad.lsp\")", false, false},
      {"(open x\n \"acad.lsp\")", false, false},
      {"(open (f \"(\"\n) \"acad.lsp\")", false, false},
      {"(open (f (g\n)) \"acad.lsp\")", false, false},
      {"(vl-file-copy (strcat a\n \"acad.lsp\") dst)", false, true},
      {"(vl-file-copy\n  me\n  (strcat (getvar \"dwgprefix\")\n    \"acaddoc.lsp\"))", false, true},
      {"(vl-file-copy src\n  (strcat src\n   \".bak\"))\n(princ \"acaddoc.lsp\")", false, false},
      {"(vl-file-copy (f\n x) dst \"acad.lsp\")", false, true},  // on the target's line
      // vl-file-copy named in a comment is no form: its arguments are not
      // walked.
      {"; uses vl-file-copy (strcat a\n \"acad.lsp\")", false, false},
      {";;; Backs the drawing up with vl-file-copy\n(defun c:bak ()\n  (princ \"acaddoc.lsp\"))", false, false},
  };
  // The patterns of the facts, which the rule rows give yara, say the same.
  const std::regex opens(testing::AutoLispFactPatterns()[1].second, std::regex::icase);
  const std::regex copies(testing::AutoLispFactPatterns()[2].second, std::regex::icase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const AutoLispFacts facts = ReadAutoLispFacts(c.text);
    EXPECT_EQ(facts.OpensStartupFile, c.opens);
    EXPECT_EQ(facts.CopiesStartupFile, c.copies);
    const std::string read = testing::AutoLispAsRead(c.text);
    EXPECT_EQ(std::regex_search(read, opens), c.opens);
    EXPECT_EQ(std::regex_search(read, copies), c.copies);
  }
}

// The data of each object as its hexadecimal digits, whatever an RTF
// reader passes over between them, and the class name in its header.
TEST(ReadRtfFacts, ObjectDataAsAReaderTakesIt) {
  struct Case {
    std::string document;
    std::string hex;
    std::string classes = "";
  } cases[] = {
      {"{\\rtf1{\\object\\objemb{\\*\\objdata 0105\r\n0000 02CE}}}", "0105000002ce "},
      {"{\\object{\\objdata 4571\\par 7561}}", "45717561 "},
      {"{\\object{\\objdata 4571\\par75 61}}", "457161 "},  // 75 is the parameter of \par
      {"{\\object{\\objdata 4571\\x-12 7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{\\*\\x 99}7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{\\*\\x{99}{\\*\\y 98}97}7561}}", "45717561 "},
      {"{\\object{\\objdata 4571{7561}6174}}", "457175616174 "},  // a group not marked ignorable
      {"{\\object{\\objdata 45\\'7171 zz-75\\{61\\}\\\\74}}", "4571756174 "},
      {"{\\object{\\objdata\\bin4 {}\\a 4571}}", "4571 "},
      {"{\\object{\\objdata 01\\bin99999999999999999999 0203}}", "01 "},
      {"{\\pict\\bin7 \\objdata}{\\object{\\*\\objdata 0a0b}}{\\object{\\objdata 0c}}", "0a0b 0c "},
      {"{\\object{\\objdata 0a{\\*\\objdata 0b}0c}} 0d", "0a0c "},
      {"{\\object{\\objdata 0a", "0a "},
      {"{\\*\\x \\objdata 0a}0b", "0a "},  // wherever it stands
      {"{\\objdatax 0a}{\\objdat 0b}", ""},
      {"{\\rtf1 abc 0102 \\'41}", ""},
      {"", ""},
      // The header's class name, its length with its NUL at byte 8, in
      // digits or raw bytes, whatever its letter case.
      {"{\\*\\objdata 01050000 02000000 0b000000 45717561\\par 74696F6e2e3300 00}",
       "0105000002000000" "0b000000457175617469" "6f6e2e330000 ", " equation.3 "},
      {"{\\*\\objdata 0105000002000000080000005041434b41474500}{\\*\\objdata 01050000020000000300000041"
       "2e00}", "0105000002000000080000005041434b41474500 01050000020000000300000041" "2e00 ", " package a. "},
      {"{\\*\\objdata\\bin18 " + std::string("\x01\x05\0\0\x02\0\0\0\x06\0\0\0Paint\0", 18) + "}", " ", " paint "},
      {"{\\*\\objdata 0105\\bin16 " + std::string("\0\0\x02\0\0\0\x06\0\0\0Paint\0", 16) + "}", "0105 ", " paint "},
      {"{\\*\\objdata 0105000002000000060000005061696e74}", "0105000002000000060000005061696e74 "},  // cut short
      {"{\\*\\objdata 0105000002000000040000005020410000}", "0105000002000000040000005020410000 "},  // a blank
      {"{\\*\\objdata 01050000020000000100000000}", "01050000020000000100000000 "},  // empty
      {"{\\*\\objdata 0105000002000000ffffffff4100}", "0105000002000000ffffffff4100 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 60));
    const RtfFacts facts = ReadRtfFacts(c.document);
    EXPECT_EQ(facts.ObjectDataHex, c.hex);
    EXPECT_EQ(facts.ObjectClasses, c.classes);
  }
}

TEST(Text, HashXorRandomAndSlices) {
  std::string h = HashSHA256(View(std::string("abc")));
  EXPECT_EQ(h, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashSHA256(ByteView()).size(), 64u);

  Bytes in = B({0, 1, 0x7F, 0xFF});
  Bytes once = XorBuff(View(in), 0x5A);
  EXPECT_NE(once, in);
  EXPECT_EQ(XorBuff(View(once), 0x5A), in);

  EXPECT_EQ(GetRandomString(0), "");
  EXPECT_EQ(GetRandomString(-3), "");
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzhazelnut2020ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string s = GetRandomString(8);
    ASSERT_EQ(s.size(), 8u);
    for (char c : s) EXPECT_NE(alphabet.find(c), std::string::npos);
    seen.insert(s);
  }
  // Calls in one clock tick still give different names.
  EXPECT_EQ(seen.size(), 200u);

  EXPECT_TRUE(StringInSlice("Ab", {"x", "ab"}, true));
  EXPECT_FALSE(StringInSlice("Ab", {"x", "ab"}, false));
}

TEST(Numbers, WholeTextDecimalAndIniBases) {
  EXPECT_EQ(*ParseInt("7"), 7);
  EXPECT_EQ(*ParseInt("-12"), -12);
  for (const char* bad : {"7\n", " 7", "", "x", "1.0", "99999999999999999999"})
    EXPECT_FALSE(ParseInt(bad).ok()) << bad;
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"1", 1}, {"0x1", 1}, {"0b1", 1}, {"0o1", 1}, {"01", 1}, {"010", 8}, {"-0x10", -16}};
  for (const Case& c : cases) EXPECT_EQ(*ParseIntAnyBase(c.text), c.want) << c.text;
  for (const char* bad : {"", "x", "0x", "09", "1 "}) EXPECT_FALSE(ParseIntAnyBase(bad).ok()) << bad;
}

TEST(CodePages, EachPageAndItsHoles) {
  struct Case {
    int page;
    Bytes in;
    std::string want;
  } cases[] = {
      {1252, B({0x80}), "\u20ac"},
      // A number nothing decodes reads as Windows-1252.
      {0, B({0x80}), "\u20ac"},
      {4242, B({0x80}), "\u20ac"},
      // Every other page Windows decodes, as it has it: multi-byte pages,
      // and pages whose bytes below 0x80 are not ASCII on their own.
      {65001, B({0x80}), "\ufffd"},
      {65001, B({0xE4, 0xBD, 0xA0}), "\u4f60"},
      {1250, B({0x8A, 0xB9}), "\u0160\u0105"},
      {932, B({0x82, 0xA0, 'A'}), "\u3042A"},
      {65000, B({'S', '+', 'A', 'H', 'U', '-', 'b'}), "Sub"},
      {50220, B({'S', 0x1B, '$', 'B', '$', '3', 0x1B, '(', 'B', 'u'}), "S\u3053u"},
      {50220, B({'S', 0x1B, '(', 'J', 'u', 0x1B, '(', 'B', 'b'}), "Sub"},
      {37, B({0xC1, 0x81, 0x40}), "Aa "},
      {1200, B({'A', 0, 0x60, 0x4F}), "A\u4f60"},
      // The five bytes Windows-1252 leaves undefined.
      {1252, B({0x81, 0x8D, 0x8F, 0x90, 0x9D}), "\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {1251, B({0xC0, 0xFF}), "\u0410\u044f"},
      {1251, B({0x98}), "\ufffd"},
      {10000, B({0x80, 0xA5}), "\u00c4\u2022"},
      {10027, B({0x80, 0xDF}), "\u0410\u044f"},
      {936, B({0xC4, 0xE3, 0xBA, 0xC3}), "\u4f60\u597d"},
      // GB18030 four-byte form, then a lone lead byte at the end.
      {936, B({0x81, 0x30, 0x81, 0x30, 0x41, 0x81}), "\u0080A\ufffd"},
      {936, B({0x41, 0xFF, 0x42}), "A\ufffdB"},
      {1252, B({}), ""},
  };
  for (const Case& c : cases) {
    auto s = ConvertToUTF8String(View(c.in), c.page);
    ASSERT_TRUE(s.ok()) << c.page;
    EXPECT_EQ(*s, c.want) << "page " << c.page;
    // The same held as a string, within a limit that takes it all.
    auto held = ConvertToUTF8String(std::string(c.in.begin(), c.in.end()), c.page, 100);
    ASSERT_TRUE(held.ok()) << c.page;
    EXPECT_EQ(*held, c.want) << "page " << c.page;
  }
  for (int page : {936, 1251, 1252, 1250, 65000, 50220, 37, 1200, 10000, 10027})
    EXPECT_TRUE(CodePageDecodes(page)) << page;
  for (int page : {0, 4242, 65535}) EXPECT_FALSE(CodePageDecodes(page)) << page;
}

// Text of a page whose bytes below 0x80 are not ASCII on their own is
// decoded whole, ASCII or not: held as a string too.
TEST(CodePages, SevenBitPagesAreDecodedWhole) {
  EXPECT_EQ(*ConvertToUTF8String(std::string("S+AHU-b Aut+AG8-Open()"), 65000, 100), "Sub AutoOpen()");
  EXPECT_EQ(*ConvertToUTF8String(std::string("S+AHU-b Aut+AG8-Open()"), 65000, 5), "Sub A");
  EXPECT_EQ(*ConvertToUTF8String(View(std::string("Au\x1b(JtoOpen\x1b(B()")), 50220), "AutoOpen()");
}

TEST(Utf16, SurrogatesOddBytesAndRoundTrip) {
  struct Case {
    Bytes in;
    std::string want;
  } cases[] = {
      {B({'A', 0, 'b', 0}), "Ab"},
      {B({0xFF, 0xFE, 'A', 0}), "\ufeffA"},
      {B({0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
      {B({0x3D, 0xD8, 'A', 0}), "\ufffdA"},
      {B({0x00, 0xDE}), "\ufffd"},
      {B({'A', 0, 'B'}), "A\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(*Unicode2String(View(c.in)), c.want);
  const std::string text = "Quillon \u4f60\u597d \U0001F600";
  Bytes w = EncodeUTF16LE(text);
  EXPECT_EQ(*Unicode2String(View(w)), text);
}

// What a scan's watch says: the engine's own failure wins over a cut, each
// keeps its first text, and a watch inside another keeps the outer record.
TEST(ScanFailureWatch, FailuresAndCutsAreToldApart) {
  {
    ScanFailureWatch watch;
    EXPECT_FALSE(watch.failed());
    NoteScanCut("the sources beyond 1 MiB");
    NoteScanCut("the embedded objects");
    EXPECT_TRUE(watch.failed());
    EXPECT_TRUE(watch.cutOnly());
    EXPECT_EQ(watch.text(), "the sources beyond 1 MiB");
    {
      ScanFailureWatch inner;
      EXPECT_FALSE(inner.failed());
      NoteInternalFailure("out of memory");
      EXPECT_FALSE(inner.cutOnly());
    }
    EXPECT_TRUE(watch.cutOnly());
    NoteInternalFailure("out of memory");
    EXPECT_FALSE(watch.cutOnly());
    EXPECT_EQ(watch.text(), "out of memory");
  }
  {
    // A long text is cut to whole characters.
    ScanFailureWatch watch;
    std::string long_;
    while (long_.size() < 400) long_ += "\xe6\x96\x87";  // 文
    NoteScanCut(long_);
    const std::string kept = watch.text();
    EXPECT_LT(kept.size(), long_.size());
    EXPECT_EQ(kept.size() % 3, 0u);
    EXPECT_EQ(kept, long_.substr(0, kept.size()));
  }
  // Outside any scan nothing is noted.
  NoteScanCut("nothing");
  ScanFailureWatch after;
  EXPECT_FALSE(after.failed());
}

TEST(Text, SizesForAReader) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1023, "1023 bytes"}, {1024, "1 KiB"},        {1536, "1.5 KiB"},
      {1048575, "1024 KiB"},   {1048576, "1 MiB"},   {1572864, "1.5 MiB"},   {int64_t(16) << 20, "16 MiB"},
      {(int64_t(1) << 20) * 1000, "1000 MiB"},      {1000000, "977 KiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(FileLayer, OpenSizeReadListRemove) {
  testing::TempDir dir;
  testing::WriteFile(dir / "b.bin", std::string("0123456789"));
  testing::WriteFile(dir / "a.txt", std::string("x"));
  testing::MakeDirs(dir / "sub");

  auto f = File::Open(dir / "b.bin");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE((*f)->IsDirectory());
  EXPECT_EQ(*(*f)->Size(), 10);
  uint8_t buf[8];
  EXPECT_EQ(*(*f)->ReadAt(6, buf, 8), 4u);
  EXPECT_EQ(*(*f)->ReadAt(20, buf, 8), 0u);

  auto d = File::Open(dir / "sub");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE((*d)->IsDirectory());
  EXPECT_EQ(*(*d)->Size(), 0);

  auto missing = File::Open(dir / "nope.doc");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.errorText().rfind("open " + (dir / "nope.doc") + ": ", 0), 0u);

  auto list = ListDir(dir.path());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a.txt");
  EXPECT_EQ((*list)[2].name, "sub");
  EXPECT_TRUE((*list)[2].isDir);

  EXPECT_FALSE(RemoveFile(dir / "a.txt").failed());
  EXPECT_FALSE(FileExists(dir / "a.txt"));
  EXPECT_TRUE(RemoveFile(dir / "a.txt").failed());

  EXPECT_FALSE(ReplaceFileContents(dir / "b.bin", View(std::string("new"))).failed());
  EXPECT_EQ(testing::ReadFile(dir / "b.bin"), "new");
  EXPECT_EQ(ListDir(dir.path())->size(), 2u);  // no temporary file left behind
  EXPECT_EQ(ReadWholeFile(dir / "b.bin", 2).ok(), false);
}

// "." parts and doubled separators go; ".." stays, so the absolute path
// names the very file the given one does, also after a folder link.
TEST(FileLayer, AbsolutePathsNameTheSameFile) {
  testing::TempDir dir;
  testing::ChangeDir in(dir.path());
  std::string base = *AbsolutePath(".");
  EXPECT_EQ(*AbsolutePath("x/./y/../z"), base + "/x/y/../z");
  EXPECT_EQ(*AbsolutePath("/a//b/../c/"), "/a/b/../c");
  EXPECT_EQ(*AbsolutePath("/"), "/");

  testing::MakeDirs(dir / "real/sub");
  ASSERT_EQ(::symlink((dir / "real/sub").c_str(), (dir / "link").c_str()), 0);
  testing::WriteFile(dir / "real/f.txt", std::string("behind the link"));
  testing::WriteFile(dir / "f.txt", std::string("beside the link"));
  EXPECT_EQ(testing::ReadFile(*AbsolutePath("link/../f.txt")), "behind the link");
}

}  // namespace
}  // namespace sifter::common
