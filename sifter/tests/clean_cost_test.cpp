// What the cleans of hostile files whose cost was brought down to the
// file's size still do, with the shipped rules, judged by olefile and
// zipfile: the threat in them is still found and taken out, the result
// rescans clean and opens, and what the clean did not set out to remove is
// still there. The files are small versions of the benchmark's
// (sifter/bench/clean_cost_bench.cpp).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ooxmlZip/ooxmlZip.h"
#include "quillcore.h"
#include "tests/clean_cost_builder.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using common::Bytes;
using testing::ShellQuote;
using testing::TempDir;

class CleanCost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Process(const std::string& path, int mode) { return testing::ProcessIn(testing::DistDir(), path, mode); }
  std::string Facts(const std::string& path) {
    std::string out;
    testing::Run(testing::Python() + " " + ShellQuote(testing::SourcePath("sifter/tests/clean_facts.py")) + " " +
                     ShellQuote(path),
                 &out);
    return out;
  }
  // What python3-olefile reads of a stream's records.
  std::string Olefile(const std::string& code, const std::string& path) {
    std::string out;
    testing::Run(testing::Python() + " -c " + ShellQuote("import olefile, struct, sys\n" + code) + " " +
                     ShellQuote(path) + " 2>&1",
                 &out);
    return out;
  }
  TempDir docs_;
};

// Many sheet records that name one macro sheet: the sheet is found and
// neutralised once for them all; every record becomes a hidden worksheet.
TEST_F(CleanCost, ManySheetRecordsOfOneMacroSheet) {
  const std::string path = docs_ / "shared.xls";
  testing::WriteFile(path, testing::SharedMacroSheetWorkbook(50, 2000));
  EXPECT_EQ(Process(path, 1), testing::ScanAnswer(2, "Macro.Excel4.ExecCall", 2, 1));
  EXPECT_EQ(Process(path, 0), testing::ScanAnswer(0, ""));
  const std::string facts = Facts(path);
  EXPECT_NE(facts.find("\"opens\": true"), std::string::npos) << facts;
  EXPECT_NE(facts.find("\"macrosheets\": 0"), std::string::npos) << facts;
  // The sheet records: hidden worksheets; the sheet's substream: a
  // worksheet whose formulas are all dead records; the worksheet after it
  // keeps its numbers.
  const std::string walk =
      "b = olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()\n"
      "at, seen = 0, {}\n"
      "while at + 4 <= len(b):\n"
      "    n, s = struct.unpack_from('<HH', b, at)\n"
      "    key = (n, b[at + 8:at + 10].hex()) if n == 0x85 else ((n, b[at + 6]) if n == 0x809 else n)\n"
      "    seen[key] = seen.get(key, 0) + 1\n"
      "    at += 4 + s\n"
      "print(sorted((str(k), v) for k, v in seen.items()))\n";
  const std::string records = Olefile(walk, path);
  EXPECT_NE(records.find("(\"(133, '0100')\", 50)"), std::string::npos) << records;  // BOUNDSHEET hidden, worksheet
  EXPECT_NE(records.find("('24', 2000)"), std::string::npos) << records;             // every FORMULA now dead
  EXPECT_EQ(records.find("('6', "), std::string::npos) << records;                   // no FORMULA left
  EXPECT_NE(records.find("('515', "), std::string::npos) << records;                 // the worksheet's NUMBERs
}

// A workbook with hundreds of projects at its root: every project goes in
// one pass; the workbook's own streams stay as they were.
TEST_F(CleanCost, ManyProjectsAtTheRoot) {
  const std::string path = docs_ / "many.xls";
  const Bytes book = testing::ManyProjectsWorkbook(300, testing::WorkbookDropperSource());
  testing::WriteFile(path, book);
  const std::string before = Facts(path);
  EXPECT_EQ(Process(path, 1), testing::ScanAnswer(2, "Macro.Excel.AutoRunDropper", 2, 1));
  EXPECT_EQ(Process(path, 0), testing::ScanAnswer(0, ""));
  const std::string after = Facts(path);
  EXPECT_NE(after.find("\"opens\": true"), std::string::npos) << after;
  EXPECT_NE(after.find("\"projects\": []"), std::string::npos) << after.substr(0, 400);
  for (const char* stream : {"\"Workbook\": \"", "\"\\u0005SummaryInformation\": \""}) {
    const size_t b = before.find(stream), a = after.find(stream);
    ASSERT_NE(a, std::string::npos) << stream;
    ASSERT_NE(b, std::string::npos) << stream;
    const size_t n = std::string(stream).size() + 64;
    EXPECT_EQ(after.substr(a, n), before.substr(b, n));
  }
  EXPECT_EQ(testing::ReadFile(path).size(), book.size());
}

// A Word document with thousands of empty streams beside its project: the
// project goes, every empty stream stays.
TEST_F(CleanCost, ThousandsOfEmptyStreams) {
  const std::string path = docs_ / "empty.doc";
  testing::WriteFile(path, testing::EmptyStreamsWordDocument(5000, testing::DropperSource()));
  EXPECT_EQ(Process(path, 1), testing::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
  EXPECT_EQ(Process(path, 0), testing::ScanAnswer(0, ""));
  const std::string count = Olefile(
      "kids = olefile.OleFileIO(sys.argv[1]).root.kids\n"
      "print(len([k for k in kids if k.name.startswith('E') and k.entry_type == 2 and k.size == 0]),\n"
      "      sorted(k.name for k in kids if not k.name.startswith('E')))\n",
      path);
  EXPECT_EQ(count, "5000 ['WordDocument']\n");
}

// A package of large members of zeros, each its own: the project goes, and
// every other member is copied as its compressed bytes lie in the source.
TEST_F(CleanCost, LargeMembersOfZerosStayAsTheyAre) {
  const std::string path = docs_ / "zeros.docm";
  testing::WriteFile(path, testing::ZeroMembersPackage(5, 4u << 20, 1));
  const std::string source = testing::ReadFile(path);
  EXPECT_EQ(Process(path, 1), testing::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
  EXPECT_EQ(Process(path, 0), testing::ScanAnswer(0, ""));
  const std::string facts = Facts(path);
  EXPECT_NE(facts.find("\"opens\": true"), std::string::npos) << facts;
  EXPECT_NE(facts.find("\"projects\": []"), std::string::npos) << facts;
  EXPECT_NE(facts.find("\"dangling\": []"), std::string::npos) << facts;
  const std::string cleaned = testing::ReadFile(path);
  auto a = ooxmlZip::NewMemoryReader(Bytes(source.begin(), source.end()));
  auto b = ooxmlZip::NewMemoryReader(Bytes(cleaned.begin(), cleaned.end()));
  ASSERT_TRUE(a.ok() && b.ok());
  int same = 0;
  for (const ooxmlZip::File& was : a->File) {
    if (!common::StartsWith(was.Name, "word/media/")) continue;
    for (const ooxmlZip::File& is : b->File) {
      if (is.Name != was.Name) continue;
      auto from = was.DataOffset(), to = is.DataOffset();
      ASSERT_TRUE(from.ok() && to.ok());
      EXPECT_EQ(is.Method, was.Method);
      EXPECT_EQ(is.CompressedSize64, was.CompressedSize64);
      EXPECT_EQ(cleaned.substr(size_t(*to), size_t(is.CompressedSize64)),
                source.substr(size_t(*from), size_t(was.CompressedSize64)))
          << is.Name;
      ++same;
    }
  }
  EXPECT_EQ(same, 5);
}

}  // namespace
}  // namespace sifter
