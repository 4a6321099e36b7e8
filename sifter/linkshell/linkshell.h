// Package linkshell: Windows shell links (.lnk, MS-SHLLINK) read into one
// record, SHELLLINK: the header, the target ID list with its shell items, the
// LinkInfo, the five strings and the extra data blocks, the blocks of the
// kinds the engine knows parsed into typed records. The reader never writes.
//
// The sections follow one another on one byte cursor (common::ByteReader);
// a section, a shell item or a block is parsed from a cursor of its own over
// exactly its bytes. Buffers the format fills "up to n bytes" hold only the
// bytes that exist: a declared size never sizes an allocation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/common.h"

namespace sifter::linkshell {

using common::ByteReader;
using common::Bytes;
using common::ByteView;
using Guid = std::array<uint8_t, 16>;  // on-disk order

// The reader holds at most kMaxLinkBytes of a link at a time: what a real
// link holds (ID list, LinkInfo, strings, blocks) lies far within them, and
// whatever a larger file appends after its structures stays unread. The
// only section that can be larger without limit and still be followed by
// others is the LinkInfo (its size is 32 bits): when it reaches beyond the
// bytes held, it is read from those it has there and the parse goes on in a
// window of its own that begins where the LinkInfo ends, so that padding
// cannot push the strings and blocks out of sight.
inline constexpr int64_t kMaxLinkBytes = 1 << 20;
// The shortest head ParseShellLink accepts.
inline constexpr size_t kMinLinkHead = 0xD0;

// ---------------------------------------------------------------------------
// Header.

struct LinkHotKey {
  uint8_t LowByte = 0;
  uint8_t HighByte = 0;
};

struct ShellLinkHeader {
  uint32_t HeaderSize = 0;
  Guid LinkCLSID = {};
  uint32_t LinkFlags = 0;
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t AccessTime = 0;
  uint64_t WriteTime = 0;
  uint32_t FileSize = 0;
  int32_t IconIndex = 0;
  uint32_t ShowCommand = 0;
  LinkHotKey HotKey;
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
  uint32_t Reserved3 = 0;
};

// {00021401-0000-0000-C000-000000000046}
inline constexpr Guid LNK_CLSID = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// LinkFlags bits that decide which sections follow the header.
inline constexpr uint32_t kHasLinkTargetIDList = 0x01;
inline constexpr uint32_t kHasLinkInfo = 0x02;
inline constexpr uint32_t kHasName = 0x04;
inline constexpr uint32_t kHasRelativePath = 0x08;
inline constexpr uint32_t kHasWorkingDir = 0x10;
inline constexpr uint32_t kHasArguments = 0x20;
inline constexpr uint32_t kHasIconLocation = 0x40;
// The StringData strings are UTF-16; when clear, they are in the system code
// page.
inline constexpr uint32_t kIsUnicode = 0x80;
// The code page that code-page strings are read in: the ANSI code page of
// the Simplified Chinese Windows the program is made for.
inline constexpr int kSystemCodePage = 936;

// ---------------------------------------------------------------------------
// Class identifiers and shell items.

// The kind of a known class identifier (1..18, in table order); 99 for any
// other.
using CLSIDTYPE = int32_t;
inline constexpr CLSIDTYPE kClsidControlPanel = 9;
inline constexpr CLSIDTYPE kClsidDownloadsKnownFolder = 18;
inline constexpr CLSIDTYPE kClsidUnknown = 99;

using DataSortIndex = uint8_t;
using VirtualPathType = uint8_t;

struct ItemIDClSID {
  DataSortIndex SortIndex = 0;
  Guid Clsid = {};
  CLSIDTYPE ClsidType = 0;
};

// The extension block at the end of some items.
struct NormalExtraDataBlock {
  uint16_t Size = 0;
  uint16_t Version = 0;
  uint32_t Signature = 0;
  Bytes Data;  // the item's bytes after these 8
};

struct ItemIDTypeROOT {
  ItemIDClSID CLSIDInfo;
  bool HasExtraBlock = false;
  NormalExtraDataBlock ExtraBlock;
  Bytes UnknownData;
};

struct ItemIDTypeVOLUME {
  bool HasVoumeName = false;
  std::string VolumeName;  // code-page bytes as stored
  ItemIDClSID CLSIDInfo;
  Bytes UnknownData;
};

struct ItemIDTypeFile {
  uint8_t Unknown = 0;
  uint32_t FileSize = 0;
  uint32_t Modified = 0;  // the stored date and time word
  uint16_t Attributes = 0;
  std::string PrimaryName;  // code-page bytes, or raw UTF-16LE when Flags has 0x04
  NormalExtraDataBlock ExtraBlock;
};

struct ItemIDCplApplet {
  uint8_t Flags = 0;
  ItemIDClSID CLSIDInfo;
  uint16_t PathSize = 0;         // UTF-16 characters
  uint16_t DisplayNameSize = 0;  // UTF-16 characters
  std::string Path;              // UTF-8
  std::string DisplayName;       // UTF-8
};

struct LinkItemID {
  uint16_t ItemIDSize = 0;
  uint8_t Flags = 0;  // the class type byte
  Bytes Data;         // all the item's bytes, its size field included
};

using ItemContent =
    std::variant<std::monostate, ItemIDTypeROOT, ItemIDTypeVOLUME, ItemIDTypeFile, ItemIDCplApplet>;

struct LinkItemIDFMT {
  linkshell::LinkItemID LinkItemID;
  uint8_t TypeData = 0;      // low nibble of Flags
  VirtualPathType Type = 0;  // high nibble of Flags
  ItemContent Content;
};

struct LinkTargetIDList {
  uint16_t IDListSize = 0;
  std::vector<LinkItemIDFMT> IDList;
  uint16_t TerminalID = 0;
};

// ---------------------------------------------------------------------------
// LinkInfo.

struct LinkInfoFixFields {
  uint32_t LinkInfoSize = 0;
  uint32_t LinkInfoHeaderSize = 0;
  uint32_t LinkInfoFlags = 0;
  uint32_t VolumeIDOffset = 0;
  uint32_t LocalBasePathOffset = 0;
  uint32_t CommonNetworkRelativeLinkOffset = 0;
  uint32_t CommonPathSuffixOffset = 0;
};

struct VolumeIDFixedFields {
  uint32_t VolumeIDSize = 0;
  uint32_t DriveType = 0;
  uint32_t DriveSerialNumber = 0;
  uint32_t VolumeLabelOffset = 0;
};

struct VolumeID {
  VolumeIDFixedFields FixedFields;
  uint32_t VolumeLabelOffsetUnicode = 0;
  Bytes Data;  // the bytes after the fixed part
  // The bytes of Data from the label's offset on (the Unicode label's when
  // VolumeLabelOffset is 0x14, then in UTF-8), its NUL and what follows it
  // included.
  std::string VolumeLabel;
};

struct CommonNetworkRelativeLinkFixedFields {
  uint32_t CbSize = 0;
  uint32_t Flags = 0;
  uint32_t NetNameOffset = 0;
  uint32_t DeviceNameOffset = 0;
  uint32_t NetworkProviderType = 0;
};

struct CommonNetworkRelativeLink {
  CommonNetworkRelativeLinkFixedFields FixedFields;
  uint32_t NetNameOffsetUnicode = 0;
  uint32_t DeviceNameOffsetUnicode = 0;
  std::string NetName;
  std::string DeviceName;
  std::string NetNameUnicode;     // raw UTF-16LE
  std::string DeviceNameUnicode;  // raw UTF-16LE
};

struct LinkInfo {
  linkshell::LinkInfoFixFields LinkInfoFixFields;
  int32_t LocalBasePathOffsetUnicode = 0;
  int32_t CommonPathSuffixOffsetUnicode = 0;
  std::optional<linkshell::VolumeID> VolumeID;
  std::string LocalBasePath;  // code-page bytes as stored
  std::optional<linkshell::CommonNetworkRelativeLink> CommonNetworkRelativeLink;
  std::string CommonPathSuffix;
  std::string LocalBasePathUnicode;     // raw UTF-16LE
  std::string CommonPathSuffixUnicode;  // raw UTF-16LE
  // The parts that could not be read, each as "<part>: <why>": a part the
  // header places outside the LinkInfo's bytes, or one cut off by their
  // end. The other parts, and the sections after the LinkInfo, are read
  // all the same.
  std::vector<std::string> Unread;
};

// The LinkInfo being filled and the cursor over its bytes. Each part is
// read at the offset the header gives it, from the LinkInfo's first byte
// (the volume's label and the network link's names from their record's
// first byte), as the shell reads them: writers may leave gaps between
// the parts or order them as they like.
class LinkInfoObject {
 public:
  explicit LinkInfoObject(ByteView bytes) : LinkInfoReader(bytes) {}
  // Each reads its record at `at`; an error leaves the record out. The
  // network link's names that cannot be read are noted in Unread.
  Error parseVolumeID(uint64_t at);
  Error parseNetworkRelativeLink(uint64_t at);

  linkshell::LinkInfo LinkInfo;
  ByteReader LinkInfoReader;
};

// ---------------------------------------------------------------------------
// StringData.

struct ItemStringData {
  bool HasField = false;
  uint16_t CountCharacters = 0;  // UTF-16 units, or code-page bytes when IsUnicode is clear
  std::string StringText;        // UTF-8
};

struct StringData {
  ItemStringData NameString;
  ItemStringData RelativePath;
  ItemStringData WorkingDir;
  ItemStringData CmdLineArg;
  ItemStringData IconLocation;
};

// ---------------------------------------------------------------------------
// Extra data blocks.

using ExtraDataBlockType = uint32_t;
inline constexpr ExtraDataBlockType kEnvironmentVariableBlock = 0xA0000001;
inline constexpr ExtraDataBlockType kConsoleBlock = 0xA0000002;
inline constexpr ExtraDataBlockType kTrackerBlock = 0xA0000003;
inline constexpr ExtraDataBlockType kConsoleFEBlock = 0xA0000004;
inline constexpr ExtraDataBlockType kSpecialFolderBlock = 0xA0000005;
inline constexpr ExtraDataBlockType kDarwinBlock = 0xA0000006;
inline constexpr ExtraDataBlockType kIconEnvironmentBlock = 0xA0000007;
inline constexpr ExtraDataBlockType kShimBlock = 0xA0000008;
inline constexpr ExtraDataBlockType kPropertyStoreBlock = 0xA0000009;
inline constexpr ExtraDataBlockType kKnownFolderBlock = 0xA000000B;
inline constexpr ExtraDataBlockType kVistaAndAboveIDListBlock = 0xA000000C;

struct ExtraDataBlockHdr {
  uint32_t BlockSize = 0;
  uint32_t BlockSignature = 0;
};

struct TrackerDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  uint32_t Length = 0;
  uint32_t Version = 0;
  std::array<uint8_t, 16> MachineID = {};
  std::array<uint8_t, 32> Droid = {};
  std::array<uint8_t, 32> DroidBirth = {};
};

struct SpecialFolderDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  uint32_t SpecialFolderID = 0;
  uint32_t Offset = 0;
};

struct KnownFolderDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  Guid KnownFolderID = {};
  uint32_t Offset = 0;
};

struct KnownFolderDataBlockFMT {
  linkshell::KnownFolderDataBlock KnownFolderDataBlock;
  CLSIDTYPE KnownFolderCLSID = 0;
};

// The 788-byte layout shared by the icon-environment and the
// environment-variable blocks. The two text fields live on the heap so that
// a list of many small blocks stays small.
struct IconEnvironmentDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  Bytes TargetAnsi;     // 260 bytes
  Bytes TargetUnicode;  // 520 bytes
};
using EnvironmentVariableDataBlock = IconEnvironmentDataBlock;

struct IconEnvironmentDataBlockFMT {
  linkshell::IconEnvironmentDataBlock IconEnvironmentDataBlock;
  std::string TargetName;  // code-page bytes, or raw UTF-16LE
};

struct EnvironmentVariableDataBlockFMT {
  linkshell::EnvironmentVariableDataBlock EnvironmentVariableDataBlock;
  std::string TargetName;  // code-page bytes, or raw UTF-16LE
};

struct VistaAndAboveIDListDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  std::vector<LinkItemIDFMT> IDList;
};

using PropertyValueType = uint16_t;

struct TypedPropertyValue {
  PropertyValueType Type = 0;
  uint16_t Padding = 0;
  Bytes Data;  // the value after its 4-byte head
};

struct IntegerNameProperty {
  uint32_t CbSize = 0;
  uint32_t Id = 0;
  uint8_t Reserved = 0;
  TypedPropertyValue Value;
};

struct StringNameProperty {
  uint32_t ValueSize = 0;
  uint32_t NameSize = 0;
  uint8_t Reserved = 0;
  std::string Name;  // raw UTF-16LE
  Bytes Value;
};

struct PropertyStoreFixedFields {
  uint32_t CbSize = 0;
  uint32_t Version = 0;
  Guid FormatId = {};
};

struct PropertyStore {
  PropertyStoreFixedFields FixedFields;
  // Only the list that matches the storage's format is filled.
  std::vector<linkshell::IntegerNameProperty> IntegerNameProperty;
  std::vector<linkshell::StringNameProperty> StringNameProperty;
};

struct PropertyStoreDataBlock {
  uint32_t BlockSize = 0;
  ExtraDataBlockType Signature = 0;
  std::vector<PropertyStore> PropertyStoreList;
};

// {D5CDD505-2E9C-101B-9397-08002B2CF9AE}: storages whose properties are named
// by strings.
inline constexpr Guid Property_Format_GUID = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                              0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

using BlockContent =
    std::variant<std::monostate, EnvironmentVariableDataBlockFMT, TrackerDataBlock,
                 SpecialFolderDataBlock, IconEnvironmentDataBlockFMT, PropertyStoreDataBlock,
                 KnownFolderDataBlockFMT, VistaAndAboveIDListDataBlock>;

struct ExtraDataBlock {
  ExtraDataBlockHdr FixedHdr;
  int64_t DataFileOffset = 0;  // of the block's first byte in the file
  ExtraDataBlockType BlockType = 0;
  BlockContent ContentInterface;
  Bytes Data;  // all BlockSize bytes, size and signature included
};

struct ExtraData {
  std::vector<ExtraDataBlock> Blocks;
  uint32_t TerminalBlock = 0;  // the terminal size field (below 4), when met

  // Each reads block `index` from a cursor of its own over its Data.
  Result<EnvironmentVariableDataBlockFMT> parseEnvironmentVariableDataBlock(size_t index) const;
  Result<TrackerDataBlock> parseTrackerDataBlock(size_t index) const;
  Result<SpecialFolderDataBlock> parseSpecialFolderDataBlock(size_t index) const;
  Result<IconEnvironmentDataBlockFMT> parseIconEnvironmentDataBlock(size_t index) const;
  Result<PropertyStoreDataBlock> parsePropertyStoreDataBlock(size_t index) const;
  Result<KnownFolderDataBlockFMT> parseKnownFolderDataBlock(size_t index) const;
  Result<VistaAndAboveIDListDataBlock> parseVistaAndAboveIDListDataBlock(size_t index) const;
};

// ---------------------------------------------------------------------------
// The link.

struct SHELLLINK {
  ShellLinkHeader SHELL_LINK_HEADER;
  std::optional<LinkTargetIDList> LINKTARGET_IDLIST;
  std::optional<LinkInfo> LINKINFO;
  StringData STRING_DATA;
  ExtraData EXTRA_DATA;
};

// Parses a shell link. `head` holds the file's first bytes (the scanner's
// first min(size, 4096)); when it is shorter than `size`, the rest, up to
// kMaxLinkBytes in all, is read from `file` at the offset where the head
// ends. Nothing in the result refers to `head` or keeps `file`.
Result<SHELLLINK> ParseShellLink(ByteView head, common::ReaderAt& file, int64_t size);
// The same with the number of bytes held at a time as a parameter, so that
// tests and the fuzz target reach windows that end inside a link with files
// far smaller than kMaxLinkBytes.
Result<SHELLLINK> ParseShellLinkWithin(ByteView head, common::ReaderAt& file, int64_t size, int64_t window);

// The pieces, each on a cursor as the format places it. The LinkInfo's
// cursor holds its bytes (fewer when the file's are not all held); what it
// cannot read is noted in the record's Unread, never an error.
LinkInfo parseLinkInfo(ByteReader& r);
// `bit` is the 1-based number of the flag bit (3 for 0x04 ... 7 for 0x40);
// `name` only labels the field.
Error parseItemStringData(uint32_t flags, int bit, const std::string& name, ByteReader& r,
                          ItemStringData& item);
Result<ExtraData> parseExtraData(ByteReader& r);

struct NullTerminatedString {
  std::string Text;   // without the terminator; raw UTF-16LE from the Unicode reader
  int64_t Count = 0;  // bytes read, the terminator included (at least 1)
};
// At most 4095 bytes (2047 units) and the terminator; a terminator missing at
// the end of the data is no error. The LinkInfo's strings are read with no
// such bound: they end where the LinkInfo's bytes end.
Result<NullTerminatedString> getNullTerminatedString(ByteReader& r);
Result<NullTerminatedString> getUnicodeNullTerminatedString(ByteReader& r);

Result<LinkTargetIDList> parseTargetIDList(ByteReader& r);
// `r` holds exactly one item, its size field included.
Result<LinkItemIDFMT> parseShellItemID(ByteReader& r);
Result<CLSIDTYPE> getCLSIDType(ByteView bytes);
Result<NormalExtraDataBlock> getTargetItemIDExtraDataBlock(ByteReader& r);

Result<std::vector<IntegerNameProperty>> Property_parse_IntegerNamePropertys(ByteReader& r);
Result<std::vector<StringNameProperty>> Property_parse_StringNamePropertys(ByteReader& r);

}  // namespace sifter::linkshell
