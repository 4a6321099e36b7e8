// The per-kind cleaners: not built yet.
#include "core/core.h"

namespace sifter::core {

Error CleanACAD(scanclean::CONTEXT&, const scanclean::ACTION_RESULT&) {
  return Fail("clean function not implement");
}

}  // namespace sifter::core
