// Input: a u32 LE length n, then n bytes of "EncryptionInfo", then the
// "EncryptedPackage" stream (the layout of the NAME.fuzz seeds that
// make_fixtures.py writes). Set-up and decryption with the default password
// must end in a result or an error, never a crash or a hang; so must the
// password check of a workbook's FILEPASS record and the decryption of a
// Workbook stream, given the whole input.
#include <cstddef>
#include <cstdint>

#include "office_crypto/office_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sifter;
  // Spin counts up to what Office writes: one of the format's ten million
  // costs seconds, however small the input.
  static const bool limited = [] {
    office_crypto::SetMaxSpinCount(100000);
    return true;
  }();
  (void)limited;
  (void)office_crypto::FilePassOpensWithDefaultPassword(common::ByteView(data, size));
  common::Bytes workbook(data, data + size);
  (void)office_crypto::DecryptWorkbookStream(std::span<uint8_t>(workbook));
  if (size < 4) return 0;
  size_t infoLength = common::LE32(data);
  size_t rest = size - 4;
  if (infoLength > rest) infoLength = rest;
  common::ByteView info(data + 4, infoLength);
  common::ByteView package(data + 4 + infoLength, rest - infoLength);
  auto dec = office_crypto::OOXMLDecryptorInit(info, package);
  if (!dec) return 0;
  auto plain = dec->Decrypt("");
  if (plain && plain->size() > package.size()) __builtin_trap();
  return 0;
}
