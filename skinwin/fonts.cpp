/*
 * Chooses a default font face from the installed-fonts registry key and hands out GDI fonts
 * derived from it, each cached under a 16-bit key. The first use of LqFontPool::Instance reads the
 * registry, fills m_logFont and makes key 0's font; GetFontByStyle then packs its switches into a
 * key, and GetFont varies a copy of m_logFont. The pool owns the HFONTs, so callers must not
 * delete them. A separate set loads GDI+ families from the face's file. m_fonts has no lock, so
 * calls must not overlap between threads.
 */
#include "skinwin/fonts.h"

#include "skinwin/images.h"

using platform::CStringW;
namespace F = Gdiplus::DllExports;

const WCHAR LqFaceYaHei[] = L"\u5fae\u8f6f\u96c5\u9ed1";
const WCHAR LqFaceYaHeiEn[] = L"Microsoft YaHei";
const WCHAR LqFaceSimSun[] = L"\u5b8b\u4f53";
const WCHAR LqFaceSimSunEn[] = L"SimSun";

namespace {

constexpr const WCHAR* kFontsKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// Only the status counts, not the data. A value longer than the 260-byte buffer gives
// ERROR_MORE_DATA and so reads as absent.
bool HasValue(HKEY key, LPCWSTR name) {
  BYTE buffer[260];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  return RegQueryValueExW(key, name, nullptr, &type, buffer, &size) == ERROR_SUCCESS;
}

}  // namespace

CStringW LqChooseDefaultFace(HKEY key) {
  if (!key) return CStringW(LqFaceSimSun);
  static const struct {
    const WCHAR* value;
    const WCHAR* face;
  } choices[] = {
      {L"\u5fae\u8f6f\u96c5\u9ed1 (TrueType)", LqFaceYaHei},
      {L"Microsoft YaHei (TrueType)", LqFaceYaHeiEn},
      {L"Microsoft YaHei (TrueType) & Microsoft YaHei UI (TrueType)", LqFaceYaHeiEn},
      {L"Microsoft YaHei & Microsoft YaHei UI (TrueType)", LqFaceYaHeiEn},
      {L"\u5b8b\u4f53 & \u65b0\u5b8b\u4f53 (TrueType)", LqFaceSimSun},
      {L"SimSun & NSimSun (TrueType)", LqFaceSimSunEn},
  };
  for (const auto& c : choices)
    if (HasValue(key, c.value)) return CStringW(c.face);
  return CStringW(LqFaceSimSun);
}

LOGFONTW LqDefaultLogFont(LPCWSTR face, int height) {
  LOGFONTW lf = {};
  // Charset, pitch and the other fields come from the stock font; only height, face and quality
  // are replaced below.
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  lf.lfHeight = height;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  bool yahei = lstrcmpW(face, LqFaceYaHei) == 0 || lstrcmpW(face, LqFaceYaHeiEn) == 0;
  lf.lfQuality = yahei ? CLEARTYPE_QUALITY : ANTIALIASED_QUALITY;
  return lf;
}

// ---- private font set ----

LqPrivateFontSet::LqPrivateFontSet() {
  LqPngPool::Instance();  // starts GDI+
}

LqPrivateFontSet::~LqPrivateFontSet() {
  Drop();
}

void LqPrivateFontSet::Drop() {
  for (Gdiplus::GpFontFamily* family : m_families) F::GdipDeleteFontFamily(family);
  m_families.clear();
}

LPCWSTR LqPrivateFontSet::FileOf(LPCWSTR face) {
  if (!face) return nullptr;
  if (lstrcmpW(face, LqFaceYaHei) == 0 || lstrcmpW(face, LqFaceYaHeiEn) == 0) return L"msyh.ttf";
  if (lstrcmpW(face, LqFaceSimSun) == 0) return L"simsun.ttc";
  if (lstrcmpW(face, LqFaceSimSunEn) == 0) return L"SimSun.ttc";
  return nullptr;
}

void LqPrivateFontSet::Load(LPCWSTR face, LPCWSTR fontsFolder) {
  Drop();
  m_face = face;
  LPCWSTR file = FileOf(face);
  if (!file || !fontsFolder) return;
  CStringW path(fontsFolder);
  if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) != L'\\') path += L"\\";
  path += file;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  Gdiplus::GpFontCollection* collection = nullptr;
  if (F::GdipNewPrivateFontCollection(&collection) != Gdiplus::Ok || !collection) return;
  INT count = 0;
  if (F::GdipPrivateAddFontFile(collection, path) == Gdiplus::Ok &&
      F::GdipGetFontCollectionFamilyCount(collection, &count) == Gdiplus::Ok && count > 0) {
    std::vector<Gdiplus::GpFontFamily*> listed(size_t(count), nullptr);
    INT found = 0;
    if (F::GdipGetFontCollectionFamilyList(collection, count, listed.data(), &found) == Gdiplus::Ok) {
      for (INT i = 0; i < found && i < count; ++i) {
        // m_families gets clones, which Drop deletes; the listed pointers are not used after the
        // collection is deleted below.
        Gdiplus::GpFontFamily* clone = nullptr;
        if (listed[size_t(i)] && F::GdipCloneFontFamily(listed[size_t(i)], &clone) == Gdiplus::Ok && clone)
          m_families.push_back(clone);
      }
    }
  }
  F::GdipDeletePrivateFontCollection(&collection);
}

// ---- the pool ----

LqFontPool& LqFontPool::Instance() {
  static LqFontPool* pool = new LqFontPool;
  return *pool;
}

LqFontPool::LqFontPool() : m_face(LqFaceSimSun) {
  HKEY key = nullptr;
  CStringW face;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    face = LqChooseDefaultFace(key);
    RegCloseKey(key);
  } else {
    face = LqChooseDefaultFace(nullptr);
  }
  SetDefaultFont(face, m_height);
}

LqFontPool::~LqFontPool() {
  for (auto& entry : m_fonts) DeleteObject(entry.second);
}

void LqFontPool::SetDefaultFont(LPCWSTR face, int height) {
  m_face = face;
  m_height = height;
  m_logFont = LqDefaultLogFont(face, height);
  // Key 0 uses m_logFont unchanged, so it keeps the stock font's weight, while GetFont sets 400 or
  // 700. If creation fails, an existing entry stays.
  HFONT font = CreateFontIndirectW(&m_logFont);
  if (font) {
    auto it = m_fonts.find(0);
    if (it != m_fonts.end()) {
      DeleteObject(it->second);
      it->second = font;
    } else {
      m_fonts.emplace(WORD(0), font);
    }
  }
  WCHAR windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // GetWindowsDirectoryW returns the size it needs when the buffer is too small, so n must be
  // below MAX_PATH for the text to be usable.
  if (n > 0 && n < MAX_PATH) {
    CStringW folder(windows);
    if (folder.GetAt(folder.GetLength() - 1) != L'\\') folder += L"\\";
    folder += L"fonts\\";
    m_private.Load(face, folder);
  }
}

HFONT LqFontPool::GetFont(WORD key) {
  auto it = m_fonts.find(key);
  if (it != m_fonts.end()) return it->second;
  LOGFONTW lf = m_logFont;
  lf.lfWeight = (key & 0x4) ? FW_BOLD : FW_NORMAL;
  lf.lfUnderline = (key & 0x2) ? 1 : 0;
  lf.lfItalic = (key & 0x1) ? 1 : 0;
  // The high byte is read as signed: with a default of -12, key 0x0104 gives -12 - 1 = -13, and
  // 0xFF00 gives -12 + 1 = -11.
  lf.lfHeight -= static_cast<signed char>(key >> 8);
  HFONT font = CreateFontIndirectW(&lf);
  if (font) m_fonts.emplace(key, font);
  return font;
}

BOOL LqFontPool::IsYaHeiDefault() const {
  return lstrcmpW(m_face, LqFaceYaHei) == 0 || lstrcmpW(m_face, LqFaceYaHeiEn) == 0;
}

// Inverse of the step in GetFont: default -12 and font -14 give -12 + 14 = 2. A null or non-font
// handle takes the default height and gives 0.
int LqFontPool::HeightDeltaOf(HFONT font) const {
  LOGFONTW lf = {};
  if (!font || GetObjectW(font, sizeof(lf), &lf) != int(sizeof(lf))) lf.lfHeight = m_logFont.lfHeight;
  return m_logFont.lfHeight - lf.lfHeight;
}

int LqFontPool::DefaultFontSize() const {
  return m_logFont.lfHeight < 0 ? -m_logFont.lfHeight : m_logFont.lfHeight;
}

HFONT GetFontByStyle(int bold, int underline, int italic, int sizeStep) {
  // The WORD cast keeps the low 8 bits of the step: -1 with bold gives 0xFF04. Steps outside -128
  // to 127 wrap.
  WORD key = WORD((unsigned(sizeStep) << 8) | (bold ? 0x4u : 0u) | (underline ? 0x2u : 0u) | (italic ? 0x1u : 0u));
  return LqFontPool::Instance().GetFont(key);
}
