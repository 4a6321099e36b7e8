// The shell link reader: header, the order of the sections, LinkInfo,
// StringData, the NUL-terminated string readers and the cut of the ExtraData
// section into blocks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "linkshell/linkshell.h"

namespace sifter::linkshell {

namespace {

constexpr size_t kHeaderSize = 76;
constexpr size_t kMaxString = 4096;

void backUp(ByteReader& r, size_t n) { r.Seek(r.Pos() - n); }

ShellLinkHeader decodeHeader(const uint8_t* p) {
  ShellLinkHeader h;
  h.HeaderSize = common::LE32(p);
  std::memcpy(h.LinkCLSID.data(), p + 4, 16);
  h.LinkFlags = common::LE32(p + 20);
  h.FileAttributes = common::LE32(p + 24);
  h.CreationTime = common::LE64(p + 28);
  h.AccessTime = common::LE64(p + 36);
  h.WriteTime = common::LE64(p + 44);
  h.FileSize = common::LE32(p + 52);
  h.IconIndex = int32_t(common::LE32(p + 56));
  h.ShowCommand = common::LE32(p + 60);
  h.HotKey.LowByte = p[64];
  h.HotKey.HighByte = p[65];
  h.Reserved1 = common::LE16(p + 66);
  h.Reserved2 = common::LE32(p + 68);
  h.Reserved3 = common::LE32(p + 72);
  return h;
}

// The bytes the parse holds: those of the file from `base` on, at most
// `window` of them (and at least the `known` ones, which are the file's
// from `base` on and are not read again). A short read leaves the rest zero.
Result<Bytes> readWindow(ByteView known, common::ReaderAt& file, int64_t base, int64_t size, int64_t window) {
  const size_t total = size_t(std::clamp<int64_t>(size - base, 0, std::max<int64_t>(window, 0)));
  Bytes buf(std::max(total, known.size()), 0);
  if (!known.empty()) std::memcpy(buf.data(), known.data(), known.size());
  size_t have = known.size();
  while (have < buf.size()) {
    auto n = file.ReadAt(base + int64_t(have), buf.data() + have, buf.size() - have);
    if (!n) return n.error();
    if (*n == 0) break;
    have += *n;
  }
  return buf;
}

}  // namespace

namespace {

// The two readers with their bound as a parameter: the strings of shell
// items and blocks hold at most kMaxString bytes, those of the LinkInfo as
// many as the LinkInfo's own bytes hold.
Result<NullTerminatedString> byteString(ByteReader& r, size_t maxBytes) {
  NullTerminatedString s;
  const ByteView rest = r.Rest();
  const void* nul = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
  const size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - rest.data()) : rest.size();
  if (length >= maxBytes && (nul || length > maxBytes)) {
    r.Seek(r.Pos() + maxBytes);
    return Fail("getNullTerminatedString size > 4096");
  }
  s.Text.assign(reinterpret_cast<const char*>(rest.data()), length);
  r.Seek(r.Pos() + length + (nul ? 1 : 0));
  s.Count = nul ? int64_t(length) + 1 : std::max<int64_t>(1, int64_t(length));
  return s;
}

Result<NullTerminatedString> unicodeString(ByteReader& r, size_t maxBytes) {
  NullTerminatedString s;
  while (r.Remaining() >= 2) {
    if (s.Text.size() >= maxBytes) return Fail("getUnicodeNullTerminatedString size > 4096");
    uint16_t unit = *r.ReadU16();
    if (unit == 0) {
      s.Count = int64_t(s.Text.size()) + 2;
      return s;
    }
    s.Text.push_back(char(unit & 0xFF));
    s.Text.push_back(char(unit >> 8));
  }
  s.Count = int64_t(s.Text.size());
  return s;
}

// The LinkInfo's strings end where its bytes end; no fixed bound applies.
Result<NullTerminatedString> linkInfoString(ByteReader& r) { return byteString(r, SIZE_MAX); }
Result<NullTerminatedString> linkInfoUnicodeString(ByteReader& r) { return unicodeString(r, SIZE_MAX); }

}  // namespace

Result<NullTerminatedString> getNullTerminatedString(ByteReader& r) { return byteString(r, kMaxString); }

Result<NullTerminatedString> getUnicodeNullTerminatedString(ByteReader& r) {
  return unicodeString(r, kMaxString);
}

namespace {

std::string hexOffset(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Places the cursor at a part's offset `at`, which must lie after the
// `fixed` bytes of the record that gives it and inside the bytes held.
Error seekPart(ByteReader& r, uint64_t at, uint64_t fixed) {
  if (at < fixed) return Fail("its offset " + hexOffset(at) + " lies inside the header");
  if (at >= r.Size())
    return Fail("its offset " + hexOffset(at) + " lies beyond the " + std::to_string(r.Size()) + " bytes read");
  r.Seek(size_t(at));
  return NoError();
}

// A string at `at`, or the note of why it could not be read.
Result<NullTerminatedString> linkInfoStringAt(ByteReader& r, uint64_t at, uint64_t fixed, bool unicode) {
  if (Error e = seekPart(r, at, fixed)) return e;
  return unicode ? linkInfoUnicodeString(r) : linkInfoString(r);
}

}  // namespace

Error LinkInfoObject::parseVolumeID(uint64_t at) {
  ByteReader& r = LinkInfoReader;
  if (Error e = seekPart(r, at, 0)) return e;
  const size_t first = r.Pos();
  uint8_t fixed[16];
  if (Error e = r.ReadFull(fixed, sizeof fixed)) return e;
  linkshell::VolumeID v;
  v.FixedFields.VolumeIDSize = common::LE32(fixed);
  v.FixedFields.DriveType = common::LE32(fixed + 4);
  v.FixedFields.DriveSerialNumber = common::LE32(fixed + 8);
  v.FixedFields.VolumeLabelOffset = common::LE32(fixed + 12);
  const bool unicodeLabel = v.FixedFields.VolumeLabelOffset == 0x14;
  int64_t length = int64_t(v.FixedFields.VolumeIDSize) - 16;
  if (unicodeLabel) {
    auto off = r.ReadU32();
    if (!off) return off.error();
    v.VolumeLabelOffsetUnicode = *off;
    length -= 4;
  }
  if (length < 0) return Fail("invalid VolumeIDSize");
  const size_t dataAt = r.Pos() - first;
  auto data = r.Take(size_t(std::min<int64_t>(length, int64_t(r.Remaining()))));
  if (!data) return data.error();
  v.Data = std::move(*data);
  // The label lies at its own offset, inside the volume's data.
  const uint64_t labelAt = unicodeLabel ? v.VolumeLabelOffsetUnicode : v.FixedFields.VolumeLabelOffset;
  if (labelAt < dataAt || labelAt - dataAt > v.Data.size()) {
    LinkInfo.Unread.push_back("VolumeID label: its offset " + hexOffset(labelAt) + " lies outside the volume's " +
                              std::to_string(dataAt + v.Data.size()) + " bytes");
  } else {
    const ByteView label = common::View(v.Data).subspan(size_t(labelAt - dataAt));
    if (unicodeLabel) {
      auto text = common::Unicode2String(label);
      if (text) v.VolumeLabel = std::move(*text);
    } else {
      v.VolumeLabel = common::AsString(label);
    }
  }
  LinkInfo.VolumeID = std::move(v);
  return NoError();
}

Error LinkInfoObject::parseNetworkRelativeLink(uint64_t at) {
  ByteReader& r = LinkInfoReader;
  if (Error e = seekPart(r, at, 0)) return e;
  uint8_t fixed[20];
  if (Error e = r.ReadFull(fixed, sizeof fixed)) return e;
  linkshell::CommonNetworkRelativeLink n;
  n.FixedFields.CbSize = common::LE32(fixed);
  n.FixedFields.Flags = common::LE32(fixed + 4);
  n.FixedFields.NetNameOffset = common::LE32(fixed + 8);
  n.FixedFields.DeviceNameOffset = common::LE32(fixed + 12);
  n.FixedFields.NetworkProviderType = common::LE32(fixed + 16);
  const bool hasDevice = (n.FixedFields.Flags & 0x1) && n.FixedFields.DeviceNameOffset != 0;
  const int32_t netOffset = int32_t(n.FixedFields.NetNameOffset);
  uint64_t fixedSize = sizeof fixed;
  if (netOffset >= 24) {
    auto u = r.ReadU32();
    if (!u) return u.error();
    n.NetNameOffsetUnicode = *u;
    fixedSize += 4;
  }
  if (netOffset >= 28) {
    auto u = r.ReadU32();
    if (!u) return u.error();
    n.DeviceNameOffsetUnicode = *u;
    fixedSize += 4;
  }
  // Each name at its offset from the record's first byte.
  struct Name {
    bool present;
    uint32_t offset;
    bool unicode;
    std::string* text;
    const char* what;
  } names[] = {
      {n.FixedFields.NetNameOffset != 0, n.FixedFields.NetNameOffset, false, &n.NetName, "NetName"},
      {hasDevice, n.FixedFields.DeviceNameOffset, false, &n.DeviceName, "DeviceName"},
      {n.NetNameOffsetUnicode != 0, n.NetNameOffsetUnicode, true, &n.NetNameUnicode, "NetNameUnicode"},
      {n.DeviceNameOffsetUnicode != 0, n.DeviceNameOffsetUnicode, true, &n.DeviceNameUnicode, "DeviceNameUnicode"},
  };
  for (const Name& name : names) {
    if (!name.present) continue;
    auto s = linkInfoStringAt(r, at + name.offset, at + fixedSize, name.unicode);
    if (s) *name.text = std::move(s->Text);
    else LinkInfo.Unread.push_back(std::string("CommonNetworkRelativeLink ") + name.what + ": " + s.errorText());
  }
  LinkInfo.CommonNetworkRelativeLink = std::move(n);
  return NoError();
}

LinkInfo parseLinkInfo(ByteReader& r) {
  LinkInfoObject obj(r.Rest());
  r.Seek(r.Size());
  ByteReader& c = obj.LinkInfoReader;
  linkshell::LinkInfo& info = obj.LinkInfo;
  uint8_t fixed[28];
  if (Error e = c.ReadFull(fixed, sizeof fixed)) {
    info.Unread.push_back("header: " + e.text());
    return std::move(info);
  }
  LinkInfoFixFields& f = info.LinkInfoFixFields;
  f.LinkInfoSize = common::LE32(fixed);
  f.LinkInfoHeaderSize = common::LE32(fixed + 4);
  f.LinkInfoFlags = common::LE32(fixed + 8);
  f.VolumeIDOffset = common::LE32(fixed + 12);
  f.LocalBasePathOffset = common::LE32(fixed + 16);
  f.CommonNetworkRelativeLinkOffset = common::LE32(fixed + 20);
  f.CommonPathSuffixOffset = common::LE32(fixed + 24);
  uint64_t headerSize = sizeof fixed;
  if (f.LinkInfoHeaderSize != 0x1C) {
    if (f.LinkInfoHeaderSize < 0x24) {
      // Without the Unicode offsets; the other parts stand where the
      // header says all the same.
      info.Unread.push_back("Unicode offsets: invalid LinkInfoHeaderSize " + hexOffset(f.LinkInfoHeaderSize));
    } else {
      auto local = c.ReadU32();
      auto suffix = local ? c.ReadU32() : Result<uint32_t>(local.error());
      if (suffix) {
        info.LocalBasePathOffsetUnicode = int32_t(*local);
        info.CommonPathSuffixOffsetUnicode = int32_t(*suffix);
        headerSize = 0x24;
      } else {
        info.Unread.push_back("Unicode offsets: " + suffix.errorText());
      }
    }
  }
  auto note = [&](const char* part, const Error& e) { info.Unread.push_back(std::string(part) + ": " + e.text()); };
  auto stringAt = [&](const char* part, uint64_t at, bool unicode, std::string& out) {
    auto s = linkInfoStringAt(c, at, headerSize, unicode);
    if (s) out = std::move(s->Text);
    else note(part, s.error());
  };
  // A record at `at`, after the header.
  auto record = [&](const char* part, uint64_t at, Error (LinkInfoObject::*parse)(uint64_t)) {
    Error e = seekPart(c, at, headerSize);
    if (!e) e = (obj.*parse)(at);
    if (e) note(part, e);
  };
  if (f.LinkInfoFlags & 0x1) {
    record("VolumeID", f.VolumeIDOffset, &LinkInfoObject::parseVolumeID);
    stringAt("LocalBasePath", f.LocalBasePathOffset, false, info.LocalBasePath);
  }
  if (f.CommonNetworkRelativeLinkOffset != 0)
    record("CommonNetworkRelativeLink", f.CommonNetworkRelativeLinkOffset, &LinkInfoObject::parseNetworkRelativeLink);
  if (f.CommonPathSuffixOffset != 0) stringAt("CommonPathSuffix", f.CommonPathSuffixOffset, false, info.CommonPathSuffix);
  if (info.LocalBasePathOffsetUnicode > 0)
    stringAt("LocalBasePathUnicode", uint64_t(info.LocalBasePathOffsetUnicode), true, info.LocalBasePathUnicode);
  if (info.CommonPathSuffixOffsetUnicode > 0)
    stringAt("CommonPathSuffixUnicode", uint64_t(info.CommonPathSuffixOffsetUnicode), true,
             info.CommonPathSuffixUnicode);
  return std::move(info);
}

Error parseItemStringData(uint32_t flags, int bit, const std::string& /*name*/, ByteReader& r,
                          ItemStringData& item) {
  item = ItemStringData();
  if ((flags & (uint32_t(1) << (bit - 1))) == 0) return NoError();
  auto count = r.ReadU16();
  if (!count) return count.error();
  item.HasField = true;
  item.CountCharacters = *count;
  // The count is in characters of the link's encoding: UTF-16 units when
  // IsUnicode is set, else bytes of the system code page. Up to 65,535
  // UTF-16 characters take 131,070 bytes, so the length is not kept to 16
  // bits.
  const bool unicode = (flags & kIsUnicode) != 0;
  const size_t bytes = unicode ? size_t(*count) * 2 : size_t(*count);
  // Characters that do not fit are left unread, and the next string's count
  // is read right after this one's.
  if (*count != 0 && bytes <= r.Remaining()) {
    auto raw = r.TakeView(bytes);
    if (!raw) return raw.error();
    if (unicode) {
      auto text = common::Unicode2String(*raw);
      if (!text) return text.error();
      item.StringText = std::move(*text);
    } else {
      // A text the conversion cannot make stays empty; the characters are
      // read all the same, so what follows is found where it is.
      auto text = common::ConvertToUTF8String(*raw, kSystemCodePage);
      if (text) item.StringText = std::move(*text);
    }
  }
  return NoError();
}

namespace {

// How many blocks the walk below records, so the list is made once.
size_t framedBlocks(ByteView data, size_t at) {
  size_t n = 0;
  while (data.size() - at >= 4) {
    const uint32_t size = common::LE32(data.data() + at);
    if (size < 8 || uint64_t(at) + size > data.size()) break;
    at += size;
    ++n;
  }
  return n;
}

}  // namespace

Result<ExtraData> parseExtraData(ByteReader& r) {
  ExtraData extra;
  extra.Blocks.reserve(framedBlocks(r.Data(), std::min(r.Pos(), r.Size())));
  while (r.Remaining() >= 4) {
    const uint32_t size = *r.ReadU32();
    if (size < 4) {
      extra.TerminalBlock = size;
      break;
    }
    backUp(r, 4);
    const size_t start = r.Pos();
    // A block that ends at the end of the data is whole: the shell reads
    // the blocks of a link that has no terminal block too.
    if (uint64_t(start) + size > r.Size()) break;
    auto bytes = r.TakeView(size);
    if (!bytes) break;
    if (size < 8) break;
    ExtraDataBlock b;
    b.FixedHdr.BlockSize = size;
    b.FixedHdr.BlockSignature = common::LE32(bytes->data() + 4);
    b.DataFileOffset = int64_t(start);
    b.BlockType = b.FixedHdr.BlockSignature;
    b.Data.assign(bytes->begin(), bytes->end());
    extra.Blocks.push_back(std::move(b));
  }
  return extra;
}

namespace {

// A block parser's error leaves that block without content; the link stands.
template <class T>
void setContent(ExtraDataBlock& b, Result<T> parsed) {
  if (parsed) b.ContentInterface = std::move(*parsed);
}

void parseBlockContents(ExtraData& extra) {
  for (size_t i = 0; i < extra.Blocks.size(); ++i) {
    ExtraDataBlock& b = extra.Blocks[i];
    switch (b.BlockType) {
      case kEnvironmentVariableBlock:
        setContent(b, extra.parseEnvironmentVariableDataBlock(i));
        break;
      case kTrackerBlock:
        setContent(b, extra.parseTrackerDataBlock(i));
        break;
      case kSpecialFolderBlock:
        setContent(b, extra.parseSpecialFolderDataBlock(i));
        break;
      case kIconEnvironmentBlock:
        setContent(b, extra.parseIconEnvironmentDataBlock(i));
        break;
      case kPropertyStoreBlock:
        setContent(b, extra.parsePropertyStoreDataBlock(i));
        break;
      case kKnownFolderBlock:
        setContent(b, extra.parseKnownFolderDataBlock(i));
        break;
      case kVistaAndAboveIDListBlock:
        setContent(b, extra.parseVistaAndAboveIDListDataBlock(i));
        break;
      default:
        break;  // kept raw
    }
  }
}

}  // namespace

Result<SHELLLINK> ParseShellLink(ByteView head, common::ReaderAt& file, int64_t size) {
  return ParseShellLinkWithin(head, file, size, kMaxLinkBytes);
}

Result<SHELLLINK> ParseShellLinkWithin(ByteView head, common::ReaderAt& file, int64_t size, int64_t window) {
  if (head.size() < kMinLinkHead) return Fail("lnk file size minsize > 0xd0");
  Bytes held;
  ByteView data = head;
  if (int64_t(head.size()) < size) {
    auto read = readWindow(head, file, 0, size, window);
    if (!read) return read.error();
    held = std::move(*read);
    data = common::View(held);
  }
  // Where the bytes held begin in the file, and whether they reach its end.
  int64_t base = 0;
  const bool cut = int64_t(data.size()) < size;

  ByteReader r(data);
  uint8_t raw[kHeaderSize];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  SHELLLINK link;
  link.SHELL_LINK_HEADER = decodeHeader(raw);
  const ShellLinkHeader& h = link.SHELL_LINK_HEADER;
  if (h.HeaderSize != kHeaderSize) return Fail("invalid shell link signature");
  if (h.LinkCLSID != LNK_CLSID) return Fail("invalid shell link CLSID");

  if (h.LinkFlags & kHasLinkTargetIDList) {
    auto list = parseTargetIDList(r);
    if (!list) return list.error();
    link.LINKTARGET_IDLIST = std::move(*list);
  }

  if (h.LinkFlags & kHasLinkInfo) {
    auto size32 = r.ReadU32();
    if (!size32) return size32.error();
    backUp(r, 4);
    if (int32_t(*size32) <= 0) return Fail("invalid linkInfo size");
    const int64_t at = int64_t(r.Pos());
    const int64_t end = at + int64_t(*size32);
    if (*size32 <= r.Remaining()) {
      auto bytes = r.TakeView(*size32);
      if (!bytes) return bytes.error();
      ByteReader c(*bytes);
      link.LINKINFO = parseLinkInfo(c);
    } else if (cut && end <= size) {
      // Larger than what is held, but not than the file: its parts are read
      // from the bytes held, and one that lies beyond them is noted.
      ByteReader c(r.Rest());
      link.LINKINFO = parseLinkInfo(c);
    } else {
      return Fail("linkInfo size > buffer size");
    }
    if (cut) {
      // What follows gets a window of its own, from the LinkInfo's end on.
      base = end;
      auto next = readWindow(ByteView(), file, base, size, window);
      if (!next) return next.error();
      held = std::move(*next);
      data = common::View(held);
      r = ByteReader(data);
    }
  }

  StringData& s = link.STRING_DATA;
  struct Field {
    int bit;
    const char* name;
    ItemStringData* item;
  } fields[] = {
      {3, "NameString", &s.NameString},     {4, "RelativePath", &s.RelativePath},
      {5, "WorkingDir", &s.WorkingDir},     {6, "CmdLineArg", &s.CmdLineArg},
      {7, "IconLocation", &s.IconLocation},
  };
  for (const Field& f : fields) {
    if (Error e = parseItemStringData(h.LinkFlags, f.bit, f.name, r, *f.item)) return e;
  }

  auto extra = parseExtraData(r);
  if (!extra) return extra.error();
  link.EXTRA_DATA = std::move(*extra);
  for (ExtraDataBlock& b : link.EXTRA_DATA.Blocks) b.DataFileOffset += base;
  parseBlockContents(link.EXTRA_DATA);
  return link;
}

}  // namespace sifter::linkshell
