// The steps of the program's start-up that wWinMain runs in order: the
// Windows version check, the single-instance guard, the crash-dump hook
// and the framework's resources. (The log is InitLogFile of logwriter.h;
// the program's own folder comes from apppath.h.)
#pragma once

#include <windows.h>

#include "platform/platform.h"

// Windows before Vista (major version 5 or lower): a message box, then the
// process ends with exit code 0 through the run time's orderly exit.
void CheckOsVersion();
// 1 when this is the only instance. Otherwise the first instance's window
// (titled "quillon") is restored when minimised and its last active
// pop-up brought to the front, and the answer is 0. The mutex is never
// released: it lives as long as the process.
int CheckSingleInstance();

// Loads the crash-dump library (null: "crashsnap.dll" by bare name),
// resolves ZynOpenDumpMonitorEx2 and runs it on a thread of its own:
// 0 when that thread was started, -1 when the library, the export or the
// thread is missing. The library is never freed.
int StartDumpMonitor(const WCHAR* libraryPath);
// The monitor thread: calls the entry point with the registry's product
// identifier, or the built-in one, and ends with 0.
DWORD WINAPI DumpMonitorThreadProc(void* entryPoint);
// 1 when the registry value "idex" of the deployment's key was read (text
// is replaced by it; at most 63 characters fit), else 0 (text unchanged).
int ReadDumpProductId(platform::CStringW& text);

// In this order: the PNG image pool emptied, the string table from XML
// resource 60002, the skin map from 60000, the style pool from 60001.
void LoadSkinResources();

// Resource ids of the program.
inline constexpr UINT kMainLayoutId = 102;
inline constexpr UINT kPickerLayoutId = 103;
inline constexpr UINT kSkinXmlId = 60000;
inline constexpr UINT kStyleXmlId = 60001;
inline constexpr UINT kStringXmlId = 60002;
