// The loop that every runner of clean programs shares: it hands each
// instruction to the executor of its package and stops at the first
// failure. Each runner names the packages it serves and its own message for
// a program it cannot run at all.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

// A package that a runner serves, and how one of its instructions is run on
// the runner's target.
template <class Target>
struct PackageExecutor {
  uint8_t package;
  Error (*run)(const PARSED_OPCODE& op, Target* target);
};

// Runs the program's instructions in order on target; the instructions
// before a failure keep their effect. `unrunnable` is the failure for an
// empty program or no target; an instruction of a package not among
// `packages` fails with "unknown package opcode: 0x%x".
template <class Target>
Result<bool> RunCleanProgram(const std::vector<PARSED_OPCODE>& program, Target* target, const char* unrunnable,
                             std::initializer_list<PackageExecutor<Target>> packages) {
  if (program.empty() || !target) return Fail(unrunnable);
  for (const PARSED_OPCODE& op : program) {
    const PackageExecutor<Target>* executor = nullptr;
    for (const PackageExecutor<Target>& p : packages)
      if (p.package == op.PkgOpCode) executor = &p;
    if (!executor) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "unknown package opcode: 0x%x", unsigned(op.PkgOpCode));
      return Fail(buf);
    }
    if (Error err = executor->run(op, target)) return err;
  }
  return true;
}

}  // namespace sifter::virtual_machine
