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
// holds the two macro fields at 280 and 284. A small stream "Data" comes
// first in the mini stream, so a short WordDocument's bytes 280..287 lie in
// another main sector than its first one, and sectors are shuffled.
struct Doc {
  Bytes file;
  Bytes stream;
};

Doc makeDoc(uint16_t magic, uint32_t a, uint32_t b, size_t size) {
  Doc d;
  d.stream.assign(size, 0x41);
  if (size >= 2) common::PutLE16(d.stream.data(), magic);
  if (size >= 288) {
    common::PutLE32(d.stream.data() + 280, a);
    common::PutLE32(d.stream.data() + 284, b);
  }
  testing::CfbOptions opt;
  opt.shuffle = true;
  opt.seed = 3;
  d.file = testing::BuildCfb(testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("Data", Bytes(448, 7)),
                                                                      testing::CfbNode::Stream("WordDocument", d.stream)}),
                             opt);
  return d;
}

TEST(ScanWord7Macro, MagicFieldsAndSizes) {
  struct Case {
    const char* what;
    uint16_t magic;
    uint32_t a, b;
    size_t size;
    std::string error;
    bool hit;
  } cases[] = {
      {"Word 6.0 with macros, mini stream", 0xA5DC, 1, 2, 2000, "", true},
      {"Word 6.0 with macros, regular sectors", 0xA5DC, 7, 9, 6000, "", true},
      {"Word 7 alternative magic", 0xA699, 1, 1, 2000, "", true},
      {"an older magic", 0xA5D0, 1, 1, 2000, "", true},
      {"first field zero", 0xA5DC, 0, 2, 2000, "", false},
      {"second field zero", 0xA5DC, 5, 0, 6000, "", false},
      {"Word 97 and later", 0xA5EC, 1, 1, 6000, "skip not word7 signature", false},
      {"1023 bytes", 0xA5DC, 1, 1, 1023, "not match size", false},
      {"1024 bytes", 0xA5DC, 1, 1, 1024, "", true},
  };
  const std::string seeds = testing::BinaryDir() + "/fixtures/ext_scan_clean/";
  testing::MakeDirs(seeds);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d = makeDoc(c.magic, c.a, c.b, c.size);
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
