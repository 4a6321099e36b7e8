// The ZIP subtype: an Office Open XML package has "[Content_Types].xml"
// among its top-level members, and the test looks only at the directory.
#include "filetypes/filetypes.h"
#include "ooxmlZip/ooxmlZip.h"

namespace sifter::filetypes {

namespace {
// Packages put their content-types part near the front; an archive with this
// many other top-level members before it is taken for an ordinary ZIP file.
constexpr int kTopLevelLimit = 30;
}  // namespace

int32_t GetZIPSubType(const scanclean::CONTEXT& ctx) {
  auto zip = ooxmlZip::OpenReader(ctx.Filename);
  if (!zip) return kZipOther;
  bool package = false;
  bool encryption = false;
  int topLevel = 0;
  for (const ooxmlZip::File& f : (*zip)->File) {
    if (f.IsDir()) continue;
    if (f.Name.find('/') == std::string::npos) {
      ++topLevel;
      if (topLevel > kTopLevelLimit && !package) break;
    }
    const std::string name = common::ToLower(f.Name);
    if (name == "[content_types].xml") package = true;
    else if (name == "encryptioninfo") encryption = true;
    // Nothing found later can change the answer.
    if (package) break;
  }
  (*zip)->Close();
  if (package) return kZipOOXML;
  if (encryption) return kZipEncrypted;
  return kZipOther;
}

}  // namespace sifter::filetypes
