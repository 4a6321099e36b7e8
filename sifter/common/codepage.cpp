// Code-page and UTF-16 text conversion to UTF-8, and UTF-8 validation.
//
// The single-byte code pages decode through a 256-entry table built once from
// iconv; bytes iconv refuses (the five holes of Windows-1252, for instance)
// map to U+FFFD. GB18030 is multi-byte and goes through iconv directly, with
// every refused byte replaced by U+FFFD and the decoding resumed after it.
#include <iconv.h>

#include <array>
#include <cerrno>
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

// One decoded byte of a single-byte code page: its UTF-8 form.
struct ByteTable {
  std::array<std::string, 256> utf8;
};

ByteTable buildTable(const char* iconvName) {
  ByteTable t;
  iconv_t cd = iconv_open("UTF-8", iconvName);
  for (int b = 0; b < 256; ++b) {
    std::string& slot = t.utf8[size_t(b)];
    if (cd == iconv_t(-1)) {
      AppendUTF8(slot, b < 0x80 ? uint32_t(b) : 0xFFFD);
      continue;
    }
    char in[1] = {char(b)};
    char outBuf[8];
    char* ip = in;
    char* op = outBuf;
    size_t il = 1, ol = sizeof(outBuf);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) AppendUTF8(slot, 0xFFFD);
    else slot.assign(outBuf, size_t(op - outBuf));
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
  return t;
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

Result<std::string> decodeGB18030(ByteView data) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == iconv_t(-1)) return Fail("encoding GB18030 not available");
  std::string out;
  out.reserve(data.size() * 3 / 2 + 4);
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  size_t il = data.size();
  char buf[4096];
  while (il > 0) {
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
  return out;
}

}  // namespace

Result<std::string> ConvertToUTF8String(ByteView data, int codePage) {
  if (codePage == 936) return decodeGB18030(data);
  const ByteTable& t = tableFor(codePage);
  std::string out;
  out.reserve(data.size() + data.size() / 4);
  for (uint8_t b : data) out += t.utf8[b];
  return out;
}

}  // namespace sifter::common
