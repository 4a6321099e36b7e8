// The package writer and the macro removal, with Python's zipfile as the
// oracle of what a written package holds and LibreOffice as the oracle that
// a cleaned document still opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "openxml/openxml.h"
#include "tests/package_builder.h"

namespace sifter::openxml {
namespace {

namespace t = sifter::testing;
using t::ContentTypesWith;
using t::Override;
using t::Part;
using t::Rel;
using t::RelationshipsWith;

// The empty output path leaves OutFile unset, so these writers are read back through SaveToBuffer
// unless a test sets OutFile itself. A failed open is recorded with EXPECT, because gtest's ASSERT
// macros cannot be used in a function that returns a value. The caller then gets null and has to
// stop with ASSERT_TRUE before it uses the writer.
std::unique_ptr<OOXML_WRITER> writerFor(const std::string& path) {
  auto w = InitWriterOpenXMLFile(path, "");
  EXPECT_TRUE(w.ok()) << w.errorText();
  return w ? std::move(*w) : nullptr;
}

// The new package in a file, for the oracles.
std::string saved(OOXML_WRITER& w, const std::string& path) {
  // SaveToBuffer writes no file and leaves the writer's Reader open, so the source can still be
  // read afterwards. When it fails nothing is written here, yet the path is returned all the same:
  // later checks on that path then fail too, after the error text recorded here.
  auto bytes = w.SaveToBuffer();
  EXPECT_TRUE(bytes.ok()) << bytes.errorText();
  if (bytes) t::WriteFile(path, *bytes);
  return path;
}

// Packages worth starting the fuzz target from.
void keepAsFixture(const std::string& path, const std::string& name) {
  // The callers pass fixed names, so a helper that runs several times in one test run aims at the
  // same fixture file each time.
  const std::string dir = t::BinaryDir() + "/fixtures/openxml";
  t::MakeDirs(dir);
  t::CopyFile(path, dir + "/" + name);
}

// Maps each file member's name to its digest, leaving out the folder entries, since the writer
// emits none and a source may hold some. A map has no order and holds a name once, so tests that
// care about order or repeated entries use names() instead. Both flags are optional outputs that
// describe the same listing.
std::map<std::string, std::string> digests(const std::string& path, bool* allDeflated = nullptr,
                                           bool* anyDir = nullptr) {
  std::map<std::string, std::string> m;
  // The flags start at the answer for an empty listing and are flipped by the first entry that
  // contradicts it. Folder entries are skipped before the method check, so a stored folder does
  // not clear allDeflated.
  if (allDeflated) *allDeflated = true;
  if (anyDir) *anyDir = false;
  for (const t::PkgListing& l : t::ListPackage(path)) {
    if (l.dir) {
      if (anyDir) *anyDir = true;
      continue;
    }
    // Method 8 is deflate in the ZIP format; a stored member has method 0 and clears the flag.
    if (allDeflated && l.method != 8) *allDeflated = false;
    m[l.name] = l.sha256;
  }
  return m;
}

// The relationships of a part as "Id Type Target TargetMode" lines, in order.
std::vector<std::string> relationshipsOf(const std::string& stored) {
  // The part is decoded before it is parsed because a relationships part may be UTF-16, as one of
  // the cases below is. If decoding fails the stored bytes are parsed as they are, so that the
  // failure message can show them.
  auto text = DecodeXmlPart(common::View(stored));
  EXPECT_TRUE(text.ok()) << text.errorText();
  const std::string xml = text ? text->Text : stored;
  auto rels = ParseRelationships(xml);
  EXPECT_TRUE(rels.ok()) << rels.errorText() << "\n" << xml;
  std::vector<std::string> out;
  // After a failed parse the list stays empty. Two unreadable parts would therefore compare equal,
  // but the expectation above has already failed the test by then.
  if (rels)
    for (const TAG_RELATIONSHIP& r : rels->Relationships)
      out.push_back(r.Id + " " + r.Type + " " + r.Target + " " + r.TargetMode);
  return out;
}

// Lists the entries in the package's own order, folders and repeated names included, so a
// comparison with it also catches a moved or doubled member.
std::vector<std::string> names(const std::string& path) {
  std::vector<std::string> n;
  for (const t::PkgListing& l : t::ListPackage(path)) n.push_back(l.name);
  return n;
}

// With no part given new data, WriteData takes the raw copy for stored and deflated members. The
// compression method comes from the source's header in that case, so the method check below also
// says something about the source.
TEST(OpenXmlWriter, UnchangedPackageKeepsEveryFileMember) {
  // Word wrote this one with folder entries and mixed times.
  const std::string source = t::OpenXMLTestData("sample_with_external_link_to_doc.docx");
  t::TempDir dir;
  auto w = writerFor(source);
  ASSERT_TRUE(w);
  // Both flags start at the value the test does not want, so a digests() call that failed to set
  // them would fail the expectations below.
  bool deflated = false, anyDir = true;
  auto out = digests(saved(*w, dir / "same.docx"), &deflated, &anyDir);
  EXPECT_EQ(out, digests(source));
  EXPECT_TRUE(deflated);
  EXPECT_FALSE(anyDir);
  // In the source's order, folders left out.
  std::vector<std::string> want;
  // The expected order comes from the source's listing because the writer fills its part list from
  // the source's directory in order. It takes up only the names the parse lists, which is how the
  // folder entries drop out.
  for (const t::PkgListing& l : t::ListPackage(source))
    if (!l.dir) want.push_back(l.name);
  EXPECT_EQ(names(dir / "same.docx"), want);
  EXPECT_NE(t::LibreOfficeText(dir / "same.docx", "txt:Text"), "");
}

// The operations change only the list of parts; the source is consulted when the package is saved.
// The calls build on one another: the second update of docProps/app.xml fails because the deletion
// came before it, and the rejected addition must leave the earlier update of the styles in place.
TEST(OpenXmlWriter, PartListOperations) {
  t::TempDir dir;
  const std::string src = dir / "src.docx";
  t::BuildPackage(src, {"",
                        {},
                        {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
                         Part("word/document.xml", t::WordDocument(t::WordParagraph("Body"))),
                         Part("word/styles.xml", "<styles/>"), Part("docProps/app.xml", "<app/>")}});
  auto bytesOf = [](const std::string& s) { return common::Bytes(s.begin(), s.end()); };

  auto w = writerFor(src);
  ASSERT_TRUE(w);
  // An Error is true when something failed, so EXPECT_FALSE means success. The update finds its
  // part without regard to letter case and replaces only the data: the part keeps the name
  // word/styles.xml, as the listing below shows.
  EXPECT_FALSE(w->UpdateFile({"WORD/STYLES.XML", bytesOf("<styles new=\"1\"/>")}));
  // Deletion compares names exactly, unlike the update above, so a name in another letter case
  // removes nothing and reports the name as it was asked for.
  EXPECT_EQ(w->DeleteFile("Docprops/App.xml").text(), "Delete failed. Docprops/App.xml not exist");
  EXPECT_FALSE(w->UpdateFile({"word/document.xml", {}}));  // empty: the source's bytes
  EXPECT_FALSE(w->DeleteFile("docProps/app.xml"));
  // The update looks in the list of parts and not in the source. A deleted part is therefore
  // unknown to it, although the source package still holds the member.
  EXPECT_EQ(w->UpdateFile({"docProps/app.xml", bytesOf("<app/>")}).text(), "update failed. docProps/app.xml not exist");
  // A new part goes to the end of the list and so to the end of the package. Its name is not in
  // the source, so its bytes can come only from the data given here.
  EXPECT_FALSE(w->AddFile({"custom/new.xml", bytesOf("<new/>")}));
  EXPECT_EQ(w->AddFile({"word/styles.xml", bytesOf("<dup/>")}).text(),
            "add file failed. file is exist:word/styles.xml");

  const std::string out = saved(*w, dir / "out.docx");
  // The source's order with the deleted part taken out and the added one last: four parts, less
  // one, plus one. The refused duplicate of word/styles.xml must not show up as a fifth entry.
  EXPECT_EQ(names(out), (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "word/styles.xml",
                                                  "custom/new.xml"}));
  EXPECT_EQ(t::ReadPart(out, "word/styles.xml"), "<styles new=\"1\"/>");
  EXPECT_EQ(t::ReadPart(out, "word/document.xml"), t::WordDocument(t::WordParagraph("Body")));
  EXPECT_EQ(t::ReadPart(out, "custom/new.xml"), "<new/>");
}

// The writer remembers each source member by its exact name: word/document.xml is member 1 and
// word/Document.xml member 2, counted from 0. A lookup that ignored letter case would give both
// parts the bytes of the first one found.
TEST(OpenXmlWriter, NamesThatDifferOnlyInCaseKeepTheirOwnBytes) {
  t::TempDir dir;
  const std::string src = dir / "case.docx";
  t::BuildPackage(src, {"",
                        {},
                        {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
                         Part("word/document.xml", "<a/>"), Part("word/Document.xml", "<b/>")}});
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  const std::string out = saved(*w, dir / "out.docx");
  EXPECT_EQ(t::ReadPart(out, "word/document.xml"), "<a/>");
  EXPECT_EQ(t::ReadPart(out, "word/Document.xml"), "<b/>");
}

// Two kinds of damage with different outcomes: altered bytes under an old checksum are carried
// over by the raw copy, while bytes that are missing make the write fail. An open that fails is
// checked at the end.
TEST(OpenXmlWriter, FailuresOfTheSourceFailTheWrite) {
  t::TempDir dir;
  const std::string src = dir / "bad.docx";
  t::BuildPackage(src, {"",
                        {},
                        {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
                         Part("word/document.xml", "<document-body/>")},
                        true});
  std::string bytes = t::ReadFile(src);
  // The search works because the part lies uncompressed in the package. Only the letter after the
  // opening bracket changes, from d to D, so the sizes still hold while the recorded CRC no longer
  // fits the content.
  bytes[bytes.find("<document-body/>") + 1] = 'D';
  t::WriteFile(src, bytes);
  {
    // A part that stays is copied as it lies in the source, damage and
    // all: nothing is inflated, so its checksum is not looked at, and the
    // copy fails the same check.
    auto w = writerFor(src);
    // Opening the package must succeed in spite of the bad checksum; otherwise the copy under test
    // would not be reached.
    ASSERT_TRUE(w);
    const std::string out = saved(*w, dir / "copy.docx");
    // The altered text is looked for in the raw bytes of the new package. Finding it there shows
    // that the member was copied in its stored form, with the change still in it.
    EXPECT_NE(t::ReadFile(out).find("<Document-body/>"), std::string::npos);
    std::string bad;
    t::Run(t::Python() + " -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
               t::ShellQuote(out),
           &bad);
    // Python's testzip gives the name of the first member whose CRC does not match, or None when
    // all match. The name here shows that the copied header kept the old CRC and was not given one
    // that fits the altered bytes; the line break comes from print.
    EXPECT_EQ(bad, "word/document.xml\n");
  }
  {
    // A source cut short after it was opened: the copy cannot be had whole.
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    // The file is cut only after the writer has read its directory, so the list of parts is
    // complete. Of the 16 bytes of the document part 4 are left, and the copy runs out of data in
    // the middle of the member.
    ASSERT_EQ(::truncate(src.c_str(), off_t(bytes.find("<Document-body/>") + 4)), 0);
    EXPECT_FALSE(w->SaveToBuffer().ok());
  }

  // The text of the failed open comes through the writer's factory unchanged, with the path and
  // the system's message in it.
  EXPECT_EQ(InitWriterOpenXMLFile(dir / "missing.docx", "").errorText(),
            "open " + dir.path() + "/missing.docx: No such file or directory");
}

// The output is the file the parts are read from. This works because SaveFile builds the complete
// package in memory and only then replaces the contents of the existing file.
TEST(OpenXmlWriter, SaveFileOverItsOwnSource) {
  t::TempDir dir;
  const std::string src = dir / "self.docx";
  t::BuildPackage(src, {"",
                        {},
                        {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
                         Part("word/document.xml", t::WordDocument(t::WordParagraph("Self")))}});
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  // The missing name is noticed before anything is written or closed, so the same writer can be
  // given a name and saved afterwards.
  EXPECT_EQ(w->SaveFile().text(), "outfile name is empty");
  w->OutFile = src;
  ASSERT_FALSE(w->UpdateFile({"word/document.xml", common::Bytes{'<', 'x', '/', '>'}}));
  ASSERT_FALSE(w->SaveFile());
  // A successful save closes and drops the source. From then on a part without data of its own has
  // nowhere to be copied from, so the writer is not meant to be saved a second time.
  EXPECT_FALSE(w->Reader);
  EXPECT_EQ(t::ReadPart(src, "word/document.xml"), "<x/>");
  // This part was given no data, so its bytes had to be read from the source before the source was
  // overwritten.
  EXPECT_EQ(t::ReadPart(src, "[Content_Types].xml"), ContentTypesWith(Override("/word/document.xml", t::WordMain())));
}

// ---------------------------------------------------------------------------
// Macro removal.

const char* kVbaProjectRel = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
// The type of the relationship that leads from the project to its data part. It stands in the
// project's own relationships part and not in the document's, so a removal has to follow the
// project's relationships to find that data part.
const char* kVbaDataRel = "http://schemas.microsoft.com/office/2006/relationships/wordVbaData";
const std::string kVbaData =
    t::XmlDecl() + "<wne:vbaSuppData xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"/>";
// Kept as a constant because it is used twice: it is inserted when the macro document is built and
// searched for, in the same spelling, after the cleaning.
const std::string kVbaDataOverride =
    "<Override PartName=\"/word/vbaData.xml\" ContentType=\"application/vnd.ms-word.vbaData+xml\"/>";

// The harmless Word document given the VBA project of a macro document as
// Word writes it; `defaultEntry` is the content-types entry of the project.
std::string macroDocx(const t::TempDir& dir, const std::string& defaultEntry, const std::string& name = "m.docm") {
  // Starting from an existing document gives the tests an exact oracle: once the macros are gone,
  // what is left must match this base again.
  const std::string base = t::OpenXMLTestData("harmless-clean.docm");
  std::string ct = t::ReadPart(base, "[Content_Types].xml");
  // Each insertion looks for text the base has to contain. If it were missing, find would return
  // npos and insert would throw std::out_of_range, so a changed base document shows up here and
  // not as a puzzling result later.
  ct.insert(ct.find("<Default Extension=\"rels\""), defaultEntry);
  ct.insert(ct.find("</Types>"),
            kVbaDataOverride +
                "<Override PartName=\"/word/vbaProject.bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>");
  std::string rels = t::ReadPart(base, "word/_rels/document.xml.rels");
  // Relationship ids are unique within a part, so rId9 has to be free in the base document. If
  // another relationship is given that id, a new one must be chosen here.
  rels.insert(rels.find("</Relationships>"), Rel("rId9", kVbaProjectRel, "vbaProject.bin"));
  const std::string path = dir / name;
  // The listed members are laid over the base package: the content types and the document's
  // relationships take the place of the base's own, and three are new, namely the project, its
  // relationships part and its data part. These three are what a cleaning has to remove.
  t::BuildPackage(path,
                  {base,
                   {},
                   {Part("[Content_Types].xml", ct), Part("word/_rels/document.xml.rels", rels),
                    t::PartFromFile("word/vbaProject.bin", t::WordVBAProject()),
                    Part("word/_rels/vbaProject.bin.rels", RelationshipsWith(Rel("rId1", kVbaDataRel, "vbaData.xml"))),
                    Part("word/vbaData.xml", kVbaData)}});
  keepAsFixture(path, "macro.docm");
  return path;
}

// The base document serves as the expected result. Parts that were not edited must match it byte
// for byte by digest, while the two edited ones are compared by what they say, since their text
// may be laid out differently.
TEST(OpenXmlMacros, WordLosesItsProjectAndNothingElse) {
  t::TempDir dir;
  const std::string base = t::OpenXMLTestData("harmless-clean.docm");
  const std::string docm = macroDocx(dir, t::VBAProjectDefault());
  auto w = writerFor(docm);
  ASSERT_TRUE(w);
  ASSERT_FALSE(DocxCleanAllMacros(*w));
  const std::string out = saved(*w, dir / "clean.docm");

  std::map<std::string, std::string> got = digests(out), want = digests(base);
  // Everything but the two edited parts is the harmless document's own.
  for (const char* edited : {"[Content_Types].xml", "word/_rels/document.xml.rels"}) {
    // Erasing a missing key does nothing and reports nothing, so the presence of the edited parts
    // is asserted first. Without that, an output that had lost its content types could still equal
    // the expected map.
    ASSERT_TRUE(got.count(edited));
    got.erase(edited);
    want.erase(edited);
  }
  // Equality works in both directions: a leftover project part would be an extra key, and a lost
  // or altered document part a missing or different one.
  EXPECT_EQ(got, want);
  const std::string ct = t::ReadPart(out, "[Content_Types].xml");
  EXPECT_FALSE(common::Contains(ct, t::VBAProjectDefault()));
  EXPECT_FALSE(common::Contains(ct, kVbaDataOverride));
  // No entry names a part that is gone; every other entry stays.
  EXPECT_FALSE(common::Contains(ct, "<Override PartName=\"/word/vbaProject.bin\""));
  // Counting the parsed entries complements the text searches above. One default and two overrides
  // were added to the base, so equal counts mean that those went and that no entry of the base
  // went with them.
  auto types = ParseContentTypes(ct), baseTypes = ParseContentTypes(t::ReadPart(base, "[Content_Types].xml"));
  ASSERT_TRUE(types.ok() && baseTypes.ok());
  EXPECT_EQ(types->Defaults.size(), baseTypes->Defaults.size());
  EXPECT_EQ(types->Overrides.size(), baseTypes->Overrides.size());
  EXPECT_EQ(relationshipsOf(t::ReadPart(out, "word/_rels/document.xml.rels")),
            relationshipsOf(t::ReadPart(base, "word/_rels/document.xml.rels")));

  // The output is parsed anew from the file, so the answer comes from the saved package and not
  // from state left in the writer.
  auto pkg = InitOpenXmlFile(out);
  ASSERT_TRUE(pkg.ok());
  EXPECT_FALSE(pkg->HasVBAProject);
  EXPECT_TRUE(common::Contains(t::LibreOfficeText(out, "txt:Text"), "This is a harmless test document."));
}

// The entry is matched by what it says and not by one fixed spelling. The cases vary letter case,
// in the element and attribute names as well as in the values, then the order of the attributes
// and the kind of quotes.
TEST(OpenXmlMacros, TheDefaultEntryGoesHoweverItIsWritten) {
  struct Case {
    const char* what;
    std::string entry;
  } cases[] = {
      {"other letter case", "<default extension=\"BIN\" contenttype=\"application/VND.ms-office.vbaProject\"/>"},
      {"attributes in another order",
       "<Default ContentType=\"application/vnd.ms-office.vbaProject\" Extension=\"bin\"/>"},
      {"single quotes", "<Default Extension='bin' ContentType='application/vnd.ms-office.vbaProject'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    auto w = writerFor(macroDocx(dir, c.entry));
    ASSERT_TRUE(w);
    ASSERT_FALSE(DocxCleanAllMacros(*w));
    const std::string out = saved(*w, dir / "clean.docm");
    // The text is lowered before the search because the cases spell the entry differently. The
    // project's override holds the same word, so this one check covers the default and the
    // override.
    EXPECT_FALSE(common::Contains(common::ToLower(t::ReadPart(out, "[Content_Types].xml")), "vbaproject"));
    // The 11 parts are those of the base document: the project, its relationships part and its
    // data part are gone, and nothing else is.
    EXPECT_EQ(names(out).size(), 11u);
  }
}

// A part of the ".bin" extension that stays (an embedded object) keeps
// the content type it takes from the "bin" default.
TEST(OpenXmlMacros, TheDefaultEntryStaysWhileAnotherPartNeedsIt) {
  t::TempDir dir;
  // The project has an override of its own, while oleObject1.bin has none and depends on the
  // default for its extension. Removing the default would leave the embedded object without a
  // content type.
  const std::string ct =
      ContentTypesWith(t::VBAProjectDefault() + Override("/word/document.xml", t::WordMain()) +
                       Override("/word/vbaProject.bin", "application/vnd.ms-office.vbaProject"));
  const std::string src = dir / "embedded.docm";
  t::BuildPackage(src, {"",
                        {},
                        {Part("[Content_Types].xml", ct), Part("word/document.xml", t::WordDocument("")),
                         Part("word/_rels/document.xml.rels", RelationshipsWith(Rel("rId1", kVbaProjectRel, "vbaProject.bin"))),
                         t::PartFromFile("word/vbaProject.bin", t::WordVBAProject()),
                         Part("word/embeddings/oleObject1.bin", "an embedded object")}});
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  ASSERT_FALSE(DocxCleanAllMacros(*w));
  const std::string out = t::ReadPart(saved(*w, dir / "out.docm"), "[Content_Types].xml");
  EXPECT_TRUE(common::Contains(out, t::VBAProjectDefault())) << out;
  EXPECT_FALSE(common::Contains(out, "/word/vbaProject.bin")) << out;
}

// However the relationships part is laid out, the project's relationship
// goes and every other one stays as it was.
TEST(OpenXmlMacros, TheProjectsRelationshipGoesWhateverTheLayout) {
  const char* kStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
  const std::string styles = Rel("rId2", kStyles, "styles.xml");
  // The target ends in the project's file name but is external, so it names no part of the
  // package. A removal that looked only at the end of the target would take this link out as well.
  const std::string link = Rel("rId3", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
                               "http://example.com/vbaProject.bin", "External");
  // In every case the project's relationship has the id rId1 and the others have different ids;
  // the expected list below is built on that.
  const std::string vba = Rel("rId1", kVbaProjectRel, "vbaProject.bin");
  const std::string kLink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  struct Case {
    const char* what;
    // The text between the root tags of the document's relationships part. Targets are relative to
    // the folder of the document: from word/, the target ../word/./vbaProject.bin goes up one
    // level, down into word again, and ends at word/vbaProject.bin, the same part the plain and
    // the absolute form name.
    std::string body;
  } cases[] = {
      {"alone, indented", "\n  " + vba + "\n"},
      {"last, after a line break", styles + "\n" + vba},
      {"first, before a line break", vba + "\n" + styles},
      {"between two, indented with CR LF", "\r\n  " + styles + "\r\n  " + vba + "\r\n  " + link + "\r\n"},
      {"an absolute target", styles + Rel("rId1", kVbaProjectRel, "/word/vbaProject.bin")},
      {"a target through ..", styles + Rel("rId1", kVbaProjectRel, "../word/./vbaProject.bin")},
      {"attributes in another order, single quotes",
       styles + "<Relationship Target='vbaProject.bin' Id='rId1' Type='" + std::string(kVbaProjectRel) + "'/>"},
      {"an end tag of its own", styles + "<Relationship Id=\"rId1\" Type=\"" + std::string(kVbaProjectRel) +
                                    "\" Target=\"vbaProject.bin\"></Relationship>"},
      {"among web links whose targets hold escaped and referenced characters",
       Rel("rId4", kLink, "https://example.com/a?b=1&amp;c=&lt;2&gt;&amp;amp;d=&quot;q&quot;&amp;lt;", "External") + vba +
           Rel("rId5", kLink, "https://example.com/&#x26;&#233;t&#xE9;'s", "External") +
           "<Relationship TargetMode='External' Target='mailto:a@example.com?subject=&quot;x&quot;' Type='" + kLink +
           "' Id='rId6'/>" + styles},
      {"prefixed elements and attributes in a namespace of their own",
       "<r:Relationship xmlns:r=\"" + std::string(kNamespaceRelationships) + "\" r:Id=\"rId4\" r:Type=\"" + kLink +
           "\" r:Target=\"https://example.com/x\" r:TargetMode=\"External\"/>" + vba + styles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    const std::string ct = ContentTypesWith(t::VBAProjectDefault() + Override("/word/document.xml", t::WordMain()));
    const std::string rels = RelationshipsWith(c.body);
    const std::string src = dir / "ws.docm";
    t::BuildPackage(
        src, {"",
              {},
              {Part("[Content_Types].xml", ct), Part("word/document.xml", t::WordDocument("")),
               Part("word/_rels/document.xml.rels", rels), t::PartFromFile("word/vbaProject.bin", t::WordVBAProject())}});
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    ASSERT_FALSE(DocxCleanAllMacros(*w));
    const std::string out = saved(*w, dir / "out.docm");
    std::vector<std::string> want;
    // The expectation is the input's own list without the project's line. The space belongs to the
    // prefix: each line starts with the id and a space, so an id such as rId10 would not be
    // dropped by mistake. Both lists go through the same parser, so escaped characters in the web
    // links are compared by value.
    for (const std::string& id : relationshipsOf(rels))
      if (!common::StartsWith(id, "rId1 ")) want.push_back(id);
    EXPECT_EQ(relationshipsOf(t::ReadPart(out, "word/_rels/document.xml.rels")), want);
    // The relationships part stays even in the case where the project's relationship was its only
    // one, leaving a root element without children.
    EXPECT_EQ(names(out),
              (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "word/_rels/document.xml.rels"}));
  }
}

// Relationships to the project from any part of the package go with it:
// the package's own, a settings part's, a worksheet's; a project that only
// a relationship names, under a name of its own, goes too. zipfile (through
// clean_facts.py) finds no relationship to a part that is gone.
TEST(OpenXmlMacros, NoRelationshipIsLeftToARemovedPart) {
  const char* kSettings = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
  const char* kSheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
  const char* kOffice = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  const char* kLink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  // An ASCII text in UTF-16 (little-endian), after its byte order mark.
  auto utf16 = [](const std::string& ascii) {
    // The two bytes are the little-endian byte order mark. The case that uses this first cuts off
    // the declaration RelationshipsWith puts in front and supplies one that says UTF-16, so the
    // declared and the actual encoding agree.
    std::string out = "\xFF\xFE";
    // Each ASCII character becomes two bytes, the low one first: R, 0x52, turns into 52 00. The
    // braces build a string of exactly two characters, so the zero byte is kept and does not end
    // the text.
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* what;
    // Picks the main part and its content type, the file extension, and which of the two removals
    // runs.
    bool workbook;
    std::string project;  // where the project lies
    // Added to the content types, the main part and the project, which the loop supplies. The
    // targets reach the project in different ways: ../vbaProject.bin from xl/worksheets/ is
    // xl/vbaProject.bin, and in vba&#80;roject&#x2E;bin the references stand for P and the full
    // stop, so a plain search of the bytes would not find the name.
    std::vector<t::PkgMember> parts;
    // An exact list and not a minimum. It also names relationships parts whose only relationship
    // led to the project: these are emptied but stay in the package.
    std::vector<std::string> keptParts;  // besides the content types
  } cases[] = {
      {"Word: from the package, the settings and the document",
       false,
       "word/vbaProject.bin",
       {Part("_rels/.rels", RelationshipsWith(Rel("rId1", kOffice, "word/document.xml") +
                                              Rel("rId2", kVbaProjectRel, "/word/vbaProject.bin"))),
        Part("word/_rels/document.xml.rels",
             RelationshipsWith(Rel("rId1", kSettings, "settings.xml") + Rel("rId9", kVbaProjectRel, "vbaProject.bin"))),
        Part("word/settings.xml", "<w:settings xmlns:w=\"x\"/>"),
        Part("word/_rels/settings.xml.rels", RelationshipsWith(Rel("rId7", kVbaProjectRel, "vbaProject.bin")))},
       {"_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/settings.xml",
        "word/_rels/settings.xml.rels"}},
      {"Word: the settings' relationships in UTF-16",
       false,
       "word/vbaProject.bin",
       {Part("_rels/.rels", RelationshipsWith(Rel("rId1", kOffice, "word/document.xml"))),
        Part("word/_rels/document.xml.rels",
             RelationshipsWith(Rel("rId1", kSettings, "settings.xml") + Rel("rId9", kVbaProjectRel, "vbaProject.bin"))),
        Part("word/settings.xml", "<w:settings xmlns:w=\"x\"/>"),
        Part("word/_rels/settings.xml.rels",
             utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                   RelationshipsWith(Rel("rId6", kLink, "https://example.com/", "External") +
                                     Rel("rId7", kVbaProjectRel, "vbaProject.bin"))
                       .substr(t::XmlDecl().size())))},
       {"_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/settings.xml",
        "word/_rels/settings.xml.rels"}},
      {"Word: the settings' relationships name the project through character references",
       false,
       "word/vbaProject.bin",
       {Part("_rels/.rels", RelationshipsWith(Rel("rId1", kOffice, "word/document.xml"))),
        Part("word/_rels/document.xml.rels",
             RelationshipsWith(Rel("rId1", kSettings, "settings.xml") + Rel("rId9", kVbaProjectRel, "vbaProject.bin"))),
        Part("word/settings.xml", "<w:settings xmlns:w=\"x\"/>"),
        Part("word/_rels/settings.xml.rels",
             RelationshipsWith(Rel("rId6", kLink, "https://example.com/", "External") +
                               Rel("rId7", kVbaProjectRel, "vba&#80;roject&#x2E;bin")))},
       {"_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/settings.xml",
        "word/_rels/settings.xml.rels"}},
      {"Word: a project under a name of its own, in other letter case",
       false,
       "word/Macros/Project.BIN",
       {Part("_rels/.rels", RelationshipsWith(Rel("rId1", kOffice, "word/document.xml"))),
        Part("word/_rels/document.xml.rels", RelationshipsWith(Rel("rId9", kVbaProjectRel, "macros/project.bin")))},
       {"_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels"}},
      {"Excel: from the package, the workbook and a worksheet",
       true,
       "xl/vbaProject.bin",
       {Part("_rels/.rels", RelationshipsWith(Rel("rId1", kOffice, "xl/workbook.xml") +
                                              Rel("rId2", kVbaProjectRel, "xl/vbaProject.bin"))),
        Part("xl/_rels/workbook.xml.rels",
             RelationshipsWith(Rel("rId1", kSheet, "worksheets/sheet1.xml") + Rel("rId9", kVbaProjectRel, "vbaProject.bin"))),
        Part("xl/worksheets/sheet1.xml", "<worksheet/>"),
        Part("xl/worksheets/_rels/sheet1.xml.rels", RelationshipsWith(Rel("rId3", kVbaProjectRel, "../vbaProject.bin")))},
       {"_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
        "xl/worksheets/_rels/sheet1.xml.rels"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    const std::string main = c.workbook ? "xl/workbook.xml" : "word/document.xml";
    std::vector<t::PkgMember> parts = {
        Part("[Content_Types].xml",
             ContentTypesWith(t::VBAProjectDefault() + Override("/" + main, c.workbook ? t::ExcelMain() : t::WordMain()))),
        Part(main, c.workbook ? "<workbook/>" : t::WordDocument(""))};
    parts.insert(parts.end(), c.parts.begin(), c.parts.end());
    parts.push_back(t::PartFromFile(c.project, t::WordVBAProject()));
    const std::string src = dir / (c.workbook ? "rels.xlsm" : "rels.docm");
    t::BuildPackage(src, {"", {}, parts});
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    ASSERT_FALSE(c.workbook ? XlsxCleanAllMacros(*w) : DocxCleanAllMacros(*w));
    const std::string out = saved(*w, dir / (c.workbook ? "out.xlsm" : "out.docm"));

    // Sets are compared because the order of the parts is not the point here. A part left behind
    // and a part lost both make them differ.
    std::set<std::string> want(c.keptParts.begin(), c.keptParts.end()), got;
    want.insert("[Content_Types].xml");
    for (const std::string& n : names(out)) got.insert(n);
    EXPECT_EQ(got, want);
    std::string facts;
    t::Run(t::Python() + " " + t::ShellQuote(t::SourcePath("sifter/tests/clean_facts.py")) + " " + t::ShellQuote(out),
           &facts);
    EXPECT_TRUE(common::Contains(facts, "\"dangling\": []")) << facts;
    EXPECT_TRUE(common::Contains(facts, "\"stale\": []")) << facts;
    // The relationships to other parts stay.
    for (const std::string& rels : c.keptParts)
      if (common::EndsWith(rels, ".rels"))
        for (const std::string& r : relationshipsOf(t::ReadPart(src, rels)))
          if (!common::Contains(r, kVbaProjectRel)) {
            // Each relationship of another type is looked up in the saved part by id, type, target
            // and mode together, so one that was kept but altered fails too. Both sides are
            // decoded first, which lets the UTF-16 part be compared even if it was written back in
            // another encoding.
            auto kept = relationshipsOf(t::ReadPart(out, rels));
            EXPECT_NE(std::find(kept.begin(), kept.end(), r), kept.end()) << rels << ": " << r;
          }
  }
}

// When the project's relationship cannot be taken out, nothing goes.
TEST(OpenXmlMacros, UnreadableRelationshipsKeepTheProject) {
  // The removal has to find out that a relationships part cannot be read before it changes the
  // list of parts. Otherwise a save after the error would give a package with some references
  // edited and others still pointing at the project.
  struct Case {
    const char* what;
    std::string rels;
    // The whole message is compared. The offset is that of the last character read: the text of
    // the first case has 14 characters, so its last one is at 13.
    std::string error;
  } cases[] = {
      {"not well-formed", "<Relationships", "XML syntax error at offset 13: Error parsing start element tag"},
      {"another root", "<Types xmlns=\"x\"/>", "expected element type <Relationships> but have <Types>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    const std::string src = dir / "broken.docm";
    t::BuildPackage(src, {"",
                          {},
                          {Part("[Content_Types].xml",
                                ContentTypesWith(t::VBAProjectDefault() + Override("/word/document.xml", t::WordMain()))),
                           Part("word/document.xml", t::WordDocument("")), Part("word/_rels/document.xml.rels", c.rels),
                           t::PartFromFile("word/vbaProject.bin", t::WordVBAProject())}});
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    EXPECT_EQ(DocxCleanAllMacros(*w).text(), c.error);
    // A part with empty data is copied from the source, so empty data throughout means that no
    // edit was left in the writer, whichever step failed.
    for (const ARCHIVE_FILE& part : w->ArchiveFiles) EXPECT_TRUE(part.data.empty()) << part.pathName;
    // The content types, the document, its relationships and the project are all still listed:
    // nothing was deleted before the error.
    EXPECT_EQ(w->ArchiveFiles.size(), 4u);
  }
  {
    // Another part's relationships name the project but cannot be read.
    t::TempDir dir;
    // Here the document's relationships are well-formed and could have been edited, but those of
    // the settings break off. The trouble in the second part must also hold back the edit of the
    // first.
    const std::string src = dir / "settings.docm";
    t::BuildPackage(
        src, {"",
              {},
              {Part("[Content_Types].xml",
                    ContentTypesWith(t::VBAProjectDefault() + Override("/word/document.xml", t::WordMain()))),
               Part("word/document.xml", t::WordDocument("")),
               Part("word/_rels/document.xml.rels", RelationshipsWith(Rel("rId9", kVbaProjectRel, "vbaProject.bin"))),
               Part("word/_rels/settings.xml.rels", "<Relationships><Relationship Target=\"vbaProject.bin\""),
               t::PartFromFile("word/vbaProject.bin", t::WordVBAProject())}});
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    // The message names the part at fault, which the error for the document's own relationships
    // above does not do. The broken text has 52 characters, hence offset 51.
    EXPECT_EQ(DocxCleanAllMacros(*w).text(),
              "relationships part word/_rels/settings.xml.rels: XML syntax error at offset 51: Error parsing "
              "start element tag");
    for (const ARCHIVE_FILE& part : w->ArchiveFiles) EXPECT_TRUE(part.data.empty()) << part.pathName;
    EXPECT_EQ(w->ArchiveFiles.size(), 5u);
  }
}

// The Excel 4.0 sample, with its macro sheet hidden, a value on its
// worksheet, and defined names of both sheets.
std::string macroSheetWorkbook(const t::TempDir& dir, const std::string& definedNames) {
  // The sample lists the macro sheet first and the worksheet second. Scoped names count sheets
  // from 0 in that order, so localSheetId 0 means Macro1 and 1 means Sheet1 in the names passed
  // in.
  const std::string base = t::OpenXMLTestData("excel4_sample_macro.xlsm");
  std::string wb = t::ReadPart(base, "xl/workbook.xml");
  wb = common::ReplaceAll(wb, "<sheet name=\"Macro1\" sheetId=\"2\" r:id=\"rId1\"/>",
                          "<sheet name=\"Macro1\" sheetId=\"2\" state=\"hidden\" r:id=\"rId1\"/>");
  wb = common::ReplaceAll(
      wb, "<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName></definedNames>",
      "<definedNames>" + definedNames + "</definedNames>");
  // The sample's worksheet is empty. A value is put in so that a cleaned workbook can be opened
  // and shown to have kept its content.
  std::string sheet = t::ReadPart(base, "xl/worksheets/sheet1.xml");
  sheet = common::ReplaceAll(
      sheet, "<sheetData/>",
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Kept value</t></is></c></row></sheetData>");
  const std::string path = dir / "x4.xlsm";
  // The macro sheet also gets a relationships part of its own, without relationships. It has to go
  // with the sheet, because it would otherwise describe a part that no longer exists.
  t::BuildPackage(path, {base,
                         {},
                         {Part("xl/workbook.xml", wb), Part("xl/worksheets/sheet1.xml", sheet),
                          Part("xl/macrosheets/_rels/sheet1.xml.rels", RelationshipsWith(""))}});
  keepAsFixture(path, "macrosheet.xlsm");
  return path;
}

TEST(OpenXmlMacros, SpreadsheetLosesItsMacroSheets) {
  t::TempDir dir;
  // Four names with different fates: one that starts a macro, one scoped to the sheet that stays,
  // one scoped to the sheet that goes, and one for the whole workbook whose comment and formula
  // hold escaped characters. After the removal Sheet1 moves from position 1 to 0, so the scope of
  // the second name must change with it.
  const std::string names =
      "<definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName>"
      "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">Sheet1!$A$1:$B$2</definedName>"
      "<definedName name=\"Local\" localSheetId=\"0\">Macro1!$A$2</definedName>"
      "<definedName name=\"Formula\" comment=\"a &amp; b\">IF(Sheet1!$A$1&lt;1,&quot;x&amp;y&quot;,0)</definedName>";
  const std::string src = macroSheetWorkbook(dir, names);
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  ASSERT_FALSE(XlsxCleanAllMacros(*w));
  const std::string out = saved(*w, dir / "clean.xlsm");

  // The local string called names hides the function of that name, so the function is called by
  // its full qualification.
  for (const std::string& n : ::sifter::openxml::names(out))
    EXPECT_FALSE(common::StartsWith(n, "xl/macrosheets/")) << n;
  const std::string ct = t::ReadPart(out, "[Content_Types].xml");
  EXPECT_FALSE(common::Contains(ct, "macrosheet"));
  EXPECT_TRUE(common::Contains(ct, "<Override PartName=\"/xl/worksheets/sheet1.xml\""));
  const std::string rels = t::ReadPart(out, "xl/_rels/workbook.xml.rels");
  EXPECT_FALSE(common::Contains(rels, "xlMacrosheet"));
  EXPECT_TRUE(common::Contains(rels, "Target=\"worksheets/sheet1.xml\""));

  const std::string wb = t::ReadPart(out, "xl/workbook.xml");
  // The whole element is compared: the hidden sheet's entry is gone and the remaining one keeps
  // its sheet id and its relationship id, although its position has changed.
  EXPECT_TRUE(common::Contains(wb, "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/></sheets>")) << wb;
  // The auto-run name and the macro sheet's own name go; the print area of
  // the remaining sheet keeps that sheet (now the first) as its scope; the
  // formula is written back well-formed.
  EXPECT_TRUE(common::Contains(
      wb,
      "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Sheet1!$A$1:$B$2</definedName>"
      "<definedName name=\"Formula\" comment=\"a &amp; b\">IF(Sheet1!$A$1&lt;1,&quot;x&amp;y&quot;,0)</definedName>"
      "</definedNames>"))
      << wb;
  // The written names are parsed again to check their values and not just their text. The escaped
  // formula must come back with a plain less-than sign, plain quotes and a single ampersand;
  // escaping it twice or not at all would give another value or a parse error.
  DEFINEDNAMES parsed;
  ASSERT_FALSE(ParseXMLTag(wb, "<definedNames>", "</definedNames>", parsed));
  ASSERT_EQ(parsed.DefinedNames.size(), 2u);
  EXPECT_EQ(parsed.DefinedNames[1].Value, "IF(Sheet1!$A$1<1,\"x&y\",0)");

  EXPECT_TRUE(common::Contains(t::LibreOfficeText(out, "csv"), "Kept value"));
}

TEST(OpenXmlMacros, OnlyAutoRunNamesGoesWithThemAll) {
  t::TempDir dir;
  const std::string src = macroSheetWorkbook(dir, "<definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName>");
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  ASSERT_FALSE(XlsxCleanAllMacros(*w));
  const std::string wb = t::ReadPart(saved(*w, dir / "clean.xlsm"), "xl/workbook.xml");
  // The search word is also the start of definedNames, so an empty container left behind would
  // fail this as well. The next check shows that cutting the container out did not take the
  // calculation settings with it.
  EXPECT_FALSE(common::Contains(wb, "definedName")) << wb;
  EXPECT_TRUE(common::Contains(wb, "<calcPr"));
}

// The shape Excel starts in the wild: a very hidden macro sheet among the
// worksheets, known by its relationship's type, started by a name with a
// suffix through a quoted reference; the sheet and its name go together.
TEST(OpenXmlMacros, AVeryHiddenMacroSheetGoesWithItsQuotedName) {
  t::TempDir dir;
  const std::string src = dir / "campaign.xlsm";
  const std::string base = t::OpenXMLTestData("excel4_sample_macro.xlsm");
  // The sheet's name holds an apostrophe and an exclamation mark. In the reference the name is
  // quoted and its apostrophe doubled, so the mark that ends the sheet name is the one after the
  // closing quote; splitting at the first exclamation mark would give a sheet that does not exist.
  t::BuildMacroSheetWorkbook(
      src, {"veryHidden", "_xlnm.Auto_openhQXpu", "7Qq'Tfk 3u!", "'7Qq''Tfk 3u!'!$GW$49076", "worksheets/hQXpu.xml"},
      {Part("xl/worksheets/sheet1.xml",
            common::ReplaceAll(t::ReadPart(base, "xl/worksheets/sheet1.xml"), "<sheetData/>",
                               "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Kept value</t></is></c>"
                               "</row></sheetData>"))});
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  ASSERT_FALSE(XlsxCleanAllMacros(*w));
  const std::string out = saved(*w, dir / "clean.xlsm");

  const std::vector<std::string> left = ::sifter::openxml::names(out);
  // The macro sheet lies in the worksheets folder beside an ordinary sheet, so its path says
  // nothing about its kind. The two counts show that the removal told them apart.
  EXPECT_EQ(std::count(left.begin(), left.end(), "xl/worksheets/hQXpu.xml"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "xl/worksheets/sheet1.xml"), 1);
  // The part's file name would appear in its content type entry and in the workbook's relationship
  // to it. Its absence from both means that no reference outlived the part.
  EXPECT_FALSE(common::Contains(t::ReadPart(out, "[Content_Types].xml"), "hQXpu"));
  EXPECT_FALSE(common::Contains(t::ReadPart(out, "xl/_rels/workbook.xml.rels"), "hQXpu"));
  const std::string wb = t::ReadPart(out, "xl/workbook.xml");
  EXPECT_TRUE(common::Contains(wb, "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/></sheets>")) << wb;
  EXPECT_FALSE(common::Contains(wb, "definedName")) << wb;
  EXPECT_TRUE(common::Contains(t::LibreOfficeText(out, "csv"), "Kept value"));
}

// With no macro sheets to remove, the cleaning comes down to the project and the entries that
// refer to it, and the rest of the workbook should come through as it was.
TEST(OpenXmlMacros, OfficeWorkbookWithAProjectButNoMacroSheets) {
  t::TempDir dir;
  const std::string src = t::DecryptedExcelWorkbook(dir.path());
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  ASSERT_FALSE(XlsxCleanAllMacros(*w));
  const std::string out = saved(*w, dir / "clean.xlsm");
  auto got = digests(out), want = digests(src);
  EXPECT_FALSE(got.count("xl/vbaProject.bin"));
  // Exactly one part is gone. The sizes are compared before the maps are indexed below, because
  // indexing a map with a missing key would add it and change the size.
  EXPECT_EQ(got.size() + 1, want.size());
  // The workbook part is not rewritten.
  EXPECT_EQ(got["xl/workbook.xml"], want["xl/workbook.xml"]);
  const std::string rels = t::ReadPart(out, "xl/_rels/workbook.xml.rels");
  EXPECT_FALSE(common::Contains(rels, "vbaProject"));
  // The parse has to be asserted before the next line reaches into its result. The count then
  // shows that four relationships remain after the project's own was taken out.
  ASSERT_TRUE(ParseRelationships(rels).ok());
  EXPECT_EQ(ParseRelationships(rels)->Relationships.size(), 4u);
  // The project's override goes with the project; this workbook's "bin"
  // default belongs to its printer settings: it stays.
  EXPECT_FALSE(common::Contains(t::ReadPart(out, "[Content_Types].xml"), "/xl/vbaProject.bin"));
  EXPECT_TRUE(common::Contains(
      t::ReadPart(out, "[Content_Types].xml"),
      "<Default Extension=\"bin\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"));
  auto pkg = InitOpenXmlFile(out);
  ASSERT_TRUE(pkg.ok());
  EXPECT_FALSE(pkg->HasVBAProject);
  EXPECT_TRUE(common::Contains(t::LibreOfficeText(out, "csv"), "Test Calculation"));
}

// The errors come from the removal itself: opening the writer succeeds for each of these packages,
// even where the workbook part or its relationships are absent.
TEST(OpenXmlMacros, SpreadsheetFailures) {
  t::TempDir dir;
  const std::string base = t::OpenXMLTestData("excel4_sample_macro.xlsm");
  struct Case {
    const char* what;
    // Parts of the base package to leave out, while members replaces or adds parts. A part that is
    // absent gives a different error from one that is there but cannot be parsed.
    std::vector<std::string> drop;
    std::vector<t::PkgMember> members;
    std::string error;
  } cases[] = {
      {"no workbook relationships", {"xl/_rels/workbook.xml.rels"}, {}, "archive is empty"},
      {"broken workbook relationships",
       {},
       {Part("xl/_rels/workbook.xml.rels", "<Relationships")},
       "XML syntax error at offset 13: Error parsing start element tag"},
      {"no workbook part", {"xl/workbook.xml"}, {}, "archive is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its package at the same path. The writer lives inside the loop body, so its
    // destructor has closed the previous package before the file is built again.
    const std::string src = dir / "f.xlsm";
    t::BuildPackage(src, {base, c.drop, c.members});
    auto w = writerFor(src);
    ASSERT_TRUE(w);
    EXPECT_EQ(XlsxCleanAllMacros(*w).text(), c.error);
  }
}

TEST(OpenXmlMacros, RemoveWordTemplateInjection) {
  const std::string kWR =
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string kProperties =
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\"";
  t::TempDir dir;
  const char* attached = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/attachedTemplate";
  // The settings refer to the template only by the id rId1; the location itself stands in the
  // settings' relationships. Element and relationship have to go together, because an element left
  // behind would name an id that no longer exists.
  const std::string settings = t::XmlDecl() +
                               "<w:settings " + kWR + "><w:zoom w:percent=\"100\"/><w:attachedTemplate "
                               "r:id=\"rId1\"/><w:defaultTabStop/></w:settings>";
  // The document properties name the template a second time, as plain text, and are not linked to
  // the settings by any relationship, so they have to be changed separately.
  const std::string app =
      t::XmlDecl() + kProperties + ">\n<Template>http://evil.example/t.dotm</Template><Pages>1</Pages>\n</Properties>";
  const std::string src = dir / "t.docx";
  t::BuildPackage(
      src, {"",
            {},
            {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
             Part("word/document.xml", t::WordDocument(t::WordParagraph("T"))), Part("word/settings.xml", settings),
             Part("word/_rels/settings.xml.rels",
                  RelationshipsWith(Rel("rId1", attached, "http://evil.example/t.dotm", "External"))),
             Part("docProps/app.xml", app)}});
  auto w = writerFor(src);
  ASSERT_TRUE(w);
  w->DocxRemoveWordTemplateInjection();
  keepAsFixture(src, "template.docx");
  const std::string out = saved(*w, dir / "out.docx");
  // The settings' relationships part disappears as a whole, since the template was the only thing
  // in it. The other parts keep their order.
  EXPECT_EQ(names(out), (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "word/settings.xml",
                                                  "docProps/app.xml"}));
  // The expected text is the input with the one element cut out. Comparing the complete part shows
  // that its neighbours and the namespace declarations stayed as they were.
  EXPECT_EQ(t::ReadPart(out, "word/settings.xml"),
            t::XmlDecl() +
                "<w:settings " + kWR + "><w:zoom w:percent=\"100\"/><w:defaultTabStop/></w:settings>");
  // The element stays and its text becomes Normal, while the page count and the line breaks around
  // it are untouched.
  EXPECT_EQ(t::ReadPart(out, "docProps/app.xml"),
            t::XmlDecl() + kProperties + ">\n<Template>Normal</Template><Pages>1</Pages>\n</Properties>");
}

}  // namespace
}  // namespace sifter::openxml
