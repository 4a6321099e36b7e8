// Macro documents of every kind, written by LibreOffice, fixed through the
// exported calls with the shipped rules, then judged by tools of their own:
// each answer is either a clean (CleanState 1) after which a rescan finds
// nothing, olefile finds no project and no project record in a workbook,
// zipfile no relationship to a part that is gone, and LibreOffice the text
// it found before; or a refusal (CleanState 0) with the file as it was.
// LibreOffice runs once per text format before and once after the fixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "olefile/olefile.h"
#include "quillcore.h"
#include "tests/biff_builder.h"
#include "tests/clean_cost_builder.h"
#include "tests/package_builder.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using common::Bytes;
using testing::ShellQuote;
using testing::TempDir;

std::string fixture(const std::string& name) { return testing::SourcePath("sifter/tests/testdata/" + name); }

Bytes bytesOf(const std::string& path) {
  const std::string raw = testing::ReadFile(path);
  return Bytes(raw.begin(), raw.end());
}

// A compound file built again with the source of one module replaced: the
// module's stream keeps what comes before its source (the compiled cache)
// and gets the new source, compressed, after it.
Bytes withModuleSource(Bytes file, const std::string& module, const std::string& source, const char* clsid) {
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), true);
  EXPECT_TRUE(ole.ok()) << ole.errorText();
  if (!ole) return file;
  const olefile::VBAMODULE* found = nullptr;
  for (const auto& [path, project] : ole->VBAMacrosMap)
    for (const olefile::VBAMODULE& m : project.VBAModules)
      if (m.ModuleName == module) found = &m;
  EXPECT_TRUE(found) << module;
  if (!found) return file;
  Bytes stream = ole->GetStream(found->StreamDirectory->Index).value_or(Bytes());
  stream.resize(size_t(found->DataRva));
  const Bytes packed = olefile::CompressStream(common::View(source));
  stream.insert(stream.end(), packed.begin(), packed.end());
  const std::vector<std::string> tree = ole->PathNames(*found->StreamDirectory);
  testing::CfbNode root = testing::TreeOf(file, {});
  testing::CfbNode* at = &root;
  for (size_t i = 1; i < tree.size() && at; ++i) {
    testing::CfbNode* next = nullptr;
    for (testing::CfbNode& c : at->children)
      if (c.name == tree[i]) next = &c;
    at = next;
  }
  EXPECT_TRUE(at) << found->StreamFullPath;
  if (at) at->data = stream;
  return clsid ? testing::BuildWithClsid(root, clsid) : testing::BuildCfb(root);
}

// A package with one part's bytes replaced, written by zipfile.
void withPart(const std::string& base, const std::string& out, const std::string& name, const Bytes& data) {
  TempDir t;
  testing::WriteFile(t / "part", data);
  testing::BuildPackage(out, {base, {}, {testing::PartFromFile(name, t / "part")}});
}

// A workbook given an Excel 4.0 macro sheet that calls EXEC: its sheet
// record after the others (the later records move by its length, and the
// sheet records say so), its substream at the end of the stream.
Bytes withMacroSheet(Bytes file) {
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  EXPECT_TRUE(ole.ok() && !ole->DocumentSignStreamDirs.empty());
  if (!ole || ole->DocumentSignStreamDirs.empty()) return file;
  Bytes book = ole->GetStream(ole->DocumentSignStreamDirs.front()->Index).value_or(Bytes());
  const Bytes record = testing::biff::boundsheet(0, 1, "Macro1");
  size_t at = 0, after = 0;
  std::vector<size_t> sheets;
  while (at + 4 <= book.size()) {
    const uint16_t number = common::LE16(book.data() + at), size = common::LE16(book.data() + at + 2);
    if (number == 0x0085) {
      sheets.push_back(at);
      after = at + 4 + size;
    }
    if (number == 0x000A) break;  // the end of the globals
    at += 4 + size;
  }
  EXPECT_FALSE(sheets.empty());
  for (size_t s : sheets) common::PutLE32(book.data() + s + 4, common::LE32(book.data() + s + 4) + uint32_t(record.size()));
  book.insert(book.begin() + std::ptrdiff_t(after), record.begin(), record.end());
  common::PutLE32(book.data() + after + 4, uint32_t(book.size()));
  testing::biff::append(book, testing::Substream(0x0040, {testing::ExecFormula()}));
  testing::CfbNode root = testing::TreeOf(file, {});
  for (testing::CfbNode& c : root.children)
    if (c.name == ole->DocumentSignStreamDirs.front()->Name) c.data = book;
  return testing::BuildWithClsid(root, testing::kExcelClsid);
}

const char* const kAutoOpenModule = "Attribute VB_Name = \"Modul1\"\r\nSub Auto_Open()\r\n    Shell \"cmd.exe /c calc\", vbHide\r\nEnd Sub\r\n";
const char* const kWordNameModule = "Attribute VB_Name = \"Modul1\"\r\nSub AutoOpen()\r\n    Shell \"cmd.exe /c calc\", vbHide\r\nEnd Sub\r\n";
const char* const kDocumentOpenModule =
    "Attribute VB_Name = \"NewMacros\"\r\nSub Document_Open()\r\n    Shell \"cmd.exe /c calc\", vbHide\r\nEnd Sub\r\n";

struct Row {
  std::string what;
  std::string name;
  std::string path;
  std::string format;  // LibreOffice's text export; "" when it is not read
  std::string virus;
  bool cleaned = true;  // else refused, untouched
  std::string bytes;    // the file before its fix
  std::string before, after, answer, rescan, factsBefore, facts;
};

class CleanByKind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new TempDir();
    rows_ = new std::vector<Row>();
    if (!testing::HaveCommand("soffice")) return;
    Sources();
    Rows();
    {
      testing::ChangeDir in(testing::DistDir());
      testing::CaptureOutput quiet;
      std::free(InitEngine());
    }
    Texts(&Row::before);
    Facts(&Row::factsBefore);
    for (Row& r : *rows_) {
      r.bytes = testing::ReadFile(r.path);
      r.answer = testing::ProcessIn(testing::DistDir(), r.path, 1);
      r.rescan = testing::ProcessIn(testing::DistDir(), r.path, 0);
    }
    Texts(&Row::after);
    Facts(&Row::facts);
  }

  // What olefile and zipfile say of every document, one line each.
  static void Facts(std::string Row::*field) {
    std::string command = testing::Python() + " " + ShellQuote(testing::SourcePath("sifter/tests/clean_facts.py"));
    for (const Row& r : *rows_) command += " " + ShellQuote(r.path);
    std::string out;
    testing::Run(command, &out);
    size_t at = 0;
    for (Row& r : *rows_) {
      const size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      r.*field = out.substr(at, end - at);
      at = end + 1;
    }
  }
  static void TearDownTestSuite() {
    delete rows_;
    delete docs_;
  }

  // The documents LibreOffice is given to write the fixtures of this test
  // (sifter/tests/testdata/make_fixtures.sh): LibreOffice's own workbooks
  // and Word document with a dropper in their projects, and LibreOffice's
  // presentation given Word's project.
  static void Sources() {
    const std::string dir = testing::BinaryDir() + "/fixtures/clean";
    testing::MakeDirs(dir);
    testing::WriteFile(dir + "/dropper-auto_open.xls",
                       withModuleSource(bytesOf(fixture("lo-vba.xls")), "Modul1", kAutoOpenModule, testing::kExcelClsid));
    testing::WriteFile(dir + "/dropper-autoopen.xls",
                       withModuleSource(bytesOf(fixture("lo-vba.xls")), "Modul1", kWordNameModule, testing::kExcelClsid));
    const std::string xlProject = testing::ReadPart(fixture("lo-vba.xlsm"), "xl/vbaProject.bin");
    withPart(fixture("lo-vba.xlsm"), dir + "/dropper-autoopen.xlsm", "xl/vbaProject.bin",
             withModuleSource(Bytes(xlProject.begin(), xlProject.end()), "Modul1", kWordNameModule, nullptr));
    const std::string wordProject = testing::ReadPart(fixture("lo-vba.docm"), "word/vbaProject.bin");
    withPart(fixture("lo-vba.docm"), dir + "/dropper-document_open.docm", "word/vbaProject.bin",
             withModuleSource(Bytes(wordProject.begin(), wordProject.end()), "NewMacros", kDocumentOpenModule, nullptr));
    const std::string slides = testing::SourcePath("sifter/ooxmlZip/testdata/libreoffice.pptx");
    std::string ct = testing::ReadPart(slides, "[Content_Types].xml");
    ct = common::ReplaceAll(ct, "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
                            "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml");
    ct = common::ReplaceAll(
        ct, "</Types>", testing::Override("/ppt/vbaProject.bin", "application/vnd.ms-office.vbaProject") + "</Types>");
    std::string rels = testing::ReadPart(slides, "ppt/_rels/presentation.xml.rels");
    rels = common::ReplaceAll(rels, "</Relationships>",
                              testing::Rel("rId99", "http://schemas.microsoft.com/office/2006/relationships/vbaProject",
                                           "vbaProject.bin") +
                                  "</Relationships>");
    testing::BuildPackage(dir + "/office-vba.pptm",
                          {slides,
                           {},
                           {testing::Part("[Content_Types].xml", ct), testing::Part("ppt/_rels/presentation.xml.rels", rels),
                            testing::PartFromFile("ppt/vbaProject.bin", testing::WordVBAProject())}});
  }

  static void Add(const std::string& what, const std::string& name, const std::string& format,
                  const std::string& virus, bool cleaned, const std::string& from, const Bytes* bytes = nullptr) {
    Row r;
    r.what = what;
    r.name = name;
    r.format = format;
    r.virus = virus;
    r.cleaned = cleaned;
    r.path = *docs_ / r.name;
    if (bytes) testing::WriteFile(r.path, *bytes);
    else testing::CopyFile(from, r.path);
    rows_->push_back(r);
  }

  static void Rows() {
    const std::string excel = "Macro.Excel.AutoRunDropper", word = "Macro.Word.AutoRunDropper";
    Add("Excel 97-2003, Auto_Open starts a shell", "auto_open.xls", "csv", excel, true, fixture("lo-auto_open.xls"));
    Add("Excel 97-2003, Word's AutoOpen starts a shell", "autoopen.xls", "csv", excel, true, fixture("lo-autoopen.xls"));
    const Bytes a = withMacroSheet(bytesOf(fixture("lo-auto_open.xls")));
    Add("Excel 97-2003, Auto_Open and a macro sheet calling EXEC", "auto_open-exec.xls", "csv", excel, true, "", &a);
    const Bytes b = withMacroSheet(bytesOf(fixture("lo-autoopen.xls")));
    Add("Excel 97-2003, AutoOpen and a macro sheet calling EXEC", "autoopen-exec.xls", "csv", excel, true, "", &b);
    Add("Excel workbook package, AutoOpen starts a shell", "autoopen.xlsm", "csv", excel, true,
        fixture("lo-autoopen.xlsm"));
    Add("Word package, Document_Open starts a shell", "document_open.docm", "txt:Text", word, true,
        fixture("lo-document_open.docm"));
    // Nothing cleans a presentation's project: it stays as it is.
    Add("PowerPoint package, AutoOpen starts a shell", "autoopen.pptm", "", word, false, fixture("lo-vba.pptm"));
  }

  static void Texts(std::string Row::*field) {
    for (const char* format : {"txt:Text", "csv"}) {
      std::vector<std::string> paths;
      std::vector<Row*> of;
      for (Row& r : *rows_)
        if (r.format == format) {
          paths.push_back(r.path);
          of.push_back(&r);
        }
      std::vector<std::string> texts = testing::LibreOfficeTexts(paths, format);
      for (size_t i = 0; i < of.size(); ++i) of[i]->*field = texts[i];
    }
  }

  void SetUp() override {
    if (!testing::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  }

  static TempDir* docs_;
  static std::vector<Row>* rows_;
};

TempDir* CleanByKind::docs_ = nullptr;
std::vector<Row>* CleanByKind::rows_ = nullptr;

TEST_F(CleanByKind, EachKindIsCleanedByItsOwnProgramOrLeftAsItIs) {
  ASSERT_EQ(rows_->size(), 7u);
  for (const Row& r : *rows_) {
    SCOPED_TRACE(r.what + " (" + r.name + "): " + r.answer + "\n" + r.facts);
    if (!r.cleaned) {
      EXPECT_TRUE(common::StartsWith(r.answer, "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"" + r.virus +
                                                   "\",\"DoAction\":2,\"CleanState\":0,"));
      EXPECT_EQ(testing::ReadFile(r.path), r.bytes) << "a refused clean leaves every byte";
      continue;
    }
    EXPECT_EQ(r.answer, testing::ScanAnswer(2, r.virus, 2, 1));
    EXPECT_EQ(r.rescan, testing::ScanAnswer(0, ""));
    EXPECT_NE(r.before, "") << "LibreOffice opened the document before its clean";
    EXPECT_EQ(r.after, r.before) << "LibreOffice opens the cleaned document with the same text";
    EXPECT_NE(r.facts.find("\"opens\": true"), std::string::npos);
    EXPECT_NE(r.facts.find("\"projects\": []"), std::string::npos);
    if (common::EndsWith(r.name, ".xls")) {
      EXPECT_NE(r.factsBefore.find("\"objproj\": true"), std::string::npos);
      EXPECT_NE(r.factsBefore.find(common::Contains(r.name, "exec") ? "\"macrosheets\": 1" : "\"macrosheets\": 0"),
                std::string::npos);
      EXPECT_NE(r.facts.find("\"objproj\": false"), std::string::npos) << "no project record without a project";
      EXPECT_NE(r.facts.find("\"macrosheets\": 0"), std::string::npos);
    } else {
      EXPECT_NE(r.facts.find("\"dangling\": []"), std::string::npos);
      EXPECT_NE(r.facts.find("\"stale\": []"), std::string::npos);
      EXPECT_NE(r.facts.find("\"untyped\": []"), std::string::npos);
    }
  }
}

// A whole-file digest row that asks for a clean of a package without
// macros: the built-in program finds nothing to take out, and a package
// written anew from the same parts is no clean. The file stays as it was.
TEST(CleanPackages, NothingToRemoveIsNoClean) {
  TempDir engine, docs;
  testing::MakeRuleFolder(engine.path(), {testing::DistDir() + "/vdb/ole2.db", testing::DistDir() + "/vdb/ooxml.db"});
  testing::WriteFile(engine / "quillcore.ini", std::string("[general]\nEnableDeepScan=1\n"));
  const std::vector<std::string> packages = {
      testing::OpenXMLTestData("harmless-clean.docx"), testing::OpenXMLTestData("harmless-clean.docm"),
      testing::SourcePath("sifter/ooxmlZip/testdata/libreoffice.docx"),
      testing::SourcePath("sifter/ooxmlZip/testdata/libreoffice.xlsx"),
      testing::SourcePath("sifter/ooxmlZip/testdata/office-harmless-clean.docx")};
  std::vector<testing::DigestRow> rows;
  for (const std::string& p : packages) {
    const std::string bytes = testing::ReadFile(p);
    rows.push_back({common::HashSHA256(common::View(bytes)), "ooxml", 2, 2, "Known.Package"});
  }
  testing::AddDigestRows(engine / "vdb/hashsign_full.dat", rows);
  {
    testing::ChangeDir in(engine.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    const std::string copy = docs / p.substr(p.rfind('/') + 1);
    testing::CopyFile(p, copy);
    std::string err;
    const std::string answer = testing::ProcessIn(engine.path(), copy, 1, &err);
    EXPECT_TRUE(common::StartsWith(answer, "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Known.Package\",\"DoAction\":2,"
                                           "\"CleanState\":0,"))
        << answer;
    EXPECT_TRUE(common::Contains(err, "clean changed nothing")) << err;
    EXPECT_EQ(testing::ReadFile(copy), testing::ReadFile(p));
  }
}

// A Word document whose directory chain comes back to its first sector
// from its last one: the chain lists that sector twice. The clean takes the
// project out and keeps every other stream as it was, as olefile reads it.
TEST(CleanCompoundFiles, ALoopingDirectoryChainKeepsTheDocumentsStreams) {
  TempDir engine, docs;
  Bytes doc = bytesOf(fixture("lo-vba.doc"));
  const uint32_t shift = common::LE16(doc.data() + 30);
  const uint32_t size = 1u << shift;
  const uint32_t fatSector = common::LE32(doc.data() + 76);
  auto fat = [&](uint32_t n) { return doc.data() + (int64_t(fatSector) + 1) * size + 4 * n; };
  std::vector<uint32_t> chain = {common::LE32(doc.data() + 48)};
  while (common::LE32(fat(chain.back())) < 0xFFFFFFFA) chain.push_back(common::LE32(fat(chain.back())));
  ASSERT_GE(chain.size(), 3u);
  common::PutLE32(fat(chain.back()), chain.front());
  const std::string path = docs / "loop.doc";
  testing::WriteFile(path, doc);

  const std::string facts = testing::SourcePath("sifter/tests/clean_facts.py");
  std::string before, after;
  testing::Run(testing::Python() + " " + ShellQuote(facts) + " " + ShellQuote(path), &before);
  ASSERT_TRUE(common::Contains(before, "\"projects\": [\"Macros\"]")) << before;
  {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  EXPECT_EQ(testing::ProcessIn(testing::DistDir(), path, 1), testing::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
  EXPECT_EQ(testing::ProcessIn(testing::DistDir(), path, 0), testing::ScanAnswer(0, ""));
  testing::Run(testing::Python() + " " + ShellQuote(facts) + " " + ShellQuote(path), &after);
  EXPECT_TRUE(common::Contains(after, "\"projects\": []")) << after;
  // The storage that held the project is gone from the tree.
  EXPECT_TRUE(common::Contains(before, "\"storages\": [\"Macros\", \"Macros/VBA\", \"ObjectPool\"]")) << before;
  EXPECT_TRUE(common::Contains(after, "\"storages\": [\"ObjectPool\"]")) << after;
  // Every stream outside the project, with the same bytes (the text
  // stream loses only its command customisations, which name the macros).
  for (const char* stream : {"\\u0001CompObj", "\\u0001Ole", "\\u0005DocumentSummaryInformation",
                             "\\u0005SummaryInformation", "1Table", "WordDocument"}) {
    const std::string key = "\"" + std::string(stream) + "\": \"";
    const size_t b = before.find(key), a = after.find(key);
    ASSERT_NE(b, std::string::npos) << stream;
    ASSERT_NE(a, std::string::npos) << stream << " is gone: " << after;
    if (std::string(stream) != "WordDocument") {
      EXPECT_EQ(after.substr(a, key.size() + 64), before.substr(b, key.size() + 64)) << stream;
    }
  }
}

}  // namespace
}  // namespace sifter
