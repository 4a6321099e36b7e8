// The quarantine library holdbay.dll: one creation call hands out an object
// whose Quarantine operation keeps a safe copy of a detected file before
// the engine deletes or cleans it. The program relies on nothing else.
//
// Where and how a copy is kept (what a quarantine manager reads):
//  - folder: <local application data>\Quillon\Quarantine (CSIDL_LOCAL_APPDATA
//    of the user running the program), created on first use;
//  - per entry <id>.qdat, the copy: the 16-byte header "HOLDBAY1" + the
//    original size as 64-bit little-endian, then every byte of the original
//    XORed with kHoldbayKey[offset % 16], so that no program takes it for
//    the document it was, and the extension runs nothing;
//  - per entry <id>.qinf, the record, an INI text in UTF-16LE with a byte
//    order mark (GetPrivateProfileStringW reads it), section [Quarantine]:
//    OriginalPath, VirusName, Time (UTC, 2026-03-07T09:05:02Z), Size
//    (bytes, decimal), SHA256 (of the original, lower-case hex), Mode, Data
//    (the name of the .qdat file). OriginalPath and VirusName are written
//    in double quotes, which the reader takes off, so that they come back
//    whole: their leading and trailing blanks and their own quotes with
//    them (the path byte for byte as the caller gave it). Records of
//    earlier versions have them bare; read the same way, they read as
//    they always did. Control characters of a name become '?'; where the
//    original path held any, OriginalPathControls lists them as
//    comma-separated "index:hex" pairs (index of the '?' in the path, the
//    character's code in hexadecimal: "7:a,12:d"), which a reader puts back.
//  - <id> is unique per entry, lower-case hexadecimal digits and dashes;
//    an entry is complete once its record exists:
//    both files are written under temporary names and renamed only after
//    the copy was flushed and read back against the original's digest.
// Mode 2, the only mode, keeps a copy and leaves the original where it is.
//
// A second interface (IRecycleObject2, by QueryInterface) keeps the bytes
// of a file the caller holds open, only when they are the ones it expects,
// and takes an entry back again: so that a program keeps only the file it
// judged, and only while the threat in it was taken away.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {A94F3B27-1E6C-4D80-B5C2-7F0E93D1A468}
inline constexpr IID IID_IRecycleObject = {
    0xa94f3b27, 0x1e6c, 0x4d80, {0xb5, 0xc2, 0x7f, 0x0e, 0x93, 0xd1, 0xa4, 0x68}};

// COM layout: IUnknown's three operations, then Quarantine.
struct IRecycleObject : public IUnknown {
  // Keeps the file at the exact name path, as its folder lists it (not as
  // Win32's plain paths rewrite it: "x.docm." is not "x.docm", "aux.docm"
  // no device). S_OK once the copy and its record are safely written; a
  // failure HRESULT (HRESULT_FROM_WIN32 of the failing call, E_INVALIDARG
  // for an unknown mode, E_POINTER for a null text) otherwise. The
  // original file is only read.
  virtual HRESULT STDMETHODCALLTYPE Quarantine(LPCWSTR path, LPCWSTR virusName, int mode) = 0;
};

// {F2C2A91F-503D-4106-8262-9BC913AB0405}
inline constexpr IID IID_IRecycleObject2 = {
    0xf2c2a91f, 0x503d, 0x4106, {0x82, 0x62, 0x9b, 0xc9, 0x13, 0xab, 0x04, 0x05}};

// QuarantineFile's answer when the bytes read are not the expected ones:
// the file is not the one the caller judged. Nothing is kept.
inline constexpr HRESULT HOLDBAY_E_CHANGED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);

// Room for an entry's id, its terminating NUL included.
inline constexpr DWORD kHoldbayIdRoom = 64;

struct IRecycleObject2 : public IRecycleObject {
  // Keeps the bytes of an open file, read through `file` from its start
  // (never through a name looked up again), as the entry of `path`, only
  // when they are expectedSize bytes with the SHA-256 expectedSha256;
  // otherwise nothing is kept and the answer is HOLDBAY_E_CHANGED. Other
  // answers as Quarantine's. On S_OK entryId (room for kHoldbayIdRoom
  // characters) gets the entry's id. The file is only read.
  virtual HRESULT STDMETHODCALLTYPE QuarantineFile(HANDLE file, LPCWSTR path, LPCWSTR virusName, int mode,
                                                   ULONGLONG expectedSize, const BYTE* expectedSha256,
                                                   LPWSTR entryId) = 0;
  // Removes an entry: its record first, so that from then on no manager
  // lists it, then its copy. S_OK once the record is gone (also when it was
  // gone already); E_INVALIDARG for a text that is no entry id.
  virtual HRESULT STDMETHODCALLTYPE TakeBack(LPCWSTR entryId) = 0;
};

// The one export, resolved by name: *object gets an interface of the given
// id (IID_IRecycleObject, IID_IRecycleObject2 or IID_IUnknown) with one
// reference.
using PFN_CreateRecycleObject = HRESULT(STDMETHODCALLTYPE*)(REFIID iid, void** object);

inline constexpr BYTE kHoldbayKey[16] = {0x5a, 0xc3, 0x1e, 0x97, 0x6b, 0x20, 0xd4, 0x8f,
                                         0x31, 0xee, 0x72, 0x09, 0xb6, 0x4d, 0xa8, 0xf5};
inline constexpr char kHoldbayMagic[8] = {'H', 'O', 'L', 'D', 'B', 'A', 'Y', '1'};
inline constexpr int kHoldbayHeaderSize = 16;
inline constexpr int kHoldbayMode = 2;

// Puts the control characters that an OriginalPathControls value lists
// back into the path read from the same record (n characters, the '?' in
// their places); false when the value is not of that form or does not fit
// the path, and then the path is left as it was.
inline bool HoldbayPutBackControls(WCHAR* path, int n, const WCHAR* controls) {
  // Checked whole first, then put back.
  for (int pass = 0; pass < 2; ++pass) {
    const bool put = pass == 1;
    for (const WCHAR* c = controls; *c;) {
      long long at = 0, code = 0;
      const WCHAR* start = c;
      for (; *c >= L'0' && *c <= L'9' && at <= n; ++c) at = at * 10 + (*c - L'0');
      if (c == start || *c++ != L':') return false;
      start = c;
      for (int v; code < 0x20; ++c) {
        v = *c >= L'0' && *c <= L'9' ? *c - L'0' : *c >= L'a' && *c <= L'f' ? *c - L'a' + 10 : -1;
        if (v < 0) break;
        code = code * 16 + v;
      }
      if (c == start || code == 0 || code >= 0x20 || at >= n || (!put && path[at] != L'?')) return false;
      if (*c == L',' && c[1])
        ++c;
      else if (*c)
        return false;
      if (put) path[at] = WCHAR(code);
    }
  }
  return true;
}
