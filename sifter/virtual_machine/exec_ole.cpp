// The runner of clean programs on compound files: not built yet.
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

Result<bool> ExecOLECleanScript(const std::vector<PARSED_OPCODE>& program, olefile::OLEFILE* file) {
  if (program.empty() || !file) return Fail("read init olefile failed or clean script is empty");
  return Fail("clean script executor not built");
}

}  // namespace sifter::virtual_machine
