// Packages whose structure makes a reader pay far more than their size
// (tests/package_cost_builder.h), through ProcessFile with the shipped
// default rules, each beside an ordinary package of about the same size in
// the same run: the CPU time and the peak memory of one scan and one
// clean, each call in a process of its own so that the peaks do not mix.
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
#include "tests/ordinary_documents.h"
#include "tests/package_cost_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

// Each call's figures named by the row and the call.
void measure(const std::string& label, const std::string& path, int mode) {
  MeasureCall(label + (mode == 1 ? ", clean" : ", scan"), path, mode);
}

// A package of about `size` bytes whose members are ordinary: the Word
// macro package with media of its own to fill it.
std::string ordinaryOfSize(const std::string& hostile) {
  const size_t size = size_t(fs::file_size(hostile));
  const size_t members = std::max<size_t>(size / (256 << 10), 1);
  return WriteBenchFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(members, size / members); });
}

// The hostile package's scan and clean, then the ordinary one's.
void rows(const std::string& what, const std::string& file, const std::function<Bytes()>& build) {
  const std::string hostile = WriteBenchFile(file, build);
  measure(what, hostile, 0);
  measure(what, hostile, 1);
  const std::string ordinary = ordinaryOfSize(hostile);
  measure("ordinary package of that size", ordinary, 0);
  measure("ordinary package of that size", ordinary, 1);
}

}  // namespace

// Part names of one length, each read by a detector.
QUILLON_BENCH(package_many_names,
              "5,000 and 20,000 part names of one length, each read by a detector") {
  for (size_t n : {5000, 20000})
    rows(std::to_string(n) + " part names of one length", "names.docm", [n] { return testing::ManyNamesPackage(n); });
}

// Auto-run defined names, each naming a hidden sheet of its own.
QUILLON_BENCH(package_autorun_names,
              "20,000 and 100,000 auto-run defined names, each naming a hidden sheet") {
  for (size_t n : {20000, 100000})
    rows(std::to_string(n) + " auto-run names and sheets", "names.xlsm",
         [n] { return testing::AutoRunNamesWorkbook(n); });
}

// Relationships parts that inflate to 16 MiB each.
QUILLON_BENCH(package_large_relationships,
              "relationships parts that inflate to 16 MiB each") {
  for (size_t n : {1, 20})
    rows(std::to_string(n) + " relationships parts of 16 MiB", "rels.docm",
         [n] { return testing::LargeRelationshipsPackage(n, 16u << 20); });
}

// Macro sheets that inflate to 16 MiB each beside the real one.
QUILLON_BENCH(package_macro_sheets,
              "16 macro sheets that inflate to 16 MiB each beside the real one") {
  rows("16 macro sheets of 16 MiB", "sheets.xlsm", [] { return testing::MacroSheetBombWorkbook(16, 16u << 20); });
}

// A directory without its end record behind 650,000 empty local headers.
QUILLON_BENCH(package_repair_walk,
              "a directory without end record behind 650,000 empty local headers") {
  rows("650,000 local headers before a directory without end", "walk.docm",
       [] { return testing::NoEndRecordPackage(650000); });
}

// A directory of 440,000 entries.
QUILLON_BENCH(package_many_entries,
              "a ZIP directory of 440,000 entries") {
  rows("440,000 directory entries", "entries.docm", [] { return testing::ManyEntriesPackage(440000); });
}

// VBA project parts related by the thousand before the real one.
QUILLON_BENCH(package_many_projects,
              "28,000 VBA project parts related before the real one") {
  rows("28,000 project parts", "projects.docm", [] { return testing::ManyProjectPartsPackage(28000); });
}

// An ordinary macro document with many web links, whose relationships part
// the clean writes anew; the larger one also holds a stored 12 MiB picture.
QUILLON_BENCH(package_many_links,
              "an ordinary macro document with 50,000 or 150,000 web links, whose clean rewrites them") {
  rows("macro document with 50,000 web links", "links.docm", [] { return testing::LinkedMacroDocument(50000); });
  rows("macro document with 150,000 web links and a 12 MiB picture", "links.docm",
       [] { return testing::LinkedMacroDocument(150000, 12u << 20); });
}

// Harmless parts before the threat, beyond what the detectors read of such
// parts: 68 embedded objects of 1 MB before the Equation Editor object in a
// document, 16 relationships parts of 1 MiB of external links before an OLE
// link in a workbook.
QUILLON_BENCH(package_parts_before_threat,
              "harmless embedded objects or link parts before the threat, beyond what detectors read") {
  rows("68 embedded objects of 1 MB, then the Equation Editor object", "embeddings.docx",
       [] { return testing::EmbeddingsBeforeEquationPackage(68, 1000000); });
  rows("16 external links' relationships of 1 MiB, then an OLE link", "rels.xlsx",
       [] { return testing::RelationshipsBeforeLinkWorkbook(16, 1u << 20); });
}

// The detectors' streamed groups at and beyond their budget of 256 MiB:
// 17 embedded objects of 16 MB of zeros before the Equation Editor object,
// external links of 14 MiB of cached cells each (20 of them, 280 MiB)
// before a DDE link; and the ordinary documents they must read through,
// 12 pasted pictures of 6 MiB and 12 linked workbooks of 80,000 cells.
QUILLON_BENCH(package_streamed_parts,
              "embedded objects and external links streamed at and beyond their budget, and ordinary large ones") {
  rows("17 embedded objects of 16 MB, then the Equation Editor object", "embeddings.docx",
       [] { return testing::EmbeddingsBeforeEquationPackage(17, 16000000); });
  rows("20 external links of 14 MiB of cells, then a DDE link", "links.xlsx",
       [] { return testing::LinkedWorkbooks(20, 400000, true); });
  rows("12 pasted pictures of 6 MiB, then the Equation Editor object", "pictures.docx",
       [] { return testing::PaintPicturesDocument(12, 22, true); });
  rows("12 linked workbooks of 80,000 cells, then a DDE link", "linked.xlsx",
       [] { return testing::LinkedWorkbooks(12, 80000, true); });
}

// Eight vbaProject relationships that lead to one local header, of a
// project part of 120,000 directory entries (15 MB).
QUILLON_BENCH(package_aliased_project,
              "eight vbaProject relationships to one 15 MB project part behind one local header") {
  rows("8 project relationships to one 15 MB part", "aliases.docm",
       [] { return testing::AliasedProjectPackage(testing::WideProjectBin(120000), 8); });
}

// Project parts that each hold what one part may: seven of 16 MiB of
// source (their vbaProject.bin padded to warrant it), or of a 15 MB
// directory 29 levels deep and 118,000 streams wide, before the real one.
QUILLON_BENCH(package_project_parts,
              "project parts that each hold what one part may, before the real one") {
  rows("7 project parts of 16 MiB of source before the real one", "sources.docm", [] {
    std::vector<testing::CfbNode> root = testing::ProjectOfStreams(
        {{"Module1", testing::ModuleStream(testing::RepeatedChunkContainer("x = 1\r\n", 4095))}});
    root.push_back(testing::CfbNode::Stream("Padding", Bytes(512u << 10, 0)));
    return testing::ProjectPartsPackage(testing::BuildCfb(testing::CfbNode::Storage("Root Entry", std::move(root))), 7);
  });
  rows("7 project parts of 15 MB, deep and wide, before the real one", "deepwide.docm",
       [] { return testing::ProjectPartsPackage(testing::DeepWideProjectBin(29, 118000), 7); });
}

// Parts that a step reads whole, built to hold many times what real ones
// do: the content types, the package's and the document's relationships
// and the project part, each 200 MiB of text that deflate packs some 40:1
// (so that the ZIP reader's ratio bound takes them as real), and 1,000
// pictures' relationships parts of 15 MiB of blanks, which only the clean
// reads; and document parts that the DDEAUTO detector streams.
QUILLON_BENCH(package_whole_reads,
              "parts a step reads whole, built to hold 200 MiB, and streamed document parts of 250 MiB") {
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/vbaProject.bin"})
    rows(std::string(part) + " of 200 MiB", "whole.docm", [part] { return testing::PaddedPackage({{part, 200u << 20}}, true); });
  rows("1,000 pictures' relationships parts of 15 MiB", "pictures.docm",
       [] { return testing::PictureRelationshipsPackage(1000, 15u << 20); });
  // Streamed, not held: the document part the package names and the one at
  // the usual name, 250 MiB each, the DDEAUTO field in the first.
  rows("two document parts of 250 MiB", "documents.docx",
       [] { return testing::DdeFieldBesideDocumentPackage(250u << 20, true, true); });
  // The field reading's densest markup: fields all the way, the DDEAUTO
  // field last, packing as real text does (25:1) and as far as the ZIP
  // reader lets a large part pack (95:1: the most the reading parses for
  // a package of its size), up to the most it parses of any package.
  rows("a document part of 15 MiB of fields, DDEAUTO last", "fields.docx",
       [] { return testing::FieldsBeforeDdeFieldPackage(15u << 20, false); });
  rows("the same in UTF-16, 7.5 MiB of text (15 MiB)", "fields16.docx",
       [] { return testing::FieldsBeforeDdeFieldPackage(15u << 19, true); });
  rows("a document part of 200 MiB of fields, DDEAUTO last", "fields.docx",
       [] { return testing::FieldsBeforeDdeFieldPackage(200u << 20, false); });
  rows("the same in UTF-16 (200 MiB)", "fields16.docx", [] { return testing::FieldsBeforeDdeFieldPackage(100u << 20, true); });
  rows("a document part of 100 MiB of fields packing 95:1, DDEAUTO last", "dense.docx",
       [] { return testing::FieldsBeforeDdeFieldPackage(100u << 20, false, 2, 3); });
  rows("a document part of 250 MiB of fields packing 95:1, DDEAUTO last", "dense.docx",
       [] { return testing::FieldsBeforeDdeFieldPackage(250u << 20, false, 2, 3); });
}

// Picture names that 64-bit FNV-1a over the folded name, an unkeyed hash
// (the ZIP reader's name index once), takes to one slot, beside as many
// ordinary names of the same length.
QUILLON_BENCH(package_colliding_names,
              "picture names that met under the old unkeyed ZIP name hash, 32,768 and 65,536, beside ordinary names") {
  for (const auto& [n, count] : {std::pair<size_t, const char*>{32768, "32,768"}, {65536, "65,536"}}) {
    const std::string crafted = WriteBenchFile(
        "colliding.docm", [n = n] { return testing::PicturesNamedPackage(testing::FnvCollidingNames(n)); });
    measure(std::string(count) + " picture names that meet under an unkeyed hash", crafted, 0);
    measure(std::string(count) + " picture names that meet under an unkeyed hash", crafted, 1);
    const std::string plain = WriteBenchFile(
        "plain.docm", [n = n] { return testing::PicturesNamedPackage(testing::FnvCollidingNames(n, false)); });
    measure(std::string(count) + " ordinary picture names", plain, 0);
    measure(std::string(count) + " ordinary picture names", plain, 1);
  }
}

}  // namespace sifter::bench
