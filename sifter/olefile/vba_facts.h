// The facts of VBA code that the rules are told besides its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sifter::olefile {

// What the VBA rules are told about a text besides its bytes, read in one
// pass. A blank there is a run of spaces, tabs and line ends, with any line
// continuation in it (a "_" after a space or tab, ending its line), so that
// no spacing of a procedure head or a call hides it; a word is a run of
// letters (ASCII, or any character beyond it: the text is UTF-8), digits
// and "_". Names are folded to one case as VBA takes them, letters beyond
// ASCII too (common::FoldCase).
// What the procedures' names come to at most: every condition of the rules
// on them reads them whole, and some hundred do. Four MiB is some 200,000
// procedures, many times the largest real projects (the sources a scan
// keeps, 16 MiB at most, hold 400,000 lines).
inline constexpr size_t kMaxSubNamesBytes = size_t(4) << 20;

struct VBACodeFacts {
  // The names of the procedures declared "Sub", a blank, the name, blanks
  // and "(", or declared without a parameter list: "Sub" where a statement
  // begins (at a line start or after ":", past Public, Private, Friend and
  // Static; not in a comment or a string), a blank within the line, the
  // name, Static after a blank within the line or not (Sub AutoOpen
  // Static), and the statement's end (blanks within the line, then a line
  // end, ":" or a comment). Folded (common::FoldCase), each with a space before and after
  // (" autoopen helper "), empty when there is none; at most
  // kMaxSubNamesBytes, the names that do not fit left out (SubNamesCut).
  std::string SubNames;
  bool SubNamesCut = false;
  // The word Shell followed, after blanks or none, by a quote, "(" or a
  // word that begins with a letter (Shell "cmd", Shell(x), Shell cmd), or
  // in its line by "[" (Shell [A1]) or, after a blank, by "." (Shell
  // .Value, a member of a With block's object); or a word that begins
  // with Shell and a letter (ShellExecute).
  bool CallsShell = false;
  // A CreateObject or GetObject call (outside comments and strings) whose
  // class is not one string literal: built with &, Chr or StrReverse, or
  // held in a variable (CreateObject("WScript.She" & "ll"),
  // CreateObject(StrReverse(x)), GetObject(p)); GetObject(, "Excel.Application")
  // and CreateObject("Scripting.Dictionary") name theirs.
  bool CreatesObjectByName = false;
  // A file opened For Binary, or a Put statement: bytes written to a file
  // as they are (Put #1, , http.responseBody).
  bool BinaryFile = false;
};
VBACodeFacts ReadVBACodeFacts(std::string_view code);

// The events of ActiveX controls that the code handles: for each name of
// `subNames` (names between spaces, as VBACodeFacts::SubNames) that is a
// control's name of `controlNames` (folded as the names are, between spaces), "_" and
// an event (Frame1_Layout), the event, once, each between spaces
// (" layout change "); empty when there is none. VBA runs such a procedure
// only for a control of that name on the document or sheet whose module
// holds it, so the names are those of the controls the document holds.
std::string ReadControlEvents(std::string_view subNames, std::string_view controlNames);

}  // namespace sifter::olefile
