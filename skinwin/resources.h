// Resources by numeric id and type text, from one process-wide loader, and
// the string table of the user-interface texts. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <unordered_map>
#include <vector>

#include "platform/platform.h"

// Resource ids the program's start-up loads into the pools.
constexpr UINT LqSkinXmlId = 60000;
constexpr UINT LqStyleXmlId = 60001;
constexpr UINT LqStringXmlId = 60002;

// A source of resources outside the program's own module. Each lookup takes
// (type, id, address of a stream pointer), answers nonzero on success and
// hands out a readable stream that the caller releases. Texts and images
// ask the first lookup and then the third; bitmaps ask the second and then
// the first with RT_BITMAP.
class ILqResourceProvider {
 public:
  virtual BOOL FindResourceStream(LPCWSTR type, UINT id, IStream** stream) = 0;
  virtual BOOL FindBitmapStream(LPCWSTR type, UINT id, IStream** stream) = 0;
  virtual BOOL FindFallbackStream(LPCWSTR type, UINT id, IStream** stream) = 0;

 protected:
  ~ILqResourceProvider() = default;
};

// The bytes of a resource; always followed by a zero byte, so that text
// consumers may read it as a zero-terminated string.
using LqResourceBuffer = platform::CStringA;

class LqResourceLoader {
 public:
  static LqResourceLoader& Instance();

  // The resource from the first source that has it, in this order: the
  // provider (only with useProvider), the resource module, the skin folder
  // ("<folder>\<id>.<type>"), the program's own module. Type names compare
  // without case ("xml" finds "XML"). A successful source replaces the
  // buffer; from a module its length counts the trailing zero byte.
  BOOL Load(UINT id, LqResourceBuffer& buffer, LPCWSTR type, BOOL useProvider);
  // Every source's copy of the resource, in the same order (the provider's
  // first lookup only); TRUE when the list is not empty afterwards.
  BOOL Gather(UINT id, std::vector<LqResourceBuffer>& list, LPCWSTR type);

  // Configuration points. The program sets none of them, so every lookup
  // ends in its own resources.
  void SetSkinFolder(LPCWSTR folder) { m_skinFolder = folder; }
  void SetResourceModule(HMODULE module) { m_resourceModule = module; }
  void SetProvider(ILqResourceProvider* provider) { m_provider = provider; }
  const platform::CStringW& GetSkinFolder() const { return m_skinFolder; }
  HMODULE GetResourceModule() const { return m_resourceModule; }
  ILqResourceProvider* GetProvider() const { return m_provider; }

  // Larger resources are refused rather than read (from a folder or a
  // provider; a module's are mapped already).
  static constexpr DWORD kMaxResourceBytes = 64u << 20;

 private:
  LqResourceLoader() = default;
  BOOL FromModule(HMODULE module, UINT id, LPCWSTR type, LqResourceBuffer& buffer) const;
  BOOL FromFolder(UINT id, LPCWSTR type, LqResourceBuffer& buffer) const;
  BOOL FromProvider(int lookup, UINT id, LPCWSTR type, LqResourceBuffer& buffer) const;

  platform::CStringW m_skinFolder;
  HMODULE m_resourceModule = nullptr;
  ILqResourceProvider* m_provider = nullptr;
};

// LqResourceLoader::Instance().Gather.
BOOL GatherXmlResources(UINT id, std::vector<LqResourceBuffer>& list, LPCWSTR type = L"xml");

// The user-interface texts by id.
class LqString {
 public:
  static LqString& Instance();
  // The text of the id, or null. Valid until the table is loaded again.
  static LPCWSTR TextOf(int id);

  void Clear() { m_texts.clear(); }
  // The first definition of an id wins: FALSE when the id is taken.
  BOOL Add(int id, const platform::CStringW& text);

 private:
  LqString() = default;
  std::unordered_map<int, platform::CStringW> m_texts;
};

// Replaces the string table with the "s" elements of every "xml" text of
// the id (root "string"; "id" attribute read as LqStrToInt; the element's
// text from UTF-8). FALSE only when no source has the id.
BOOL LoadStringTable(UINT id);
