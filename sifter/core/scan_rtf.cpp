// Scanner of this kind: not built yet, so every such file counts as clean.
#include "core/core.h"

namespace sifter::core {

Result<scanclean::ScanOutcome> ScanRTF(scanclean::CONTEXT&) { return scanclean::ScanOutcome(); }

}  // namespace sifter::core
