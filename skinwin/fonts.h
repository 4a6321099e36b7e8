// The font pool: every GDI font of the skinned windows, named by a 16-bit
// key relative to one default font and made once per key. Part of
// skinwin/skinwin.h.
//
// Font key: bit 0 italic, bit 1 underline, bit 2 bold (weight 700, else
// 400), bits 3-7 part of the key only, bits 8-15 a signed size step: the
// font's lfHeight is the default lfHeight minus the step, so "0104" is bold
// and one pixel larger and a high byte of ff one pixel smaller.
#pragma once

#include <windows.h>

#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "skinwin/gdip.h"

// The two spellings of each default face.
extern const WCHAR LqFaceYaHei[];     // 微软雅黑
extern const WCHAR LqFaceYaHeiEn[];   // Microsoft YaHei
extern const WCHAR LqFaceSimSun[];    // 宋体
extern const WCHAR LqFaceSimSunEn[];  // SimSun

// The default face by the values present under an open installed-fonts
// key, first match winning: 微软雅黑, then the three Microsoft YaHei
// spellings, then 宋体, then SimSun; without any (or without a key) 宋体.
platform::CStringW LqChooseDefaultFace(HKEY fontsKey);

// The default font's description: DEFAULT_GUI_FONT's with the face and
// height, ClearType quality for Microsoft YaHei (either name), else
// antialiased.
LOGFONTW LqDefaultLogFont(LPCWSTR face, int height);

// GDI+ font families of a face's font file, loaded for GDI+ text that asks
// for private fonts (nothing in the program does).
class LqPrivateFontSet {
 public:
  LqPrivateFontSet();
  ~LqPrivateFontSet();
  LqPrivateFontSet(const LqPrivateFontSet&) = delete;
  LqPrivateFontSet& operator=(const LqPrivateFontSet&) = delete;

  // Drops the families held, then loads those of the face's file in the
  // folder (with or without its trailing "\"); silent when the face has no
  // file or the file is missing.
  void Load(LPCWSTR face, LPCWSTR fontsFolder);
  int FamilyCount() const { return int(m_families.size()); }
  Gdiplus::GpFontFamily* FirstFamily() const { return m_families.empty() ? nullptr : m_families[0]; }
  // The face-to-file map: 微软雅黑 and Microsoft YaHei msyh.ttf, 宋体
  // simsun.ttc, SimSun SimSun.ttc; null for other faces.
  static LPCWSTR FileOf(LPCWSTR face);

 private:
  void Drop();
  platform::CStringW m_face;
  std::vector<Gdiplus::GpFontFamily*> m_families;
};

class LqFontPool {
 public:
  // Made on first call: the default face from the registry, key 0's font.
  static LqFontPool& Instance();
  virtual ~LqFontPool();

  // The cached font of the key, made on first request; null when it cannot
  // be made (asked again next time). The pool keeps it.
  HFONT GetFont(WORD key);

  LPCWSTR GetDefaultFace() const { return m_face; }
  int GetDefaultHeight() const { return m_height; }
  const LOGFONTW& GetDefaultLogFont() const { return m_logFont; }
  // The default face is Microsoft YaHei under either of its names.
  BOOL IsYaHeiDefault() const;
  // The default font's lfHeight minus the font's.
  int HeightDeltaOf(HFONT font) const;
  // |lfHeight| of the default font.
  int DefaultFontSize() const;
  int UsesPrivateFonts() const { return m_usePrivateFonts; }
  Gdiplus::GpFontFamily* GetPrivateFamily() const { return m_private.FirstFamily(); }

 private:
  LqFontPool();
  void SetDefaultFont(LPCWSTR face, int height);

  LOGFONTW m_logFont = {};
  std::unordered_map<WORD, HFONT> m_fonts;
  platform::CStringW m_face;
  int m_height = -12;
  LqPrivateFontSet m_private;
  int m_usePrivateFonts = 0;
};

// The key of (step << 8) | bold 0x4 | underline 0x2 | italic 0x1, each
// switch counting when non-zero; LqFontPool::GetFont of it.
HFONT GetFontByStyle(int bold, int underline, int italic, int sizeStep);
