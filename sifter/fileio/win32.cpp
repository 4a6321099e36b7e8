// The file layer's Win32 calls that both Windows builds share (Windows
// itself and Wine): UTF-16 paths in the form Win32 opens as written, files
// opened, read and written through their handles, what a path names. What
// differs lies in windows.cpp (a folder held by its handle, its names
// reached through it) and wine.cpp (a folder held by the Unix descriptor
// behind it, a look at the Unix file where Wine hides what matters).
#include "fileio/win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace sifter::common {

using namespace fileio;

namespace fileio {

std::string folderOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}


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

namespace {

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

}  // namespace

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

void accessOf(File::Access access, DWORD& want, DWORD& share) {
  want = GENERIC_READ;
  share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (access == File::Access::kUpdate) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ;
  } else if (access == File::Access::kHold) {
    want |= GENERIC_WRITE;
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  }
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

EntryFacts windowsEntryFacts(const std::string& path) {
  EntryFacts facts;
  const std::u16string w = exact(path);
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
    facts.links = fi.nNumberOfLinks;
    facts.owner = ownerOf(fh);
  }
  CloseHandle(fh);
  return facts;
}


FolderVersion windowsFolderVersion(const std::string& named) {
  FolderVersion v;
  const std::u16string w = exact(named);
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
Error giveWindowsAttributes(HANDLE from, const std::string& fromPath, HANDLE to, const std::string& toPath) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(from, &fi)) return lastError("stat", fromPath);
  // The attributes a file can be given (a writable file is not read-only).
  DWORD attrs = fi.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // Through this file's own handle, not its name: the name may lead
  // elsewhere by now (times left as they are).
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic)) return lastError("chmod", toPath);
  return NoError();
}

Error giveWindowsOwner(HANDLE from, const std::string& fromPath, HANDLE to, const std::string& toPath,
                       const std::function<DWORD(PSID owner, PSID group)>& set) {
  PSID owner = nullptr, group = nullptr, myOwner = nullptr, myGroup = nullptr;
  PSECURITY_DESCRIPTOR theirs = nullptr, ours = nullptr;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  if (GetSecurityInfo(from, SE_FILE_OBJECT, what, &owner, &group, nullptr, nullptr, &theirs) != ERROR_SUCCESS)
    return pathError("stat", fromPath, "no owner");
  Error failed;
  if (GetSecurityInfo(to, SE_FILE_OBJECT, what, &myOwner, &myGroup, nullptr, nullptr, &ours) != ERROR_SUCCESS) {
    failed = pathError("stat", toPath, "no owner");
  } else if (!EqualSid(owner, myOwner) || !EqualSid(group, myGroup)) {
    const DWORD given = set(owner, group);
    if (given != ERROR_SUCCESS) failed = pathError("chown", toPath, systemMessage(given));
  }
  LocalFree(theirs);
  if (ours) LocalFree(ours);
  return failed;
}

DWORD setOwnerByPath(const std::string& path, PSID owner, PSID group) {
  std::u16string w = exact(path);
  return SetNamedSecurityInfoW(reinterpret_cast<LPWSTR>(&w[0]), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner, group, nullptr, nullptr);
}

}  // namespace fileio

namespace {

// A read or write at a file offset.
OVERLAPPED overlappedAt(uint64_t at) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(at);
  ov.OffsetHigh = DWORD(at >> 32);
  return ov;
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
  lookAtUnixName(path, atItsName, stored);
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
  // Wine answers no final path longer than MAX_PATH: there the file itself
  // is found by its Unix path (resolvedWindowsName).
  const std::string full = resolvedWindowsName(path);
  if (!full.empty()) {
    facts.folder = folderOf(full);
    facts.name = full.substr(facts.folder.size());
    return facts;
  }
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
// Files resolved once, and the folders they lie in: under Wine a folder is
// held by its Unix descriptor (wine.cpp), on Windows by a directory handle
// (windows.cpp).

std::shared_ptr<Folder> Folder::make(intptr_t handle, const std::string& path) {
  std::shared_ptr<Folder> f(new Folder());
  f->handle_ = handle;
  f->path_ = path;
  return f;
}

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

}  // namespace sifter::common
