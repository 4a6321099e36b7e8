// Kernel file handles, whole writes and SHA-256 digests through CNG, for
// the parts that keep and restore copies of files; the identity of a file
// for the program's walk, and what a file held when the program read it.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <map>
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

// What tells two names of one file or folder apart from two files, for a
// walk that must meet each file once. Under Wine the volume serial is 0 for
// every Unix file system but the prefix's own drive, so files of two file
// systems with the same inode number would pass for one: there the Unix
// device and inode tell them apart. Elsewhere the volume serial and the
// file index.
struct FileIdentity {
  ULONGLONG volume = 0;
  ULONGLONG index = 0;
  bool operator<(const FileIdentity& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
};

// False when the identity cannot be read. severalNames: the file may be met
// under another name too (it has more than one link, or this name is a
// link itself). The file is the one at the exact name (ExactName).
bool ReadFileIdentity(const CStringW& path, FileIdentity& id, bool& severalNames);

// The same through an open handle: what the handle holds, whatever its
// name leads to now.
bool ReadHandleIdentity(HANDLE h, FileIdentity& id);

// The name for CreateFileW as the folder listed it: Win32 rewrites a plain
// path (drops trailing dots and spaces of its parts, so "a.doc." opens
// "a.doc"), a "\\?\" path it takes as it is. A full path on a drive or a
// share gets that form; any other path (relative, with "/" or "." parts,
// already in a namespace) stays as it is, since its rewriting is what it
// means.
CStringW ExactName(const CStringW& path);
// The search pattern of a folder's entries for FindFirstFileW, on
// ExactName(folder): the folder listed is the one of that exact name.
CStringW ExactEntries(const CStringW& folder);
// The path of a name listed in a folder, one "\" between them.
CStringW JoinedName(const CStringW& folder, const WCHAR* name);
// The path by which a name listed in a folder is reached: JoinedName, but
// under Wine a name of a Unix folder that a drive's path cannot spell
// ("问?.docm", a line break, "<>|*\"") lies in the folder's "\\?\unix\" form,
// which Wine reads as the Unix name itself.
CStringW ListedName(const CStringW& folder, const WCHAR* name);
// Under Wine, how many entries of the folder Wine shows under each name
// that holds U+FFFD (its stand-in for bytes of a Unix name that are not
// UTF-8, as a name in GBK bytes has), keyed by the name in upper case: a
// name shown for two Unix names opens whichever Wine meets first. Empty
// on Windows, and for a folder that cannot be read.
std::map<CStringW, int> NamesShownForNonUtf8(const CStringW& folder);
// Whether a name holds U+FFFD.
bool HoldsReplacementCharacter(const WCHAR* name);

// Under Wine, "\\?\unix\..." for a folder, from the Unix path Wine finds for
// it; empty when that path cannot be written so (not UTF-8, or holding a
// "\"), and on Windows.
CStringW UnixNamespaceOf(const CStringW& folder);
// Opens the file at ExactName(path) for reading, sharing everything, so
// that it stands in no one's way.
HANDLE OpenExactForReading(const CStringW& path);

// What a file held when the program read it: its identity, its size and
// the SHA-256 of its bytes.
struct FileMark {
  FileIdentity id;
  ULONGLONG size = 0;
  BYTE sha256[32] = {};
  bool SameBytes(const FileMark& o) const { return size == o.size && memcmp(sha256, o.sha256, 32) == 0; }
};
// Reads the whole file through the handle from its start. False when it
// cannot be read, the reason in GetLastError.
bool ReadFileMark(HANDLE h, FileMark& mark);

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
