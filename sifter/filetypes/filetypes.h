// Package filetypes: what kind of file the engine holds.
//
// By a table of leading signatures, by looking into a ZIP file for the entry
// that makes it an Office Open XML package, and, for AutoLISP sources, by the
// extension and a few keywords of the head.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scanclean/scanclean.h"

namespace sifter::filetypes {

enum FileKind : int32_t {
  kKindNone = 0,
  kKindOLE = 1,
  kKindZIP = 2,
  kKindPDF = 3,
  kKindRTF = 4,
  kKindLNK = 6,
  kKindACAD = 7,
};

enum ZipSubType : int32_t {
  kZipOther = 0,
  kZipOOXML = 2001,
  kZipEncrypted = 2002,
};

// One signature row.
struct FILE_TYPE_MAGIC {
  int32_t MagicType = 0;  // 0: compare MagicBytes at Offset; other types never match
  int32_t Offset = 0;
  std::vector<uint8_t> MagicBytes;
  std::string MagicString;
  std::string Name;
  int32_t Type = 0;
  int32_t RequireMinVer = -1;
  int32_t RequireMaxVer = -1;
};

// The signature rows keyed by the first two signature bytes (little-endian).
const std::map<uint16_t, std::vector<FILE_TYPE_MAGIC>>& TypesMagicMap();

// The kind of the file whose first bytes are ctx.BaseBuff.
int32_t GetFileType(const scanclean::CONTEXT& ctx, bool versionCheck);
// 2001, 2002 or 0 for the ZIP file open in ctx.Reader (0 without one).
int32_t GetZIPSubType(const scanclean::CONTEXT& ctx);
// The bytes of an AutoLISP source read and matched at a time, and looked at
// for its keywords from its start.
inline constexpr int64_t kAcadWindow = 10240;
// 7 when the extension and the first window (kAcadWindow bytes, read from
// ctx.Reader where the head is shorter) make an AutoLISP source, else 0.
int32_t GetFileTypeWithSuffix(const scanclean::CONTEXT& ctx);
// True for ".lsp" and ".mnl" when the first kAcadWindow bytes of `head`,
// past their leading blanks and comments, hold two of the keywords, or one
// more than 5 times.
bool isAcadFile(const std::string& extension, common::ByteView head);
// The lower-cased extension of the last path element, dot included ("" when none).
std::string LowerExtension(const std::string& path);

}  // namespace sifter::filetypes
