/*
 * Names, identifies, reads and hashes files so that a name means exactly the file its folder
 * lists. ExactName feeds the identity lookup, the search pattern, the Unix form of a folder and
 * the opening for reading. ReadFileMark works on an open handle instead: it takes the identity
 * behind it, then streams the bytes through CSha256. A digest object serves one run: construct it,
 * check Ok, Add the data in order, then Finish once. The Wine branches ask the Unix file system
 * directly.
 */
#include "platform/files.h"

#ifdef __WINE__
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The string returned is on the process heap and belongs to the caller, so each use below ends in
// HeapFree; null means there is no Unix path.
extern "C" char* CDECL wine_get_unix_file_name(LPCWSTR dos);
#endif

namespace platform {
namespace {

// NTSTATUS success, as CNG answers it (Wine's bcrypt.h lacks the macro).
inline bool CngOk(LONG status) { return status >= 0; }

}  // namespace

bool ReadFileIdentity(const CStringW& path, FileIdentity& id, bool& severalNames) {
  const CStringW exact = ExactName(path);
#ifdef __WINE__
  char* unixPath = wine_get_unix_file_name(exact);
  if (!unixPath) return false;
  struct stat link = {}, file = {};
  // lstat describes the name itself, which is how a symbolic link is noticed; only then does stat
  // follow it, and the identity becomes the target's. A link leading nowhere fails stat, so no
  // identity is given.
  const bool ok = lstat(unixPath, &link) == 0 && (!S_ISLNK(link.st_mode) || stat(unixPath, &file) == 0);
  HeapFree(GetProcessHeap(), 0, unixPath);
  if (!ok) return false;
  const struct stat& st = S_ISLNK(link.st_mode) ? file : link;
  id.volume = ULONGLONG(st.st_dev);
  id.index = ULONGLONG(st.st_ino);
  severalNames = S_ISLNK(link.st_mode) || st.st_nlink > 1;
  return true;
#else
  // Access 0 asks for metadata only, so a file that others have locked against reading can still
  // be identified. Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  HANDLE h = CreateFileW(exact, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!ok) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // The handle followed any link, so its information describes the target. The attributes are
  // asked by name because they show the reparse point itself; if that fails, the link count alone
  // decides.
  const DWORD attributes = GetFileAttributesW(exact);
  severalNames = info.nNumberOfLinks > 1 ||
                 (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
  return true;
#endif
}

bool ReadHandleIdentity(HANDLE h, FileIdentity& id) {
#ifdef __WINE__
  // The Unix device and inode behind the handle, as ReadFileIdentity has
  // them, where Wine lends its descriptor.
  using ToFd = LONG(CDECL*)(HANDLE, unsigned int, int*, unsigned int*);
  static const ToFd toFd = reinterpret_cast<ToFd>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_server_handle_to_fd")));
  int fd = -1;
  if (toFd && toFd(h, 0, &fd, nullptr) == 0 && fd >= 0) {
    struct stat st = {};
    const bool ok = fstat(fd, &st) == 0;
    // The descriptor is closed before the result is looked at, so a failed fstat does not leak it.
    close(fd);
    if (!ok) return false;
    id.volume = ULONGLONG(st.st_dev);
    id.index = ULONGLONG(st.st_ino);
    return true;
  }
#endif
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

CStringW ExactName(const CStringW& path) {
  const int n = path.GetLength();
  const auto at = [&](int i) { return i < n ? path.GetAt(i) : WCHAR(0); };
  const WCHAR d = at(0);
  const bool drive = ((d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z')) && at(1) == L':' && at(2) == L'\\';
  // Reading past the end gives 0, so short paths simply fail these tests. "\\?\" and "\\.\" paths
  // are already in a namespace and must not be prefixed again.
  const bool share = d == L'\\' && at(1) == L'\\' && at(2) && at(2) != L'?' && at(2) != L'.' && at(2) != L'\\';
  if (!drive && !share) return path;
  // Parts that the plain form reads in its own way: there the plain form
  // is what the name means.
  for (int i = 0, start = drive ? 3 : 2; i <= n; ++i) {
    if (i < n && path.GetAt(i) == L'/') return path;
    // The loop runs to i == n so that the last part is tested too: "C:\a\.." is returned unchanged
    // because of its final "..".
    if (i == n || path.GetAt(i) == L'\\') {
      const CStringW part = path.Mid(start, i - start);
      if (part == L"." || part == L"..") return path;
      start = i + 1;
    }
  }
  // "C:\a.doc." becomes "\\?\C:\a.doc."; "\\srv\pub\x" becomes "\\?\UNC\srv\pub\x", Mid(2) taking
  // off the two leading backslashes.
  return drive ? L"\\\\?\\" + path : L"\\\\?\\UNC\\" + path.Mid(2);
}

CStringW ExactEntries(const CStringW& folder) {
  const CStringW exact = ExactName(folder);
  const int n = exact.GetLength();
  // A root such as "C:\" already ends in a backslash, and in the "\\?\" form a doubled one would
  // not be collapsed.
  return exact + (n > 0 && exact.GetAt(n - 1) == L'\\' ? L"*" : L"\\*");
}

CStringW JoinedName(const CStringW& folder, const WCHAR* name) {
  const int n = folder.GetLength();
  return n > 0 && folder.GetAt(n - 1) == L'\\' ? folder + name : folder + L"\\" + name;
}

#ifdef __WINE__
namespace {

// A name of a Unix folder that Wine lists but no path on a drive reaches:
// NtCreateFile refuses wildcards, quotes, "<>|" and control characters in
// a drive's names, while its Unix namespace takes them as they are.
bool OnlyUnixSpells(const WCHAR* name) {
  for (const WCHAR* c = name; *c; ++c)
    if (*c < 0x20 || *c == 0x7F || *c == L'*' || *c == L'?' || *c == L'"' || *c == L'<' || *c == L'>' ||
        *c == L'|')
      return true;
  return false;
}

bool InUnixNamespace(const CStringW& path) {
  return path.GetLength() >= 9 && path.Left(4) == L"\\\\?\\" && path.Mid(4, 5).CompareNoCase(L"unix\\") == 0;
}

}  // namespace
#endif

CStringW UnixNamespaceOf([[maybe_unused]] const CStringW& folder) {
#ifndef __WINE__
  return CStringW();
#else
  char* unixPath = wine_get_unix_file_name(ExactName(folder));
  if (!unixPath) return CStringW();
  const int n = lstrlenA(unixPath);
  CStringW out;
  // This call only measures. MB_ERR_INVALID_CHARS makes it answer 0 for bytes that are not UTF-8,
  // which leaves the result empty.
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, unixPath, n, nullptr, 0);
  if (n > 0 && unixPath[0] == '/' && wide > 0) {
    std::vector<WCHAR> buf(size_t(wide) + 1, 0);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, unixPath, n, buf.data(), wide);
    const CStringW path(buf.data());
    if (path.Find(L'\\') < 0) {
      out = L"\\\\?\\unix" + path;
      out.Replace(L"/", L"\\");
    }
  }
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
#endif
}

bool HoldsReplacementCharacter(const WCHAR* name) {
  for (const WCHAR* c = name; *c; ++c)
    if (*c == 0xFFFD) return true;
  return false;
}

std::map<CStringW, int> NamesShownForNonUtf8([[maybe_unused]] const CStringW& folder) {
  std::map<CStringW, int> shown;
#ifdef __WINE__
  char* unixPath = wine_get_unix_file_name(ExactName(folder));
  if (!unixPath) return shown;
  DIR* dir = opendir(unixPath);
  HeapFree(GetProcessHeap(), 0, unixPath);
  if (!dir) return shown;
  while (const dirent* e = readdir(dir)) {
    // As Wine decodes a Unix name: UTF-8, U+FFFD for what is not.
    CStringW name = CodePageToWide(CP_UTF8, e->d_name);
    if (!HoldsReplacementCharacter(name)) continue;
    name.MakeUpper();
    ++shown[name];
  }
  closedir(dir);
#endif
  return shown;
}

CStringW ListedName(const CStringW& folder, const WCHAR* name) {
#ifdef __WINE__
  if (OnlyUnixSpells(name) && !InUnixNamespace(folder)) {
    const CStringW unixFolder = UnixNamespaceOf(folder);
    if (!unixFolder.IsEmpty()) return JoinedName(unixFolder, name);
  }
#endif
  return JoinedName(folder, name);
}

HANDLE OpenExactForReading(const CStringW& path) {
  return CreateFileW(ExactName(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool ReadFileMark(HANDLE h, FileMark& mark) {
  if (!ReadHandleIdentity(h, mark.id)) return false;
  LARGE_INTEGER zero = {};
  // The mark covers the whole file wherever the handle stood before, and the handle is left at the
  // end afterwards.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return false;
  CSha256 sha;
  if (!sha.Ok()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::vector<BYTE> buf(256 * 1024);
  ULONGLONG size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), DWORD(buf.size()), &got, nullptr)) return false;
    if (got == 0) break;
    if (!sha.Add(buf.data(), got)) return false;
    size += got;
  }
  if (!sha.Finish(mark.sha256)) return false;
  // The size is the sum of the bytes hashed, not a separate query, so size and digest describe the
  // same data even if the file grows meanwhile.
  mark.size = size;
  return true;
}

bool WriteAllBytes(HANDLE h, const void* data, DWORD n) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (n) {
    DWORD put = 0;
    // A write may take only part of the data, so the loop goes on from there. Success with 0 bytes
    // counts as failure, or the loop would never end.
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
  // CNG keeps the hash state in this buffer, so it must not be resized or freed while m_hash
  // exists.
  m_object.resize(size ? size : 1);
  if (!CngOk(BCryptCreateHash(m_alg, &m_hash, m_object.data(), ULONG(m_object.size()), nullptr, 0, 0)))
    m_hash = nullptr;
}

// The hash goes before its provider, and m_object is freed only after this body, when CNG no
// longer uses it.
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
  // Two digits per byte keep leading zeros: 0x0a gives "0a", and the whole text has 64 characters.
  for (BYTE b : digest) hex.AppendFormat(L"%02x", unsigned(b));
  return hex;
}

}  // namespace platform
