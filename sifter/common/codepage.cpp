// Code-page and UTF-16 text conversion to UTF-8, and UTF-8 validation.
//
// A document names its code page by its Windows number, and its text reads
// as Windows decodes that page. The single-byte pages of the engine's own
// tables (1251, 10000, 10027, and 1252 for a number nothing decodes) go
// through a 256-entry table built once from iconv; bytes iconv refuses (the
// five holes of Windows-1252, for instance) map to U+FFFD. Every other page
// Windows knows goes through MultiByteToWideChar in the Windows build, and
// through iconv under the name iconv gives it otherwise (and for the pages
// Wine does not decode), with every refused byte replaced by U+FFFD and the
// decoding resumed after it. 936 is read as GB18030, its superset.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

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

// One byte decoded alone, from a fresh shift state: its UTF-8 form (at
// most 4 bytes), or false when the page has no character for it.
bool decodeByte(iconv_t cd, uint8_t b, std::string& utf8) {
  char in[1] = {char(b)};
  char outBuf[8];
  char* ip = in;
  char* op = outBuf;
  size_t il = 1, ol = sizeof(outBuf);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || op - outBuf > 4) return false;
  utf8.assign(outBuf, size_t(op - outBuf));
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

// The Windows code pages that no table of the engine's own decodes, each
// with the name iconv knows it by. A page of a Mac script without an iconv
// decoder of its own is read by the page of the same script it is made
// from; the ISO-2022-JP pages by the iconv decoder that knows their
// one-byte katakana too.
struct NamedPage {
  int page;
  const char* iconvName;
};
constexpr NamedPage kNamedPages[] = {
    {37, "IBM037"},        {437, "CP437"},         {500, "IBM500"},        {708, "ISO-8859-6"},
    {737, "CP737"},        {775, "CP775"},         {850, "CP850"},         {852, "CP852"},
    {855, "CP855"},        {857, "CP857"},         {858, "CP858"},         {860, "CP860"},
    {861, "CP861"},        {862, "CP862"},         {863, "CP863"},         {864, "CP864"},
    {865, "CP865"},        {866, "CP866"},         {869, "CP869"},         {870, "IBM870"},
    {874, "WINDOWS-874"},  {875, "CP875"},         {932, "CP932"},         {949, "CP949"},
    {950, "CP950"},        {1026, "IBM1026"},      {1047, "IBM1047"},      {1140, "IBM1140"},
    {1141, "IBM1141"},     {1142, "IBM1142"},      {1143, "IBM1143"},      {1144, "IBM1144"},
    {1145, "IBM1145"},     {1146, "IBM1146"},      {1147, "IBM1147"},      {1148, "IBM1148"},
    {1149, "IBM1149"},     {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {1250, "WINDOWS-1250"},
    {1253, "WINDOWS-1253"}, {1254, "WINDOWS-1254"}, {1255, "WINDOWS-1255"}, {1256, "WINDOWS-1256"},
    {1257, "WINDOWS-1257"}, {1258, "WINDOWS-1258"}, {1361, "JOHAB"},        {10001, "SHIFT_JIS"},
    {10002, "BIG5"},       {10003, "EUC-KR"},      {10007, "MAC-CYRILLIC"}, {10008, "EUC-CN"},
    {10017, "MACUKRAINIAN"}, {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"}, {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},   {20127, "ASCII"},       {20261, "T.61-8BIT"},   {20269, "ISO_6937"},
    {20273, "IBM273"},     {20277, "IBM277"},      {20278, "IBM278"},      {20280, "IBM280"},
    {20284, "IBM284"},     {20285, "IBM285"},      {20290, "IBM290"},      {20297, "IBM297"},
    {20420, "IBM420"},     {20423, "IBM423"},      {20424, "IBM424"},      {20866, "KOI8-R"},
    {20871, "IBM871"},     {20880, "IBM880"},      {20905, "IBM905"},      {20932, "EUC-JP"},
    {20936, "GB2312"},     {20949, "EUC-KR"},      {21025, "IBM1025"},     {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP-2"}, {50221, "ISO-2022-JP-2"}, {50222, "ISO-2022-JP-2"}, {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"}, {50229, "ISO-2022-CN-EXT"}, {51932, "EUC-JP-MS"}, {51936, "GBK"},
    {51949, "EUC-KR"},     {54936, "GB18030"},     {65000, "UTF-7"},       {65001, "UTF-8"},
};

enum class Decoder { Table, Iconv, Platform, None };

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
    case 936:
      d.decoder = Decoder::Iconv;
      d.iconvName = "GB18030";
      return d;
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
  for (const NamedPage& n : kNamedPages) {
    if (n.page != codePage) continue;
    iconv_t cd = iconv_open("UTF-8", n.iconvName);
    if (cd == iconv_t(-1)) break;
    iconv_close(cd);
    d.decoder = Decoder::Iconv;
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

// Appends to out, while it holds fewer than limit bytes; the caller cuts
// what passes the limit back to whole characters.
Error decodeIconv(const char* name, ByteView data, std::string& out, size_t limit) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == iconv_t(-1)) return Fail(std::string("encoding ") + name + " not available");
  out.reserve(std::min(limit, out.size() + data.size() * 3 / 2 + 4));
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  size_t il = data.size();
  char buf[4096];
  while (il > 0 && out.size() < limit) {
    char* op = buf;
    size_t ol = sizeof(buf);
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, size_t(op - buf));
    if (rc != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (a byte sequence the page lacks) or EINVAL (cut off at the end):
    // one replacement character, then go on after the offending byte.
    AppendUTF8(out, 0xFFFD);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    ++ip;
    --il;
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
    if (Error e = decodeIconv(d.iconvName, rest, out, limit)) return e;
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
  const ByteTable& t = tableFor(codePage);
  // Written into room made once (at most four bytes a byte, never beyond the
  // limit) rather than appended byte by byte: a source of non-ASCII bytes
  // costs a string append per byte otherwise.
  size_t w = out.size();
  const size_t room = std::min<size_t>(limit - w, rest.size() > (SIZE_MAX - w) / 4 ? SIZE_MAX : rest.size() * 4);
  out.resize(w + room);
  char* o = out.data();
  const size_t end = w + room;
  for (uint8_t b : rest) {
    const size_t n = t.length[b];
    if (end - w < n) break;
    std::memcpy(o + w, t.utf8[b].data(), 4 <= end - w ? 4 : n);
    w += n;
  }
  out.resize(w);
  return out;
}

}  // namespace sifter::common
