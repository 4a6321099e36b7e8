// What every Win32 test program needs, in one library (win32_test_support,
// linked by each of them): GoogleTest on the wide command line, the
// program's own folder and path, whole files in and out, Unix paths of
// Windows paths, waiting for a condition, real clicks and screenshots on
// the X display, and the lines of a log.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wintest {

// UTF-8 of a wide text, for failure messages; "(null)" for none.
std::string Utf8(const WCHAR* text);

// Hands the wide command line to GoogleTest as UTF-8 (before RUN_ALL_TESTS).
void InitGoogleTest(int argc, WCHAR** argv);

// The folder of this program (build/win/dist) with its trailing '\'.
platform::CStringW DistFolder();
// This program's file, to start it again as a child: under Wine the module
// name lacks the ".so" of the Winelib program (the name without it is the
// launcher script).
platform::CStringW SelfProgramPath();

bool Exists(const WCHAR* path);
bool PutFile(const WCHAR* path, const std::string& bytes);
// The whole file, or an empty text when it cannot be read.
std::string ReadBytes(const WCHAR* path);
// A file, or a folder with all it holds (read-only entries too).
void RemoveTree(const WCHAR* path);
// The Unix path Wine gives the path, or an empty text (also when not
// running under Wine).
std::string UnixPath(const WCHAR* path);

// Polls until done() holds or the time is up; the answer of the last poll.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// xdotool with the arguments on the X display the test runs on: the X
// server's own pointer and keyboard, as a user's; false when it failed.
bool XdoTool(const std::string& arguments);
// A click of the X server's pointer at a screen point.
bool RealClick(POINT screen);

// The X server's screen (ImageMagick's import) into a PNG file of that Unix
// path; false when import failed.
bool ImportScreen(const std::string& unixPath);
// The screen into build/win/shots/<name>.png, where screenshots are kept
// for a reader of the run; the Unix path, or an empty text when it failed.
std::string Screenshot(const char* name);

// What is wrong with a tooltip's text of a path, wrapped at its separators
// (platform::WrapPathForTip), or "": its lines ("\r\n"-separated) must
// join to the path, each but the last end at a "\\", and be at least
// minLines.
std::string TipWrapFault(const std::string& tip, const std::string& path, size_t minLines);

// Polls the log file until it holds the text or the time is up.
bool WaitForLogText(const WCHAR* logPath, const std::string& text, DWORD timeoutMs = 10000);
// The lines (ended by CR LF, the log writer's) of a log that contain
// needle, in order; every line for an empty needle.
std::vector<std::string> LogLinesWith(const std::string& log, const std::string& needle);

}  // namespace wintest
