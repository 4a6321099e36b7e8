// SHA-256 through CNG against the published test vectors, fed whole and in
// uneven pieces, and whole writes read back.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "sifter/tests/win32/gtest_win32.h"

using platform::CFileHandle;
using platform::CSha256;
using platform::CStringA;
using platform::CStringW;

namespace {

// Feeds known messages to the SHA-256 class and compares the hex digests, then writes a temporary
// file and reads it back. The helper finishes a hash and narrows its wide hex text to a
// std::string, so the check against the char digests compares content, not pointers. Each hash
// object gets its Add calls first and is finished once.
std::string Hex(CSha256& sha) {
  CStringW hex = sha.FinishHex();
  CStringA u = platform::WideToUtf8(hex.GetString(), hex.GetLength());
  return std::string(u.GetString(), size_t(u.GetLength()));
}

TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    CSha256 whole;
    ASSERT_TRUE(whole.Ok());
    ASSERT_TRUE(whole.Add(reinterpret_cast<const BYTE*>(c.input.data()), DWORD(c.input.size())));
    EXPECT_EQ(Hex(whole), c.digest) << c.input.size() << " bytes whole";

    CSha256 pieces;
    // Steps grow as 1, 4, 13, 40, so piece edges fall at uneven offsets in SHA-256's 64-byte
    // blocks. Empty input skips the loop and is finished without an Add.
    size_t at = 0, step = 1;
    while (at < c.input.size()) {
      const size_t n = std::min(step, c.input.size() - at);
      ASSERT_TRUE(pieces.Add(reinterpret_cast<const BYTE*>(c.input.data() + at), DWORD(n)));
      at += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(Hex(pieces), c.digest) << c.input.size() << " bytes in pieces";
  }
}

TEST(FileHandleTest, WholeWriteReadsBack) {
  WCHAR dir[MAX_PATH], path[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"qfh", 0, path), 0u);
  std::string data(300000, '\0');
  // The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, index 256 gives
  // 1792 + 1, low byte 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  {
    CFileHandle out(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out.Valid());
    ASSERT_TRUE(platform::WriteAllBytes(out.Get(), data.data(), DWORD(data.size())));
  }
  // Sharing only reads fails while a write handle is open, so the writer's scope has to end first.
  CFileHandle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(in.Valid());
  // One spare byte, so a file that came out too long shows up as a mismatch.
  std::string back(data.size() + 1, '\0');
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(in.Get(), back.data(), DWORD(back.size()), &got, nullptr));
  back.resize(got);
  EXPECT_EQ(back, data);
  in.Close();
  EXPECT_FALSE(in.Valid());
  EXPECT_TRUE(DeleteFileW(path));
}

}  // namespace
