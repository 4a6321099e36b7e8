// What the two Windows builds of the file layer share (win32.cpp): UTF-16
// paths in the form Win32 opens without rewriting them, the system's error
// texts, owners and file identities of handles; and what each build tells
// of its own (wine.cpp under Wine, windows.cpp on Windows itself) where the
// shared calls need it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"

namespace sifter::common::fileio {

std::u16string widen(const std::string& s);
std::string narrow(const WCHAR* w, int len);
std::string narrow(const std::u16string& w);
inline LPCWSTR wz(const std::u16string& w) { return reinterpret_cast<LPCWSTR>(w.c_str()); }
inline HANDLE h(intptr_t v) { return reinterpret_cast<HANDLE>(v); }

// The form of a path that Win32 opens without rewriting it: absolute, in
// the "\\?\" form, every name as written; a path that cannot be made
// absolute is left to Win32, which then fails on it.
std::u16string exact(const std::string& path);
// The absolute folder of the path's last name, as shown, ending in "\"
// ("" when there is none).
std::string shownFolderOf(const std::string& path);
// The name of a path's last part as its folder stores it (its letter
// case), or as written where the folder lists no such name.
std::string storedName(const std::string& path);

std::string systemMessage(DWORD code);
Error lastError(const char* op, const std::string& path);

// The owner of an open file, as the text of its security identifier ("" when
// it cannot be told).
std::string ownerOf(HANDLE fh);
// The users whose files this process makes: the user itself and the owner
// its token gives new files (for an administrator, often the Administrators
// group).
const std::vector<std::string>& tokenOwners();
// What an opening of an existing file for `access` asks for and lets others
// do: readers may stay while a file is read; nobody else writes while it is
// written in place; holding asks for write access without sharing it,
// which a held file (Folder::CreateHeld) refuses.
void accessOf(File::Access access, DWORD& want, DWORD& share);
// Whether an open handle is a regular file in its own right (no reparse
// point, no folder, no device), the one `facts` describe.
bool isEntry(HANDLE fh, const EntryFacts& facts);

// What a path's name is as Win32 shows it, a reparse point at the name not
// followed; for a regular file with its volume and index, and the links
// and owner of the handle opened at the name.
EntryFacts windowsEntryFacts(const std::string& path);
// The FolderVersion of a folder as Win32 shows it.
FolderVersion windowsFolderVersion(const std::string& folder);
// Gives `to` the attributes of `from` that a file can be given, through
// `to`'s handle.
Error giveWindowsAttributes(HANDLE from, const std::string& fromPath, HANDLE to, const std::string& toPath);
// Gives `to` the owner and group of `from` where they differ, by `set`
// (which answers a Win32 error code).
Error giveWindowsOwner(HANDLE from, const std::string& fromPath, HANDLE to, const std::string& toPath,
                       const std::function<DWORD(PSID owner, PSID group)>& set);
// Sets a file's owner and group by its path.
DWORD setOwnerByPath(const std::string& path, PSID owner, PSID group);

// What each build tells of the Unix side of a path (nothing on Windows).
// A FIFO, socket or device of the Unix side, which Wine shows without
// attributes and opens as a pipe or a character device.
bool unixSpecialFile(const std::string& path);
// Where no link lies at the path's last name on the Unix side, and the
// name there in the letter case the folder stores; left as they are when
// there is no Unix side.
void lookAtUnixName(const std::string& path, bool& atItsName, std::string& stored);
// The Windows name of the file a path leads to, every link resolved, from
// its Unix path; "" when there is none.
std::string resolvedWindowsName(const std::string& path);

}  // namespace sifter::common::fileio
