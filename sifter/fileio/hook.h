// A test's hand in the file layer, as an overridable table of system calls
// gives one: a hook that runs right after the scan's open and right before
// each call that looks at, opens, makes, renames or removes a name of a
// held folder (natively), so that a test can change the names exactly
// there, at every step in turn, and see that no act reaches another file,
// and a test that no longer reaches those steps fails instead of passing.
#pragma once

#include <functional>
#include <string>

namespace sifter::common::fileio {

enum class NameStep {
  kOpened,  // the scan's open of the file resolved (the name is its name)
  kLook,    // a name is looked at (fstatat)
  kOpen,    // an existing name is opened
  kMake,    // a new name is made
  kRename,  // a name is renamed, or a name takes another's place
  kRemove,  // a name is removed
};
using NameHook = std::function<void(NameStep step, const std::string& name)>;

// Sets the hook (an empty one: none). Only while no other thread uses the
// file layer.
void SetNameHook(NameHook hook);

// The layer's call at each step.
void AtNameStep(NameStep step, const std::string& name);

}  // namespace sifter::common::fileio
