// The VBA heuristic and the Word 6/7 detector, on compound files built here.
#include <gtest/gtest.h>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"

namespace sifter::ext_scan_clean {
namespace {

using common::Bytes;

TEST(ScanHeuristicVBA, AutoRunNamesAndTheMinimumLength) {
  const std::string twenty = "Sub AutoOpen() ' abc";
  ASSERT_EQ(twenty.size(), 20u);
  struct Case {
    std::string code;
    bool hit;
  } cases[] = {
      {twenty, true},
      {twenty.substr(0, 19), false},
      {"Private Sub Workbook_Open()\r\n  Shell \"calc\"\r\nEnd Sub\r\n", true},
      {"Sub Main()\r\n  MsgBox \"hello world\"\r\nEnd Sub\r\n", false},
  };
  for (const Case& c : cases) {
    scanclean::ACTION_RESULT r = ScanHeuristicVBA(c.code);
    EXPECT_EQ(r.ExtendVirusID, c.hit ? scanclean::kFinderHeuristic : 0u) << c.code;
    EXPECT_EQ(r.VirusName, c.hit ? HeuristicVirusName() : "") << c.code;
  }
  // The name is twenty printable characters, undone from its scrambled form.
  std::string name = HeuristicVirusName();
  EXPECT_EQ(name.size(), 20u);
  for (char ch : name) EXPECT_TRUE(ch > 0x20 && ch < 0x7F) << name;
}

// A Word document: its WordDocument stream starts with the magic number and
// holds the two macro fields at 280 and 284, the macro table's offset and
// length, with the table at that offset. A small stream "Data" comes first
// in the mini stream, so a short WordDocument's bytes 280..287 lie in
// another main sector than its first one, and sectors are shuffled.
struct Doc {
  Bytes file;
  Bytes stream;
};

Doc makeDoc(uint16_t magic, uint32_t a, uint32_t b, size_t size, const Bytes& table = {}) {
  Doc d;
  d.stream.assign(size, 0x41);
  if (size >= 2) common::PutLE16(d.stream.data(), magic);
  if (size >= 288) {
    common::PutLE32(d.stream.data() + 280, a);
    common::PutLE32(d.stream.data() + 284, b);
  }
  for (size_t i = 0; i < table.size() && a + i < size; ++i) d.stream[a + i] = table[i];
  testing::CfbOptions opt;
  opt.shuffle = true;
  opt.seed = 3;
  d.file = testing::BuildCfb(testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("Data", Bytes(448, 7)),
                                                                      testing::CfbNode::Stream("WordDocument", d.stream)}),
                             opt);
  return d;
}

// Macro tables as Word 6 writes them: the start marker 0xFF, records led by
// their ids, the end marker 0x40. A macro's entry in the macro information
// record is 24 bytes: version, key, three name indexes, a reserved value,
// the code's length, its state and its offset.
Bytes hexBytes(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}
const std::string kMacroEntry = "5501ffff0000ffff000000000400000000000000a00a0000";
const Bytes kEmptyTable = hexBytes("ff40");
const Bytes kOneMacro = hexBytes("ff010100" + kMacroEntry + "40");
// Internal and external names, a menu entry and a key map before the macro.
const Bytes kNamesThenMacro =
    hexBytes("ff1101000100036162630010060003616263000005010011111111111111111111111103010102030405060708090a0b0c0d0e00"
             "010100" + kMacroEntry + "40");
const Bytes kNamesOnly = hexBytes("ff1101000100036162630010060003616263000005000040");
constexpr uint32_t kTableAt = 600;

TEST(ScanWord7Macro, MagicFieldsAndSizes) {
  struct Case {
    const char* what;
    uint16_t magic;
    uint32_t a, b;
    size_t size;
    std::string error;
    bool hit;
  } cases[] = {
      {"Word 6.0 with macros, mini stream", 0xA5DC, kTableAt, uint32_t(kOneMacro.size()), 2000, "", true},
      {"Word 6.0 with macros, regular sectors", 0xA5DC, kTableAt, uint32_t(kOneMacro.size()), 6000, "", true},
      {"Word 7 alternative magic", 0xA699, kTableAt, uint32_t(kOneMacro.size()), 2000, "", true},
      {"an older magic", 0xA5D0, kTableAt, uint32_t(kOneMacro.size()), 2000, "", true},
      {"first field zero", 0xA5DC, 0, 2, 2000, "", false},
      {"second field zero", 0xA5DC, kTableAt, 0, 6000, "", false},
      {"Word 97 and later", 0xA5EC, kTableAt, uint32_t(kOneMacro.size()), 6000, "skip not word7 signature", false},
      {"1023 bytes", 0xA5DC, kTableAt, uint32_t(kOneMacro.size()), 1023, "not match size", false},
      {"1024 bytes", 0xA5DC, kTableAt, uint32_t(kOneMacro.size()), 1024, "", true},
  };
  const std::string seeds = testing::BinaryDir() + "/fixtures/ext_scan_clean/";
  testing::MakeDirs(seeds);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d = makeDoc(c.magic, c.a, c.b, c.size, kOneMacro);
    // Kept as seeds of the detectors' fuzz target.
    testing::WriteFile(seeds + "word_" + std::to_string(n++) + ".doc", d.file);
    // As in a scan: only the first 4096 bytes in memory, the rest by position.
    common::MemoryReaderAt reader{common::View(d.file)};
    std::span<uint8_t> head(d.file.data(), std::min<size_t>(d.file.size(), 4096));
    auto ole = olefile::NewOLEFile(head, &reader, int64_t(d.file.size()), false);
    ASSERT_TRUE(ole.ok()) << ole.errorText();
    ASSERT_EQ(ole->DocumentType, olefile::kDocWord);
    scanclean::CONTEXT ctx;
    auto r = ScanWord7Macro(ctx, *ole);
    if (!c.error.empty()) {
      EXPECT_EQ(r.errorText(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r->ExtendVirusID, c.hit ? scanclean::kFinderWord7Macro : 0u);
    EXPECT_EQ(r->VirusName, c.hit ? "MSWord.Unknown.w97.A" : "");
  }
}

// The detector reads the macro table: only a table that holds a macro is a
// hit; Word 6's empty table (the two markers) is none, and a table that
// cannot be read to its end marker leaves the scan incomplete. ClamAV's
// reader of the same tables agrees on the count of macros.
TEST(ScanWord7Macro, ReadsTheMacroTable) {
  struct Case {
    const char* what;
    Bytes table;
    uint32_t length;  // 0: the table's own
    bool hit;
    std::string unread;  // the cut's text from "was not read: " on
    int clamMacros;      // -1: not asked
    uint32_t at = kTableAt;
  } cases[] = {
      {"the empty table Word 6 writes", kEmptyTable, 0, false, "", 0},
      {"a macro information record of one macro", kOneMacro, 0, true, "", 1},
      {"names, a menu and a key map, then a macro", kNamesThenMacro, 0, true, "", 1},
      {"names and an empty menu, no macro", kNamesOnly, 0, false, "", -1},
      {"a macro information record of no macro", hexBytes("ff01000040"), 0, false, "", 0},
      {"two macros", hexBytes("ff010200" + kMacroEntry + kMacroEntry + "40"), 0, true, "", 2},
      {"a macro's entry cut short", hexBytes("ff01010055010000"), 0, false,
       "its record of id 0x01 cut short at byte 1 of 8", -1},
      {"no end marker", hexBytes("ff050000"), 0, false, "cut short before its end marker at byte 4 of 4", -1},
      {"a length that cuts the table", kOneMacro, 20, false, "its record of id 0x01 cut short at byte 1 of 20", -1},
      {"a record of an unknown id", hexBytes("ff7740"), 0, false,
       "a record of id 0x77 that Word 6 does not write at byte 1 of 3", -1},
      {"no start marker", hexBytes("0040"), 0, false, "no start marker at byte 1 of 2", -1},
      {"a table the stream's end cuts", hexBytes("ff"), 30, false, "cut short before its end marker at byte 1 of 1", -1,
       1999},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t length = c.length ? c.length : uint32_t(c.table.size());
    Doc d = makeDoc(0xA5DC, c.at, length, 2000, c.table);
    auto ole = olefile::NewOLEFile(std::span<uint8_t>(d.file), nullptr, int64_t(d.file.size()), false);
    ASSERT_TRUE(ole.ok()) << ole.errorText();
    common::ScanFailureWatch watch;
    scanclean::CONTEXT ctx;
    auto r = ScanWord7Macro(ctx, *ole);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r->ExtendVirusID, c.hit ? scanclean::kFinderWord7Macro : 0u);
    if (c.unread.empty()) {
      EXPECT_FALSE(watch.failed()) << watch.text();
    } else {
      EXPECT_TRUE(watch.cutOnly());
      EXPECT_EQ(watch.text(), "the macro table of the Word 6/7 document (" + std::to_string(length) + " bytes at " +
                                  std::to_string(c.at) + " of its WordDocument stream) was not read: " + c.unread);
    }
    if (c.clamMacros < 0) continue;
    testing::WriteFile(dir / "t.doc", d.file);
    std::string out;
    testing::Run("sigtool --debug --vba " + testing::ShellQuote(dir / "t.doc") + " 2>&1", &out);
    if (c.clamMacros == 0) {
      EXPECT_EQ(out.find("Decompress WM project macro"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("macro count: " + std::to_string(c.clamMacros) + "\n"), std::string::npos) << out;
    }
  }
}

// Word 6/95 documents that Word wrote without macros (from Apache POI's test
// data): their tables are the empty FF 40.
TEST(ScanWord7Macro, WordDocumentsWithoutMacrosAreClean) {
  for (const char* name : {"Word6_sections2.doc", "TestMickey.doc"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::ReadFile(testing::SourcePath(std::string("sifter/ext_scan_clean/testdata/") + name));
    Bytes file(bytes.begin(), bytes.end());
    ASSERT_FALSE(file.empty());
    auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
    ASSERT_TRUE(ole.ok()) << ole.errorText();
    ASSERT_EQ(ole->DocumentType, olefile::kDocWord);
    common::ScanFailureWatch watch;
    scanclean::CONTEXT ctx;
    auto r = ScanWord7Macro(ctx, *ole);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r->ExtendVirusID, 0u);
    EXPECT_FALSE(watch.failed()) << watch.text();
  }
}

TEST(CleanWord7Macro, ClearsExactlyTheFieldsThroughTheSectorTable) {
  for (size_t size : {size_t(2000), size_t(6000)}) {
    SCOPED_TRACE(size);
    Doc d = makeDoc(0xA5DC, 0x11111111, 0x22222222, size);
    Bytes file = d.file;
    auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
    ASSERT_TRUE(ole.ok());
    ASSERT_FALSE(CleanWord7Macro(*ole).failed());
    // olefile reads the stream back: only bytes 280 to 287 changed.
    testing::TempDir dir;
    testing::WriteFile(dir / "clean.doc", file);
    testing::WriteFile(dir / "orig.bin", d.stream);
    std::string out;
    ASSERT_EQ(testing::Run(testing::Python() +
                               " -c \"import olefile,sys; a=olefile.OleFileIO(sys.argv[1]).openstream('WordDocument').read();"
                               " b=open(sys.argv[2],'rb').read(); print([i for i in range(len(b)) if a[i]!=b[i]], a[280:288].hex())\" " +
                               testing::ShellQuote(dir / "clean.doc") + " " + testing::ShellQuote(dir / "orig.bin"),
                           &out),
              0);
    EXPECT_EQ(out, "[280, 281, 282, 283, 284, 285, 286, 287] 0000000000000000\n");
    auto again = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
    scanclean::CONTEXT ctx;
    auto r = ScanWord7Macro(ctx, *again);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->ExtendVirusID, 0u);
  }
}

}  // namespace
}  // namespace sifter::ext_scan_clean
