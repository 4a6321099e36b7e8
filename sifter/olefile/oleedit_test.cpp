// Editing compound files in place: writes through offset tables, the Word
// and Excel project removals, and the two ways of neutralising modules.
// python3-olefile reads the results (the file keeps its length, tables and
// stream sizes; removed streams are zeros; the directory is sound) and
// sigtool --vba reads what is left of the sources.
#include <gtest/gtest.h>

#include <functional>

#include "olefile/edit_internal.h"
#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"

namespace sifter::olefile {
namespace {

using testing::CfbNode;
using testing::ShellQuote;
using testing::TempDir;

// The returned OLEFILE edits the caller's bytes in place, so a test reads the result of a clean
// from the same vector it passed in. That vector must outlive the OLEFILE and keep its storage
// while the OLEFILE is used. On a failed parse the expectation is recorded and an empty OLEFILE
// comes back, which the tests then meet at their assertion on the size of VBAMacrosMap.
OLEFILE parse(Bytes& file) {
  auto ole = NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), true);
  EXPECT_TRUE(ole.ok()) << ole.errorText();
  return ole.ok() ? std::move(*ole) : OLEFILE();
}

// The code runs after the imports, and since it is passed with -c, the first entry of args is
// sys.argv[1]. Standard error is merged into the result, so a Python exception shows up as the
// text that fails the comparison instead of as an empty string.
std::string py(const std::string& code, const std::vector<std::string>& args) {
  std::string cmd = testing::Python() + " -c " + ShellQuote("import olefile,sys,json\n" + code);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  std::string out;
  testing::Run(cmd + " 2>&1", &out);
  return out;
}

// python3-olefile's account of a clean (see sifter/tests/ole_clean_check.py).
std::string facts(const TempDir& d, const Bytes& before, const Bytes& after) {
  testing::WriteFile(d / "before", before);
  // The two files stay in the temporary directory after the call. Later py and sigtool steps open
  // "after" by that name, so facts has to run before them in each round of a loop, or they would
  // read the previous case's result.
  testing::WriteFile(d / "after", after);
  std::string out;
  testing::Run(testing::Python() + " " + ShellQuote(testing::SourcePath("sifter/tests/ole_clean_check.py")) + " " +
                   ShellQuote(d / "before") + " " + ShellQuote(d / "after"),
               &out);
  return out;
}

// The facts are matched as raw text, so the spacing after each colon must be just what the script
// prints. A missing fact is reported along with the script's whole output, and the remaining facts
// are still tried.
void expectSound(const std::string& f) {
  for (const char* fact : {"\"opens\": true", "\"same_size\": true", "\"same_fat\": true", "\"kept_sizes\": true",
                           "\"removed_zero\": true"})
    EXPECT_NE(f.find(fact), std::string::npos) << fact << " in " << f;
}

std::string attr(const std::string& name) { return "Attribute VB_Name = \"" + name + "\"\r\n"; }

// This passes over zero units and goes on to the end of the array instead of stopping at the first
// zero. Text left behind a name's terminator would therefore be counted too, which makes an empty
// result mean that the whole name field was cleared.
std::vector<uint16_t> units(const DIRECTORYHEADER& h) {
  std::vector<uint16_t> u;
  for (uint16_t c : h.AB)
    if (c) u.push_back(c);
  return u;
}

// The 128-byte entry `index` as the file now holds it.
DIRECTORYHEADER entryNow(Bytes file, int32_t index) {
  // The bytes are taken by value and parsed afresh, so the header comes from what was written to
  // the file and not from what the edited OLEFILE remembers. An index beyond the directory makes
  // at() throw, which ends the test.
  OLEFILE ole = parse(file);
  return ole.EntryHeader(*ole.Directory.at(size_t(index)));
}

TEST(WriteOLEOffsetData, SectorsOfATable) {
  // Each table entry stands for 512 bytes of data whether or not its sector can be written. In the
  // second case 3840 + 512 = 4352 exceeds the 4096-byte buffer, so data bytes 0 to 511 are dropped
  // and the remaining 700 - 512 = 188 go to offset 512. In the third, 3584 + 512 is exactly 4096
  // and still fits.
  struct Case {
    const char* what;
    std::vector<int64_t> offsets;
    size_t n;
    std::vector<std::pair<int64_t, int64_t>> written;  // file offset, count
  } cases[] = {
      {"1000 bytes through 512-byte sectors", {1024, 3072}, 1000, {{1024, 512}, {3072, 488}}},
      {"a sector partly beyond the buffer is dropped, the next still written", {3840, 512}, 700, {{512, 188}}},
      {"the file's last sector is written in full", {3584}, 512, {{3584, 512}}},
      {"data beyond the table's sectors is not written", {1536}, 900, {{1536, 512}}},
      {"a sector wholly beyond the buffer", {8192, 2048}, 600, {{2048, 88}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer(4096, 0xAA), data(c.n);
    // The pattern's period of 251 does not divide the sector size: byte 512 of the data is 512 %
    // 251 = 10, not 0. A sector filled from the wrong part of the data therefore differs from the
    // expected one.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    STREAMOFFSETTABLE t{c.offsets, 512};
    writeOLEOffsetData(buffer, data, t);
    Bytes want(4096, 0xAA);
    for (const auto& [offset, count] : c.written) {
      // The piece of data that sector holds.
      const size_t sector = size_t(std::find(c.offsets.begin(), c.offsets.end(), offset) - c.offsets.begin());
      // The source position follows from the sector's place in the table, not from how much was
      // written before it. Offset 512 in the second case has index 1, so its bytes start at
      // data[512] although nothing was written for index 0.
      std::copy_n(data.begin() + int64_t(sector * 512), count, want.begin() + offset);
    }
    EXPECT_EQ(buffer, want);
  }
}

// Writes of stream content pass over the ranges they are told to keep (the
// file's own tables while cleaning), wherever those begin and end.
TEST(WriteStreamBytes, RangesToKeepAreLeftAsTheyAre) {
  // The ranges are half open, and the data covers file bytes 1024 to 1535 and 3072 to 3559.
  // Keeping 1000 to 1100 thus costs 1100 - 1024 = 76 bytes and leaves 924. Keeping 1500 to 3100
  // costs 36 at the end of the first sector and 28 at the start of the second, which leaves 936.
  struct Case {
    const char* what;
    detail::ByteRanges keep;
    int64_t written;
  } cases[] = {
      {"nothing to keep", {}, 1000},
      {"inside a sector", {{1100, 1200}}, 900},
      {"touching the sectors only", {{0, 1024}, {1536, 3072}, {3584, 4096}}, 1000},
      {"across a sector's start", {{1000, 1100}}, 924},
      {"the end of one sector and the start of the next", {{1500, 3100}}, 936},
      {"a whole sector", {{3072, 3584}}, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer(4096, 0xAA), data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    STREAMOFFSETTABLE t{{1024, 3072}, 512};
    // The count returned is of bytes really written, less those passed over. Kept bytes still use
    // up their share of the data, so what follows a kept range lands at the same place as it would
    // without the range.
    EXPECT_EQ(detail::writeStreamBytes(buffer, t, 0, data.data(), int64_t(data.size()), false, &c.keep), c.written);
    Bytes want(4096, 0xAA);
    std::copy_n(data.begin(), 512, want.begin() + 1024);
    std::copy_n(data.begin() + 512, 488, want.begin() + 3072);
    // The expected buffer is first built as if nothing were kept, then the kept ranges get the
    // filler back. This works because the filler is what stood there before the write.
    for (const auto& [from, to] : c.keep) std::fill(want.begin() + from, want.begin() + to, 0xAA);
    EXPECT_EQ(buffer, want);
  }
}

// A Word document with a VBA project in the given storage.
Bytes wordWith(const std::string& holder, const std::vector<std::pair<std::string, std::string>>& sources,
               Bytes wordStream = Bytes(5000, 0x11)) {
  // The constant fill bytes make later changes visible: a zeroed field in the WordDocument stream
  // stands out against 0x11. At 5000 bytes that stream also reaches far beyond the command size
  // field at offset 350, which the Word removal touches only when the stream is at least 354 bytes
  // long.
  return testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("WordDocument", wordStream), CfbNode::Stream("1Table", Bytes(700, 0x22)),
                     CfbNode::Storage(holder, testing::SimpleVbaProject(sources))}));
}

TEST(DocCleanAllVBADirectories, RemovesTheProject) {
  TempDir d;
  // The cb values follow from the rule for the holder's new name. "Macros" has a name length of (6
  // + 1) * 2 = 14 bytes, which lies within 10 to 30 and is kept. Twenty characters make 42, which
  // is out of range and becomes 16. The random name then has cb / 2 - 1 units: 6 in the first case
  // and 7 in the second.
  struct Case {
    const char* what;
    std::string holder;
    std::string code;
    uint16_t cb;
    bool commandsDropped;
  } cases[] = {
      {"Macros, a module naming Document_Open", "Macros", "Sub Document_Open()\r\nEnd Sub\r\n", 14, true},
      {"a 20-character holder, no auto-run procedure", "ABCDEFGHIJKLMNOPQRST", "Sub Main()\r\nEnd Sub\r\n", 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = wordWith(c.holder, {{"Module1", attr("Module1") + c.code}});
    Bytes file = before;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    // The indices are taken before the clean because an emptied entry can no longer be found by
    // its path. They stay valid afterwards, since the removal changes entries where they lie and
    // never moves or drops one.
    const int32_t holder = ole.findDirectoryByPath(c.holder, "/Root Entry", kDirStorage)->Index;
    const int32_t module = ole.findDirectoryByPath("Module1", "/Root Entry/" + c.holder + "/VBA", kDirStream)->Index;
    ASSERT_FALSE(ole.DocCleanAllVBADirectories().failed());

    const std::string f = facts(d, before, file);
    expectSound(f);
    EXPECT_NE(f.find("\"removed\": [\"" + c.holder + "/PROJECT\", \"" + c.holder + "/VBA/Module1\", \"" + c.holder + "/VBA/_VBA_PROJECT\", \"" + c.holder + "/VBA/dir\"]"),
              std::string::npos)
        << f;
    EXPECT_NE(f.find("\"listing\": [\"1Table\", \"WordDocument\"]"), std::string::npos) << f;

    // The holder and the entries inside it are emptied differently. The holder keeps a name length
    // and gets random characters for a name, while the module's entry loses its name and its size
    // becomes 0.
    const DIRECTORYHEADER h = entryNow(file, holder);
    EXPECT_EQ(h.ObjectType, kDirEmpty);
    EXPECT_EQ(h.CB, c.cb);
    EXPECT_EQ(units(h).size(), size_t(c.cb / 2 - 1));
    EXPECT_EQ(h.SidChild, kNoStream);
    EXPECT_EQ(h.SectStart, kEndOfChain);
    const DIRECTORYHEADER m = entryNow(file, module);
    EXPECT_EQ(m.ObjectType, kDirEmpty);
    EXPECT_EQ(m.SizeLow, 0u);
    EXPECT_TRUE(units(m).empty());

    // The slice shows twelve bytes around the four at offset 350: 346 to 349 before, 350 to 353 as
    // the field itself, and 354 to 357 after. The neighbours must keep 0x11, which shows that the
    // write is exactly four bytes wide. The field is cleared only when a module holds an auto-run
    // procedure.
    const std::string lcb = py("print(olefile.OleFileIO(sys.argv[1]).openstream('WordDocument').read()[346:358].hex())",
                               {d / "after"});
    EXPECT_EQ(lcb, c.commandsDropped ? "111111110000000011111111\n" : "111111111111111111111111\n");
  }
}

// The holder leaves a tree of many siblings wherever it stands in it (a
// leaf, a node with one child, one with two); the other siblings keep their
// places and every stream stays listed.
TEST(DocCleanAllVBADirectories, TheHolderLeavesATreeOfManySiblings) {
  TempDir d;
  // Siblings are ordered by name length first, then by upper-cased units, so these names spread
  // over the order. "A" comes before the three-character streams, "S1A" falls between S19 and S20,
  // "Macros" follows them, and the ten-character name stands just before WordDocument, which has
  // twelve.
  for (const char* holder : {"A", "S1A", "Macros", "ZZZZZZZZZZ"}) {
    SCOPED_TRACE(holder);
    std::vector<CfbNode> kids = {CfbNode::Stream("WordDocument", Bytes(5000, 0x11)),
                                 CfbNode::Storage(holder, testing::SimpleVbaProject({{"Module1", attr("Module1")
                                                                                                     + "Sub A()\r\nEnd Sub\r\n"}}))};
    std::vector<std::string> names;
    // The leading zero gives the streams names of equal length, so the order in which they are
    // made is also their sorted order and the expected listing can be put together by a plain
    // loop.
    for (int i = 0; i < 30; ++i) names.push_back("S" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    for (const std::string& n : names) kids.push_back(CfbNode::Stream(n, Bytes(100, 0x44)));
    const Bytes before = testing::BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
    Bytes file = before;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    ASSERT_FALSE(ole.DocCleanAllVBADirectories().failed());
    // The check has to run on the same OLEFILE that did the clean. It compares the bytes now in
    // the file with the directory as parsed, and it knows which entries were emptied on purpose
    // only from the edits that this object recorded.
    EXPECT_FALSE(ole.CheckStreamsKept().failed());
    const std::string f = facts(d, before, file);
    expectSound(f);
    std::string want = "\"listing\": [";
    for (const std::string& n : names) want += "\"" + n + "\", ";
    EXPECT_NE(f.find(want + "\"WordDocument\"]"), std::string::npos) << f;
  }
}

// The check that a clean kept the document's streams: it holds after a
// removal, and names the stream that a stray write would have lost.
// What a removal writes of an entry is the entry as it was, changed only
// where the removal changes it: the class id, user flags and times of every
// entry stay, those of the entries it re-links or empties included.
TEST(CleanAllVBADirectories, EntriesKeepWhatTheRemovalDoesNotChange) {
  std::string xls = testing::ReadFile(testing::SourcePath("sifter/olefile/testdata/autostart-encrypt-standardpassword.xls"));
  struct Case {
    const char* what;
    Bytes doc;
    bool word;
  } cases[] = {
      {"Word", wordWith("Macros", {{"Module1", attr("Module1") + "Sub Document_Open()\r\nEnd Sub\r\n"}}), true},
      {"Excel", Bytes(xls.begin(), xls.end()), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.doc;
    size_t count = 0;
    {
      // Every entry gets fields of its own (the root keeps its class id).
      OLEFILE ole = parse(file);
      // This first parse only serves to find where the entries lie. Its own copy of the directory
      // goes stale once the bytes are overwritten, so it ends with the block and the file is
      // parsed again before the clean.
      count = ole.Directory.size();
      for (size_t i = 0; i < count; ++i) {
        const size_t ss = size_t(ole.DirectoryOffsetTable.SectorSize);
        // An entry's bytes are found through the chain of directory sectors, which need not be
        // adjacent. With 512-byte sectors, entry 5 starts at 5 * 128 = 640, which is byte 128 of
        // the second sector in the table.
        const int64_t at = ole.DirectoryOffsetTable.OffsetTable[i * 128 / ss] + int64_t(i * 128 % ss);
        // Bytes 80 to 95 are the class id, 96 to 99 the user flags and 100 to 115 the two times.
        // The values depend on both the entry and the byte, so a field copied from a neighbouring
        // entry or cleared to zeros would be noticed.
        for (int k = i == 0 ? 96 : 80; k < 116; ++k) file[size_t(at + k)] = uint8_t(i * 7 + k);
      }
    }
    const Bytes before = file;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    ASSERT_FALSE((c.word ? ole.DocCleanAllVBADirectories() : ole.XlsCleanAllVBADirectories(ole.VBAMacrosMap.begin()->second))
                     .failed());
    ASSERT_FALSE(ole.CheckStreamsKept().failed());
    // The entries' bytes where they lie, before and after.
    size_t changed = 0;
    const size_t ss = size_t(ole.DirectoryOffsetTable.SectorSize);
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const size_t at = size_t(ole.DirectoryOffsetTable.OffsetTable[i * 128 / ss]) + i * 128 % ss;
      // Whole entries are compared here only to count how many the removal touched. Without that
      // count the field check below would also pass for a clean that wrote nothing.
      changed += std::equal(before.begin() + at, before.begin() + at + 128, file.begin() + at) ? 0 : 1;
      EXPECT_TRUE(std::equal(before.begin() + at + 80, before.begin() + at + 116, file.begin() + at + 80));
    }
    EXPECT_GT(changed, 3u);
  }
}

TEST(CheckStreamsKept, NamesAStreamTheEditsLost) {
  const Bytes before = wordWith("Macros", {{"Module1", attr("Module1") + "Sub A()\r\nEnd Sub\r\n"}});
  Bytes file = before;
  OLEFILE ole = parse(file);
  EXPECT_FALSE(ole.CheckStreamsKept().failed()) << "nothing edited yet";
  ASSERT_FALSE(ole.DocCleanAllVBADirectories().failed());
  ASSERT_FALSE(ole.CheckStreamsKept().failed());
  const int32_t table = ole.findDirectoryByPath("1Table", "/Root Entry", kDirStream)->Index;
  // The divisor relies on the 512-byte sectors of this document, which hold four entries each. The
  // position is worked out once, since no edit in this test moves the entry.
  const int64_t at = ole.DirectoryOffsetTable.OffsetTable[size_t(table) * 128 / 512] + (table * 128) % 512;
  // Each row damages one property that the check compares for a stream. The offsets are those of
  // the 128-byte entry: the name's first unit at 0, the kind at 66, the first sector at 116 and
  // the size at 120, where 1 replaces the real 700.
  struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
  } damages[] = {
      {"its name", 0, 'X'},
      {"its size", 120, 1},
      {"its first sector", 116, 77},
      {"its kind", 66, kDirStorage},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    // The entry is saved and put back around each damage, so that every message is caused by one
    // changed field alone. No new parse is needed, as the check reads the directory's bytes from
    // the file each time.
    Bytes saved(file.begin() + at, file.begin() + at + 128);
    if (dmg.offset == 66) file[size_t(at) + 66] = uint8_t(dmg.value);
    else if (dmg.offset == 0) common::PutLE16(file.data() + at, uint16_t(dmg.value));
    else common::PutLE32(file.data() + at + int64_t(dmg.offset), dmg.value);
    // The message is the same for all rows, even for the damaged name, because the path it prints
    // is made from the directory as it was parsed and not from the bytes now in the file.
    EXPECT_EQ(ole.CheckStreamsKept().text(), "the clean would lose the stream /Root Entry/1Table of the document");
    std::copy(saved.begin(), saved.end(), file.begin() + at);
  }
  // A link that no longer reaches the stream.
  const DIRECTORYHEADER root = entryNow(file, 0);
  Bytes saved = file;
  const int64_t rootAt = ole.DirectoryOffsetTable.OffsetTable[0];
  // The root's child link now names 1Table directly, and the next writes clear that entry's left
  // and right links at 68 and 72. The walk from the root then reaches 1Table and nothing else, so
  // WordDocument no longer has a parent and the check must fail.
  common::PutLE32(file.data() + rootAt + 76, table);
  const DIRECTORYHEADER t = entryNow(file, table);
  common::PutLE32(file.data() + at + 68, kNoStream);
  common::PutLE32(file.data() + at + 72, kNoStream);
  EXPECT_TRUE(ole.CheckStreamsKept().failed()) << root.SidChild << " " << t.SidLeftSib;
  file = saved;
}

// Excel workbooks: the project under _VBA_PROJECT_CUR at the root.
TEST(XlsCleanAllVBADirectories, OfficeLayoutRelinksThroughTheSummaryStream) {
  TempDir d;
  std::string bytes = testing::ReadFile(testing::SourcePath("sifter/olefile/testdata/autostart-encrypt-standardpassword.xls"));
  const Bytes before(bytes.begin(), bytes.end());
  Bytes file = before;
  OLEFILE ole = parse(file);
  ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
  const VBAMacrosMapInfo& project = ole.VBAMacrosMap.begin()->second;
  // The entries are looked up before the removal, and the shared references keep their parsed
  // headers. This lets the test compare the sizes written to the file with the sizes from before
  // the edit.
  const int32_t summary = ole.findDirectoryByPath("\x05SummaryInformation", "/Root Entry", kDirStream)->Index;
  const int32_t book = ole.DocumentSignStreamDirs.front()->Index;
  const DirectoryRef vbaStorage = ole.findDirectoryByPath("/Root Entry/_VBA_PROJECT_CUR", "", kDirStorage);
  const DirectoryRef module = ole.findDirectoryByPath("Modul1", "/Root Entry/_VBA_PROJECT_CUR/VBA", kDirStream);
  ASSERT_FALSE(ole.XlsCleanAllVBADirectories(project).failed());

  // The workbook belongs on the summary stream's left because shorter names sort first: "Workbook"
  // has 8 units and the summary stream's name has 19. The root's single child link then leads to
  // both.
  EXPECT_EQ(entryNow(file, 0).SidChild, uint32_t(summary));
  EXPECT_EQ(entryNow(file, summary).SidLeftSib, uint32_t(book));
  for (const DirectoryRef& e : {vbaStorage, module}) {
    const DIRECTORYHEADER h = entryNow(file, e->Index);
    EXPECT_EQ(h.ObjectType, kDirEmpty);
    // Unlike the Word removal, which sets the size of the entries inside the project to 0, the
    // Excel removal puts the old size back after emptying an entry.
    EXPECT_EQ(h.SizeLow, e->Header.SizeLow) << "sizes stay";
  }
  const std::string f = facts(d, before, file);
  expectSound(f);
  EXPECT_NE(f.find("\"listing\": [\"\\u0001CompObj\", \"\\u0005DocumentSummaryInformation\", "
                   "\"\\u0005SummaryInformation\", \"Workbook\"]"),
            std::string::npos)
      << f;
}

// Layouts where re-linking through the summary stream would loop, point at
// an emptied entry or lose a child, or where there is no summary stream:
// the root's children are linked anew, and nothing else is lost.
TEST(XlsCleanAllVBADirectories, OtherLayoutsAreLinkedAnew) {
  TempDir d;
  std::string npm = testing::ReadFile(testing::SourcePath("sifter/olefile/testdata/vba_excel_cp936.xls"));
  auto book = [](std::vector<CfbNode> extra) {
    std::vector<CfbNode> root = {CfbNode::Stream("Workbook", Bytes(5000, 0x33)),
                                 CfbNode::Storage("_VBA_PROJECT_CUR",
                                                  testing::SimpleVbaProject({{"Module1", attr("Module1") + "Sub A()\r\nEnd Sub\r\n"}}))};
    for (CfbNode& n : extra) root.push_back(std::move(n));
    return testing::BuildCfb(CfbNode::Storage("Root Entry", root));
  };
  // Where a name starts with a control character and the next letter is a hexadecimal digit, the
  // literal is split in two, as in "\x01" "CompObj". Written in one piece, the escape would take
  // the C as part of its number. "\x05SummaryInformation" needs no split, since S is not such a
  // digit.
  struct Case {
    const char* what;
    Bytes doc;
    std::string listing;
  } cases[] = {
      {"a writer that links the root's children in a row", Bytes(npm.begin(), npm.end()),
       "[\"\\u0001Sh33tJ5\", \"\\u0005DocumentSummaryInformation\", \"\\u0005SummaryInformation\", \"Workbook\"]"},
      {"no summary stream", book({CfbNode::Stream("\x01" "CompObj", Bytes(80, 1))}), "[\"\\u0001CompObj\", \"Workbook\"]"},
      {"the workbook holds the summary stream below it",
       book({CfbNode::Stream("\x05SummaryInformation", Bytes(300, 2)), CfbNode::Stream("Ab", Bytes(10, 3)),
             CfbNode::Stream("\x05" "DocumentSummaryInformation", Bytes(300, 4))}),
       "[\"\\u0005DocumentSummaryInformation\", \"\\u0005SummaryInformation\", \"Ab\", \"Workbook\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.doc;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    // Without a summary stream the root's child link is not changed at first, so its tree still
    // contains the emptied project storage. If the summary stream lies below the workbook, making
    // the workbook its left sibling closes a loop. Either way the walk finds the tree unsound, and
    // a balanced one is built from the remaining children.
    ASSERT_FALSE(ole.XlsCleanAllVBADirectories(ole.VBAMacrosMap.begin()->second).failed());
    const std::string f = facts(d, c.doc, file);
    expectSound(f);
    EXPECT_NE(f.find("\"listing\": " + c.listing), std::string::npos) << f;
  }
}

// A workbook with two projects at its root: the second removal does not
// bring back what the first emptied.
TEST(XlsCleanAllVBADirectories, SuccessiveRemovalsKeepEachOther) {
  TempDir d;
  auto project = [](const std::string& m) { return testing::SimpleVbaProject({{m, attr(m) + "Sub A()\r\nEnd Sub\r\n"}}); };
  const Bytes before = testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("Workbook", Bytes(5000, 0x33)), CfbNode::Stream("\x05SummaryInformation", Bytes(300, 2)),
                     CfbNode::Storage("_VBA_PROJECT_CUR", project("Module1")), CfbNode::Storage("Second", project("Module2"))}));
  Bytes file = before;
  OLEFILE ole = parse(file);
  ASSERT_EQ(ole.VBAMacrosMap.size(), 2u);
  // Both removals go through one OLEFILE without a new parse between them. The second starts from
  // the directory entries that the first recorded as edited, not from those parsed at the start,
  // and so it does not link the first project's storage back in.
  for (const auto& [path, p] : ole.VBAMacrosMap) ASSERT_FALSE(ole.XlsCleanAllVBADirectories(p).failed()) << path;
  const std::string f = facts(d, before, file);
  expectSound(f);
  EXPECT_NE(f.find("\"listing\": [\"\\u0005SummaryInformation\", \"Workbook\"]"), std::string::npos) << f;
}

// Many projects at the root removed together, with one rewrite of the
// directory, with and without the summary stream the Office layout relinks
// through: the directory is sound and lists the workbook's own streams.
TEST(XlsCleanAllVBADirectories, ManyProjectsAtOnce) {
  TempDir d;
  auto project = [](const std::string& m) { return testing::SimpleVbaProject({{m, attr(m) + "Sub A()\r\nEnd Sub\r\n"}}); };
  for (bool summary : {true, false}) {
    SCOPED_TRACE(summary ? "with a summary stream" : "without one");
    std::vector<CfbNode> kids = {CfbNode::Stream("Workbook", Bytes(5000, 0x33)),
                                 CfbNode::Stream("\x01" "CompObj", Bytes(100, 1)),
                                 CfbNode::Storage("_VBA_PROJECT_CUR", project("Module1"))};
    if (summary) kids.push_back(CfbNode::Stream("\x05SummaryInformation", Bytes(300, 2)));
    // Every storage uses the same module name on purpose: the projects are told apart by their
    // paths, so 40 of these and _VBA_PROJECT_CUR give the 41 map entries asserted below.
    for (int i = 0; i < 40; ++i) kids.push_back(CfbNode::Storage("P" + std::to_string(i), project("Module1")));
    const Bytes before = testing::BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
    Bytes file = before;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 41u);
    // The vector holds pointers to the map's own values, so the map must not lose entries while
    // the call runs.
    std::vector<const VBAMacrosMapInfo*> all;
    for (const auto& [path, p] : ole.VBAMacrosMap) all.push_back(&p);
    ASSERT_FALSE(ole.XlsCleanAllVBADirectories(all).failed());
    EXPECT_FALSE(ole.CheckStreamsKept().failed());
    const std::string f = facts(d, before, file);
    expectSound(f);
    EXPECT_NE(f.find(summary ? "\"listing\": [\"\\u0001CompObj\", \"\\u0005SummaryInformation\", \"Workbook\"]"
                             : "\"listing\": [\"\\u0001CompObj\", \"Workbook\"]"),
              std::string::npos)
        << f.substr(f.find("\"listing\""));
  }
}

// A project beside an embedded workbook (not at the root): only its module
// sources are zeroed; the directory stays.
TEST(XlsCleanAllVBADirectories, EmbeddedProjectLosesItsSources) {
  TempDir d;
  const Bytes before = testing::BuildCfb(CfbNode::Storage(
      "Root Entry", {CfbNode::Stream("WordDocument", Bytes(5000, 0x11)),
                     CfbNode::Storage("ObjectPool", {CfbNode::Storage(
                                                        "_1", {CfbNode::Stream("Workbook", Bytes(5000, 0x33)),
                                                               CfbNode::Storage("_VBA_PROJECT_CUR",
                                                                                testing::SimpleVbaProject({{"Module1", attr("Module1") + "Sub A()\r\nx = 1\r\nEnd Sub\r\n"}}))})})}));
  Bytes file = before;
  OLEFILE ole = parse(file);
  ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
  ASSERT_FALSE(ole.XlsCleanAllVBADirectories(ole.VBAMacrosMap.begin()->second).failed());
  const std::string f = facts(d, before, file);
  expectSound(f);
  // Nothing counts as removed because the project's root path is not the document's root. The
  // removal then goes to the module sources and returns to its loop before any directory entry is
  // edited.
  EXPECT_NE(f.find("\"removed\": []"), std::string::npos) << f;
  // In Python, any() over the bytes is false only when each of them is zero. This shows that the
  // whole module stream was cleared, while the stream itself can still be opened by its path.
  EXPECT_EQ(py("print(any(olefile.OleFileIO(sys.argv[1]).openstream('ObjectPool/_1/_VBA_PROJECT_CUR/VBA/Module1').read()))",
               {d / "after"}),
            "False\n");
}

TEST(XlsUpdateWorkBookToFileBuffer, Errors) {
  Bytes file = wordWith("Macros", {{"Module1", attr("Module1") + "Sub A()\r\nEnd Sub\r\n"}});
  OLEFILE ole = parse(file);
  // The buffers are checked before the target is chosen, so an empty workbook gives this error
  // although the document does have a main stream to fall back on.
  EXPECT_EQ(XlsUpdateWorkBookToFileBuffer(ole, ByteView(), nullptr).text(), "filebuffer or workbook buffer is null");
  Bytes one{1};
  // With no entry passed, the target is the first of these streams. Emptying the list takes that
  // fallback away, and the one-byte workbook gets the call past the first check to reach the
  // second error.
  ole.DocumentSignStreamDirs.clear();
  EXPECT_EQ(XlsUpdateWorkBookToFileBuffer(ole, one, nullptr).text(), "missing Workbook stream");
}

// A project whose module streams hold the given sources after a cache of
// `cache` bytes; names starting with "This" are document modules.
Bytes projectDoc(const std::vector<std::pair<std::string, std::string>>& sources, size_t cache, bool streamNames = true,
                 const testing::CfbOptions& opt = {}, void (*layout)(testing::DirOptions&) = nullptr) {
  testing::DirOptions dir;
  dir.fullModuleRecords = true;
  // The hook runs before the modules are added, so a case can change the order of records, the
  // module count or the help-file names, while the loop below still fills in the module list.
  if (layout) layout(dir);
  std::string body;
  std::vector<CfbNode> vba = {CfbNode::Stream("_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00})};
  for (const auto& [name, text] : sources) {
    // The cache length is recorded as the module's text offset and must equal the number of filler
    // bytes put before the compressed source. The parser reads it back as DataRva, which is where
    // the cleans start to write in a document module.
    dir.modules.push_back({name, streamNames, uint32_t(cache)});
    // The PROJECT text is what makes a module a document module, through its "Document=" line. The
    // rfind call with position 0 is a test for the prefix "This".
    body += (name.rfind("This", 0) == 0 ? "Document=" + name + "/&H00000000" : "Module=" + name) + "\r\n";
    Bytes stream(cache, 0xCC);
    Bytes c = CompressStream(common::View(text));
    stream.insert(stream.end(), c.begin(), c.end());
    vba.push_back(CfbNode::Stream(name, stream));
  }
  // The dir stream is built last because it describes the modules collected in the loop.
  vba.push_back(CfbNode::Stream("dir", CompressStream(testing::DirStream(dir))));
  return testing::BuildCfb(
      CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", Bytes(5000, 0x11)),
                                      CfbNode::Storage("Macros", {CfbNode::Storage("VBA", std::move(vba)),
                                                                  CfbNode::Stream("PROJECT", testing::ToBytes(testing::ProjectText(body)))})}),
      opt);
}

std::string longCode(const std::string& name) {
  // "Payload" is the word that must be gone after a clean, and the VB_Exposed line is one that
  // must stay.
  std::string s = attr(name) + "Attribute VB_Exposed = False\r\nSub Payload()\r\n";
  // The multiplier makes the numbers jump (0, 919, 838 and so on), so the lines do not shrink to
  // almost nothing when compressed. With about 29 characters each, 300 lines give some 8,700
  // bytes, more than two of the 4096-byte chunks that the compression works in. The short source
  // left by a clean then ends well before the old one did.
  for (int i = 0; i < 300; ++i) s += "  x = x + " + std::to_string(i * 7919 % 1000) + " ' filler line\r\n";
  return s + "End Sub\r\n";
}

TEST(CleanVBAMacroCodeByName, ModulesKeepTheirAttributeLines) {
  TempDir d;
  struct Case {
    const char* what;
    Bytes doc;
    // These are the names handed to the clean, and some differ in case from the stored ones, as
    // the match ignores case. The separate module field holds the exact name, which the later
    // steps need to open the stream.
    std::vector<std::string> names;
    std::string module;
    std::string error;
    std::string nameLine;  // what sigtool shows of the name line, lower-cased
    // ClamAV reads a dir stream's records in MS-OVBA's order only; a
    // module of any other layout is read from the stream python3-olefile
    // gives.
    bool sigtoolReads = true;
  } cases[] = {
      {"a standard module whose source starts at 1200", projectDoc({{"Module1", longCode("Module1")}}, 1200), {"module1"},
       "Module1", "", "attribute vb_name=\"clean_"},
      {"a document module keeps its name", projectDoc({{"ThisDocument", longCode("ThisDocument")}}, 40), {"THISDOCUMENT"},
       "ThisDocument", "", "attribute vb_name = \"thisdocument\""},
      {"the source area spans sectors that are not adjacent",
       projectDoc({{"Module1", longCode("Module1")}}, 4000, true, {9, 4096, true, 7}), {"Module1"}, "Module1", "",
       "attribute vb_name=\"clean_"},
      // Dir streams that Office and LibreOffice read as they read any other.
      {"a module's text offset before its stream name, a module count one higher",
       projectDoc({{"Module1", longCode("Module1")}, {"Module2", longCode("Module2")}}, 300, true, {},
                  [](testing::DirOptions& o) {
                    o.order = testing::DirOptions::Order::OffsetFirst;
                    o.extraModuleCount = 1;
                  }),
       {"Module2"}, "Module2", "", "attribute vb_name=\"clean_", false},
      {"a system kind of 4, help-file copies that differ",
       projectDoc({{"Module1", longCode("Module1")}}, 300, true, {},
                  [](testing::DirOptions& o) {
                    o.sysKind = 4;
                    o.help1 = "one.chm";
                    o.help2 = "two.chm";
                  }),
       {"Module1"}, "Module1", "", "attribute vb_name=\"clean_"},
      {"no attribute line first: nothing to keep", projectDoc({{"Module1", "Sub A()\r\nEnd Sub\r\n"}}, 16), {"Module1"},
       "Module1", "clean trash vba code has problem", ""},
      {"no stream-name record: never matched", projectDoc({{"Module1", longCode("Module1")}}, 16, false), {"Module1"},
       "Module1", "clean trash vba code has problem", ""},
      {"no such module", projectDoc({{"Module1", longCode("Module1")}}, 16), {"Module9"}, "Module1",
       "clean trash vba code has problem", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.doc;
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    const std::vector<VBAMODULE>& modules = ole.VBAMacrosMap.begin()->second.VBAModules;
    // The copy is taken before the clean because its DataRva is needed afterwards to locate the
    // source in the stream. When no module carries the case's name, the first one stands in.
    VBAMODULE m = modules.at(0);
    for (const VBAMODULE& each : modules)
      if (each.ModuleName == c.module) m = each;
    Error err = ole.CleanVBAMacroCodeByName(c.names);
    EXPECT_EQ(err.text(), c.error);
    const std::string f = facts(d, c.doc, file);
    expectSound(f);
    if (!c.error.empty()) {
      // A clean that reports an error must have written nothing at all, so the whole file is
      // compared and the checks on the module's content are passed over.
      EXPECT_EQ(file, c.doc) << "nothing changes";
      continue;
    }
    // The cache before the source is kept; after the new container, zeros.
    const std::string layout = py(
        "a,b=[olefile.OleFileIO(p).openstream('Macros/VBA/" + c.module + "').read() for p in sys.argv[1:3]]\n"
        "r=int(sys.argv[3]); z=len(b.rstrip(b'\\0'))\n"
        "print(a[:r]==b[:r], len(a)==len(b), r < z < len(b), b[r]==1)",
        {d / "before", d / "after", std::to_string(m.DataRva)});
    // The four values say that the cache before the source is unchanged, that the stream has its
    // old length, that new data follows the cache and ends in zeros before the stream does, and
    // that the source area starts with 1, the signature byte of an MS-OVBA compressed container.
    EXPECT_EQ(layout, "True True True True\n");
    std::string vba;
    if (c.sigtoolReads) {
      testing::Run("cd /tmp && sigtool --vba=" + ShellQuote(d / "after") + " 2>&1", &vba);
    } else {
      const std::string hex =
          py("print(olefile.OleFileIO(sys.argv[1]).openstream('Macros/VBA/" + c.module + "').read().hex())", {d / "after"});
      Bytes stream;
      // Two hexadecimal digits make one byte, and the loop stops at the line break that print adds
      // after them.
      for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) stream.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
      // The size is asserted first because the next step takes a subspan from DataRva, which is
      // undefined for an offset beyond the stream's end.
      ASSERT_GT(stream.size(), size_t(m.DataRva));
      common::ByteReader r(common::View(stream).subspan(size_t(m.DataRva)));
      auto text = DeCompressStream(r);
      ASSERT_TRUE(text.ok());
      vba = common::AsString(common::View(*text));
    }
    // Lower case makes the comparison independent of how each reader writes the keywords. The
    // missing spaces around the equals sign in the "clean_" lines still tell a newly written name
    // line from a kept one.
    vba = common::ToLower(vba);
    EXPECT_NE(vba.find(c.nameLine), std::string::npos) << vba;
    EXPECT_NE(vba.find("attribute vb_exposed = false"), std::string::npos) << vba;
    EXPECT_EQ(vba.find("payload"), std::string::npos) << vba;
  }
}

TEST(CleanVBAMacroCodeByName, EmptyMapChangesNothing) {
  Bytes file = testing::BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", Bytes(5000, 1))}));
  const Bytes before = file;
  OLEFILE ole = parse(file);
  // A document without projects is a success, unlike a name that matches no module in a document
  // that has some, which gives an error.
  EXPECT_FALSE(ole.CleanVBAMacroCodeByName({"Module1"}).failed());
  EXPECT_EQ(file, before);
}

// cleanVBAMacroCodes: a standard module's whole stream, a document module's
// source only; here both held in mini sectors.
TEST(CleanVBAMacroCodes, ZeroesExactlyTheArea) {
  TempDir d;
  // Cutting the sources to 900 characters keeps the streams small enough for mini sectors. The cut
  // also falls inside the code, which does not matter here, as only the zeroed bytes are looked
  // at.
  const Bytes before = projectDoc({{"Module1", longCode("Module1").substr(0, 900)}, {"ThisDocument", longCode("ThisDocument").substr(0, 900)}}, 100);
  Bytes file = before;
  OLEFILE ole = parse(file);
  ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
  ASSERT_FALSE(ole.cleanVBAMacroCodes(nullptr, true).failed());
  expectSound(facts(d, before, file));
  // The bytes that changed are exactly the non-zero bytes of the areas,
  // placed through python3-olefile's own reading of the mini stream.
  const std::string out = py(R"(
import olefile
a, b = [open(p, 'rb').read() for p in sys.argv[1:3]]
ole = olefile.OleFileIO(sys.argv[1])
ole.loadminifat()
sec, ms = ole.sectorsize, ole.minisectorsize
def chain(t, s):
    out = []
    while s < len(t) and s not in out:
        out.append(s); s = t[s]
    return out
root = chain(ole.fat, ole.root.isectStart)
want = set()
for name, start in (('Module1', 0), ('ThisDocument', 100)):
    e = ole.direntries[ole._find(['Macros', 'VBA', name])]
    for i, m in enumerate(chain(ole.minifat, e.isectStart)):
        for k in range(ms):
            p = i * ms + k
            if start <= p < e.size:
                q = m * ms + k
                want.add((root[q // sec] + 1) * sec + q % sec)
changed = {i for i in range(len(a)) if a[i] != b[i]}
print(changed <= want, all(b[i] == 0 for i in want), len(changed) > 200)
)",
                             {d / "before", d / "after"});
  // A stream byte is followed through the 64-byte mini sectors into the root's own chain, with one
  // sector added for the header. Changed bytes need only be a subset of the area, since a byte
  // that was already zero does not differ. The second value shows that the whole area is zero, and
  // the third that the clean did real work.
  EXPECT_EQ(out, "True True True\n") << out;
}

// A damaged file whose mini stream runs on into the directory sectors: the
// module sources written through it must not take the directory (or the
// tables) with them, or the cleaned file can no longer be read at all.
TEST(CleanVBAMacroCodes, ChainsIntoTheDirectoryLeaveItAlone) {
  const std::string raw = testing::ReadFile(testing::SourcePath("sifter/olefile/testdata/chain_into_directory.cfb"));
  struct Case {
    const char* what;
    std::function<Error(OLEFILE&)> edit;
  } cases[] = {
      {"cleanVBAMacroCodes", [](OLEFILE& f) { return f.cleanVBAMacroCodes(nullptr, true); }},
      {"CleanVBAMacroCodeByName", [](OLEFILE& f) { return f.CleanVBAMacroCodeByName({"newmacros"}); }},
      {"DocCleanAllVBADirectories", [](OLEFILE& f) { return f.DocCleanAllVBADirectories(); }},
      {"XlsUpdateWorkBookToFileBuffer",
       [](OLEFILE& f) {
         // This case writes nonzero bytes, so a write that ran into the directory would leave 0xFF
         // there rather than zeros.
         const Bytes ones(496, 0xFF);
         return XlsUpdateWorkBookToFileBuffer(f, common::View(ones), f.findDirectoryByPath("/Root Entry/VBA/NewMacros", "", kDirStream));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own copy of the damaged file, so one edit cannot hide or cause the
    // failure of another.
    Bytes file(raw.begin(), raw.end());
    OLEFILE ole = parse(file);
    ASSERT_EQ(ole.VBAMacrosMap.size(), 1u);
    // Sector n starts at (n + 1) * 512, because the header takes the first 512 bytes. Sectors 2
    // and 3 are therefore bytes 1536 to 2559. The result of the edit is ignored, as only the
    // directory's survival matters here.
    const Bytes directory(file.begin() + 3 * 512, file.begin() + 5 * 512);  // sectors 2 and 3
    (void)c.edit(ole);
    EXPECT_EQ(Bytes(file.begin() + 3 * 512, file.begin() + 5 * 512), directory);
    // Equal directory bytes alone do not show that the allocation tables survived, so the file is
    // also parsed once more from the start.
    auto again = NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), true);
    EXPECT_TRUE(again.ok()) << again.errorText();
  }
}

}  // namespace
}  // namespace sifter::olefile
