// Signature table, AutoLISP recognition and the dispatch kinds.
#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sifter::filetypes {

namespace {

// Each row goes under a key made from its first two signature bytes, so a lookup compares just the
// rows that can match. Rows sharing a key keep the table's order, and GetFileType returns the
// first that fits. A new row needs at least two bytes here, and four to be compared there.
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
    // Offset and MagicType keep their default of 0, which GetFileType reads as a plain byte
    // comparison at the start of the file.
    FILE_TYPE_MAGIC m;
    m.Name = r.name;
    m.Type = r.type;
    m.MagicBytes = r.bytes;
    // The low byte comes first: ZIP's 0x50, 0x4B gives 0x4B50. GetFileType must build its key the
    // same way, or no row would be found.
    uint16_t key = uint16_t(r.bytes[0] | (r.bytes[1] << 8));
    map[key].push_back(std::move(m));
  }
  return map;
}

constexpr size_t kWindow = 1024;

}  // namespace

const std::map<uint16_t, std::vector<FILE_TYPE_MAGIC>>& TypesMagicMap() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const auto map = buildMagicMap();
  return map;
}

int32_t GetFileType(const scanclean::CONTEXT& ctx, bool versionCheck) {
  (void)versionCheck;  // every row applies to every engine version
  common::ByteView head = ctx.Head();
  common::ByteView window = head.size() <= kWindow ? head : head.first(kWindow);
  // This return comes before the extension test too, so a nine-byte ".lsp" file is kKindNone
  // whatever it holds. It also makes the two-byte key below readable.
  if (window.size() < 10) return kKindNone;
  uint16_t key = uint16_t(window[0] | (window[1] << 8));
  const auto& map = TypesMagicMap();
  auto rows = map.find(key);
  if (rows != map.end()) {
    for (const FILE_TYPE_MAGIC& row : rows->second) {
      if (row.MagicType != 0 || row.MagicBytes.size() < 4) continue;
      size_t end = size_t(row.Offset) + row.MagicBytes.size();
      // A signature longer than the head is passed over, not compared in part: with 12 bytes, the
      // 20-byte LNK row is skipped and the extension decides.
      if (end > kWindow || window.size() < end) continue;
      if (std::memcmp(window.data() + row.Offset, row.MagicBytes.data(), row.MagicBytes.size()) == 0)
        return row.Type;
    }
  }
  return GetFileTypeWithSuffix(ctx);
}

// The dot is searched for in the last path element alone, so "/a.lsp/readme" gives "". The last
// dot counts: "x.lsp.bak" gives ".bak", and a bare ".lsp" is itself an extension.
std::string LowerExtension(const std::string& path) {
  std::string p = common::WorkingPath(path);
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return std::string();
  return common::ToLower(base.substr(dot));
}

int32_t GetFileTypeWithSuffix(const scanclean::CONTEXT& ctx) {
  const std::string ext = LowerExtension(ctx.Filename);
  const common::ByteView head = ctx.Head();
  // The keywords may stand anywhere in the first window the AutoLISP scan
  // reads, which the scan's head of 4 KiB does not hold whole.
  const size_t window = size_t(std::min<int64_t>(ctx.FileSize, kAcadWindow));
  // The file is read again just for the two AutoLISP extensions, and just when the head falls
  // short. A 3,000-byte file with all its bytes in the head needs no read; a 20,000-byte one with
  // a 4,096-byte head has its first 10,240 read.
  if (head.size() >= window || !ctx.Reader || (ext != ".lsp" && ext != ".mnl"))
    return isAcadFile(ext, head) ? kKindACAD : kKindNone;
  std::vector<uint8_t> first(window);
  auto n = ctx.Reader->ReadAt(0, first.data(), first.size());
  // A failed read is noted, and the shorter head still gets its chance to show the keywords.
  if (!n) {
    common::NoteInternalFailure("read " + ctx.Filename + ": " + n.errorText());
    return isAcadFile(ext, head) ? kKindACAD : kKindNone;
  }
  // The view ends at the count read, so the zero bytes left after a short read are not searched.
  return isAcadFile(ext, common::ByteView(first.data(), *n)) ? kKindACAD : kKindNone;
}

namespace {

// Where the text after the leading blanks and comments (";" to the line
// end, ";|" to "|;") begins.
size_t afterLeadingComments(std::string_view text) {
  size_t at = 0;
  // Each pass either moves forward or stops the loop. Text made up wholly of blanks and comments
  // gives text.size(), which leaves the caller an empty string.
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      ++at;
    } else if (c == ';' && at + 1 < text.size() && text[at + 1] == '|') {
      // The search starts past the opening pair, so the bar in ";|;" can't serve as the closing
      // one too. An unclosed block swallows the rest of the text.
      const size_t close = text.find("|;", at + 2);
      at = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == ';') {
      const size_t line = text.find('\n', at);
      at = line == std::string_view::npos ? text.size() : line + 1;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

bool isAcadFile(const std::string& extension, common::ByteView head) {
  const std::string ext = common::ToLower(extension);
  if (ext != ".lsp" && ext != ".mnl") return false;
  // The keywords are looked for in the first window, after its leading
  // blanks and comments: a banner of any length in front of the code.
  const std::string window = common::AsString(head.first(std::min(head.size(), size_t(kAcadWindow))));
  // With line ends made uniform, "(defun\r\n" matches the keyword "(defun\n".
  const std::string text = common::ReplaceAll(window.substr(afterLeadingComments(window)), "\r\n", "\n");
  static const char* const kKeywords[] = {"(defun ", "(defun\n", "(setq ",
                                          "(setq\n", "(setvar ", "(setvar\n"};
  std::vector<std::string> found;
  for (const char* k : kKeywords) {
    // Each spelling counts as its own keyword, so "(setq " and "(setq\n" together make the two
    // that are needed.
    if (common::Contains(text, k)) {
      found.emplace_back(k);
      if (found.size() == 2) break;
    }
  }
  if (found.size() == 2) return true;
  // A single keyword must occur at least six times: six "(setq " lines pass, five don't.
  if (found.size() == 1) return common::CountOccurrences(text, found[0]) > 5;
  return false;
}

}  // namespace sifter::filetypes
