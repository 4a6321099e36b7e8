// The facts of an RTF document that the rules are told besides its text.
#pragma once

#include <string>
#include <string_view>

namespace sifter::core {

// What the RTF rules are told about a document besides its text, read from
// its raw bytes in one pass as an RTF reader takes them.
struct RtfFacts {
  // The data of each embedded object (the destination \objdata, to the end
  // of the group it begins) as its hexadecimal digits, in lower case, each
  // object's followed by a space; empty when there is none. Passed over, as
  // a reader passes them over: control words with their parameters (and
  // the blank that ends one), control symbols (\'hh with its digits),
  // groups marked as ignorable ({\*\...}), the raw bytes after \binN, and
  // blanks and any other byte. So no control word or group put between the
  // digits hides what they spell.
  std::string ObjectDataHex;
  // The class name in the header of each object's data (its digits in
  // pairs, or raw bytes after \binN), in lower case, each between spaces
  // (" equation.3 package "), empty when there is none: a class is looked up
  // in any letter case.
  std::string ObjectClasses;
};
RtfFacts ReadRtfFacts(std::string_view document);

}  // namespace sifter::core
