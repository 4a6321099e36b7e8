// The binding to the quarantine library holdbay.dll of the program's
// folder: one quarantine object, created when the scan manager is made.
// When the library, its export or the object is missing, nothing is shown
// and every quarantine call answers 1 (a success code) without doing
// anything, so fixes run on without quarantine.
#pragma once

#include <windows.h>

#include "holdbay/holdbay.h"
#include "platform/platform.h"

// Loads the library, resolves "CreateRecycleObject" and calls it with iid.
// 0 when the call succeeded, its HRESULT when it failed, E_FAIL when the
// library or the export is missing; on a failure the library is freed.
// *module and *object (null unless the call set it) are written always.
HRESULT LoadRecycleObject(const WCHAR* libraryPath, REFIID iid, HMODULE* module, void** object);

class CRecycleLoader {
 public:
  CRecycleLoader() { Load(); }
  // Neither Release nor FreeLibrary: the object and its library stay until
  // the process ends, as a fix thread may still be inside a call.
  ~CRecycleLoader() { Reset(); }
  CRecycleLoader(const CRecycleLoader&) = delete;
  CRecycleLoader& operator=(const CRecycleLoader&) = delete;

  // holdbay.dll beside the program; true when an object was created.
  bool Load();
  // The object's answer, or 1 without an object.
  HRESULT Quarantine(const WCHAR* path, const WCHAR* virusName, int mode);
  // The calls of the object's second interface (holdbay.h), with their
  // answers; E_NOINTERFACE when the object has none, or there is no object.
  HRESULT QuarantineFile(HANDLE file, const WCHAR* path, const WCHAR* virusName, int mode, ULONGLONG size,
                         const BYTE* sha256, platform::CStringW& entryId);
  HRESULT TakeBack(const WCHAR* entryId);
  // Forgets the object.
  void Reset();
  // Puts another object in place (tests stand in their own); null forgets.
  // Its second interface is asked for at once.
  void Attach(IRecycleObject* object);
  bool HasObject() const { return m_object != nullptr; }

 private:
  IRecycleObject* volatile m_object = nullptr;
  // The same object's second interface, or null. Its reference is never
  // given back, as the object's is not.
  IRecycleObject2* volatile m_object2 = nullptr;
};
