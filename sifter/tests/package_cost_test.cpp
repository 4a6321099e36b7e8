// What the package reader's cost fixes keep: packages built to cost far
// more than their size (tests/package_cost_builder.h, here at a few
// megabytes) get the verdict of their plain version from the shipped rules
// (a part found among many names, a link beside relationships parts beyond
// the detectors' budget, a macro sheet beside sheets beyond it or beside one
// sheet under many names, an auto-run name among thousands, a directory
// behind empty headers or among many entries, a project related after
// thousands), and the droppers among them are cleaned. The benchmarks
// measure what they cost (bench/package_cost_bench.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "engine/engine.h"
#include "quillcore.h"
#include "tests/ordinary_documents.h"
#include "tests/package_builder.h"
#include "tests/package_cost_builder.h"

namespace sifter {
namespace {

namespace t = sifter::testing;
using t::Bytes;
using t::ZipPart;

class PackageCost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::ChangeDir in(t::DistDir());
    t::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Process(const std::string& path, int mode = 0) { return t::ProcessIn(t::DistDir(), path, mode); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    t::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  t::TempDir dir_;
};

Bytes zipOf(const std::vector<ZipPart>& parts) { return t::costdetail::zipOf(parts); }

Bytes zipPart(const std::vector<ZipPart>& parts, const std::string& name) {
  for (const ZipPart& p : parts)
    if (p.name == name) return p.data;
  return Bytes();
}

// The OLE-link package without its link in the document's relationships,
// the link in a small slide's relationships named after three large ones.
Bytes linkAfterLargeSlides() {
  std::vector<ZipPart> parts = t::OleLinkPackageParts(t::costdetail::relationshipsOf(1));
  const Bytes big = t::costdetail::text(t::costdetail::relationshipsOf(0, 8u << 20));
  for (int i = 1; i <= 3; ++i) parts.push_back({"ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels", big});
  parts.push_back({"ppt/slides/_rels/slide9.xml.rels",
                   t::costdetail::text(t::costdetail::relationshipsOf(1, 0, t::OleLinkRelationship()))});
  return zipOf(parts);
}
Bytes linkInASlide() {
  std::vector<ZipPart> parts = t::OleLinkPackageParts(t::costdetail::relationshipsOf(1));
  parts.push_back({"ppt/slides/_rels/slide9.xml.rels",
                   t::costdetail::text(t::costdetail::relationshipsOf(1, 0, t::OleLinkRelationship()))});
  return zipOf(parts);
}

// The Excel 4.0 workbook without its auto-run name, whose macro sheet
// names auto_open in its text (the heuristic's hit on the sheets' text),
// with `bombs` macro sheets of 12 MiB whose names come before it.
Bytes namedSheetWorkbook(size_t bombs) {
  std::vector<ZipPart> parts = t::AutoRunMacroSheetWorkbookParts();
  for (ZipPart& p : parts) {
    std::string s(p.data.begin(), p.data.end());
    if (p.name == "xl/workbook.xml") p.data = t::costdetail::text(common::ReplaceAll(s, "_xlnm.Auto_Open", "Totals"));
    if (p.name == "xl/macrosheets/sheet1.xml") p.data = t::costdetail::text(common::ReplaceAll(s, "HALT()", "RUN(auto_open())"));
  }
  const Bytes bomb = t::MacroSheetOfSize(12u << 20);
  for (size_t i = 0; i < bombs; ++i) parts.push_back({"xl/macrosheets/big" + std::to_string(i + 1) + ".xml", bomb});
  return zipOf(parts);
}

// The same workbook whose macro sheet holds its formulas after 64 KiB of
// empty rows, beside a harmless macro sheet of 60 KiB under `names` names
// that all lead to its one local header (so that, read once per name, they
// would fill the budget of so small a package before the real sheet).
Bytes aliasedSheetsWorkbook(size_t names) {
  std::vector<ZipPart> parts;
  for (const ZipPart& p : t::AutoRunMacroSheetWorkbookParts()) {
    ZipPart q = p;
    std::string s(p.data.begin(), p.data.end());
    if (p.name == "xl/workbook.xml") q.data = t::costdetail::text(common::ReplaceAll(s, "_xlnm.Auto_Open", "Totals"));
    if (p.name == "xl/macrosheets/sheet1.xml") {
      std::string rows;
      while (rows.size() < (64u << 10)) rows += "<row r=\"1\"><c r=\"A1\"><v>0</v></c></row>";
      s = common::ReplaceAll(s, "HALT()", "RUN(auto_open())");
      q.data = t::costdetail::text(common::ReplaceAll(s, "<sheetData>", "<sheetData>" + rows));
    }
    parts.push_back(q);
  }
  parts.push_back({"xl/macrosheets/harmless.xml", t::MacroSheetOfSize(60u << 10)});
  std::vector<std::pair<std::string, size_t>> aliases;
  for (size_t i = 1; i < names; ++i) aliases.push_back({"xl/macrosheets/alias" + std::to_string(i) + ".xml", parts.size() - 1});
  return t::BuildZip(parts, aliases).bytes;
}

// The same workbook whose one macro sheet is larger than the budget: text
// that does not compress (so no bound on inflating refuses it) after its
// formulas. The sheet is read as far as the budget goes.
Bytes largeSheetWorkbook() {
  std::vector<ZipPart> parts;
  for (const ZipPart& p : t::AutoRunMacroSheetWorkbookParts()) {
    ZipPart q = p;
    std::string s(p.data.begin(), p.data.end());
    if (p.name == "xl/workbook.xml") q.data = t::costdetail::text(common::ReplaceAll(s, "_xlnm.Auto_Open", "Totals"));
    if (p.name == "xl/macrosheets/sheet1.xml") {
      s = common::ReplaceAll(s, "HALT()", "RUN(auto_open())");
      std::string noise;
      noise.reserve(17u << 20);
      uint32_t x = 12345;
      while (noise.size() < (17u << 20)) {
        x = x * 1103515245u + 12345u;
        noise += char('a' + (x >> 16) % 26);
      }
      q.data = t::costdetail::text(s + "<!-- " + noise + " -->");
    }
    parts.push_back(q);
  }
  return zipOf(parts);
}

// What a Python script prints of the file at `path` (its first argument).
std::string pythonSays(const std::string& script, const std::string& path) {
  std::string out;
  t::Run(t::Python() + " -c " + t::ShellQuote(script) + " " + t::ShellQuote(path) + " 2>&1", &out);
  return out;
}

// What python3-olefile reads of a package's embedded object (Python's
// zipfile takes it out): its length and its root entry's class.
std::string embeddedObjectSays(const std::string& path) {
  return pythonSays(
      "import sys,zipfile,olefile\n"
      "b=zipfile.ZipFile(sys.argv[1]).read('word/embeddings/oleObject1.bin')\n"
      "print(len(b), olefile.OleFileIO(b).root.clsid)",
      path);
}

// Parts beyond a budget that grows with the package are never "clean": the
// scan says what it did not read. A part that several names lead to is read
// once, and still found.
TEST_F(PackageCost, CostlyPackagesGetThePlainVerdict) {
  const Bytes dropper = zipOf(t::WordMacroPackageParts(t::DropperSource()));
  // Parts whose sources each fit what one extraction of a part of their
  // size keeps (1 MiB), which the package's project parts share.
  const Bytes commentBin = t::CommentProjectBin(960u << 10);
  const std::string sourcesNote =
      "VBA sources beyond their budget of " +
      common::SizeText(olefile::VBASourceBudget(
          int64_t(7 * commentBin.size() + zipPart(t::WordMacroPackageParts(t::DropperSource()), "word/vbaProject.bin").size()))) +
      " were not read, from module Module1 of /Root Entry on";
  struct Case {
    const char* what;
    std::function<Bytes()> hostile, plain;
    const char* file;
    // When given, the hostile package gets the honest failure: Success 0
    // and the message "scan incomplete: " and this, "%b" standing for the
    // budget that a package of its size has (100 times its size, at least
    // 1 MiB: these are small).
    const char* incomplete = nullptr;
  } cases[] = {
      {"a link found among 3,000 part names of one length", [] { return t::ManyNamesPackage(3000); },
       [] { return zipOf(t::OleLinkPackageParts()); }, "names.docx"},
      {"a link beside relationships parts beyond the budget",
       [] { return t::LargeRelationshipsPackage(3, 8u << 20); }, [] { return zipOf(t::OleLinkPackageParts()); },
       "rels.docx"},
      {"a link last in one large relationships part of the document",
       [] { return t::LargeRelationshipsPackage(1, 8u << 20); }, [] { return zipOf(t::OleLinkPackageParts()); },
       "rels1.docx"},
      {"a link in a small slide's relationships named after large ones", linkAfterLargeSlides, linkInASlide,
       "slides.pptx"},
      {"a macro sheet's text beside sheets beyond the budget", [] { return namedSheetWorkbook(2); },
       [] { return namedSheetWorkbook(0); }, "sheets.xlsx"},
      {"a macro sheet larger than the budget, its formulas first", largeSheetWorkbook,
       [] { return namedSheetWorkbook(0); }, "large.xlsx"},
      {"a macro sheet after 20 names of one harmless sheet's local header", [] { return aliasedSheetsWorkbook(20); },
       [] { return aliasedSheetsWorkbook(1); }, "aliased-sheets.xlsx"},
      {"an auto-run name among 2,000 names and sheets", [] { return t::AutoRunNamesWorkbook(2000); },
       [] { return zipOf(t::AutoRunMacroSheetWorkbookParts()); }, "names.xlsx"},
      {"a directory without end record behind 5,000 empty local headers",
       [] { return t::NoEndRecordPackage(5000); }, [&] { return dropper; }, "walk.docm"},
      {"a directory of 20,000 entries", [] { return t::ManyEntriesPackage(20000); }, [&] { return dropper; },
       "entries.docm"},
      {"the project related last after 2,000 harmless ones", [] { return t::ManyProjectPartsPackage(2000); },
       [&] { return dropper; }, "projects.docm"},
      {"eight project relationships to one part's local header",
       [] { return t::AliasedProjectPackage(zipPart(t::WordMacroPackageParts(t::DropperSource()), "word/vbaProject.bin"), 8); },
       [&] { return dropper; }, "aliases.docm"},
      // Embedded objects stream through, their budget never below what the
      // ZIP reader lets one of them be at any ratio (16 MiB each), up to
      // 256 MiB in all: a 60 KB document holding a 6 MiB picture is read.
      {"the Equation Editor object after embedded objects beyond 100 times the package's size",
       [] { return t::EmbeddingsBeforeEquationPackage(2, 1000000); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "embeddings.docx"},
      {"the Equation Editor object after 17 objects of 16 MB, beyond 256 MiB",
       [] { return t::EmbeddingsBeforeEquationPackage(17, 16000000); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "embeddings-256m.docx",
       "embedded objects beyond their budget of 256 MiB were not read: word/embeddings/oleObject017.bin and 1 more"},
      {"the Equation Editor object after one pasted picture of 6 MiB, in a 60 KB document",
       [] { return t::PaintPicturesDocument(1, 950, true); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "picture.docx"},
      {"the Equation Editor object after 12 pasted pictures of 6 MiB each (72 MiB)",
       [] { return t::PaintPicturesDocument(12, 22, true); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "pictures.docx"},
      // External links stream through: only their ddeLink elements count.
      {"a DDE link after 12 linked workbooks with 80,000 cached cells each (37 MiB)",
       [] { return t::LinkedWorkbooks(12, 80000, true); }, [] { return t::LinkedWorkbooks(0, 80000, true); },
       "links.xlsx"},
      {"the Equation Editor object padded to 1.1 MB", [] { return t::PaddedEquationPackage(1100000, true); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "padded-1m.docx"},
      {"the Equation Editor object padded to 4 MB", [] { return t::PaddedEquationPackage(4000000, true); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "padded-4m.docx"},
      {"the Equation Editor object padded with zeros to 4 MB, in so small a package",
       [] { return t::PaddedEquationPackage(4000000, false); },
       [] { return t::EmbeddingsBeforeEquationPackage(0, 1000000); }, "zeros-4m.docx"},
      {"a workbook's OLE link after relationships parts beyond the budget",
       [] { return t::RelationshipsBeforeLinkWorkbook(2, 1u << 20); },
       [] { return t::RelationshipsBeforeLinkWorkbook(0, 1u << 20); }, "rels.xlsx",
       "relationships parts of slides and external links beyond their budget of %b were not read: "
       "xl/externalLinks/_rels/externalLink002.xml.rels and 1 more"},
      {"the project read last after parts whose sources pass what one extraction keeps",
       [&] { return t::ProjectPartsPackage(commentBin, 7); }, [&] { return dropper; }, "sources.docm",
       sourcesNote.c_str()},
      {"the project read last after parts beyond what the parse reads of project parts",
       [] { return t::ProjectPartsPackage(t::CommentProjectBin(4096, 2u << 20), 3, 2u << 20); },
       [&] { return dropper; }, "parts.docm",
       "VBA project parts beyond their budget of %b were not read: word/project3.bin and 2 more"},
      {"a DDEAUTO field in the package's own document part beside one at the usual name, both of 10 MiB",
       [] { return t::DdeFieldBesideDocumentPackage(10u << 20, true); },
       [] { return t::DdeFieldBesideDocumentPackage(0, true); }, "dde-main.docx"},
      {"a DDEAUTO field in a document part at the usual name beside the package's own, both of 10 MiB",
       [] { return t::DdeFieldBesideDocumentPackage(10u << 20, false); },
       [] { return t::DdeFieldBesideDocumentPackage(0, false); }, "dde-usual.docx",
       "document parts beyond their budget of 16 MiB were not read: word/document.xml"},
      {"the project part padded beyond the bound on what a part inflates to",
       [] { return t::PaddedProjectPackage((16u << 20) + 1024); }, [&] { return dropper; }, "padded.docm",
       "the part word/vbaProject.bin was not read: zip: member exceeds the compression ratio limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = Process(Write(std::string("plain-") + c.file, c.plain()));
    EXPECT_TRUE(common::Contains(plain, "\"WBGStatus\":2")) << plain;
    const Bytes bytes = c.hostile();
    const std::string path = Write(c.file, bytes);
    const std::string hostile = Process(path);
    // The padded objects are what they claim: an independent reader finds
    // the Equation Editor's class in an object of that length.
    if (common::StartsWith(c.file, "padded-") || common::StartsWith(c.file, "zeros-")) {
      const size_t length = t::EmbeddedObject(common::EndsWith(c.file, "-1m.docx") ? 1100000 : 4000000, true,
                                              common::StartsWith(c.file, "padded-"))
                                .size();
      EXPECT_GT(length, 1024000u);
      EXPECT_EQ(embeddedObjectSays(path), std::to_string(length) + " 0002CE02-0000-0000-C000-000000000046\n");
    }
    if (!c.incomplete) {
      EXPECT_EQ(hostile, plain);
      continue;
    }
    const int64_t budget = std::max<int64_t>(int64_t(1) << 20, 100 * int64_t(bytes.size()));
    EXPECT_EQ(hostile, "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                       "\"Message\":\"scan incomplete: " +
                           common::ReplaceAll(c.incomplete, "%b", common::SizeText(budget)) + "\"}");
  }
}

// The droppers among them are cleaned: the package rescans clean and
// zipfile reads it whole.
// An attack found beside large ordinary parts (pasted pictures, linked
// workbooks) is acted on as the detector says: the file is deleted.
TEST_F(PackageCost, AttacksBesideLargeOrdinaryPartsAreDeleted) {
  const std::pair<const char*, std::function<Bytes()>> cases[] = {
      {"pictures.docx", [] { return t::PaintPicturesDocument(12, 22, true); }},
      {"links.xlsx", [] { return t::LinkedWorkbooks(12, 80000, true); }},
  };
  for (const auto& [file, make] : cases) {
    SCOPED_TRACE(file);
    const std::string path = Write(file, make());
    const std::string found = Process(path);
    const std::string key = "\"VirusName\":\"";
    const size_t at = found.find(key);
    ASSERT_NE(at, std::string::npos) << found;
    const std::string name = found.substr(at + key.size(), found.find('"', at + key.size()) - at - key.size());
    ASSERT_EQ(found, t::ScanAnswer(2, name));
    EXPECT_EQ(Process(path, 1), t::ScanAnswer(2, name, 1, 1));
    EXPECT_FALSE(t::Exists(path));
  }
}

TEST_F(PackageCost, CostlyDroppersAreCleaned) {
  const std::pair<const char*, std::function<Bytes()>> cases[] = {
      {"walk.docm", [] { return t::NoEndRecordPackage(5000); }},
      {"entries.docm", [] { return t::ManyEntriesPackage(20000); }},
  };
  // Of many project parts, those that a reader may run go.
  {
    const std::string path = Write("projects.docm", t::ManyProjectPartsPackage(2000));
    EXPECT_EQ(Process(path, 1), t::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
    EXPECT_EQ(Process(path), t::ScanAnswer(0, ""));
    for (const t::PkgListing& member : t::ListPackage(path))
      EXPECT_NE(member.name, "word/macros.bin");
  }
  for (const auto& [file, make] : cases) {
    SCOPED_TRACE(file);
    const std::string path = Write(file, make());
    EXPECT_EQ(Process(path, 1), t::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
    EXPECT_EQ(Process(path), t::ScanAnswer(0, ""));
    std::vector<std::string> names;
    for (const t::PkgListing& member : t::ListPackage(path)) names.push_back(member.name);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                               "word/_rels/document.xml.rels"}));
  }
}

// What Python's zipfile reads of a cleaned package's document
// relationships: how many web links they hold and how many project
// relationships, and whether every member reads whole.
std::string documentLinksSay(const std::string& path) {
  return pythonSays(
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "r=z.read('word/_rels/document.xml.rels').decode()\n"
      "print(r.count('relationships/hyperlink'), r.count('vbaProject'), z.testzip())",
      path);
}

// The clean of a macro document whose relationships part runs to megabytes
// takes the scan's parse of it on, and only while the package holds the very
// member the parse was made of. Here the document is cleaned as it was
// scanned, and a second one is written anew between its scan and its clean,
// as long as before and with the same time of last write, with one web link
// more: its clean keeps that link too. Both open in LibreOffice with their
// text.
TEST_F(PackageCost, TheScansParseOfTheRelationshipsServesOnlyTheMemberItWasMadeOf) {
  const std::string kept = Write("links.docm", t::LinkedMacroDocument(8000));
  EXPECT_EQ(Process(kept, 1), t::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
  EXPECT_EQ(Process(kept), t::ScanAnswer(0, ""));
  EXPECT_EQ(documentLinksSay(kept), "8000 0 None\n");

  const std::string rewritten = Write("rewritten.docm", t::LinkedMacroDocument(8000));
  const auto written = std::filesystem::last_write_time(rewritten);
  engine::CleanOutcome out;
  {
    t::ChangeDir in(t::DistDir());
    t::CaptureOutput quiet;
    scanclean::CONTEXT ctx;
    ctx.EngineCtx = &gl_engine_info;
    auto scanned = engine::Scan_file(rewritten, ctx);
    ASSERT_TRUE(scanned.ok() && scanned->VirusName == "Macro.Word.AutoRunDropper");
    // The part is large enough to be handed on.
    ASSERT_TRUE(ctx.ScannedRelationships);
    t::WriteFile(rewritten, t::LinkedMacroDocument(8001));
    std::filesystem::last_write_time(rewritten, written);
    out = engine::Clean_file(ctx, *scanned);
  }
  EXPECT_EQ(out.action, 2);
  EXPECT_FALSE(out.err) << out.err.text();
  EXPECT_EQ(documentLinksSay(rewritten), "8001 0 None\n");
  EXPECT_EQ(Process(rewritten), t::ScanAnswer(0, ""));

  t::TempDir converted;
  t::Run("cd " + t::ShellQuote(converted.path()) + " && timeout 600 soffice -env:UserInstallation=file://" +
         converted.path() + "/profile --headless --convert-to txt --outdir " + t::ShellQuote(converted.path()) + " " +
         t::ShellQuote(kept) + " " + t::ShellQuote(rewritten) + " >/dev/null 2>&1");
  for (const char* name : {"links.txt", "rewritten.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(common::Contains(t::ReadFile(converted / name), "Quarterly figures"));
  }
}

}  // namespace
}  // namespace sifter
