// Settings of this deployment of the program, kept in one place: the
// registry key under which an installation may leave the crash-dump
// product identifier, the identifier used when it has not, and the names
// by which a second start finds the first.
#pragma once

#include <windows.h>

// HKEY_LOCAL_MACHINE "SOFTWARE\Classes\CLSID\" kDumpComponentClsid
// "\Implemented Categories\" kDumpCategoryGuid, value kDumpProductIdValue.
inline constexpr WCHAR kDumpComponentClsid[] = L"{564E4577-F29A-431E-8D5B-4F750E97C09A}";
inline constexpr WCHAR kDumpCategoryGuid[] = L"{3BAE08CD-DD19-4FF2-A27A-B4C763191ED7}";
inline constexpr WCHAR kDumpProductIdValue[] = L"idex";
// 32 hexadecimal digits, fixed at build time.
inline constexpr WCHAR kBuiltInProductId[] = L"F5D48D713Fa4aCc42ede4f8Dc7DcBdcC";

// Held by the running instance for its whole life.
inline constexpr WCHAR kSingleInstanceMutex[] = L"{6D2E9A41-7C35-4F0B-8E19-2A4B6C8D0F13}";
// The main dialog's window title, by which a second start finds it.
inline constexpr WCHAR kMainWindowTitle[] = L"quillon";

// The crash-dump library, loaded by bare name (the system's search order).
inline constexpr WCHAR kCrashDumpLibrary[] = L"crashsnap.dll";
