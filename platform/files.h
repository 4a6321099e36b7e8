// Kernel file handles, whole writes and SHA-256 digests through CNG, for
// the parts that keep and restore copies of files.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "platform/strings.h"

namespace platform {

// Owns a kernel handle; INVALID_HANDLE_VALUE is the empty one.
class CFileHandle {
 public:
  explicit CFileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  ~CFileHandle() { Close(); }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_h; }
  void Close() {
    if (Valid()) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_h;
};

// Writes all n bytes, or fails with the reason in GetLastError.
bool WriteAllBytes(HANDLE h, const void* data, DWORD n);

// SHA-256 with the hash object in our own buffer (Vista cannot allocate it
// itself).
class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;
  bool Ok() const { return m_hash != nullptr; }
  bool Add(const BYTE* data, DWORD n);
  bool Finish(BYTE out[32]);
  // Lower-case hex; empty on failure.
  CStringW FinishHex();

 private:
  BCRYPT_ALG_HANDLE m_alg = nullptr;
  BCRYPT_HASH_HANDLE m_hash = nullptr;
  std::vector<UCHAR> m_object;
};

}  // namespace platform
