/*
 * Looks up a module's file name and cuts it after the last separator; a failed lookup gives an
 * empty folder.
 */
#include "scanner/apppath.h"

using platform::CStringW;

CStringW GetModuleFilePath(HMODULE module) {
  WCHAR buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, buf, MAX_PATH);
  // A cut name (n == MAX_PATH) is no path at all.
  if (n == 0 || n >= MAX_PATH) return CStringW();
  return CStringW(buf, int(n));
}

CStringW GetFolderOfPath(const WCHAR* path) {
  CStringW p(path);
  int cut = p.ReverseFind(L'\\');
  if (cut < 0) cut = p.ReverseFind(L'/');
  // For "C:\a\b.exe" cut is 4, so Left(5) keeps "C:\a\".
  return cut < 0 ? CStringW() : p.Left(cut + 1);
}

CStringW GetModuleFolder(HMODULE module) { return GetFolderOfPath(GetModuleFilePath(module)); }
