// Fuzz target: a package in memory taken apart as the scanner takes it
// (content types, kind, VBA project), every part read, decoded and every XML
// record parsed, and every part read again by the streaming reader in
// pieces of the sizes the input gives, which must see what one reading of
// the whole decoded text sees; then, as a file, run through the detectors
// and rewritten with its macros removed, and the new package read back:
// every part reads, unless it is a part copied from the source that the
// source cannot read either.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ext_scan_clean/ext_scan_clean.h"
#include "fileio/fileio.h"
#include "openxml/openxml.h"

using namespace sifter;

namespace {

// Every event of a reading, written out.
class Trace : public openxml::XmlEvents {
 public:
  void StartElement(const openxml::XML_NAME& name, const std::vector<openxml::XML_ATTRIBUTE>& attrs) override {
    out += '<';
    out.append(name.Namespace).append("|").append(name.Local);
    for (const openxml::XML_ATTRIBUTE& a : attrs) out.append(" ").append(a.Name.Namespace).append("|").append(a.Name.Local).append("=").append(a.Value);
    out += '>';
  }
  void EndElement(const openxml::XML_NAME& name) override { out.append("</").append(name.Local).append(">"); }
  void Text(std::string_view text) override { out.append(text); }
  std::string out;
};

// The part as stored, read in pieces of 1 to 256 bytes as the bytes of
// `sizes` say, sees what one reading of its decoded text sees: the same
// events, up to the same error (the error's place may differ by what a
// piece holds, the fact of it not).
void readInPieces(common::ByteView part, common::ByteView sizes) {
  auto decoded = openxml::DecodeXmlPart(part);
  Trace whole, pieces;
  const Error wholeError = decoded ? openxml::ReadXml(decoded->Text, whole) : decoded.error();
  openxml::XmlReader reader(pieces);
  size_t at = 0, k = 0;
  while (at < part.size()) {
    const size_t n = std::min(part.size() - at, size_t(sizes.empty() ? 64 : sizes[k++ % sizes.size()]) + 1);
    if (!reader.Take(part.subspan(at, n))) break;
    at += n;
  }
  const Error piecesError = reader.Finish();
  if (wholeError.failed() != piecesError.failed()) __builtin_trap();
  if (!wholeError && whole.out != pieces.out) __builtin_trap();
}

void walk(const ooxmlZip::Reader& zip, common::ByteView sizes) {
  auto pkg = openxml::ParseOpenXmlPackage(zip, "fuzz");
  if (!pkg) return;
  for (const auto& [name, isFile] : pkg->Paths) {
    if (!isFile) continue;
    auto bytes = openxml::ReadContentByPath(zip, name);
    if (!bytes) continue;
    readInPieces(common::View(*bytes), sizes);
    auto decoded = openxml::DecodeXmlPart(common::View(*bytes));
    if (!decoded) continue;
    const std::string& text = decoded->Text;
    // A decoded part written as UTF-8 decodes to the same text.
    const std::string asUTF8 = openxml::AsUTF8Part(*decoded);
    auto again = openxml::DecodeXmlPart(common::View(asUTF8));
    if (!again || again->Text != asUTF8) __builtin_trap();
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
      // Every sheet and name lies within the text.
      std::vector<openxml::WORKBOOK_SPAN> spans;
      (void)openxml::ReadWorkbook(
          text,
          [&](const openxml::WORKBOOK_SHEET& sheet) {
            if (sheet.Offset + sheet.Size > text.size() || text[size_t(sheet.Offset)] != '<') __builtin_trap();
          },
          [&](const openxml::WORKBOOK_DEFINEDNAME& n) {
            if (n.Offset + n.Size > text.size() || n.StartTagSize > n.Size) __builtin_trap();
          },
          &spans);
      for (const openxml::WORKBOOK_SPAN& span : spans)
        if (span.Offset + span.Size > text.size()) __builtin_trap();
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
  // The input's last bytes say the sizes of the pieces a streamed part is
  // read in.
  walk(*zip, common::ByteView(data + size - std::min<size_t>(size, 16), std::min<size_t>(size, 16)));
  if (common::WriteWholeFile(scratch, common::ByteView(data, size))) return 0;
  rewrite(scratch);
  return 0;
}
