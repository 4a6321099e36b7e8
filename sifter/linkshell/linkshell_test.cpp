// The shell link reader against lnkinfo (liblnk) on links written by a
// script from the published format and on one written by Windows, and the
// reader's rules on hand-built links, cut and damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "linkshell/linkshell.h"
#include "tests/testing.h"

namespace sifter::linkshell {
namespace {

// ---------------------------------------------------------------------------
// Building links.

Bytes operator+(Bytes a, const Bytes& b) {
  // The left operand is taken by value, so a chain such as a + b + c keeps appending to one
  // temporary, and a named piece used on the left, such as a shared head, stays unchanged for its
  // next use.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// A braced list cannot stand as an operand of +, so loose bytes go through here when a link is put
// together.
Bytes u8s(std::initializer_list<uint8_t> b) { return Bytes(b); }
// The low byte goes first, as shell links store numbers: u16(0x1234) gives 34 12. The shift and
// the casts make the result the same on a host of either byte order.
Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// No terminator is added. Where the format wants one the caller appends u8s({0}), and leaving it
// out is how the tests build strings that are ended by the data.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(size_t n) { return Bytes(n, 0); }
// Each char becomes one UTF-16 unit with a zero high byte, so a char above 0x7F stands for the
// code point of the same value: "\xe9" gives E9 00, which is U+00E9. Again no terminator is added.
Bytes utf16(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b = b + u8s({uint8_t(c), 0});
  return b;
}
Bytes guid(const Guid& g) { return Bytes(g.begin(), g.end()); }
// The reader keeps UTF-16 text as plain bytes in a std::string. This makes the expected value in
// the same form, and embedded zero bytes survive because the string is built from a range and not
// from a C string.
std::string raw(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The class identifiers are held in the order their bytes have in a file, so guid() copies them as
// they are. This one and kMyComputer differ in bytes 0 to 3 and in byte 9 alone, so a reader that
// compared just the middle or the tail would take one for the other.
constexpr Guid kControlPanel = {0x20, 0x20, 0xEC, 0x21, 0xEA, 0x3A, 0x69, 0x10,
                                0xA2, 0xDD, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
constexpr Guid kMyComputer = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                              0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
constexpr Guid kDownloads = {0x90, 0xE2, 0x4D, 0x37, 0x3F, 0x12, 0x65, 0x45,
                             0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B};

// The first three fields take 4 + 16 + 4 = 24 bytes and 52 zeros fill the rest, which gives the 76
// bytes that HeaderSize 0x4C states. Times, file size, show command and hot key are therefore 0 in
// hand-built links.
Bytes header(uint32_t flags) {
  Bytes h = u32(0x4C) + guid(LNK_CLSID) + u32(flags);
  return h + zeros(76 - h.size());
}
// A shell item: its size (counting the size field) and its bytes.
Bytes item(const Bytes& body) { return u16(uint16_t(body.size() + 2)) + body; }
// The list's size counts the items and the two-byte terminal but not its own field. An empty list
// is size 2 and the terminal, 4 bytes in all; one 20-byte item makes the size 22.
Bytes idList(const std::vector<Bytes>& items) {
  Bytes body;
  for (const Bytes& i : items) body = body + item(i);
  body = body + u16(0);
  return u16(uint16_t(body.size())) + body;
}
// The size counts the 8 bytes of size and signature as well as the body, so a special folder
// block, with two 4-byte fields in its body, has size 16.
Bytes block(uint32_t signature, const Bytes& body) {
  return u32(uint32_t(body.size() + 8)) + u32(signature) + body;
}
Bytes specialFolder(uint32_t id, uint32_t offset) {
  return block(kSpecialFolderBlock, u32(id) + u32(offset));
}
// This only lengthens: bytes already longer than n come back whole. It is mostly used to bring a
// short link up to the 208 bytes the reader asks for, and the added zeros then read as the end of
// the extra data blocks.
Bytes padTo(Bytes b, size_t n) {
  if (b.size() < n) b.resize(n, 0);
  return b;
}

// Mimics a caller that has already read the start of a file: the head is at most the first 4096
// bytes, and the rest can be had only through the reader. Links longer than that therefore go
// through the path that reads the file again.
Result<SHELLLINK> parse(const Bytes& file) {
  common::MemoryReaderAt reader(common::View(file));
  ByteView head(file.data(), std::min<size_t>(file.size(), 4096));
  return ParseShellLink(head, reader, int64_t(file.size()));
}

// A committed link by its name, or any by its path.
Bytes fixture(const std::string& name) {
  // A name with a leading slash is opened as it stands, which is how the generated links are
  // reached. Their directory has to be an absolute path for this to work; a relative one would be
  // looked for under testdata.
  std::string s = testing::ReadFile(name.starts_with("/") ? name : testing::SourcePath("sifter/linkshell/testdata/" + name));
  return Bytes(s.begin(), s.end());
}

template <class T>
const T& contentOf(const LinkItemIDFMT& i) {
  // get_if is used so that an item of another kind fails the expectation and the test goes on with
  // a default record, where std::get would throw. The returned reference points into the item, so
  // the item must outlive it.
  const T* c = std::get_if<T>(&i.Content);
  EXPECT_NE(c, nullptr);
  static const T none{};
  return c ? *c : none;
}

// ---------------------------------------------------------------------------
// lnkinfo as the oracle.

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// The first three groups are little-endian numbers and the last eight bytes are printed in order:
// bytes 00 01 02 up to 0F give 03020100-0504-0706-0809-0a0b0c0d0e0f. The caller must supply 16
// bytes, as no length is passed. The 36 characters and the terminator fit the buffer.
std::string guidText(const uint8_t* g) {
  char b[40];
  std::snprintf(b, sizeof b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", common::LE32(g),
                common::LE16(g + 4), common::LE16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return b;
}

// As lnkinfo prints a FILETIME: "Jan 02, 2020 03:04:05.123456700 UTC".
std::string filetimeText(uint64_t ft) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A FILETIME counts steps of 100 nanoseconds from 1601, and 11644473600 seconds lie between that
  // and 1970. The quotient is made signed before the subtraction because times before 1970 give a
  // negative result, which an unsigned value would wrap.
  const int64_t secs = int64_t(ft / 10000000) - 11644473600LL;
  const int64_t nanos = int64_t(ft % 10000000) * 100;
  int64_t days = secs / 86400, rest = secs % 86400;
  // C++ division rounds toward zero, so a time before 1970 can leave a negative remainder. One
  // second before 1970 gives days 0 and rest -1, which this turns into day -1 and second 86399.
  if (rest < 0) rest += 86400, --days;
  // Civil date from days since 1970-01-01.
  days += 719468;
  // After the shift, days count from 1 March of year 0, so a leap day falls at the end of its year
  // and needs no case of its own. An era is 400 years, or 146097 days. For a FILETIME of 0, days
  // are -134774 + 719468 = 584694, which is era 4 and day 306 of it.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five takes 153 days. Day 306 gives (5 * 306 + 2)
  // / 153 = 10, which is January, and the next line makes its day 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they get one more. The zero
  // FILETIME ends as 0 + 4 * 400 + 1 = 1601, and the text begins "Jan 01, 1601".
  const int64_t y = yoe + era * 400 + (m <= 2);
  char b[64];
  // The casts to int match the %d conversions. The nanoseconds are at most 999999900, so they fit
  // an int and the nine digits asked for.
  std::snprintf(b, sizeof b, "%s %02d, %04d %02d:%02d:%02d.%09d UTC", kMonths[m - 1], int(d), int(y),
                int(rest / 3600), int(rest / 60 % 60), int(rest % 60), int(nanos));
  return b;
}

// For fixed-width or stored-as-is fields that carry bytes after their terminator. Without a NUL,
// find gives npos and the whole string is returned.
std::string untilNul(const std::string& s) { return s.substr(0, s.find('\0')); }
// The conversion's result is used without a check, so this is for text that is known to convert.
// The argument holds UTF-16 bytes, not characters.
std::string fromUTF16(const std::string& rawText) { return *common::Unicode2String(common::View(rawText)); }

// lnkinfo's "key : value" lines, in order, each under its section heading.
std::vector<std::pair<std::string, std::string>> lnkinfo(const std::string& path) {
  // A nonzero exit status is recorded as a failure but does not stop here. Whatever was printed is
  // still parsed, and the caller then reports the keys it misses.
  std::string out;
  EXPECT_EQ(testing::Run("lnkinfo " + testing::ShellQuote(path), &out), 0);
  std::vector<std::pair<std::string, std::string>> lines;
  std::string section;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    // A heading starts at the left margin and ends with a colon, while a value line is indented by
    // a tab. The tab test keeps a key with an empty value, which may also end with a colon, from
    // being taken for a heading.
    if (!line.empty() && line[0] != '\t' && line.back() == ':') {
      section = line.substr(0, line.size() - 1);
      continue;
    }
    // The split is at the first colon after the indent, so later colons stay in the value: a time
    // such as 03:04:05 or a path such as C:\x comes through whole.
    size_t k = line.find_first_not_of('\t');
    size_t colon = line.find(':', k == std::string::npos ? 0 : k);
    // Empty lines, lines of tabs alone and lines without a colon carry no key and are dropped.
    if (k == std::string::npos || colon == std::string::npos || colon + 1 > line.size()) continue;
    std::string key = line.substr(k, colon - k);
    while (!key.empty() && key.back() == '\t') key.pop_back();
    // Skips the colon and the space after it. A line that ends right at the colon has no such
    // space and gives an empty value.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    // The section is part of the key, as in "Link information/File size", so that equal keys under
    // different headings stay apart. expected() builds its keys in the same form.
    lines.emplace_back(section + "/" + key, value);
  }
  return lines;
}

// What lnkinfo should print for a parsed link, key by key, in its order.
std::vector<std::pair<std::string, std::string>> expected(const SHELLLINK& l) {
  // The order of the entries matters as much as their values, because expectLnkinfoAgrees goes
  // through the printed lines once and never back. A new entry has to be put where lnkinfo prints
  // it.
  std::vector<std::pair<std::string, std::string>> e;
  const ShellLinkHeader& h = l.SHELL_LINK_HEADER;
  const std::string li = "Link information/";
  e.emplace_back(li + "Creation time", filetimeText(h.CreationTime));
  e.emplace_back(li + "Modification time", filetimeText(h.WriteTime));
  e.emplace_back(li + "Access time", filetimeText(h.AccessTime));
  e.emplace_back(li + "File size", std::to_string(h.FileSize) + " bytes");
  e.emplace_back(li + "Icon index", std::to_string(h.IconIndex));
  e.emplace_back(li + "File attribute flags", hex32(h.FileAttributes));
  if (l.LINKINFO) {
    const LinkInfo& info = *l.LINKINFO;
    // The drive fields and the local path are expected only when a volume was read, so a LinkInfo
    // without one adds none of them, even if it has a base path.
    if (info.VolumeID) {
      // This is just the number in its brackets, for example "(3)". lnkinfo's line holds more than
      // that, so the comparison for this key looks for the text inside the line.
      e.emplace_back(li + "Drive type", "(" + std::to_string(info.VolumeID->FixedFields.DriveType) + ")");
      e.emplace_back(li + "Drive serial number", hex32(info.VolumeID->FixedFields.DriveSerialNumber));
      e.emplace_back(li + "Volume label", untilNul(info.VolumeID->VolumeLabel));
      // Base path and suffix are joined with nothing between them, since the base path brings its
      // own backslash where one is needed: "C:\dir\" and "f.txt". The Unicode pair is preferred
      // when its base path was read. The network path below has its backslash put in.
      e.emplace_back(li + "Local path",
                     info.LocalBasePathUnicode.empty()
                         ? info.LocalBasePath + info.CommonPathSuffix
                         : fromUTF16(info.LocalBasePathUnicode) + fromUTF16(info.CommonPathSuffixUnicode));
    }
    if (info.CommonNetworkRelativeLink)
      e.emplace_back(li + "Network path",
                     info.CommonNetworkRelativeLink->NetName + "\\" + info.CommonPathSuffix);
  }
  const StringData& s = l.STRING_DATA;
  // The pairs hold pointers into the link, so nothing is copied, and their order is the one in
  // which the strings follow each other in the file. A string whose flag was clear has HasField
  // false and is not expected in the output.
  for (auto [key, field] : {std::pair{"Description", &s.NameString}, {"Relative path", &s.RelativePath},
                            {"Working directory", &s.WorkingDir},
                            {"Command line arguments", &s.CmdLineArg},
                            {"Icon location", &s.IconLocation}})
    if (field->HasField) e.emplace_back(li + key, field->StringText);
  for (const ExtraDataBlock& b : l.EXTRA_DATA.Blocks)
    if (auto* env = std::get_if<EnvironmentVariableDataBlockFMT>(&b.ContentInterface))
      e.emplace_back(li + "Environment variables location", env->TargetName);
  if (l.LINKTARGET_IDLIST) {
    const std::string ti = "Link target identifier/";
    // The count covers every item of the list, also those for which no line of their own is
    // expected, such as an item without content.
    e.emplace_back(ti + "Number of items", std::to_string(l.LINKTARGET_IDLIST->IDList.size()));
    for (const LinkItemIDFMT& i : l.LINKTARGET_IDLIST->IDList) {
      // Content is a variant, so at most one of these three tests holds for an item. An unnamed
      // volume adds nothing, because its HasVoumeName is false.
      if (auto* root = std::get_if<ItemIDTypeROOT>(&i.Content))
        e.emplace_back(ti + "Shell folder identifier", guidText(root->CLSIDInfo.Clsid.data()));
      if (auto* vol = std::get_if<ItemIDTypeVOLUME>(&i.Content); vol && vol->HasVoumeName)
        e.emplace_back(ti + "Volume name", vol->VolumeName);
      if (auto* file = std::get_if<ItemIDTypeFile>(&i.Content))
        e.emplace_back(ti + "Name", file->PrimaryName);
    }
  }
  for (const ExtraDataBlock& b : l.EXTRA_DATA.Blocks) {
    // The tracker block comes last because lnkinfo's section for it follows the target
    // identifier's, although the environment block, found in the same list of blocks, was expected
    // earlier.
    if (auto* t = std::get_if<TrackerDataBlock>(&b.ContentInterface)) {
      const std::string dt = "Distributed link tracking data/";
      // MachineID is a fixed-width field padded with NULs. Droid and DroidBirth each hold two
      // identifiers of 16 bytes, the volume's and then the file's, hence the + 16.
      e.emplace_back(dt + "Machine identifier", untilNul(raw(Bytes(t->MachineID.begin(), t->MachineID.end()))));
      e.emplace_back(dt + "Droid volume identifier", guidText(t->Droid.data()));
      e.emplace_back(dt + "Droid file identifier", guidText(t->Droid.data() + 16));
      e.emplace_back(dt + "Birth droid volume identifier", guidText(t->DroidBirth.data()));
      e.emplace_back(dt + "Birth droid file identifier", guidText(t->DroidBirth.data() + 16));
    }
  }
  return e;
}

// Every value the reader gives that lnkinfo prints appears in lnkinfo's
// output for the link at `path`, in the same order.
void expectLnkinfoAgrees(const std::string& path, const SHELLLINK& link) {
  auto printed = lnkinfo(path);
  // This position is carried from key to key and is what checks the order. The cost is that a key
  // that is not found runs it to the end, so the keys after it are reported as missing too; the
  // first failure is the one to look at.
  size_t at = 0;
  for (const auto& [key, value] : expected(link)) {
    bool found = false;
    for (; at < printed.size(); ++at) {
      // Lines of other keys are passed over without a complaint, so lnkinfo may print more than
      // the reader gives. The check runs in one direction.
      if (printed[at].first != key) continue;
      if (key.ends_with("Drive type"))
        EXPECT_NE(printed[at].second.find(value), std::string::npos) << key << ": " << printed[at].second;
      else
        EXPECT_EQ(printed[at].second, value) << key;
      found = true;
      // Stepping past the matched line lets a repeated key find its next line. With three "Name"
      // items each is compared with its own line, not all with the first.
      ++at;
      break;
    }
    EXPECT_TRUE(found) << "lnkinfo does not print " << key << " = " << value;
  }
}

TEST(LinkshellOracle, AgreesWithLnkinfo) {
  // The oracle is an outside command, so its absence skips the test. The tests on hand-built links
  // need no such tool and still run.
  if (!testing::HaveCommand("lnkinfo")) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  for (const char* name : {"full_local.lnk", "unicode_local.lnk", "network_share.lnk",
                           "cpl_exploit.lnk", "word_embedded.lnk"}) {
    SCOPED_TRACE(name);
    Bytes file = fixture(name);
    auto link = parse(file);
    // An assertion and not an expectation, because the link is dereferenced right after and a
    // failed result holds none.
    ASSERT_TRUE(link.ok()) << link.errorText();
    expectLnkinfoAgrees(testing::SourcePath("sifter/linkshell/testdata/") + name, *link);
  }
}

// LinkInfos whose parts stand at their offsets and not back to back (after
// a gap, last to first, a network link's names after a gap in it) read as
// lnkinfo reads them, each part whole.
TEST(LinkshellOracle, LaidOutLinkInfosAgreeWithLnkinfo) {
  struct Case {
    const char* file;
    std::string path;  // the local or network path lnkinfo prints
  } cases[] = {
      {"plain_linkinfo_gap.lnk", "C:\\Tools\\report.txt"},
      {"plain_linkinfo_reversed.lnk", "C:\\Tools\\report.txt"},
      {"plain_linkinfo_network.lnk", "\\\\FILESRV\\PUBLIC\\Tools\\report.txt"},
      {"cpl_exploit_linkinfo_gap.lnk", "C:\\Users\\Public\\quill.cpl"},
      {"cpl_exploit_linkinfo_reversed.lnk", "C:\\Users\\Public\\quill.cpl"},
      {"cpl_exploit_linkinfo_network.lnk", "\\\\FILESRV\\PUBLIC\\quill.cpl"},
  };
  // Looked up once and kept, because a missing tool does not stop this test: the paths in the
  // table are checked against the reader's result in either case, and the skip is reported after
  // the loop.
  const bool oracle = testing::HaveCommand("lnkinfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = testing::GeneratedLinks() + "/" + c.file;
    auto link = parse(fixture(path));
    ASSERT_TRUE(link.ok()) << link.errorText();
    ASSERT_TRUE(link->LINKINFO.has_value());
    // The streamed message is evaluated only when the check fails, so front() is not called on the
    // empty list of a good read.
    EXPECT_TRUE(link->LINKINFO->Unread.empty()) << link->LINKINFO->Unread.front();
    const LinkInfo& info = *link->LINKINFO;
    // One table serves local and network links: the record for the network link decides which of
    // the two paths is put together.
    const std::string read = info.CommonNetworkRelativeLink
                                 ? info.CommonNetworkRelativeLink->NetName + "\\" + info.CommonPathSuffix
                                 : info.LocalBasePath + info.CommonPathSuffix;
    EXPECT_EQ(read, c.path);
    // The Unicode path is compared only where the header gave an offset for it. It must spell the
    // same path as the code page strings.
    if (info.LocalBasePathOffsetUnicode > 0)
      EXPECT_EQ(fromUTF16(info.LocalBasePathUnicode) + fromUTF16(info.CommonPathSuffixUnicode), c.path);
    if (oracle) expectLnkinfoAgrees(path, *link);
  }
  if (!oracle) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed: the links were read, not checked";
}

// A LinkInfo part placed beyond the LinkInfo is noted, and the rest of the
// link read: the LinkInfo's other parts, the ID list and the blocks.
// (lnkinfo refuses such a link whole.)
TEST(LinkshellOracle, APartBeyondTheLinkInfoIsNoted) {
  auto link = parse(fixture(testing::GeneratedLinks() + "/cpl_exploit_linkinfo_outside.lnk"));
  ASSERT_TRUE(link.ok()) << link.errorText();
  ASSERT_TRUE(link->LINKINFO.has_value());
  // The count is asserted first because the next line reads element 0. Of the note just the
  // beginning is compared, so the test does not depend on where the script put the part.
  ASSERT_EQ(link->LINKINFO->Unread.size(), 1u);
  EXPECT_TRUE(link->LINKINFO->Unread[0].starts_with("VolumeID: its offset ")) << link->LINKINFO->Unread[0];
  EXPECT_FALSE(link->LINKINFO->VolumeID.has_value());
  EXPECT_EQ(link->LINKINFO->LocalBasePath, "C:\\Users\\Public\\quill.cpl");
  ASSERT_TRUE(link->LINKTARGET_IDLIST.has_value());
  EXPECT_EQ(link->LINKTARGET_IDLIST->IDList.size(), 3u);
  ASSERT_EQ(link->EXTRA_DATA.Blocks.size(), 1u);
  // Data is the whole block with its size and signature, which is why it equals what
  // specialFolder() builds, head included.
  EXPECT_EQ(link->EXTRA_DATA.Blocks[0].Data, specialFolder(3, 0x28));
}

// Show Window and Hot Key: this lnkinfo prints the file size in their place,
// so they are checked against what the fixture script wrote.
TEST(LinkshellOracle, HeaderFieldsLnkinfoMisprints) {
  auto link = parse(fixture("full_local.lnk"));
  ASSERT_TRUE(link.ok()) << link.errorText();
  EXPECT_EQ(link->SHELL_LINK_HEADER.ShowCommand, 1u);
  // The two bytes of the hot key are kept apart, the low one first in the file, so swapped bytes
  // would show here.
  EXPECT_EQ(link->SHELL_LINK_HEADER.HotKey.LowByte, 0x41);
  EXPECT_EQ(link->SHELL_LINK_HEADER.HotKey.HighByte, 0x03);
  auto windows = parse(fixture("word_embedded.lnk"));
  ASSERT_TRUE(windows.ok()) << windows.errorText();
  // The size is checked here as well, because it is the value that the oracle prints in the place
  // of the other two fields.
  EXPECT_EQ(windows->SHELL_LINK_HEADER.FileSize, 776192u);
  EXPECT_EQ(windows->SHELL_LINK_HEADER.ShowCommand, 1u);
}

// The committed links are the script's output.
TEST(LinkshellFixtures, ScriptWritesTheCommittedLinks) {
  // A mismatch means that the script and the files under testdata no longer go together: after a
  // change to the script the links have to be written and committed again.
  const std::string out = testing::GeneratedLinks();
  for (const char* name : {"full_local.lnk", "unicode_local.lnk", "network_share.lnk", "cpl_exploit.lnk",
                           "cpl_exploit_long.lnk", "cpl_other_applet.lnk", "cpl_other_folder.lnk",
                           "cpl_other_offset.lnk", "cpl_block_second.lnk", "cpl_two_items.lnk"}) {
    SCOPED_TRACE(name);
    Bytes committed = fixture(name);
    std::string made = testing::ReadFile(out + "/" + name);
    EXPECT_EQ(made, raw(committed));
  }
}

// The blocks of the script's fullest link, each in its record.
TEST(LinkshellFixtures, EveryBlockKindOfTheFullLink) {
  auto link = parse(fixture("full_local.lnk"));
  ASSERT_TRUE(link.ok()) << link.errorText();
  const auto& blocks = link->EXTRA_DATA.Blocks;
  // Asserted because the lines below index up to blocks[7]. They also fix the order, which is the
  // order of the blocks in the file.
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_EQ(link->EXTRA_DATA.TerminalBlock, 0u);
  // std::get throws when the block holds another kind of record, so the wrong kind or a block left
  // without content fails the test here.
  auto& env = std::get<EnvironmentVariableDataBlockFMT>(blocks[0].ContentInterface);
  EXPECT_EQ(env.TargetName, "%USERPROFILE%\\Tools\\report.txt");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(blocks[1].ContentInterface));  // console: raw
  // A kind without a record of its own is still kept as bytes. 0xCC is the full size of the block
  // with its 8-byte head.
  EXPECT_EQ(blocks[1].Data.size(), 0xCCu);
  EXPECT_TRUE(std::holds_alternative<TrackerDataBlock>(blocks[2].ContentInterface));
  auto& folder = std::get<SpecialFolderDataBlock>(blocks[3].ContentInterface);
  EXPECT_EQ(folder.SpecialFolderID, 0x25u);
  EXPECT_EQ(std::get<KnownFolderDataBlockFMT>(blocks[4].ContentInterface).KnownFolderCLSID,
            kClsidDownloadsKnownFolder);
  auto& icon = std::get<IconEnvironmentDataBlockFMT>(blocks[5].ContentInterface);
  // The icon block gives its name as UTF-16 bytes, which need converting, while the environment
  // block above gave plain text that compares directly.
  EXPECT_EQ(fromUTF16(icon.TargetName), "%SystemRoot%\\system32\\shell32.dll");
  auto& store = std::get<PropertyStoreDataBlock>(blocks[6].ContentInterface);
  // Named properties go to one list of a storage and numbered ones to another, so storage 0 is
  // checked through StringNameProperty and storage 1 through IntegerNameProperty.
  ASSERT_EQ(store.PropertyStoreList.size(), 2u);
  ASSERT_EQ(store.PropertyStoreList[0].StringNameProperty.size(), 2u);
  EXPECT_EQ(fromUTF16(store.PropertyStoreList[0].StringNameProperty[0].Name), "QuillName");
  EXPECT_EQ(fromUTF16(store.PropertyStoreList[0].StringNameProperty[1].Name), "Second");
  ASSERT_EQ(store.PropertyStoreList[1].IntegerNameProperty.size(), 1u);
  EXPECT_EQ(store.PropertyStoreList[1].IntegerNameProperty[0].Id, 4u);
  EXPECT_EQ(store.PropertyStoreList[1].IntegerNameProperty[0].Value.Type, 0x1F);
  auto& vista = std::get<VistaAndAboveIDListDataBlock>(blocks[7].ContentInterface);
  ASSERT_EQ(vista.IDList.size(), 2u);
  // The expected 5 is the value getCLSIDType gives for kMyComputer as well, so items in this block
  // are classified the same way as those of the main ID list.
  EXPECT_EQ(contentOf<ItemIDTypeROOT>(vista.IDList[0]).CLSIDInfo.ClsidType, 5);
  EXPECT_EQ(contentOf<ItemIDTypeVOLUME>(vista.IDList[1]).VolumeName, "C:\\");
  // Each block's offset is where its bytes stand in the file.
  Bytes file = fixture("full_local.lnk");
  for (const ExtraDataBlock& b : blocks)
    EXPECT_EQ(0, std::memcmp(file.data() + b.DataFileOffset, b.Data.data(), b.Data.size()));
}

// ---------------------------------------------------------------------------
// The header and the section order.

TEST(ShellLink, HeadAndHeader) {
  // The smallest link that parses: 76 header bytes and 132 zeros, 0xD0 in all. The zeros after the
  // header read as a terminal block of value 0.
  const Bytes valid = padTo(header(0), 208);
  // The sizes sit right at their limits. After the header 132 bytes are left, so a LinkInfo size
  // of 133 is one too many, and an ID list size of 200 is well beyond them. Byte 19 is the last
  // byte of the class identifier, so a comparison that stopped early would miss it. 0x80000000 has
  // its top bit set and counts as negative.
  struct Case {
    const char* what;
    Bytes file;
    std::string error;  // empty: parses
  } cases[] = {
      {"207-byte head", padTo(header(0), 207), "lnk file size minsize > 0xd0"},
      {"208-byte link", valid, ""},
      {"HeaderSize 0x4D", u32(0x4D) + Bytes(valid.begin() + 4, valid.end()), "invalid shell link signature"},
      {"other class identifier", [&] { Bytes b = valid; b[19] = 0x47; return b; }(), "invalid shell link CLSID"},
      {"ID list cut off", padTo(header(kHasLinkTargetIDList) + u16(200), 208), "parse IDListSize > buffer length"},
      {"LinkInfo size 0", padTo(header(kHasLinkInfo), 208), "invalid linkInfo size"},
      {"LinkInfo size negative", padTo(header(kHasLinkInfo) + u32(0x80000000), 208), "invalid linkInfo size"},
      {"LinkInfo beyond the data", padTo(header(kHasLinkInfo) + u32(133), 208), "linkInfo size > buffer size"},
      // Noted in the LinkInfo, which the sections after it do not need.
      {"LinkInfo header 0x20", padTo(header(kHasLinkInfo) + u32(40) + u32(0x20), 208), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = parse(c.file);
    // A result that holds a link has an empty error text, so this one comparison covers both the
    // failing and the parsing cases.
    EXPECT_EQ(link.errorText(), c.error);
  }
  // A string count cut off by the end of the data.
  Bytes cut = header(kHasName | kHasRelativePath | kHasWorkingDir | kIsUnicode) + u16(64) + zeros(128) + u16(0) + u8s({1});
  // The name's count of 64 takes 128 bytes and the relative path's count is 0, so one byte is left
  // where the working directory's two-byte count should be. The link is 209 bytes long, which gets
  // it past the check of the minimum size.
  EXPECT_EQ(parse(cut).errorText(), common::kUnexpectedEOF);
}

TEST(ShellLink, FlagsZeroMeansHeaderStringsAndBlocks) {
  auto link = parse(padTo(header(0) + specialFolder(3, 0x28) + u32(0), 208));
  ASSERT_TRUE(link.ok()) << link.errorText();
  EXPECT_FALSE(link->LINKTARGET_IDLIST.has_value());
  EXPECT_FALSE(link->LINKINFO.has_value());
  const StringData& s = link->STRING_DATA;
  // The flags alone decide whether a string is present. With none set, the reader takes no counts
  // and the bytes after the header go straight to the blocks.
  for (const ItemStringData* f : {&s.NameString, &s.RelativePath, &s.WorkingDir, &s.CmdLineArg, &s.IconLocation})
    EXPECT_FALSE(f->HasField);
  ASSERT_EQ(link->EXTRA_DATA.Blocks.size(), 1u);
  // The first block stands directly after the 76-byte header, which shows that none of the absent
  // sections consumed a byte.
  EXPECT_EQ(link->EXTRA_DATA.Blocks[0].DataFileOffset, 76);
  EXPECT_EQ(std::get<SpecialFolderDataBlock>(link->EXTRA_DATA.Blocks[0].ContentInterface).Offset, 0x28u);
}

TEST(ShellLink, StringThatDoesNotFitIsLeftUnread) {
  // A name of 100 characters with 150 bytes left: its characters stay, and
  // the relative path's count is their first two bytes.
  Bytes chars = u16(2) + utf16("ab") + zeros(150 - 6);
  // The name would need 200 bytes where 150 follow its count. After the second string has taken
  // its 2 + 4 bytes, the 144 zeros left over end the blocks at once.
  auto link = parse(header(kHasName | kHasRelativePath | kIsUnicode) + u16(100) + chars);
  ASSERT_TRUE(link.ok()) << link.errorText();
  const StringData& s = link->STRING_DATA;
  EXPECT_TRUE(s.NameString.HasField);
  // The count is kept as it was read, although no text goes with it. So HasField with an empty
  // text does not mean that the count was 0.
  EXPECT_EQ(s.NameString.CountCharacters, 100);
  EXPECT_EQ(s.NameString.StringText, "");
  EXPECT_TRUE(s.RelativePath.HasField);
  EXPECT_EQ(s.RelativePath.CountCharacters, 2);
  EXPECT_EQ(s.RelativePath.StringText, "ab");
}

TEST(ShellLink, ItemStringData) {
  // The rows with counts of 0x8000 and more guard the doubling from characters to bytes: 0x8001 *
  // 2 is 65,538, which in 16 bits would wrap to 2, and the reader would then return one wrong
  // character. Flag 0x80 marks Unicode text, so 0x84 is that flag together with bit 3.
  struct Case {
    const char* what;
    uint32_t flags;
    // Bits are numbered from 1, so bit n is the flag 1 << (n - 1): bit 3 is 0x04 and bit 7 is
    // 0x40.
    int bit;
    Bytes bytes;
    bool has;
    uint16_t count;
    std::string text;
    // Where the reader must stand afterwards. A clear flag consumes nothing, and a string that
    // does not fit consumes just its count, which leaves position 2.
    size_t pos;
    std::string error;
  } cases[] = {
      {"flag clear", 0x88, 3, u16(1) + utf16("a"), false, 0, "", 0, ""},
      {"bit 3 is 0x04", 0x84, 3, u16(2) + utf16("ab"), true, 2, "ab", 6, ""},
      {"bit 7 is 0x40", 0xC0, 7, u16(1) + utf16("\xe9"), true, 1, "\xc3\xa9", 4, ""},
      {"count 0", 0x84, 3, u16(0) + utf16("a"), true, 0, "", 2, ""},
      // 0x8000 characters are 65,536 bytes: they do not fit, and are left.
      {"count 0x8000 is not 0 bytes", 0x84, 3, u16(0x8000) + utf16("a"), true, 0x8000, "", 2, ""},
      {"count 0x8001 is not 2 bytes", 0x84, 3, u16(0x8001) + utf16("ab"), true, 0x8001, "", 2, ""},
      {"count 0x8001 with its 65,538 bytes", 0x84, 3, u16(0x8001) + utf16(std::string(0x8001, 'q')) + u8s({7}),
       true, 0x8001, std::string(0x8001, 'q'), 2 + 0x10002, ""},
      // IsUnicode clear: the count is in bytes of the system code page.
      {"code page", 0x04, 3, u16(2) + text("ab") + utf16("c"), true, 2, "ab", 4, ""},
      {"code page, Chinese", 0x04, 3, u16(4) + text("\xd6\xd0\xce\xc4"), true, 4, "\xe4\xb8\xad\xe6\x96\x87", 6, ""},
      {"code page, bytes it does not define", 0x04, 3, u16(1) + u8s({0xFF}), true, 1, "\xef\xbf\xbd", 3, ""},
      {"code page that does not fit", 0x04, 3, u16(3) + text("ab"), true, 3, "", 2, ""},
      {"no count", 0x84, 3, u8s({1}), false, 0, "", 1, common::kUnexpectedEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(common::View(c.bytes));
    ItemStringData item;
    Error e = parseItemStringData(c.flags, c.bit, "field", r, item);
    EXPECT_EQ(e.text(), c.error);
    // An Error is true when it holds one. The fields and the position are not compared after a
    // failure, so those columns of the failing row have no effect.
    if (e) continue;
    EXPECT_EQ(item.HasField, c.has);
    EXPECT_EQ(item.CountCharacters, c.count);
    EXPECT_EQ(item.StringText, c.text);
    EXPECT_EQ(r.Pos(), c.pos);
  }
}

TEST(ShellLink, WholeFileBeyondTheHead) {
  // A 9000-byte argument puts the blocks after byte 4096.
  Bytes file = header(kHasArguments | kIsUnicode) + u16(4500) + utf16(std::string(4500, 'x')) + specialFolder(3, 0x28) +
               block(0xA000000A, zeros(8)) + u32(0);
  // The padding makes the file end well after the terminal. The parse has to fetch bytes beyond
  // the 4096 of the head, since the string alone ends at byte 9078.
  file = padTo(file, 10000);
  auto link = parse(file);
  ASSERT_TRUE(link.ok()) << link.errorText();
  ASSERT_EQ(link->EXTRA_DATA.Blocks.size(), 2u);
  // The offset is counted from the start of the file, 9078 here, and not from the start of
  // whatever piece was in memory when the block was met.
  EXPECT_EQ(link->EXTRA_DATA.Blocks[0].DataFileOffset, 76 + 2 + 9000);
  EXPECT_EQ(link->STRING_DATA.CmdLineArg.StringText.size(), 4500u);
}

// A source that says it holds `size` bytes: the given bytes, then zeros, and
// records how far it was read.
class CountingReader : public common::ReaderAt {
 public:
  // The stated size may be far larger than the data, which stands in for a huge file without
  // needing its memory.
  CountingReader(Bytes data, int64_t size) : data_(std::move(data)), size_(size) {}
  Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) override {
    if (fail_) return Fail("read failed");
    // Zero bytes with no error is how the end of the source is told. A failure is told by an
    // error, which the failing flag above produces.
    if (offset >= size_) return size_t(0);
    // The count is cut to what the stated size leaves, so a read across the end comes back short
    // and is not an error.
    size_t k = size_t(std::min<int64_t>(int64_t(n), size_ - offset));
    // The zeros go in first and the real bytes over them, so a read that crosses the end of the
    // data has both parts, and one that lies wholly beyond it stays zero. The copy is bounded by
    // both the request and the data.
    std::memset(buf, 0, k);
    if (offset < int64_t(data_.size()))
      std::memcpy(buf, data_.data() + offset, std::min(k, data_.size() - size_t(offset)));
    // Records the end of the read that reached furthest. Going back to an earlier offset does not
    // lower it.
    furthest_ = std::max(furthest_, offset + int64_t(k));
    return k;
  }
  int64_t furthest_ = 0;
  bool fail_ = false;

 private:
  Bytes data_;
  int64_t size_;
};

TEST(ShellLink, ReadsAtMostTheLinkLimitOfAHugeFile) {
  Bytes link = fixture("cpl_exploit.lnk");
  Bytes head = padTo(link, 4096);
  // The source claims 4 GiB, so a parse that read the file by its size alone would be seen in the
  // furthest offset, and would need as much memory.
  CountingReader reader(link, int64_t(1) << 32);
  auto parsed = ParseShellLink(common::View(head), reader, int64_t(1) << 32);
  ASSERT_TRUE(parsed.ok()) << parsed.errorText();
  EXPECT_EQ(parsed->EXTRA_DATA.Blocks.size(), 1u);
  // Equality and not an upper bound: the reader takes what it may have up to the limit and stops
  // exactly there.
  EXPECT_EQ(reader.furthest_, kMaxLinkBytes);

  // A file that ends before its stated size is read as far as it goes.
  CountingReader shortFile(link, int64_t(link.size()));
  // Here the size passed to the parser is 20000 while the source ends with the link's own bytes.
  // The short read counts as the end of the link and not as a failure.
  auto shorter = ParseShellLink(common::View(head), shortFile, 20000);
  ASSERT_TRUE(shorter.ok()) << shorter.errorText();
  EXPECT_EQ(shorter->EXTRA_DATA.Blocks.size(), 1u);

  CountingReader failing(link, 20000);
  // Each further read now fails. Because the stated size is larger than the 4096-byte head, the
  // parse has to read, and the source's own error text must come out unchanged.
  failing.fail_ = true;
  EXPECT_EQ(ParseShellLink(common::View(head), failing, 20000).errorText(), "read failed");
  // The head holds the whole file: the file is not touched.
  EXPECT_TRUE(ParseShellLink(common::View(link), failing, int64_t(link.size())).ok());
}

// ---------------------------------------------------------------------------
// The ExtraData walk.

TEST(ExtraDataWalk, BlocksAndTheirEnd) {
  const Bytes folder = specialFolder(3, 0x28);
  // A block needs at least 8 bytes for its size and signature. A value below 4 ends the walk and
  // is kept as the terminal; 6 lies between the two, so it ends the walk and leaves the terminal
  // at 0. In both rows a good block follows, and it must not be found.
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<uint32_t> types;
    uint32_t terminal;
  } cases[] = {
      {"one block and a terminal", folder + u32(0), {kSpecialFolderBlock}, 0},
      {"a block ending at the end of the data (no terminal)", folder, {kSpecialFolderBlock}, 0},
      {"terminal value 3", folder + u32(3) + folder + u32(0), {kSpecialFolderBlock}, 3},
      {"a block of size 6 ends the walk", folder + u32(6) + u16(0) + folder + u32(0), {kSpecialFolderBlock}, 0},
      {"an unknown kind is recorded", block(0xA000000A, zeros(4)) + folder + u32(0),
       {0xA000000A, kSpecialFolderBlock}, 0},
      {"fewer than 4 bytes after a block", folder + u16(0), {kSpecialFolderBlock}, 0},
      {"a size beyond the data", folder + u32(0xFFFFFFFF) + zeros(8), {kSpecialFolderBlock}, 0},
      {"nothing", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The walk is run on the bare bytes, without a header, so the 208-byte minimum of a whole link
    // does not get in the way of the short cases.
    ByteReader r(common::View(c.bytes));
    auto extra = parseExtraData(r);
    ASSERT_TRUE(extra.ok());
    std::vector<uint32_t> types;
    for (const ExtraDataBlock& b : extra->Blocks) {
      types.push_back(b.BlockType);
      // Holds for unknown kinds too: the bytes recorded for a block are exactly as many as it
      // declares, its head included.
      EXPECT_EQ(b.Data.size(), b.FixedHdr.BlockSize);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(extra->TerminalBlock, c.terminal);
  }
}

// ---------------------------------------------------------------------------
// LinkInfo.

// A LinkInfo's fixed fields; with flag 0x1 its volume right after them.
Bytes linkInfoHead(uint32_t headerSize, uint32_t flags, uint32_t cnrl, uint32_t suffix, uint32_t base = 0) {
  // Seven fields make 28 bytes, or 0x1C. A head that declares 0x24 needs its two Unicode offsets
  // appended by the caller. The base path's offset is the last parameter so that it can be left
  // out, although it stands before the other two in the file. The leading size is 0 until it is
  // filled in.
  return u32(0) + u32(headerSize) + u32(flags) + u32(flags & 1 ? headerSize : 0) + u32(base) + u32(cnrl) +
         u32(suffix);
}
LinkInfo linkInfo(Bytes bytes) {
  // The size field gets the real length, so the cases never have to count their bytes. The bytes
  // must be at least 4 long, and the temporary that is copied from lives until the end of the
  // statement.
  std::memcpy(bytes.data(), u32(uint32_t(bytes.size())).data(), 4);
  ByteReader r(common::View(bytes));
  return parseLinkInfo(r);
}
// Joins the notes into one string, so a single comparison checks their number, text and order. An
// empty string means that each part was read or was absent.
std::string unread(const LinkInfo& info) {
  std::string all;
  for (const std::string& u : info.Unread) all += (all.empty() ? "" : " | ") + u;
  return all;
}

TEST(LinkInfo, HeaderAndUnicodeOffsets) {
  // The two Unicode offsets end the header at 0x24. The first string and its terminator take 4
  // bytes there, which puts the second at 0x28.
  auto info = linkInfo(linkInfoHead(0x24, 0, 0, 0) + u32(0x24) + u32(0x28) + utf16("a") + u16(0) + utf16("b") +
                       u16(0));
  EXPECT_EQ(unread(info), "");
  EXPECT_EQ(info.LocalBasePathOffsetUnicode, 0x24);
  EXPECT_EQ(info.CommonPathSuffixOffsetUnicode, 0x28);
  EXPECT_EQ(info.LocalBasePathUnicode, raw(utf16("a")));
  EXPECT_EQ(info.CommonPathSuffixUnicode, raw(utf16("b")));

  // A header size that says nothing of the Unicode offsets is noted; the
  // other parts are read where the header places them.
  auto odd = linkInfo(linkInfoHead(0x20, 0, 0, 0x20) + zeros(4) + text("s") + u8s({0}));
  EXPECT_EQ(unread(odd), "Unicode offsets: invalid LinkInfoHeaderSize 0x20");
  EXPECT_EQ(odd.CommonPathSuffix, "s");
  // This header declares 0x24 bytes, but just two follow the first 0x1C, so the Unicode offsets
  // are cut. The next one ends after 8 bytes, within the fixed fields, and is noted as a fault of
  // the header itself.
  EXPECT_EQ(unread(linkInfo(linkInfoHead(0x24, 0, 0, 0) + u16(0))),
            std::string("Unicode offsets: ") + common::kUnexpectedEOF);
  EXPECT_EQ(unread(linkInfo(u32(0) + u32(0x1C))), std::string("header: ") + common::kUnexpectedEOF);
  // Unicode offsets that are not positive read nothing.
  auto none = linkInfo(linkInfoHead(0x24, 0, 0, 0) + u32(0) + u32(0x80000000) + utf16("a"));
  // Offsets of 0 and of 0x80000000, negative as a signed number, count as absent parts. That is
  // different from an offset that points to a wrong place, which is noted.
  EXPECT_EQ(unread(none), "");
  EXPECT_EQ(none.LocalBasePathUnicode, "");
  EXPECT_EQ(none.CommonPathSuffixUnicode, "");
}

// Each part is read at its offset, wherever the writer put it: after a gap,
// in another order, or where another part's bytes stand. A part placed in
// the header or beyond the LinkInfo is noted, and the others are read.
TEST(LinkInfo, PartsAtTheirOffsets) {
  // Four fields of 4 bytes and the label with its NUL make 20 bytes. The last field, 0x10, is the
  // label's offset from the start of the volume.
  const Bytes volume = u32(16 + 4) + u32(3) + u32(7) + u32(0x10) + text("VOL") + u8s({0});
  // Header (0x24), 4 bytes of gap, suffix "f" at 0x28, volume at 0x2A, base
  // path at 0x3E, its Unicode form at 0x44, the Unicode suffix at 0x50.
  const Bytes unicodeBase = utf16("C:\\d\\") + u16(0);
  // Only the two offsets change between the cases; the bytes stay where they are. The whole is
  // 0x54, or 84, bytes long: the last part starts at 0x50 and takes 4.
  auto spread = [&](uint32_t volumeAt, uint32_t baseAt) {
    Bytes b = u32(0) + u32(0x24) + u32(1) + u32(volumeAt) + u32(baseAt) + u32(0) + u32(0x28) + u32(0x44) + u32(0x50) +
              u8s({0xEE, 0xEE, 0xEE, 0xEE}) + text("f") + u8s({0}) + volume + text("C:\\d\\") + u8s({0}) +
              unicodeBase + utf16("f") + u16(0);
    return linkInfo(b);
  };
  auto info = spread(0x2A, 0x3E);
  EXPECT_EQ(unread(info), "");
  ASSERT_TRUE(info.VolumeID.has_value());
  EXPECT_EQ(info.VolumeID->FixedFields.DriveSerialNumber, 7u);
  EXPECT_EQ(untilNul(info.VolumeID->VolumeLabel), "VOL");
  EXPECT_EQ(info.LocalBasePath, "C:\\d\\");
  EXPECT_EQ(info.CommonPathSuffix, "f");
  EXPECT_EQ(info.LocalBasePathUnicode, raw(utf16("C:\\d\\")));
  EXPECT_EQ(info.CommonPathSuffixUnicode, raw(utf16("f")));
  // Two parts may share bytes: the base path read inside the volume label.
  EXPECT_EQ(spread(0x2A, 0x3A).LocalBasePath, "VOL");

  // In the last row 0x54 is exactly the length, the first position that holds no byte, and it
  // already counts as beyond. The base path's 0xFFFFFFFF shows that a huge offset is reported as
  // given and is not taken as an absent part.
  struct Case {
    const char* what;
    uint32_t volumeAt, baseAt;
    std::string unread;
  } cases[] = {
      {"volume beyond the LinkInfo", 0x100, 0x3E, "VolumeID: its offset 0x100 lies beyond the 84 bytes read"},
      {"volume in the header", 0x10, 0x3E, "VolumeID: its offset 0x10 lies inside the header"},
      {"base path in the header", 0x2A, 0, "LocalBasePath: its offset 0x0 lies inside the header"},
      {"both beyond", 0x54, 0xFFFFFFFF,
       "VolumeID: its offset 0x54 lies beyond the 84 bytes read | LocalBasePath: its offset 0xFFFFFFFF lies beyond the "
       "84 bytes read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto part = spread(c.volumeAt, c.baseAt);
    EXPECT_EQ(unread(part), c.unread);
    // What stands at its offset is read all the same.
    EXPECT_EQ(part.CommonPathSuffix, "f");
    EXPECT_EQ(part.LocalBasePathUnicode, raw(utf16("C:\\d\\")));
  }
}

// The LinkInfo's strings end where the LinkInfo ends, however long: the
// 4,096-byte bound of the shell items' strings does not apply to them.
TEST(LinkInfo, StringsAsLongAsTheLinkInfoHolds) {
  const std::string path(5000, 'p'), suffix(4500, 's'), net(6000, 'n');
  // Each offset is the one before plus the length of that part with its terminator: 52, 5053, 9554
  // and 19556. The volume takes the first 16 bytes after the header, and the Unicode base path is
  // 5000 * 2 + 2 = 10002 bytes long.
  const uint32_t baseAt = 0x24 + 16, suffixAt = baseAt + 5001, ubaseAt = suffixAt + 4501, usuffixAt = ubaseAt + 10002;
  auto local = linkInfo(linkInfoHead(0x24, 1, 0, suffixAt, baseAt) + u32(ubaseAt) + u32(usuffixAt) + u32(16) +
                        zeros(8) + u32(0x10) + text(path) + u8s({0}) + text(suffix) + u8s({0}) + utf16(path) + u16(0) +
                        utf16(suffix));
  // The volume here is just its 16 fixed bytes, and its label offset of 0x10 points to its very
  // end. That reads as an empty label and leaves no note.
  EXPECT_EQ(unread(local), "");
  EXPECT_EQ(local.LocalBasePath, path);
  EXPECT_EQ(local.CommonPathSuffix, suffix);
  EXPECT_EQ(local.LocalBasePathUnicode, raw(utf16(path)));
  // The last string ends with the LinkInfo's bytes, without its terminator.
  EXPECT_EQ(local.CommonPathSuffixUnicode, raw(utf16(suffix)));

  // The record has 20 fixed bytes, with the name at offset 20. Its own size field is 0 here, and
  // the name is read in full all the same, up to its terminator.
  auto network = linkInfo(linkInfoHead(0x1C, 2, 0x1C, 0) + u32(0) + u32(0) + u32(20) + u32(0) + u32(0) +
                          text(net) + u8s({0}));
  EXPECT_EQ(unread(network), "");
  EXPECT_EQ(network.CommonNetworkRelativeLink->NetName, net);
}

TEST(LinkInfo, VolumeID) {
  // A label offset of 0x14 means that a fifth field with the Unicode label's offset follows, so
  // the fixed part grows from 16 to 20 bytes and a size of 18 is too small for it. The data column
  // counts the bytes after the fixed part, gaps included: 22 - 16 = 6 for the label after a gap.
  struct Case {
    const char* what;
    Bytes volume;
    std::string label;
    size_t data;
    std::string unread;
  } cases[] = {
      {"Unicode label", u32(20 + 16) + u32(3) + u32(7) + u32(0x14) + u32(0x14) + utf16("Donn\xe9""es") + u16(0),
       std::string("Donn\xc3\xa9""es") + '\0', 16, ""},
      {"label as stored", u32(16 + 4) + u32(3) + u32(7) + u32(0x10) + text("AB") + u8s({0, 'C'}),
       std::string("AB\0C", 4), 4, ""},
      {"size below the fixed part", u32(10) + u32(3) + u32(7) + u32(0x10) + text("AB"), "", 0,
       "VolumeID: invalid VolumeIDSize"},
      {"size below the Unicode fixed part", u32(18) + u32(3) + u32(7) + u32(0x14) + u32(0x14) + text("AB"), "", 0,
       "VolumeID: invalid VolumeIDSize"},
      // The label at its own offset.
      {"label after a gap", u32(16 + 6) + u32(3) + u32(7) + u32(0x12) + u8s({0xEE, 0xEE}) + text("AB") + u8s({0, 'C'}),
       std::string("AB\0C", 4), 6, ""},
      {"Unicode label after a gap", u32(20 + 8) + u32(3) + u32(7) + u32(0x14) + u32(0x16) + u16(0xEEEE) + utf16("LB") +
       u16(0), std::string("LB") + '\0', 8, ""},
      {"label beyond the volume", u32(16 + 4) + u32(3) + u32(7) + u32(0x40) + text("AB") + u8s({0, 'C'}), "", 4,
       "VolumeID label: its offset 0x40 lies outside the volume's 20 bytes"},
      // A declared size far beyond the LinkInfo takes only what is there.
      {"size beyond the data", u32(0xFFFFFFFF) + u32(3) + u32(7) + u32(0x10) + text("XYZ"),
       std::string("XYZC:\\x\0", 8), 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The base path's offset follows from the length of the volume's bytes and not from the size
    // that the volume declares, so it is right even in the rows where that size is wrong.
    auto info = linkInfo(linkInfoHead(0x1C, 1, 0, 0, uint32_t(0x1C + c.volume.size())) + c.volume + text("C:\\x") +
                         u8s({0}));
    EXPECT_EQ(unread(info), c.unread);
    // The base path is read whatever the volume holds.
    EXPECT_EQ(info.LocalBasePath, "C:\\x");
    // The two kinds of note have different results. A fault of the volume drops the record, while
    // a note that begins with "VolumeID label:" keeps it with an empty label and goes on to the
    // checks below.
    if (c.unread.starts_with("VolumeID:")) {
      EXPECT_FALSE(info.VolumeID.has_value());
      continue;
    }
    ASSERT_TRUE(info.VolumeID.has_value());
    // The label is compared as stored, with its NUL and the bytes that follow up to the volume's
    // end. A user of the field has to cut it at the NUL, as untilNul does.
    EXPECT_EQ(info.VolumeID->VolumeLabel, c.label);
    EXPECT_EQ(info.VolumeID->Data.size(), c.data);
  }
  // The volume is 17 bytes: 16 fixed ones and an empty label's NUL. The base path therefore starts
  // at 45, and as it takes 7 characters and a NUL the suffix stands 8 bytes after it, at 53.
  auto info = linkInfo(linkInfoHead(0x1C, 1, 0, 0x1C + 17 + 8, 0x1C + 17) + u32(17) + u32(3) + u32(7) + u32(0x10) +
                       u8s({0}) + text("C:\\dir\\") + u8s({0}) + text("f.txt") + u8s({0}));
  EXPECT_EQ(unread(info), "");
  EXPECT_EQ(info.LocalBasePath, "C:\\dir\\");
  EXPECT_EQ(info.CommonPathSuffix, "f.txt");
  EXPECT_EQ(info.VolumeID->FixedFields.DriveSerialNumber, 7u);
}

TEST(LinkInfo, NetworkRelativeLink) {
  // The record starts at 0x1C of the LinkInfo and has 20 fixed bytes, so the first byte of `rest`
  // is at offset 0x14 of the record. The name offsets passed in count from the record's start.
  auto cnrl = [](uint32_t flags, uint32_t netOffset, uint32_t deviceOffset, const Bytes& rest) {
    return linkInfo(linkInfoHead(0x1C, 2, 0x1C, 0) + u32(0) + u32(flags) + u32(netOffset) + u32(deviceOffset) +
                    u32(0x20000) + rest);
  };
  // The first name takes 5 characters and a NUL from 0x14, so the second is at 0x1A. A name at
  // 0x14 also says that no Unicode offsets stand between the fixed fields and the names, so that
  // offset stays 0.
  auto plain = cnrl(1, 0x14, 0x1A, text("\\\\S\\P") + u8s({0}) + text("Z:") + u8s({0}));
  EXPECT_EQ(unread(plain), "");
  EXPECT_EQ(plain.CommonNetworkRelativeLink->NetName, "\\\\S\\P");
  EXPECT_EQ(plain.CommonNetworkRelativeLink->DeviceName, "Z:");
  EXPECT_EQ(plain.CommonNetworkRelativeLink->NetNameOffsetUnicode, 0u);

  // ValidDevice clear: the device name is not read, its offset kept as read.
  auto noDevice = cnrl(0, 0x14, 0x1A, text("N") + u8s({0}) + text("Z:") + u8s({0}));
  EXPECT_EQ(unread(noDevice), "");
  EXPECT_EQ(noDevice.CommonNetworkRelativeLink->DeviceName, "");
  EXPECT_EQ(noDevice.CommonNetworkRelativeLink->FixedFields.DeviceNameOffset, 0x1Au);

  // With the name at 0x18 there is room for one more field, the Unicode name's offset, at 0x14.
  // The name takes 0x18 and 0x19, which puts the Unicode form at 0x1A.
  auto first = cnrl(0, 0x18, 0, u32(0x1A) + text("N") + u8s({0}) + utf16("U") + u16(0));
  EXPECT_EQ(unread(first), "");
  EXPECT_EQ(first.CommonNetworkRelativeLink->NetNameOffsetUnicode, 0x1Au);
  EXPECT_EQ(first.CommonNetworkRelativeLink->DeviceNameOffsetUnicode, 0u);
  EXPECT_EQ(first.CommonNetworkRelativeLink->NetNameUnicode, raw(utf16("U")));

  // With the name at 0x1C both Unicode offsets are present, at 0x14 and 0x18. The four names then
  // stand at 0x1C, 0x1E, 0x20 and 0x24.
  auto both = cnrl(1, 0x1C, 0x1E, u32(0x20) + u32(0x24) + text("N") + u8s({0}) + text("D") + u8s({0}) +
                                       utf16("U") + u16(0) + utf16("V") + u16(0));
  EXPECT_EQ(unread(both), "");
  EXPECT_EQ(both.CommonNetworkRelativeLink->NetNameOffsetUnicode, 0x20u);
  EXPECT_EQ(both.CommonNetworkRelativeLink->DeviceNameOffsetUnicode, 0x24u);
  EXPECT_EQ(both.CommonNetworkRelativeLink->DeviceName, "D");
  EXPECT_EQ(both.CommonNetworkRelativeLink->DeviceNameUnicode, raw(utf16("V")));

  // The names at their offsets from the record's first byte, after a gap
  // and the other way round; one that cannot be read is noted.
  auto spread = cnrl(1, 0x17, 0x14, text("D") + u8s({0, 0xEE}) + text("N") + u8s({0}));
  EXPECT_EQ(unread(spread), "");
  EXPECT_EQ(spread.CommonNetworkRelativeLink->NetName, "N");
  EXPECT_EQ(spread.CommonNetworkRelativeLink->DeviceName, "D");
  auto lost = cnrl(1, 0x14, 0x90, text("N") + u8s({0}));
  // The note gives the offset from the LinkInfo's start: 0x1C of the record plus 0x90 is 0xAC. The
  // 50 bytes are 28 of header, 20 of the record and 2 of the name.
  EXPECT_EQ(unread(lost), "CommonNetworkRelativeLink DeviceName: its offset 0xAC lies beyond the 50 bytes read");
  EXPECT_EQ(lost.CommonNetworkRelativeLink->NetName, "N");

  // Twelve of the record's 20 fixed bytes are there, so the record as a whole is dropped and no
  // names are looked for.
  auto cut = linkInfo(linkInfoHead(0x1C, 2, 0x1C, 0) + zeros(12));
  EXPECT_EQ(unread(cut), std::string("CommonNetworkRelativeLink: ") + common::kUnexpectedEOF);
  EXPECT_FALSE(cut.CommonNetworkRelativeLink.has_value());
}

// A LinkInfo larger than the bytes the reader holds at a time is read from
// those it has there, and what follows it from a window that begins where it
// ends; so are the sections after a LinkInfo that ends near the window's end.
TEST(LinkInfo, LargerThanTheBytesHeld) {
  // A small window stands in for the real limit, so the edge cases need just a few kilobytes.
  const int64_t kWindow = 512;
  // A LinkInfo of `size` bytes: its header, the parts `parts` and zeros.
  auto info = [](uint32_t size, const Bytes& parts) {
    Bytes b = padTo(parts, size);
    std::memcpy(b.data(), u32(size).data(), 4);
    return b;
  };
  const Bytes suffixOnly = linkInfoHead(0x1C, 0, 0, 0x1C) + text("s") + u8s({0});
  // A network link whose fixed fields lie beyond the first window.
  const Bytes farNetwork = linkInfoHead(0x1C, 0, 0x600, 0x1C) + text("s") + u8s({0});
  const Bytes oddHeader = linkInfoHead(0x20, 0, 0, 0x20) + zeros(4) + text("s") + u8s({0});
  const Bytes tail = specialFolder(3, 0x28) + u32(0);
  const Bytes head = header(kHasLinkInfo);
  // The block follows the LinkInfo, so its offset is 76 plus the size: 276, 504 and 5076. At 504
  // the 16-byte block begins inside the window of 512 and ends outside it. A window that starts at
  // the file's start leaves 512 - 76 = 436 bytes for a LinkInfo, which is the number in the note.
  // The far network record is looked for by its offset, though the flags are 0.
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
    std::string unread;  // the LinkInfo's note
    int64_t blockAt;
  } cases[] = {
      {"within the window", head + info(200, suffixOnly) + tail, "", "", 276},
      {"ending 8 bytes before the window's end", head + info(428, suffixOnly) + tail, "", "", 504},
      {"larger than the window", head + info(5000, suffixOnly) + tail, "", "", 5076},
      {"a part that lies beyond the window", head + info(5000, farNetwork) + tail, "",
       "CommonNetworkRelativeLink: its offset 0x600 lies beyond the 436 bytes read", 5076},
      {"larger than the file", head + info(5000, suffixOnly) + tail + zeros(100), "linkInfo size > buffer size", "",
       0},
      {"a fault of its own", head + info(5000, oddHeader) + tail, "",
       "Unicode offsets: invalid LinkInfoHeaderSize 0x20", 5076},
  };
  // The LinkInfo "larger than the file" says it holds more than what follows it.
  std::memcpy(cases[4].file.data() + 76, u32(5000 + 200).data(), 4);
  // The changed case declares 5200 bytes where 5120 follow the header. The size is held against
  // the file and not the window; otherwise the rows of 5000 bytes would fail as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    common::MemoryReaderAt reader(common::View(c.file));
    // The head must not be longer than the window, just as parse() passes at most 4096 bytes.
    ByteView first(c.file.data(), std::min<size_t>(c.file.size(), size_t(kWindow)));
    auto link = ParseShellLinkWithin(first, reader, int64_t(c.file.size()), kWindow);
    EXPECT_EQ(link.errorText(), c.error);
    if (!link) continue;
    ASSERT_TRUE(link->LINKINFO.has_value());
    EXPECT_EQ(unread(*link->LINKINFO), c.unread);
    // The suffix lies at the front of each LinkInfo, inside the window, so it must be read even
    // when most of the LinkInfo is out of reach.
    EXPECT_EQ(link->LINKINFO->CommonPathSuffix, "s");
    ASSERT_EQ(link->EXTRA_DATA.Blocks.size(), 1u);
    EXPECT_EQ(link->EXTRA_DATA.Blocks[0].DataFileOffset, c.blockAt);
    EXPECT_EQ(link->EXTRA_DATA.Blocks[0].Data, specialFolder(3, 0x28));
  }
}

// ---------------------------------------------------------------------------
// The NUL-terminated strings.

TEST(NullTerminated, ByteStrings) {
  // The limit of 4096 counts the terminator: 4095 characters and a NUL pass, 4096 and a NUL do
  // not, while 4096 characters ended by the data pass. Without a limit case, `count` is the bytes
  // taken, except on empty data, where it is 1 though the position stays at 0.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
    int64_t count;
    size_t pos;
    std::string error;
  } cases[] = {
      {"terminated", text("abc") + u8s({0, 'x'}), "abc", 4, 4, ""},
      {"ended by the data", text("abc"), "abc", 3, 3, ""},
      {"empty data", {}, "", 1, 0, ""},
      {"only the terminator", u8s({0}), "", 1, 1, ""},
      {"4095 bytes and the terminator", text(std::string(4095, 'a')) + u8s({0}), std::string(4095, 'a'), 4096,
       4096, ""},
      {"4096 bytes and the terminator", text(std::string(4096, 'a')) + u8s({0}), "", 0, 0,
       "getNullTerminatedString size > 4096"},
      {"4096 bytes ended by the data", text(std::string(4096, 'a')), std::string(4096, 'a'), 4096, 4096, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(common::View(c.bytes));
    auto s = getNullTerminatedString(r);
    EXPECT_EQ(s.errorText(), c.error);
    // After an error neither the text nor the position is compared, so the numbers in the failing
    // row carry no promise about where the reader is left.
    if (!s) continue;
    EXPECT_EQ(s->Text, c.text);
    EXPECT_EQ(s->Count, c.count);
    EXPECT_EQ(r.Pos(), c.pos);
  }
}

TEST(NullTerminated, Utf16Strings) {
  // The limit is in bytes here too: 2047 units and a terminator are 4096 bytes, 2048 and a
  // terminator are 4098. The expected texts are the UTF-16 bytes without the terminator, and the
  // position shows that both of its bytes were taken.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
    size_t pos;
    std::string error;
  } cases[] = {
      {"terminated", utf16("ab") + u16(0) + utf16("c"), raw(utf16("ab")), 6, ""},
      {"a last odd byte is not consumed", utf16("ab") + u8s({'c'}), raw(utf16("ab")), 4, ""},
      {"2047 units and the terminator", utf16(std::string(2047, 'a')) + u16(0), raw(utf16(std::string(2047, 'a'))),
       4096, ""},
      {"2048 units and the terminator", utf16(std::string(2048, 'a')) + u16(0), "", 0,
       "getUnicodeNullTerminatedString size > 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(common::View(c.bytes));
    auto s = getUnicodeNullTerminatedString(r);
    EXPECT_EQ(s.errorText(), c.error);
    if (!s) continue;
    EXPECT_EQ(s->Text, c.text);
    EXPECT_EQ(r.Pos(), c.pos);
  }
}

// ---------------------------------------------------------------------------
// The target ID list and its items.

Bytes rootItem(const Guid& g) { return u8s({0x1F, 0x50}) + guid(g); }
// The first byte is the item's type and the second its sort index, then comes the class
// identifier: 18 bytes, and 20 with the size that item() adds.
Bytes cpVolumeItem() { return u8s({0x2E, 0x80}) + guid(kControlPanel); }
// The size counts its own two bytes, and 8 bytes come before the data, so two bytes of data make a
// block of 10.
Bytes extensionBlock(const Bytes& data) { return u16(uint16_t(8 + data.size())) + u16(3) + u32(0xBEEF0004) + data; }
Bytes fileItem(const std::string& name, const Bytes& after) {
  // Twelve bytes come before the name, and its terminator follows. `after` starts right behind
  // that, so a caller whose name leaves an odd position has to put the padding byte in itself.
  return u8s({0x32, 0}) + u32(10) + u32(0x4B5C6D7E) + u16(0x20) + text(name) + u8s({0}) + after;
}
Bytes appletItem(const Bytes& clsid, uint16_t pathSize, uint16_t nameSize, const Bytes& rest) {
  // The two sizes count characters, not bytes, so a path size of 2 takes 4 bytes of `rest`. The
  // name follows the path with no terminator between them.
  return u8s({0x00, 0x00}) + clsid + u16(pathSize) + u16(nameSize) + rest;
}
// The 0x6A is byte 9 of the class identifier. With two bytes of item size and two of type before
// it, that is byte 13 of the item, the one the reader goes by to recognise an applet.
const Bytes kExploitApplet = zeros(9) + u8s({0x6A}) + zeros(6);

Result<LinkTargetIDList> idListOf(const Bytes& list) {
  // The reader refuses a list that reaches the end of the data, so one byte is added behind it.
  Bytes withTail = list + u8s({0xEE});
  ByteReader r(common::View(withTail));
  return parseTargetIDList(r);
}

TEST(TargetIDList, EmptyListLeavesTheLinkInfoInPlace) {
  // The volume has 17 bytes, an empty label's NUL being the last, so the base path's offset is
  // 0x1C + 17. The size is filled in on the next line because this LinkInfo does not go through
  // linkInfo().
  Bytes info = linkInfoHead(0x1C, 1, 0, 0, 0x1C + 17) + u32(17) + u32(3) + u32(7) + u32(0x10) + u8s({0}) +
               text("C:\\a") + u8s({0});
  std::memcpy(info.data(), u32(uint32_t(info.size())).data(), 4);
  auto link = parse(padTo(header(kHasLinkTargetIDList | kHasLinkInfo) + u16(2) + u16(0) + info, 208));
  ASSERT_TRUE(link.ok()) << link.errorText();
  EXPECT_TRUE(link->LINKTARGET_IDLIST->IDList.empty());
  EXPECT_EQ(link->LINKTARGET_IDLIST->TerminalID, 0);
  // The base path comes out right only if the list took exactly its 4 bytes. Taking more or fewer
  // would put the LinkInfo's fields out of place.
  EXPECT_EQ(link->LINKINFO->LocalBasePath, "C:\\a");
}

TEST(TargetIDList, VolumeFileAndApplet) {
  auto list = idListOf(idList({cpVolumeItem(), fileItem("ABC", extensionBlock(text("xy"))),
                               appletItem(kExploitApplet, 2, 1, utf16("pqr"))}));
  ASSERT_TRUE(list.ok()) << list.errorText();
  ASSERT_EQ(list->IDList.size(), 3u);
  EXPECT_EQ(contentOf<ItemIDTypeVOLUME>(list->IDList[0]).CLSIDInfo.ClsidType, kClsidControlPanel);
  EXPECT_EQ(contentOf<ItemIDTypeVOLUME>(list->IDList[0]).CLSIDInfo.SortIndex, 0x80);
  // The type byte 0x2E is split in two: the high half, 2, is the type and the low half, 0xE, the
  // type's data.
  EXPECT_EQ(list->IDList[0].Type, 2);
  EXPECT_EQ(list->IDList[0].TypeData, 0xE);
  const auto& file = contentOf<ItemIDTypeFile>(list->IDList[1]);
  // The name and its NUL are 4 bytes, so no padding byte comes before the extension block. The
  // case with a two-letter name covers the other parity.
  EXPECT_EQ(file.PrimaryName, "ABC");
  EXPECT_EQ(file.FileSize, 10u);
  EXPECT_EQ(file.ExtraBlock.Signature, 0xBEEF0004u);
  EXPECT_EQ(raw(file.ExtraBlock.Data), "xy");
  const auto& applet = contentOf<ItemIDCplApplet>(list->IDList[2]);
  EXPECT_EQ(applet.CLSIDInfo.Clsid, (Guid{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x6A, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(applet.CLSIDInfo.ClsidType, kClsidUnknown);
  // Five characters were given for sizes of 2 and 1, and they are split as "pq" and "r". The text
  // is plain here and not UTF-16 bytes, unlike a Unicode file name.
  EXPECT_EQ(applet.Path, "pq");
  EXPECT_EQ(applet.DisplayName, "r");
  EXPECT_EQ(list->IDList[2].LinkItemID.Data.size(), list->IDList[2].LinkItemID.ItemIDSize);
  EXPECT_EQ(list->TerminalID, 0);
}

TEST(TargetIDList, Items) {
  // The sizes in the names include the item's size field: a root with an extension block is 2 + 18
  // + 8 + 2 = 30 bytes. In the last row the 0x6A is in its place, but the item has 21 bytes where
  // an applet needs 24 before its strings.
  struct Case {
    const char* what;
    Bytes body;  // after the size field
    std::function<void(const LinkItemIDFMT&)> check;
  } cases[] = {
      {"root of size 20", rootItem(kMyComputer),
       [](const LinkItemIDFMT& i) {
         const auto& r = contentOf<ItemIDTypeROOT>(i);
         EXPECT_FALSE(r.HasExtraBlock);
         EXPECT_EQ(r.CLSIDInfo.ClsidType, 5);
       }},
      {"root of size 30", rootItem(kMyComputer) + extensionBlock(text("zz")),
       [](const LinkItemIDFMT& i) {
         const auto& r = contentOf<ItemIDTypeROOT>(i);
         EXPECT_TRUE(r.HasExtraBlock);
         EXPECT_EQ(r.ExtraBlock.Data.size(), 2u);
       }},
      {"root of size 25", rootItem(kMyComputer) + zeros(5),
       [](const LinkItemIDFMT& i) {
         const auto& r = contentOf<ItemIDTypeROOT>(i);
         // Any bytes after the class identifier set this flag. Five are too few for the block's
         // 8-byte head, so the block stays empty and the item is still accepted.
         EXPECT_TRUE(r.HasExtraBlock);
         EXPECT_EQ(r.ExtraBlock.Signature, 0u);
         EXPECT_TRUE(r.ExtraBlock.Data.empty());
       }},
      {"root of another type byte", u8s({0x1E}) + zeros(5),
       [](const LinkItemIDFMT& i) { EXPECT_EQ(contentOf<ItemIDTypeROOT>(i).UnknownData.size(), 5u); }},
      {"volume of size 22 without a name", u8s({0x2E}) + zeros(19),
       [](const LinkItemIDFMT& i) {
         const auto& v = contentOf<ItemIDTypeVOLUME>(i);
         // With this type byte the item is not read as having a class identifier unless its size
         // fits one: at 22 bytes what follows the type is kept as unknown data.
         EXPECT_EQ(v.UnknownData.size(), 19u);
         EXPECT_EQ(v.CLSIDInfo.ClsidType, 0);
       }},
      {"named volume", u8s({0x2F}) + text("C:\\") + zeros(19),
       [](const LinkItemIDFMT& i) {
         const auto& v = contentOf<ItemIDTypeVOLUME>(i);
         EXPECT_TRUE(v.HasVoumeName);
         EXPECT_EQ(v.VolumeName, "C:\\");
       }},
      {"file name AB skips a padding byte", fileItem("AB", u8s({0xFF}) + extensionBlock(text("q"))),
       [](const LinkItemIDFMT& i) {
         EXPECT_EQ(contentOf<ItemIDTypeFile>(i).PrimaryName, "AB");
         EXPECT_EQ(contentOf<ItemIDTypeFile>(i).ExtraBlock.Signature, 0xBEEF0004u);
       }},
      {"Unicode file name", u8s({0x36, 0}) + u32(1) + u32(2) + u16(3) + utf16("N") + u16(0) + extensionBlock({}) + zeros(1),
       [](const LinkItemIDFMT& i) { EXPECT_EQ(contentOf<ItemIDTypeFile>(i).PrimaryName, raw(utf16("N"))); }},
      // As items were written before extension blocks, and are by tools.
      {"file name ending at the item's end", fileItem("ABC", {}),
       [](const LinkItemIDFMT& i) {
         EXPECT_EQ(contentOf<ItemIDTypeFile>(i).PrimaryName, "ABC");
         EXPECT_TRUE(contentOf<ItemIDTypeFile>(i).ExtraBlock.Data.empty());
       }},
      {"applet path too long for the item", appletItem(kExploitApplet, 5, 2, utf16("XY") + zeros(4)),
       [](const LinkItemIDFMT& i) {
         const auto& a = contentOf<ItemIDCplApplet>(i);
         // The path would need 10 bytes and 8 are left. It is left empty without moving on, so the
         // name is read from where the path should have begun and gets "XY".
         EXPECT_EQ(a.Path, "");
         EXPECT_EQ(a.DisplayName, "XY");
       }},
      {"no 0x6A at byte 13: no content", appletItem(zeros(16), 1, 1, utf16("ab")),
       [](const LinkItemIDFMT& i) { EXPECT_TRUE(std::holds_alternative<std::monostate>(i.Content)); }},
      {"applet form in a short item: no content", u8s({0x00, 0}) + zeros(9) + u8s({0x6A}) + zeros(7),
       [](const LinkItemIDFMT& i) { EXPECT_TRUE(std::holds_alternative<std::monostate>(i.Content)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes one = item(c.body);
    ByteReader r(common::View(one));
    auto parsed = parseShellItemID(r);
    ASSERT_TRUE(parsed.ok()) << parsed.errorText();
    // Data includes the size field, so it equals the built item to the byte, whatever was made of
    // the content.
    EXPECT_EQ(parsed->LinkItemID.Data, one);
    c.check(*parsed);
  }
}

TEST(TargetIDList, ItemErrors) {
  // Two errors tell how far a read got: kEOF when no byte was left, and kUnexpectedEOF when some
  // but not enough were. An item of size 3 has a type byte and nothing behind it, hence kEOF.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, common::kEOF},
      {"one byte", u8s({5}), common::kUnexpectedEOF},
      {"size beyond the bytes", u16(50) + zeros(10), "parse LinkItemID size error"},
      {"named volume of size 0", u16(0) + u8s({0x2F, 'C'}), "parse VOLUME out of range"},
      {"named volume too long", u16(10) + u8s({0x2F, 'C', 0, 0, 0, 0, 0}), "parse VOLUME out of range"},
      {"file fields cut", item(u8s({0x32, 0, 1, 2})), common::kUnexpectedEOF},
      {"root of size 3", item(u8s({0x1E})), common::kEOF},
      {"unnamed volume of size 3", item(u8s({0x2E})), common::kEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(common::View(c.bytes));
    EXPECT_EQ(parseShellItemID(r).errorText(), c.error);
  }
}

TEST(TargetIDList, Walk) {
  // `consumed` counts the list's own size field, the items and a terminal. The middle case is 2 +
  // 20 + 6 + 20 + 2 = 50. Where an item claims 200 bytes, the walk stops and the reader still
  // moves to 2 + 40 = 42, so the section after the list is found.
  struct Case {
    const char* what;
    Bytes list;
    size_t items;
    std::string error;
    size_t consumed;
  } cases[] = {
      {"terminal only", u16(2) + u16(0), 0, "", 4},
      {"size 0", u16(0), 0, "", 2},
      {"size 1 reads the terminal; the list ends after its one byte", u16(1) + u16(0), 0, "", 3},
      // The items after one whose content cannot be parsed are read, and the
      // list ends where its size says, as the shell reads it.
      {"an item that cannot be parsed stays, without content",
       idList({rootItem(kMyComputer), u8s({0x32, 0, 1, 2}), cpVolumeItem()}), 3, "", 2 + 20 + 6 + 20 + 2},
      {"an item beyond the data ends the walk at the list's end",
       u16(40) + item(rootItem(kMyComputer)) + u16(200) + zeros(30), 1, "", 42},
      {"list size reached without a terminal", u16(20) + item(rootItem(kMyComputer)) + u16(7), 1, "", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The spare byte lets the list pass the check that something follows it. It must not be
    // consumed, which the position below shows.
    Bytes withTail = c.list + u8s({0xEE});
    ByteReader r(common::View(withTail));
    auto list = parseTargetIDList(r);
    EXPECT_EQ(list.errorText(), c.error);
    if (!list) continue;
    EXPECT_EQ(list->IDList.size(), c.items);
    EXPECT_EQ(r.Pos(), c.consumed);
  }
  // The list must leave at least one byte after it.
  Bytes exact = u16(2) + u16(0);
  // The same four bytes parse in the table above, where one byte follows them. Here nothing does,
  // and the list is refused.
  ByteReader r(common::View(exact));
  EXPECT_EQ(parseTargetIDList(r).errorText(), "parse IDListSize > buffer length");
  ByteReader empty;
  EXPECT_EQ(parseTargetIDList(empty).errorText(), common::kEOF);
  // Walked to the list's size with nothing left for the terminal.
  Bytes noTerminal = u16(19) + item(rootItem(kMyComputer));
  // The size of 19 is one less than the item's 20, so one byte seems to follow the list and the
  // size check passes. The item then takes that byte too, and reading the terminal finds nothing.
  ByteReader nt(common::View(noTerminal));
  EXPECT_EQ(parseTargetIDList(nt).errorText(), common::kEOF);
}

TEST(TargetIDList, ClassIdentifierKinds) {
  // Fewer than 16 bytes are an error, and more are fine: the third check passes 18 bytes and the
  // last two are ignored. An identifier that is not known is no error but has a kind of its own.
  EXPECT_EQ(getCLSIDType(common::View(zeros(15))).errorText(), "invalid ");
  EXPECT_EQ(*getCLSIDType(common::View(zeros(16))), kClsidUnknown);
  EXPECT_EQ(*getCLSIDType(common::View(guid(kControlPanel) + u8s({1, 2}))), kClsidControlPanel);
  EXPECT_EQ(*getCLSIDType(common::View(guid(kDownloads))), kClsidDownloadsKnownFolder);
  EXPECT_EQ(*getCLSIDType(common::View(guid(kMyComputer))), 5);
}

// ---------------------------------------------------------------------------
// Extra data block contents.

ExtraData blocks(std::vector<Bytes> raws) {
  // Makes the blocks as the walk would leave them, but without its checks, so a parser can be
  // given a block the walk would not pass on. The declared size may differ from the bytes held.
  // Each entry needs at least the 8 bytes of its head.
  ExtraData e;
  for (Bytes& b : raws) {
    ExtraDataBlock x;
    x.FixedHdr.BlockSize = common::LE32(b.data());
    x.FixedHdr.BlockSignature = common::LE32(b.data() + 4);
    x.BlockType = x.FixedHdr.BlockSignature;
    // The bytes are moved out last, because the size and the signature above are still read from
    // them.
    x.Data = std::move(b);
    e.Blocks.push_back(std::move(x));
  }
  return e;
}

TEST(ExtraBlocks, FixedRecords) {
  auto folder = blocks({specialFolder(3, 0x28)}).parseSpecialFolderDataBlock(0);
  ASSERT_TRUE(folder.ok()) << folder.errorText();
  EXPECT_EQ(folder->SpecialFolderID, 3u);
  EXPECT_EQ(folder->Offset, 0x28u);
  // The argument is an index into the blocks, so 1 is out of range in a list of one. The next line
  // asks for the right index through the parser of another kind, which is refused as well.
  EXPECT_EQ(blocks({specialFolder(3, 0x28)}).parseSpecialFolderDataBlock(1).errorText(), "not a valid blockIndex");
  EXPECT_FALSE(blocks({specialFolder(3, 0x28)}).parseKnownFolderDataBlock(0).ok());
  EXPECT_EQ(blocks({block(kSpecialFolderBlock, zeros(4))}).parseSpecialFolderDataBlock(0).errorText(),
            common::kUnexpectedEOF);

  // The record's body is 0x58, or 88, bytes: two 4-byte fields, the machine name and the
  // identifiers. 80 bytes are therefore cut, while 4 + 4 + 2 + 78 = 88 just suffice.
  EXPECT_EQ(blocks({block(kTrackerBlock, zeros(80))}).parseTrackerDataBlock(0).errorText(), common::kUnexpectedEOF);
  auto tracker = blocks({block(kTrackerBlock, u32(0x58) + u32(0) + text("pc") + zeros(78))}).parseTrackerDataBlock(0);
  ASSERT_TRUE(tracker.ok()) << tracker.errorText();
  EXPECT_EQ(tracker->Length, 0x58u);
  EXPECT_EQ(tracker->MachineID[1], 'c');

  // The body is a class identifier of 16 bytes and an offset. The kind comes from the same
  // classification as for shell items, and an unknown folder still gives its offset.
  auto known = blocks({block(kKnownFolderBlock, guid(kDownloads) + u32(9)),
                       block(kKnownFolderBlock, guid(kMyComputer) + u32(9)),
                       block(kKnownFolderBlock, zeros(16) + u32(9))});
  EXPECT_EQ(known.parseKnownFolderDataBlock(0)->KnownFolderCLSID, kClsidDownloadsKnownFolder);
  EXPECT_EQ(known.parseKnownFolderDataBlock(1)->KnownFolderCLSID, 5);
  EXPECT_EQ(known.parseKnownFolderDataBlock(2)->KnownFolderCLSID, kClsidUnknown);
  EXPECT_EQ(known.parseKnownFolderDataBlock(2)->KnownFolderDataBlock.Offset, 9u);
}

TEST(ExtraBlocks, TargetNames) {
  // Both fields have a fixed width, 260 bytes and 520 bytes, and are filled with zeros, so a full
  // body is 780 bytes whatever the names are.
  auto target = [](uint32_t type, const Bytes& ansi, const Bytes& wide) {
    return block(type, padTo(ansi, 260) + padTo(wide, 520));
  };
  auto e = blocks({target(kIconEnvironmentBlock, {}, utf16("%windir%\\a.ico") + u16(0) + utf16("junk")),
                   target(kEnvironmentVariableBlock, text("%TEMP%\\x"), utf16("other")),
                   target(kEnvironmentVariableBlock, {}, u8s({0, 'x'})),
                   target(kIconEnvironmentBlock, {}, {}),
                   block(kIconEnvironmentBlock, zeros(100))});
  // The icon name comes from the wide field and ends at its first zero unit, so the text left
  // behind it is not part of the name.
  EXPECT_EQ(e.parseIconEnvironmentDataBlock(0)->TargetName, raw(utf16("%windir%\\a.ico")));
  // The environment name comes from the first field when that holds text, even if the wide field
  // says something else.
  EXPECT_EQ(e.parseEnvironmentVariableDataBlock(1)->TargetName, "%TEMP%\\x");
  // With the first field empty the wide one is used, as raw bytes. Its unit is 00 78, whose first
  // byte is zero: the end has to be looked for by whole units, since a search by bytes would give
  // an empty name.
  EXPECT_EQ(e.parseEnvironmentVariableDataBlock(2)->TargetName, std::string("\0x", 2));
  EXPECT_EQ(e.parseIconEnvironmentDataBlock(3)->TargetName, "");
  EXPECT_EQ(e.parseIconEnvironmentDataBlock(3)->IconEnvironmentDataBlock.TargetUnicode.size(), 520u);
  EXPECT_EQ(e.parseIconEnvironmentDataBlock(4).errorText(), common::kUnexpectedEOF);
  EXPECT_FALSE(e.parseEnvironmentVariableDataBlock(0).ok());
}

TEST(ExtraBlocks, VistaIDList) {
  // This list has no size in front, so it ends at an item size of 0, and the item behind that is
  // not read. It also ends at an item that claims more bytes than the block has, here 40 with 10
  // left, and the items read before it are kept.
  auto e = blocks({block(kVistaAndAboveIDListBlock, item(rootItem(kMyComputer)) + item(cpVolumeItem()) + u16(0) +
                                                         item(rootItem(kDownloads))),
                   block(kVistaAndAboveIDListBlock, item(rootItem(kMyComputer)) + u16(40) + zeros(10)),
                   block(kVistaAndAboveIDListBlock, {})});
  auto two = e.parseVistaAndAboveIDListDataBlock(0);
  ASSERT_TRUE(two.ok()) << two.errorText();
  EXPECT_EQ(two->IDList.size(), 2u);
  EXPECT_EQ(e.parseVistaAndAboveIDListDataBlock(1)->IDList.size(), 1u);
  EXPECT_TRUE(e.parseVistaAndAboveIDListDataBlock(2)->IDList.empty());
}

Bytes storage(const Guid& format, const Bytes& props) {
  // The 24 bytes of the head, which are size, signature and format identifier, are counted in the
  // size. No end marker is added, so the caller puts a u32(0) after the last property.
  return u32(uint32_t(24 + props.size())) + u32(0x53505331) + guid(format) + props;
}
Bytes stringProp(const std::string& name, const Bytes& value) {
  // The name's size is in bytes and includes the terminator: "A" gives 4. With 9 bytes for the two
  // sizes and the single byte after them, a 4-byte value makes a property of 17.
  Bytes n = utf16(name) + u16(0);
  return u32(uint32_t(9 + n.size() + value.size())) + u32(uint32_t(n.size())) + u8s({0}) + n + value;
}
Bytes intProp(uint32_t id, const Bytes& value) { return u32(uint32_t(9 + value.size())) + u32(id) + u8s({0}) + value; }

Result<PropertyStoreDataBlock> store(const Bytes& body) {
  return blocks({block(kPropertyStoreBlock, body)}).parsePropertyStoreDataBlock(0);
}

TEST(ExtraBlocks, PropertyStores) {
  const Guid other = kMyComputer;
  // The second property is written by hand because stringProp always adds a terminator: a name
  // size of 0 and a value of 4 bytes make its size 9 + 4 = 13. Its value must start right after
  // the head.
  auto named = store(storage(Property_Format_GUID, stringProp("A", text("v1v1")) + u32(13) + u32(0) + u8s({0}) +
                                                       text("w2w2") + u32(0)) +
                     u32(0));
  ASSERT_TRUE(named.ok()) << named.errorText();
  ASSERT_EQ(named->PropertyStoreList.size(), 1u);
  const auto& props = named->PropertyStoreList[0].StringNameProperty;
  ASSERT_EQ(props.size(), 2u);
  // The format identifier decides how properties are read: Property_Format_GUID means names,
  // another one means numbers. The list of the other kind stays empty.
  EXPECT_TRUE(named->PropertyStoreList[0].IntegerNameProperty.empty());
  EXPECT_EQ(props[0].Name, raw(utf16("A")));
  EXPECT_EQ(raw(props[0].Value), "v1v1");
  EXPECT_EQ(props[1].Name, "");
  EXPECT_EQ(raw(props[1].Value), "w2w2");

  auto numbered = store(storage(other, intProp(7, u16(0x1F) + u16(0) + text("data")) + intProp(8, u16(3) + zeros(2)) +
                                           u32(0)) +
                        storage(other, u32(0)) + u32(0));
  ASSERT_TRUE(numbered.ok()) << numbered.errorText();
  // The second storage has no properties and is recorded all the same, so the positions in the
  // list match those in the block.
  ASSERT_EQ(numbered->PropertyStoreList.size(), 2u);
  const auto& ints = numbered->PropertyStoreList[0].IntegerNameProperty;
  ASSERT_EQ(ints.size(), 2u);
  EXPECT_EQ(ints[0].Id, 7u);
  EXPECT_EQ(ints[0].Value.Type, 0x1F);
  EXPECT_EQ(raw(ints[0].Value.Data), "data");
  EXPECT_EQ(ints[1].Value.Type, 3);  // CbSize 13: an empty value after its head
  EXPECT_TRUE(ints[1].Value.Data.empty());

  // An integer property needs 9 bytes for its head and 4 for the type of its value, so a size of
  // 12 is short by one and 5 does not even cover the head. 0xFFFFFFF0 as a name size is a negative
  // number. The 5000-byte name fits its property and is refused by the string reader's own limit.
  struct Case {
    const char* what;
    Bytes block;
    std::string error;
  } cases[] = {
      {"BlockSize 11", u32(11) + u32(kPropertyStoreBlock) + zeros(3), "propertyStoreDataBlock size < 0x0C"},
      {"integer value of CbSize 12", block(kPropertyStoreBlock, storage(other, intProp(1, zeros(3)) + u32(0))),
       "TypedPropertyValue length error"},
      {"integer CbSize below 9", block(kPropertyStoreBlock, storage(other, u32(5) + u32(1) + zeros(8))),
       "invalid IntegerNameProperty size"},
      {"name size beyond the bytes", block(kPropertyStoreBlock, storage(Property_Format_GUID,
                                                                        u32(30) + u32(100) + zeros(20))),
       "invalid StringNameProperty name size"},
      {"negative name size", block(kPropertyStoreBlock, storage(Property_Format_GUID,
                                                                u32(30) + u32(0xFFFFFFF0) + zeros(20))),
       "invalid StringNameProperty name size"},
      {"storage CbSize below 24", block(kPropertyStoreBlock, u32(20) + zeros(30)), "invalid PropertyStorage size"},
      {"storage head cut", block(kPropertyStoreBlock, u32(40) + zeros(10)), common::kUnexpectedEOF},
      {"name too long", block(kPropertyStoreBlock, storage(Property_Format_GUID,
                                                           u32(9 + 5000) + u32(5000) + u8s({0}) + text(std::string(5000, 'a')))),
       "getUnicodeNullTerminatedString size > 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blocks({c.block}).parsePropertyStoreDataBlock(0).errorText(), c.error);
  }

  // Declared sizes far beyond the block hold only the bytes that exist.
  auto huge = store(u32(0xFFFFFFF0) + u32(0x53505331) + guid(other) + u32(0xFFFFFF00) + u32(1) + u8s({0}) +
                    u16(0x1F) + u16(0) + text("abc"));
  ASSERT_TRUE(huge.ok()) << huge.errorText();
  ASSERT_EQ(huge->PropertyStoreList.size(), 1u);
  ASSERT_EQ(huge->PropertyStoreList[0].IntegerNameProperty.size(), 1u);
  // The storage and the property both declare nearly 4 GiB. The value is what really stands there
  // after its 4-byte head, so the sizes must not be used to reserve memory or to move forward
  // unchecked.
  EXPECT_EQ(raw(huge->PropertyStoreList[0].IntegerNameProperty[0].Value.Data), "abc");
  auto hugeValue = store(storage(Property_Format_GUID, u32(0xFFFFFFF0) + u32(4) + u8s({0}) + utf16("n") + u16(0) +
                                                           text("value")));
  ASSERT_TRUE(hugeValue.ok()) << hugeValue.errorText();
  // This storage has a true size and just the property's is huge, so the value ends with the
  // storage.
  EXPECT_EQ(raw(hugeValue->PropertyStoreList[0].StringNameProperty[0].Value), "value");
}

// Block parsers' errors leave the block without content; the link stands.
TEST(ExtraBlocks, ParserErrorsKeepTheLink) {
  // The tracker's body is 8 bytes short and the store's size of 11 is below its minimum of 12.
  // Both still have sizes the walk can step over, so it reaches the folder block behind them.
  Bytes file = header(0) + block(kTrackerBlock, zeros(80)) + u32(11) + u32(kPropertyStoreBlock) + zeros(3) +
               specialFolder(3, 0x28) + u32(0);
  auto link = parse(padTo(file, 208));
  ASSERT_TRUE(link.ok()) << link.errorText();
  const auto& b = link->EXTRA_DATA.Blocks;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b[0].ContentInterface));
  // The bytes of a block whose content was refused stay available: 80 and the 8 of the head.
  EXPECT_EQ(b[0].Data.size(), 88u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b[1].ContentInterface));
  EXPECT_TRUE(std::holds_alternative<SpecialFolderDataBlock>(b[2].ContentInterface));
}

// ---------------------------------------------------------------------------
// Cut and damaged links.

TEST(DamagedLinks, EveryCutOfTheFullLink) {
  const Bytes full = fixture("full_local.lnk");
  auto whole = parse(full);
  ASSERT_TRUE(whole.ok());
  // The list's size does not count its own two bytes, hence the + 2. From the two values here the
  // loop knows which section a cut falls into, and so which error to expect.
  const size_t infoAt = 76 + 2 + whole->LINKTARGET_IDLIST->IDListSize;
  const size_t infoEnd = infoAt + whole->LINKINFO->LinkInfoFixFields.LinkInfoSize;
  // The last round, n equal to the size, is the uncut link, which has to give all its blocks.
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    auto cut = parse(Bytes(full.begin(), full.begin() + n));
    if (n < 208) {
      EXPECT_EQ(cut.errorText(), "lnk file size minsize > 0xd0");
    } else if (n <= infoAt) {
      // A cut exactly at infoAt belongs here too: the list is then complete, but the reader wants
      // at least one byte after it.
      EXPECT_EQ(cut.errorText(), "parse IDListSize > buffer length");
    } else if (n < infoAt + 4) {
      // One to three bytes of the LinkInfo's size field are left, too few to read it. From the
      // fourth byte on the size is known and is the thing that does not fit.
      EXPECT_EQ(cut.errorText(), common::kUnexpectedEOF);
    } else if (n < infoEnd) {
      EXPECT_EQ(cut.errorText(), "linkInfo size > buffer size");
    } else if (!cut.ok()) {
      // Past the LinkInfo only a string count can be cut off.
      EXPECT_TRUE(cut.errorText() == common::kEOF || cut.errorText() == common::kUnexpectedEOF) << cut.errorText();
    } else {
      // A cut never invents a block: what is read is a prefix of the whole.
      const auto& got = cut->EXTRA_DATA.Blocks;
      ASSERT_LE(got.size(), whole->EXTRA_DATA.Blocks.size());
      for (size_t i = 0; i < got.size(); ++i) {
        // A block that was cut through must be missing and not shortened, so whichever blocks are
        // found equal the whole link's blocks at the same index.
        EXPECT_EQ(got[i].Data, whole->EXTRA_DATA.Blocks[i].Data);
        EXPECT_LE(size_t(got[i].DataFileOffset) + got[i].Data.size(), n);
      }
      if (n == full.size()) {
        EXPECT_EQ(got.size(), whole->EXTRA_DATA.Blocks.size());
      }
    }
  }
}

TEST(DamagedLinks, Mutations) {
  const Bytes full = fixture("full_local.lnk");
  auto whole = parse(full);
  ASSERT_TRUE(whole.ok());
  const size_t infoAt = 76 + 2 + whole->LINKTARGET_IDLIST->IDListSize;
  // Overwrites bytes in place and keeps the length, so the offsets of the sections after the
  // change still hold. The bytes must fit between `at` and the end of the link.
  auto with = [&](size_t at, const Bytes& bytes) {
    Bytes b = full;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  // Changes to a size or a signature that the walk between sections depends on refuse the link.
  // The last row writes into the volume's size, 0x1C bytes into the LinkInfo, where the volume
  // stands right after the header.
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
    std::string unread;  // what the LinkInfo notes when the link is read
  } cases[] = {
      {"header size", with(0, u32(0x4D)), "invalid shell link signature", ""},
      {"class identifier", with(4, u8s({0x02})), "invalid shell link CLSID", ""},
      {"ID list size beyond the data", with(76, u16(0xFFFF)), "parse IDListSize > buffer length", ""},
      {"LinkInfo size 0", with(infoAt, u32(0)), "invalid linkInfo size", ""},
      {"LinkInfo size beyond the data", with(infoAt, u32(0x7FFFFFFF)), "linkInfo size > buffer size", ""},
      // A LinkInfo's own faults leave the rest of the link readable.
      {"LinkInfo header size", with(infoAt + 4, u32(0x20)), "",
       "Unicode offsets: invalid LinkInfoHeaderSize 0x20"},
      {"volume size below its fixed part", with(infoAt + 0x1C, u32(8)), "", "VolumeID: invalid VolumeIDSize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = parse(c.file);
    EXPECT_EQ(link.errorText(), c.error);
    if (!link) continue;
    EXPECT_EQ(unread(*link->LINKINFO), c.unread);
    // The LinkInfo is left by its own declared size and not by how far its parts were read, so a
    // fault inside it must not cost a block.
    EXPECT_EQ(link->EXTRA_DATA.Blocks.size(), whole->EXTRA_DATA.Blocks.size());
  }
  // Every single byte set to 0x00 and to 0xFF: a clean error or a link whose
  // blocks lie within the file.
  for (size_t at = 0; at < full.size(); ++at) {
    // The two extremes turn sizes, counts and offsets into very small or very large ones, byte by
    // byte. For a byte that already has the value the link is simply parsed unchanged.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF)}) {
      Bytes b = full;
      b[at] = v;
      auto link = parse(b);
      if (!link) continue;
      for (const ExtraDataBlock& x : link->EXTRA_DATA.Blocks) {
        ASSERT_EQ(x.Data.size(), x.FixedHdr.BlockSize) << at;
        // The comparison is strict: a block that reached the last byte of the file would fail
        // here, although the walk itself accepts one that ends with the data.
        ASSERT_LT(size_t(x.DataFileOffset) + x.Data.size(), b.size()) << at;
      }
    }
  }
}

}  // namespace
}  // namespace sifter::linkshell
