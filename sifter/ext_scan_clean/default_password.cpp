// Encrypted spreadsheets that open with the default password, the one
// MS-OFFCRYPTO prescribes for workbooks saved without a user password, and
// carry macro-like parts.
#include "ext_scan_clean/ext_scan_clean.h"
#include "office_crypto/office_crypto.h"
#include "ooxmlZip/ooxmlZip.h"

namespace sifter::ext_scan_clean {

namespace {

// The detection name, kept XOR-scrambled.
constexpr uint8_t kNameKey = 0x5A;
// XOR with the key keeps the length, so the array's 23 bytes give a 23-character name.
constexpr uint8_t kNameScrambled[23] = {0x1F, 0x22, 0x39, 0x3F, 0x36, 0x74, 0x1E, 0x3F, 0x3C, 0x3B, 0x2F, 0x36,
                                        0x2E, 0x0A, 0x2D, 0x3E, 0x74, 0x17, 0x3B, 0x39, 0x28, 0x35, 0x6E};

}  // namespace

// XOR undoes itself, so the pass that scrambled the name also restores it. The name is rebuilt on
// each call.
std::string DefaultPasswordVirusName() {
  common::Bytes name = common::XorBuff(common::ByteView(kNameScrambled, sizeof kNameScrambled), kNameKey);
  return common::AsString(common::View(name));
}

// Both streams are decrypted in memory, then the package is judged by its member names alone; no
// member's content is read.
Result<scanclean::ACTION_RESULT> ScanXlsxDefaultPwd(scanclean::CONTEXT&, const olefile::OLEFILE* file) {
  if (!file) return Fail("ooxml object is nil");
  scanclean::ACTION_RESULT result;
  // The size test also guards the two indexings below. A file turned away here is an empty result,
  // not an error.
  if (file->DocumentType != olefile::kDocOOXMLEncrypted || file->DocumentSignStreamDirs.size() < 2) return result;

  std::optional<common::Bytes> info = file->GetStream(file->DocumentSignStreamDirs[0]->Index);
  if (!info) return Fail("get Encryption info stream failed");
  std::optional<common::Bytes> package = file->GetStream(file->DocumentSignStreamDirs[1]->Index);
  if (!package) return Fail("get Encryption info stream failed");

  auto decryptor = office_crypto::OOXMLDecryptorInit(common::View(*info), common::View(*package));
  if (!decryptor) return decryptor.error();
  // A workbook with a password of its own fails here, and the caller gets that error instead of an
  // empty result.
  auto plain = decryptor->Decrypt(office_crypto::kDefaultPassword);
  if (!plain) return plain.error();
  package.reset();
  auto zip = ooxmlZip::NewMemoryReader(std::move(*plain));
  if (!zip) return zip.error();

  bool workbook = false, macroLike = false;
  // Members may come in any order, so both flags are gathered over the whole list and judged after
  // the loop.
  for (const ooxmlZip::File& member : zip->File) {
    if (member.Name == "xl/workbook.xml") {
      workbook = true;
      continue;
    }
    // Lower-casing lets "xl/macroSheets/sheet1.xml" match the prefix "xl/macrosheets".
    const std::string name = common::ToLower(member.Name);
    if (common::StartsWith(name, "xl/macrosheets") || common::EndsWith(name, ".bin") ||
        common::StartsWith(name, "xl/externallinks/"))
      macroLike = true;
  }
  // An encrypted Word document with a .bin part sets only macroLike, so it is no hit.
  if (workbook && macroLike) {
    result.ExtendVirusID = scanclean::kFinderDefaultPasswordWorkbook;
    result.VirusName = DefaultPasswordVirusName();
  }
  return result;
}

}  // namespace sifter::ext_scan_clean
