// The file layer's Win32 half (the Windows build, also under Wine): UTF-16
// paths through the Win32 calls, and under Wine a look at the Unix file
// behind a Windows path where Wine itself hides what matters (links, owners,
// modes, special files). The Windows code itself also builds under Winelib
// without Wine's branches (sifter/tests/win32/fileio_win32_plain.cpp), for
// the test program that runs it (handles_test.cpp there).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#ifndef __WINE__
#include <winternl.h>
#endif
#ifdef __WINE__
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "common/fileio.h"
#ifdef __WINE__
#include "common/fileio_unix.h"
#endif

namespace sifter::common {

using fileio::folderOf;
using fileio::kNotRegular;
using fileio::movedAway;
using fileio::pathError;
#ifdef __WINE__
using fileio::unixFolderVersion;
#endif

namespace fileio {

std::string folderOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::tm localTime(std::time_t at) {
  std::tm out{};
#if defined(_MSC_VER) || defined(__MINGW32__)
  localtime_s(&out, &at);
#else
  localtime_r(&at, &out);
#endif
  return out;
}

}  // namespace fileio


namespace {

std::u16string widen(const std::string& s) {
  if (s.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::u16string w(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), reinterpret_cast<LPWSTR>(&w[0]), n);
  return w;
}

std::string narrow(const WCHAR* w, int len) {
  if (len <= 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, &s[0], n, nullptr, nullptr);
  return s;
}

std::string narrow(const std::u16string& w) { return narrow(reinterpret_cast<const WCHAR*>(w.data()), int(w.size())); }

LPCWSTR wz(const std::u16string& w) { return reinterpret_cast<LPCWSTR>(w.c_str()); }

// Win32 rewrites a plain path before any file system sees it: the trailing
// dots and spaces of its names go ("x.docm." opens "x.docm", "d.\x" lies in
// "d"), and a last name such as "aux.docm", "nul.docx", "con.rtf" or
// "COM1.xls" opens a device, whatever its extension. A name as its folder
// lists it is reached only through the "\\?\" form, which Win32 hands on as
// it is. So every path this layer gives to a Win32 call is first made
// absolute, once, in that form (what the engine reports stays the path as
// it was given):
// - a drive path ("C:\..."), a share ("\\server\share\...") and a path of
//   the Win32 namespaces ("\\?\...", "\\.\...", "\??\...", the same namespace
//   without the rewriting: "\\?\unix\..." is Wine's path of a Unix folder on
//   no drive) keep their root;
// - a relative path is taken against the Windows current directory (of its
//   drive for "C:name", the current drive's root for "\name"), which is
//   made absolute by Win32 alone, without a name of the path;
// - "/" separates as "\" does (the engine's paths are "/"-separated);
//   doubled separators and "." names go, and ".." takes back the name
//   before it, as Win32 itself reads a plain path (a folder never lists
//   "." or "..", and the "\\?\" form would refuse them);
// - every other name stays exactly as written.
struct WindowsPath {
  std::u16string root;       // as shown: "C:\", "\\server\share\", "\\?\unix\"
  std::u16string exactRoot;  // as opened: "\\?\C:\", "\\?\UNC\server\share\", "\\?\unix\"
  std::vector<std::u16string> names;
  bool ok = false;

  std::u16string joined(const std::u16string& start) const {
    std::u16string out = start;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? u"\\" : u"") + names[i];
    return out;
  }
  std::u16string shown() const { return joined(root); }
  std::u16string exact() const { return joined(exactRoot); }
};

bool separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The name that starts at `at` (after any separators there); `at` ends
// behind it.
std::u16string nextName(const std::u16string& w, size_t& at) {
  while (at < w.size() && separator(w[at])) ++at;
  const size_t start = at;
  while (at < w.size() && !separator(w[at])) ++at;
  return w.substr(start, at - start);
}

bool driveAt(const std::u16string& w, size_t at) {
  const char16_t d = at < w.size() ? w[at] : u'\0';
  return ((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z')) && at + 1 < w.size() && w[at + 1] == u':';
}

void addNames(WindowsPath& out, const std::u16string& w, size_t at) {
  while (at < w.size()) {
    const std::u16string name = nextName(w, at);
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (!out.names.empty()) out.names.pop_back();
      continue;
    }
    out.names.push_back(name);
  }
}

// The root of an absolute path, and where its names start; false for a
// relative one.
bool rootOf(const std::u16string& w, WindowsPath& out, size_t& at) {
  auto sepAt = [&](size_t i) { return i < w.size() && separator(w[i]); };
  if (driveAt(w, 0) && sepAt(2)) {
    out.root = w.substr(0, 2) + u"\\";
    out.exactRoot = u"\\\\?\\" + out.root;
    at = 3;
    return true;
  }
  const bool nameSpace =
      sepAt(0) && sepAt(3) && ((sepAt(1) && (w[2] == u'?' || w[2] == u'.')) || (w[1] == u'?' && w[2] == u'?'));
  if (nameSpace) {
    at = 4;
    const std::u16string first = nextName(w, at);
    const bool unc = first.size() == 3 && (first[0] | 0x20) == u'u' && (first[1] | 0x20) == u'n' &&
                     (first[2] | 0x20) == u'c';
    if (unc) {
      const std::u16string server = nextName(w, at);
      out.root = u"\\\\?\\UNC\\" + server + u"\\" + nextName(w, at) + u"\\";
    } else {
      out.root = u"\\\\?\\" + first + u"\\";
    }
    out.exactRoot = out.root;
    return true;
  }
  if (sepAt(0) && sepAt(1)) {
    at = 2;
    const std::u16string server = nextName(w, at);
    const std::u16string share = nextName(w, at);
    out.root = u"\\\\" + server + u"\\" + share + u"\\";
    out.exactRoot = u"\\\\?\\UNC\\" + server + u"\\" + share + u"\\";
    return true;
  }
  return false;
}

WindowsPath windowsPath(const std::string& path) {
  WindowsPath out;
  if (path.empty()) return out;
  const std::u16string w = widen(path);
  size_t at = 0;
  if (!rootOf(w, out, at)) {
    // The folder a relative path starts from, absolute by Win32's rules:
    // no name of the path itself is read by them.
    std::u16string from = u".";
    if (driveAt(w, 0)) {
      from = w.substr(0, 2);
      at = 2;
    } else if (separator(w[0])) {
      from = u"\\";
    }
    std::u16string base(MAX_PATH, u'\0');
    DWORD n = GetFullPathNameW(wz(from), DWORD(base.size()), reinterpret_cast<LPWSTR>(&base[0]), nullptr);
    if (n >= base.size()) {
      base.assign(n + 1, u'\0');
      n = GetFullPathNameW(wz(from), DWORD(base.size()), reinterpret_cast<LPWSTR>(&base[0]), nullptr);
    }
    if (n == 0 || n >= base.size()) return out;
    base.resize(n);
    size_t baseAt = 0;
    if (!rootOf(base, out, baseAt)) return out;
    addNames(out, base, baseAt);
  }
  addNames(out, w, at);
  out.ok = true;
  return out;
}

// The form of a path that Win32 opens without rewriting it (above); a path
// that cannot be made absolute is left to Win32, which then fails on it.
std::u16string exact(const std::string& path) {
  const WindowsPath p = windowsPath(path);
  return p.ok ? p.exact() : widen(path);
}

// The absolute folder of the path's last name, as shown, ending in "\"
// ("" when there is none).
std::string shownFolderOf(const std::string& path) {
  WindowsPath p = windowsPath(path);
  if (!p.ok || p.names.empty()) return std::string();
  p.names.pop_back();
  std::string out = narrow(p.shown());
  if (out.back() != '\\') out += '\\';
  return out;
}

// The name of a path's last part as its folder stores it (its letter
// case), or as written where the folder lists no such name.
std::string storedName(const std::string& path) {
  const WindowsPath p = windowsPath(path);
  if (!p.ok || p.names.empty()) return std::string();
  const std::u16string& written = p.names.back();
  WIN32_FIND_DATAW fd;
  HANDLE found = FindFirstFileW(wz(p.exact()), &fd);
  if (found == INVALID_HANDLE_VALUE) return narrow(written);
  FindClose(found);
  const bool same = CompareStringOrdinal(fd.cFileName, -1, wz(written), int(written.size()), TRUE) == CSTR_EQUAL;
  return same ? narrow(fd.cFileName, lstrlenW(fd.cFileName)) : narrow(written);
}

std::string systemMessage(DWORD code) {
  WCHAR* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg;
  if (n && buf) msg = narrow(buf, int(n));
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\r' || msg.back() == '\n' || msg.back() == ' '))
    msg.pop_back();
  if (msg.empty()) msg = "Win32 error " + std::to_string(code);
  return msg;
}

Error lastError(const char* op, const std::string& path) {
  return pathError(op, path, systemMessage(GetLastError()));
}

HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }

// A read or write at a file offset.
OVERLAPPED overlappedAt(uint64_t at) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(at);
  ov.OffsetHigh = DWORD(at >> 32);
  return ov;
}

#ifdef __WINE__
// The Unix path behind a Windows path (Wine's own export), or "" when the
// path lies on no drive that maps a Unix folder. Wine finds it for the exact
// form as for any path handed to NtCreateFile: a name at a time, the name
// itself first, then one that differs in case only.
std::string unixFileName(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static ToUnix toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix || path.empty()) return std::string();
  char* unixPath = toUnix(wz(exact(path)));
  if (!unixPath) return std::string();
  std::string out = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
}

// The Windows name of the file a path leads to, every link resolved, from
// its Unix path; "" when there is none.
std::string resolvedWindowsName(const std::string& path) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  static ToDos toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  const std::string unixPath = unixFileName(path);
  if (!toDos || unixPath.empty()) return std::string();
  char* real = ::realpath(unixPath.c_str(), nullptr);
  if (!real) return std::string();
  WCHAR* dos = toDos(real);
  std::free(real);
  if (!dos) return std::string();
  std::string out = narrow(dos, lstrlenW(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}
#endif

// A FIFO, socket or device of the Unix side: Wine shows it without
// attributes and opens it as a pipe or a character device, so its Unix kind
// tells it apart before anything opens it.
bool unixSpecialFile([[maybe_unused]] const std::string& path) {
#ifdef __WINE__
  const std::string unixPath = unixFileName(path);
  struct stat st;
  return !unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#else
  return false;
#endif
}

}  // namespace

File::~File() {
  if (handle_ != -1) CloseHandle(h(handle_));
}

Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  const std::u16string w = exact(path);
  DWORD attrs = GetFileAttributesW(wz(w));
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    f->isDir_ = true;
    return f;
  }
  if (unixSpecialFile(path)) {
    f->isSpecial_ = true;
    return f;
  }
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  // A device (only a path of the device namespace names one: "\\.\COM1"),
  // a pipe, or a Unix special file that became one after the look above:
  // opened, but never read.
  if (GetFileType(fh) != FILE_TYPE_DISK) {
    CloseHandle(fh);
    f->isSpecial_ = true;
    return f;
  }
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  return f;
}

Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  const std::u16string w = exact(path);
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  return f;
}

Result<int64_t> File::Size() {
  if (isDir_ || isSpecial_) return int64_t(0);
  LARGE_INTEGER sz;
  if (!GetFileSizeEx(h(handle_), &sz)) return lastError("stat", path_);
  return int64_t(sz.QuadPart);
}

Result<size_t> File::ReadAt(int64_t offset, uint8_t* buf, size_t n) {
  if (isDir_) return pathError("read", path_, "is a directory");
  if (isSpecial_) return pathError("read", path_, kNotRegular);
  if (offset < 0) return pathError("read", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = overlappedAt(uint64_t(offset) + done);
    DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h(handle_), buf + done, want, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Error e = lastError("read", path_);
      NoteInternalFailure(e.text());
      return e;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Error File::WriteAll(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h(handle_), data + done, want, &put, nullptr)) return lastError("write", path_);
    done += put;
  }
  return NoError();
}

Error File::Close() {
  if (handle_ == -1) return NoError();
  BOOL ok = CloseHandle(h(handle_));
  handle_ = -1;
  if (!ok) return lastError("close", path_);
  return NoError();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  std::u16string w = exact(path.empty() ? std::string(".") : path);
  w += w.back() == u'\\' ? u"*" : u"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE fh = FindFirstFileW(wz(w), &fd);
  std::vector<DirEntry> out;
  if (fh == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return out;
    return lastError("open", path);
  }
  do {
    std::string name = narrow(fd.cFileName, lstrlenW(fd.cFileName));
    if (name == "." || name == "..") continue;
    out.push_back({name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(fh, &fd));
  FindClose(fh);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::unique_ptr<File>> File::OpenForUpdate(const std::string& path) {
  const std::u16string w = exact(path);
  // Readers may stay; nobody else writes while the contents are replaced.
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  if (GetFileType(fh) != FILE_TYPE_DISK) return pathError("open", path, "not a regular file");
  return f;
}

Result<std::unique_ptr<File>> File::CreateNew(const std::string& path) {
  const std::u16string w = exact(path);
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  return f;
}

Error File::WriteAt(int64_t offset, const uint8_t* data, size_t n) {
  if (offset < 0) return pathError("write", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = overlappedAt(uint64_t(offset) + done);
    DWORD want = DWORD(std::min<size_t>(n - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h(handle_), data + done, want, &put, &ov)) return lastError("write", path_);
    if (put == 0) return pathError("write", path_, "nothing written");
    done += put;
  }
  return NoError();
}

Error File::Truncate(int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (!SetFilePointerEx(h(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h(handle_)))
    return lastError("truncate", path_);
  return NoError();
}

Error File::Flush() {
  if (!FlushFileBuffers(h(handle_))) return lastError("write", path_);
  return NoError();
}

Error RemoveFile(const std::string& path) {
  const std::u16string w = exact(path);
  if (!DeleteFileW(wz(w))) return lastError("remove", path);
  return NoError();
}

Result<std::unique_ptr<File>> File::CreateHeld(const std::string& path) {
  const std::u16string w = exact(path);
  // Readers may open it; an opening for settling asks for write access
  // without sharing it, which a held file refuses.
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  return f;
}

namespace {

// The owner of an open file, as the text of its security identifier ("" when
// it cannot be told).
std::string ownerOf(HANDLE fh) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(fh, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return std::string();
  std::string out;
  LPWSTR text = nullptr;
  if (owner && ConvertSidToStringSidW(owner, &text)) {
    out = narrow(text, lstrlenW(text));
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// The users whose files this process makes: the user itself and the owner
// its token gives new files (for an administrator, often the Administrators
// group).
const std::vector<std::string>& tokenOwners() {
  static const std::vector<std::string> owners = [] {
    std::vector<std::string> out;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    for (TOKEN_INFORMATION_CLASS what : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, what, nullptr, 0, &size);
      std::vector<uint8_t> info(size);
      if (!size || !GetTokenInformation(token, what, info.data(), size, &size)) continue;
      PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
      LPWSTR text = nullptr;
      if (sid && ConvertSidToStringSidW(sid, &text)) {
        out.push_back(narrow(text, lstrlenW(text)));
        LocalFree(text);
      }
    }
    CloseHandle(token);
    return out;
  }();
  return owners;
}

// Whether an open handle is a regular file in its own right (no reparse
// point, no folder, no device), the one `facts` describe.
bool isEntry(HANDLE fh, const EntryFacts& facts) {
  if (GetFileType(fh) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(fh, &fi)) return false;
  if (fi.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return false;
  return fi.dwVolumeSerialNumber == facts.volume &&
         ((uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow) == facts.index;
}

#ifdef __WINE__
// The Unix side of a Windows path, looked at without following a link
// (Wine follows Unix links itself, and shows no reparse point for them):
// false when the path lies on no drive that maps a Unix folder.
bool unixEntryFacts(const std::string& path, struct stat& st, bool& missing) {
  const std::string unixPath = unixFileName(path);
  if (unixPath.empty()) return false;
  missing = ::lstat(unixPath.c_str(), &st) != 0;
  return true;
}
#endif

}  // namespace

EntryFacts InspectEntry(const std::string& path) {
  EntryFacts facts;
  const std::u16string w = exact(path);
#ifdef __WINE__
  struct stat st;
  bool missing = false;
  const bool onUnix = unixEntryFacts(path, st, missing);
  if (onUnix) {
    if (missing) return facts;
    facts.kind = S_ISREG(st.st_mode)   ? EntryFacts::kFile
                 : S_ISDIR(st.st_mode) ? EntryFacts::kFolder
                 : S_ISLNK(st.st_mode) ? EntryFacts::kLink
                                       : EntryFacts::kSpecial;
    if (facts.kind != EntryFacts::kFile) return facts;
    facts.links = uint32_t(st.st_nlink);
    facts.owner = "uid " + std::to_string(st.st_uid);
  }
#endif
  const DWORD attrs = GetFileAttributesW(wz(w));
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = GetLastError();
    facts.kind = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? EntryFacts::kMissing : EntryFacts::kSpecial;
    return facts;
  }
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    facts.kind = EntryFacts::kLink;
    return facts;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = EntryFacts::kFolder;
    return facts;
  }
  facts.kind = EntryFacts::kSpecial;
  HANDLE fh = CreateFileW(wz(w), FILE_READ_ATTRIBUTES | READ_CONTROL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return facts;
  BY_HANDLE_FILE_INFORMATION fi;
  if (GetFileType(fh) == FILE_TYPE_DISK && GetFileInformationByHandle(fh, &fi) &&
      !(fi.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    facts.kind = EntryFacts::kFile;
    facts.volume = fi.dwVolumeSerialNumber;
    facts.index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
#ifdef __WINE__
    // The file Wine opened must be the Unix file looked at, not one a link
    // put at the name since leads to.
    if (onUnix && facts.index != uint64_t(st.st_ino)) facts.kind = EntryFacts::kSpecial;
    if (!onUnix) {
      facts.links = fi.nNumberOfLinks;
      facts.owner = ownerOf(fh);
    }
#else
    facts.links = fi.nNumberOfLinks;
    facts.owner = ownerOf(fh);
#endif
  }
  CloseHandle(fh);
  return facts;
}

bool IsEngineUser(const std::string& owner) {
  if (owner.empty()) return false;
#ifdef __WINE__
  if (owner == "uid " + std::to_string(::geteuid())) return true;
#endif
  const std::vector<std::string>& mine = tokenOwners();
  return std::find(mine.begin(), mine.end(), owner) != mine.end();
}

FolderVersion InspectFolderVersion(const std::string& folder) {
  FolderVersion v;
  const std::string named = folder.empty() ? std::string(".") : folder;
  const std::u16string w = exact(named);
#ifdef __WINE__
  // The Unix folder's times, to the nanosecond.
  const std::string unixPath = unixFileName(named);
  struct stat st;
  if (!unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? unixFolderVersion(st) : v;
#endif
  HANDLE fh = CreateFileW(wz(w), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return v;
  BY_HANDLE_FILE_INFORMATION fi;
  FILE_BASIC_INFO basic;
  const bool ok = GetFileInformationByHandle(fh, &fi) && (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  GetFileInformationByHandleEx(fh, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(fh);
  if (!ok) return v;
  // Times in 100 ns since 1601.
  const int64_t modified = basic.LastWriteTime.QuadPart, changed = basic.ChangeTime.QuadPart;
  v.id = std::to_string(fi.dwVolumeSerialNumber) + ":" +
         std::to_string((uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow) + ":" + std::to_string(modified) + ":" +
         std::to_string(changed);
  v.changed = ((std::max)(modified, changed) - 116444736000000000LL) * 100;
  return v;
}

Result<std::unique_ptr<File>> File::OpenEntry(const std::string& path, const EntryFacts& facts, Access access) {
  if (facts.kind != EntryFacts::kFile) return pathError("open", path, kNotRegular);
  const std::u16string w = exact(path);
  // Readers may stay while a file is read; nobody else writes while it is
  // written in place; holding asks for write access without sharing it,
  // which a held file (CreateHeld) refuses.
  DWORD want = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (access == Access::kUpdate) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ;
  } else if (access == Access::kHold) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  }
  HANDLE fh = CreateFileW(wz(w), want, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh == INVALID_HANDLE_VALUE) {
    if (access == Access::kHold && GetLastError() == ERROR_SHARING_VIOLATION) return std::unique_ptr<File>();
    return lastError("open", path);
  }
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  if (!isEntry(fh, facts)) return pathError("open", path, "not the file looked at");
  return f;
}

Error RemoveEntry(const std::string& path, const EntryFacts& facts) {
  if (facts.kind != EntryFacts::kFile) return pathError("remove", path, kNotRegular);
  // The file itself is removed through a handle of it: a link put at the
  // name since is not followed to another.
  HANDLE fh = CreateFileW(wz(exact(path)), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("remove", path);
  Error failed;
  FILE_DISPOSITION_INFO gone = {TRUE};
  if (!isEntry(fh, facts)) failed = pathError("remove", path, "not the file looked at");
  else if (!SetFileInformationByHandle(fh, FileDispositionInfo, &gone, sizeof gone)) failed = lastError("remove", path);
  CloseHandle(fh);
  return failed;
}

Result<File::Identity> File::Identify() {
  BY_HANDLE_FILE_INFORMATION fi;
  if (handle_ == -1 || !GetFileInformationByHandle(h(handle_), &fi)) return lastError("stat", path_);
  Identity id;
  id.volume = fi.dwVolumeSerialNumber;
  id.index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  id.size = int64_t((uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow);
  id.modified = int64_t((uint64_t(fi.ftLastWriteTime.dwHighDateTime) << 32) | fi.ftLastWriteTime.dwLowDateTime);
  id.links = fi.nNumberOfLinks;
  return id;
}

#ifndef __WINE__
// On Windows the names of a held folder are reached through its handle.
namespace {

// A name that stays in its folder: one part, no separator.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// Opens a name relative to an open handle (NtCreateFile's root), never by
// a path (the last error set on failure).
HANDLE openRelative(HANDLE root, std::u16string w, ACCESS_MASK want, ULONG share, ULONG disposition, ULONG options) {
  UNICODE_STRING us;
  us.Buffer = reinterpret_cast<PWSTR>(&w[0]);
  us.Length = us.MaximumLength = USHORT(w.size() * sizeof(WCHAR));
  OBJECT_ATTRIBUTES attr;
  InitializeObjectAttributes(&attr, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE out = nullptr;
  const NTSTATUS status = NtCreateFile(&out, want | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                       disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return out;
}

// Opens a name of a held folder through the folder's handle, a reparse
// point at the name itself opened, not followed (the last error set on
// failure).
HANDLE openAt(HANDLE dir, const std::string& name, ACCESS_MASK want, ULONG share, ULONG disposition, ULONG options) {
  if (!plainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return openRelative(dir, widen(name), want, share, disposition, options | FILE_OPEN_REPARSE_POINT);
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a handle opened at a name is (a reparse point is a link).
EntryFacts factsOfHandle(HANDLE fh) {
  EntryFacts facts;
  facts.kind = EntryFacts::kSpecial;
  BY_HANDLE_FILE_INFORMATION fi;
  if (GetFileType(fh) != FILE_TYPE_DISK || !GetFileInformationByHandle(fh, &fi)) return facts;
  if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) facts.kind = EntryFacts::kLink;
  else if (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) facts.kind = EntryFacts::kFolder;
  else if (!(fi.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) facts.kind = EntryFacts::kFile;
  if (facts.kind != EntryFacts::kFile) return facts;
  facts.volume = fi.dwVolumeSerialNumber;
  facts.index = (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  facts.links = fi.nNumberOfLinks;
  facts.owner = ownerOf(fh);
  return facts;
}

// A failure of a class of information that this system does not know
// (an older Windows, a file system without POSIX semantics, Wine).
bool unknownClass(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Deletes the file of a handle opened with DELETE access: its name goes at
// once where the file system can (POSIX semantics: other handles of it,
// such as the scan's, stay valid), else when its last handle closes.
bool deleteByHandle(HANDLE fh) {
  struct {
    DWORD flags;
  } posix = {0x1 /* delete */ | 0x2 /* POSIX semantics */};
  if (SetFileInformationByHandle(fh, FileDispositionInfoEx, &posix, sizeof posix)) return true;
  if (!unknownClass(GetLastError())) return false;
  FILE_DISPOSITION_INFO gone = {TRUE};
  return SetFileInformationByHandle(fh, FileDispositionInfo, &gone, sizeof gone);
}

// Renames the file of a handle opened with DELETE access to a name of the
// folder `dir` (the rename's root: the new name is found in that folder,
// not by a path). With `replace`, a file at the name is replaced in one
// step, POSIX-style where the file system can (while the old file is still
// open elsewhere), else the classic way. NtSetInformationFile, as
// SetFileInformationByHandle would call it: Wine's FileRenameInfo first
// makes the name a whole path, which it then refuses beside a root.
bool renameByHandle(HANDLE fh, HANDLE dir, const std::string& to, bool replace) {
  if (!plainName(to)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::u16string w = widen(to);
  std::vector<uint8_t> buf(sizeof(FILE_RENAME_INFORMATION) + w.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->RootDirectory = dir;
  info->FileNameLength = ULONG(w.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, w.data(), w.size() * sizeof(WCHAR));
  IO_STATUS_BLOCK io{};
  NTSTATUS status;
  if (replace) {
    // FileRenameInformationEx: the same layout, with flags in place of the
    // boolean (replace if exists, POSIX semantics).
    *reinterpret_cast<ULONG*>(buf.data()) = 0x1 | 0x2;
    status = NtSetInformationFile(fh, &io, buf.data(), ULONG(buf.size()), FILE_INFORMATION_CLASS(65));
    if (status >= 0) return true;
    if (!unknownClass(RtlNtStatusToDosError(status))) {
      SetLastError(RtlNtStatusToDosError(status));
      return false;
    }
    *reinterpret_cast<ULONG*>(buf.data()) = 0;
  }
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  status = NtSetInformationFile(fh, &io, buf.data(), ULONG(buf.size()), FileRenameInformation);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  return true;
}

// Gives a file the access list of another, as ReplaceFileW would: a
// document its owner had closed to others stays closed once cleaned. The
// error of giving it (none where the other keeps no access list).
DWORD takeAccessList(HANDLE from, HANDLE to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD got = GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (got != ERROR_SUCCESS) return ERROR_SUCCESS;  // a volume that keeps none
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  DWORD set = ERROR_SUCCESS;
  if (dacl && GetSecurityDescriptorControl(sd, &control, &revision)) {
    // A list that inherits nothing from the folder stays so (the flag
    // PROTECTED_DACL_SECURITY_INFORMATION, which Wine's headers lack);
    // else the folder's inherited entries are the new file's already.
    constexpr SECURITY_INFORMATION kProtected = 0x80000000;
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? kProtected : 0);
    set = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(sd);
  return set;
}

// Opens a stream of an open file relative to the file's own handle (the
// name begins with ":"), never by a path: the file's name may lead
// elsewhere by now, and a path is rewritten on the way (the last error set
// on failure).
HANDLE openStream(HANDLE file, const std::u16string& stream, ACCESS_MASK want, ULONG share, ULONG disposition) {
  return openRelative(file, stream, want, share, disposition, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
}

// The most a list of a file's streams may take: beyond it they are not
// listed, and not kept.
constexpr size_t kMaxStreamList = size_t(16) << 20;

// The type a data stream's full name ends in.
constexpr char16_t kDataType[] = u":$DATA";
constexpr size_t kDataTypeLength = sizeof kDataType / sizeof kDataType[0] - 1;

// The names of an open file's alternate data streams (":Zone.Identifier:$DATA"),
// without its own contents ("::$DATA"): none on a volume that keeps none.
// The error of listing them, if any.
DWORD streamsOf(HANDLE fh, std::vector<std::u16string>& names) {
  constexpr NTSTATUS kBufferOverflow = NTSTATUS(0x80000005), kBufferTooSmall = NTSTATUS(0xC0000023);
  std::vector<uint8_t> buf(4096);
  IO_STATUS_BLOCK io{};
  for (;;) {
    io = IO_STATUS_BLOCK{};
    const NTSTATUS status = NtQueryInformationFile(fh, &io, buf.data(), ULONG(buf.size()), FileStreamInformation);
    if (status == kBufferOverflow || status == kBufferTooSmall) {
      if (buf.size() >= kMaxStreamList) return ERROR_INSUFFICIENT_BUFFER;
      buf.resize(buf.size() * 4);
      continue;
    }
    if (status < 0) {
      const DWORD why = RtlNtStatusToDosError(status);
      return unknownClass(why) ? DWORD(ERROR_SUCCESS) : why;
    }
    break;
  }
  // Entries: the offset of the next (0 for the last), the name's length in
  // bytes, the stream's size and allocation (8 bytes each), then the name.
  const size_t end = std::min<size_t>(size_t(io.Information), buf.size());
  constexpr size_t kHead = 24;
  for (size_t at = 0; at + kHead <= end;) {
    ULONG next = 0, length = 0;
    std::memcpy(&next, buf.data() + at, sizeof next);
    std::memcpy(&length, buf.data() + at + 4, sizeof length);
    if (length % 2 != 0 || length > end - at - kHead) break;
    std::u16string name(length / 2, u'\0');
    std::memcpy(&name[0], buf.data() + at + kHead, length);
    // Only named data streams: the file's own contents are written already.
    if (name.size() > kDataTypeLength + 1 && name[0] == u':' &&
        name.compare(name.size() - kDataTypeLength, kDataTypeLength, kDataType) == 0)
      names.push_back(name);
    if (next == 0 || next > end - at) break;
    at += next;
  }
  return ERROR_SUCCESS;
}

// Copies one stream of a file into the same stream of another, each opened
// through its file's handle; the error, if any.
DWORD copyStream(HANDLE from, HANDLE to, const std::u16string& name, std::vector<uint8_t>& buf) {
  HANDLE in = openStream(from, name, GENERIC_READ, kShareAll, FILE_OPEN);
  if (in == INVALID_HANDLE_VALUE) return GetLastError();
  HANDLE out = openStream(to, name, GENERIC_WRITE | DELETE, 0, FILE_OVERWRITE_IF);
  DWORD failed = out == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  while (!failed) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buf.data(), DWORD(buf.size()), &got, nullptr)) failed = GetLastError();
    else if (got == 0) break;
    else if (!WriteFile(out, buf.data(), got, &put, nullptr)) failed = GetLastError();
    else if (put != got) failed = ERROR_WRITE_FAULT;
  }
  if (!failed && !FlushFileBuffers(out)) failed = GetLastError();
  if (out != INVALID_HANDLE_VALUE) {
    // A stream cut short (a Zone.Identifier without its zone, say) goes.
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (failed) (void)SetFileInformationByHandle(out, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(out);
  }
  CloseHandle(in);
  return failed;
}

// Gives a new file the alternate data streams of the original, each
// written relative to the new file's own handle. Above all Zone.Identifier,
// by which Office opens a downloaded document in Protected View: without it
// the cleaned document would open with less protection than the original.
// What cannot be kept is named in `notKept`.
void takeStreams(HANDLE from, HANDLE to, std::vector<std::string>& notKept) {
  std::vector<std::u16string> names;
  if (const DWORD listed = streamsOf(from, names)) {
    notKept.push_back("alternate data streams (" + systemMessage(listed) + ")");
    return;
  }
  std::vector<uint8_t> buf(64 * 1024);
  for (const std::u16string& name : names) {
    if (const DWORD failed = copyStream(from, to, name, buf)) {
      // Named as a user sees it: "Zone.Identifier".
      const std::u16string shown = name.substr(1, name.size() - 1 - kDataTypeLength);
      const std::string text = narrow(reinterpret_cast<const WCHAR*>(shown.data()), int(shown.size()));
      notKept.push_back("alternate data stream " + text + " (" + systemMessage(failed) + ")");
    }
  }
}

}  // namespace
#endif

#ifdef __WINE__
namespace {
// The Unix facts of an open file, and a Unix descriptor of it to change
// them by: opened by its name in the folder it was found in, without
// following a link there, and checked to be the same file (Wine's file
// index is the inode); else by its Unix path. -1 when there is none.
int unixFdOf(File& f, intptr_t dir, const std::string& name, const std::string& path) {
  auto id = f.Identify();
  if (!id) return -1;
  int fd = -1;
  if (dir != -1) {
    fd = ::openat(int(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } else {
    const std::string unixPath = unixFileName(path);
    if (!unixPath.empty()) fd = ::open(unixPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_ino) != id->index)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Unix descriptors of an original and of the file to be given what it
// has (each found as unixFdOf finds it), or the error of the one without.
Error unixFdsOf(File& original, intptr_t originalDir, const std::string& originalName, File& file, intptr_t dir,
                const std::string& name, fileio::Fd& from, fileio::Fd& to) {
  from = fileio::Fd(unixFdOf(original, originalDir, originalName, original.Path()));
  to = fileio::Fd(unixFdOf(file, dir, name, file.Path()));
  if (from.fd < 0) return pathError("stat", original.Path(), "no Unix file");
  if (to.fd < 0) return pathError("stat", file.Path(), "no Unix file");
  return NoError();
}

}  // namespace
#endif

Error File::TakeAttributesOf(File& original, std::vector<std::string>& notKept) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h(original.handle_), &fi)) return lastError("stat", original.path_);
  // The attributes a file can be given (a writable file is not read-only).
  DWORD attrs = fi.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // Through this file's own handle, not its name: the name may lead
  // elsewhere by now (times left as they are).
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h(handle_), FileBasicInfo, &basic, sizeof basic)) return lastError("chmod", path_);
#ifdef __WINE__
  // Under Wine the file is a Unix file too, with an owner, group, mode and
  // extended attributes that the rename would otherwise change or drop
  // (Wine keeps no streams); they are given as natively, through
  // descriptors of the very files, never through a name that may lead
  // elsewhere by now. Wine's own record of the attributes just set
  // (user.DOSATTRIB) is then the original's, as Wine and Samba read it.
  fileio::Fd from, to;
  if (Error e = unixFdsOf(original, original.folder_ ? original.folder_->handle_ : -1, original.name_, *this,
                          folder_ ? folder_->handle_ : -1, name_, from, to))
    return e;
  return fileio::giveAttributes(from.fd, original.path_, to.fd, path_, notKept);
#else
  takeStreams(h(original.handle_), h(handle_), notKept);
  return NoError();
#endif
}

Error File::TakeOwnerOf(File& original) {
#ifdef __WINE__
  if (!unixFileName(original.path_).empty() && !unixFileName(path_).empty()) {
    fileio::Fd from, to;
    if (Error e = unixFdsOf(original, original.folder_ ? original.folder_->handle_ : -1, original.name_, *this,
                            folder_ ? folder_->handle_ : -1, name_, from, to))
      return e;
    return fileio::giveOwner(from.fd, original.path_, to.fd, path_);
  }
#endif
  PSID owner = nullptr, group = nullptr, myOwner = nullptr, myGroup = nullptr;
  PSECURITY_DESCRIPTOR theirs = nullptr, ours = nullptr;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  if (GetSecurityInfo(h(original.handle_), SE_FILE_OBJECT, what, &owner, &group, nullptr, nullptr, &theirs) !=
      ERROR_SUCCESS)
    return pathError("stat", original.path_, "no owner");
  Error failed;
  if (GetSecurityInfo(h(handle_), SE_FILE_OBJECT, what, &myOwner, &myGroup, nullptr, nullptr, &ours) != ERROR_SUCCESS) {
    failed = pathError("stat", path_, "no owner");
  } else if (!EqualSid(owner, myOwner) || !EqualSid(group, myGroup)) {
#ifndef __WINE__
    // In a held folder, through a handle of this very file found at its
    // name there, never through its path.
    if (folder_) {
      DWORD set = ERROR_FILE_NOT_FOUND;
      auto id = Identify();
      HANDLE fh = !id ? INVALID_HANDLE_VALUE
                      : openAt(h(folder_->handle_), name_, WRITE_OWNER | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                               FILE_OPEN, FILE_NON_DIRECTORY_FILE);
      if (fh != INVALID_HANDLE_VALUE) {
        EntryFacts facts;
        facts.kind = EntryFacts::kFile;
        facts.volume = id->volume;
        facts.index = id->index;
        set = isEntry(fh, facts) ? SetSecurityInfo(fh, SE_FILE_OBJECT, what, owner, group, nullptr, nullptr)
                                 : DWORD(ERROR_FILE_NOT_FOUND);
        CloseHandle(fh);
      }
      if (set != ERROR_SUCCESS) failed = pathError("chown", path_, systemMessage(set));
      LocalFree(theirs);
      if (ours) LocalFree(ours);
      return failed;
    }
#endif
    std::u16string w = exact(path_);
    const DWORD set = SetNamedSecurityInfoW(reinterpret_cast<LPWSTR>(&w[0]), SE_FILE_OBJECT, what, owner, group,
                                            nullptr, nullptr);
    if (set != ERROR_SUCCESS) failed = pathError("chown", path_, systemMessage(set));
  }
  LocalFree(theirs);
  if (ours) LocalFree(ours);
  return failed;
}

Error RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wz(exact(from)), wz(exact(to)), MOVEFILE_WRITE_THROUGH)) return lastError("rename", from);
  return NoError();
}

PathFacts InspectPath(const std::string& path) {
  PathFacts facts;
  const std::u16string w = exact(path);
  const DWORD attrs = GetFileAttributesW(wz(w));
  if (attrs == INVALID_FILE_ATTRIBUTES) return facts;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    facts.kind = PathFacts::kFolder;
    facts.folder = path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/";
    return facts;
  }
  facts.kind = PathFacts::kSpecial;
  if (unixSpecialFile(path)) return facts;
  HANDLE fh = CreateFileW(wz(w), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (fh == INVALID_HANDLE_VALUE) {
    facts.kind = PathFacts::kMissing;
    return facts;
  }
  if (GetFileType(fh) != FILE_TYPE_DISK) {
    CloseHandle(fh);
    return facts;
  }
  facts.kind = PathFacts::kFile;
  // Where no link lies at the path's last name, the file lies in the path's
  // own folder, under that name as the folder stores it. The system's name
  // of the open file only tells where a link led (and Wine's has lost the
  // trailing dots and spaces of every name: "x.docm." would be named
  // "x.docm", another file).
  bool atItsName = !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  std::string stored;
#ifdef __WINE__
  // Wine follows a Unix link itself, and shows no reparse point for it; the
  // Unix path has the name in the letter case the folder stores.
  struct stat st;
  const std::string unixPath = unixFileName(path);
  if (!unixPath.empty()) {
    atItsName = ::lstat(unixPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    stored = unixPath.substr(unixPath.rfind('/') + 1);
  }
#endif
  if (atItsName) {
    facts.folder = shownFolderOf(path);
    facts.name = stored.empty() ? storedName(path) : stored;
    if (!facts.folder.empty() && !facts.name.empty()) {
      CloseHandle(fh);
      return facts;
    }
  }
  // The path of the file itself, in the letter case the folder stores.
  // The system gives "\\?\C:\...", "\\?\UNC\server\share\..." or, for a file
  // that Wine finds on no drive (a user folder linked to the home folder of
  // a prefix without Z:), "\\?\unix\...": the prefix goes only where the
  // rest is an absolute path by itself.
  std::vector<WCHAR> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(fh, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(fh, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(fh);
  if (n > 0 && n < buf.size()) {
    std::string full = narrow(buf.data(), int(n));
    if (StartsWith(full, "\\\\?\\UNC\\")) full = "\\\\" + full.substr(8);
    else if (StartsWith(full, "\\\\?\\") && full.size() > 6 && full[5] == ':' && full[6] == '\\') full = full.substr(4);
    facts.folder = folderOf(full);
    facts.name = full.substr(facts.folder.size());
    return facts;
  }
#ifdef __WINE__
  // Wine answers no final path longer than MAX_PATH: the file itself is
  // found by its Unix path, every link resolved, and named as Wine names
  // that path ("C:\..." on a drive, "\\?\unix\..." on none).
  const std::string full = resolvedWindowsName(path);
  if (!full.empty()) {
    facts.folder = folderOf(full);
    facts.name = full.substr(facts.folder.size());
    return facts;
  }
#endif
  // Elsewhere: the folder of the path itself, and the name as the folder
  // stores it.
  auto abs = AbsolutePath(path);
  WIN32_FIND_DATAW fd;
  HANDLE found = FindFirstFileW(wz(w), &fd);
  if (!abs || found == INVALID_HANDLE_VALUE) {
    if (found != INVALID_HANDLE_VALUE) FindClose(found);
    facts.kind = PathFacts::kMissing;
    return facts;
  }
  FindClose(found);
  facts.folder = folderOf(*abs);
  facts.name = narrow(fd.cFileName, lstrlenW(fd.cFileName));
  return facts;
}

std::string WorkingPath(std::string path) { return SlashPath(std::move(path)); }

Result<std::string> AbsolutePath(const std::string& path) {
  const WindowsPath p = windowsPath(path);
  if (!p.ok) return path.empty() ? pathError("abs", path, "empty path") : lastError("abs", path);
  return SlashPath(narrow(p.shown()));
}

// ---------------------------------------------------------------------------
// Files resolved once, and the folders they lie in. Under Wine a folder is
// held by its Unix descriptor (below); on Windows by a directory handle,
// and every name of it is opened through that handle, never by a path,
// without following a reparse point at the name, and deleted or renamed
// through a handle of the very file found there (the helpers above).

std::shared_ptr<Folder> Folder::make(intptr_t handle, const std::string& path) {
  std::shared_ptr<Folder> f(new Folder());
  f->handle_ = handle;
  f->path_ = path;
  return f;
}

#ifdef __WINE__
// Under Wine a folder is held by the Unix descriptor of the Unix folder
// behind it: Wine reaches every name by its whole path again (a delete by
// handle too, when the handle closes), so only the Unix calls relative to
// the descriptor stay in the folder that was found. Wine's file index is
// the Unix inode: a name of the folder leads to a file of ours when the
// inode there is the file's.
namespace {
bool atName(intptr_t dir, const std::string& name, uint64_t index) {
  struct stat st;
  return ::fstatat(int(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         uint64_t(st.st_ino) == index;
}

// Whether a Windows handle has the Unix file `st` describes open: by the
// device and inode of the Unix descriptor Wine keeps behind the handle, or,
// where Wine lends none, by the file index alone (the inode).
bool handleIsUnixFile(HANDLE fh, const struct stat& st) {
  using ToFd = LONG(CDECL*)(HANDLE, unsigned int, int*, unsigned int*);
  static ToFd toFd = reinterpret_cast<ToFd>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_server_handle_to_fd")));
  int fd = -1;
  if (toFd && toFd(fh, 0, &fd, nullptr) == 0 && fd >= 0) {
    struct stat mine;
    const bool same = ::fstat(fd, &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino;
    ::close(fd);
    return same;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  return GetFileInformationByHandle(fh, &fi) && ((uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow) == st.st_ino;
}

// A file opened by the path of a name of the folder, kept only when the
// name in the folder leads to it.
Result<std::unique_ptr<File>> keptIfAtName(Result<std::unique_ptr<File>> f, intptr_t dir, const std::string& name) {
  if (!f || !*f) return f;
  auto id = (*f)->Identify();
  if (!id) return id.error();
  if (!atName(dir, name, id->index)) return pathError("open", (*f)->Path(), "not the file looked at");
  return f;
}

// A Unix path with its ".." parts taken back lexically: the resolver's
// folder paths have every link resolved already, so each ".." there
// follows a real folder, whose parent it names.
std::string withoutUps(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = "/";
  for (const std::string& part : parts) out += part + "/";
  return out;
}

// The Windows name of a Unix folder, ending in a separator ("" when Wine
// gives none): "C:\..." on a drive, "\\?\unix\..." on none.
std::string windowsFolderName(const std::string& unixFolder) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  static ToDos toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return std::string();
  WCHAR* dos = toDos(withoutUps(unixFolder).c_str());
  if (!dos) return std::string();
  std::string out = narrow(dos, lstrlenW(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

// The Windows name of the folder a resolution reached (the Unix folder
// `unixFolder`, held as `held`), by which its names are opened: the path's
// own folder where the path leads there (no link at its last name led
// elsewhere), else the name Wine gives the Unix folder, which has lost the
// trailing dots and spaces of its names; either only while it leads to the
// very folder held ("" otherwise: no fix acts there).
std::string heldFolderName(const std::string& path, int held, const std::string& unixFolder) {
  struct stat mine;
  if (::fstat(held, &mine) != 0) return std::string();
  auto leadsThere = [&](const std::string& windowsFolder) {
    const std::string unixPath = unixFileName(windowsFolder);
    struct stat st;
    return !unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0 && st.st_dev == mine.st_dev &&
           st.st_ino == mine.st_ino;
  };
  const std::string own = shownFolderOf(path);
  if (!own.empty() && leadsThere(own)) return own;
  const std::string named = windowsFolderName(unixFolder);
  return !named.empty() && leadsThere(named) ? named : std::string();
}
}  // namespace

Folder::~Folder() {
  if (handle_ != -1) ::close(int(handle_));
}

Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
  const std::string unixPath = unixFileName(path.empty() ? std::string(".") : path);
  if (unixPath.empty()) return pathError("open", path, "no Unix folder");
  const int fd = ::open(unixPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, std::strerror(errno));
  return make(fd, path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/");
}
#else
Folder::~Folder() {
  if (handle_ != -1) CloseHandle(h(handle_));
}

Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
  const std::u16string w = exact(path.empty() ? std::string(".") : path);
  HANDLE fh = CreateFileW(wz(w), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  return make(reinterpret_cast<intptr_t>(fh),
              path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/");
}
#endif

#ifdef __WINE__
// Under Wine a Windows path leads to a Unix file. Its Unix path is resolved
// once, a name at a time, as natively (every link on the way judged), the
// folder reached is held by its descriptor, and the Windows handle the scan
// reads is tied to the entry reached there by its device and inode. When
// the two differ (a name on the way changed between them), both are taken
// once more; a second difference leaves the file scanned, with no folder
// held and so no fix to act on it, as for a file on no Unix drive.
Result<std::unique_ptr<File>> File::OpenResolved(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    auto f = Open(path);
    if (!f || (*f)->isDir_ || (*f)->isSpecial_) return f;
    const std::string unixPath = unixFileName(path);
    if (unixPath.empty() || unixPath[0] != '/') return f;
    fileio::Resolver resolver(path);
    auto reached = resolver.reach(-1, std::string(), unixPath);
    if (!reached || reached->name.empty()) return f;
    struct stat st;
    if (::fstatat(reached->folder.fd, reached->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        handleIsUnixFile(h((*f)->handle_), st)) {
      const std::string windowsFolder = heldFolderName(path, reached->folder.fd, reached->folderPath);
      if (windowsFolder.empty()) return f;
      (*f)->folder_ = Folder::make(reached->folder.release(), windowsFolder);
      (*f)->name_ = reached->name;
      (*f)->unfixable_ = resolver.unfixable;
      return f;
    }
    if (attempt == 1) return f;
  }
}
#else
namespace {

// The parts of an absolute Windows path after its root ("C:\", "\\server\share\",
// "\\?\C:\"), each as the path up to it.
std::vector<std::u16string> pathsOnTheWay(const std::u16string& full) {
  std::vector<std::u16string> out;
  size_t at = 0;
  auto skipPart = [&] {
    while (at < full.size() && full[at] != u'\\' && full[at] != u'/') ++at;
    if (at < full.size()) ++at;
  };
  if (full.rfind(u"\\\\?\\UNC\\", 0) == 0) {
    at = 8;
    skipPart();
    skipPart();
  } else if (full.rfind(u"\\\\?\\", 0) == 0) {
    at = 4;
    skipPart();
  } else if (full.rfind(u"\\\\", 0) == 0) {
    at = 2;
    skipPart();
    skipPart();
  } else {
    skipPart();
  }
  while (at < full.size()) {
    skipPart();
    size_t end = at;
    while (end > 0 && (full[end - 1] == u'\\' || full[end - 1] == u'/')) --end;
    if (end > 0) out.push_back(full.substr(0, end));
  }
  return out;
}

// The links (reparse points) on the way to a path, each held open so that
// it can be neither renamed nor removed while the path is opened through
// it; every other part is held the same way. A link that belongs neither
// to the engine's user nor to the owner of what it leads to is named in
// `why`.
class PinnedWay {
 public:
  explicit PinnedWay(const std::string& path, std::string& why) {
    const std::vector<std::u16string> parts = pathsOnTheWay(exact(path));
    for (const std::u16string& part : parts) {
      auto open = [&](DWORD share) {
        return CreateFileW(wz(part), FILE_READ_ATTRIBUTES | READ_CONTROL, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      };
      // A part that another program has open for deleting is looked at,
      // not held.
      HANDLE fh = open(FILE_SHARE_READ | FILE_SHARE_WRITE);
      if (fh != INVALID_HANDLE_VALUE) held_.push_back(fh);
      else if ((fh = open(kShareAll)) != INVALID_HANDLE_VALUE) looked_.push_back(fh);
      else continue;
      BY_HANDLE_FILE_INFORMATION fi;
      const bool known = GetFileInformationByHandle(fh, &fi);
      const bool link = known && (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (&part == &parts.back()) endsAtItsName_ = known && !link;
      if (!why.empty() || !link) continue;
      const std::string linkOwner = ownerOf(fh);
      HANDLE target = CreateFileW(wz(part), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      const std::string targetOwner = target == INVALID_HANDLE_VALUE ? std::string() : ownerOf(target);
      if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
      if (linkOwner != targetOwner && !IsEngineUser(linkOwner))
        why = "reached through a symbolic link of another user (" + (linkOwner.empty() ? "unknown" : linkOwner) +
              ") than the file's owner (" + (targetOwner.empty() ? "unknown" : targetOwner) + ")";
    }
  }
  ~PinnedWay() {
    for (HANDLE fh : held_) CloseHandle(fh);
    for (HANDLE fh : looked_) CloseHandle(fh);
  }
  PinnedWay(const PinnedWay&) = delete;
  PinnedWay& operator=(const PinnedWay&) = delete;

  // Whether the path's last name was held and is no link: the file lies
  // there, in the path's own folder.
  bool EndsAtItsName() const { return endsAtItsName_; }

 private:
  std::vector<HANDLE> held_, looked_;
  bool endsAtItsName_ = false;
};

// The folder and name of the file an open handle is, as the system found
// it (every link resolved).
bool placeOfHandle(HANDLE fh, std::string& folder, std::string& name) {
  std::vector<WCHAR> buf(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(fh, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(fh, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buf.size()) return false;
  std::string full = narrow(buf.data(), int(n));
  if (StartsWith(full, "\\\\?\\UNC\\")) full = "\\\\" + full.substr(8);
  else if (StartsWith(full, "\\\\?\\") && full.size() > 6 && full[5] == ':' && full[6] == '\\') full = full.substr(4);
  folder = folderOf(full);
  name = full.substr(folder.size());
  return !folder.empty() && plainName(name);
}

}  // namespace

Result<std::unique_ptr<File>> File::OpenResolved(const std::string& path) {
  // The path is opened once, while every part on the way is held, so that
  // the links judged are the links followed.
  std::string why;
  PinnedWay way(path, why);
  auto f = Open(path);
  if (!f || (*f)->isDir_ || (*f)->isSpecial_) return f;
  // The folder the file lies in is held, and kept only while the file's
  // name there leads to this very file: the path's own folder and last
  // name, where no link lies at that name (the system's name of an open
  // file is only needed to tell where a link led; Wine's loses the
  // trailing dots and spaces of its names). A file whose folder cannot be
  // held is still scanned; no fix acts on it.
  std::string folderPath, name;
  if (way.EndsAtItsName()) {
    folderPath = shownFolderOf(path);
    name = storedName(path);
    if (folderPath.empty() || !plainName(name)) return f;
  } else if (!placeOfHandle(h((*f)->handle_), folderPath, name)) {
    return f;
  }
  auto folder = Folder::Open(folderPath);
  if (!folder) return f;
  auto id = (*f)->Identify();
  if (!id) return id.error();
  EntryFacts facts;
  facts.kind = EntryFacts::kFile;
  facts.volume = id->volume;
  facts.index = id->index;
  HANDLE there = openAt(h((*folder)->handle_), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (there == INVALID_HANDLE_VALUE) return f;
  const bool same = isEntry(there, facts);
  CloseHandle(there);
  if (!same) return f;
  (*f)->folder_ = std::move(*folder);
  (*f)->name_ = name;
  (*f)->unfixable_ = why;
  return f;
}
#endif

Result<std::unique_ptr<File>> File::Duplicate() const {
  std::unique_ptr<File> f(new File());
  f->path_ = path_;
  f->isDir_ = isDir_;
  f->isSpecial_ = isSpecial_;
  f->folder_ = folder_;
  f->name_ = name_;
  f->unfixable_ = unfixable_;
  if (handle_ != -1) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h(handle_), GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return lastError("open", path_);
    f->handle_ = reinterpret_cast<intptr_t>(dup);
  }
  return f;
}

Error File::CheckPlace() {
  if (!folder_ || handle_ == -1) return pathError("open", path_, "no folder of the file scanned is held");
  auto id = Identify();
  if (!id) return id.error();
#ifdef __WINE__
  if (atName(folder_->handle_, name_, id->index)) return NoError();
  const EntryFacts now = folder_->Inspect(name_);
#else
  const EntryFacts now = folder_->Inspect(name_);
  if (now.kind == EntryFacts::kFile && now.volume == id->volume && now.index == id->index) return NoError();
#endif
  return movedAway(folder_->Path() + name_, now);
}

Error File::RemoveFromPlace() {
  if (Error e = CheckPlace()) return e;
#ifdef __WINE__
  if (::unlinkat(int(folder_->handle_), name_.c_str(), 0) != 0) return pathError("remove", path_, std::strerror(errno));
  (void)::fsync(int(folder_->handle_));
  return NoError();
#else
  auto id = Identify();
  if (!id) return id.error();
  EntryFacts facts;
  facts.kind = EntryFacts::kFile;
  facts.volume = id->volume;
  facts.index = id->index;
  return folder_->RemoveEntry(name_, facts);
#endif
}

#ifdef __WINE__
EntryFacts Folder::Inspect(const std::string& name) const {
  EntryFacts facts = InspectEntry(path_ + name);
  // What the path shows must be what lies in the folder held.
  if (facts.kind == EntryFacts::kFile && !atName(handle_, name, facts.index)) facts.kind = EntryFacts::kSpecial;
  return facts;
}

Result<std::unique_ptr<File>> Folder::OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access) {
  auto f = File::OpenEntry(path_ + name, facts, access);
  f = keptIfAtName(std::move(f), handle_, name);
  if (f && *f) {
    (*f)->folder_ = shared_from_this();
    (*f)->name_ = name;
  }
  return f;
}

namespace {
// A work file made in the held folder itself (never through a link, never
// over anything there), and a Windows handle of it by its path, tied to it
// by device and inode; what was made goes again when the path leads
// elsewhere by now.
Result<intptr_t> madeAtName(intptr_t dir, const std::string& path, const std::string& name, DWORD share) {
  fileio::Fd made(::openat(int(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.fd < 0) return pathError("open", path, std::strerror(errno));
  struct stat st;
  if (::fstat(made.fd, &st) != 0) return pathError("stat", path, std::strerror(errno));
  HANDLE fh = CreateFileW(wz(exact(path)), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh != INVALID_HANDLE_VALUE && GetFileType(fh) == FILE_TYPE_DISK && handleIsUnixFile(fh, st))
    return reinterpret_cast<intptr_t>(fh);
  const Error failed = fh == INVALID_HANDLE_VALUE ? lastError("open", path) : pathError("open", path, "not the file made");
  if (fh != INVALID_HANDLE_VALUE) CloseHandle(fh);
  if (atName(dir, name, uint64_t(st.st_ino))) (void)::unlinkat(int(dir), name.c_str(), 0);
  return failed;
}
}  // namespace

Result<std::unique_ptr<File>> Folder::CreateNew(const std::string& name) {
  auto fh = madeAtName(handle_, path_ + name, name, 0);
  if (!fh) return fh.error();
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = *fh;
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Result<std::unique_ptr<File>> Folder::CreateHeld(const std::string& name) {
  // Shared as File::CreateHeld shares it: an opening for settling asks for
  // write access without sharing it, which the held file refuses.
  auto fh = madeAtName(handle_, path_ + name, name, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!fh) return fh.error();
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = *fh;
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Error Folder::RemoveEntry(const std::string& name, const EntryFacts& facts) {
  if (facts.kind != EntryFacts::kFile || !atName(handle_, name, facts.index))
    return pathError("remove", path_ + name, "not the file looked at");
  if (::unlinkat(int(handle_), name.c_str(), 0) != 0) return pathError("remove", path_ + name, std::strerror(errno));
  return NoError();
}

Error Folder::Rename(const std::string& from, const std::string& to) {
  const int dir = int(handle_);
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return pathError("rename", path_ + from, std::strerror(errno));
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0 || ::unlinkat(dir, from.c_str(), 0) != 0)
      return pathError("rename", path_ + from, std::strerror(errno));
  }
  (void)::fsync(dir);
  return NoError();
}

Error Folder::RenameOver(File& from, const std::string& to) {
  if (from.folder_.get() != this) return pathError("rename", from.path_, "not a file of this folder");
  // Nothing more is written to the new file: its handle goes before the rename.
  if (Error e = from.Close()) return e;
  // A rename over the old file is one step (the Unix rename), and the
  // attributes, owner and mode are the new file's already.
  if (::renameat(int(handle_), from.name_.c_str(), int(handle_), to.c_str()) != 0)
    return pathError("rename", path_ + to, std::strerror(errno));
  (void)::fsync(int(handle_));
  from.name_ = to;
  return NoError();
}

#else
EntryFacts Folder::Inspect(const std::string& name) const {
  HANDLE fh = openAt(h(handle_), name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                     FILE_OPEN_FOR_BACKUP_INTENT);
  if (fh == INVALID_HANDLE_VALUE) {
    EntryFacts facts;
    const DWORD why = GetLastError();
    facts.kind = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? EntryFacts::kMissing : EntryFacts::kSpecial;
    return facts;
  }
  const EntryFacts facts = factsOfHandle(fh);
  CloseHandle(fh);
  return facts;
}

Result<std::unique_ptr<File>> Folder::OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access) {
  if (facts.kind != EntryFacts::kFile) return pathError("open", path_ + name, kNotRegular);
  // Readers may stay while a file is read; nobody else writes while it is
  // written in place; holding asks for write access without sharing it,
  // which a held file (CreateHeld) refuses.
  ACCESS_MASK want = GENERIC_READ;
  ULONG share = kShareAll;
  if (access == File::Access::kUpdate) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ;
  } else if (access == File::Access::kHold) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  }
  HANDLE fh = openAt(h(handle_), name, want, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (fh == INVALID_HANDLE_VALUE) {
    if (access == File::Access::kHold && GetLastError() == ERROR_SHARING_VIOLATION) return std::unique_ptr<File>();
    return lastError("open", path_ + name);
  }
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  if (!isEntry(fh, facts)) return pathError("open", path_ + name, "not the file looked at");
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Result<std::unique_ptr<File>> Folder::CreateNew(const std::string& name) {
  HANDLE fh = openAt(h(handle_), name, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path_ + name);
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Result<std::unique_ptr<File>> Folder::CreateHeld(const std::string& name) {
  // Readers may open it; an opening for settling asks for write access
  // without sharing it, which a held file refuses.
  HANDLE fh = openAt(h(handle_), name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                     FILE_NON_DIRECTORY_FILE);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path_ + name);
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Error Folder::RemoveEntry(const std::string& name, const EntryFacts& facts) {
  if (facts.kind != EntryFacts::kFile) return pathError("remove", path_ + name, kNotRegular);
  // The file found at the name is removed through its own handle, and only
  // when it is the file looked at: a link or another file put at the name
  // since is left alone.
  HANDLE fh = openAt(h(handle_), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (fh == INVALID_HANDLE_VALUE) return lastError("remove", path_ + name);
  Error failed;
  if (!isEntry(fh, facts)) failed = pathError("remove", path_ + name, "not the file looked at");
  else if (!deleteByHandle(fh)) failed = lastError("remove", path_ + name);
  CloseHandle(fh);
  return failed;
}

Error Folder::Rename(const std::string& from, const std::string& to) {
  HANDLE fh = openAt(h(handle_), from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (fh == INVALID_HANDLE_VALUE) return lastError("rename", path_ + from);
  Error failed;
  if (!renameByHandle(fh, h(handle_), to, false)) failed = lastError("rename", path_ + from);
  CloseHandle(fh);
  return failed;
}

Error Folder::RenameOver(File& from, const std::string& to) {
  if (from.folder_.get() != this) return pathError("rename", from.path_, "not a file of this folder");
  // The new file is renamed through a handle of its own, found at its name
  // and checked to be the file written, while it is still held.
  auto id = from.Identify();
  if (!id) {
    (void)from.Close();
    return id.error();
  }
  EntryFacts facts;
  facts.kind = EntryFacts::kFile;
  facts.volume = id->volume;
  facts.index = id->index;
  HANDLE fh = openAt(h(handle_), from.name_, DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, kShareAll,
                     FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  Error failed;
  if (fh == INVALID_HANDLE_VALUE) failed = lastError("rename", from.path_);
  else if (!isEntry(fh, facts)) failed = pathError("rename", from.path_, "not the file looked at");
  // The old file's access list goes with its name, as ReplaceFileW keeps it.
  HANDLE old = failed ? INVALID_HANDLE_VALUE
                      : openAt(h(handle_), to, READ_CONTROL, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!failed && old == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
    failed = lastError("stat", path_ + to);
  if (old != INVALID_HANDLE_VALUE) {
    const DWORD given = takeAccessList(old, fh);
    CloseHandle(old);
    if (given != ERROR_SUCCESS) failed = pathError("chmod", from.path_, systemMessage(given));
  }
  if (!failed && !renameByHandle(fh, h(handle_), to, true)) failed = lastError("rename", path_ + to);
  if (fh != INVALID_HANDLE_VALUE) CloseHandle(fh);
  // Made or not, the replacement is over: the new file's own handle goes.
  (void)from.Close();
  if (failed) return failed;
  from.name_ = to;
  return NoError();
}
#endif

Result<std::string> PathForNativeLibrary(const std::string& path) {
  auto abs = AbsolutePath(path);
  if (!abs) return abs;
#ifdef __WINE__
  // Winelib: native libraries open files with the Unix C runtime, so they
  // need the Unix path behind the Windows one.
  std::string out = unixFileName(*abs);
  if (out.empty()) return pathError("open", path, "no Unix path for this file");
  return out;
#else
  return abs;
#endif
}


}  // namespace sifter::common
