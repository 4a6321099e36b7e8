// Fuzz target: the facts the VBA, AutoLISP and RTF rules are told, read from
// the input as a text. Besides running clean under the sanitizers, the names
// read are what the rules look them up as: lower-case words (beyond ASCII
// as UTF-8), each between spaces; the AutoLISP facts that say more hold
// only with those that say less; and the RTF objects' data is hexadecimal
// digits, their classes lower-case names between spaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/lisp_facts.h"
#include "core/rtf_facts.h"
#include "olefile/vba_facts.h"

using namespace sifter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const olefile::VBACodeFacts vba = olefile::ReadVBACodeFacts(text);
  const std::string& names = vba.SubNames;
  if (!names.empty()) {
    if (names.size() < 3 || names.front() != ' ' || names.back() != ' ') std::abort();
    for (size_t i = 1; i + 1 < names.size(); ++i) {
      const char c = names[i];
      // Bytes beyond ASCII are the UTF-8 of letters of other scripts.
      const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        static_cast<unsigned char>(c) >= 0x80;
      if (!word && !(c == ' ' && names[i - 1] != ' ')) std::abort();
    }
  }
  // The string findfile is given, a startup file's name, is a name ending
  // a string; an open form with a name after it is an open form.
  const core::AutoLispFacts lisp = core::ReadAutoLispFacts(text);
  if (lisp.FindsStartupFile && !lisp.NamesStartupFile) std::abort();
  if (lisp.OpensStartupFile && !lisp.OpensFile) std::abort();
  // The data of an RTF document's objects is lower-case hexadecimal digits,
  // each object's ended by a space, and no longer than the document.
  const core::RtfFacts rtf = core::ReadRtfFacts(text);
  const std::string& hex = rtf.ObjectDataHex;
  if (hex.size() > size + 1 || (!hex.empty() && hex.back() != ' ')) std::abort();
  size_t digits = 0;
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ' ')) std::abort();
    // Word keeps no digit without its partner.
    if (c == ' ' && digits % 2) std::abort();
    digits = c == ' ' ? 0 : digits + 1;
  }
  // A field's code is kept from its first character that is no blank, and
  // only as far as a field's kind is told.
  for (const std::string& code : rtf.FieldCodes)
    if (code.size() > core::RtfFacts::kFieldCodeHead || (!code.empty() && (code[0] == ' ' || code[0] == '\t')))
      std::abort();
  // Package file names are lower-case, each ended by "|"; an image is
  // only told of a Package object.
  const std::string& files = rtf.PackageFiles;
  if (!files.empty() && files.back() != '|') std::abort();
  for (char c : files)
    if (c >= 'A' && c <= 'Z') std::abort();
  if (rtf.PackageImages > 0 && rtf.ObjectClasses.find(" package") == std::string::npos) std::abort();
  // Their class names are looked up as lower-case names between spaces.
  const std::string& classes = rtf.ObjectClasses;
  if (!classes.empty() && (classes.size() < 3 || classes.front() != ' ' || classes.back() != ' ')) std::abort();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i] < ' ' || classes[i] >= 0x7F || (classes[i] >= 'A' && classes[i] <= 'Z') ||
        (classes[i] == ' ' && i > 0 && classes[i - 1] == ' '))
      std::abort();
  return 0;
}
