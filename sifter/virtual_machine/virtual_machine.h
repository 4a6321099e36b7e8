// Package virtual_machine: the clean-script byte code.
//
// A clean program is a run of records, back to back: a package opcode (u8),
// a function opcode (u16 LE), an argument count (u8), then the arguments:
// a text is one length byte and that many bytes, an integer four bytes
// (an unsigned 32-bit value taken as signed). The tables below say which
// functions exist and what arguments they take; parsing stops silently at
// the first record it cannot take.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/common.h"
#include "olefile/olefile.h"
#include "openxml/openxml.h"

namespace sifter::virtual_machine {

// Package opcodes.
enum : uint8_t {
  kPkgOleComm = 0x10,
  kPkgXls = 0x20,
  kPkgDoc = 0x30,
  kPkgXlsx = 0x40,
  kPkgDocx = 0x50,
  kPkgAcad = 0x60,
  kPkgStrings = 0xA0,
};

// An Argc of this value takes any number of arguments, all of ArgType[0].
inline constexpr int kAnyArgc = 99;

// The format of one function's arguments.
struct OPCODEMAP {
  uint16_t OpCode = 0;
  int Argc = 0;
  std::vector<std::string> Argv;
  std::vector<std::string> ArgType;  // "s" or "i"
};

using Argument = std::variant<std::string, int32_t>;

struct PARSED_OPCODE {
  uint8_t PkgOpCode = 0;
  uint16_t FuncOpCode = 0;
  int Argc = 0;
  std::vector<Argument> Argv;
};

using NameToOpCode = std::map<std::string, uint16_t>;
using FormatTable = std::map<uint16_t, OPCODEMAP>;

const std::map<std::string, uint8_t>& PKName2OPCodeMap();
const NameToOpCode& OLECOMMCmd2OPCode();
const NameToOpCode& XLSCmd2OPCode();
const NameToOpCode& DOCCmd2OPCode();
const NameToOpCode& XLSXCmd2OPCode();
const NameToOpCode& DOCXCmd2OPCode();
const NameToOpCode& ACADCmd2OPCode();
const NameToOpCode& StringsCmd2OPCode();
const FormatTable& OLECOMMCmdFormatInfo();
const FormatTable& XLSCmdFormatInfo();
const FormatTable& DOCCmdFormatInfo();
const FormatTable& XLSXCmdFormatInfo();
const FormatTable& DOCXCmdFormatInfo();
const FormatTable& ACADCmdFormatInfo();
const FormatTable& StringsCmdFormatInfo();

// The format entry of a function, looked up by name (byName) or by number.
Result<OPCODEMAP> getFunctionParseInfo(uint8_t pkgOpCode, bool byName, const std::string& funcName,
                                       uint16_t funcOpCode);
// Reads `count` arguments of the given format.
Result<std::vector<Argument>> parseItemParams(common::ByteReader& r, const OPCODEMAP& format, int count);
// The program's instructions, up to the first record that cannot be taken.
std::vector<PARSED_OPCODE> ParseOpCode(common::ByteReader& r);

// Runs a program's olecomm, xls and doc instructions on a compound file
// whose Data is the whole file, editing Data in place; true when every
// instruction ran. The first failing instruction ends the run with its
// error, the edits before it staying in Data. "read init olefile failed or
// clean script is empty" for an empty program or no file.
Result<bool> ExecOLECleanScript(const std::vector<PARSED_OPCODE>& program, olefile::OLEFILE* file);
// Runs a program's acad and strings instructions on a file's bytes; each
// instruction can only shorten them, so *buffer is narrowed in place.
// "read AutoLISP file failed or clean script is empty" for an empty program
// or no buffer.
Result<bool> AutoCadCleanScript(const std::vector<PARSED_OPCODE>& program, std::span<uint8_t>* buffer);

// The executor of one package: the instruction being run and its target.
struct OLE_COMMONCLEANINFO {
  const PARSED_OPCODE* parsedCode = nullptr;
  olefile::OLEFILE* oleFile = nullptr;
  Error ExecCommOpcode();
  // Fixed-length replacement of the first count occurrences (all when
  // negative) in the file's bytes.
  Error CMD_FindFillString(const std::string& find, std::string fill, int32_t count);
  Error CMD_CleanVBAModulesCode(const std::vector<std::string>& names);
};

struct EXCELCLEANINFO {
  const PARSED_OPCODE* parsedCode = nullptr;
  olefile::OLEFILE* oleObj = nullptr;
  Error ExecOpcode();
  // VBA project, Excel 4.0 macro sheets, names and the project marker of one
  // Workbook stream, written back over its sectors.
  Error CleanExcelVBAAndMacro4(const olefile::DirectoryRef& stream, const olefile::VBAMacrosMapInfo& project);
  // The same for every project invoked from one stream, which is read and
  // written back once.
  Error CleanExcelVBAAndMacro4(const olefile::DirectoryRef& stream,
                               const std::vector<const olefile::VBAMacrosMapInfo*>& projects);
};

struct DOCCLEANINFO {
  const PARSED_OPCODE* parsedCode = nullptr;
  olefile::OLEFILE* oleObj = nullptr;
  Error ExecOpcode();
};

struct AUTOCADCLEANINFO {
  const PARSED_OPCODE* parsedCode = nullptr;
  std::span<uint8_t>* dataBuff = nullptr;
  Error ExecOpcode();
  // Cuts the bytes before the first occurrence of the instruction's text.
  Error SetEndOfFile();
};

struct STRINGSCLEANINFO {
  const PARSED_OPCODE* parsedCode = nullptr;
  std::span<uint8_t>* dataBuff = nullptr;
  Error ExecOpcode();
  // Removes the first count occurrences (all when negative).
  Error CMD_DeleteString(const std::string& text, int32_t count);
};

// Standard Base64 with "=" padding; line breaks are ignored.
Result<common::Bytes> DecodeBase64(const std::string& text);

// ---------------------------------------------------------------------------
// Running programs on Office Open XML packages (packages xlsx and docx).

// The executor of both OOXML packages: the current instruction and the
// package writer it works on.
struct CLEANOOXML {
  const PARSED_OPCODE* parsedCode = nullptr;
  openxml::OOXML_WRITER* OpenOXML = nullptr;

  // The current instruction as one of package xlsx, or of package docx;
  // "opcode information is nil" without one.
  Error ExecXLSXOpcode();
  Error ExecDOCXOpcode();
};

// Runs a program's instructions in order on the writer's part list; the
// first failure ends the run (earlier instructions keep their effect).
// "invalid clean script or init open xml failed" for an empty program or no
// writer, "unknown package opcode: 0x%x" for another package's instruction.
Result<bool> ExecOOXMLScript(const std::vector<PARSED_OPCODE>& program, openxml::OOXML_WRITER* writer);

}  // namespace sifter::virtual_machine
