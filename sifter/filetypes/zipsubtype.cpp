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
  bool package = false;
  bool encryption = false;
  bool done = false;
  int topLevel = 0;
  // Only the names are looked at: the directory is walked, not kept.
  Error e = ooxmlZip::VisitMembers(ctx.Filename, [&](const ooxmlZip::FileHeader& f) {
    if (done || f.IsDir()) return;
    if (f.Name.find('/') == std::string::npos) {
      ++topLevel;
      if (topLevel > kTopLevelLimit && !package) {
        done = true;
        return;
      }
    }
    const std::string name = common::ToLower(f.Name);
    if (name == "[content_types].xml") package = true;
    else if (name == "encryptioninfo") encryption = true;
    // Nothing found later can change the answer.
    if (package) done = true;
  });
  if (e) return kZipOther;
  if (package) return kZipOOXML;
  if (encryption) return kZipEncrypted;
  return kZipOther;
}

}  // namespace sifter::filetypes
