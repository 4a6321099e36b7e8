// Reading a package: its part names, content types, document kind and VBA
// project.
#include <new>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

const char* const kContentTypesPart = "[Content_Types].xml";
const char* const kVBAProjectContentType = "application/vnd.ms-office.vbaProject";

// The main part that names the document kind.
const struct {
  const char* partName;
  const char* kind;
} kMainParts[] = {
    {"/word/document.xml", "word"},
    {"/xl/workbook.xml", "xl"},
    {"/ppt/presentation.xml", "ppt"},
};

// The VBA project of the package: its compound file and the modules of every
// project in it. Failures leave the record without them.
void readVBAProject(const ooxmlZip::Reader& zip, const std::string& name, OPENXML& pkg) {
  auto bytes = ReadContentByPath(zip, name);
  if (!bytes) return;
  auto vba = std::make_shared<VBAOLE>();
  vba->Data = std::move(*bytes);
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(vba->Data.data(), vba->Data.size()), nullptr,
                                 int64_t(vba->Data.size()), false);
  if (!ole) return;
  vba->File = std::move(*ole);
  auto projects = olefile::ExtractAllVBAMacros(vba->File, true);
  pkg.VbaOLE = vba;
  if (!projects || projects->empty()) return;
  VBAMacrosTable table;
  for (auto& [path, project] : *projects) table[path] = std::move(project.VBAModules);
  pkg.VBAMacros = std::move(table);
}

Result<OPENXML> parsePackage(const ooxmlZip::Reader& zip, const std::string& path) {
  OPENXML pkg;
  bool encryptionInfo = false;
  for (const ooxmlZip::File& f : zip.File) {
    const bool dir = f.IsDir();
    pkg.Paths[f.Name] = !dir;
    if (dir) continue;
    if (common::EqualFold(f.Name, kContentTypesPart)) {
      pkg.Encrypted = false;
      auto text = f.ReadAll();
      if (!text) return text.error();
      pkg.ContentTypesText = common::AsString(common::View(*text));
    } else if (common::EqualFold(f.Name, "EncryptionInfo")) {
      encryptionInfo = true;
    }
  }
  if (pkg.ContentTypesText.empty()) {
    if (encryptionInfo) return Fail("target file encrypted");
    return Fail("invalid OpenXML file");
  }

  auto types = ParseContentTypes(pkg.ContentTypesText);
  if (!types) return types.error();
  for (const TAG_DEFAULT& d : types->Defaults)
    if (common::EqualFold(d.Extension, "bin") && common::EqualFold(d.ContentType, kVBAProjectContentType))
      pkg.HasVBAProject = true;
  for (const TAG_OVERRIDES& o : types->Overrides) {
    const std::string part = common::ToLower(o.PartName);
    for (const auto& main : kMainParts)
      if (part == main.partName) pkg.DocumentTypeName = main.kind;
    if (!pkg.DocumentTypeName.empty()) break;
  }
  if (pkg.DocumentTypeName.empty()) return Fail("unsupported file type: " + path);

  const std::string vbaName = pkg.DocumentTypeName + "/vbaProject.bin";
  if (pkg.Has(vbaName)) {
    pkg.HasVBAProject = true;
    readVBAProject(zip, vbaName, pkg);
  }
  return pkg;
}

}  // namespace

Result<common::Bytes> ReadContentByPath(const ooxmlZip::Reader& zip, const std::string& name) {
  for (const ooxmlZip::File& f : zip.File)
    if (common::EqualFold(f.Name, name)) return f.ReadAll();
  return Fail("archive is empty");
}

Result<OPENXML> ParseOpenXmlPackage(const ooxmlZip::Reader& zip, const std::string& name) {
  try {
    return parsePackage(zip, name);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<OPENXML> InitOpenXmlFile(const std::string& path) {
  auto zip = ooxmlZip::OpenReader(path);
  if (!zip) return zip.error();
  Result<OPENXML> pkg = ParseOpenXmlPackage(**zip, path);
  (*zip)->Close();
  return pkg;
}

}  // namespace sifter::openxml
