// The ZIP subtype test: waits for the ZIP package reader, so every ZIP file
// is "other" for now.
#include "filetypes/filetypes.h"

namespace sifter::filetypes {

int32_t GetZIPSubType(const scanclean::CONTEXT&) { return kZipOther; }

}  // namespace sifter::filetypes
