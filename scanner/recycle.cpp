/*
 * Binds the quarantine library at run time and forwards calls to its object. Load takes the object
 * from LoadRecycleObject and passes it to Attach, which swaps both interface pointers. Each
 * forwarding call reads its pointer once into a local, so a Reset on another thread cannot null it
 * between test and call.
 */
#include "scanner/recycle.h"

#include "scanner/apppath.h"

HRESULT LoadRecycleObject(const WCHAR* libraryPath, REFIID iid, HMODULE* module, void** object) {
  void* created = nullptr;
  // Stays E_FAIL unless the export is called, so the FAILED branch also frees a library that lacks
  // the export.
  HRESULT hr = E_FAIL;
  HMODULE lib = LoadLibraryW(libraryPath);
  if (lib) {
    auto create = reinterpret_cast<PFN_CreateRecycleObject>(
        reinterpret_cast<void*>(GetProcAddress(lib, "CreateRecycleObject")));
    if (create) {
      hr = create(iid, &created);
      // Other success codes, such as S_FALSE (1), become 0.
      if (SUCCEEDED(hr)) hr = S_OK;
    }
    if (FAILED(hr)) {
      FreeLibrary(lib);
      lib = nullptr;
      created = nullptr;
    }
  }
  if (module) *module = lib;
  if (object) *object = created;
  return hr;
}

bool CRecycleLoader::Load() {
  platform::CStringW path = GetModuleFolder(nullptr);
  if (path.IsEmpty()) return false;
  path += L"holdbay.dll";
  HMODULE module = nullptr;
  void* object = nullptr;
  LoadRecycleObject(path, IID_IRecycleObject, &module, &object);
  Attach(static_cast<IRecycleObject*>(object));
  return object != nullptr;
}

HRESULT CRecycleLoader::Quarantine(const WCHAR* path, const WCHAR* virusName, int mode) {
  IRecycleObject* object = m_object;
  return object ? object->Quarantine(path, virusName, mode) : HRESULT(1);
}

HRESULT CRecycleLoader::QuarantineFile(HANDLE file, const WCHAR* path, const WCHAR* virusName, int mode,
                                       ULONGLONG size, const BYTE* sha256, platform::CStringW& entryId) {
  IRecycleObject2* object = m_object2;
  // On this answer QuarantineJudged checks the bytes itself and falls back to Quarantine.
  if (!object) return E_NOINTERFACE;
  WCHAR id[kHoldbayIdRoom] = {0};
  const HRESULT hr = object->QuarantineFile(file, path, virusName, mode, size, sha256, id);
  id[kHoldbayIdRoom - 1] = 0;
  // An empty id tells QuarantineAndFix that there is no entry to take back.
  entryId = SUCCEEDED(hr) ? platform::CStringW(id) : platform::CStringW();
  return hr;
}

HRESULT CRecycleLoader::TakeBack(const WCHAR* entryId) {
  IRecycleObject2* object = m_object2;
  return object ? object->TakeBack(entryId) : E_NOINTERFACE;
}

void CRecycleLoader::Reset() { Attach(nullptr); }

void CRecycleLoader::Attach(IRecycleObject* object) {
  // The second interface goes first and comes last: a call never reaches
  // the second interface of the object that was in place before.
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&m_object2), nullptr);
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&m_object), object);
  void* second = nullptr;
  // Until this query ends, QuarantineFile answers E_NOINTERFACE while Quarantine already reaches
  // the new object.
  if (object && FAILED(object->QueryInterface(IID_IRecycleObject2, &second))) second = nullptr;
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&m_object2), second);
}
