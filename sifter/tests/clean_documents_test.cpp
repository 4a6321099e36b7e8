// Real documents with VBA projects cleaned through the exported calls by the
// built-in CleanAllMacros programs (each document is known to the digest
// database by its code), then judged by tools of their own: LibreOffice
// must open the cleaned document and export the same text as before,
// olefile and zipfile must find no project and, in a package, no
// relationship or content type that names a part which is gone, and a
// rescan must find nothing. LibreOffice runs once for all documents before
// and once after the cleans. A document keeps what it carries besides its
// bytes: its extended attributes.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "olefile/olefile.h"
#include "openxml/openxml.h"
#include "quillcore.h"
#include "tests/package_builder.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::ShellQuote;
using testing::TempDir;

const char* const kVbaProjectRel = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
const char* const kVbaProjectType = "application/vnd.ms-office.vbaProject";
const char* const kKnown = "Known.Macro";

std::string fixture(const std::string& name) { return testing::SourcePath("sifter/tests/testdata/" + name); }

struct Doc {
  std::string what;
  bool layout = false;  // a row of the Word package layout table
  std::string name;
  std::string path;
  std::string format;  // LibreOffice's text export
  std::string before, after, answer, rescan, facts;
  std::vector<std::string> relsBefore, relsAfter;  // a Word package's document relationships
  bool carries = false;                            // has the extended attributes kCarried
  std::string otherName;                           // a second name of it (a hard link), when given
  std::vector<std::string> carriedAfter;           // the values of kCarried afterwards
};

// Extended attributes a document carries besides its bytes: a note of the
// user's own (a NUL and text in UTF-8 in it) and the address a browser
// records a download by.
const std::vector<std::pair<std::string, std::string>> kCarried = {
    {"user.note", std::string("thesis draft, \xe7\xac\xac\xe4\xb8\x89\xe7\xab\xa0\0 sent to the tutor", 42)},
    {"user.xdg.origin.url", "https://mail.example.com/attachments/4711/thesis.docm?download=1"},
};

std::string attributeOf(const std::string& path, const std::string& name) {
  std::vector<char> value(4096);
  const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
  return n < 0 ? std::string("(none)") : std::string(value.data(), size_t(n));
}

// The code the scanners look up by digest: the merged modules of the last
// project that has any (no rule of the test set matches them).
std::string projectCode(const std::string& path) {
  std::string code;
  if (common::EndsWith(path, ".doc") || common::EndsWith(path, ".xls")) {
    std::string raw = testing::ReadFile(path);
    common::Bytes bytes(raw.begin(), raw.end());
    auto ole = olefile::NewOLEFile(std::span<uint8_t>(bytes), nullptr, int64_t(bytes.size()), false);
    if (!ole) return code;
    auto projects = olefile::ExtractAllVBAMacros(*ole, true);
    if (projects)
      for (const auto& [p, project] : *projects)
        if (!project.VBAModules.empty()) code = olefile::MergeMacrosCode(project.VBAModules);
    return code;
  }
  auto pkg = openxml::InitOpenXmlFile(path);
  if (pkg && pkg->VBAMacros)
    for (const auto& [p, modules] : *pkg->VBAMacros)
      if (!modules.empty()) code = olefile::MergeMacrosCode(modules);
  return code;
}

// The relationships of a relationships part as they read: id, type,
// target and target mode.
std::vector<std::string> relationshipsRead(const std::string& xml) {
  std::vector<std::string> out;
  auto rels = openxml::ParseRelationships(xml);
  EXPECT_TRUE(rels.ok()) << rels.errorText();
  if (rels)
    for (const openxml::TAG_RELATIONSHIP& r : rels->Relationships)
      out.push_back(r.Id + " " + r.Type + " " + r.Target + " " + r.TargetMode);
  return out;
}

// The relationships of a Word document part, each as written.
std::vector<std::string> relationshipElements(const std::string& rels) {
  std::vector<std::string> out;
  for (size_t at = rels.find("<Relationship "); at != std::string::npos; at = rels.find("<Relationship ", at + 1))
    out.push_back(rels.substr(at, rels.find("/>", at) + 2 - at));
  return out;
}

class CleanedDocuments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new TempDir();
    docs_ = new TempDir();
    rows_ = new std::vector<Doc>();
    if (!testing::HaveCommand("soffice")) return;
    Build();
    testing::MakeDirs(*engine_ / "vdb");
    testing::WriteFile(*engine_ / "vdb/vdb.ver", std::string("1"));
    for (const char* kind : {"ole2", "ooxml"})
      testing::CopyFile(testing::BinaryDir() + "/test-rules/verdicts.db", *engine_ / ("vdb/" + std::string(kind) + ".db"));
    testing::WriteFile(*engine_ / "quillcore.ini", std::string());

    // Every document's code is a known threat whose action is a clean.
    std::vector<testing::DigestRow> known;
    for (const Doc& d : *rows_) {
      const bool ole = common::EndsWith(d.name, ".doc") || common::EndsWith(d.name, ".xls");
      const std::string code = projectCode(d.path);
      EXPECT_NE(code, "") << d.name << " holds no project code";
      known.push_back({common::HashSHA256(common::View(code)), ole ? "ole2" : "ooxml", 2, 2, kKnown});
    }
    testing::AddDigestRows(*engine_ / "vdb/hashsign.dat", known);
    {
      testing::ChangeDir in(engine_->path());
      testing::CaptureOutput quiet;
      std::free(InitEngine());
    }

    Texts(&Doc::before);
    for (Doc& d : *rows_) {
      if (d.layout) d.relsBefore = relationshipsRead(testing::ReadPart(d.path, "word/_rels/document.xml.rels"));
      d.answer = Process(d.path, 1);
      for (const auto& [name, value] : kCarried) d.carriedAfter.push_back(attributeOf(d.path, name));
      d.rescan = Process(d.path, 0);
      if (d.layout) d.relsAfter = relationshipsRead(testing::ReadPart(d.path, "word/_rels/document.xml.rels"));
    }
    Texts(&Doc::after);
    std::string command = testing::Python() + " " + ShellQuote(testing::SourcePath("sifter/tests/clean_facts.py"));
    for (const Doc& d : *rows_) command += " " + ShellQuote(d.path);
    std::string out;
    testing::Run(command, &out);
    size_t at = 0;
    for (Doc& d : *rows_) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      d.facts = out.substr(at, end - at);
      at = end + 1;
    }
  }
  static void TearDownTestSuite() {
    delete rows_;
    delete docs_;
    delete engine_;
  }

  static std::string Process(const std::string& path, int mode) {
    return testing::ProcessIn(engine_->path(), path, mode);
  }

  static void Add(const std::string& what, bool layout, const std::string& name, const std::string& from,
                  bool carries = false, const std::string& otherName = "") {
    Doc d;
    d.what = what;
    d.layout = layout;
    d.name = name;
    d.path = *docs_ / name;
    if (!from.empty()) testing::CopyFile(from, d.path);
    d.carries = carries;
    if (carries)
      for (const auto& [attribute, value] : kCarried)
        EXPECT_EQ(::setxattr(d.path.c_str(), attribute.c_str(), value.data(), value.size(), 0), 0) << attribute;
    if (!otherName.empty()) {
      d.otherName = *docs_ / otherName;
      EXPECT_EQ(::link(d.path.c_str(), d.otherName.c_str()), 0) << d.otherName;
    }
    d.format = common::EndsWith(name, ".xls") || common::EndsWith(name, ".xlsm") ? "csv" : "txt:Text";
    // The documents as built here are what the fixture script converts.
    testing::MakeDirs(testing::BinaryDir() + "/fixtures/clean");
    testing::CopyFile(d.path, testing::BinaryDir() + "/fixtures/clean/" + name);
    rows_->push_back(d);
  }

  // Word's harmless document given Word's own project, with the content
  // types and document relationships given (and the main part, when one is
  // given).
  static void WordPackage(const std::string& what, const std::string& name, const std::string& ct,
                          const std::string& rels, const std::string& document = "") {
    const std::string base = testing::OpenXMLTestData("harmless-clean.docm");
    std::vector<testing::PkgMember> parts = {testing::Part("[Content_Types].xml", ct),
                                             testing::Part("word/_rels/document.xml.rels", rels),
                                             testing::PartFromFile("word/vbaProject.bin", testing::WordVBAProject())};
    if (!document.empty()) parts.push_back(testing::Part("word/document.xml", document));
    testing::BuildPackage(*docs_ / name, {base, {}, parts});
    Add(what, true, name, "");
  }

  static void Build() {
    const std::string base = testing::OpenXMLTestData("harmless-clean.docm");
    const std::string ct = testing::ReadPart(base, "[Content_Types].xml");
    const std::string rels = testing::ReadPart(base, "word/_rels/document.xml.rels");
    const std::string decl = rels.substr(0, rels.find("<Relationships"));
    const std::string open = rels.substr(rels.find("<Relationships"), rels.find("<Relationship ") - rels.find("<Relationships"));
    const std::vector<std::string> others = relationshipElements(rels);
    auto withDefault = [&](const std::string& more) {
      std::string t = ct;
      t.insert(t.find("<Default Extension=\"rels\""), testing::VBAProjectDefault());
      return common::ReplaceAll(t, "</Types>", more + "</Types>");
    };
    const std::string override = testing::Override("/word/vbaProject.bin", kVbaProjectType);

    // Word packages, laid out as their writers do.
    {
      std::string r = rels;
      r.insert(r.find("</Relationships>"), testing::Rel("rId9", kVbaProjectRel, "vbaProject.bin"));
      WordPackage("Word: relationships on one line, a Default content type", "office-vba.docm", withDefault(""), r);
    }
    Add("LibreOffice: a line break before the end tag, an Override content type", true, "lo-vba.docm",
        fixture("lo-vba.docm"));
    {
      std::string r = decl + open + "\n";
      for (size_t i = 0; i < others.size(); ++i) {
        if (i == others.size() / 2) r += "  " + testing::Rel("rId9", kVbaProjectRel, "vbaProject.bin") + "\n";
        r += "  " + others[i] + "\n";
      }
      WordPackage("one indented relationship per line, a Default and an Override", "indented.docm",
                  withDefault(override), r + "</Relationships>\n");
    }
    {
      std::string r = decl + open + "\r\n" +
                      "<Relationship Target=\"/word/vbaProject.bin\" Type=\"" + kVbaProjectRel + "\" Id=\"rId9\"/>";
      for (const std::string& o : others) r += "\r\n" + o;
      std::string t = ct;
      t.insert(t.find("</Types>"), override);
      WordPackage("the project's relationship first, absolute and with its attributes in another order, CR LF",
                  "first.docm", t, r + "\r\n</Relationships>");
    }
    {
      // Web links in the text, the project's relationship among theirs,
      // their targets with escaped and referenced characters.
      const std::string kLink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
      std::string r = rels, text;
      std::string links;
      for (int i = 0; i < 200; ++i) {
        const std::string id = "rIdLink" + std::to_string(i);
        if (i == 100) links += testing::Rel("rId9", kVbaProjectRel, "vbaProject.bin");
        links += testing::Rel(id, kLink, "https://example.com/q?a=" + std::to_string(i) + "&amp;b=&lt;&#x26;&#233;&gt;",
                              "External");
        text += "<w:p><w:hyperlink r:id=\"" + id + "\"><w:r><w:t>link " + std::to_string(i) + "</w:t></w:r></w:hyperlink></w:p>";
      }
      r.insert(r.find("</Relationships>"), links);
      std::string document = testing::ReadPart(base, "word/document.xml");
      document.insert(document.find("<w:sectPr"), text);
      WordPackage("200 web links in the text, the project's relationship among them", "links.docm", withDefault(""), r,
                  document);
    }

    // Word 97-2003: Word's harmless document given Word's own project.
    {
      const std::string raw = testing::ReadFile(fixture("harmless-clean.doc"));
      const std::string project = testing::ReadFile(testing::WordVBAProject());
      testing::CfbNode macros = testing::TreeOf(common::Bytes(project.begin(), project.end()), {});
      macros.name = "Macros";
      testing::WriteFile(*docs_ / "office-vba.doc",
                         testing::BuildWithClsid(testing::TreeOf(common::Bytes(raw.begin(), raw.end()), {macros}),
                                                 testing::kWordClsid));
      Add("Word 97-2003 document, written by Word", false, "office-vba.doc", "");
    }
    Add("Word 97-2003 document, written by LibreOffice", false, "lo-vba.doc", fixture("lo-vba.doc"));
    Add("Excel 97-2003 workbook encrypted with the default password, written by Excel", false, "office-vba.xls",
        testing::SourcePath("sifter/olefile/testdata/autostart-encrypt-standardpassword.xls"));
    Add("Excel 97-2003 workbook, written by LibreOffice", false, "lo-vba.xls", fixture("lo-vba.xls"));
    Add("Excel workbook package, written by Excel", false, "office-vba.xlsm",
        testing::DecryptedExcelWorkbook(docs_->path()));
    Add("Excel workbook package, written by LibreOffice", false, "lo-vba.xlsm", fixture("lo-vba.xlsm"));

    // Documents with extended attributes: of one name (a new file takes
    // its place) and of two (written over in place).
    Add("a Word package with a note and the address it was downloaded from", false, "noted.docm",
        fixture("lo-vba.docm"), true);
    Add("a Word 97-2003 document of two names with a note and its download address", false, "noted.doc",
        fixture("lo-vba.doc"), true, "noted-link.doc");
  }

  static void Texts(std::string Doc::*field) {
    for (const char* format : {"txt:Text", "csv"}) {
      std::vector<std::string> paths;
      std::vector<Doc*> of;
      for (Doc& d : *rows_)
        if (d.format == format) {
          paths.push_back(d.path);
          of.push_back(&d);
        }
      std::vector<std::string> texts = testing::LibreOfficeTexts(paths, format);
      for (size_t i = 0; i < of.size(); ++i) of[i]->*field = texts[i];
    }
  }

  // What every cleaned document must show.
  static void ExpectSoundClean(const Doc& d) {
    SCOPED_TRACE(d.what + " (" + d.name + "): " + d.facts);
    EXPECT_EQ(d.answer, ScanAnswer(2, kKnown, 2, 1));
    EXPECT_EQ(d.rescan, ScanAnswer(0, ""));
    EXPECT_NE(d.before, "") << "LibreOffice opened the document before its clean";
    EXPECT_EQ(d.after, d.before) << "LibreOffice opens the cleaned document with the same text";
    EXPECT_NE(d.facts.find("\"opens\": true"), std::string::npos);
    EXPECT_NE(d.facts.find("\"projects\": []"), std::string::npos);
    if (d.layout) {
      // The document's relationships are the ones it had, in their order
      // and with their attributes, but for the project's.
      std::vector<std::string> want;
      for (const std::string& r : d.relsBefore)
        if (!common::Contains(r, kVbaProjectRel)) want.push_back(r);
      EXPECT_NE(want.size(), d.relsBefore.size());
      EXPECT_EQ(d.relsAfter, want);
    }
    if (d.facts.find("\"kind\": \"zip\"") != std::string::npos) {
      EXPECT_NE(d.facts.find("\"dangling\": []"), std::string::npos);
      EXPECT_NE(d.facts.find("\"stale\": []"), std::string::npos);
      EXPECT_NE(d.facts.find("\"untyped\": []"), std::string::npos);
    }
  }

  void SetUp() override {
    if (!testing::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  }

  static TempDir* engine_;
  static TempDir* docs_;
  static std::vector<Doc>* rows_;
};

TempDir* CleanedDocuments::engine_ = nullptr;
TempDir* CleanedDocuments::docs_ = nullptr;
std::vector<Doc>* CleanedDocuments::rows_ = nullptr;

TEST_F(CleanedDocuments, WordPackagesOfEveryLayout) {
  int n = 0;
  for (const Doc& d : *rows_)
    if (d.layout) {
      ExpectSoundClean(d);
      ++n;
    }
  EXPECT_EQ(n, 5);
}

TEST_F(CleanedDocuments, EveryKindOfMacroDocument) {
  int n = 0;
  for (const Doc& d : *rows_)
    if ((!d.layout && !d.carries) || d.name == "office-vba.docm" || d.name == "lo-vba.docm") {
      ExpectSoundClean(d);
      ++n;
    }
  EXPECT_EQ(n, 8);
}

// A cleaned document keeps its extended attributes byte for byte, whichever
// way it was written back, and reports a full success.
TEST_F(CleanedDocuments, ADocumentKeepsWhatItCarriesBesidesItsBytes) {
  int n = 0;
  for (const Doc& d : *rows_) {
    if (!d.carries) continue;
    ++n;
    ExpectSoundClean(d);
    SCOPED_TRACE(d.what);
    for (size_t i = 0; i < kCarried.size(); ++i) EXPECT_EQ(d.carriedAfter[i], kCarried[i].second) << kCarried[i].first;
    if (!d.otherName.empty()) {
      EXPECT_EQ(testing::ReadFile(d.otherName), testing::ReadFile(d.path)) << "the other name shows the clean";
      for (const auto& [name, value] : kCarried) EXPECT_EQ(attributeOf(d.otherName, name), value) << name;
    }
  }
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace sifter
