/*
 * Fills named styles from XML and serves them from one process-wide pool. LoadStylePool empties
 * the pool, parses each text found for the id and adds a style for every named "class" element,
 * which then loads its own attributes. Colours from a separate table keyed by style name can
 * replace the loaded ones. A lookup that misses falls back to the style "", so callers need no
 * null check, but a reload destroys the earlier styles and any pointer to them.
 */
#include "skinwin/styles.h"

#include <tinyxml.h>

#include <cstring>

#include "skinwin/fonts.h"
#include "skinwin/resources.h"

namespace {

bool Is(const char* name, const char* known) {
  return strcmp(name, known) == 0;
}

}  // namespace

// Looks the override up by m_name, so the name has to be set by then. All six colours are replaced
// together, whatever the XML gave.
void LqStyle::OnXmlLoaded() {
  const LqStyleColors* colors = LqStyleColorTable::Instance().Find(m_name);
  if (!colors) return;
  m_crBg = colors->bg;
  m_crBgHover = colors->bgHover;
  m_crText = colors->text;
  m_crHover = colors->textHover;
  m_crDisabled = colors->textDisabled;
  m_crShadow = colors->shadow;
}

HRESULT LqStyle::SetAttribute(const char* name, const char* value, BOOL loading) {
  HRESULT hr = CLqObject::SetAttribute(name, value, loading);
  if (SUCCEEDED(hr)) return hr;
  if (!name) return E_FAIL;
  if (!value) value = "";
  if (Is(name, "name")) {
    m_name = value;
    return S_OK;
  }
  if (Is(name, "skin")) {
    m_skin = value;
    return S_OK;
  }
  if (Is(name, "textmode")) {
    // The value is read as hexadecimal, so "25" gives DT_CENTER, DT_VCENTER and DT_SINGLELINE.
    // DT_MODIFYSTRING is masked out because it lets DrawText write into the caller's string.
    m_textFormat = UINT(HexToInt(value)) & ~UINT(DT_MODIFYSTRING);
    return S_OK;
  }
  if (Is(name, "textmodeex")) {
    m_textFormatEx = HexToInt(value) & ~DWORD(DT_MODIFYSTRING);
    return S_OK;
  }
  // Stays null when the name is none of these five colours, and the search then goes on below.
  COLORREF* color = nullptr;
  if (Is(name, "crbg")) color = &m_crBg;
  else if (Is(name, "crbghover")) color = &m_crBgHover;
  else if (Is(name, "crtext")) color = &m_crText;
  else if (Is(name, "crhover")) color = &m_crHover;
  else if (Is(name, "crdisabled")) color = &m_crDisabled;
  if (color) {
    *color = ParseHexColor(value);
    return S_FALSE;
  }
  if (Is(name, "font") || Is(name, "hoverfont")) {
    // Only the low 16 bits form the font key: 0x12345 asks for 0x2345.
    HFONT font = LqFontPool::Instance().GetFont(WORD(HexToInt(value) & 0xFFFF));
    (Is(name, "font") ? m_font : m_hoverFont) = font;
    return S_OK;
  }
  // Maps names to members, so another plain integer setting needs only a row here.
  static const struct {
    const char* name;
    int LqStyle::*field;
  } ints[] = {
      {"x-margin", &LqStyle::m_xMargin},
      {"y-margin", &LqStyle::m_yMargin},
      {"spacing", &LqStyle::m_spacing},
      {"linespacing", &LqStyle::m_lineSpacing},
      {"shadow", &LqStyle::m_shadow},
      {"gdiplus", &LqStyle::m_gdiplus},
      {"bggdiplus", &LqStyle::m_gdiplusBg},
      {"gditxtrndhit", &LqStyle::m_textRenderingHint},
      {"alphatxt", &LqStyle::m_textAlpha},
      {"alphabg", &LqStyle::m_bgAlpha},
      {"gdipluscalctxt", &LqStyle::m_gdiplusCalcText},
      {"yhresizedisable", &LqStyle::m_yaheiResizeDisable},
  };
  for (const auto& entry : ints) {
    if (Is(name, entry.name)) {
      this->*entry.field = LqStrToInt(value);
      return S_OK;
    }
  }
  if (Is(name, "margin")) {
    // Writes both margins, so between this and "x-margin" or "y-margin" the one set last wins.
    m_xMargin = m_yMargin = LqStrToInt(value);
    return S_OK;
  }
  if (Is(name, "crshadow")) {
    m_crShadow = ParseHexColor(value);
    return S_FALSE;
  }
  if (Is(name, "cursor")) {
    if (Is(value, "hand")) m_cursor = reinterpret_cast<LPCWSTR>(IDC_HAND);
    else if (Is(value, "arrow")) m_cursor = reinterpret_cast<LPCWSTR>(IDC_ARROW);
    else return E_FAIL;
    return S_FALSE;
  }
  return E_FAIL;
}

LqStyleColorTable& LqStyleColorTable::Instance() {
  // Never deleted, so the table stays usable while other statics are being destroyed.
  static LqStyleColorTable* table = new LqStyleColorTable;
  return *table;
}

const LqStyleColors* LqStyleColorTable::Find(const char* styleName) const {
  // A std::string cannot be built from null, so null is looked up as "".
  auto it = m_colors.find(styleName ? styleName : "");
  return it == m_colors.end() ? nullptr : &it->second;
}

LqStylePool& LqStylePool::Instance() {
  static LqStylePool* pool = new LqStylePool;
  return *pool;
}

LqStyle* LqStylePool::Find(const char* name) {
  auto it = m_styles.find(name ? name : "");
  if (it != m_styles.end()) return it->second.get();
  // The indexing inserts the "" entry when it is absent. All failed lookups share this one object.
  auto& fallback = m_styles[""];
  if (!fallback) fallback = std::make_unique<LqStyle>();
  return fallback.get();
}

void LqStylePool::Reset() {
  m_styles.clear();
  m_styles[""] = std::make_unique<LqStyle>();
}

LqStyle* LqStylePool::Add(const char* name) {
  // After Reset the name "" is taken too, which keeps XML from redefining the fallback.
  if (!name || m_styles.count(name)) return nullptr;
  auto& slot = m_styles[name];
  slot = std::make_unique<LqStyle>();
  return slot.get();
}

BOOL LqStylePool::Contains(const char* name) const {
  return name && m_styles.count(name) != 0;
}

BOOL LoadStylePool(UINT id) {
  LqStylePool& pool = LqStylePool::Instance();
  // Runs before the sources are gathered, so even a FALSE result leaves the pool with only the
  // default style.
  pool.Reset();
  std::vector<LqResourceBuffer> texts;
  if (!GatherXmlResources(id, texts, L"xml")) return FALSE;
  for (const auto& text : texts) {
    TiXmlDocument doc;
    // A text that fails to parse, or has another root, is skipped and the remaining ones still
    // load.
    if (!LqParseXml(doc, text.GetString())) continue;
    TiXmlElement* root = doc.RootElement();
    if (!root || strcmp(root->Value(), "style") != 0) continue;
    for (TiXmlElement* e = root->FirstChildElement("class"); e; e = e->NextSiblingElement("class")) {
      const char* name = e->Attribute("name");
      if (!name) continue;
      LqStyle* style = pool.Add(name);
      if (style) style->LoadXml(e);
    }
  }
  return TRUE;
}
