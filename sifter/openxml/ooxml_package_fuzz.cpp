// Fuzz target: a package in memory taken apart as the scanner takes it
// (content types, kind, VBA project), every part read and every XML record
// parsed; then, as a file, run through the detectors and rewritten with its
// macros removed, and the new package read back: every part reads, unless
// it is a part copied from the source that the source cannot read either.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ext_scan_clean/ext_scan_clean.h"
#include "openxml/openxml.h"

using namespace sifter;

namespace {

void walk(const ooxmlZip::Reader& zip) {
  auto pkg = openxml::ParseOpenXmlPackage(zip, "fuzz");
  if (!pkg) return;
  for (const auto& [name, isFile] : pkg->Paths) {
    if (!isFile) continue;
    auto bytes = openxml::ReadContentByPath(zip, name);
    if (!bytes) continue;
    const std::string text = common::AsString(common::View(*bytes));
    if (common::EndsWith(name, ".rels")) {
      // Walking the relationships sees what parsing them gives.
      auto rels = openxml::ParseRelationships(text);
      size_t seen = 0;
      Error walked = openxml::ForEachRelationship(common::Bytes(*bytes), [&](const openxml::RELATIONSHIP_VIEW& r) {
        if (rels && (seen >= rels->Relationships.size() || rels->Relationships[seen].Target != r.Target))
          __builtin_trap();
        ++seen;
        return true;
      });
      if (rels.ok() != !walked || (rels && seen != rels->Relationships.size())) __builtin_trap();
    }
    if (common::Contains(name, "externalLinks")) (void)openxml::ParseDDELink(text);
    if (common::EndsWith(name, "workbook.xml")) {
      openxml::SHEETS sheets;
      openxml::DEFINEDNAMES names;
      (void)openxml::ParseXMLTag(text, "<sheets>", "</sheets>", sheets);
      (void)openxml::ParseXMLTag(text, "<definedNames>", "</definedNames>", names);
    }
  }
}

void rewrite(const std::string& path) {
  auto pkg = openxml::InitOpenXmlFile(path);
  if (!pkg) return;
  scanclean::CONTEXT ctx;
  ctx.Filename = path;
  (void)ext_scan_clean::ScanOoxmlExtendAttack(ctx, &*pkg);
  (void)ext_scan_clean::ScanOoXMLMacroSheetsAutoRun(ctx, *pkg);

  auto w = openxml::InitWriterOpenXMLFile(path, "");
  if (!w) return;
  if (pkg->DocumentTypeName == "xl")
    (void)openxml::XlsxCleanAllMacros(**w);
  else
    (void)openxml::DocxCleanAllMacros(**w);
  (*w)->DocxRemoveWordTemplateInjection();
  auto out = (*w)->SaveToBuffer();
  if (!out) return;
  auto again = ooxmlZip::NewMemoryReader(std::move(*out));
  if (!again) __builtin_trap();  // what the writer wrote must read back
  auto source = ooxmlZip::OpenReader(path);
  for (const ooxmlZip::File& f : again->File) {
    auto got = f.ReadAll();
    // A part stored in the source may deflate beyond the ratio bound.
    if (got || got.errorText() == ooxmlZip::kErrRatio) continue;
    // A part copied as the source holds it reads as the source's does: a
    // damaged member stays damaged, and nothing else may be.
    bool sourceFails = false;
    if (source)
      for (const ooxmlZip::File& s : (*source)->File)
        if (s.Name == f.Name && !s.ReadAll()) sourceFails = true;
    if (!sourceFails) __builtin_trap();
  }
  if (source) (*source)->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = "/tmp/ooxml_package_fuzz." + std::to_string(getpid()) + ".zip";
  static const bool limited = [] {
    ooxmlZip::Limits l;
    l.MaxMemberSize = 1 << 20;
    l.RatioFreeSize = 256 << 10;
    ooxmlZip::SetLimits(l);
    return true;
  }();
  (void)limited;

  auto zip = ooxmlZip::NewMemoryReader(common::Bytes(data, data + size));
  if (!zip) return 0;
  // The parts read whole are bounded as a scan bounds them, in proportion
  // to the package, but without the scan's floor of a part of the free size
  // (17 MiB), which a package of shared members reaches however small it is.
  zip->LimitWholeReads(64 * uint64_t(size) + (uint64_t(1) << 20));
  walk(*zip);
  if (common::WriteWholeFile(scratch, common::ByteView(data, size))) return 0;
  rewrite(scratch);
  return 0;
}
