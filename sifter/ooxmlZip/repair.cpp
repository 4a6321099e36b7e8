// The repair of an archive whose end record is missing or unreadable: walk
// the local headers from the start to the central directory, then count the
// directory headers that are whole, and rebuild the end record from that.
// It needs every local header before the directory to be intact and to carry
// its compressed size; the first one that is not fails the repair.
#include "ooxmlZip/zipinternal.h"

namespace sifter::ooxmlZip {

namespace {

struct ZipLocalFileHdr {
  uint32_t Signature = 0;
  uint16_t Version = 0;
  uint16_t Bitflag = 0;
  uint16_t CompressMode = 0;
  uint16_t MtTime = 0;
  uint16_t MtDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FilenameLen = 0;
  uint16_t ExtFieldLen = 0;
};

struct directoryEntryHeader {
  uint32_t Signature = 0;
  uint16_t VersionMade = 0;
  uint16_t VersionExtract = 0;
  uint16_t Bitflag = 0;
  uint16_t CompressionMode = 0;
  uint16_t LstmodiTime = 0;
  uint16_t LstmodiDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressSized = 0;
  uint16_t FilenameLen = 0;
  uint16_t ExtLen = 0;
  uint16_t CommentLen = 0;
  uint16_t DiskNumStart = 0;
  uint16_t InternalAttr = 0;
  uint32_t ExtAttr = 0;
  uint32_t RvaOffset = 0;
};

// Field by field, each directly after the previous one, from a record read
// whole.
struct Fields {
  const uint8_t* p;
  void operator()(uint16_t& out) {
    out = common::LE16(p);
    p += 2;
  }
  void operator()(uint32_t& out) {
    out = common::LE32(p);
    p += 4;
  }
};

ZipLocalFileHdr decodeLocal(const uint8_t (&b)[kFileHeaderLen]) {
  Fields f{b};
  ZipLocalFileHdr h;
  f(h.Signature), f(h.Version), f(h.Bitflag), f(h.CompressMode), f(h.MtTime), f(h.MtDate), f(h.Crc32),
      f(h.CompressedSize), f(h.UncompressedSize), f(h.FilenameLen), f(h.ExtFieldLen);
  return h;
}

directoryEntryHeader decodeDirectory(const uint8_t (&b)[kDirectoryHeaderLen]) {
  Fields f{b};
  directoryEntryHeader h;
  f(h.Signature), f(h.VersionMade), f(h.VersionExtract), f(h.Bitflag), f(h.CompressionMode), f(h.LstmodiTime),
      f(h.LstmodiDate), f(h.Crc32), f(h.CompressedSize), f(h.UncompressSized), f(h.FilenameLen), f(h.ExtLen),
      f(h.CommentLen), f(h.DiskNumStart), f(h.InternalAttr), f(h.ExtAttr), f(h.RvaOffset);
  return h;
}

}  // namespace

Result<std::optional<ZipRepairedInfo>> repairZip(common::ReaderAt& source, int64_t size) {
  uint8_t sig[4];
  if (Error e = readFullAt(source, 0, sig, sizeof(sig))) return e;
  if (common::LE32(sig) != kFileHeaderSignature) return std::optional<ZipRepairedInfo>();

  // Every step moves at least one header length on, so the walk ends. The
  // headers are read through a window of the source, so that a walk over
  // thousands of empty members costs a read per window, not per header.
  WindowedReader window(source, size);
  int64_t dirStart = -1;
  int64_t offset = 0;
  while (offset < size - int64_t(kDirectoryEndLen)) {
    uint8_t buf[kFileHeaderLen];
    if (Error e = window.ReadFullAt(offset, buf, sizeof(buf))) return e;
    const ZipLocalFileHdr h = decodeLocal(buf);
    if (h.Signature == kDirectoryHeaderSignature) {
      dirStart = offset;
      break;
    }
    if (h.Signature != kFileHeaderSignature) return Fail("invalid zip Signature");
    int64_t next = offset + int64_t(kFileHeaderLen) + h.FilenameLen + h.ExtFieldLen + int64_t(h.CompressedSize);
    if (next >= size) return Fail("invalid zip body size");
    offset = next;
  }
  if (dirStart < 0) return Fail("not found directory header offset");

  // The end record counts directory records in 16 bits.
  int64_t pos = dirStart;
  uint32_t count = 0;
  while (pos < size && count < 65535) {
    uint8_t buf[kDirectoryHeaderLen];
    // A short or failed read ends the directory here; it is no error of the repair.
    if (window.ReadFullAt(pos, buf, sizeof(buf))) break;
    const directoryEntryHeader h = decodeDirectory(buf);
    if (h.Signature != kDirectoryHeaderSignature) break;
    int64_t end = pos + int64_t(kDirectoryHeaderLen) + h.FilenameLen + h.ExtLen + h.CommentLen;
    if (end > size) break;
    ++count;
    pos = end;
  }

  ZipRepairedInfo info;
  info.endDirectory.Signature = kDirectoryEndSignature;
  info.endDirectory.TotalNumDir = uint16_t(count);
  info.endDirectory.DirectoryHdrSize = uint32_t(pos - dirStart);
  info.endDirectory.DirectoryHdrOffset = uint32_t(dirStart);
  info.WriteOffset = pos;
  return std::optional<ZipRepairedInfo>(info);
}

}  // namespace sifter::ooxmlZip
