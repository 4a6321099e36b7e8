// Signature table, AutoLISP recognition and the dispatch kinds.
#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

#include <cstring>

namespace sifter::filetypes {

namespace {

std::map<uint16_t, std::vector<FILE_TYPE_MAGIC>> buildMagicMap() {
  struct Row {
    const char* name;
    int32_t type;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"OLE2 container", kKindOLE, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}},
      {"ZIP", kKindZIP, {0x50, 0x4B, 0x03, 0x04}},
      {"PDF", kKindPDF, {0x25, 0x50, 0x44, 0x46, 0x2D}},
      {"RTF", kKindRTF, {0x7B, 0x5C, 0x72, 0x74, 0x66}},
      // Header size 76, then the shell-link class identifier.
      {"LNK", kKindLNK, {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
  };
  std::map<uint16_t, std::vector<FILE_TYPE_MAGIC>> map;
  for (const Row& r : rows) {
    FILE_TYPE_MAGIC m;
    m.Name = r.name;
    m.Type = r.type;
    m.MagicBytes = r.bytes;
    uint16_t key = uint16_t(r.bytes[0] | (r.bytes[1] << 8));
    map[key].push_back(std::move(m));
  }
  return map;
}

constexpr size_t kWindow = 1024;

}  // namespace

const std::map<uint16_t, std::vector<FILE_TYPE_MAGIC>>& TypesMagicMap() {
  static const auto map = buildMagicMap();
  return map;
}

int32_t GetFileType(const scanclean::CONTEXT& ctx, bool versionCheck) {
  (void)versionCheck;  // every row applies to every engine version
  common::ByteView head = ctx.Head();
  common::ByteView window = head.size() <= kWindow ? head : head.first(kWindow);
  if (window.size() < 10) return kKindNone;
  uint16_t key = uint16_t(window[0] | (window[1] << 8));
  const auto& map = TypesMagicMap();
  auto rows = map.find(key);
  if (rows != map.end()) {
    for (const FILE_TYPE_MAGIC& row : rows->second) {
      if (row.MagicType != 0 || row.MagicBytes.size() < 4) continue;
      size_t end = size_t(row.Offset) + row.MagicBytes.size();
      if (end > kWindow || window.size() < end) continue;
      if (std::memcmp(window.data() + row.Offset, row.MagicBytes.data(), row.MagicBytes.size()) == 0)
        return row.Type;
    }
  }
  return GetFileTypeWithSuffix(ctx);
}

std::string LowerExtension(const std::string& path) {
  std::string p = common::SlashPath(path);
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return std::string();
  return common::ToLower(base.substr(dot));
}

int32_t GetFileTypeWithSuffix(const scanclean::CONTEXT& ctx) {
  return isAcadFile(LowerExtension(ctx.Filename), ctx.Head()) ? kKindACAD : kKindNone;
}

bool isAcadFile(const std::string& extension, common::ByteView head) {
  const std::string ext = common::ToLower(extension);
  if (ext != ".lsp" && ext != ".mnl") return false;
  const std::string text = common::ReplaceAll(common::AsString(head), "\r\n", "\n");
  static const char* const kKeywords[] = {"(defun ", "(defun\n", "(setq ",
                                          "(setq\n", "(setvar ", "(setvar\n"};
  std::vector<std::string> found;
  for (const char* k : kKeywords) {
    if (common::Contains(text, k)) {
      found.emplace_back(k);
      if (found.size() == 2) break;
    }
  }
  if (found.size() == 2) return true;
  if (found.size() == 1) return common::CountOccurrences(text, found[0]) > 5;
  return false;
}

}  // namespace sifter::filetypes
