// The contents of the extra data blocks: environment variable, tracker,
// special folder, icon environment, property store, known folder and the
// Vista-and-above ID list.
#include <cstring>

#include "linkshell/linkshell.h"

namespace sifter::linkshell {

namespace {

// 8 bytes of size and signature, 260 of ANSI name and 520 of UTF-16 name.
constexpr size_t kIconEnvironmentSize = 788;

// How many items the framing of a Vista ID list holds, at most.
size_t framedItems(ByteView items) {
  size_t n = 0;
  // An item's size counts its own two size bytes. Sizes 4, 2, 0 move `at` to 4, then 6, and stop
  // with n = 2. Since `at` can't pass the end, the subtraction doesn't wrap, and refusing size 0
  // keeps the loop moving.
  for (size_t at = 0; items.size() - at >= 2;) {
    const uint16_t size = common::LE16(items.data() + at);
    if (size == 0 || size > items.size() - at) break;
    at += size;
    ++n;
  }
  return n;
}

// Finds a block for the parsers below and checks its type. The pointer borrows from extra.Blocks,
// so it holds as long as that list is left unchanged. Success promises at least 8 bytes of Data,
// which the callers that skip the head with subspan(8) depend on.
Result<const ExtraDataBlock*> blockOf(const ExtraData& extra, size_t index, ExtraDataBlockType type,
                                      const char* kindError) {
  if (index >= extra.Blocks.size()) return Fail("not a valid blockIndex");
  const ExtraDataBlock& b = extra.Blocks[index];
  if (b.BlockType != type) return Fail(kindError);
  // The walk records no block shorter than its 8-byte head.
  if (b.Data.size() < 8) return Fail(common::kUnexpectedEOF);
  return &b;
}

// Serves both the environment variable and the icon environment block, which share one layout. A
// block under 788 bytes is an error, and bytes beyond that are ignored. The ANSI name is
// preferred; the UTF-16 one is used when the ANSI field starts with a zero, and targetName is left
// as it was when both do.
Result<IconEnvironmentDataBlock> readIconEnvironment(const ExtraDataBlock& b,
                                                     std::string& targetName) {
  ByteReader r(common::View(b.Data));
  uint8_t raw[kIconEnvironmentSize];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  IconEnvironmentDataBlock block;
  block.BlockSize = common::LE32(raw);
  block.Signature = common::LE32(raw + 4);
  block.TargetAnsi.assign(raw + 8, raw + 8 + 260);
  block.TargetUnicode.assign(raw + 268, raw + 268 + 520);
  // Either reader fails only past 4096 bytes, more than either field holds;
  // a failure would leave the name empty.
  if (block.TargetAnsi[0] != 0) {
    ByteReader c(common::View(block.TargetAnsi));
    auto s = getNullTerminatedString(c);
    if (s) targetName = std::move(s->Text);
  } else if (block.TargetUnicode[0] != 0 || block.TargetUnicode[1] != 0) {
    // Both bytes of the first unit are tested because a character such as U+0100 is stored as 00
    // 01, with a zero low byte.
    ByteReader c(common::View(block.TargetUnicode));
    auto s = getUnicodeNullTerminatedString(c);
    if (s) targetName = std::move(s->Text);
  }
  return block;
}

}  // namespace

Result<EnvironmentVariableDataBlockFMT> ExtraData::parseEnvironmentVariableDataBlock(
    size_t index) const {
  auto b = blockOf(*this, index, kEnvironmentVariableBlock, "not an environment variable block");
  if (!b) return b.error();
  EnvironmentVariableDataBlockFMT out;
  // The name goes straight into `out`, which is dropped if the block turns out too short.
  auto block = readIconEnvironment(**b, out.TargetName);
  if (!block) return block.error();
  out.EnvironmentVariableDataBlock = std::move(*block);
  return out;
}

Result<IconEnvironmentDataBlockFMT> ExtraData::parseIconEnvironmentDataBlock(size_t index) const {
  auto b = blockOf(*this, index, kIconEnvironmentBlock, "not an icon environment block");
  if (!b) return b.error();
  IconEnvironmentDataBlockFMT out;
  // The same reader as for the environment variable block; what differs is the block type accepted
  // above.
  auto block = readIconEnvironment(**b, out.TargetName);
  if (!block) return block.error();
  out.IconEnvironmentDataBlock = std::move(*block);
  return out;
}

Result<TrackerDataBlock> ExtraData::parseTrackerDataBlock(size_t index) const {
  auto b = blockOf(*this, index, kTrackerBlock, "not a tracker block");
  if (!b) return b.error();
  ByteReader r(common::View((*b)->Data));
  // Four 32-bit fields, a 16-byte machine name and two 32-byte identifier pairs: 16 + 16 + 32 + 32
  // = 96.
  uint8_t raw[96];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  TrackerDataBlock t;
  t.BlockSize = common::LE32(raw);
  t.Signature = common::LE32(raw + 4);
  t.Length = common::LE32(raw + 8);
  t.Version = common::LE32(raw + 12);
  // All 16 bytes are copied as they stand, so a name that fills the field has no terminating zero.
  std::memcpy(t.MachineID.data(), raw + 16, 16);
  std::memcpy(t.Droid.data(), raw + 32, 32);
  std::memcpy(t.DroidBirth.data(), raw + 64, 32);
  return t;
}

Result<SpecialFolderDataBlock> ExtraData::parseSpecialFolderDataBlock(size_t index) const {
  auto b = blockOf(*this, index, kSpecialFolderBlock, "not a special folder block");
  if (!b) return b.error();
  ByteReader r(common::View((*b)->Data));
  uint8_t raw[16];
  // A block shorter than its four 32-bit fields is an error; nothing is filled in from a partial
  // read.
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  SpecialFolderDataBlock s;
  s.BlockSize = common::LE32(raw);
  s.Signature = common::LE32(raw + 4);
  s.SpecialFolderID = common::LE32(raw + 8);
  s.Offset = common::LE32(raw + 12);
  return s;
}

Result<KnownFolderDataBlockFMT> ExtraData::parseKnownFolderDataBlock(size_t index) const {
  auto b = blockOf(*this, index, kKnownFolderBlock, "not a known folder block");
  if (!b) return b.error();
  ByteReader r(common::View((*b)->Data));
  // 8 bytes of head, 16 of folder identifier and 4 of offset.
  uint8_t raw[28];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  KnownFolderDataBlockFMT k;
  k.KnownFolderDataBlock.BlockSize = common::LE32(raw);
  k.KnownFolderDataBlock.Signature = common::LE32(raw + 4);
  std::memcpy(k.KnownFolderDataBlock.KnownFolderID.data(), raw + 8, 16);
  k.KnownFolderDataBlock.Offset = common::LE32(raw + 24);
  k.KnownFolderCLSID = *getCLSIDType(k.KnownFolderDataBlock.KnownFolderID);
  return k;
}

// Reads the items one after another until a zero size, a size beyond the block or an item that
// can't be parsed. Such a stop is no error: the items read so far are returned, so a damaged tail
// doesn't lose the good ones before it.
Result<VistaAndAboveIDListDataBlock> ExtraData::parseVistaAndAboveIDListDataBlock(
    size_t index) const {
  auto b = blockOf(*this, index, kVistaAndAboveIDListBlock, "not a Vista and above ID list block");
  if (!b) return b.error();
  const ExtraDataBlock& block = **b;
  VistaAndAboveIDListDataBlock v;
  v.BlockSize = block.FixedHdr.BlockSize;
  v.Signature = block.FixedHdr.BlockSignature;
  const ByteView items = common::View(block.Data).subspan(8);
  // A block of many tiny items would otherwise grow the list by doubling
  // and hold up to twice its records at the peak.
  v.IDList.reserve(framedItems(items));
  ByteReader r(items);
  // Every item consumes at least one byte, so the list ends within the block.
  while (r.Remaining() >= 2) {
    const uint16_t size = *r.ReadU16();
    // The two size bytes are already read, yet the size includes them, hence the + 2. A size of 6
    // with 4 bytes left fits; with 3 left it ends the list.
    if (size == 0 || size > r.Remaining() + 2) break;
    // Steps back so that the item's view begins with its size field.
    r.Seek(r.Pos() - 2);
    auto bytes = r.TakeView(size);
    if (!bytes) break;
    ByteReader c(*bytes);
    auto item = parseShellItemID(c);
    if (!item) break;
    v.IDList.push_back(std::move(*item));
  }
  return v;
}

// Reads properties until a zero size or until fewer than 4 bytes remain. Unlike the ID list, a
// malformed entry fails the whole call and the properties already read are dropped.
Result<std::vector<IntegerNameProperty>> Property_parse_IntegerNamePropertys(ByteReader& r) {
  std::vector<IntegerNameProperty> list;
  while (r.Remaining() >= 4) {
    IntegerNameProperty p;
    p.CbSize = *r.ReadU32();
    if (p.CbSize == 0) break;
    auto id = r.ReadU32();
    if (!id) return id.error();
    p.Id = *id;
    if (Error e = r.Skip(1)) return e;
    // Without this test a CbSize of 5 would wrap in the unsigned subtraction below to a length of
    // nearly 4 GiB. The 9 bytes are the size, the identifier and the one byte skipped.
    if (p.CbSize < 9) return Fail("invalid IntegerNameProperty size");
    const uint32_t length = p.CbSize - 9;
    auto value = r.TakeView(length);
    if (!value) return value.error();
    // The value needs 4 bytes for its type and the two bytes after it, so the smallest entry
    // accepted has a CbSize of 13.
    if (length < 4) return Fail("TypedPropertyValue length error");
    // The value holds only the bytes that exist; a type cut short reads as
    // zero, as the missing bytes would.
    uint8_t head[2] = {};
    std::memcpy(head, value->data(), std::min<size_t>(2, value->size()));
    p.Value.Type = common::LE16(head);
    // Data begins after the type and the two bytes that follow it: a CbSize of 17 gives a length
    // of 8 and 4 bytes of Data.
    if (value->size() > 4) p.Value.Data.assign(value->begin() + 4, value->end());
    list.push_back(std::move(p));
  }
  return list;
}

// The counterpart for properties named by a string. NameSize counts bytes, not characters, and
// ValueSize covers the whole entry, name included. As with the integer form, an error drops the
// whole list.
Result<std::vector<StringNameProperty>> Property_parse_StringNamePropertys(ByteReader& r) {
  std::vector<StringNameProperty> list;
  while (r.Remaining() >= 4) {
    StringNameProperty p;
    p.ValueSize = *r.ReadU32();
    if (p.ValueSize == 0) break;
    auto nameSize = r.ReadU32();
    if (!nameSize) return nameSize.error();
    p.NameSize = *nameSize;
    if (Error e = r.Skip(1)) return e;
    // Sizes from 0x80000000 up turn negative here and are refused along with those larger than
    // what remains.
    const int32_t signedName = int32_t(p.NameSize);
    if (signedName < 0 || int64_t(signedName) > int64_t(r.Remaining()))
      return Fail("invalid StringNameProperty name size");
    if (signedName > 1) {
      auto raw = r.TakeView(size_t(signedName));
      if (!raw) return raw.error();
      ByteReader c(*raw);
      auto name = getUnicodeNullTerminatedString(c);
      if (!name) return name.error();
      p.Name = std::move(name->Text);
    }
    // Worked out in 64 bits so that a small ValueSize goes negative instead of wrapping. A
    // ValueSize of 31 with a 10-byte name leaves 12 bytes of value; zero or less leaves Value
    // empty without an error.
    const int64_t valueLength = int64_t(p.ValueSize) - 9 - signedName;
    if (valueLength > 0) {
      auto value = r.Take(size_t(valueLength));
      if (!value) return value.error();
      p.Value = std::move(*value);
    }
    list.push_back(std::move(p));
  }
  return list;
}

// Walks the block's storages, cuts out each one's bytes and hands them to one of the two property
// readers above. An error in one storage fails the whole block.
Result<PropertyStoreDataBlock> ExtraData::parsePropertyStoreDataBlock(size_t index) const {
  auto b = blockOf(*this, index, kPropertyStoreBlock, "not a property store block");
  if (!b) return b.error();
  const ExtraDataBlock& block = **b;
  PropertyStoreDataBlock store;
  store.BlockSize = common::LE32(block.Data.data());
  store.Signature = block.BlockType;
  // 12 bytes are the 8-byte head and one 32-bit storage size, enough for a store that holds just
  // the closing zero.
  if (store.BlockSize < 0x0C) return Fail("propertyStoreDataBlock size < 0x0C");
  ByteReader r(common::View(block.Data).subspan(8));
  // Every storage consumes at least its 24-byte head.
  while (r.Remaining() >= 4) {
    if (*r.ReadU32() == 0) break;
    // The size just peeked at is also the first field of the storage head, so it is read again
    // with the rest.
    r.Seek(r.Pos() - 4);
    uint8_t raw[24];
    if (Error e = r.ReadFull(raw, sizeof raw)) return e;
    PropertyStore s;
    s.FixedFields.CbSize = common::LE32(raw);
    s.FixedFields.Version = common::LE32(raw + 4);
    std::memcpy(s.FixedFields.FormatId.data(), raw + 8, 16);
    // CbSize includes the 24-byte head; a smaller value would wrap in the subtraction below.
    if (s.FixedFields.CbSize < 24) return Fail("invalid PropertyStorage size");
    auto bytes = r.TakeView(s.FixedFields.CbSize - 24);
    if (!bytes) return bytes.error();
    // The reader sees this storage alone, so a property with a wrong size can't run into the next
    // storage.
    ByteReader c(*bytes);
    // The format identifier decides how the entries are laid out: this one value means names as
    // strings, and other values mean integer identifiers. Just one of the two lists is filled per
    // storage.
    if (s.FixedFields.FormatId == Property_Format_GUID) {
      auto props = Property_parse_StringNamePropertys(c);
      if (!props) return props.error();
      s.StringNameProperty = std::move(*props);
    } else {
      auto props = Property_parse_IntegerNamePropertys(c);
      if (!props) return props.error();
      s.IntegerNameProperty = std::move(*props);
    }
    store.PropertyStoreList.push_back(std::move(s));
  }
  return store;
}

}  // namespace sifter::linkshell
