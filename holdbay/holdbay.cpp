// The quarantine object: keeps an obscured copy of a file and a record of
// where it came from (the layout is described in holdbay.h).
#include "holdbay/holdbay.h"

#include <shlobj.h>

#include <new>
#include <vector>

#include "platform/platform.h"

using platform::CFileHandle;
using platform::CSha256;
using platform::CStringW;
using platform::WriteAllBytes;

namespace {

constexpr DWORD kChunk = 256 * 1024;

HRESULT LastError() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

void Obscure(BYTE* data, DWORD n, ULONGLONG offset) {
  for (DWORD i = 0; i < n; ++i) data[i] ^= kHoldbayKey[(offset + i) % 16];
}

HRESULT QuarantineFolder(CStringW& folder) {
  WCHAR base[MAX_PATH] = {0};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base);
  if (FAILED(hr)) return hr;
  folder = base;
  if (folder.IsEmpty()) return E_FAIL;
  if (folder.GetAt(folder.GetLength() - 1) != L'\\') folder += L"\\";
  for (const WCHAR* part : {L"Quillon", L"Quarantine"}) {
    folder += part;
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return LastError();
    folder += L"\\";
  }
  return S_OK;
}

CStringW NewEntryId() {
  static LONG counter = 0;
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  CStringW id;
  id.Format(L"%08x%08x-%x-%x", unsigned(ft.dwHighDateTime), unsigned(ft.dwLowDateTime),
            unsigned(GetCurrentProcessId()), unsigned(InterlockedIncrement(&counter)));
  return id;
}

// Copies src into a new file at dst (header, then the obscured bytes) and
// answers the number of bytes copied and their digest. The copy is on disk
// (flushed) when this succeeds.
HRESULT WriteCopy(HANDLE src, const CStringW& dst, ULONGLONG& size, BYTE digest[32]) {
  CFileHandle out(CreateFileW(dst, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return LastError();
  BYTE header[kHoldbayHeaderSize] = {0};
  CopyMemory(header, kHoldbayMagic, sizeof(kHoldbayMagic));
  if (!WriteAllBytes(out.Get(), header, sizeof(header))) return LastError();
  CSha256 sha;
  if (!sha.Ok()) return E_FAIL;
  std::vector<BYTE> buf(kChunk);
  size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(src, buf.data(), kChunk, &got, nullptr)) return LastError();
    if (got == 0) break;
    if (!sha.Add(buf.data(), got)) return E_FAIL;
    Obscure(buf.data(), got, size);
    if (!WriteAllBytes(out.Get(), buf.data(), got)) return LastError();
    size += got;
  }
  if (!sha.Finish(digest)) return E_FAIL;
  // The size is known only now: the original may have changed while it
  // was read, and what counts is what was copied.
  for (int i = 0; i < 8; ++i) header[8 + i] = BYTE(size >> (8 * i));
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(out.Get(), zero, nullptr, FILE_BEGIN)) return LastError();
  if (!WriteAllBytes(out.Get(), header, sizeof(header))) return LastError();
  if (!FlushFileBuffers(out.Get())) return LastError();
  return S_OK;
}

// Reads the written copy back: the original must come out of it whole.
HRESULT VerifyCopy(const CStringW& path, ULONGLONG size, const BYTE digest[32]) {
  CFileHandle in(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr));
  if (!in.Valid()) return LastError();
  BYTE header[kHoldbayHeaderSize];
  DWORD got = 0;
  if (!ReadFile(in.Get(), header, sizeof(header), &got, nullptr)) return LastError();
  ULONGLONG stored = 0;
  for (int i = 0; i < 8; ++i) stored |= ULONGLONG(header[8 + i]) << (8 * i);
  if (got != sizeof(header) || memcmp(header, kHoldbayMagic, sizeof(kHoldbayMagic)) != 0 || stored != size)
    return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  CSha256 sha;
  if (!sha.Ok()) return E_FAIL;
  std::vector<BYTE> buf(kChunk);
  ULONGLONG offset = 0;
  for (;;) {
    if (!ReadFile(in.Get(), buf.data(), kChunk, &got, nullptr)) return LastError();
    if (got == 0) break;
    Obscure(buf.data(), got, offset);
    if (!sha.Add(buf.data(), got)) return E_FAIL;
    offset += got;
  }
  BYTE again[32];
  if (!sha.Finish(again)) return E_FAIL;
  if (offset != size || memcmp(again, digest, 32) != 0) return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  return S_OK;
}

// A text as a record's value that the INI reader gives back whole. The
// reader drops the blanks around a value and takes off one pair of quotes
// that encloses it, nothing else: in quotes a value keeps its blanks
// ("x.docm " is another file than "x.docm") and every quote of its own.
// Control characters, which would end the line, become '?'; ControlsOf
// records where they stood.
CStringW RecordValue(LPCWSTR text) {
  CStringW s(text);
  for (int i = 0; i < s.GetLength(); ++i)
    if (s.GetAt(i) < 0x20) s.SetAt(i, L'?');
  return L"\"" + s + L"\"";
}

// The control characters of a text as "index:hex" pairs, comma-separated
// ("7:a,12:d"): a name Wine shows from a Unix folder may hold a line break,
// and its restore must write that very name, not one with '?' in its place.
CStringW ControlsOf(LPCWSTR text) {
  CStringW out;
  for (int i = 0; text[i]; ++i)
    if (text[i] < 0x20) out.AppendFormat(out.IsEmpty() ? L"%d:%x" : L",%d:%x", i, unsigned(text[i]));
  return out;
}

HRESULT WriteRecord(const CStringW& path, LPCWSTR original, LPCWSTR virusName, ULONGLONG size,
                    const BYTE digest[32], int mode, const CStringW& dataName) {
  SYSTEMTIME t;
  GetSystemTime(&t);
  CStringW hex;
  for (int i = 0; i < 32; ++i) hex.AppendFormat(L"%02x", unsigned(digest[i]));
  CStringW text;
  text.AppendChar(WCHAR(0xfeff));
  text += L"[Quarantine]\r\n";
  text.AppendFormat(L"OriginalPath=%s\r\n", RecordValue(original));
  const CStringW controls = ControlsOf(original);
  if (!controls.IsEmpty()) text.AppendFormat(L"OriginalPathControls=%s\r\n", controls);
  text.AppendFormat(L"VirusName=%s\r\n", RecordValue(virusName));
  text.AppendFormat(L"Time=%04d-%02d-%02dT%02d:%02d:%02dZ\r\n", int(t.wYear), int(t.wMonth), int(t.wDay),
                    int(t.wHour), int(t.wMinute), int(t.wSecond));
  text.AppendFormat(L"Size=%I64u\r\n", size);
  text.AppendFormat(L"SHA256=%s\r\n", hex);
  text.AppendFormat(L"Mode=%d\r\n", mode);
  text.AppendFormat(L"Data=%s\r\n", dataName);
  CFileHandle out(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return LastError();
  if (!WriteAllBytes(out.Get(), text.GetString(), DWORD(text.GetLength()) * sizeof(WCHAR))) return LastError();
  if (!FlushFileBuffers(out.Get())) return LastError();
  return S_OK;
}

// The bytes a caller expects to be kept, when it says.
struct Expected {
  ULONGLONG size;
  const BYTE* sha256;
};

// Keeps what src holds from its current position on. With expected, only
// those very bytes: the digest is taken of what is copied, so what is kept
// is what was checked. id gets the entry's id.
HRESULT KeepFrom(HANDLE src, LPCWSTR path, LPCWSTR virusName, int mode, const Expected* expected, CStringW& id) {
  CStringW folder;
  HRESULT hr = QuarantineFolder(folder);
  if (FAILED(hr)) return hr;

  id = NewEntryId();
  CStringW dataName = id + L".qdat";
  CStringW dataPart = folder + dataName + L".part";
  CStringW data = folder + dataName;
  CStringW recordPart = folder + id + L".qinf.part";
  CStringW record = folder + id + L".qinf";

  ULONGLONG size = 0;
  BYTE digest[32];
  hr = WriteCopy(src, dataPart, size, digest);
  if (SUCCEEDED(hr) && expected && (size != expected->size || memcmp(digest, expected->sha256, 32) != 0))
    hr = HOLDBAY_E_CHANGED;
  if (SUCCEEDED(hr)) hr = VerifyCopy(dataPart, size, digest);
  if (SUCCEEDED(hr) && !MoveFileExW(dataPart, data, MOVEFILE_WRITE_THROUGH)) hr = LastError();
  if (FAILED(hr)) {
    DeleteFileW(dataPart);
    return hr;
  }
  hr = WriteRecord(recordPart, path, virusName, size, digest, mode, dataName);
  if (SUCCEEDED(hr) && !MoveFileExW(recordPart, record, MOVEFILE_WRITE_THROUGH)) hr = LastError();
  if (FAILED(hr)) {
    DeleteFileW(recordPart);
    DeleteFileW(data);
  }
  return hr;
}

// The file under the exact name the caller's folder listed: a plain path
// would read "x.docm" for "x.docm." and a device for "aux.docm".
HRESULT KeepCopy(LPCWSTR path, LPCWSTR virusName, int mode) {
  CFileHandle src(platform::OpenExactForReading(path));
  if (!src.Valid()) return LastError();
  CStringW id;
  return KeepFrom(src.Get(), path, virusName, mode, nullptr, id);
}

// What NewEntryId makes: hexadecimal digits and dashes, so that an id
// names nothing outside the folder.
bool IsEntryId(LPCWSTR id) {
  if (!id || !id[0]) return false;
  DWORD n = 0;
  for (; id[n]; ++n) {
    const WCHAR c = id[n];
    if (n + 1 >= kHoldbayIdRoom || !((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || c == L'-')) return false;
  }
  return true;
}

HRESULT RemoveEntry(LPCWSTR id) {
  if (!IsEntryId(id)) return E_INVALIDARG;
  CStringW folder;
  HRESULT hr = QuarantineFolder(folder);
  if (FAILED(hr)) return hr;
  // An entry is complete once its record exists: without it, it is gone.
  if (!DeleteFileW(folder + id + L".qinf") && GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  DeleteFileW(folder + id + L".qdat");
  return S_OK;
}

class CRecycleObject final : public IRecycleObject2 {
 public:
  virtual ~CRecycleObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRecycleObject) ||
        IsEqualIID(iid, IID_IRecycleObject2)) {
      *object = static_cast<IRecycleObject2*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return ULONG(n);
  }
  HRESULT STDMETHODCALLTYPE Quarantine(LPCWSTR path, LPCWSTR virusName, int mode) override {
    if (!path || !virusName) return E_POINTER;
    if (mode != kHoldbayMode) return E_INVALIDARG;
    return KeepCopy(path, virusName, mode);
  }
  HRESULT STDMETHODCALLTYPE QuarantineFile(HANDLE file, LPCWSTR path, LPCWSTR virusName, int mode,
                                           ULONGLONG expectedSize, const BYTE* expectedSha256,
                                           LPWSTR entryId) override {
    if (!path || !virusName || !expectedSha256 || !entryId) return E_POINTER;
    if (mode != kHoldbayMode) return E_INVALIDARG;
    if (!file || file == INVALID_HANDLE_VALUE) return E_HANDLE;
    entryId[0] = 0;
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return LastError();
    const Expected expected{expectedSize, expectedSha256};
    CStringW id;
    HRESULT hr = KeepFrom(file, path, virusName, mode, &expected, id);
    if (SUCCEEDED(hr)) lstrcpynW(entryId, id, int(kHoldbayIdRoom));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE TakeBack(LPCWSTR entryId) override { return RemoveEntry(entryId); }

 private:
  LONG m_refs = 1;
};

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE CreateRecycleObject(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CRecycleObject* o = new (std::nothrow) CRecycleObject;
  if (!o) return E_OUTOFMEMORY;
  HRESULT hr = o->QueryInterface(iid, object);
  o->Release();
  return hr;
}
