// The executors of the clean programs for Office Open XML packages: every
// instruction edits the package writer's part list, which the cleaner then
// writes as the new package.
#include "openxml/openxml.h"
#include "virtual_machine/exec_program.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

namespace {

constexpr uint16_t kCleanAllMacros = 253;

// A package of another kind keeps what only its own kind's program knows to
// remove (a presentation's relationship to its project, a workbook's macro
// sheets): the program refuses it rather than cleaning it by half.
Error fits(const openxml::OOXML_WRITER& w, const char* kind, const char* what) {
  if (w.ParsedInfo.DocumentTypeName == kind) return NoError();
  return Fail(std::string("the clean program of ") + what + " does not fit this package (" +
              w.ParsedInfo.DocumentTypeName + ")");
}

}  // namespace

Error CLEANOOXML::ExecXLSXOpcode() {
  if (!parsedCode || !OpenOXML) return Fail("opcode information is nil");
  if (parsedCode->FuncOpCode == kCleanAllMacros) {
    if (Error e = fits(*OpenOXML, "xl", "workbooks")) return e;
    return openxml::XlsxCleanAllMacros(*OpenOXML);
  }
  return Fail("clean failed");
}

Error CLEANOOXML::ExecDOCXOpcode() {
  if (!parsedCode || !OpenOXML) return Fail("opcode information is nil");
  if (parsedCode->FuncOpCode == kCleanAllMacros) {
    if (Error e = fits(*OpenOXML, "word", "Word documents")) return e;
    return openxml::DocxCleanAllMacros(*OpenOXML);
  }
  return Fail("clean failed");
}

Result<bool> ExecOOXMLScript(const std::vector<PARSED_OPCODE>& program, openxml::OOXML_WRITER* writer) {
  using Writer = openxml::OOXML_WRITER;
  return RunCleanProgram<Writer>(
      program, writer, "invalid clean script or init open xml failed",
      {{kPkgXlsx, [](const PARSED_OPCODE& op, Writer* w) { return CLEANOOXML{&op, w}.ExecXLSXOpcode(); }},
       {kPkgDocx, [](const PARSED_OPCODE& op, Writer* w) { return CLEANOOXML{&op, w}.ExecDOCXOpcode(); }}});
}

}  // namespace sifter::virtual_machine
