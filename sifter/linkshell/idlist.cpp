// The link target ID list, its shell items and the kinds of the class
// identifiers they carry.
#include <algorithm>
#include <cstring>

#include "linkshell/linkshell.h"

namespace sifter::linkshell {

namespace {

// In kind order: the kind of an identifier is its 1-based place here.
constexpr Guid kKnownClsids[] = {
    {0x60, 0x2C, 0x8D, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD7, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
    {0x80, 0x66, 0xE0, 0x46, 0xF0, 0x4B, 0xD1, 0x11, 0x83, 0xEE, 0x00, 0xA0, 0xC9, 0x0D, 0xC8, 0x49},
    {0x90, 0x2A, 0x54, 0xC0, 0xF0, 0x4B, 0xD1, 0x11, 0x83, 0xEE, 0x00, 0xA0, 0xC9, 0x0D, 0xC8, 0x49},
    {0xC0, 0x54, 0xA7, 0x54, 0xF1, 0x4B, 0xD1, 0x11, 0x83, 0xEE, 0x00, 0xA0, 0xC9, 0x0D, 0xC8, 0x49},
    {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
    {0x80, 0x53, 0x1C, 0x87, 0xA0, 0x42, 0x69, 0x10, 0xA2, 0xEA, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
    {0xA0, 0x4B, 0x36, 0xF3, 0xB9, 0x65, 0xCE, 0x11, 0xA9, 0xBA, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37},
    {0x40, 0xF0, 0x5F, 0x64, 0x81, 0x50, 0x1B, 0x10, 0x9F, 0x08, 0x00, 0xAA, 0x00, 0x2F, 0x95, 0x4E},
    {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D},
    {0xBA, 0x8F, 0x0D, 0x45, 0x25, 0xAD, 0xD0, 0x11, 0x98, 0xA8, 0x08, 0x00, 0x36, 0x1B, 0x11, 0x03},
    {0x05, 0x39, 0x8E, 0x08, 0x23, 0x03, 0x02, 0x4B, 0x98, 0x26, 0x5D, 0x99, 0x42, 0x8E, 0x11, 0x5F},
    {0xD4, 0x3A, 0xAD, 0x24, 0x69, 0xA5, 0x30, 0x45, 0x98, 0xE1, 0xAB, 0x02, 0xF9, 0x41, 0x7A, 0xA8},
    {0x96, 0xF2, 0xFD, 0x3D, 0xEC, 0xDB, 0xB4, 0x4F, 0x81, 0xD1, 0x6A, 0x34, 0x38, 0xBC, 0xF4, 0xDE},
    {0x3A, 0xCC, 0xBF, 0xB4, 0x2C, 0xDB, 0x4C, 0x42, 0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41},
    {0x92, 0x2B, 0x16, 0xD3, 0x65, 0x93, 0x7A, 0x46, 0x95, 0x6B, 0x92, 0x70, 0x3A, 0xCA, 0x08, 0xAF},
    {0xAB, 0xA3, 0x6F, 0xF8, 0x9F, 0x70, 0xC7, 0x4F, 0x9C, 0x99, 0xFC, 0xBF, 0x05, 0x46, 0x7F, 0x3A},
    {0x3F, 0xE0, 0xB7, 0x0D, 0x29, 0xFC, 0xC6, 0x4D, 0x90, 0x20, 0xFF, 0x41, 0xB5, 0x9E, 0x51, 0x3A},
    {0x90, 0xE2, 0x4D, 0x37, 0x3F, 0x12, 0x65, 0x45, 0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B},
};

// These are values of LinkItemIDFMT::Type, the high nibble of the item's class type byte, so a
// byte of 0x1F is a root item and 0x31 a file item.
constexpr uint8_t kTypeRoot = 1;
constexpr uint8_t kTypeVolume = 2;
constexpr uint8_t kTypeFile = 3;

// Fills a 16-byte identifier from up to 16 bytes, the rest zero.
Guid guidFrom(ByteView b) {
  Guid g = {};
  // The smaller length bounds the copy on both sides: a 10-byte view fills g[0] to g[9] and leaves
  // six zeros, and a view longer than 16 bytes cannot run past g.
  std::memcpy(g.data(), b.data(), std::min<size_t>(b.size(), g.size()));
  return g;
}

}  // namespace

// Compares the first 16 bytes, in on-disk order, with each table row and ignores what follows
// them. A match in the ninth row has i = 8 and gives 9, which is kClsidControlPanel, so inserting
// or moving rows changes the kinds and breaks the constants in the header. An identifier not in
// the table is a success with kClsidUnknown; fewer than 16 bytes is an error.
Result<CLSIDTYPE> getCLSIDType(ByteView bytes) {
  if (bytes.size() < 16) return Fail("invalid ");
  for (size_t i = 0; i < std::size(kKnownClsids); ++i)
    if (std::memcmp(bytes.data(), kKnownClsids[i].data(), 16) == 0) return CLSIDTYPE(i + 1);
  return kClsidUnknown;
}

// Reads an 8-byte head (2 + 2 + 4) and gives Data whatever is left on the cursor. Size is stored
// as found and does not limit Data, so callers must pass a cursor that ends where the item ends.
Result<NormalExtraDataBlock> getTargetItemIDExtraDataBlock(ByteReader& r) {
  NormalExtraDataBlock b;
  auto size = r.ReadU16();
  if (!size) return size.error();
  auto version = r.ReadU16();
  if (!version) return version.error();
  auto signature = r.ReadU32();
  if (!signature) return signature.error();
  auto data = r.Take(r.Remaining());
  if (!data) return data.error();
  b.Size = *size;
  b.Version = *version;
  b.Signature = *signature;
  b.Data = std::move(*data);
  return b;
}

namespace {

// The low nibble picks the layout: 0xF means a sort index and a class identifier follow, and with
// other values the bytes are kept raw in UnknownData.
Result<ItemIDTypeROOT> parseRoot(const LinkItemIDFMT& item, ByteReader& r) {
  ItemIDTypeROOT root;
  if (item.TypeData != 0xF) {
    auto rest = r.Take(r.Remaining());
    if (!rest) return rest.error();
    root.UnknownData = std::move(*rest);
    return root;
  }
  auto sort = r.ReadU8();
  if (!sort) return sort.error();
  root.CLSIDInfo.SortIndex = *sort;
  auto clsid = r.TakeView(16);
  if (!clsid) return clsid.error();
  root.CLSIDInfo.Clsid = guidFrom(*clsid);
  auto kind = getCLSIDType(root.CLSIDInfo.Clsid);
  if (!kind) return kind.error();
  root.CLSIDInfo.ClsidType = *kind;
  // The size field (2), type byte (1), sort index (1) and identifier (16) make 20 bytes, so a
  // larger declared size means something follows the identifier.
  if (item.LinkItemID.ItemIDSize > 20) {
    root.HasExtraBlock = true;
    auto rest = r.TakeView(r.Remaining());
    if (!rest) return rest.error();
    ByteReader c(*rest);
    auto block = getTargetItemIDExtraDataBlock(c);
    // A block that cannot be parsed does not fail the item: HasExtraBlock stays true while
    // ExtraBlock keeps its zero defaults.
    if (block) root.ExtraBlock = std::move(*block);
  }
  return root;
}

// Bit 0x01 of the type byte selects a stored name. Without it the item is either a class
// identifier, recognised by its size, or raw bytes.
Result<ItemIDTypeVOLUME> parseVolume(const LinkItemIDFMT& item, ByteReader& r) {
  ItemIDTypeVOLUME vol;
  const uint16_t size = item.LinkItemID.ItemIDSize;
  if (item.LinkItemID.Flags & 0x01) {
    vol.HasVoumeName = true;
    // Three bytes, the size field and the type byte, are already consumed, so an item declaring 25
    // bytes needs 22 more here. The signed types keep a size of 1 or 2 from wrapping to a huge
    // number.
    if (size == 0 || int64_t(size) - 3 > int64_t(r.Remaining()))
      return Fail("parse VOLUME out of range");
    auto name = getNullTerminatedString(r);
    if (!name) return name.error();
    vol.VolumeName = std::move(name->Text);
    return vol;
  }
  auto rest = r.Take(r.Remaining());
  if (!rest) return rest.error();
  // The declared size and the bytes really present are both tested, because the reads below need
  // the sort index and all 16 identifier bytes (1 + 16 = 17).
  if (size == 20 && rest->size() >= 17) {
    vol.CLSIDInfo.SortIndex = (*rest)[0];
    vol.CLSIDInfo.Clsid = guidFrom(ByteView(rest->data() + 1, 16));
    // The result is dereferenced unchecked because getCLSIDType fails just for inputs under 16
    // bytes, and a Guid always has 16.
    vol.CLSIDInfo.ClsidType = *getCLSIDType(vol.CLSIDInfo.Clsid);
  } else {
    vol.UnknownData = std::move(*rest);
  }
  return vol;
}

// Reads 11 fixed bytes, then the name, then an optional extension block. The fixed part or the
// name failing fails the item; a bad extension block does not.
Result<ItemIDTypeFile> parseFile(const LinkItemIDFMT& item, ByteReader& r) {
  ItemIDTypeFile file;
  auto unknown = r.ReadU8();
  if (!unknown) return unknown.error();
  auto size = r.ReadU32();
  if (!size) return size.error();
  auto modified = r.ReadU32();
  if (!modified) return modified.error();
  auto attributes = r.ReadU16();
  if (!attributes) return attributes.error();
  file.Unknown = *unknown;
  file.FileSize = *size;
  file.Modified = *modified;
  file.Attributes = *attributes;
  // Bit 0x04 marks a UTF-16 name, which is stored raw, so users of PrimaryName must check the same
  // bit before decoding it.
  if (item.LinkItemID.Flags & 0x04) {
    auto name = getUnicodeNullTerminatedString(r);
    if (!name) return name.error();
    file.PrimaryName = std::move(name->Text);
  } else {
    auto name = getNullTerminatedString(r);
    if (!name) return name.error();
    file.PrimaryName = std::move(name->Text);
    // A byte-string name is padded to an even length.
    if (name->Count % 2 == 1) {
      // Count includes the terminator: "AB.TXT" takes 7 bytes and is followed by one pad byte,
      // while "A.TXT" takes 6 and has none. Without the skip the extension block would be read one
      // byte off.
      if (Error e = r.Skip(1)) return e;
    }
  }
  // Items written before the extension blocks (and by many tools since)
  // end with the name.
  if (r.AtEnd()) return file;
  auto rest = r.TakeView(r.Remaining());
  if (!rest) return rest.error();
  ByteReader c(*rest);
  auto block = getTargetItemIDExtraDataBlock(c);
  // On failure ExtraBlock keeps its zero defaults and the name and fixed fields already read are
  // still returned.
  if (block) file.ExtraBlock = std::move(*block);
  return file;
}

// `chars` UTF-16 characters when that many bytes remain; else nothing is
// read and the text stays empty.
std::string appletText(ByteReader& r, uint16_t chars) {
  // Widened before doubling, since 65535 characters take 131070 bytes, more than a uint16_t holds.
  const size_t bytes = size_t(chars) * 2;
  if (bytes == 0 || r.Remaining() < bytes) return std::string();
  auto raw = r.TakeView(bytes);
  if (!raw) return std::string();
  auto text = common::Unicode2String(*raw);
  return text ? std::move(*text) : std::string();
}

// Both character counts come before both texts, so they are read first and the texts then follow
// in the same order. A text that does not fit or convert is left empty without failing the item.
Result<ItemIDCplApplet> parseApplet(const LinkItemIDFMT& item, ByteReader& r) {
  ItemIDCplApplet applet;
  applet.Flags = item.LinkItemID.Flags;
  auto sort = r.ReadU8();
  if (!sort) return sort.error();
  applet.CLSIDInfo.SortIndex = *sort;
  if (Error e = r.ReadFull(applet.CLSIDInfo.Clsid.data(), 16)) return e;
  auto kind = getCLSIDType(applet.CLSIDInfo.Clsid);
  applet.CLSIDInfo.ClsidType = kind ? *kind : 0;
  auto pathSize = r.ReadU16();
  if (!pathSize) return pathSize.error();
  auto nameSize = r.ReadU16();
  if (!nameSize) return nameSize.error();
  applet.PathSize = *pathSize;
  applet.DisplayNameSize = *nameSize;
  applet.Path = appletText(r, applet.PathSize);
  applet.DisplayName = appletText(r, applet.DisplayNameSize);
  return applet;
}

// The parsed type T selects the alternative of the Content variant. On an error Content is left
// untouched, so it stays std::monostate.
template <class T>
Error setContent(LinkItemIDFMT& item, Result<T> parsed) {
  if (!parsed) return parsed.error();
  item.Content = std::move(*parsed);
  return NoError();
}

}  // namespace

Result<LinkItemIDFMT> parseShellItemID(ByteReader& r) {
  if (r.AtEnd()) return Fail(common::kEOF);
  LinkItemIDFMT item;
  // Captured before the first read so that Data includes the size field; the index used on Data
  // below counts from the item's first byte.
  const ByteView all = r.Rest();
  item.LinkItemID.Data.assign(all.begin(), all.end());
  auto size = r.ReadU16();
  if (!size) return size.error();
  item.LinkItemID.ItemIDSize = *size;
  // The signed comparison lets a size below 4 give a negative left side, which passes, rather than
  // a wrapped one.
  if (int64_t(*size) - 4 > int64_t(r.Remaining())) return Fail("parse LinkItemID size error");
  auto flags = r.ReadU8();
  if (!flags) return flags.error();
  item.LinkItemID.Flags = *flags;
  // A type byte of 0x31 gives TypeData 1 and Type 3, a file item.
  item.TypeData = *flags & 0x0F;
  item.Type = *flags >> 4;

  Error e;
  switch (item.Type) {
    case kTypeRoot:
      e = setContent(item, parseRoot(item, r));
      break;
    case kTypeVolume:
      e = setContent(item, parseVolume(item, r));
      break;
    case kTypeFile:
      e = setContent(item, parseFile(item, r));
      break;
    default:
      // The applet's fixed fields end at byte 24 (2 + 1 + 1 + 16 + 2 + 2), so a larger size leaves
      // room for text. The check on Data's length guards the index, as the declared size may
      // exceed the bytes held. Items that do not match succeed with empty Content.
      if (*size > 24 && item.LinkItemID.Data.size() > 13 && item.LinkItemID.Data[13] == 0x6A)
        e = setContent(item, parseApplet(item, r));
      break;
  }
  if (e) return e;
  return item;
}

Result<LinkTargetIDList> parseTargetIDList(ByteReader& r) {
  LinkTargetIDList list;
  auto sizeBytes = r.TakeView(2);
  if (!sizeBytes) return sizeBytes.error();
  list.IDListSize = uint16_t((*sizeBytes)[0] | (sizeBytes->size() > 1 ? (*sizeBytes)[1] << 8 : 0));
  // The list must leave at least one byte after it.
  if (list.IDListSize >= r.Remaining()) return Fail("parse IDListSize > buffer length");
  // An empty list returns with the cursor just after the size field; no terminal is read and
  // TerminalID stays 0.
  if (list.IDListSize == 0) return list;

  // The list's size says where the LinkInfo begins, whatever its items
  // hold: the shell goes there, so a walk that ends early does too.
  const size_t listEnd = r.Pos() + list.IDListSize;
  // Every step consumes at least one byte, so the walk ends within the data.
  bool early = true;
  // Starts at 2 because IDListSize also counts the TerminalID. With IDListSize 22 and one 20-byte
  // item, total goes from 2 to 22 and the walk stops in front of the terminal.
  uint32_t total = 2;
  while (total < list.IDListSize) {
    auto size = r.ReadU16();
    if (!size) break;
    // The size was just a peek: stepping back lets the item's view include its own size field, as
    // parseShellItemID expects, and leaves a zero size in place to be read as the terminal.
    r.Seek(r.Pos() - 2);
    if (*size == 0) {
      early = false;
      break;
    }
    if (r.Remaining() < *size) break;
    auto bytes = r.TakeView(*size);
    if (!bytes) break;
    ByteReader c(*bytes);
    auto item = parseShellItemID(c);
    if (!item) {
      // An item whose content is not one of the kinds read here is still
      // an item of the list, framed by its size: it stays, without
      // content, and the items after it are read.
      if (*size < 3) break;
      LinkItemIDFMT framed;
      framed.LinkItemID.Data.assign(bytes->begin(), bytes->end());
      framed.LinkItemID.ItemIDSize = *size;
      // Sizes of 1 and 2 have ended the walk above, so the third byte exists here.
      framed.LinkItemID.Flags = (*bytes)[2];
      framed.TypeData = framed.LinkItemID.Flags & 0x0F;
      framed.Type = framed.LinkItemID.Flags >> 4;
      item = std::move(framed);
    }
    list.IDList.push_back(std::move(*item));
    total += *size;
  }
  // Reaching the full size is a normal end too; early stays true just when the walk broke off at
  // an unreadable item.
  if (total >= list.IDListSize) early = false;
  if (early) {
    // The items read so far are returned as a success, with TerminalID left at 0.
    r.Seek(listEnd);
    return list;
  }

  auto terminal = r.TakeView(2);
  if (!terminal) return terminal.error();
  list.TerminalID = uint16_t((*terminal)[0] | (terminal->size() > 1 ? (*terminal)[1] << 8 : 0));
  // Needed even after a normal end, since a zero size met before the list's end leaves unread
  // bytes between the terminal and listEnd.
  r.Seek(listEnd);
  return list;
}

}  // namespace sifter::linkshell
