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

// Field by field, each directly after the previous one.
template <class T>
Error field(common::ByteReader& r, T& out) {
  if constexpr (sizeof(T) == 2) {
    auto v = r.ReadU16();
    if (!v) return v.error();
    out = *v;
  } else {
    auto v = r.ReadU32();
    if (!v) return v.error();
    out = *v;
  }
  return NoError();
}

Result<ZipLocalFileHdr> decodeLocal(common::ByteView b) {
  common::ByteReader r(b);
  ZipLocalFileHdr h;
  for (Error e : {field(r, h.Signature), field(r, h.Version), field(r, h.Bitflag),
                  field(r, h.CompressMode), field(r, h.MtTime), field(r, h.MtDate),
                  field(r, h.Crc32), field(r, h.CompressedSize), field(r, h.UncompressedSize),
                  field(r, h.FilenameLen), field(r, h.ExtFieldLen)})
    if (e) return e;
  return h;
}

Result<directoryEntryHeader> decodeDirectory(common::ByteView b) {
  common::ByteReader r(b);
  directoryEntryHeader h;
  for (Error e : {field(r, h.Signature), field(r, h.VersionMade), field(r, h.VersionExtract),
                  field(r, h.Bitflag), field(r, h.CompressionMode), field(r, h.LstmodiTime),
                  field(r, h.LstmodiDate), field(r, h.Crc32), field(r, h.CompressedSize),
                  field(r, h.UncompressSized), field(r, h.FilenameLen), field(r, h.ExtLen),
                  field(r, h.CommentLen), field(r, h.DiskNumStart), field(r, h.InternalAttr),
                  field(r, h.ExtAttr), field(r, h.RvaOffset)})
    if (e) return e;
  return h;
}

}  // namespace

Result<std::optional<ZipRepairedInfo>> repairZip(common::ReaderAt& source, int64_t size) {
  uint8_t sig[4];
  if (Error e = readFullAt(source, 0, sig, sizeof(sig))) return e;
  if (common::LE32(sig) != kFileHeaderSignature) return std::optional<ZipRepairedInfo>();

  // Every step moves at least one header length on, so the walk ends.
  int64_t dirStart = -1;
  int64_t offset = 0;
  while (offset < size - int64_t(kDirectoryEndLen)) {
    uint8_t buf[kFileHeaderLen];
    if (Error e = readFullAt(source, offset, buf, sizeof(buf))) return e;
    auto h = decodeLocal(common::ByteView(buf, sizeof(buf)));
    if (!h) return h.error();
    if (h->Signature == kDirectoryHeaderSignature) {
      dirStart = offset;
      break;
    }
    if (h->Signature != kFileHeaderSignature) return Fail("invalid zip Signature");
    int64_t next = offset + int64_t(kFileHeaderLen) + h->FilenameLen + h->ExtFieldLen + int64_t(h->CompressedSize);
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
    if (readFullAt(source, pos, buf, sizeof(buf))) break;
    auto h = decodeDirectory(common::ByteView(buf, sizeof(buf)));
    if (!h) return h.error();
    if (h->Signature != kDirectoryHeaderSignature) break;
    int64_t end = pos + int64_t(kDirectoryHeaderLen) + h->FilenameLen + h->ExtLen + h->CommentLen;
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
