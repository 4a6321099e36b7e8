// The package reader on packages that Python's zipfile assembles part by
// part, on Office- and LibreOffice-written documents, and on hostile XML.
#include "openxml/openxml.h"

#include <gtest/gtest.h>

#include "tests/package_builder.h"

namespace sifter::openxml {
namespace {

namespace t = sifter::testing;
using t::ContentTypesWith;
using t::Override;
using t::Part;

// The smallest usual Word package: one override that names the main part, and a document with one
// paragraph. Cases that are about something else start from these two.
const std::string kWordCT = ContentTypesWith(Override("/word/document.xml", t::WordMain()));
const std::string kWordDoc = t::WordDocument(t::WordParagraph("Hello"));

// Each row is a whole package and the one thing it must be taken for: an error text, or a kind
// together with the VBA flag. The rows cover the order of the decisions as well: an empty content
// types part beside EncryptionInfo still counts as encrypted, and of two overrides for main parts
// the first one gives the kind.
TEST(OpenXmlReader, WhatAPackageIsTakenFor) {
  struct Case {
    const char* what;
    std::vector<t::PkgMember> members;
    // The offset in the malformed row counts bytes: <Types xmlns="x"> takes 17 and <Override> 10,
    // and the two of "</" lead to 29, where the name of the wrong end tag starts.
    std::string error;  // "" : parsed; "@" stands for the path
    std::string kind = "";
    // True as soon as the content types or a part's name announce a project, even when there is
    // none to read: a bin default without the part is enough, and so is a vbaProject.bin that is
    // no compound file.
    bool hasVBA = false;
  } cases[] = {
      {"encrypted package in disguise",
       {Part("EncryptionInfo", "x"), Part("EncryptedPackage", "y")},
       "target file encrypted"},
      {"neither content types nor encryption", {Part("word/document.xml", kWordDoc)}, "invalid OpenXML file"},
      {"empty content types", {Part("[Content_Types].xml", ""), Part("EncryptionInfo", "x")}, "target file encrypted"},
      {"content types under a capitalised name",
       {Part("[CONTENT_TYPES].XML", kWordCT), Part("word/document.xml", kWordDoc)},
       "",
       "word"},
      {"the main part named in capitals",
       {Part("[Content_Types].xml", ContentTypesWith(Override("/XL/Workbook.XML", t::ExcelMain())))},
       "",
       "xl"},
      {"the first main part decides",
       {Part("[Content_Types].xml",
             ContentTypesWith(Override("/ppt/presentation.xml", "p") + Override("/word/document.xml", "w")))},
       "",
       "ppt"},
      {"no main part",
       {Part("[Content_Types].xml", ContentTypesWith(Override("/visio/document.xml", "v")))},
       "unsupported file type: @"},
      {"content types in another namespace",
       {Part("[Content_Types].xml",
             "<Types xmlns=\"urn:other\"><Override PartName=\"/word/document.xml\" ContentType=\"w\"/></Types>")},
       "expected element <Types> in name space http://schemas.openxmlformats.org/package/2006/content-types but have "
       "urn:other"},
      {"content types without a namespace",
       {Part("[Content_Types].xml", "<Types><Override PartName=\"/word/document.xml\" ContentType=\"w\"/></Types>")},
       "expected element <Types> in name space http://schemas.openxmlformats.org/package/2006/content-types but have "
       "no name space"},
      {"a prefixed root in the right namespace",
       {Part("[Content_Types].xml",
             "<ct:Types xmlns:ct=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<ct:Override PartName=\"/word/document.xml\" ContentType=\"w\"/></ct:Types>")},
       "",
       "word"},
      {"another root element",
       {Part("[Content_Types].xml",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>")},
       "expected element type <Types> but have <Relationships>"},
      {"malformed content types",
       {Part("[Content_Types].xml", "<Types xmlns=\"x\"><Override></Types>")},
       "XML syntax error at offset 29: Start-end tags mismatch"},
      {"a bin default for VBA without the part",
       {Part("[Content_Types].xml",
             ContentTypesWith(t::VBAProjectDefault() + Override("/word/document.xml", t::WordMain())))},
       "",
       "word",
       true},
      {"the same default in other letter case",
       {Part("[Content_Types].xml",
             ContentTypesWith("<Default Extension=\"BIN\" ContentType=\"Application/VND.ms-office.vbaProject\"/>" +
                              Override("/word/document.xml", t::WordMain())))},
       "",
       "word",
       true},
      {"a project that is no compound file",
       {Part("[Content_Types].xml", kWordCT), Part("word/vbaProject.bin", "not a compound file at all")},
       "",
       "word",
       true},
  };
  // One directory serves all rows, and each row writes its package over the previous p.zip.
  t::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "p.zip";
    t::BuildPackage(path, {"", {}, c.members});
    auto pkg = InitOpenXmlFile(path);
    if (!c.error.empty()) {
      // The path is known only at run time, so it is put in here. Only this one message is treated
      // so; an "@" in another expected text would be compared as it stands.
      std::string want = c.error == "unsupported file type: @" ? "unsupported file type: " + path : c.error;
      EXPECT_EQ(pkg.errorText(), want);
      // A failed result holds no package, so the checks below must not be reached.
      continue;
    }
    // ASSERT and not EXPECT, since the lines below look into the package. It leaves the whole
    // test, so rows after a failing one are not tried.
    ASSERT_TRUE(pkg.ok()) << pkg.errorText();
    EXPECT_EQ(pkg->DocumentTypeName, c.kind);
    EXPECT_EQ(pkg->HasVBAProject, c.hasVBA);
    // None of the rows holds a readable project, so there is neither code nor a compound file to
    // show, whatever HasVBAProject says.
    EXPECT_FALSE(pkg->VBAMacros.has_value());
    EXPECT_FALSE(pkg->VbaOLE);
    // The encrypted rows above end in an error, so a package that parses is expected with this
    // flag unset.
    EXPECT_FALSE(pkg->Encrypted);
  }
}

// The list of members keeps names as the archive spells them, folders included. This is the exact
// side of the reader; the search for parts that ignores case is tested further down.
TEST(OpenXmlReader, PathsHoldEveryMemberExactly) {
  t::TempDir dir;
  const std::string path = dir / "p.docx";
  t::BuildPackage(path, {"",
                         {},
                         {t::Folder("word/"), Part("[Content_Types].xml", kWordCT), Part("word/document.xml", kWordDoc),
                          Part("Word/Extra.XML", "<x/>")}});
  auto pkg = InitOpenXmlFile(path);
  ASSERT_TRUE(pkg.ok()) << pkg.errorText();
  // The flag is false for the folder entry and true for files. The whole map is compared, so a
  // member too many fails as well as one missing.
  std::map<std::string, bool> want = {
      {"word/", false}, {"[Content_Types].xml", true}, {"word/document.xml", true}, {"Word/Extra.XML", true}};
  EXPECT_EQ(pkg->Paths, want);
  // The member is there as Word/Extra.XML, and Has does not bridge the difference in case.
  EXPECT_FALSE(pkg->Has("word/extra.xml"));
  // The text of the content types is kept unchanged, character for character.
  EXPECT_EQ(pkg->ContentTypesText, kWordCT);
}

// The package has no relationships part and no bin default, so the project has to be found by the
// name of its part alone.
TEST(OpenXmlReader, VBAProjectOfAWordPackage) {
  t::TempDir dir;
  const std::string path = dir / "m.docm";
  t::BuildPackage(path, {"",
                         {},
                         {Part("[Content_Types].xml", kWordCT), Part("word/document.xml", kWordDoc),
                          t::PartFromFile("word/vbaProject.bin", t::WordVBAProject())}});
  auto pkg = InitOpenXmlFile(path);
  ASSERT_TRUE(pkg.ok()) << pkg.errorText();
  EXPECT_TRUE(pkg->HasVBAProject);
  // Guards the pointer that the next line follows.
  ASSERT_TRUE(pkg->VbaOLE);
  // Only the length is compared with the file the part was made from; that the content is right
  // shows in the module code found below.
  EXPECT_EQ(pkg->VbaOLE->Data.size(), t::ReadFile(t::WordVBAProject()).size());
  ASSERT_TRUE(pkg->VBAMacros.has_value());
  ASSERT_FALSE(pkg->VBAMacros->empty());
  // What ClamAV's sigtool prints for this project (see the olefile tests):
  // ThisDocument without code and NewMacros with AutoOpen.
  bool autoOpen = false;
  // The code is lowered before the search because VBA ignores letter case and a module may spell
  // its names in any way.
  for (const auto& [project, modules] : *pkg->VBAMacros)
    for (const olefile::VBAMODULE& m : modules)
      if (m.ModuleName == "NewMacros" && common::Contains(common::ToLower(m.Code), "sub autoopen()")) autoOpen = true;
  EXPECT_TRUE(autoOpen);
}

// The main part and the VBA project are found as Office finds them: part
// names in any case, the package's officeDocument relationship to the main
// part and its content type, the main part's vbaProject relationships.
TEST(OpenXmlReader, PartsAreFoundAsOfficeFindsThem) {
  // The same relationship has two type URIs, one for the transitional and one for the strict form
  // of the format; a package may use either for its main part.
  const std::string officeDocument = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
  const std::string vba = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
  // The package-level relationships with a single entry. An empty type stands for the transitional
  // officeDocument type, so only the strict row has to name its own.
  auto packageRels = [&](const std::string& target, const std::string& type = "") {
    return Part("_rels/.rels", t::RelationshipsWith(t::Rel("rId1", type.empty() ? officeDocument : type, target)));
  };
  // The caller gives the full part name, which lets a row write it in capitals.
  auto rels = [&](const std::string& part, const std::string& entries) { return Part(part, t::RelationshipsWith(entries)); };
  // The same real project under any name, so each copy brings exactly one AutoOpen to count.
  auto project = [](const std::string& name) { return t::PartFromFile(name, t::WordVBAProject()); };
  const std::string excelCT = ContentTypesWith(Override("/xl/workbook.xml", t::ExcelMain()));
  struct Case {
    const char* what;
    std::vector<t::PkgMember> members;
    // The kind follows from the content type and not from the folder: wd/main.xml is "word". The
    // main part is written without the leading slash of its override, and it can be named even if
    // the package has no such member, as in the row with the capitalised folder.
    std::string kind, mainPart;
    // The order counts. A project reached through a relationship comes before one found under the
    // usual name, and the first entry is keyed differently below. In the row with dot segments,
    // /word/./x/../../code/m.bin loses "." at once, then x and word to the two "..", which leaves
    // code/m.bin. Projects beside another main part are not listed: with word/document.xml as the
    // main part, xl/vbaProject.bin stays out.
    std::vector<std::string> projects;
  } cases[] = {
      {"the usual layout",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        rels("word/_rels/document.xml.rels", t::Rel("rId9", vba, "vbaProject.bin")), project("word/vbaProject.bin")},
       "word", "word/document.xml", {"word/vbaProject.bin"}},
      {"a project under a capitalised folder, without relationships",
       {Part("[Content_Types].xml", kWordCT), project("Word/vbaProject.bin")},
       "word", "word/document.xml", {"Word/vbaProject.bin"}},
      {"the project named in capitals, its relationship in lower case",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        rels("word/_rels/document.xml.rels", t::Rel("rId9", vba, "vbaProject.bin")), project("word/VBAPROJECT.BIN")},
       "word", "word/document.xml", {"word/VBAPROJECT.BIN"}},
      {"the project under another name, relationships part in capitals",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        rels("WORD/_RELS/DOCUMENT.XML.RELS", t::Rel("rId9", vba, "macros.bin")), project("word/macros.bin")},
       "word", "word/document.xml", {"word/macros.bin"}},
      {"an absolute target with dot segments, and the usual part beside it",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        rels("word/_rels/document.xml.rels", t::Rel("rId9", vba, "/word/./x/../../code/m.bin")), project("code/m.bin"),
        project("word/vbaProject.bin")},
       "word", "word/document.xml", {"code/m.bin", "word/vbaProject.bin"}},
      {"an external vbaProject target is no part",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        rels("word/_rels/document.xml.rels", t::Rel("rId9", vba, "macros.bin", "External")), project("word/macros.bin")},
       "word", "word/document.xml", {}},
      {"the main part at another name in another folder",
       {Part("[Content_Types].xml", ContentTypesWith(Override("/wd/main.xml", t::WordMain()))), packageRels("/wd/main.xml"),
        Part("wd/main.xml", kWordDoc), rels("wd/_rels/main.xml.rels", t::Rel("rId9", vba, "vbaProject.bin")),
        project("wd/vbaProject.bin")},
       "word", "wd/main.xml", {"wd/vbaProject.bin"}},
      {"the main part typed by its extension's default, through the strict relationship",
       {Part("[Content_Types].xml",
             ContentTypesWith("<Default Extension=\"WML\" ContentType=\"" + std::string(t::WordMain()) + "\"/>")),
        packageRels("d/doc.wml", strict), Part("d/doc.wml", kWordDoc)},
       "word", "d/doc.wml", {}},
      {"the relationship's kind beats the first override",
       {Part("[Content_Types].xml", ContentTypesWith(Override("/xl/workbook.xml", t::ExcelMain()) +
                                                     Override("/word/document.xml", t::WordMain()))),
        packageRels("word/document.xml"), Part("word/document.xml", kWordDoc), Part("xl/workbook.xml", "<w/>"),
        project("xl/vbaProject.bin"), project("word/vbaProject.bin")},
       "word", "word/document.xml", {"word/vbaProject.bin"}},
      {"a relationship to a part of no main type falls back to the overrides",
       {Part("[Content_Types].xml", excelCT), packageRels("word/document.xml"), Part("word/document.xml", kWordDoc),
        project("xl/vbaProject.bin")},
       "xl", "xl/workbook.xml", {"xl/vbaProject.bin"}},
      {"a relationship to a missing part falls back to the overrides",
       {Part("[Content_Types].xml", kWordCT), packageRels("word/gone.xml"), Part("word/document.xml", kWordDoc)},
       "word", "word/document.xml", {}},
      {"members whose names differ only in case are all projects",
       {Part("[Content_Types].xml", kWordCT), project("word/VBAProject.bin"), project("word/vbaproject.bin")},
       "word", "word/document.xml", {"word/VBAProject.bin", "word/vbaproject.bin"}},
  };
  t::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "p.zip";
    // Rebuilt for each row under the same path, as in the first test.
    t::BuildPackage(path, {"", {}, c.members});
    auto pkg = InitOpenXmlFile(path);
    ASSERT_TRUE(pkg.ok()) << pkg.errorText();
    EXPECT_EQ(pkg->DocumentTypeName, c.kind);
    EXPECT_EQ(pkg->MainPart, c.mainPart);
    EXPECT_EQ(pkg->VBAProjectParts, c.projects);
    // These projects are all readable, so the flag and the code must agree, unlike in the first
    // test.
    EXPECT_EQ(pkg->HasVBAProject, !c.projects.empty());
    EXPECT_EQ(pkg->VBAMacros.has_value(), !c.projects.empty());
    // Past this line there is at least one project, which the subtraction in the last check needs:
    // the size is unsigned and would wrap round at zero.
    if (c.projects.empty() || !pkg->VBAMacros) continue;
    // Every project part's code: the first part's project by its own path,
    // the others' by the part's name and the path.
    size_t autoOpen = 0, keyedByPart = 0;
    for (const auto& [project, modules] : *pkg->VBAMacros) {
      for (const olefile::VBAMODULE& m : modules)
        if (common::Contains(common::ToLower(m.Code), "sub autoopen()")) ++autoOpen;
      // Starts at 1 because the first part's project keeps its own path as its key. The copies
      // share that inner path, so the part's name in front is what tells them apart.
      for (size_t i = 1; i < c.projects.size(); ++i)
        if (common::StartsWith(project, c.projects[i] + ":")) ++keyedByPart;
    }
    // With two project parts this expects AutoOpen twice and one key with a part's name in front;
    // with one part, once and none.
    EXPECT_EQ(autoOpen, c.projects.size());
    EXPECT_EQ(keyedByPart, c.projects.size() - 1);
  }
}

// Files written by real programs, where the tests above use assembled ones. The rows include a
// .docm and an .xlsm without a VBA project: the answer has to come from the parts, not from the
// file's extension.
TEST(OpenXmlReader, DocumentsWrittenByOfficeAndLibreOffice) {
  // Declared before the table, because the last row is made in this directory.
  t::TempDir dir;
  struct Case {
    std::string path;
    std::string kind;
    bool vba;
  } cases[] = {
      {t::SourcePath("sifter/ooxmlZip/testdata/libreoffice.docx"), "word", false},
      {t::SourcePath("sifter/ooxmlZip/testdata/libreoffice.xlsx"), "xl", false},
      {t::SourcePath("sifter/ooxmlZip/testdata/libreoffice.pptx"), "ppt", false},
      {t::OpenXMLTestData("harmless-clean.docm"), "word", false},
      {t::OpenXMLTestData("excel4_sample_macro.xlsm"), "xl", false},
      {t::OpenXMLTestData("sample_with_external_link_to_doc.docx"), "word", false},
      {t::DecryptedExcelWorkbook(dir.path()), "xl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto pkg = InitOpenXmlFile(c.path);
    ASSERT_TRUE(pkg.ok()) << pkg.errorText();
    EXPECT_EQ(pkg->DocumentTypeName, c.kind);
    EXPECT_EQ(pkg->HasVBAProject, c.vba);
    // In these documents a project that is announced can also be read, so both members give the
    // same answer.
    EXPECT_EQ(pkg->VBAMacros.has_value(), c.vba);
    if (c.vba) {
      // The code of all projects is joined first, so the check does not depend on which project or
      // module holds the macro.
      std::string code;
      for (const auto& [p, modules] : *pkg->VBAMacros) code += olefile::MergeMacrosCode(modules);
      EXPECT_TRUE(common::Contains(common::ToLower(code), "sub auto_open()")) << code;
    }
  }
  // The encrypted original is recognised as such by its compound file, not here.
  EXPECT_FALSE(InitOpenXmlFile(t::OpenXMLTestData("autostart-encrypt-standardpassword.xlsm")).ok());
}

TEST(OpenXmlReader, ReadContentByPath) {
  t::TempDir dir;
  const std::string path = dir / "r.zip";
  // The members must lie uncompressed in the archive, since the step below looks for the text
  // "third" in the raw file. Two names differ only in case, to show which of them a search that
  // ignores case returns.
  t::BuildPackage(
      path, {"", {}, {Part("Word/A.xml", "first"), Part("word/a.xml", "second"), Part("word/b.xml", "third")}, true});
  auto zip = ooxmlZip::OpenReader(path);
  ASSERT_TRUE(zip.ok());
  // The asked name is spelled like neither member and matches both; the first in the archive wins.
  auto got = ReadContentByPath(**zip, "WORD/a.XML");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(common::AsString(common::View(*got)), "first");
  // The message for a name that is not found, though the archive does have members.
  EXPECT_EQ(ReadContentByPath(**zip, "word/c.xml").errorText(), "archive is empty");
  (*zip)->Close();

  // A member whose stored bytes were changed after the CRC was taken.
  std::string bytes = t::ReadFile(path);
  size_t at = bytes.find("third");
  // Without this check a failed search would be used as an index far outside the string.
  ASSERT_NE(at, std::string::npos);
  // One byte for another: "third" becomes "Shird". The length stays the same, so all positions in
  // the archive remain valid and only the checksum disagrees.
  bytes[at] = 'S';
  t::WriteFile(path, bytes);
  zip = ooxmlZip::OpenReader(path);
  // Opening still succeeds; the damage comes to light only when the member is read.
  ASSERT_TRUE(zip.ok());
  EXPECT_EQ(ReadContentByPath(**zip, "word/b.xml").errorText(), "zip: checksum error");
  (*zip)->Close();
}

// The record parsers go by local names: prefixes do not matter, and unknown elements, attributes
// and children are passed over without an error.
TEST(OpenXmlXml, RecordsTakeLocalNamesAndIgnoreTheRest) {
  // The second Relationship has no prefix and so lies in no namespace at all, yet it counts. Other
  // does not, although it has an Id.
  auto rels = ParseRelationships(
      "<r:Relationships xmlns:r=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<r:Relationship Id=\"rId1\" Type=\"t1\" Target=\"a.xml\" Extra=\"z\"/>"
      "<Other Id=\"no\"/>"
      "<Relationship Id=\"rId2\" Type=\"t2\" Target=\"http://x/\" TargetMode=\"External\"><child/></Relationship>"
      "</r:Relationships>");
  ASSERT_TRUE(rels.ok()) << rels.errorText();
  ASSERT_EQ(rels->Relationships.size(), 2u);
  EXPECT_EQ(rels->Relationships[0].Id, "rId1");
  // A missing attribute leaves an empty string, so an absent TargetMode is not turned into a
  // default value.
  EXPECT_EQ(rels->Relationships[0].TargetMode, "");
  EXPECT_EQ(rels->Relationships[1].Target, "http://x/");
  EXPECT_EQ(rels->Relationships[1].TargetMode, "External");

  auto names = ParseDefinedNames(
      "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">Sheet1!$A$1:&lt;B&gt;"
      "<![CDATA[&x]]></definedName></definedNames>");
  ASSERT_TRUE(names.ok()) << names.errorText();
  ASSERT_EQ(names->DefinedNames.size(), 1u);
  EXPECT_EQ(names->DefinedNames[0].Name, "_xlnm.Print_Area");
  // The value is all character data joined in order: the plain text, then &lt;B&gt; decoded to
  // <B>, then the CDATA section, whose & stands for itself.
  EXPECT_EQ(names->DefinedNames[0].Value, "Sheet1!$A$1:<B>&x");
  // All attributes are kept in document order, including name, which has its own field too; so
  // localSheetId is at index 1.
  ASSERT_EQ(names->DefinedNames[0].Attrs.size(), 2u);
  EXPECT_EQ(names->DefinedNames[0].Attrs[1].Name, "localSheetId");

  SHEETS sheets;
  // An error converts to true, so ASSERT_FALSE means success. The prefix of r:id is declared
  // nowhere in this text, and the attribute must still arrive as Rid.
  ASSERT_FALSE(ParseXMLTag(
      "<workbook><sheets><sheet name=\"M\" sheetId=\"2\" state=\"hidden\" r:id=\"rId7\"/></sheets></workbook>",
      "<sheets>", "</sheets>", sheets));
  ASSERT_EQ(sheets.Sheets.size(), 1u);
  EXPECT_EQ(sheets.Sheets[0].Rid, "rId7");
  EXPECT_EQ(sheets.Sheets[0].State, "hidden");

  DEFINEDNAMES dn;
  // The two failures name the tag that is missing: here the opening tag is present and the end is
  // not, in the next call it is the other way round.
  EXPECT_EQ(
      ParseXMLTag("<definedNames><definedName name=\"a\">x</definedName>", "<definedNames>", "</definedNames>", dn)
          .text(),
      "Tag: </definedNames> not found");
  EXPECT_EQ(ParseXMLTag("</definedNames>", "<definedNames>", "</definedNames>", dn).text(),
            "Tag: <definedNames> not found");

  // The strict namespace is accepted for external links, and with a prefix on every element.
  auto dde =
      ParseDDELink("<x:externalLink xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><x:ddeLink "
                   "ddeService=\"cmd\" ddeTopic=\"/c calc\"/></x:externalLink>");
  ASSERT_TRUE(dde.ok());
  EXPECT_EQ(dde->DdeLink.DdeService, "cmd");
  EXPECT_EQ(dde->DdeLink.DdeTopic, "/c calc");
}

TEST(OpenXmlXml, HostileXmlStaysInsideThePart) {
  t::TempDir dir;
  // The file really exists, so a parser that followed the external entity would find something to
  // read.
  t::WriteFile(dir / "secret.txt", std::string("SECRET-CONTENT"));
  const std::string ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  // An external entity and an entity bomb: the part is refused, as no
  // reading could take it without expanding them.
  auto rels =
      ParseRelationships("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM \"file://" + dir.path() +
                         "/secret.txt\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                         "<Relationships xmlns=\"" +
                         ns + "\"><Relationship Id=\"&xxe;\" Target=\"&b;\"/></Relationships>");
  // The declaration alone is enough for the refusal; no record is returned with the entities left
  // out.
  EXPECT_EQ(rels.errorText(), "a document type declaration is not read");
  // Nor is it read by the streaming reader.
  auto dde = ParseDDELink("<!DOCTYPE r [<!ENTITY a \"powershell\">]><externalLink "
                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><ddeLink "
                          "ddeService=\"&a;\"/></externalLink>");
  EXPECT_EQ(dde.errorText(), "a document type declaration is not read");

  // Nesting far deeper than any stack could follow by recursion.
  std::string deep = "<Relationships xmlns=\"" + ns + "\">";
  // As many end tags as start tags, since an unbalanced text would be refused for that reason and
  // prove nothing about depth.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  deep += "</Relationships>";
  auto parsed = ParseRelationships(deep);
  // Depth alone is no error: the 200,000 unknown elements are passed over, and the list is simply
  // empty.
  ASSERT_TRUE(parsed.ok()) << parsed.errorText();
  EXPECT_TRUE(parsed->Relationships.empty());

  // Empty input is an error and not an empty list of relationships.
  EXPECT_FALSE(ParseRelationships("").ok());
  // The length has to be given because the text holds zero bytes: as a plain C string it would end
  // after three. The six bytes are a UTF-16 byte order mark and the start of a tag that never
  // ends.
  EXPECT_FALSE(ParseRelationships(std::string("\xff\xfe<\0R\0", 6)).ok());
}

// As a URI is resolved: each escape once, and a "%" that is no escape as it
// is.
TEST(OpenXmlXml, PercentDecoded) {
  // One pass from left to right: in %2568ttp the %25 becomes "%", and the 68 behind it is not
  // taken for a new escape. In %%41 the first "%" has no two hex digits after it and stays, while
  // %41 becomes A. An escape cut off by the end of the text stays too.
  const std::pair<const char*, const char*> cases[] = {
      {"%73cript:%68ttp%3A//x/a.sct", "script:http://x/a.sct"}, {"a%2fb%2F", "a/b/"}, {"%2568ttp", "%68ttp"},
      {"100%", "100%"}, {"%4", "%4"}, {"%G1%1G", "%G1%1G"}, {"%%41", "%A"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecoded(in), out) << in;
}

// The apostrophe stays as it is, so the result fits text and attributes in double quotes, not in
// single ones. Each character is escaped once: "<" must give &lt; and not &amp;lt;.
TEST(OpenXmlXml, EscapeXML) { EXPECT_EQ(EscapeXML("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f"); }

}  // namespace
}  // namespace sifter::openxml
