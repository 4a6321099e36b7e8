#include "platform/files.h"

#ifdef __WINE__
#include <sys/stat.h>

extern "C" char* CDECL wine_get_unix_file_name(LPCWSTR dos);
#endif

namespace platform {
namespace {

// NTSTATUS success, as CNG answers it (Wine's bcrypt.h lacks the macro).
inline bool CngOk(LONG status) { return status >= 0; }

}  // namespace

bool ReadFileIdentity(const CStringW& path, FileIdentity& id, bool& severalNames) {
#ifdef __WINE__
  char* unixPath = wine_get_unix_file_name(path);
  if (!unixPath) return false;
  struct stat link = {}, file = {};
  const bool ok = lstat(unixPath, &link) == 0 && (!S_ISLNK(link.st_mode) || stat(unixPath, &file) == 0);
  HeapFree(GetProcessHeap(), 0, unixPath);
  if (!ok) return false;
  const struct stat& st = S_ISLNK(link.st_mode) ? file : link;
  id.volume = ULONGLONG(st.st_dev);
  id.index = ULONGLONG(st.st_ino);
  severalNames = S_ISLNK(link.st_mode) || st.st_nlink > 1;
  return true;
#else
  HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const DWORD attributes = GetFileAttributesW(path);
  severalNames = info.nNumberOfLinks > 1 ||
                 (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
  return true;
#endif
}

bool WriteAllBytes(HANDLE h, const void* data, DWORD n) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (n) {
    DWORD put = 0;
    if (!WriteFile(h, p, n, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

CSha256::CSha256() {
  if (!CngOk(BCryptOpenAlgorithmProvider(&m_alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    m_alg = nullptr;
    return;
  }
  DWORD size = 0, got = 0;
  if (!CngOk(BCryptGetProperty(m_alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof(size), &got, 0)))
    return;
  m_object.resize(size ? size : 1);
  if (!CngOk(BCryptCreateHash(m_alg, &m_hash, m_object.data(), ULONG(m_object.size()), nullptr, 0, 0)))
    m_hash = nullptr;
}

CSha256::~CSha256() {
  if (m_hash) BCryptDestroyHash(m_hash);
  if (m_alg) BCryptCloseAlgorithmProvider(m_alg, 0);
}

bool CSha256::Add(const BYTE* data, DWORD n) {
  return n == 0 || CngOk(BCryptHashData(m_hash, const_cast<PUCHAR>(data), n, 0));
}

bool CSha256::Finish(BYTE out[32]) { return CngOk(BCryptFinishHash(m_hash, out, 32, 0)); }

CStringW CSha256::FinishHex() {
  BYTE digest[32];
  CStringW hex;
  if (!Finish(digest)) return hex;
  for (BYTE b : digest) hex.AppendFormat(L"%02x", unsigned(b));
  return hex;
}

}  // namespace platform
