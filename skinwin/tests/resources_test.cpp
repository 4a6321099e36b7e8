// Resources by id and type from the program's own module, a skin folder
// and a provider, in their order; the string table from string XML,
// Chinese texts included.
#include <windows.h>
#include <shlwapi.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using platform::CStringW;
using skintest::ScratchFolder;
using skintest::Utf8;

namespace {

const char kBlob[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR";
const int kBlobSize = 16;

std::string Bytes(const LqResourceBuffer& b) { return std::string(b.GetString(), size_t(b.GetLength())); }

std::u16string Units(LPCWSTR text) {
  std::u16string r;
  if (text)
    for (; *text; ++text) r.push_back(char16_t(*text));
  return r;
}

// A provider whose lookups answer from fixed texts and record the calls.
class FakeProvider : public ILqResourceProvider {
 public:
  std::map<UINT, std::string> first, third;
  std::vector<std::string> calls;
  BOOL FindResourceStream(LPCWSTR type, UINT id, IStream** stream) override {
    calls.push_back("first:" + Utf8(type));
    return Answer(first, id, stream);
  }
  BOOL FindBitmapStream(LPCWSTR type, UINT id, IStream** stream) override {
    calls.push_back("second");
    return FALSE;
  }
  BOOL FindFallbackStream(LPCWSTR type, UINT id, IStream** stream) override {
    calls.push_back("third:" + Utf8(type));
    return Answer(third, id, stream);
  }

 private:
  static BOOL Answer(const std::map<UINT, std::string>& from, UINT id, IStream** stream) {
    auto it = from.find(id);
    if (it == from.end()) return FALSE;
    *stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(it->second.data()), UINT(it->second.size()));
    return *stream != nullptr;
  }
};

class ResourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto& loader = LqResourceLoader::Instance();
    loader.SetSkinFolder(L"");
    loader.SetResourceModule(nullptr);
    loader.SetProvider(nullptr);
  }
};

TEST_F(ResourceTest, OwnModuleByIdAndType) {
  auto& loader = LqResourceLoader::Instance();
  LqResourceBuffer buf;
  // The type name compares without case: stored as "XML", asked as "xml".
  ASSERT_TRUE(loader.Load(102, buf, L"xml", FALSE));
  std::string layout = Bytes(buf);
  EXPECT_EQ(layout.rfind("<dlg id=\"1003\"", 0), 0u);
  // The length counts one zero byte after the resource's own bytes.
  EXPECT_EQ(layout.back(), '\0');
  EXPECT_NE(layout.find("\xe5\x85\xa8\xe7\x9b\x98\xe6\x89\xab\xe6\x8f\x8f"), std::string::npos);

  ASSERT_TRUE(loader.Load(1001, buf, L"png", TRUE));
  EXPECT_EQ(buf.GetLength(), kBlobSize + 1);
  EXPECT_EQ(Bytes(buf), std::string(kBlob, kBlobSize + 1));  // zeros inside are kept

  // Missing id or type: FALSE, the buffer as it was.
  EXPECT_FALSE(loader.Load(5555, buf, L"xml", FALSE));
  EXPECT_FALSE(loader.Load(102, buf, L"png", FALSE));
  EXPECT_EQ(buf.GetLength(), kBlobSize + 1);
}

TEST_F(ResourceTest, SkinFolderBeforeTheModule) {
  auto& loader = LqResourceLoader::Instance();
  ScratchFolder folder;
  folder.Put(L"77.xml", "<x/>");
  folder.Put(L"78.xml", "");
  folder.Put(L"102.xml", "<folder/>");
  loader.SetSkinFolder(folder.Path());
  LqResourceBuffer buf;
  ASSERT_TRUE(loader.Load(77, buf, L"xml", FALSE));
  EXPECT_EQ(Bytes(buf), "<x/>");  // from a file: exactly its bytes
  EXPECT_EQ(buf.GetString()[4], '\0');
  EXPECT_FALSE(loader.Load(78, buf, L"xml", FALSE));  // an empty file fails
  ASSERT_TRUE(loader.Load(102, buf, L"xml", FALSE));
  EXPECT_EQ(Bytes(buf), "<folder/>");
  ASSERT_TRUE(loader.Load(1001, buf, L"png", FALSE));  // not in the folder: the module's
  EXPECT_EQ(buf.GetLength(), kBlobSize + 1);
}

TEST_F(ResourceTest, ProviderOnlyWhenAsked) {
  auto& loader = LqResourceLoader::Instance();
  FakeProvider provider;
  provider.first[102] = "<first/>";
  provider.third[103] = "<third/>";
  provider.third[104] = "";  // an empty stream is no resource
  loader.SetProvider(&provider);
  LqResourceBuffer buf;
  ASSERT_TRUE(loader.Load(102, buf, L"xml", TRUE));
  EXPECT_EQ(Bytes(buf), "<first/>");
  ASSERT_TRUE(loader.Load(103, buf, L"xml", TRUE));
  EXPECT_EQ(Bytes(buf), "<third/>");
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"first:xml", "first:xml", "third:xml"}));
  provider.calls.clear();
  EXPECT_FALSE(loader.Load(104, buf, L"xml", TRUE));
  ASSERT_TRUE(loader.Load(102, buf, L"xml", FALSE));  // the layout loader's call
  EXPECT_EQ(Bytes(buf).rfind("<dlg", 0), 0u);
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"first:xml", "third:xml"}));
}

TEST_F(ResourceTest, GatherTakesEverySourceInOrder) {
  auto& loader = LqResourceLoader::Instance();
  FakeProvider provider;
  provider.first[102] = "<provider/>";
  provider.third[102] = "<never/>";  // gathering asks the first lookup only
  ScratchFolder folder;
  folder.Put(L"102.xml", "<folder/>");
  loader.SetProvider(&provider);
  loader.SetResourceModule(GetModuleHandleW(nullptr));
  loader.SetSkinFolder(folder.Path());
  std::vector<LqResourceBuffer> list;
  ASSERT_TRUE(GatherXmlResources(102, list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Bytes(list[0]), "<provider/>");
  EXPECT_EQ(Bytes(list[1]).rfind("<dlg", 0), 0u);
  EXPECT_EQ(Bytes(list[2]), "<folder/>");
  EXPECT_EQ(Bytes(list[3]), Bytes(list[1]));
  std::vector<LqResourceBuffer> none;
  EXPECT_FALSE(GatherXmlResources(5555, none));
  EXPECT_TRUE(none.empty());
}

TEST_F(ResourceTest, StringTableFromItsXml) {
  ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  struct Row {
    int id;
    bool present;
    std::u16string text;
  };
  const Row rows[] = {
      {318, true, u"\u786e  \u5b9a"},  // two blanks kept
      {319, true, u"\u53d6  \u6d88"},
      {7, true, u"x"},                 // the first of two definitions
      {9, true, u"\u6d4b\u8bd5&\u6587\u672c"},
      {10, true, u" \u505c\u6b62\u626b\u63cf "},
      {12, true, u"digits then letters"},
      {0, true, u"no digits"},
      {20, true, u""},                 // no text: empty, not missing
      {22, true, u""},                 // first child not a text
      {21, false, u""},                // not an "s" element
      {5215, false, u""},
  };
  for (const auto& r : rows) {
    LPCWSTR text = LqString::TextOf(r.id);
    EXPECT_EQ(text != nullptr, r.present) << r.id;
    if (r.present) {
      EXPECT_EQ(Units(text), r.text) << r.id << ": " << Utf8(text);
    }
  }
  // Round trip of the Chinese text back to its UTF-8 bytes.
  EXPECT_EQ(Utf8(LqString::TextOf(318)), "\xe7\xa1\xae  \xe5\xae\x9a");
}

TEST_F(ResourceTest, StringTableTextsThatAddNothing) {
  ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  ASSERT_NE(LqString::TextOf(318), nullptr);
  // A root other than "string": found, so TRUE, but the table is empty.
  EXPECT_TRUE(LoadStringTable(60010));
  EXPECT_EQ(LqString::TextOf(318), nullptr);
  EXPECT_TRUE(LoadStringTable(60011));  // does not parse
  EXPECT_EQ(LqString::TextOf(318), nullptr);
  EXPECT_FALSE(LoadStringTable(5555));
  EXPECT_EQ(LqString::TextOf(318), nullptr);
}

TEST_F(ResourceTest, EarlierSourceDefinesFirst) {
  auto& loader = LqResourceLoader::Instance();
  FakeProvider provider;
  provider.first[LqStringXmlId] = "<string><s id=\"318\">OK</s><s id=\"5215\">extra</s></string>";
  loader.SetProvider(&provider);
  ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  EXPECT_EQ(Units(LqString::TextOf(318)), u"OK");
  EXPECT_EQ(Units(LqString::TextOf(5215)), u"extra");
  EXPECT_EQ(Units(LqString::TextOf(319)), u"\u53d6  \u6d88");  // the program's own text still adds
  loader.SetProvider(nullptr);
  ASSERT_TRUE(LoadStringTable(LqStringXmlId));
  EXPECT_EQ(LqString::TextOf(5215), nullptr);
}

TEST(Values, IntegerAndHexRules) {
  struct IntRow {
    const char* text;
    int want;
  };
  const IntRow ints[] = {{"42", 42},  {"42px", 42}, {"", 0},    {"x1", 0},    {" \t7", 7},
                         {"-5", -5},  {"+6", 6},    {"--1", 0}, {nullptr, 0}, {"0004", 4}};
  for (const auto& r : ints) EXPECT_EQ(LqStrToInt(r.text), r.want) << (r.text ? r.text : "null");
  struct HexRow {
    const char* text;
    int max;
    DWORD want;
  };
  const HexRow hexes[] = {{"25", -1, 0x25},   {"2a", -1, 0x2A},  {"2A", -1, 0x2A},  {"0104", -1, 0x104},
                          {"ff00", -1, 0xFF00}, {"12g", -1, 0},  {"12g", 2, 0x12},  {"", -1, 0},
                          {"#0", 2, 0}};
  for (const auto& r : hexes) EXPECT_EQ(HexToInt(r.text, r.max), r.want) << r.text;
}

}  // namespace
