/*
 * Fetches resources by number and type from up to four places: a provider, a resource module, a
 * skin folder and the running executable. Load stops at the first place that answers, while Gather
 * takes a copy from each in that same order. The string table is built on Gather: it reads the
 * gathered XML documents in turn and keeps the first text of each id, so earlier places override
 * later ones. LoadStringTable has to run before TextOf can find anything.
 */
#include "skinwin/resources.h"

#include <tinyxml.h>

#include <cstring>

#include "skinwin/values.h"

using platform::CStringW;

LqResourceLoader& LqResourceLoader::Instance() {
  // Allocated at first use and never deleted, so it stays usable while static objects are
  // destroyed at exit.
  static LqResourceLoader* loader = new LqResourceLoader;
  return *loader;
}

BOOL LqResourceLoader::Load(UINT id, LqResourceBuffer& buffer, LPCWSTR type, BOOL useProvider) {
  // The provider's fallback is asked only after its normal lookup fails, but still before the
  // other places.
  if (useProvider && m_provider) {
    if (FromProvider(1, id, type, buffer)) return TRUE;
    if (FromProvider(3, id, type, buffer)) return TRUE;
  }
  if (m_resourceModule && FromModule(m_resourceModule, id, type, buffer)) return TRUE;
  if (FromFolder(id, type, buffer)) return TRUE;
  return FromModule(GetModuleHandleW(nullptr), id, type, buffer);
}

// Appends to the list without clearing it, so the answer is also TRUE when the caller passed a
// list that already had entries. The provider's fallback lookup is not used here.
BOOL LqResourceLoader::Gather(UINT id, std::vector<LqResourceBuffer>& list, LPCWSTR type) {
  LqResourceBuffer buffer;
  if (m_provider && FromProvider(1, id, type, buffer)) list.push_back(buffer);
  buffer.Empty();
  if (m_resourceModule && FromModule(m_resourceModule, id, type, buffer)) list.push_back(buffer);
  buffer.Empty();
  if (FromFolder(id, type, buffer)) list.push_back(buffer);
  buffer.Empty();
  if (FromModule(GetModuleHandleW(nullptr), id, type, buffer)) list.push_back(buffer);
  return !list.empty();
}

BOOL LqResourceLoader::FromModule(HMODULE module, UINT id, LPCWSTR type, LqResourceBuffer& buffer) const {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(WORD(id)), type);
  if (!found) return FALSE;
  DWORD size = SizeofResource(module, found);
  if (size == 0) return FALSE;
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return FALSE;
  const void* bytes = LockResource(loaded);
  if (!bytes) return FALSE;
  LqResourceBuffer copy(static_cast<const char*>(bytes), int(size));
  // Resource bytes carry no terminator of their own, and the XML parser is later given the plain
  // character pointer.
  copy.AppendChar('\0');
  buffer = static_cast<LqResourceBuffer&&>(copy);
  return TRUE;
}

BOOL LqResourceLoader::FromFolder(UINT id, LPCWSTR type, LqResourceBuffer& buffer) const {
  if (m_skinFolder.IsEmpty()) return FALSE;
  CStringW path;
  // Number 101 of type "xml" in folder "skins" gives "skins\101.xml". The type must be a real
  // string here, not an integer resource type.
  path.Format(L"%s\\%d.%s", m_skinFolder, id, type);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  BOOL ok = FALSE;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxResourceBytes) {
    LqResourceBuffer data;
    char* p = data.GetBuffer(int(size.QuadPart));
    DWORD total = 0;
    // ReadFile may deliver less than asked; a read of zero bytes means the file ended early and
    // must end the loop too. Only a complete file is handed out.
    while (total < DWORD(size.QuadPart)) {
      DWORD got = 0;
      if (!ReadFile(file, p + total, DWORD(size.QuadPart) - total, &got, nullptr) || got == 0) break;
      total += got;
    }
    if (total == DWORD(size.QuadPart)) {
      data.ReleaseBuffer(int(total));
      buffer = static_cast<LqResourceBuffer&&>(data);
      ok = TRUE;
    } else {
      buffer.Empty();
    }
  }
  CloseHandle(file);
  return ok;
}

BOOL LqResourceLoader::FromProvider(int lookup, UINT id, LPCWSTR type, LqResourceBuffer& buffer) const {
  IStream* stream = nullptr;
  BOOL answer = lookup == 1 ? m_provider->FindResourceStream(type, id, &stream)
                            : m_provider->FindFallbackStream(type, id, &stream);
  // With no stream the provider's answer stands, and the buffer is left as it was.
  if (!stream) return answer;
  BOOL ok = FALSE;
  STATSTG stat = {};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart != 0) {
    DWORD want = DWORD(stat.cbSize.QuadPart & 0xFFFFFFFFu);
    if (want > 0 && want <= kMaxResourceBytes) {
      LqResourceBuffer data;
      char* p = data.GetBuffer(int(want));
      ULONG got = 0;
      if (FAILED(stream->Read(p, want, &got))) got = 0;
      data.ReleaseBuffer(int(got));
      buffer = static_cast<LqResourceBuffer&&>(data);
      ok = answer;
    }
  }
  // The stream reference belongs to this method, so every path past the null check has to come
  // through here.
  stream->Release();
  return ok;
}

BOOL GatherXmlResources(UINT id, std::vector<LqResourceBuffer>& list, LPCWSTR type) {
  return LqResourceLoader::Instance().Gather(id, list, type);
}

LqString& LqString::Instance() {
  static LqString* table = new LqString;
  return *table;
}

// Null means an unknown id, while an empty text is a valid entry. The pointer leads into the
// table, so do not keep it across LoadStringTable, which clears the table.
LPCWSTR LqString::TextOf(int id) {
  const auto& texts = Instance().m_texts;
  auto it = texts.find(id);
  return it == texts.end() ? nullptr : it->second.GetString();
}

BOOL LqString::Add(int id, const CStringW& text) {
  // emplace leaves an existing entry alone and the answer is then FALSE; the precedence of the
  // places rests on this.
  return m_texts.emplace(id, text).second;
}

BOOL LoadStringTable(UINT id) {
  LqString& table = LqString::Instance();
  table.Clear();
  std::vector<LqResourceBuffer> texts;
  // The table is already cleared at this point, so a failure leaves it empty. TRUE means only that
  // a document was found: those that do not parse or have another root are skipped.
  if (!GatherXmlResources(id, texts, L"xml")) return FALSE;
  for (const auto& text : texts) {
    TiXmlDocument doc;
    if (!LqParseXml(doc, text.GetString())) continue;
    const TiXmlElement* root = doc.RootElement();
    if (!root || strcmp(root->Value(), "string") != 0) continue;
    for (const TiXmlElement* s = root->FirstChildElement("s"); s; s = s->NextSiblingElement("s")) {
      const char* idText = s->Attribute("id");
      if (!idText) continue;
      const char* body = s->GetText();
      table.Add(LqStrToInt(idText), platform::Utf8ToWide(body ? body : ""));
    }
  }
  return TRUE;
}
