// Code-page and UTF-16 text conversion to UTF-8, and UTF-8 validation.
//
// A document names its code page by its Windows number, and its text reads
// as Windows decodes that page. In the Windows build every page Windows
// knows goes through MultiByteToWideChar. Elsewhere (and for the pages Wine
// does not decode) each page is read by the decoder that reads what
// Windows reads, never by a wider one, which would take bytes Windows shows
// as they are for parts of characters:
//   - single-byte pages, and pages of one- and two-byte characters without
//     shift states (932, 936, 949, 950, ...), through tables built once
//     from iconv: one pass over the text, whatever bytes it holds; bytes the
//     page has no character for (the five holes of Windows-1252, a lead
//     byte without its trail) map to U+FFFD;
//   - 936 as Windows's GBK (not GB18030, whose four-byte characters Windows
//     936 does not know);
//   - 50220, 50221 and 50222 as Windows's ISO-2022-JP, by the engine's own
//     decoder: only the escapes Windows knows switch the character set;
//   - the other pages (UTF-7, UTF-8, EUC-JP, GB18030, ISO-2022-KR/CN)
//     through iconv, a refused byte replaced by U+FFFD and the decoding
//     resumed after it (a run of bytes that cannot begin a character in one
//     step); a text the page refuses more often than its size warrants is
//     not decoded (an error: what it holds was not read).
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/common.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <vector>
#endif

namespace sifter::common {

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

size_t DecodeUTF8(std::string_view s, size_t i, uint32_t* cp) {
  auto at = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b0 = at(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, v = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, v = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, v = b0 & 0x07, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    uint8_t b = at(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

Result<std::string> Unicode2String(ByteView data) {
  std::string out;
  out.reserve(data.size());
  size_t n = data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = LE16(data.data() + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t lo = LE16(data.data() + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUTF8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (data.size() % 2) AppendUTF8(out, 0xFFFD);
  return out;
}

Bytes EncodeUTF16LE(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    size_t len = DecodeUTF8(utf8, i, &cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

namespace {

// Bytes decoded from a fresh shift state: how many bytes of UTF-8 they
// gave in out, or -1 when iconv refused them or wanted more (errno says
// which).
long convertFresh(iconv_t cd, const char* bytes, size_t n, char* out, size_t room) {
  char* ip = const_cast<char*>(bytes);
  char* op = out;
  size_t il = n, ol = room;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return -1;
  // A page whose decoder holds a letter back for a combining mark that may
  // follow (1255, 1258) gives it up here: Windows reads every byte as the
  // one character its table has.
  if (iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1)) return -1;
  return long(op - out);
}

// One byte decoded alone, from a fresh shift state: its UTF-8 form (at
// most 4 bytes), or false when the page has no character for it.
bool decodeByte(iconv_t cd, uint8_t b, std::string& utf8) {
  const char in[1] = {char(b)};
  char outBuf[8];
  const long n = convertFresh(cd, in, 1, outBuf, sizeof outBuf);
  if (n < 0 || n > 4) return false;
  utf8.assign(outBuf, size_t(n));
  return true;
}

// Every decoded byte of a single-byte code page: its UTF-8 form, at most
// three bytes (a character of the Basic Multilingual Plane).
struct ByteTable {
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> length{};
};

ByteTable buildTable(const char* iconvName) {
  ByteTable t;
  iconv_t cd = iconv_open("UTF-8", iconvName);
  for (int b = 0; b < 256; ++b) {
    std::string slot;
    if (cd == iconv_t(-1)) {
      AppendUTF8(slot, b < 0x80 ? uint32_t(b) : 0xFFFD);
    } else if (!decodeByte(cd, uint8_t(b), slot)) {
      AppendUTF8(slot, 0xFFFD);
    }
    std::copy(slot.begin(), slot.end(), t.utf8[size_t(b)].begin());
    t.length[size_t(b)] = uint8_t(slot.size());
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  return t;
}

// The number of leading bytes below 0x80: the same as in UTF-8 in a page
// whose bytes below 0x80 are ASCII.
size_t asciiPrefix(ByteView data) {
  size_t i = 0;
  // Eight bytes at a time while no high bit is set.
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < data.size() && data[i] < 0x80) ++i;
  return i;
}

const ByteTable& tableFor(int codePage) {
  static std::once_flag once1251, once10000, once10027, once1252;
  static ByteTable t1251, t10000, t10027, t1252;
  switch (codePage) {
    case 1251:
      std::call_once(once1251, [] { t1251 = buildTable("CP1251"); });
      return t1251;
    case 10000:
      std::call_once(once10000, [] { t10000 = buildTable("MACINTOSH"); });
      return t10000;
    case 10027:
      std::call_once(once10027, [] { t10027 = buildTable("MAC-CYRILLIC"); });
      return t10027;
    default:
      std::call_once(once1252, [] { t1252 = buildTable("CP1252"); });
      return t1252;
  }
}

// How a page's text is decoded off Windows.
enum class Decoder { Table, Pairs, Iso2022Jp, Iconv, Platform, None };

// The Windows code pages that no table of the engine's own decodes, each
// with the name iconv knows it by and how its characters are made: one
// byte (Table), one or two bytes without shift states (Pairs), or
// anything else (Iconv). A page of a Mac script without an iconv decoder of
// its own is read by the page of the same script it is made from.
struct NamedPage {
  int page;
  const char* iconvName;
  Decoder decoder = Decoder::Table;
};
constexpr Decoder kPairs = Decoder::Pairs;
constexpr Decoder kIconv = Decoder::Iconv;
constexpr NamedPage kNamedPages[] = {
    {37, "IBM037"},        {437, "CP437"},         {500, "IBM500"},        {708, "ISO-8859-6"},
    {737, "CP737"},        {775, "CP775"},         {850, "CP850"},         {852, "CP852"},
    {855, "CP855"},        {857, "CP857"},         {858, "CP858"},         {860, "CP860"},
    {861, "CP861"},        {862, "CP862"},         {863, "CP863"},         {864, "CP864"},
    {865, "CP865"},        {866, "CP866"},         {869, "CP869"},         {870, "IBM870"},
    {874, "WINDOWS-874"},  {875, "CP875"},         {932, "CP932", kPairs}, {936, "CP936", kPairs},
    {949, "CP949", kPairs}, {950, "CP950", kPairs}, {1026, "IBM1026"},     {1047, "IBM1047"},
    {1140, "IBM1140"},     {1141, "IBM1141"},      {1142, "IBM1142"},      {1143, "IBM1143"},
    {1144, "IBM1144"},     {1145, "IBM1145"},      {1146, "IBM1146"},      {1147, "IBM1147"},
    {1148, "IBM1148"},     {1149, "IBM1149"},      {1200, "UTF-16LE", kIconv}, {1201, "UTF-16BE", kIconv},
    {1250, "WINDOWS-1250"}, {1253, "WINDOWS-1253"}, {1254, "WINDOWS-1254"}, {1255, "WINDOWS-1255"},
    {1256, "WINDOWS-1256"}, {1257, "WINDOWS-1257"}, {1258, "WINDOWS-1258"}, {1361, "JOHAB", kPairs},
    {10001, "SHIFT_JIS", kPairs}, {10002, "BIG5", kPairs}, {10003, "EUC-KR", kPairs}, {10007, "MAC-CYRILLIC"},
    {10008, "EUC-CN", kPairs}, {10017, "MACUKRAINIAN"}, {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"},
    {12000, "UTF-32LE", kIconv}, {12001, "UTF-32BE", kIconv}, {20127, "ASCII"}, {20261, "T.61-8BIT", kPairs},
    {20269, "ISO_6937", kPairs}, {20273, "IBM273"}, {20277, "IBM277"},     {20278, "IBM278"},
    {20280, "IBM280"},     {20284, "IBM284"},      {20285, "IBM285"},      {20290, "IBM290"},
    {20297, "IBM297"},     {20420, "IBM420"},      {20423, "IBM423"},      {20424, "IBM424"},
    {20866, "KOI8-R"},     {20871, "IBM871"},      {20880, "IBM880"},      {20905, "IBM905"},
    {20932, "EUC-JP", kIconv}, {20936, "GB2312", kPairs}, {20949, "EUC-KR", kPairs}, {21025, "IBM1025"},
    {21866, "KOI8-U"},     {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"}, {50225, "ISO-2022-KR", kIconv}, {50227, "ISO-2022-CN", kIconv},
    {50229, "ISO-2022-CN-EXT", kIconv}, {51932, "EUC-JP-MS", kIconv}, {51936, "GBK", kPairs},
    {51949, "EUC-KR", kPairs}, {54936, "GB18030", kIconv}, {65000, "UTF-7", kIconv}, {65001, "UTF-8", kIconv},
};

// The ISO-2022-JP pages, decoded by the engine's own decoder: iconv's
// ISO-2022-JP lacks the half-width katakana Windows reads, and its
// ISO-2022-JP-2 switches at escapes Windows does not know.
bool isIso2022Jp(int codePage) { return codePage == 50220 || codePage == 50221 || codePage == 50222; }

// How a page is decoded, and whether its bytes below 0x80 are ASCII each
// on its own (not in UTF-7, UTF-16, EBCDIC or the escapes of ISO-2022).
struct PageDecoder {
  Decoder decoder = Decoder::None;
  const char* iconvName = nullptr;
  bool asciiSame = true;
};

// Whether each byte below 0x80, decoded alone, is itself.
bool asciiSameUnder(const char* iconvName) {
  iconv_t cd = iconv_open("UTF-8", iconvName);
  if (cd == iconv_t(-1)) return false;
  bool same = true;
  std::string utf8;
  for (int b = 0; b < 0x80 && same; ++b)
    same = decodeByte(cd, uint8_t(b), utf8) && utf8.size() == 1 && utf8[0] == char(b);
  iconv_close(cd);
  return same;
}

PageDecoder findDecoder(int codePage) {
  PageDecoder d;
  switch (codePage) {
    case 1251:
    case 1252:
    case 10000:
    case 10027:
      d.decoder = Decoder::Table;
      return d;
    default:
      break;
  }
#ifdef _WIN32
  // CP_ACP and its kin (0 to 3) name the machine's pages, not the
  // document's.
  if (codePage > 3 && codePage <= 0xFFFF && IsValidCodePage(UINT(codePage))) {
    d.decoder = Decoder::Platform;
    d.asciiSame = false;
    return d;
  }
#endif
  if (isIso2022Jp(codePage)) {
    d.decoder = Decoder::Iso2022Jp;
    d.asciiSame = false;
    return d;
  }
  for (const NamedPage& n : kNamedPages) {
    if (n.page != codePage) continue;
    iconv_t cd = iconv_open("UTF-8", n.iconvName);
    if (cd == iconv_t(-1)) break;
    iconv_close(cd);
    d.decoder = n.decoder;
    d.iconvName = n.iconvName;
    d.asciiSame = asciiSameUnder(n.iconvName);
    return d;
  }
  // Nothing decodes the page: its text reads as Windows-1252, which is
  // right for its ASCII bytes only.
  d.decoder = Decoder::None;
  return d;
}

PageDecoder decoderFor(int codePage) {
  static std::mutex lock;
  static std::map<int, PageDecoder> known;
  std::lock_guard<std::mutex> hold(lock);
  auto it = known.find(codePage);
  if (it == known.end()) it = known.emplace(codePage, findDecoder(codePage)).first;
  return it->second;
}

// A page's table, by its iconv name, built once per process.
template <class Table, Table (*Build)(const char*)>
const Table& builtOnce(const char* iconvName) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<Table>> tables;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<Table>& t = tables[iconvName];
  if (!t) t = std::make_unique<Table>(Build(iconvName));
  return *t;
}

// A page of one- and two-byte characters without shift states: each byte
// that decodes alone, and each pair a lead byte (one that does not) begins,
// as UTF-8 (at most 8 bytes; none for a pair the page lacks).
struct PairTable {
  ByteTable single;
  std::array<bool, 256> lead{};
  std::vector<std::array<char, 8>> pair;
  std::vector<uint8_t> pairLength;
};

PairTable buildPairs(const char* iconvName) {
  PairTable t;
  t.single = buildTable(iconvName);
  t.pair.resize(65536);
  t.pairLength.assign(65536, 0);
  iconv_t cd = iconv_open("UTF-8", iconvName);
  if (cd == iconv_t(-1)) return t;
  std::string utf8;
  for (int b = 0; b < 256; ++b) {
    if (decodeByte(cd, uint8_t(b), utf8)) continue;
    for (int trail = 0; trail < 256; ++trail) {
      const char in[2] = {char(b), char(trail)};
      char outBuf[8];
      const long n = convertFresh(cd, in, 2, outBuf, sizeof outBuf);
      if (n <= 0) continue;
      // A pair of two characters is a lead byte that stands alone after
      // all (a page of such bytes decodes them one by one).
      uint32_t first;
      const size_t len = DecodeUTF8(std::string_view(outBuf, size_t(n)), 0, &first);
      if (len != size_t(n)) continue;
      const size_t k = size_t(b) << 8 | size_t(trail);
      std::memcpy(t.pair[k].data(), outBuf, len);
      t.pairLength[k] = uint8_t(len);
      t.lead[size_t(b)] = true;
    }
  }
  iconv_close(cd);
  return t;
}

const PairTable& namedPairs(const char* iconvName) { return builtOnce<PairTable, buildPairs>(iconvName); }

// Appends the decoded bytes of a table page, while out holds fewer than
// limit bytes (a character never passes it).
// The room a text of a table page is written into, made once (at most four
// bytes a byte, never beyond the limit) rather than appended byte by byte:
// a source of non-ASCII bytes costs a string append per byte otherwise.
// Its end; out is as long as that.
size_t makeRoom(std::string& out, size_t bytes, size_t limit) {
  const size_t w = out.size();
  const size_t room = std::min<size_t>(limit - w, bytes > (SIZE_MAX - w) / 4 ? SIZE_MAX : bytes * 4);
  out.resize(w + room);
  return w + room;
}

void decodeSingles(const ByteTable& t, ByteView rest, std::string& out, size_t limit) {
  size_t w = out.size();
  if (w >= limit) return;
  const size_t end = makeRoom(out, rest.size(), limit);
  char* o = out.data();
  for (uint8_t b : rest) {
    const size_t n = t.length[b];
    if (end - w < n) break;
    std::memcpy(o + w, t.utf8[b].data(), 4 <= end - w ? 4 : n);
    w += n;
  }
  out.resize(w);
}

void decodePairs(const PairTable& t, ByteView rest, std::string& out, size_t limit) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  size_t w = out.size();
  if (w >= limit) return;
  const size_t end = makeRoom(out, rest.size(), limit);
  char* o = out.data();
  for (size_t i = 0; i < rest.size();) {
    const uint8_t b = rest[i];
    const char* from;
    size_t n;
    if (!t.lead[b]) {
      from = t.single.utf8[b].data();
      n = t.single.length[b];
      i += 1;
    } else if (i + 1 < rest.size() && t.pairLength[size_t(b) << 8 | rest[i + 1]] > 0) {
      const size_t k = size_t(b) << 8 | rest[i + 1];
      from = t.pair[k].data();
      n = t.pairLength[k];
      i += 2;
    } else {
      // A lead byte without a trail that makes a character with it; the
      // byte after it is read on its own.
      from = kReplacement;
      n = 3;
      i += 1;
    }
    if (end - w < n) break;
    std::memcpy(o + w, from, n);
    w += n;
  }
  out.resize(w);
}

// JIS X 0208 as Windows reads it in ISO-2022-JP: through code page 932
// (Shift_JIS with its NEC and IBM rows), each row and cell from 0x21 to
// 0x7E; none for a cell the page lacks.
struct JisTable {
  std::array<std::array<char, 4>, 94 * 94> utf8{};
  std::array<uint8_t, 94 * 94> length{};
};

const JisTable& jisTable() {
  static std::once_flag once;
  static JisTable t;
  std::call_once(once, [] {
    const PairTable& sjis = namedPairs("CP932");
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
      for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
        const int s1 = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
        const int s2 = j2 + ((j1 & 1) ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E);
        const size_t k = size_t(s1) << 8 | size_t(s2);
        const size_t cell = size_t(j1 - 0x21) * 94 + size_t(j2 - 0x21);
        if (!sjis.lead[size_t(s1)] || sjis.pairLength[k] == 0 || sjis.pairLength[k] > 4) continue;
        std::memcpy(t.utf8[cell].data(), sjis.pair[k].data(), sjis.pairLength[k]);
        t.length[cell] = sjis.pairLength[k];
      }
    }
  });
  return t;
}

// ISO-2022-JP as Windows decodes code pages 50220 to 50222: ESC ( B
// (ASCII), ESC ( J (JIS X 0201 Roman, read as ASCII), ESC ( I and SO ... SI
// (half-width katakana), ESC $ @ and ESC $ B (JIS X 0208, also after the
// announcer ESC & @, and as ESC $ ( B). Any other escape (ISO-2022-JP-2's
// ESC $ A, ESC $ ( C, ESC . A, ...) switches nothing: it is one U+FFFD and
// the text goes on in the set it was in, as Python's iso2022_jp reads it.
void decodeIso2022Jp(ByteView in, std::string& out, size_t limit) {
  enum class Set { Ascii, Katakana, Jis0208 };
  Set set = Set::Ascii;
  bool shifted = false;  // SO: half-width katakana until SI
  const JisTable& jis = jisTable();
  auto replacement = [&] { AppendUTF8(out, 0xFFFD); };
  auto at = [&](size_t i, const char* seq) {
    for (size_t k = 0; seq[k]; ++k)
      if (i + k >= in.size() || in[i + k] != uint8_t(seq[k])) return false;
    return true;
  };
  out.reserve(std::min(limit, out.size() + in.size() * 3 / 2 + 4));
  for (size_t i = 0; i < in.size() && out.size() < limit;) {
    const uint8_t b = in[i];
    if (b == 0x1B) {
      struct Known {
        const char* seq;
        Set set;
      };
      static constexpr Known kKnown[] = {{"\x1b(B", Set::Ascii},   {"\x1b(J", Set::Ascii},   {"\x1b(I", Set::Katakana},
                                         {"\x1b$@", Set::Jis0208}, {"\x1b$B", Set::Jis0208}, {"\x1b$(B", Set::Jis0208}};
      bool known = false;
      for (const Known& k : kKnown) {
        if (!at(i, k.seq)) continue;
        set = k.set;
        i += std::strlen(k.seq);
        known = true;
        break;
      }
      if (known) continue;
      if (at(i, "\x1b&@")) {  // announces the JIS X 0208 escape that follows
        i += 3;
        continue;
      }
      // An escape of ISO 2022's form (intermediate bytes, then a final
      // byte) that Windows does not know is one character it cannot show;
      // an ESC not followed by one is the character ESC.
      size_t k = i + 1;
      while (k < in.size() && in[k] >= 0x20 && in[k] <= 0x2F) ++k;
      if (k < in.size() && in[k] >= 0x30 && in[k] <= 0x7E && k > i + 1) {
        replacement();
        i = k + 1;
      } else if (k >= in.size()) {
        replacement();
        i = in.size();
      } else if (k > i + 1) {
        replacement();
        i = k;
      } else {
        out.push_back('\x1b');
        i += 1;
      }
      continue;
    }
    if (b == 0x0E || b == 0x0F) {
      shifted = b == 0x0E;
      ++i;
      continue;
    }
    if (b >= 0x80) {
      replacement();
      ++i;
      continue;
    }
    const Set now = shifted ? Set::Katakana : set;
    if (b < 0x21 || b == 0x7F || now == Set::Ascii) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    if (now == Set::Katakana) {
      if (b <= 0x5F) AppendUTF8(out, 0xFF61 + (b - 0x21));
      else replacement();
      ++i;
      continue;
    }
    // JIS X 0208: two bytes from 0x21 to 0x7E.
    if (i + 1 >= in.size() || in[i + 1] < 0x21 || in[i + 1] > 0x7E) {
      replacement();
      ++i;
      continue;
    }
    const size_t cell = size_t(b - 0x21) * 94 + size_t(in[i + 1] - 0x21);
    if (jis.length[cell]) out.append(jis.utf8[cell].data(), jis.length[cell]);
    else replacement();
    i += 2;
  }
}

// Whether a byte, from a fresh shift state, can begin no character of the
// page (iconv refuses it outright, rather than waiting for more).
std::array<bool, 256> refusedAlone(iconv_t cd) {
  std::array<bool, 256> refused{};
  for (int b = 0; b < 256; ++b) {
    const char in[1] = {char(b)};
    char outBuf[16];
    refused[size_t(b)] = convertFresh(cd, in, 1, outBuf, sizeof outBuf) < 0 && errno == EILSEQ;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return refused;
}

// How many times a text may make iconv start again after a sequence the
// page refused: one time in 64 bytes, and 4096. A text refused more often
// is made to cost a call of iconv for every few bytes and is not decoded.
size_t refusalsAllowed(size_t size) { return size / 64 + 4096; }

// Appends to out, while it holds fewer than limit bytes; the caller cuts
// what passes the limit back to whole characters.
Error decodeIconv(const char* name, ByteView data, std::string& out, size_t limit) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == iconv_t(-1)) return Fail(std::string("encoding ") + name + " not available");
  const std::array<bool, 256> refused = refusedAlone(cd);
  out.reserve(std::min(limit, out.size() + data.size() * 3 / 2 + 4));
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  size_t il = data.size();
  size_t refusals = 0;
  const size_t allowed = refusalsAllowed(data.size());
  char buf[4096];
  while (il > 0 && out.size() < limit) {
    char* op = buf;
    size_t ol = sizeof(buf);
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, size_t(op - buf));
    if (rc != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (a byte sequence the page lacks) or EINVAL (cut off at the end):
    // one replacement character, then go on after the offending byte, and
    // after every byte that follows it and can begin no character.
    do {
      AppendUTF8(out, 0xFFFD);
      ++ip;
      --il;
    } while (il > 0 && refused[uint8_t(*ip)] && out.size() < limit);
    if (++refusals > allowed) {
      iconv_close(cd);
      return Fail("more than " + std::to_string(allowed) + " sequences without a character in " +
                  std::to_string(data.size()) + " bytes");
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return NoError();
}

#ifdef _WIN32
// Windows' own decoding of a page, bytes it cannot map as U+FFFD.
Error decodePlatform(int codePage, ByteView data, std::string& out) {
  // One call takes at most INT_MAX bytes (the budgets of the callers keep
  // their texts far below that).
  const size_t most = std::min<size_t>(data.size(), size_t(INT_MAX) / 2);
  const char* in = reinterpret_cast<const char*>(data.data());
  const int needed = MultiByteToWideChar(UINT(codePage), 0, in, int(most), nullptr, 0);
  if (needed <= 0) return Fail("code page " + std::to_string(codePage) + " not decoded");
  static_assert(sizeof(WCHAR) == 2, "UTF-16 code units");
  std::vector<WCHAR> wide(static_cast<size_t>(needed));
  const int got = MultiByteToWideChar(UINT(codePage), 0, in, int(most), wide.data(), needed);
  if (got <= 0) return Fail("code page " + std::to_string(codePage) + " not decoded");
  auto text = Unicode2String(ByteView(reinterpret_cast<const uint8_t*>(wide.data()), size_t(got) * 2));
  if (!text) return text.error();
  out.append(*text);
  return NoError();
}
#endif

// The longest prefix of a UTF-8 text of at most n bytes that ends between
// two characters.
void cutToCharacters(std::string& s, size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

}  // namespace

bool CodePageDecodes(int codePage) { return decoderFor(codePage).decoder != Decoder::None; }

Result<std::string> ConvertToUTF8String(ByteView data, int codePage) {
  return ConvertToUTF8String(data, codePage, SIZE_MAX);
}

Result<std::string> ConvertToUTF8String(std::string&& data, int codePage, size_t limit) {
  const ByteView bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (!decoderFor(codePage).asciiSame || asciiPrefix(bytes) < data.size())
    return ConvertToUTF8String(bytes, codePage, limit);
  if (data.size() > limit) data.resize(limit);
  return std::move(data);
}

Result<std::string> ConvertToUTF8String(ByteView data, int codePage, size_t limit) {
  const PageDecoder d = decoderFor(codePage);
  // VBA sources are mostly ASCII, which most pages share with UTF-8.
  const size_t ascii = d.asciiSame ? std::min(asciiPrefix(data), limit) : 0;
  std::string out(reinterpret_cast<const char*>(data.data()), ascii);
  const ByteView rest = data.subspan(ascii);
  if (rest.empty() || out.size() >= limit) return out;
  if (d.decoder == Decoder::Iconv) {
    if (Error e = decodeIconv(d.iconvName, rest, out, limit)) return Fail("code page " + std::to_string(codePage) + ": " + e.text());
    cutToCharacters(out, limit);
    return out;
  }
#ifdef _WIN32
  if (d.decoder == Decoder::Platform) {
    if (Error e = decodePlatform(codePage, rest, out)) return e;
    cutToCharacters(out, limit);
    return out;
  }
#endif
  if (d.decoder == Decoder::Iso2022Jp) {
    decodeIso2022Jp(rest, out, limit);
    cutToCharacters(out, limit);
    return out;
  }
  if (d.decoder == Decoder::Pairs) {
    decodePairs(namedPairs(d.iconvName), rest, out, limit);
    return out;
  }
  decodeSingles(d.iconvName ? builtOnce<ByteTable, buildTable>(d.iconvName) : tableFor(codePage), rest, out, limit);
  return out;
}

}  // namespace sifter::common
