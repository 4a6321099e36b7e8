#include "recycle/quarantine.h"

#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "holdbay/holdbay.h"

using platform::CFileHandle;
using platform::CSha256;
using platform::CStringW;
using platform::ExactName;
using platform::WriteAllBytes;

namespace {

constexpr DWORD kChunk = 256 * 1024;
// Paths of the records are as long as the file system allows (32767
// characters), in their quotes.
constexpr DWORD kTextRoom = 32770;

DWORD LastErrorOr(DWORD fallback) {
  DWORD e = GetLastError();
  return e ? e : fallback;
}

// Reads n bytes unless the file ends first; answers how many.
DWORD ReadUpTo(HANDLE h, BYTE* p, DWORD n) {
  DWORD total = 0;
  while (total < n) {
    DWORD got = 0;
    if (!ReadFile(h, p + total, n - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

// The reader takes off the quotes that holdbay puts around a name, and
// reads the bare names of older records as it always did.
bool ReadKey(const CStringW& record, const WCHAR* key, CStringW& out) {
  std::vector<WCHAR> buf(kTextRoom);
  const DWORD n = GetPrivateProfileStringW(L"Quarantine", key, L"", buf.data(), kTextRoom, record);
  // Cut: not the text that was recorded. Wine's reader, given a quoted
  // value one longer than the room, cuts it by one more and keeps the
  // closing quote off: such an answer is one short of the room.
  if (n + 2 >= kTextRoom) return false;
  out = CStringW(buf.data(), int(n));
  return true;
}

bool ParseSize(const CStringW& text, ULONGLONG& size) {
  if (text.IsEmpty() || text.GetLength() > 20) return false;
  ULONGLONG v = 0;
  for (int i = 0; i < text.GetLength(); ++i) {
    const WCHAR c = text.GetAt(i);
    if (c < L'0' || c > L'9') return false;
    const ULONGLONG next = v * 10 + ULONGLONG(c - L'0');
    if (next / 10 != v) return false;
    v = next;
  }
  size = v;
  return true;
}

// The record names its copy by a bare file name of the same folder; a
// name that reaches elsewhere is not this layout.
bool IsDataName(const CStringW& name) {
  if (name.IsEmpty() || name.GetAt(0) == L'.' || name.GetLength() <= 5) return false;
  for (int i = 0; i < name.GetLength(); ++i) {
    const WCHAR c = name.GetAt(i);
    if (c == L'\\' || c == L'/' || c == L':' || c < 0x20) return false;
  }
  return name.Right(5).CompareNoCase(L".qdat") == 0;
}

// A full path of a drive or a share, as holdbay records it.
bool IsFullPath(const CStringW& path) {
  if (path.GetLength() < 3) return false;
  // Only a name of Wine's Unix namespace can hold a control character.
  const bool unixNamespace = path.Left(9).CompareNoCase(L"\\\\?\\unix\\") == 0;
  for (int i = 0; i < path.GetLength(); ++i)
    if (path.GetAt(i) < 0x20 && !unixNamespace) return false;
  const WCHAR d = path.GetAt(0);
  const bool drive = ((d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z')) && path.GetAt(1) == L':' &&
                     path.GetAt(2) == L'\\';
  const bool share = path.GetAt(0) == L'\\' && path.GetAt(1) == L'\\';
  return drive || share;
}

bool Exists(const WCHAR* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether a file or folder is at the exact name: a plain path would find
// "x.docm" for "x.docm." and a device for "aux.docm".
bool ExistsExactly(const CStringW& path) { return Exists(ExactName(path)); }

// The length of a full path's root, which is there or not but never made:
// "C:\", "\\server\share\" or "\\?\C:\".
int RootLength(const CStringW& path) {
  if (path.GetAt(0) != L'\\') return 3;
  for (int i = 0, seen = 0; i < path.GetLength(); ++i)
    if (path.GetAt(i) == L'\\' && ++seen == 4) return i + 1;
  return path.GetLength();
}

// Makes the missing folders of a full path, each under its exact name
// (SHCreateDirectoryExW would make "d." as "d"). ERROR_SUCCESS, or why not.
DWORD MakeFolders(const CStringW& folder) {
  const int root = RootLength(folder);
  std::vector<CStringW> missing;
  for (CStringW f = folder; f.GetLength() >= root && !ExistsExactly(f); f = f.Left(f.ReverseFind(L'\\')))
    missing.push_back(f);
  for (auto m = missing.rbegin(); m != missing.rend(); ++m)
    if (!CreateDirectoryW(ExactName(*m), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return LastErrorOr(ERROR_CANNOT_MAKE);
  return ERROR_SUCCESS;
}

CStringW WithSeparator(const WCHAR* folder) {
  CStringW f(folder);
  if (!f.IsEmpty() && f.GetAt(f.GetLength() - 1) != L'\\') f += L"\\";
  return f;
}

// A new empty file beside target, named after it, opened for writing;
// made gets its exact name.
HANDLE CreateBeside(const CStringW& target, CStringW& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    CStringW name;
    name.Format(L"%s.%08lx%02x.restoring", target.GetString(), static_cast<unsigned long>(GetTickCount()),
                unsigned(attempt));
    made = ExactName(name);
    HANDLE h = CreateFileW(made, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

CStringW DefaultQuarantineFolder() {
  WCHAR base[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || !base[0])
    return CStringW();
  return WithSeparator(base) + L"Quillon\\Quarantine\\";
}

std::vector<QuarantineItem> ListQuarantine(const WCHAR* folderPath) {
  std::vector<QuarantineItem> items;
  const CStringW folder = WithSeparator(folderPath);
  if (folder.IsEmpty()) return items;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(folder + L"*.qinf", &d);
  if (find == INVALID_HANDLE_VALUE) return items;
  do {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    CStringW name(d.cFileName);
    // The pattern also matches longer extensions under short-name rules.
    if (name.Right(5).CompareNoCase(L".qinf") != 0) continue;
    QuarantineItem item;
    item.record = folder + name;
    CStringW dataName, size;
    if (!ReadKey(item.record, L"OriginalPath", item.originalPath) || !ReadKey(item.record, L"Data", dataName) ||
        !ReadKey(item.record, L"VirusName", item.virusName) || !ReadKey(item.record, L"Time", item.time) ||
        !ReadKey(item.record, L"SHA256", item.sha256) || !ReadKey(item.record, L"Size", size))
      continue;
    if (item.originalPath.IsEmpty() || !IsDataName(dataName) || !ParseSize(size, item.size)) continue;
    // A name with a line break (as Wine shows one from a Unix folder) is
    // restored as that name, not with '?' in its place.
    CStringW controls;
    if (ReadKey(item.record, L"OriginalPathControls", controls) && !controls.IsEmpty()) {
      std::vector<WCHAR> path(item.originalPath.GetString(), item.originalPath.GetString() + item.originalPath.GetLength());
      path.push_back(0);
      if (!HoldbayPutBackControls(path.data(), item.originalPath.GetLength(), controls)) continue;
      item.originalPath = CStringW(path.data(), item.originalPath.GetLength());
    }
    item.data = folder + dataName;
    const DWORD attributes = GetFileAttributesW(item.data);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    items.push_back(item);
  } while (FindNextFileW(find, &d));
  FindClose(find);
  std::sort(items.begin(), items.end(), [](const QuarantineItem& a, const QuarantineItem& b) {
    const int t = a.time.Compare(b.time);
    return t != 0 ? t > 0 : a.record.Compare(b.record) < 0;
  });
  return items;
}

bool OriginalExists(const QuarantineItem& item) {
  return !item.originalPath.IsEmpty() && ExistsExactly(item.originalPath);
}

RestoreResult RestoreItem(const QuarantineItem& item, bool overwrite) {
  RestoreResult result;
  const CStringW& target = item.originalPath;
  if (!IsFullPath(target)) {
    result.error = ERROR_BAD_PATHNAME;
    return result;
  }
  CFileHandle in(CreateFileW(item.data, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr));
  if (!in.Valid()) {
    result.error = LastErrorOr(ERROR_FILE_NOT_FOUND);
    return result;
  }
  BYTE header[kHoldbayHeaderSize];
  ULONGLONG stored = 0;
  LARGE_INTEGER length = {};
  const bool headerOk = ReadUpTo(in.Get(), header, sizeof(header)) == sizeof(header) &&
                        memcmp(header, kHoldbayMagic, sizeof(kHoldbayMagic)) == 0 && GetFileSizeEx(in.Get(), &length);
  for (int i = 0; headerOk && i < 8; ++i) stored |= ULONGLONG(header[8 + i]) << (8 * i);
  if (!headerOk || stored != item.size || ULONGLONG(length.QuadPart) != kHoldbayHeaderSize + stored) {
    result.status = RestoreStatus::kDamaged;
    return result;
  }
  if (!overwrite && ExistsExactly(target)) {
    result.status = RestoreStatus::kExists;
    return result;
  }
  const DWORD made = MakeFolders(target.Left(target.ReverseFind(L'\\')));
  if (made != ERROR_SUCCESS) {
    result.error = made;
    return result;
  }

  CStringW partPath;
  CFileHandle out(CreateBeside(target, partPath));
  if (!out.Valid()) {
    result.error = LastErrorOr(ERROR_CANNOT_MAKE);
    return result;
  }
  CSha256 sha;
  std::vector<BYTE> buf(kChunk);
  ULONGLONG offset = 0;
  bool written = sha.Ok();
  while (written && offset < stored) {
    const DWORD want = DWORD(std::min<ULONGLONG>(kChunk, stored - offset));
    const DWORD got = ReadUpTo(in.Get(), buf.data(), want);
    if (got != want) break;
    for (DWORD i = 0; i < got; ++i) buf[i] ^= kHoldbayKey[(offset + i) % 16];
    written = sha.Add(buf.data(), got) && WriteAllBytes(out.Get(), buf.data(), got);
    offset += got;
  }
  CStringW digest;
  if (written && offset == stored) {
    digest = sha.FinishHex();
    written = !digest.IsEmpty() && FlushFileBuffers(out.Get());
  }
  if (!written) result.error = LastErrorOr(ERROR_WRITE_FAULT);
  out.Close();
  in.Close();
  if (!written || offset != stored || digest.CompareNoCase(item.sha256) != 0) {
    DeleteFileW(partPath);
    if (written) result.status = RestoreStatus::kDamaged;
    return result;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(partPath, ExactName(target), flags)) {
    const DWORD e = LastErrorOr(ERROR_WRITE_FAULT);
    DeleteFileW(partPath);
    // Something took the path since it was looked at.
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) result.status = RestoreStatus::kExists;
    result.error = e;
    return result;
  }
  DeleteItem(item);
  result.status = RestoreStatus::kRestored;
  result.error = 0;
  return result;
}

bool DeleteItem(const QuarantineItem& item) {
  if (!DeleteFileW(item.record) && Exists(item.record)) return false;
  DeleteFileW(item.data);
  return true;
}

CStringW LocalTimeText(const WCHAR* utc) {
  CStringW text(utc);
  // yyyy-mm-ddThh:mm:ssZ
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.GetLength() != 20) return text;
  for (int i = 0; i < 20; ++i) {
    const WCHAR c = text.GetAt(i);
    if (kShape[i] == 'd' ? (c < L'0' || c > L'9') : c != WCHAR(kShape[i])) return text;
  }
  auto num = [&](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (text.GetAt(at + i) - L'0');
    return WORD(v);
  };
  SYSTEMTIME u = {};
  u.wYear = num(0, 4);
  u.wMonth = num(5, 2);
  u.wDay = num(8, 2);
  u.wHour = num(11, 2);
  u.wMinute = num(14, 2);
  u.wSecond = num(17, 2);
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) return text;
  CStringW shown;
  shown.Format(L"%04u-%02u-%02u %02u:%02u:%02u", unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay),
               unsigned(local.wHour), unsigned(local.wMinute), unsigned(local.wSecond));
  return shown;
}
