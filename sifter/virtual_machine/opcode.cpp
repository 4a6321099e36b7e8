// The clean-script opcode tables and the parser of programs.
#include <openssl/evp.h>

#include <cstdio>

#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

namespace {

// Argv stays empty here: only OpCode, Argc and ArgType describe a format. The types vector is
// taken by value and moved, so a braced list at the call costs no extra copy.
OPCODEMAP fmt(uint16_t op, int argc, std::vector<std::string> types) {
  OPCODEMAP m;
  m.OpCode = op;
  m.Argc = argc;
  m.ArgType = std::move(types);
  return m;
}

// Keys each entry by its own OpCode, so the number is written once per entry. If two entries
// shared a number, the later one would replace the earlier.
FormatTable table(std::initializer_list<OPCODEMAP> entries) {
  FormatTable t;
  for (const OPCODEMAP& e : entries) t[e.OpCode] = e;
  return t;
}

// A null return means the package is unknown, which getFunctionParseInfo turns into an error. The
// pointers refer to function-local statics and stay valid after the call.
const NameToOpCode* namesOf(uint8_t pkg) {
  switch (pkg) {
    case kPkgOleComm: return &OLECOMMCmd2OPCode();
    case kPkgXls: return &XLSCmd2OPCode();
    case kPkgDoc: return &DOCCmd2OPCode();
    case kPkgXlsx: return &XLSXCmd2OPCode();
    case kPkgDocx: return &DOCXCmd2OPCode();
    case kPkgAcad: return &ACADCmd2OPCode();
    case kPkgStrings: return &StringsCmd2OPCode();
    default: return nullptr;
  }
}

// Has to cover the same packages as namesOf, because the lookup gives up when either of the two
// returns null.
const FormatTable* formatsOf(uint8_t pkg) {
  switch (pkg) {
    case kPkgOleComm: return &OLECOMMCmdFormatInfo();
    case kPkgXls: return &XLSCmdFormatInfo();
    case kPkgDoc: return &DOCCmdFormatInfo();
    case kPkgXlsx: return &XLSXCmdFormatInfo();
    case kPkgDocx: return &DOCXCmdFormatInfo();
    case kPkgAcad: return &ACADCmdFormatInfo();
    case kPkgStrings: return &StringsCmdFormatInfo();
    default: return nullptr;
  }
}

}  // namespace

const std::map<std::string, uint8_t>& PKName2OPCodeMap() {
  // Built on the first call and shared afterwards, like the other tables here, so callers may keep
  // the reference.
  static const std::map<std::string, uint8_t> m = {
      {"olecomm", kPkgOleComm}, {"xls", kPkgXls},   {"doc", kPkgDoc},         {"xlsx", kPkgXlsx},
      {"docx", kPkgDocx},       {"acad", kPkgAcad}, {"strings", kPkgStrings},
  };
  return m;
}

const NameToOpCode& OLECOMMCmd2OPCode() {
  // A name alone does not make a function parseable. ReplaceStringU has number 2 here but no row
  // in OLECOMMCmdFormatInfo, so looking it up gets past the name and then fails on the format.
  static const NameToOpCode m = {{"ReplaceString", 1}, {"ReplaceStringU", 2}, {"FindFillString", 3},
                                 {"FindFillStringU", 4}, {"CleanVBAModulesCode", 5}};
  return m;
}
const NameToOpCode& XLSCmd2OPCode() {
  // Only wbReplaceString (1) and CleanAllMacros (253) also have a row in XLSCmdFormatInfo. A
  // record with one of the other numbers ends the parse.
  static const NameToOpCode m = {{"wbReplaceString", 1},    {"wbReplaceStringU", 2}, {"RemoveLabelName", 3},
                                 {"RandMacroSheetName", 4}, {"DeleteVBAFlag", 5},    {"RemoveVBACode", 6},
                                 {"RemoveAllVBACode", 252}, {"CleanAllMacros", 253}};
  return m;
}
const NameToOpCode& DOCCmd2OPCode() {
  // Function numbers count only within their package: 1 is ReplaceString in olecomm, SetEndOfFile
  // in acad and DeleteString in strings. The package byte must therefore pick the table first.
  static const NameToOpCode m = {{"RemoveVBACode", 6}, {"CleanAllMacros", 253}};
  return m;
}
const NameToOpCode& XLSXCmd2OPCode() {
  static const NameToOpCode m = {{"CleanAllMacros", 253}};
  return m;
}
const NameToOpCode& DOCXCmd2OPCode() {
  static const NameToOpCode m = {{"CleanAllMacros", 253}};
  return m;
}
const NameToOpCode& ACADCmd2OPCode() {
  static const NameToOpCode m = {{"SetEndOfFile", 1}};
  return m;
}
const NameToOpCode& StringsCmd2OPCode() {
  static const NameToOpCode m = {{"DeleteString", 1}};
  return m;
}

const FormatTable& OLECOMMCmdFormatInfo() {
  // Function 5 takes a list of texts of any length, zero included. Its single "s" is the type of
  // every argument, whereas the other rows name one type per position.
  static const FormatTable t = table({fmt(1, 3, {"s", "s", "i"}), fmt(3, 3, {"s", "s", "i"}),
                                      fmt(4, 3, {"s", "s", "i"}), fmt(5, kAnyArgc, {"s"})});
  return t;
}
const FormatTable& XLSCmdFormatInfo() {
  static const FormatTable t = table({fmt(1, 3, {"s", "s", "i"}), fmt(253, 1, {"i"})});
  return t;
}
const FormatTable& DOCCmdFormatInfo() {
  static const FormatTable t = table({fmt(6, 1, {"s"}), fmt(253, 1, {"i"})});
  return t;
}
const FormatTable& XLSXCmdFormatInfo() {
  static const FormatTable t = table({fmt(253, 1, {"i"})});
  return t;
}
const FormatTable& DOCXCmdFormatInfo() {
  static const FormatTable t = table({fmt(253, 1, {"i"})});
  return t;
}
const FormatTable& ACADCmdFormatInfo() {
  static const FormatTable t = table({fmt(1, 1, {"s"})});
  return t;
}
const FormatTable& StringsCmdFormatInfo() {
  // The order of the letters is the order of the arguments in the byte code: first the text, then
  // the integer.
  static const FormatTable t = table({fmt(1, 2, {"s", "i"})});
  return t;
}

Result<OPCODEMAP> getFunctionParseInfo(uint8_t pkgOpCode, bool byName, const std::string& funcName,
                                       uint16_t funcOpCode) {
  const NameToOpCode* names = namesOf(pkgOpCode);
  const FormatTable* formats = formatsOf(pkgOpCode);
  // Reported before any function lookup, so an unknown package gives the same error whether the
  // search is by name or by number.
  if (!names || !formats) {
    char buf[48];
    // The number is printed in upper-case hex without prefix or padding, so 0xAB ends the text
    // with "AB". The longest result is 28 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "not found package opcode: %X", unsigned(pkgOpCode));
    return Fail(buf);
  }
  uint16_t op = funcOpCode;
  // A search by number skips the name table altogether, and funcName is then ignored. A search by
  // name ignores funcOpCode.
  if (byName) {
    auto it = names->find(funcName);
    if (it == names->end()) return Fail("not found function: " + funcName);
    op = it->second;
  }
  auto f = formats->find(op);
  // The function name appears in the message only for a search by name; otherwise the text ends
  // after the colon and space.
  if (f == formats->end()) return Fail("not found function format info: " + (byName ? funcName : std::string()));
  return f->second;
}

// Reads strictly from left to right, since the arguments carry no type or offset of their own. The
// first failure discards the arguments already read and leaves the reader where it stopped.
Result<std::vector<Argument>> parseItemParams(common::ByteReader& r, const OPCODEMAP& format, int count) {
  std::vector<Argument> args;
  for (int i = 0; i < count; ++i) {
    std::string kind;
    // With kAnyArgc each position uses the first type. Otherwise a position beyond ArgType keeps
    // an empty kind and reads nothing.
    if (format.Argc == kAnyArgc) kind = format.ArgType.empty() ? "" : format.ArgType[0];
    else if (size_t(i) < format.ArgType.size()) kind = format.ArgType[size_t(i)];
    if (kind == "s") {
      auto len = r.ReadU8();
      if (!len) return len.error();
      auto bytes = r.Take(*len);
      if (!bytes) return bytes.error();
      // A text shorter than its length byte announces is an error, so no truncated argument
      // reaches a program.
      if (bytes->size() < *len) return Fail("parseItemParams EOF");
      args.emplace_back(std::string(bytes->begin(), bytes->end()));
    } else if (kind == "i") {
      auto v = r.ReadU32();
      if (!v) return v.error();
      // The same 32 bits are reinterpreted as signed: FF FF FF FF becomes -1, which the executors
      // take as "all occurrences".
      args.emplace_back(int32_t(*v));
    }
    // Any other letter takes nothing and gives no argument.
  }
  return args;
}

std::vector<PARSED_OPCODE> ParseOpCode(common::ByteReader& r) {
  std::vector<PARSED_OPCODE> program;
  while (!r.AtEnd()) {
    auto pkg = r.ReadU8();
    // An error is handed on from field to field, so the single test of argc below covers the whole
    // four-byte header.
    auto func = pkg ? r.ReadU16() : Result<uint16_t>(pkg.error());
    auto argc = func ? r.ReadU8() : Result<uint8_t>(func.error());
    if (!argc) break;
    auto format = getFunctionParseInfo(*pkg, false, "", *func);
    if (!format) break;
    // The announced count must match the table before any argument is read. A record has no total
    // length, so after a mismatch there would be no way to find the start of the next one.
    if (format->Argc != kAnyArgc && format->Argc != int(*argc)) break;
    auto args = parseItemParams(r, *format, int(*argc));
    // A record whose arguments fail is dropped whole, while the records before it are kept.
    if (!args) break;
    PARSED_OPCODE op;
    op.PkgOpCode = *pkg;
    op.FuncOpCode = *func;
    op.Argc = int(*argc);
    op.Argv = std::move(*args);
    program.push_back(std::move(op));
  }
  return program;
}

Result<common::Bytes> DecodeBase64(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  // Checked after the line breaks are gone, so wrapped text passes. The position in the message is
  // the length of the stripped text.
  if (clean.size() % 4 != 0) return Fail("illegal base64 data at input byte " + std::to_string(clean.size()));
  if (clean.empty()) return common::Bytes();
  // Counts at most two closing "=". For "Y===" pad stops at 2, and the search below finds the
  // first "=" at index 1, before 4 - 2, and refuses the text.
  size_t pad = 0;
  while (pad < 2 && clean[clean.size() - 1 - pad] == '=') ++pad;
  // "=" may only end the text.
  if (clean.find('=') < clean.size() - pad) return Fail("illegal base64 data at input byte " + std::to_string(clean.find('=')));
  // Each four characters give three bytes, padding included, which is the room EVP_DecodeBlock
  // needs.
  common::Bytes out(clean.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
  if (n < 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock counts the zero bytes that stand for padding. "YQ==" returns 3, and taking off
  // pad = 2 leaves the one byte "a".
  out.resize(size_t(n) - pad);
  return out;
}

}  // namespace sifter::virtual_machine
