// The facts of an RTF document that the rules are told besides its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sifter::core {

// What the RTF rules are told about a document besides its text, read from
// its raw bytes in one pass as Word takes them: each group's text goes to
// its destination, and only the text of the destination \objdata is an
// object's data, only that of \fldinst a field's code. CR and LF are
// passed over everywhere outside raw bytes.
struct RtfFacts {
  // The data of each embedded object (the destination \objdata, to the end
  // of the group it begins, wherever it stands) as its hexadecimal digits,
  // in lower case, each object's followed by a space; empty when there is
  // none. Passed over, as Word passes them over: control words with their
  // parameters (and the blank that ends one), control symbols, the raw
  // bytes after \binN, blanks and any other byte; a \'hh symbol with its
  // two characters, whatever they are, and, when an odd number of digits
  // was read before it, the last of those digits; a trailing odd digit; and
  // every group inside the data that is another destination (its first
  // control word one, such as {\bkmkstart 0}, or one marked ignorable by
  // \*), whose text is that destination's. A group that is no destination
  // (such as {0105}) is part of the data.
  std::string ObjectDataHex;
  // The class name in the header of each object's data (its digits in
  // pairs, or raw bytes after \binN), in lower case, each between spaces
  // (" equation.3 package "), empty when there is none: a class is looked up
  // in any letter case.
  std::string ObjectClasses;
  // The code of each field (the text of a \fldinst destination, its nested
  // groups' text included unless they are other destinations, symbols
  // decoded) past its leading blanks, its first kFieldCodeHead characters:
  // what tells a field's kind. Given a test of codes, only the first code it
  // accepts, each judged as its field's code ends: so the codes held at
  // once are those of the fields open around each other.
  static constexpr size_t kFieldCodeHead = 16;
  std::vector<std::string> FieldCodes;
  // The file names in the headers of the Package objects (their label and
  // the last parts of their source and temporary paths), in lower case,
  // without the dots and blanks at their ends that Windows drops from a
  // name, each followed by "|" (which no file name holds).
  std::string PackageFiles;
  // How many Package objects carry a Windows executable image: an "MZ"
  // header whose e_lfanew leads to "PE\0\0" in the object's data.
  int64_t PackageImages = 0;
};
RtfFacts ReadRtfFacts(std::string_view document, bool (*codeTest)(std::string_view) = nullptr);

}  // namespace sifter::core
