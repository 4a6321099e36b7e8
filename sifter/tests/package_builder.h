// Office Open XML packages for tests, assembled and inspected with Python's
// zipfile (sifter/openxml/testdata/package_tool.py), and LibreOffice as the
// judge of whether a package still opens.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/testing.h"

namespace sifter::testing {

struct PkgMember {
  std::string name;
  std::string text;  // the content, unless file or dir
  std::string file;  // a file whose bytes are the content
  bool dir = false;
};

inline PkgMember Part(const std::string& name, const std::string& text) { return {name, text, "", false}; }
inline PkgMember PartFromFile(const std::string& name, const std::string& path) { return {name, "", path, false}; }
inline PkgMember Folder(const std::string& name) { return {name, "", "", true}; }

struct PkgSpec {
  std::string base;                // a package whose members come first
  std::vector<std::string> drop;   // base members left out
  std::vector<PkgMember> members;  // replace base members of their name, or follow them
  bool stored = false;
};

inline std::string PackageTool() { return SourcePath("sifter/openxml/testdata/package_tool.py"); }
inline std::string OpenXMLTestData(const std::string& name) { return SourcePath("sifter/openxml/testdata/" + name); }

inline std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

inline std::string HexOf(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Writes the package; the test fails when zipfile cannot.
inline void BuildPackage(const std::string& out, const PkgSpec& spec) {
  std::string json = "{\"stored\":" + std::string(spec.stored ? "true" : "false");
  if (!spec.base.empty()) json += ",\"base\":" + JsonString(spec.base);
  json += ",\"drop\":[";
  for (size_t i = 0; i < spec.drop.size(); ++i) json += (i ? "," : "") + JsonString(spec.drop[i]);
  json += "],\"members\":[";
  for (size_t i = 0; i < spec.members.size(); ++i) {
    const PkgMember& m = spec.members[i];
    json += (i ? ",{" : "{") + std::string("\"name\":") + JsonString(m.name);
    if (m.dir)
      json += ",\"dir\":true";
    else if (!m.file.empty())
      json += ",\"file\":" + JsonString(m.file);
    else
      json += ",\"hex\":\"" + HexOf(m.text) + "\"";
    json += "}";
  }
  json += "]}";
  TempDir t;
  WriteFile(t / "spec.json", json);
  std::string log;
  EXPECT_EQ(Run(Python() + " " + ShellQuote(PackageTool()) + " build " + ShellQuote(out) + " < " +
                    ShellQuote(t / "spec.json") + " 2>&1",
                &log),
            0)
      << log;
}

struct PkgListing {
  std::string name;
  bool dir = false;
  int method = 0;
  size_t size = 0;
  std::string sha256;
};

inline std::string jsonField(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return std::string();
  at += key.size() + 4;
  if (line[at] == '"') {
    std::string v;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      v += line[i];
    }
    return v;
  }
  size_t end = line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

// What zipfile reads: every member in directory order.
inline std::vector<PkgListing> ListPackage(const std::string& path) {
  std::string out;
  EXPECT_EQ(Run(Python() + " " + ShellQuote(PackageTool()) + " list " + ShellQuote(path) + " 2>&1", &out), 0) << out;
  std::vector<PkgListing> list;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty() || line[0] != '{') continue;
    PkgListing l;
    l.name = jsonField(line, "name");
    l.dir = jsonField(line, "dir") == "true";
    l.method = std::atoi(jsonField(line, "method").c_str());
    l.size = size_t(std::atoll(jsonField(line, "size").c_str()));
    l.sha256 = jsonField(line, "sha256");
    list.push_back(l);
  }
  return list;
}

// One member's bytes as zipfile reads them.
inline std::string ReadPart(const std::string& path, const std::string& name) {
  TempDir t;
  EXPECT_EQ(Run(Python() + " " + ShellQuote(PackageTool()) + " read " + ShellQuote(path) + " " + ShellQuote(name) +
                " > " + ShellQuote(t / "part")),
            0)
      << name;
  return ReadFile(t / "part");
}

// LibreOffice's text of a document (format "txt:Text" or "csv"), or "" when
// it cannot load the document.
inline std::string LibreOfficeText(const std::string& path, const std::string& format) {
  TempDir t;
  std::string ext = format.substr(0, format.find(':'));
  std::string in = t / ("in" + path.substr(path.rfind('.')));
  CopyFile(path, in);
  Run("cd " + ShellQuote(t.path()) + " && soffice -env:UserInstallation=file://" + t.path() +
      "/profile --headless --convert-to " + ShellQuote(format) + " --outdir " + ShellQuote(t / "out") + " " +
      ShellQuote(in) + " >/dev/null 2>&1");
  std::string out = t / ("out/in." + ext);
  return Exists(out) ? ReadFile(out) : std::string();
}

// LibreOffice's texts of many documents (format "txt:Text" or "csv"), in
// the order given, "" for each document it cannot load. One conversion
// serves them all, and every call of the run shares one profile, so that
// LibreOffice's start-up is paid once.
inline std::vector<std::string> LibreOfficeTexts(const std::vector<std::string>& paths, const std::string& format) {
  static TempDir profile;
  TempDir t;
  const std::string ext = format.substr(0, format.find(':'));
  std::string command = "cd " + ShellQuote(t.path()) + " && timeout 600 soffice -env:UserInstallation=file://" +
                        profile.path() + " --headless --convert-to " + ShellQuote(format) + " --outdir out";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string in = t / ("in" + std::to_string(i) + paths[i].substr(paths[i].rfind('.')));
    CopyFile(paths[i], in);
    command += " " + ShellQuote(in);
  }
  Run(command + " >/dev/null 2>&1");
  std::vector<std::string> texts;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string out = t / ("out/in" + std::to_string(i) + "." + ext);
    texts.push_back(Exists(out) ? ReadFile(out) : std::string());
  }
  return texts;
}

// The Office-written macro workbook: the shared sample, which is encrypted
// with the default password, decrypted by msoffcrypto-tool.
inline std::string DecryptedExcelWorkbook(const std::string& dir) {
  std::string out = dir + "/autostart.xlsm";
  EXPECT_EQ(Run("msoffcrypto-tool -p VelvetSweatshop " +
                ShellQuote(OpenXMLTestData("autostart-encrypt-standardpassword.xlsm")) + " " + ShellQuote(out)),
            0);
  return out;
}

// Parts of small packages.
inline std::string XmlDecl() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"; }
inline std::string ContentTypesWith(const std::string& entries) {
  return XmlDecl() +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
         entries + "</Types>";
}
inline std::string RelationshipsWith(const std::string& entries) {
  return XmlDecl() + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         entries + "</Relationships>";
}
inline std::string Override(const std::string& part, const std::string& type) {
  return "<Override PartName=\"" + part + "\" ContentType=\"" + type + "\"/>";
}
inline std::string Rel(const std::string& id, const std::string& type, const std::string& target,
                       const std::string& mode = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" +
         (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}
inline const char* WordMain() {
  return "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
}
inline const char* ExcelMain() { return "application/vnd.ms-excel.sheet.macroEnabled.main+xml"; }
inline const char* VBAProjectDefault() {
  return "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>";
}
inline std::string WordDocument(const std::string& body) {
  return XmlDecl() + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}
inline std::string WordParagraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A real VBA project written by Word: AutoOpen that runs a shell command.
inline std::string WordVBAProject() { return SourcePath("sifter/olefile/testdata/vbaProject.bin"); }

// The Excel 4.0 sample in the shapes Excel starts: its macro sheet named
// `sheet` in the state `state` ("" visible), started by the defined name
// `name` with the reference `reference`, its part at `part` (under xl/),
// related by its relationship's type and typed by an override; `members`
// replace or follow the sample's.
struct MacroSheetShape {
  std::string state;
  std::string name = "_xlnm.Auto_Open";
  std::string sheet = "Macro1";
  std::string reference = "Macro1!$A$1";
  std::string part = "macrosheets/sheet1.xml";
};
inline void BuildMacroSheetWorkbook(const std::string& out, const MacroSheetShape& shape,
                                    std::vector<PkgMember> members = {}) {
  const std::string base = OpenXMLTestData("excel4_sample_macro.xlsm");
  static const std::string workbook = ReadPart(base, "xl/workbook.xml");
  static const std::string rels = ReadPart(base, "xl/_rels/workbook.xml.rels");
  static const std::string types = ReadPart(base, "[Content_Types].xml");
  static const std::string macroSheet = ReadPart(base, "xl/macrosheets/sheet1.xml");
  const std::string usual = "macrosheets/sheet1.xml";
  std::string wb = common::ReplaceAll(
      workbook, "<sheet name=\"Macro1\" sheetId=\"2\" r:id=\"rId1\"/>",
      "<sheet name=\"" + shape.sheet + "\" sheetId=\"2\"" + (shape.state.empty() ? "" : " state=\"" + shape.state + "\"") +
          " r:id=\"rId1\"/>");
  wb = common::ReplaceAll(wb, "<definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName>",
                          "<definedName name=\"" + shape.name + "\">" + shape.reference + "</definedName>");
  std::vector<PkgMember> parts = {
      Part("xl/workbook.xml", wb),
      Part("xl/_rels/workbook.xml.rels", common::ReplaceAll(rels, "\"" + usual + "\"", "\"" + shape.part + "\"")),
      Part("[Content_Types].xml", common::ReplaceAll(types, "\"/xl/" + usual + "\"", "\"/xl/" + shape.part + "\""))};
  std::vector<std::string> drop;
  if (shape.part != usual) {
    drop.push_back("xl/" + usual);
    parts.push_back(Part("xl/" + shape.part, macroSheet));
  }
  for (PkgMember& m : members) parts.push_back(std::move(m));
  BuildPackage(out, {base, drop, parts});
}

}  // namespace sifter::testing
