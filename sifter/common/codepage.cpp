// Code-page and UTF-16 text conversion to UTF-8, and UTF-8 validation.
//
// The single-byte code pages decode through a 256-entry table built once from
// iconv; bytes iconv refuses (the five holes of Windows-1252, for instance)
// map to U+FFFD. GB18030 is multi-byte and goes through iconv directly, with
// every refused byte replaced by U+FFFD and the decoding resumed after it.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/common.h"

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
    } else {
      char in[1] = {char(b)};
      char outBuf[8];
      char* ip = in;
      char* op = outBuf;
      size_t il = 1, ol = sizeof(outBuf);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || op - outBuf > 4) AppendUTF8(slot, 0xFFFD);
      else slot.assign(outBuf, size_t(op - outBuf));
    }
    std::copy(slot.begin(), slot.end(), t.utf8[size_t(b)].begin());
    t.length[size_t(b)] = uint8_t(slot.size());
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  return t;
}

// The number of leading bytes below 0x80: the same in every page handled
// here as in UTF-8.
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

// Appends to out, while it holds fewer than limit bytes; the caller cuts
// what passes the limit back to whole characters.
Error decodeGB18030(ByteView data, std::string& out, size_t limit) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == iconv_t(-1)) return Fail("encoding GB18030 not available");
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

// The longest prefix of a UTF-8 text of at most n bytes that ends between
// two characters.
void cutToCharacters(std::string& s, size_t n) {
  if (s.size() <= n) return;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

}  // namespace

Result<std::string> ConvertToUTF8String(ByteView data, int codePage) {
  return ConvertToUTF8String(data, codePage, SIZE_MAX);
}

Result<std::string> ConvertToUTF8String(std::string&& data, int codePage, size_t limit) {
  const ByteView bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (asciiPrefix(bytes) < data.size()) return ConvertToUTF8String(bytes, codePage, limit);
  if (data.size() > limit) data.resize(limit);
  return std::move(data);
}

Result<std::string> ConvertToUTF8String(ByteView data, int codePage, size_t limit) {
  // VBA sources are mostly ASCII, which every page here shares with UTF-8.
  const size_t ascii = std::min(asciiPrefix(data), limit);
  std::string out(reinterpret_cast<const char*>(data.data()), ascii);
  const ByteView rest = data.subspan(ascii);
  if (rest.empty() || out.size() >= limit) return out;
  if (codePage == 936) {
    if (Error e = decodeGB18030(rest, out, limit)) return e;
    cutToCharacters(out, limit);
    return out;
  }
  const ByteTable& t = tableFor(codePage);
  out.reserve(std::min(limit, out.size() + rest.size() + rest.size() / 4));
  for (uint8_t b : rest) {
    const size_t n = t.length[b];
    if (limit - out.size() < n) break;
    out.append(t.utf8[b].data(), n);
  }
  return out;
}

}  // namespace sifter::common
