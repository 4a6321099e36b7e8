// The ZIP subtype: an Office Open XML package has "[Content_Types].xml"
// among its top-level members, and the test looks only at the directory.
#include "filetypes/filetypes.h"
#include "ooxmlZip/ooxmlZip.h"

namespace sifter::filetypes {

// Every top-level member is looked at, however many come before the
// content-types part: Office and LibreOffice find that part wherever it
// stands, so a package that puts it behind a few dozen other members is a
// package still, and its macros are scanned. The names cost nothing more to
// look at than the directory's reading, which reads them all anyway.
//
// The directory is read from the file the scan opened, never by its name
// again: by now the name may lead to a folder, a FIFO or another file, and
// the subtype of that would decide whether the file held open is scanned.
int32_t GetZIPSubType(const scanclean::CONTEXT& ctx) {
  if (!ctx.Reader) return kZipOther;
  auto file = ctx.Reader->Duplicate();
  if (!file) {
    // Not looked at is not "no package": the scan must not answer clean.
    common::NoteInternalFailure(file.errorText());
    return kZipOther;
  }
  bool package = false;
  bool encryption = false;
  // Only the names are looked at: the directory is walked, not kept.
  Error e = ooxmlZip::VisitMembers(std::move(*file), [&](const ooxmlZip::FileHeader& f) {
    if (package || f.IsDir()) return;
    if (common::EqualFold(f.Name, "[Content_Types].xml")) package = true;
    else if (common::EqualFold(f.Name, "EncryptionInfo")) encryption = true;
  });
  if (e) return kZipOther;
  if (package) return kZipOOXML;
  if (encryption) return kZipEncrypted;
  return kZipOther;
}

}  // namespace sifter::filetypes
