// The file layer on Windows itself: a folder is held by its directory
// handle, and every name of it is opened through that handle (NtCreateFile
// relative to it), never by a path, without following a reparse point at
// the name, and deleted or renamed through a handle of the very file found
// there. The DLL built here under Winelib uses wine.cpp instead; this file
// is built for the test program that runs it under Wine (handles_test.cpp).
#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"
#include "fileio/win32.h"

namespace sifter::common {

using namespace fileio;

namespace fileio {

// Windows shows what a path names itself: there is no Unix side.
bool unixSpecialFile(const std::string&) { return false; }
void lookAtUnixName(const std::string&, bool&, std::string&) {}
std::string resolvedWindowsName(const std::string&) { return std::string(); }

}  // namespace fileio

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

EntryFacts InspectEntry(const std::string& path) { return windowsEntryFacts(path); }

bool IsEngineUser(const std::string& owner) {
  if (owner.empty()) return false;
  const std::vector<std::string>& mine = tokenOwners();
  return std::find(mine.begin(), mine.end(), owner) != mine.end();
}

FolderVersion InspectFolderVersion(const std::string& folder) {
  return windowsFolderVersion(folder.empty() ? std::string(".") : folder);
}

Error File::TakeAttributesOf(File& original, std::vector<std::string>& notKept) {
  if (Error e = giveWindowsAttributes(h(original.handle_), original.path_, h(handle_), path_)) return e;
  takeStreams(h(original.handle_), h(handle_), notKept);
  return NoError();
}

Error File::TakeOwnerOf(File& original) {
  return giveWindowsOwner(h(original.handle_), original.path_, h(handle_), path_, [&](PSID owner, PSID group) {
    if (!folder_) return setOwnerByPath(path_, owner, group);
    // In a held folder, through a handle of this very file found at its
    // name there, never through its path.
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
      set = isEntry(fh, facts) ? SetSecurityInfo(fh, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                                 owner, group, nullptr, nullptr)
                               : DWORD(ERROR_FILE_NOT_FOUND);
      CloseHandle(fh);
    }
    return set;
  });
}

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

Error File::CheckPlace() {
  if (!folder_ || handle_ == -1) return pathError("open", path_, "no folder of the file scanned is held");
  auto id = Identify();
  if (!id) return id.error();
  const EntryFacts now = folder_->Inspect(name_);
  if (now.kind == EntryFacts::kFile && now.volume == id->volume && now.index == id->index) return NoError();
  return movedAway(folder_->Path() + name_, now);
}

Error File::RemoveFromPlace() {
  if (Error e = CheckPlace()) return e;
  auto id = Identify();
  if (!id) return id.error();
  EntryFacts facts;
  facts.kind = EntryFacts::kFile;
  facts.volume = id->volume;
  facts.index = id->index;
  return folder_->RemoveEntry(name_, facts);
}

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
  DWORD want = 0, share = 0;
  accessOf(access, want, share);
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

Result<std::string> PathForNativeLibrary(const std::string& path) { return AbsolutePath(path); }

}  // namespace sifter::common
