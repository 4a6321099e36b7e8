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
//    (the name of the .qdat file). Control characters of a name become '?'.
//  - <id> is unique per entry; an entry is complete once its record exists:
//    both files are written under temporary names and renamed only after
//    the copy was flushed and read back against the original's digest.
// Mode 2, the only mode, keeps a copy and leaves the original where it is.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {A94F3B27-1E6C-4D80-B5C2-7F0E93D1A468}
inline constexpr IID IID_IRecycleObject = {
    0xa94f3b27, 0x1e6c, 0x4d80, {0xb5, 0xc2, 0x7f, 0x0e, 0x93, 0xd1, 0xa4, 0x68}};

// COM layout: IUnknown's three operations, then Quarantine.
struct IRecycleObject : public IUnknown {
  // S_OK once the copy and its record are safely written; a failure
  // HRESULT (HRESULT_FROM_WIN32 of the failing call, E_INVALIDARG for an
  // unknown mode, E_POINTER for a null text) otherwise. The original file
  // is only read.
  virtual HRESULT STDMETHODCALLTYPE Quarantine(LPCWSTR path, LPCWSTR virusName, int mode) = 0;
};

// The one export, resolved by name: *object gets an interface of the given
// id (IID_IRecycleObject or IID_IUnknown) with one reference.
using PFN_CreateRecycleObject = HRESULT(STDMETHODCALLTYPE*)(REFIID iid, void** object);

inline constexpr BYTE kHoldbayKey[16] = {0x5a, 0xc3, 0x1e, 0x97, 0x6b, 0x20, 0xd4, 0x8f,
                                         0x31, 0xee, 0x72, 0x09, 0xb6, 0x4d, 0xa8, 0xf5};
inline constexpr char kHoldbayMagic[8] = {'H', 'O', 'L', 'D', 'B', 'A', 'Y', '1'};
inline constexpr int kHoldbayHeaderSize = 16;
inline constexpr int kHoldbayMode = 2;
