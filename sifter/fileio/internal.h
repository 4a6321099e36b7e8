// What the platform files of the file layer share (posix.cpp natively,
// win32.cpp with wine.cpp or windows.cpp in the Windows build).
#pragma once

#include <string>

#include "common/common.h"
#include "fileio/fileio.h"

struct stat;

namespace sifter::common::fileio {

Error pathError(const char* op, const std::string& path, const std::string& why);

// The layer's call at each name step, for the test's hook (SetNameHook).
void AtNameStep(NameStep step, const std::string& name);

// Why a FIFO, socket or device cannot be read.
extern const char* const kNotRegular;

// The refusal of a fix whose file's name now leads to `now` instead.
Error movedAway(const std::string& path, const EntryFacts& now);

// An absolute "/"-separated path without "." parts or doubled separators.
// ".." parts stay: only the file system knows where they lead.
std::string tidyPath(const std::string& path);

// The folder part of a path, with its last separator ("" for a bare name).
// In the Windows build "\" separates too.
std::string folderOf(const std::string& path);

// The FolderVersion of a folder's Unix facts, its times to the nanosecond
// (natively, and for the Unix side of a Wine file).
FolderVersion unixFolderVersion(const struct stat& st);

}  // namespace sifter::common::fileio
