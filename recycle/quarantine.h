// What the quarantine manager does with what holdbay.dll keeps (the layout
// is described in holdbay/holdbay.h): list the complete entries, put an
// entry's file back where it came from, or delete an entry for good. The
// window of recycle.exe is built on these; they touch no window.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/platform.h"

struct QuarantineItem {
  platform::CStringW record;  // full path of the .qinf
  platform::CStringW data;    // full path of the .qdat
  platform::CStringW originalPath;
  platform::CStringW virusName;
  platform::CStringW time;  // as recorded: UTC, 2026-03-07T09:05:02Z
  platform::CStringW sha256;
  ULONGLONG size = 0;
};

// <local application data>\Quillon\Quarantine\ (with its trailing '\'),
// whether it exists or not; empty when the system names no such folder.
platform::CStringW DefaultQuarantineFolder();

// The complete entries of the folder (with or without its trailing '\'),
// newest first. An entry is complete once its record exists; records that
// cannot be read, that name no data file of the folder itself, or whose
// data file is missing are left out.
std::vector<QuarantineItem> ListQuarantine(const WCHAR* folder);

enum class RestoreStatus {
  kRestored,  // the original is back, the entry is gone
  kExists,    // a file is in the way and overwrite was not asked for
  kDamaged,   // the kept copy does not give the original back (size or digest)
  kFailed,    // reading or writing failed; error tells why
};

struct RestoreResult {
  RestoreStatus status = RestoreStatus::kFailed;
  DWORD error = 0;
};

// Writes the original back to its path: decoded into a new file beside it,
// checked against the recorded size and digest, then moved into place
// (over an existing file only with overwrite); a missing folder is made.
// Nothing at the original path changes unless the whole file is right.
// The path is the exact name recorded, never one that Win32's plain paths
// make of it: "x.docm." comes back as itself beside "x.docm", "aux.docm"
// as a file, not into a device.
RestoreResult RestoreItem(const QuarantineItem& item, bool overwrite);

// TRUE when the original's exact name is taken by a file or folder now.
bool OriginalExists(const QuarantineItem& item);

// Removes the entry for good: its record first (so that the entry is gone
// at once), then its copy. FALSE when the record stays.
bool DeleteItem(const QuarantineItem& item);

// "2026-03-07T09:05:02Z" as local time, "2026-03-07 17:05:02"; the text as
// it is when it is not of that form.
platform::CStringW LocalTimeText(const WCHAR* utc);
