// The VBA auto-run heuristic and the Word 6/7 macro detector.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <cstring>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

// The heuristic's name is kept scrambled: RC4 under this key.
constexpr uint8_t kNameKey[8] = {0x51, 0x75, 0x69, 0x6C, 0x6C, 0x6F, 0x6E, 0x21};
constexpr uint8_t kNameCipher[20] = {0x52, 0xCD, 0x8C, 0x2A, 0x3B, 0xB5, 0x59, 0x61, 0xC2, 0x63,
                                     0xF0, 0x83, 0x21, 0xAF, 0xAD, 0xDE, 0xD9, 0xA6, 0x3C, 0x15};

constexpr size_t kMinHeuristicText = 20;
constexpr uint16_t kWord7Magic = 0xA5DC;
constexpr uint16_t kWord7AltMagic = 0xA699;
constexpr int64_t kMinWordStream = 1024;
// The two 32-bit fields of the file information block that record macro data.
constexpr int64_t kMacroFieldsAt = 280;
constexpr int64_t kMacroFieldsLen = 8;

const char kWord7Name[] = "MSWord.Unknown.w97.A";

// The file offset of byte `pos` of a stream, through its sector table.
bool streamByteOffset(const olefile::STREAMOFFSETTABLE& t, int64_t pos, int64_t* at) {
  if (t.SectorSize <= 0 || pos < 0) return false;
  size_t sector = size_t(pos / t.SectorSize);
  if (sector >= t.OffsetTable.size()) return false;
  *at = t.OffsetTable[sector] + pos % t.SectorSize;
  return true;
}

}  // namespace

std::string HeuristicVirusName() {
  RC4_KEY key;
  RC4_set_key(&key, int(sizeof kNameKey), kNameKey);
  unsigned char out[sizeof kNameCipher];
  RC4(&key, sizeof kNameCipher, kNameCipher, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

scanclean::ACTION_RESULT ScanHeuristicVBA(std::string_view code) {
  scanclean::ACTION_RESULT r;
  if (code.size() < kMinHeuristicText) return r;
  if (!common::HasVBAAutoRunKeys(code)) return r;
  r.ExtendVirusID = scanclean::kFinderHeuristic;
  r.VirusName = HeuristicVirusName();
  return r;
}

Result<scanclean::ACTION_RESULT> ScanWord7Macro(scanclean::CONTEXT& ctx, const olefile::OLEFILE& file) {
  if (file.DocumentSignStreamDirs.empty()) return Fail("missing WordDocument stream");
  const olefile::DirectoryRef& main = file.DocumentSignStreamDirs.front();
  auto table = file.GetStreamOffsetTable(*main);
  if (!table) return table.error();
  // The magic number is the stream's first field.
  uint8_t magic[2];
  const int64_t first = table->OffsetTable.front();
  if (first >= 0 && first + 2 <= int64_t(file.Data.size())) {
    std::memcpy(magic, file.Data.data() + first, 2);
  } else {
    common::ReaderAt* reader = file.Reader ? file.Reader : ctx.Reader.get();
    if (!reader) return Fail("skip not word7 signature");
    auto n = reader->ReadAt(first, magic, 2);
    if (!n) return n.error();
    if (*n < 2) return Fail("skip not word7 signature");
  }
  const uint16_t m = common::LE16(magic);
  if (m > kWord7Magic && m != kWord7AltMagic) return Fail("skip not word7 signature");

  std::optional<common::Bytes> stream = file.GetStream(main->Index);
  if (!stream || int64_t(stream->size()) < kMinWordStream) return Fail("not match size");
  scanclean::ACTION_RESULT r;
  if (common::LE32(stream->data() + kMacroFieldsAt) != 0 && common::LE32(stream->data() + kMacroFieldsAt + 4) != 0) {
    r.ExtendVirusID = scanclean::kFinderWord7Macro;
    r.VirusName = kWord7Name;
  }
  return r;
}

Error CleanWord7Macro(olefile::OLEFILE& file) {
  if (file.DocumentSignStreamDirs.empty()) return Fail("missing WordDocument stream");
  auto table = file.GetStreamOffsetTable(*file.DocumentSignStreamDirs.front());
  if (!table) return table.error();
  if (table->OffsetTable.empty()) return Fail("not match size");
  // Stream bytes 280 to 287 may lie in two sectors, and in mini sectors for
  // a short stream: each is placed through the stream's own sector table.
  int64_t at[kMacroFieldsLen];
  for (int64_t i = 0; i < kMacroFieldsLen; ++i) {
    if (!streamByteOffset(*table, kMacroFieldsAt + i, &at[i]) || at[i] < 0 ||
        at[i] >= int64_t(file.Data.size()))
      return Fail("not match size");
  }
  for (int64_t i = 0; i < kMacroFieldsLen; ++i) file.Data[size_t(at[i])] = 0;
  return NoError();
}

}  // namespace sifter::ext_scan_clean
