// Workbook streams from the fuzzer: the macro-sheet test, the controls' names,
// the record walk and the in-place clean must stay inside the stream whatever it holds.
#include <cstdint>
#include <cstring>

#include "excel/excel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sifter;
  (void)excel::MiniHasMacroSheets(common::ByteView(data, size));
  (void)excel::ControlNames(common::ByteView(data, size));
  auto wb = excel::ParseWorkbook(common::Bytes(data, data + size));
  if (!wb) return 0;
  const size_t before = wb->WorkBookData.size();
  std::vector<std::string> general = {":CLEAN_GENERAL"};
  (void)excel::CleanMacroSheet(&*wb, nullptr, &general, true);
  if (wb->WorkBookData.size() != before) __builtin_trap();  // a clean never changes the length
  return 0;
}
