// Cleans that used to cost far more than the file, through ProcessFile with
// the shipped default rules, each beside an ordinary document of about the
// same size in the same run: the CPU time and the peak memory of one call
// (its scan and, for the clean, the clean and the scan of the result), each
// call in a process of its own so that the peaks do not mix.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench.h"
#include "common/common.h"
#include "quillcore.h"
#include "tests/clean_cost_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

void scanAndClean(const std::string& label, const std::string& path) {
  MeasureCall(label + ", scan", path, 0);
  MeasureCall(label + ", clean", path, 1);
}

}  // namespace

// 100 (and 1,000) macro-sheet records that all name one macro sheet of
// 1,000,000 FORMULA records, one of them calling EXEC.
QUILLON_BENCH(clean_cost_shared_macro_sheet,
              "a fix of a .xls whose 100 or 1,000 sheet records name one macro sheet of 1,000,000 formulas") {
  for (size_t sheets : {size_t(100), size_t(1000)}) {
    const std::string book = WriteBenchFile("shared.xls", [&] { return testing::SharedMacroSheetWorkbook(sheets, 1000000); });
    scanAndClean(std::to_string(sheets) + " sheet records naming one sheet of 1,000,000 formulas", book);
  }
  const std::string book = WriteBenchFile("shared.xls", [&] { return testing::SharedMacroSheetWorkbook(100, 1000000); });
  const size_t size = size_t(fs::file_size(book));
  const std::string plain = WriteBenchFile("ordinary.xls", [&] { return testing::OrdinaryMacroSheetWorkbook(size); });
  scanAndClean("ordinary .xls with one macro sheet, same size", plain);
}

// A macro package with 100 members of 16 MiB of zeros, each its own.
QUILLON_BENCH(clean_cost_zero_members,
              "a fix of a .docm with 100 members of 16 MiB of zeros") {
  const std::string pkg = WriteBenchFile("zeros.docm", [] { return testing::ZeroMembersPackage(100, 16u << 20); });
  const size_t size = size_t(fs::file_size(pkg));
  const std::string plain =
      WriteBenchFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(100, size / 100); });
  scanAndClean("100 members of 16 MiB of zeros", pkg);
  scanAndClean("100 members of their own, same size", plain);
}

// Workbooks with thousands of projects at their root, and one with 1,000
// projects and a 15 MB Workbook stream.
QUILLON_BENCH(clean_cost_many_projects,
              "a fix of workbooks with 1,000 to 8,000 projects at the root") {
  const std::string code = testing::WorkbookDropperSource();
  for (size_t n : {size_t(1000), size_t(2000), size_t(4000), size_t(8000)}) {
    const std::string book = WriteBenchFile("many.xls", [&] { return testing::ManyProjectsWorkbook(n, code); });
    scanAndClean(std::to_string(n) + " projects at the root", book);
    if (n == 8000) {
      const size_t size = size_t(fs::file_size(book));
      const std::string plain = WriteBenchFile("ordinary.xls", [&] { return testing::ManyProjectsWorkbook(0, code, size); });
      scanAndClean("one project, same size", plain);
    }
  }
  const std::string big = WriteBenchFile("big.xls", [&] { return testing::ManyProjectsWorkbook(1000, code, 15u << 20); });
  const size_t size = size_t(fs::file_size(big));
  const std::string plain = WriteBenchFile("ordinary.xls", [&] { return testing::ManyProjectsWorkbook(0, code, size); });
  scanAndClean("1,000 projects and a 15 MB Workbook stream", big);
  scanAndClean("one project, same size", plain);
}

// A Word document with 150,000 empty streams at its root.
QUILLON_BENCH(clean_cost_empty_streams,
              "a fix of a Word document with 150,000 empty streams") {
  const std::string doc = WriteBenchFile("empty.doc", [] {
    return testing::EmptyStreamsWordDocument(150000, testing::DropperSource());
  });
  const size_t size = size_t(fs::file_size(doc));
  const std::string plain =
      WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size, testing::DropperSource()); });
  scanAndClean("150,000 empty streams at the root", doc);
  scanAndClean("one project, same size", plain);
}

}  // namespace sifter::bench
