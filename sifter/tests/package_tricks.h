// Word macro packages with one trick of their structure each, as an attacker
// would make them by hand: the VBA project or the main document part at a
// name other than the usual one, reached the way Office reaches it (part
// names in any case, the package's relationships, content types), or a
// harmless second project beside the real one, or the content types behind
// other parts. Every row carries the verdict of its plain package; a trick
// must not change it. The native
// tests and the Win32 test of the engine DLL run the same rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/hostile_builder.h"

namespace sifter::testing {

struct PackageTrickRow {
  std::string name;
  std::function<Bytes()> make;
  std::string file;
  int status = 0;
  std::string virusName;
  // LibreOffice opens it and imports the macro; false where only Office's
  // own reading does (a relationship that names its part in another case).
  bool libreOfficeOpens = true;
};

// Code that Word runs when the document opens and that starts a program
// (the shipped rules' dropper), and code that only runs by itself (the
// auto-run heuristic's).
inline std::string AutoRunSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n    MsgBox \"Quarterly figures are ready\"\r\nEnd Sub\r\n";
}
inline std::string HarmlessSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub Totals()\r\n    Range(\"A1\").Value = 1\r\nEnd Sub\r\n";
}

namespace trickdetail {

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline const char* decl() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }

inline std::string relationships(const std::string& entries) {
  return decl() + std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
         entries + "</Relationships>";
}

inline std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

inline const char* officeDocumentType() {
  return "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
}
inline const char* vbaProjectType() { return "http://schemas.microsoft.com/office/2006/relationships/vbaProject"; }
inline const char* wordMacroMain() { return "application/vnd.ms-word.document.macroEnabled.main+xml"; }
inline const char* vbaContentType() { return "application/vnd.ms-office.vbaProject"; }

inline std::string overrideOf(const std::string& part, const std::string& type) {
  return "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
}

inline std::string contentTypes(const std::string& overrides, const std::string& defaults = "") {
  return decl() +
         std::string("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>") +
         defaults + overrides + "</Types>";
}

// A project of one module holding `code`, as Office lays it out.
inline Bytes project(const std::string& code) {
  return BuildCfb(CfbNode::Storage("Root Entry", SimpleVbaProject({{"Module1", code}})));
}

// The plain package: content types with overrides for the document and
// the project, the package's relationship to the document, the document,
// its relationship to the project, and the project.
inline std::vector<ZipPart> plainParts(const std::string& code) {
  const std::string document =
      decl() + std::string("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                           "<w:p><w:r><w:t>Quarterly figures</w:t></w:r></w:p></w:body></w:document>");
  return {{"[Content_Types].xml", text(contentTypes(overrideOf("/word/document.xml", wordMacroMain()) +
                                                    overrideOf("/word/vbaProject.bin", vbaContentType())))},
          {"_rels/.rels", text(relationships(relationship("rId1", officeDocumentType(), "word/document.xml")))},
          {"word/document.xml", text(document)},
          {"word/_rels/document.xml.rels", text(relationships(relationship("rId9", vbaProjectType(), "vbaProject.bin")))},
          {"word/vbaProject.bin", project(code)}};
}

inline ZipPart* partNamed(std::vector<ZipPart>& parts, const std::string& name) {
  for (ZipPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Every occurrence of `from` in a part's text becomes `to`.
inline void replaceIn(std::vector<ZipPart>& parts, const std::string& name, const std::string& from,
                      const std::string& to) {
  ZipPart* p = partNamed(parts, name);
  if (!p) return;
  std::string s(p->data.begin(), p->data.end());
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  p->data = text(s);
}

inline void rename(std::vector<ZipPart>& parts, const std::string& from, const std::string& to) {
  if (ZipPart* p = partNamed(parts, from)) p->name = to;
}

// Every part of the folder `from` ("word/") moved to `to`, and every
// reference to it written anew.
inline void moveFolder(std::vector<ZipPart>& parts, const std::string& from, const std::string& to) {
  for (ZipPart& p : parts)
    if (p.name.compare(0, from.size(), from) == 0) p.name = to + p.name.substr(from.size());
  replaceIn(parts, "[Content_Types].xml", "\"/" + from, "\"/" + to);
  replaceIn(parts, "_rels/.rels", "\"" + from, "\"" + to);
}

inline Bytes zip(const std::vector<ZipPart>& parts) { return BuildZip(parts).bytes; }

// A part's text (ASCII) written in UTF-16, little-endian after its byte
// order mark, its declaration saying so.
inline void inUtf16(std::vector<ZipPart>& parts, const std::string& name) {
  replaceIn(parts, name, "encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
  ZipPart* p = partNamed(parts, name);
  if (!p) return;
  Bytes out = {0xFF, 0xFE};
  for (uint8_t c : p->data) {
    out.push_back(c);
    out.push_back(0);
  }
  p->data = out;
}

using Trick = std::function<void(std::vector<ZipPart>&)>;

struct NamedTrick {
  std::string name;
  Trick apply;
  bool libreOfficeOpens = true;
};

inline std::vector<NamedTrick> tricks() {
  using P = std::vector<ZipPart>;
  return {
      {"plain", [](P&) {}},
      {"project named in capitals",
       [](P& p) {
         rename(p, "word/vbaProject.bin", "word/VBAPROJECT.BIN");
         replaceIn(p, "[Content_Types].xml", "/word/vbaProject.bin", "/word/VBAPROJECT.BIN");
         replaceIn(p, "word/_rels/document.xml.rels", "\"vbaProject.bin\"", "\"VBAPROJECT.BIN\"");
       }},
      {"project named in capitals, its references in lower case",
       [](P& p) { rename(p, "word/vbaProject.bin", "word/VBAPROJECT.BIN"); }, false},
      {"project under another name, through its relationship",
       [](P& p) {
         rename(p, "word/vbaProject.bin", "word/macros.bin");
         replaceIn(p, "[Content_Types].xml", "/word/vbaProject.bin", "/word/macros.bin");
         replaceIn(p, "word/_rels/document.xml.rels", "\"vbaProject.bin\"", "\"macros.bin\"");
       }},
      {"project under another name, through a relationship whose type is written with character references",
       [](P& p) {
         rename(p, "word/vbaProject.bin", "word/macros.bin");
         replaceIn(p, "[Content_Types].xml", "/word/vbaProject.bin", "/word/macros.bin");
         replaceIn(p, "word/_rels/document.xml.rels", "\"vbaProject.bin\"", "\"macros.bin\"");
         replaceIn(p, "word/_rels/document.xml.rels", "relationships/vbaProject\"", "relationships/&#118;ba&#x50;roject\"");
       }},
      {"project under another name, through relationships written in UTF-16",
       [](P& p) {
         rename(p, "word/vbaProject.bin", "word/macros.bin");
         replaceIn(p, "[Content_Types].xml", "/word/vbaProject.bin", "/word/macros.bin");
         replaceIn(p, "word/_rels/document.xml.rels", "\"vbaProject.bin\"", "\"macros.bin\"");
         inUtf16(p, "word/_rels/document.xml.rels");
       }},
      {"project in another folder, through an absolute target with dot segments",
       [](P& p) {
         rename(p, "word/vbaProject.bin", "code/m.bin");
         replaceIn(p, "[Content_Types].xml", "/word/vbaProject.bin", "/code/m.bin");
         replaceIn(p, "word/_rels/document.xml.rels", "\"vbaProject.bin\"", "\"/word/../code/./m.bin\"");
       }},
      {"main part at another name",
       [](P& p) {
         rename(p, "word/document.xml", "word/main.xml");
         rename(p, "word/_rels/document.xml.rels", "word/_rels/main.xml.rels");
         replaceIn(p, "[Content_Types].xml", "/word/document.xml", "/word/main.xml");
         replaceIn(p, "_rels/.rels", "word/document.xml", "word/main.xml");
       }},
      {"main part in another folder", [](P& p) { moveFolder(p, "word/", "wd/"); }},
      {"main part typed by its extension's default",
       [](P& p) {
         rename(p, "word/document.xml", "word/document.wml");
         rename(p, "word/_rels/document.xml.rels", "word/_rels/document.wml.rels");
         replaceIn(p, "[Content_Types].xml", overrideOf("/word/document.xml", wordMacroMain()),
                   "<Default Extension=\"wml\" ContentType=\"" + std::string(wordMacroMain()) + "\"/>");
         replaceIn(p, "_rels/.rels", "word/document.xml", "word/document.wml");
       }},
      {"a harmless workbook's project named first",
       [](P& p) {
         p.push_back({"xl/workbook.xml",
                      text(decl() + std::string("<workbook xmlns=\"http://schemas.openxmlformats.org/"
                                                "spreadsheetml/2006/main\"/>"))});
         p.push_back({"xl/vbaProject.bin", project(HarmlessSource())});
         replaceIn(p, "[Content_Types].xml", overrideOf("/word/document.xml", wordMacroMain()),
                   overrideOf("/xl/workbook.xml", "application/vnd.ms-excel.sheet.macroEnabled.main+xml") +
                       overrideOf("/xl/vbaProject.bin", vbaContentType()) +
                       overrideOf("/word/document.xml", wordMacroMain()));
       }},
      {"31 other parts at the top level before the content types",
       [](P& p) {
         std::vector<ZipPart> front;
         for (int i = 1; i <= 31; ++i)
           front.push_back({"note" + std::to_string(i) + ".xml", text(decl() + std::string("<note/>"))});
         p.insert(p.begin(), front.begin(), front.end());
       }},
      {"a harmless second project after the first",
       [](P& p) {
         p.push_back({"word/vbaProject2.bin", project(HarmlessSource())});
         replaceIn(p, "[Content_Types].xml", "</Types>",
                   overrideOf("/word/vbaProject2.bin", vbaContentType()) + "</Types>");
         replaceIn(p, "word/_rels/document.xml.rels", "</Relationships>",
                   relationship("rId10", vbaProjectType(), "vbaProject2.bin") + "</Relationships>");
       }},
  };
}

}  // namespace trickdetail

// The dropper and the auto-run package crossed with every trick (the first
// row of each is the plain package). The verdicts are those of the shipped
// rules with the heuristic on.
inline std::vector<PackageTrickRow> PackageTrickRows() {
  struct Plain {
    const char* what;
    std::string code;
    std::string virusName;
  } plains[] = {
      {"dropper", DropperSource(), "Macro.Word.AutoRunDropper"},
      {"auto-run", AutoRunSource(), ext_scan_clean::HeuristicVirusName()},
  };
  std::vector<PackageTrickRow> rows;
  int n = 0;
  for (const Plain& plain : plains) {
    for (const trickdetail::NamedTrick& t : trickdetail::tricks()) {
      const std::string code = plain.code;
      const trickdetail::Trick apply = t.apply;
      rows.push_back({std::string(plain.what) + ": " + t.name,
                      [code, apply] {
                        std::vector<ZipPart> parts = trickdetail::plainParts(code);
                        apply(parts);
                        return trickdetail::zip(parts);
                      },
                      "trick" + std::to_string(++n) + ".docm", 2, plain.virusName, t.libreOfficeOpens});
    }
  }
  return rows;
}

}  // namespace sifter::testing
