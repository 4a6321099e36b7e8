#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/lisp_facts.h"
#include "tests/testing.h"

namespace sifter::core {
namespace {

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
      "(write-char c f)",
      "(prin1)",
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
      // The forms, with what a setq before set (the first of its pairs).
      "(setq p \"acaddoc.lsp\")\n(setq f (open p \"w\"))",
      "(setq p \"acaddoc.lsp\")\n(setq f (open p \"r\"))",
      "(setq f (open p \"w\"))\n(setq p \"acaddoc.lsp\")",
      "(setq p (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support\\\\acaddoc.lsp\"))\n(open p \"a\")",
      "(setq p \"myacaddoc.lsp\")(open p \"w\")",
      "(setq p \"c:/x/ACAD.LSP\")(open p \"W\")",
      "(setq p (findfile \"acad.lsp\"))(open p \"a\")",
      "(setq p \"acad.lsp\")(open q \"w\")",
      "(open \"acad.lsp\")",
      "x\" (setq p \"acad.lsp\") (open p \"w\")",
      "(setq tgt \"acad.lsp\")\n(vl-file-copy src tgt)",
      "(setq tgt \"x.bak\")(vl-file-copy src tgt)",
      "(vlax-invoke-method fso 'CopyFile src \"c:/cad/support/acaddoc.lsp\" :vlax-true)",
      "(vlax-invoke fso \"CopyFile\" src (strcat dir \"acad.mnl\"))",
      "(vlax-invoke-method fso 'CopyFile src \"c:/backup/drawing.dwg\" :vlax-true)",
      "(vlax-invoke-method fso 'DeleteFile \"acaddoc.lsp\")",
      "(startapp \"cmd.exe\" \"/c copy c:\\\\temp\\\\w.lsp c:\\\\cad\\\\acaddoc.lsp\")",
      "(startapp \"notepad.exe\" \"acaddoc.lsp\")",
      "(startapp \"cmd.exe\" \"/c copy log.txt c:\\\\backup\\\\log.txt\")",
      "(startapp \"cmd.exe\" \"/c copy acaddoc.lsp c:\\\\backup\\\\acaddoc.bak\")",
      "(startapp \"cmd.exe\" \"/c copy \\\"w.lsp\\\" \\\"c:\\\\x\\\\acad.lsp\\\"\")",
      "(setq tgt (strcat (getvar \"dwgprefix\") \"acaddoc.lsp\"))\n(vlax-invoke-method fso 'CopyFile me tgt :vlax-true)",
      "(open",
      "(",
      "",
  };
  std::vector<std::regex> patterns;
  for (const auto& p : testing::AutoLispFactPatterns()) patterns.emplace_back(p.second, std::regex::icase);
  int found[9] = {};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    const AutoLispFacts facts = ReadAutoLispFacts(text);
    const bool got[9] = {facts.NamesStartupFile,  facts.OpensStartupFile, facts.CopiesStartupFile,
                         facts.FindsStartupFile, facts.OpensFile,        facts.WritesText,
                         facts.NamesWriteMode,   facts.OpensStartupToWrite, facts.CopiesToStartup};
    const std::string read = testing::AutoLispAsRead(text);
    for (size_t k = 0; k < 9; ++k) {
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

// What the patterns do not spell: a startup file's name split over a
// strcat's items, set in a setq pair after the first, or with the first
// item of a form's second pair. The forms are read from where they begin
// as well as from the window's start, and a form read over lines counts.
TEST(ReadAutoLispFacts, FormsThePatternsDoNotSpell) {
  struct Case {
    std::string text;
    bool opens, copies;
  } cases[] = {
      {"(setq p (strcat dir \"acad\" \"doc.lsp\"))\n(setq f (open p \"w\"))", true, false},
      {"(setq p (strcat dir \"acad\" \"doc.lsp.bak\"))\n(setq f (open p \"w\"))", false, false},
      {"(setq a 1 tgt \"acad.lsp\")\n(vl-file-copy src tgt)", false, true},
      {"(setq d \"c:/cad/\" tgt (strcat d \"acaddoc.lsp\"))\n(vl-file-copy src tgt)", false, true},
      {"(setq c \"/c copy x.lsp \" tgt (strcat c \"acaddoc.lsp\"))\n(startapp \"cmd.exe\" tgt)", false, true},
      {"(defun c:x ()\n  (setq p\n    (strcat dir\n      \"acad.lsp\"))\n  (setq f (open\n p\n \"w\")))", true, false},
      {"(setq p \"acad.lsp\") ; (open p \"w\")", false, false},
      {"(setq p \"acad.lsp\") ;| (open p \"w\") |;", false, false},
      // A window that begins inside a comment or a string.
      {"|; (setq p \"acad.lsp\") (open p \"w\")", true, false},
      {"\") (setq p \"acad.lsp\") (open p \"w\")", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const AutoLispFacts facts = ReadAutoLispFacts(c.text);
    EXPECT_EQ(facts.OpensStartupToWrite, c.opens);
    EXPECT_EQ(facts.CopiesToStartup, c.copies);
  }
}

}  // namespace
}  // namespace sifter::core
