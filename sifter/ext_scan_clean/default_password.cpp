// Encrypted workbooks that open with the default password: waits for the
// decryptor and the ZIP reader.
#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

std::string DefaultPasswordVirusName() { return std::string(); }

Result<scanclean::ACTION_RESULT> ScanXlsxDefaultPwd(scanclean::CONTEXT&, const olefile::OLEFILE* file) {
  if (!file) return Fail("ooxml object is nil");
  return scanclean::ACTION_RESULT();
}

}  // namespace sifter::ext_scan_clean
