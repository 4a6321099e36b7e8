// Decryption of a 20 MB agile package (AES-256, SHA-512, 100,000 rounds, the
// default password), made by make_fixtures.py: the whole Decrypt, the package
// segments alone, and plain AES-CBC over the same bytes in one call, the
// floor that the segment loop is measured against.
#include <cstdio>
#include <cstdlib>

#include "bench/bench.h"
#include "fileio/fileio.h"
#include "office_crypto/office_crypto.h"

namespace sifter::office_crypto {
namespace {

QUILLON_BENCH(office_crypto_agile_20mb,
              "decryption of a 20 MB agile package: key derivation, segments, plain AES-CBC floor") {
  const size_t size = 20u << 20;
  std::string dir = bench::ScratchDir();
  std::string cmd = std::string("/usr/bin/python3 ") + QUILLON_SOURCE_DIR +
                    "/sifter/office_crypto/make_fixtures.py --bench-package " + std::to_string(size) + " " + dir;
  if (bench::Shell(cmd) != 0) {
    std::fprintf(stderr, "fixture script failed\n");
    std::exit(1);
  }
  auto info = common::ReadWholeFile(dir + "/bench.info", 1 << 20);
  auto package = common::ReadWholeFile(dir + "/bench.package", 64 << 20);
  auto expected = common::ReadWholeFile(dir + "/bench.plain", 64 << 20);
  if (!info || !package || !expected) {
    std::fprintf(stderr, "cannot read the bench package\n");
    std::exit(1);
  }
  auto dec = OOXMLDecryptorInit(*info, *package);
  if (!dec) {
    std::fprintf(stderr, "%s\n", dec.errorText().c_str());
    std::exit(1);
  }
  const double mb = double(size) / 1e6;

  Result<Bytes> plain = Fail("not run");
  double whole = bench::Seconds([&] { plain = dec->Decrypt(""); });
  if (!plain || *plain != *expected) {
    std::fprintf(stderr, "decryption differs: %s\n", plain.errorText().c_str());
    std::exit(1);
  }
  bench::Report("Decrypt, key derivation included", whole * 1000, "ms");

  const AgileEncryptionInfo& agile = *dec->Ecma376Agile;
  auto key = agile.KeyGeneration(kDefaultPassword);
  // The default password's hash is kept from the decryption above; another
  // password's is derived each time.
  Result<Bytes> other = Fail("not run");
  double keyTime = bench::Seconds([&] { other = agile.KeyGeneration("another password"); });
  bench::Report("key generation (100,000 SHA-512 rounds)", keyTime * 1000, "ms");
  double keptTime = bench::Seconds([&] { key = agile.KeyGeneration(kDefaultPassword); });
  bench::Report("key generation again, default password (its hash kept)", keptTime * 1000, "ms");

  const int reps = 10;
  double segments = bench::Seconds([&] {
    for (int i = 0; i < reps; ++i) plain = agile.Decrypt(*package, *key);
  }) / reps;
  bench::Report("package segments decrypted", mb / segments, "MB/s");

  ByteView body = ByteView(*package).subspan(8);
  Bytes iv(16);
  Result<Bytes> raw = Fail("not run");
  double aes = bench::Seconds([&] {
    for (int i = 0; i < reps; ++i) raw = AesDecryptCBC(body, *key, iv);
  }) / reps;
  bench::Report("AES-256-CBC over the same bytes, one call", mb / aes, "MB/s");
  bench::Report("segment loop time / plain AES time", segments / aes, "x");
  bench::Report("peak memory", bench::PeakRssMiB(), "MiB");
}

}  // namespace
}  // namespace sifter::office_crypto
