// The engine's one way to the file system.
//
// The native build uses POSIX calls. The Windows build uses Win32 calls with
// UTF-16 paths: under Wine, SetCurrentDirectoryW moves only the Windows
// current directory, so C runtime calls with relative paths would miss.
// Every other engine file goes through this layer.
#include <algorithm>
#include <cstring>

#include "common/common.h"

#ifdef _WIN32
#include <windows.h>
#ifdef __WINE__
#include <sys/stat.h>
#endif
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sifter::common {

std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

namespace {

Error pathError(const char* op, const std::string& path, const std::string& why) {
  return Fail(std::string(op) + " " + path + ": " + why);
}

// Why a FIFO, socket or device cannot be read.
const char* const kNotRegular = "not a regular file";

// An absolute "/"-separated path without "." parts or doubled separators.
// ".." parts stay: only the file system knows where they lead.
[[maybe_unused]] std::string tidyPath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool FileExists(const std::string& path) {
  auto f = File::Open(path);
  return f.ok();
}

Result<Bytes> ReadWholeFile(const std::string& path, int64_t limit) {
  auto f = File::Open(path);
  if (!f) return f.error();
  if ((*f)->IsDirectory()) return pathError("read", path, "is a directory");
  if ((*f)->IsSpecial()) return pathError("read", path, kNotRegular);
  auto size = (*f)->Size();
  if (!size) return size.error();
  if (*size > limit) return pathError("read", path, "file too large");
  Bytes data;
  try {
    data.resize(size_t(*size));
  } catch (const std::bad_alloc&) {
    return pathError("read", path, "out of memory");
  }
  auto n = (*f)->ReadAt(0, data.data(), data.size());
  if (!n) return n.error();
  data.resize(*n);
  return data;
}

Error WriteWholeFile(const std::string& path, ByteView data) {
  auto f = File::Create(path);
  if (!f) return f.error();
  if (Error e = (*f)->WriteAll(data.data(), data.size())) return e;
  return (*f)->Close();
}

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Win32.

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

LPCWSTR wz(const std::u16string& w) { return reinterpret_cast<LPCWSTR>(w.c_str()); }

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
// path lies on no drive that maps a Unix folder.
std::string unixFileName(const std::u16string& w) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static ToUnix toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return std::string();
  char* unixPath = toUnix(wz(w));
  if (!unixPath) return std::string();
  std::string out = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
}
#endif

// A FIFO, socket or device of the Unix side: Wine shows it without
// attributes and opens it as a pipe or a character device, so its Unix kind
// tells it apart before anything opens it.
bool unixSpecialFile([[maybe_unused]] const std::u16string& w) {
#ifdef __WINE__
  const std::string unixPath = unixFileName(w);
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
  std::u16string w = widen(path);
  DWORD attrs = GetFileAttributesW(wz(w));
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    f->isDir_ = true;
    return f;
  }
  if (unixSpecialFile(w)) {
    f->isSpecial_ = true;
    return f;
  }
  HANDLE fh = CreateFileW(wz(w), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return lastError("open", path);
  // A device name (CON, NUL, COM1), a pipe, or a Unix special file that
  // became one after the look above: opened, but never read.
  if (GetFileType(fh) != FILE_TYPE_DISK) {
    CloseHandle(fh);
    f->isSpecial_ = true;
    return f;
  }
  f->handle_ = reinterpret_cast<intptr_t>(fh);
  return f;
}

Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  std::u16string w = widen(path);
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
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
  pattern += '*';
  std::u16string w = widen(pattern);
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
  std::u16string w = widen(path);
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
  std::u16string w = widen(path);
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
  std::u16string w = widen(path);
  if (!DeleteFileW(wz(w))) return lastError("remove", path);
  return NoError();
}

Result<std::string> AbsolutePath(const std::string& path) {
  std::u16string w = widen(path);
  DWORD n = GetFullPathNameW(wz(w), 0, nullptr, nullptr);
  if (n == 0) return lastError("abs", path);
  std::u16string full(n, u'\0');
  n = GetFullPathNameW(wz(w), n, reinterpret_cast<LPWSTR>(&full[0]), nullptr);
  if (n == 0) return lastError("abs", path);
  return SlashPath(narrow(reinterpret_cast<const WCHAR*>(full.data()), int(n)));
}

Result<std::string> PathForNativeLibrary(const std::string& path) {
  auto abs = AbsolutePath(path);
  if (!abs) return abs;
#ifdef __WINE__
  // Winelib: native libraries open files with the Unix C runtime, so they
  // need the Unix path behind the Windows one.
  std::string out = unixFileName(widen(*abs));
  if (out.empty()) return pathError("open", path, "no Unix path for this file");
  return out;
#else
  return abs;
#endif
}

#else
// ---------------------------------------------------------------------------
// POSIX.

namespace {
Error errnoError(const char* op, const std::string& path, int err) {
  return pathError(op, path, std::strerror(err));
}
}  // namespace

File::~File() {
  if (handle_ != -1) ::close(int(handle_));
}

namespace {
bool regularOrFolder(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }
}  // namespace

Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  // Opening a FIFO for reading waits for a writer, and opening a device may
  // act on it: anything but a regular file or a folder is told apart before
  // it is opened, and never opened. O_NONBLOCK covers a file that turns into
  // one between the two looks.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errnoError("open", path, errno);
  if (!regularOrFolder(st)) {
    f->isSpecial_ = true;
    return f;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  f->handle_ = fd;
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (!regularOrFolder(st)) {
    f->isSpecial_ = true;
    return f;
  }
  f->isDir_ = S_ISDIR(st.st_mode);
  // Reads of a regular file block as they always do.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError("open", path, errno);
  return f;
}

Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  return f;
}

Result<int64_t> File::Size() {
  if (isDir_ || isSpecial_) return int64_t(0);
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return errnoError("stat", path_, errno);
  return int64_t(st.st_size);
}

Result<size_t> File::ReadAt(int64_t offset, uint8_t* buf, size_t n) {
  if (isDir_) return pathError("read", path_, "is a directory");
  if (isSpecial_) return pathError("read", path_, kNotRegular);
  if (offset < 0) return pathError("read", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(int(handle_), buf + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      Error e = errnoError("read", path_, errno);
      NoteInternalFailure(e.text());
      return e;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return done;
}

Error File::WriteAll(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(int(handle_), data + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path_, errno);
    }
    done += size_t(put);
  }
  return NoError();
}

Error File::Close() {
  if (handle_ == -1) return NoError();
  int rc = ::close(int(handle_));
  handle_ = -1;
  if (rc != 0) return errnoError("close", path_, errno);
  return NoError();
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return errnoError("open", path, errno);
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = path + "/" + name;
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, isDir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::unique_ptr<File>> File::OpenForUpdate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return pathError("open", path, "not a regular file");
  return f;
}

Result<std::unique_ptr<File>> File::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  return f;
}

Error File::WriteAt(int64_t offset, const uint8_t* data, size_t n) {
  if (offset < 0) return pathError("write", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(int(handle_), data + done, n - done, off_t(offset + int64_t(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path_, errno);
    }
    if (put == 0) return pathError("write", path_, "nothing written");
    done += size_t(put);
  }
  return NoError();
}

Error File::Truncate(int64_t size) {
  if (::ftruncate(int(handle_), off_t(size)) != 0) return errnoError("truncate", path_, errno);
  return NoError();
}

Error File::Flush() {
  if (::fsync(int(handle_)) != 0) return errnoError("write", path_, errno);
  return NoError();
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoError("remove", path, errno);
  return NoError();
}

Result<std::string> AbsolutePath(const std::string& path) {
  std::string p = SlashPath(path);
  if (!p.empty() && p[0] == '/') return tidyPath(p);
  char buf[4096];
  if (!::getcwd(buf, sizeof(buf))) return errnoError("getwd", path, errno);
  return tidyPath(std::string(buf) + "/" + p);
}

Result<std::string> PathForNativeLibrary(const std::string& path) { return AbsolutePath(path); }

#endif

// ---------------------------------------------------------------------------
// In-place rewrite, on the platform's primitives above.

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// The first `size` bytes of one file written over the start of another.
Error copyContents(File& from, File& to, int64_t size) {
  std::vector<uint8_t> buf(kCopyChunk);
  for (int64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<int64_t>(size - at, int64_t(buf.size())));
    auto got = from.ReadAt(at, buf.data(), want);
    if (!got) return got.error();
    if (*got == 0) return pathError("read", from.Path(), "file shorter than expected");
    if (Error e = to.WriteAt(at, buf.data(), *got)) return e;
    at += int64_t(*got);
  }
  return NoError();
}

// Whether two files hold the same bytes and `size` of them.
Result<bool> sameContents(File& a, File& b, int64_t size) {
  auto sa = a.Size();
  if (!sa) return sa.error();
  auto sb = b.Size();
  if (!sb) return sb.error();
  if (*sa != size || *sb != size) return false;
  std::vector<uint8_t> x(kCopyChunk), y(kCopyChunk);
  for (int64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<int64_t>(size - at, int64_t(x.size())));
    auto gx = a.ReadAt(at, x.data(), want);
    if (!gx) return gx.error();
    auto gy = b.ReadAt(at, y.data(), want);
    if (!gy) return gy.error();
    if (*gx != want || *gy != want || std::memcmp(x.data(), y.data(), want) != 0) return false;
    at += int64_t(want);
  }
  return true;
}

// The folder part of a path, with its last separator ("" for a bare name).
std::string folderOf(const std::string& path) {
#ifdef _WIN32
  const size_t sep = path.find_last_of("/\\");
#else
  const size_t sep = path.rfind('/');
#endif
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// The file's new contents: written from the start, cut to length, flushed.
Error overwrite(File& f, ByteView data) {
  if (Error e = f.WriteAt(0, data.data(), data.size())) return e;
  if (Error e = f.Truncate(int64_t(data.size()))) return e;
  return f.Flush();
}

}  // namespace

Error ReplaceFileContents(const std::string& path, ByteView data, const std::function<Error()>& check) {
  auto opened = File::OpenForUpdate(path);
  if (!opened) return opened.error();
  File& file = **opened;
  auto size = file.Size();
  if (!size) return size.error();

  // The copy's name is short, so it fits wherever the file's own name does.
  std::unique_ptr<File> backup;
  std::string backupPath;
  Error made;
  for (int attempt = 0; attempt < 4 && !backup; ++attempt) {
    backupPath = folderOf(path) + ".quillon-" + GetRandomString(8);
    auto b = File::CreateNew(backupPath);
    if (b) backup = std::move(*b);
    else made = b.error();
  }
  if (!backup) return made;
  auto dropBackup = [&] {
    backup.reset();
    (void)RemoveFile(backupPath);
  };
  Error copyError = copyContents(file, *backup, *size);
  if (!copyError) copyError = backup->Flush();
  if (!copyError) {
    auto same = sameContents(file, *backup, *size);
    if (!same) copyError = same.error();
    else if (!*same) copyError = pathError("write", backupPath, "the copy differs from the original");
  }
  if (copyError) {
    dropBackup();
    return copyError;
  }

  Error failed = overwrite(file, data);
  if (!failed && check) failed = check();
  if (!failed) {
    dropBackup();
    return NoError();
  }
  Error restored = copyContents(*backup, file, *size);
  if (!restored) restored = file.Truncate(*size);
  if (!restored) restored = file.Flush();
  if (restored)
    return Fail(failed.text() + "; restoring the original failed (" + restored.text() + "), it is kept in " +
                backupPath);
  dropBackup();
  return failed;
}

}  // namespace sifter::common
