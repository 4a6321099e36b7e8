// The facts of AutoLISP source that the rules are told besides its bytes.
#pragma once

#include <string>
#include <string_view>

namespace sifter::core {

// What the AutoLISP rules are told about a text besides its bytes, read in
// one pass. A blank is a space, tab, line end, vertical tab or form feed; a
// startup file's name is acad or acaddoc, ".", and lsp, fas or mnl, in any
// case. A lead is what AutoLISP takes between two items of a form: blanks
// and comments (";|" to "|;", ";" to the line end), or none; a form is
// "(", a lead and a name ((;|c|;open "acad.lsp" "w")). As in AutoLISP, the
// symbols open, vl-file-copy, findfile and princ end at a blank, a quote,
// ";" or "(" ((open"acad.lsp""w")), and a lead may stand before their
// first argument. Names and modes are read as AutoLISP reads a string's
// escapes: a backslash and one to three octal digits is that code
// ("acad\056lsp" is "acad.lsp"), \n, \r, \t and \e are control
// characters, and a backslash before any other byte is that byte (\\, \",
// \l); a string ends at a quote that is not escaped.
struct AutoLispFacts {
  // A startup file's name that ends a string ("c:/x/acad.lsp").
  bool NamesStartupFile = false;
  // An open form with a startup file's name after it, at most 200 bytes
  // and no line end after the symbol or after a blank or comment of its
  // lead ((open "acad.lsp" "w"), (open (strcat dir "acaddoc.lsp") "a"),
  // (open;|c|;"acad.lsp" "w"), (open ; comment<LF> "acad.lsp" "w")), or
  // inside its first argument (a string, a form or a symbol, after a quote
  // or none) on any of its lines but in its comments ((open (strcat dir<LF>
  // "acaddoc.lsp") "w")); after an argument over lines, nowhere.
  bool OpensStartupFile = false;
  // The same after vl-file-copy; where vl-file-copy is a form's name, its
  // second argument (the target) and the blanks and comments before it
  // count as the first does ((vl-file-copy me<LF> "acad.lsp")).
  bool CopiesStartupFile = false;
  // findfile, its lead, and a string that is a startup file's name
  // (findfile "acad.lsp").
  bool FindsStartupFile = false;
  // Any open form.
  bool OpensFile = false;
  // A write-line or write-char form, or a princ or prin1 form that does
  // not end at its name ("(princ)" writes nothing).
  bool WritesText = false;
  // A string of w or a, in any case: the modes in which open writes a file
  // ("w", "A", "\167"). Its opening quote may be an escaped one, as in the
  // bytes "w" that the rules looked for before.
  bool NamesWriteMode = false;
  // The forms read as AutoLISP reads them, from every "(" that opens one
  // of them (so a window that begins inside a string loses none), with
  // what a string, a strcat of values or a symbol that an earlier setq in
  // the window set stands for: its value, a startup file's name when it
  // ends in one after a "/", a "\" or a part that is not known
  // ((setq p "acaddoc.lsp"), (setq p (strcat dir "acad" "doc.lsp"))).
  // An open form of such a name in the mode "w" or "a" ((open p "w")).
  bool OpensStartupToWrite = false;
  // A copy to such a name: vl-file-copy's target, FileSystemObject's
  // CopyFile target through vlax-invoke-method or vlax-invoke ((vlax-
  // invoke-method fso 'CopyFile src p :vlax-true)), or a startapp whose
  // arguments say copy and name a startup file ((startapp "cmd.exe" "/c
  // copy x.lsp acaddoc.lsp")).
  bool CopiesToStartup = false;
};
AutoLispFacts ReadAutoLispFacts(std::string_view text);

}  // namespace sifter::core
