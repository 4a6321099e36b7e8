/*
 * Start-up steps that the program's entry calls one after another. Two of them decide whether the
 * program goes on at all: one ends the process itself, the other leaves that to its caller through
 * its answer. The crash-dump hook passes the resolved entry point to a new thread, which looks up
 * the product identifier in the registry and then calls it.
 */
#include "scanner/startup.h"

#include <cstdlib>

#include "scanner/deployment.h"
#include "skinwin/skinwin.h"

using platform::CStringW;

namespace {

using PFN_OpenDumpMonitor = int(WINAPI*)(int version, const WCHAR* productId, int dumpType, int waitSeconds);

}  // namespace

void CheckOsVersion() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // When the version cannot be read, the start goes on as on a supported system.
  if (!GetVersionExW(&info)) return;
  if (info.dwMajorVersion > 5) return;
  MessageBoxW(nullptr, L"抱歉,工具暂不支持当前操作系统!", L"提示", MB_OK);
  exit(0);
}

int CheckSingleInstance() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
  // GetLastError must be read straight after the creation, before another call changes it. A mutex
  // that cannot be created counts as the first instance.
  if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
  if (HWND first = FindWindowW(nullptr, kMainWindowTitle)) {
    if (IsIconic(first)) ShowWindow(first, SW_RESTORE);
    // Without a pop-up, GetLastActivePopup gives the window itself.
    SwitchToThisWindow(GetLastActivePopup(first), TRUE);
  }
  return 0;
}

int ReadDumpProductId(CStringW& text) {
  CStringW keyPath(L"SOFTWARE\\Classes\\CLSID\\");
  keyPath += kDumpComponentClsid;
  keyPath += L"\\Implemented Categories\\";
  keyPath += kDumpCategoryGuid;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  // 128 bytes of room; one more unit stays zero, so that a value stored
  // without its terminator still ends.
  WCHAR value[65] = {};
  DWORD size = 128;
  LONG r = RegQueryValueExW(key, kDumpProductIdValue, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return 0;
  text = value;
  return 1;
}

DWORD WINAPI DumpMonitorThreadProc(void* entryPoint) {
  auto open = reinterpret_cast<PFN_OpenDumpMonitor>(entryPoint);
  CStringW productId;
  if (ReadDumpProductId(productId))
    open(1, productId, 0x12000, 300);
  else
    open(1, kBuiltInProductId, 0x12000, 300);
  return 0;
}

int StartDumpMonitor(const WCHAR* libraryPath) {
  HMODULE library = LoadLibraryW(libraryPath ? libraryPath : kCrashDumpLibrary);
  if (!library) return -1;
  FARPROC entry = GetProcAddress(library, "ZynOpenDumpMonitorEx2");
  if (!entry) return -1;
  // Winelib's C run time is the system's (glibc), whose per-thread state
  // needs nothing beyond a plain Win32 thread.
  HANDLE thread = CreateThread(nullptr, 0, DumpMonitorThreadProc, reinterpret_cast<void*>(entry), 0, nullptr);
  if (!thread) return -1;
  Sleep(10);
  // Closing the handle does not end the thread.
  CloseHandle(thread);
  return 0;
}

void LoadSkinResources() {
  ResetPngPool();
  LoadStringTable(kStringXmlId);
  LoadSkinMap(kSkinXmlId);
  LoadStylePool(kStyleXmlId);
}
