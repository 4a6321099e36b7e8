// The crash-dump library crashsnap.dll: its one export starts a monitor
// that, when the process dies of an exception nobody handles, writes a
// minidump of it and then ends the process. Nothing else.
//
// Where the dumps go (what a user or a support person looks for):
//   <local application data>\Quillon\CrashDumps\<product>-<yyyymmdd>-<hhmmss>-<pid>.dmp
// (CSIDL_LOCAL_APPDATA of the user running the program, local time of the
// crash). <product> is the product identifier with every character other
// than a letter, a digit, '-', '_', '{' and '}' replaced by '_' and cut to
// 64 characters; "unknown" when it is empty.
#pragma once

#include <windows.h>

// ZynOpenDumpMonitorEx2(version, productId, dumpType, waitSeconds), the
// callee removing the arguments:
//  - version: 1, the only one; any other value starts nothing;
//  - productId: names the dumps (may be null);
//  - dumpType: the MINIDUMP_TYPE flags handed to MiniDumpWriteDump (the
//    program passes 0x12000: code segments and private write-copy memory);
//  - waitSeconds: how long a crashing thread waits for its dump to be
//    written before the process ends anyway (the program passes 300; 0 or
//    less means 300).
// Answers 1 once the monitor runs (a second call leaves the first monitor
// as it is and answers 1 too), 0 when it cannot start: unknown version,
// no dbghelp.dll or no MiniDumpWriteDump in it, no dump folder, or no
// thread. The dump is written by a thread of the library's own, not on the
// crashing thread, whose stack may be what failed.
using PFN_ZynOpenDumpMonitorEx2 = int(WINAPI*)(int version, const WCHAR* productId, int dumpType, int waitSeconds);

inline constexpr int kCrashsnapVersion = 1;
inline constexpr int kCrashsnapDefaultWaitSeconds = 300;
inline constexpr int kCrashsnapMaxProductChars = 64;
