// The compound-file detectors on arbitrary bytes: the Word 6/7 test and the
// default-password workbook test as the scanner runs them (head in memory,
// the rest by position), the Word 6/7 clean over the whole buffer, and the
// text and whole-file tests on the raw bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "ext_scan_clean/ext_scan_clean.h"
#include "office_crypto/office_crypto.h"
#include "olefile/olefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sifter;
  // Spin counts of an encrypted workbook up to what Office writes: one of
  // the format's ten million costs seconds, however small the input.
  static const bool limited = [] {
    office_crypto::SetMaxSpinCount(100000);
    return true;
  }();
  (void)limited;
  common::ByteView all(data, size);
  (void)ext_scan_clean::ScanHeuristicVBA(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)ext_scan_clean::ScanFullEncodeSign(all);

  common::Bytes head(data, data + std::min<size_t>(size, 4096));
  common::MemoryReaderAt reader(all);
  scanclean::CONTEXT ctx;
  try {
    if (auto ole = olefile::NewOLEFile(std::span<uint8_t>(head), &reader, int64_t(size), false)) {
      if (ole->DocumentType == olefile::kDocWord) (void)ext_scan_clean::ScanWord7Macro(ctx, *ole);
      (void)ext_scan_clean::ScanXlsxDefaultPwd(ctx, &*ole);
    }
    common::Bytes whole(data, data + size);
    if (auto ole = olefile::NewOLEFile(std::span<uint8_t>(whole), nullptr, int64_t(size), false)) {
      if (ole->DocumentType == olefile::kDocWord) {
        (void)ext_scan_clean::ScanWord7Macro(ctx, *ole);
        (void)ext_scan_clean::CleanWord7Macro(*ole);
      }
    }
  } catch (const std::bad_alloc&) {
    // The scanner's caller turns this into a failed scan.
  }
  return 0;
}
