// The one reading of XML parts: the encoding from the byte order mark and
// the declaration, the text decoded whole or in pieces of any size (Python's
// codecs decode the same bytes as the oracle), names by namespace, and what
// is refused (a document type, an encoding not decoded, markup beyond the
// bound).
#include <gtest/gtest.h>

#include "openxml/openxml.h"
#include "tests/testing.h"

namespace sifter::openxml {
namespace {

using common::Bytes;
namespace t = testing;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// What Python decodes the bytes to, from the codec named.
std::string pythonDecoded(const std::string& data, const std::string& codec) {
  t::TempDir dir;
  t::WriteFile(dir / "in", data);
  std::string out;
  EXPECT_EQ(t::Run(t::Python() + " -c " +
                       t::ShellQuote("import sys; d=open(sys.argv[1],'rb').read(); "
                                     "sys.stdout.buffer.write(d.decode(sys.argv[2]).encode('utf-8'))") +
                       " " + t::ShellQuote(dir / "in") + " " + codec,
                   &out),
            0)
      << out;
  return out;
}

std::string utf16(const std::string& ascii, bool big) {
  std::string s;
  for (char c : ascii) {
    s += big ? '\0' : c;
    s += big ? c : '\0';
  }
  return s;
}

TEST(XmlEncodings, FromTheMarkAndTheDeclaration) {
  const std::string decl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA4</a>";
  struct Case {
    const char* what;
    std::string data;
    const char* codec;  // Python's name, or null: not read
    XmlEncoding encoding = XmlEncoding::kUTF8;
    const char* error = "";
  } cases[] = {
      {"no declaration", "<a>\xC3\xA4</a>", "utf-8", XmlEncoding::kUTF8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF<a>\xC3\xA4</a>", "utf-8-sig", XmlEncoding::kUTF8},
      {"UTF-16LE with its mark", "\xFF\xFE" + utf16("<?xml version='1.0' encoding='UTF-16'?><a>", false) + std::string("\xE4\0", 2) +
                                     utf16("</a>", false),
       "utf-16", XmlEncoding::kUTF16LE},
      {"UTF-16BE with its mark", "\xFE\xFF" + utf16("<a>", true) + std::string("\0\xE4", 2) + utf16("</a>", true),
       "utf-16", XmlEncoding::kUTF16BE},
      {"UTF-16LE without a mark", utf16("<?xml version=\"1.0\" encoding = \"utf-16\"?><a/>", false), "utf-16-le",
       XmlEncoding::kUTF16LE},
      {"UTF-16BE without a mark or a declaration", utf16("<a/>", true), "utf-16-be", XmlEncoding::kUTF16BE},
      {"ISO-8859-1", "<?xml version='1.0' encoding='iso-8859-1'?><a>\xE4</a>", "latin-1", XmlEncoding::kLatin1},
      {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", "ascii", XmlEncoding::kASCII},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80\xE4</a>", "cp1252",
       XmlEncoding::kWindows1252},
      {"cp1251", "<?xml version=\"1.0\" encoding=\"CP1251\"?><a>\xC6</a>", "cp1251", XmlEncoding::kWindows1251},
      {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", nullptr, XmlEncoding::kUTF8,
       "XML in encoding Shift_JIS is not read"},
      {"UTF-32", bytes({0xFF, 0xFE, 0, 0, '<', 0, 0, 0}), nullptr, XmlEncoding::kUTF8, "XML in encoding UCS-4 is not read"},
      {"UTF-16 declared over bytes of 8 bits", decl16, nullptr, XmlEncoding::kUTF8,
       "XML declared in UTF-16 but written in bytes of 8 bits"},
      {"UTF-16 declared after the mark of UTF-8", "\xEF\xBB\xBF" + decl16, nullptr, XmlEncoding::kUTF8,
       "XML declared in UTF-16 but written in UTF-8"},
      {"a declaration without its end", "<?xml version=\"1.0\" encoding=\"UTF-8\"" + std::string(5000, ' '), nullptr,
       XmlEncoding::kUTF8, "XML declaration does not end in its first 4 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = DecodeXmlPart(common::View(c.data));
    if (!c.codec) {
      ASSERT_FALSE(whole.ok());
      EXPECT_EQ(whole.errorText(), c.error);
      continue;
    }
    ASSERT_TRUE(whole.ok()) << whole.errorText();
    EXPECT_EQ(whole->Encoding, c.encoding);
    // Python keeps the mark of UTF-16 without a declared byte order as
    // nothing, and of UTF-16-LE/BE as U+FEFF: the reading drops it.
    std::string wanted = pythonDecoded(c.data, c.codec);
    if (common::StartsWith(wanted, "\xEF\xBB\xBF")) wanted.erase(0, 3);
    EXPECT_EQ(whole->Text, wanted);
    // In pieces of every size from one byte: the same text.
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7)}) {
      XmlDecoder d;
      std::string text;
      for (size_t at = 0; at < c.data.size(); at += piece)
        ASSERT_FALSE(d.Take(common::View(c.data.substr(at, piece)), text).failed());
      ASSERT_FALSE(d.Finish(text).failed());
      EXPECT_EQ(text, wanted) << piece;
    }
  }
}

TEST(XmlEncodings, DecodedPartsAreWrittenInUTF8) {
  const std::string part = "\xFE\xFF" + utf16("<?xml version=\"1.0\" encoding='UTF-16' standalone=\"yes\"?><a/>", true);
  auto text = DecodeXmlPart(common::View(part));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(AsUTF8Part(*text), "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?><a/>");
  // A part in UTF-8 stays as it is.
  auto same = DecodeXmlPart(common::View(std::string("<a/>")));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(AsUTF8Part(*same), "<a/>");
}

// Names as namespace URI and local name, whatever the prefix; values with
// their references replaced; text across comments, PIs and CDATA.
class Collect : public XmlEvents {
 public:
  void StartElement(const XML_NAME& name, const std::vector<XML_ATTRIBUTE>& attrs) override {
    out += "<" + std::string(name.Namespace) + "|" + std::string(name.Local);
    for (const XML_ATTRIBUTE& a : attrs)
      out += " " + std::string(a.Name.Namespace) + "|" + std::string(a.Name.Local) + "=" + std::string(a.Value);
    out += ">";
  }
  void EndElement(const XML_NAME& name) override { out += "</" + std::string(name.Local) + ">"; }
  void Text(std::string_view text) override { out += text; }
  std::string out;
};

TEST(XmlReading, NamesByNamespace) {
  Collect c;
  const std::string xml =
      "<q:a xmlns:q='urn:x' xmlns:r=\"urn:r\"><q:b r:id = 'r&#x31;' id=\"&lt;&amp;&gt;&quot;&apos;\"/>"
      "D<!-- x -->D<?pi y?><![CDATA[E<]]>AUTO</q:a>";
  ASSERT_FALSE(ReadXml(xml, c).failed());
  EXPECT_EQ(c.out, "<urn:x|a><urn:x|b urn:r|id=r1 |id=<&>\"'></b>DDE<AUTO</a>");
}

// What Python's expat, with its namespace processing, reads of a text, in
// Collect's form, or "error: " and the kind of its error.
std::string expatNamespaceReading(const std::string& xml) {
  t::TempDir dir;
  t::WriteFile(dir / "in.xml", xml);
  std::string out;
  t::Run("PYTHONIOENCODING=utf-8 " + t::Python() + " -c " +
             t::ShellQuote("import sys, xml.parsers.expat as E\n"
                           "p = E.ParserCreate(namespace_separator='|'); p.ordered_attributes = True\n"
                           "out = []\n"
                           "n = lambda s: s if '|' in s else '|' + s\n"
                           "def start(name, a):\n"
                           "  out.append('<' + n(name) + ''.join(' ' + n(a[i]) + '=' + a[i + 1] for i in range(0, len(a), 2)) + '>')\n"
                           "p.StartElementHandler = start\n"
                           "p.EndElementHandler = lambda name: out.append('</' + name.split('|')[-1] + '>')\n"
                           "p.CharacterDataHandler = out.append\n"
                           "try:\n"
                           "  p.Parse(open(sys.argv[1], 'rb').read(), True); sys.stdout.write(''.join(out))\n"
                           "except E.ExpatError as e:\n"
                           "  sys.stdout.write('error: ' + E.ErrorString(e.code))\n") +
             " " + t::ShellQuote(dir / "in.xml"),
         &out);
  return out;
}

// The names resolved as expat's namespace processing resolves them, and
// refused where it refuses them (the kind of error; where in the tag it
// points may differ).
TEST(XmlReading, NamespacesAsExpatTakesThem) {
  const char* cases[] = {
      "<a xmlns:p='u'><p:b p:x='1' x='2'><p:c xmlns:p='v' p:y='3'/></p:b><p:d/></a>",
      "<a xmlns='u'><b xmlns=''><c/></b><d x='1'/></a>",
      "<a xml:lang='en' xmlns:xml='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlnsfoo='1' xmlns:q='u' q:xmlns='2'/>",
      "<a:b:c xmlns:a='x'/>",
      "<:a/>",
      "<a:/>",
      "<a xmlns:='x'/>",
      "<a xmlns:b=''/>",
      "<a xmlns:xml='x'/>",
      "<a xmlns:xmlns='x'/>",
      "<a xmlns:b='http://www.w3.org/XML/1998/namespace'/>",
      "<a xmlns='http://www.w3.org/2000/xmlns/'/>",
      "<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>",
      "<a x:y='1'/>",
      "<r><a xmlns:p='u'/><p:b/></r>",
      "<a b:c:d='1' xmlns:b='u'/>",
      "<a xmlns:p='u' p:='1'/>",
      "<a><?p:x y?></a>",
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    const std::string oracle = expatNamespaceReading(xml);
    Collect c;
    const Error e = ReadXml(xml, c);
    if (common::StartsWith(oracle, "error: ")) {
      ASSERT_TRUE(e.failed());
      EXPECT_EQ(e.text().substr(0, e.text().find(" at line")), oracle.substr(7));
    } else {
      ASSERT_FALSE(e.failed()) << e.text();
      EXPECT_EQ(c.out, oracle);
    }
  }
}

TEST(XmlReading, WhatIsRefused) {
  struct Case {
    const char* what;
    std::string xml;
    const char* error;
  } cases[] = {
      {"a document type", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "a document type declaration is not read"},
      {"a bare document type", "<!DOCTYPE a><a/>", "a document type declaration is not read"},
      {"an entity never declared", "<a>&e;</a>", "undefined entity at line 1, column 3"},
      {"an unbound prefix", "<q:a/>", "unbound prefix at line 1, column 0"},
      {"an attribute given twice", "<a x='1' x='2'/>", "duplicate attribute at line 1, column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collect events;
    EXPECT_EQ(ReadXml(c.xml, events).text(), c.error);
  }
  // Elements nested one deeper than the bound: cut there; as deep as the
  // bound, read.
  for (size_t depth : {kMostDepth, kMostDepth + 1}) {
    std::string nested;
    for (size_t i = 0; i < depth; ++i) nested += "<a>";
    for (size_t i = 0; i < depth; ++i) nested += "</a>";
    Collect events;
    XmlReader reader(events, XmlReader::Input::kDecoded);
    (void)reader.Take(common::View(nested));
    const Error e = reader.Finish();
    if (depth == kMostDepth) {
      EXPECT_FALSE(e.failed()) << e.text();
    } else {
      EXPECT_EQ(e.text(), "elements nested deeper than 65536 are not read");
      EXPECT_TRUE(reader.Cut());
    }
  }
  // One start tag a piece beyond the bound of a piece of markup: cut
  // before its end comes.
  Collect events;
  XmlReader reader(events, XmlReader::Input::kDecoded);
  const std::string tag = "<a b='" + std::string(size_t(kMostMarkup) + 65536, 'x') + "'/>";
  size_t at = 0;
  for (; at < tag.size(); at += 65536)
    if (!reader.Take(common::View(tag.substr(at, 65536)))) break;
  EXPECT_LT(at, tag.size() - 65536);
  EXPECT_EQ(reader.Finish().text(), "markup of more than 4 MiB is not read");
  EXPECT_TRUE(reader.Cut());
  EXPECT_EQ(events.out, "");
}

// A reading's limit counts the part's bytes as stored and as decoded, the
// more of the two: UTF-16 by its stored bytes, text of other scripts by its
// UTF-8.
TEST(XmlReading, TheLimitCountsStoredAndDecodedBytes) {
  auto readWithin = [](const std::string& part, uint64_t limit) {
    Collect events;
    XmlReader reader(events);
    reader.Limit(limit);
    (void)reader.Take(common::View(part));
    const Error e = reader.Finish();
    return e ? e.text() : std::string("read");
  };
  const std::string ascii = "<a>" + std::string(100, 'x') + "</a>";  // 107 bytes
  EXPECT_EQ(readWithin(ascii, 107), "read");
  EXPECT_EQ(readWithin(ascii, 106), "XML beyond 106 bytes is not read");
  const std::string wide = "\xFF\xFE" + utf16(ascii, false);  // 216 bytes stored, 107 decoded
  EXPECT_EQ(readWithin(wide, 216), "read");
  EXPECT_EQ(readWithin(wide, 200), "XML beyond 200 bytes is not read");
  // 50 characters of three bytes each in UTF-8 (U+65E5).
  std::string cjk16 = "\xFF\xFE" + utf16("<a>", false);
  for (int i = 0; i < 50; ++i) cjk16 += std::string("\xE5\x65", 2);
  cjk16 += utf16("</a>", false);  // 116 bytes stored, 157 decoded
  EXPECT_EQ(readWithin(cjk16, 157), "read");
  EXPECT_EQ(readWithin(cjk16, 140), "XML beyond 140 bytes is not read");
}

}  // namespace
}  // namespace sifter::openxml
