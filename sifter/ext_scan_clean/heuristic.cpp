// The VBA auto-run heuristic and the Word 6/7 macro detector.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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

// The macro table of a Word 6/7 document, read as Word reads it: a start
// marker, then records, each led by its id, up to the end marker. Only the
// macro information record says whether the table holds a macro; the others
// (key maps, menus, the macros' external and internal names) are stepped
// over by their counts. Word writes the table of a document without macros
// as the two markers alone.
struct MacroTable {
  bool macro = false;
  std::string unread;  // why the table could not be read to its end marker
};

MacroTable readMacroTable(common::ByteView table) {
  MacroTable t;
  size_t pos = 0;
  auto cut = [&](const std::string& what) {
    t.unread = what + " at byte " + std::to_string(pos) + " of " + std::to_string(table.size());
    return t;
  };
  auto has = [&](size_t n) { return table.size() - pos >= n; };
  auto u8 = [&] { return table[pos++]; };
  auto u16 = [&] {
    const uint16_t v = common::LE16(table.data() + pos);
    pos += 2;
    return v;
  };
  // Steps over n bytes, false when fewer remain.
  auto skip = [&](size_t n) {
    if (!has(n)) return false;
    pos += n;
    return true;
  };
  if (!has(1) || u8() != 0xFF) return cut("no start marker");
  while (true) {
    if (!has(1)) return cut("cut short before its end marker");
    const size_t at = pos;
    const uint8_t id = u8();
    bool ok = true;
    switch (id) {
      case 0x40:
        return t;
      case 0x01: {  // macro information: a count, then 24 bytes a macro
        ok = has(2);
        if (!ok) break;
        const uint16_t count = u16();
        ok = skip(size_t(count) * 24);
        if (ok && count > 0) {
          t.macro = true;
          return t;
        }
        break;
      }
      case 0x03: {  // key maps: 14 bytes each, then a list of 4-byte entries
        ok = has(1) && skip(size_t(u8()) * 14) && has(1);
        if (!ok) break;
        size_t more = u8();
        if (more == 0 && has(2) && table[pos] == 0x02) {
          more = table[pos + 1];
          pos += 2;
        }
        if (more > 0) ok = skip(more * 4 + 1);
        break;
      }
      case 0x05:  // menu entries, 12 bytes each
        ok = has(2) && skip(size_t(u16()) * 12);
        break;
      case 0x10: {  // external names: a byte count, then counted strings each with a 16-bit reference
        ok = has(2);
        if (!ok) break;
        uint16_t size = u16();
        const bool wide = size == 0xFFFF;
        if (wide) {
          ok = has(2);
          if (!ok) break;
          size = u16();
        }
        const size_t end = pos + size;
        while (ok && pos < end) {
          ok = has(1);
          if (!ok) break;
          const size_t length = u8();
          ok = skip((wide ? 2 * length + 1 : length) + 2);
        }
        break;
      }
      case 0x11: {  // internal names: a count, then an id, a counted string and one byte each
        ok = has(2);
        for (uint16_t n = ok ? u16() : 0; ok && n > 0; --n) ok = skip(2) && has(1) && skip(size_t(u8()) + 1);
        break;
      }
      default: {
        pos = at;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", id);
        return cut(std::string("a record of id ") + hex + " that Word 6 does not write");
      }
    }
    if (!ok) {
      pos = at;
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", id);
      return cut(std::string("its record of id ") + hex + " cut short");
    }
  }
}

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
  const uint32_t offset = common::LE32(stream->data() + kMacroFieldsAt);
  const uint32_t length = common::LE32(stream->data() + kMacroFieldsAt + 4);
  if (offset == 0 || length == 0) return r;
  // The table as far as the stream holds it: one cut short by the stream's
  // end cannot be read to its end marker.
  const common::ByteView whole = common::View(*stream);
  const common::ByteView macros =
      offset >= whole.size() ? common::ByteView() : whole.subspan(offset, std::min<size_t>(length, whole.size() - offset));
  const MacroTable read = readMacroTable(macros);
  if (!read.unread.empty()) {
    // Whether Word would run a macro from it is not known: never clean.
    common::NoteScanCut("the macro table of the Word 6/7 document (" + std::to_string(length) + " bytes at " +
                        std::to_string(offset) + " of its WordDocument stream) was not read: " + read.unread);
    return r;
  }
  if (read.macro) {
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
