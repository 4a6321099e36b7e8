// Text helpers: find-and-replace, case, random names, the auto-run name test
// and number parsing.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/common.h"

namespace sifter::common {

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

uint64_t KeyedHash(std::string_view s) {
  constexpr uint64_t kModulus = (uint64_t(1) << 61) - 1;
  static const uint64_t base = [] {
    uint64_t b = 0x5DEECE66Dull;
    try {
      std::random_device rd;
      b = (uint64_t(rd()) << 32) ^ rd();
    } catch (...) {
    }
    return b % (kModulus - 1024) + 512;
  }();
  auto step = [](uint64_t h, uint64_t v) {
    const __uint128_t p = __uint128_t(h) * base;
    uint64_t r = (uint64_t(p) & kModulus) + uint64_t(p >> 61);
    if (r >= kModulus) r -= kModulus;
    r += v;
    if (r >= kModulus) r -= kModulus;
    return r;
  };
  uint64_t h = uint64_t(s.size()) + 1;
  size_t i = 0;
  for (; s.size() - i >= 8; i += 7) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = step(h, w & 0x00FFFFFFFFFFFFFFull);
  }
  if (i < s.size()) {
    uint64_t w = 0;
    for (size_t k = 0; i + k < s.size(); ++k) w |= uint64_t(uint8_t(s[i + k])) << (8 * k);
    h = step(h, w);
  }
  // Once more by the base, so that the last chunk too is spread over all
  // bits (the low ones index tables).
  return step(h, 0);
}

size_t CountOccurrences(std::string_view s, std::string_view part) {
  if (part.empty()) return 0;
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string_view::npos; at = s.find(part, at + part.size()))
    ++n;
  return n;
}

std::string ReplaceN(const std::string& text, const std::string& from, const std::string& to,
                     int count) {
  if (from.empty() || count == 0) return text;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  int done = 0;
  while (count < 0 || done < count) {
    size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
    ++done;
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  return ReplaceN(text, from, to, -1);
}

std::string FindReplace(const std::string& text, const FINDREPLACE& item) {
  if (!item.IgnoreCase) return ReplaceN(text, item.S, item.R, item.Count);
  // Case-blind: find in a lower-cased working copy, replace the slice as it
  // stands in the result, start again from the beginning. An empty pattern
  // would never stop, so it replaces nothing.
  if (item.S.empty()) return text;
  const std::string pattern = ToLower(item.S);
  std::string result = text;
  std::string work = ToLower(result);
  int done = 0;
  while (item.Count < 0 || done < item.Count) {
    size_t at = work.find(pattern);
    if (at == std::string::npos) break;
    const std::string slice = result.substr(at, pattern.size());
    result = ReplaceN(result, slice, item.R, 1);
    work = ToLower(result);
    ++done;
    // A replacement that contains the pattern would loop for ever.
    if (item.Count < 0 && Contains(ToLower(item.R), pattern)) break;
  }
  return result;
}

std::string BatchFindReplace(const std::string& text, const std::vector<FINDREPLACE>& items) {
  std::string out = text;
  for (const FINDREPLACE& item : items) out = FindReplace(out, item);
  return out;
}

std::string GetRandomString(int n) {
  static const char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzhazelnut2020ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static_assert(sizeof(kAlphabet) - 1 == 74);
  if (n <= 0) return std::string();
  // Two calls within one clock tick must not draw the same name: the seed
  // never repeats the previous one.
  static std::atomic<uint64_t> lastSeed{0};
  uint64_t seed = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
  uint64_t prev = lastSeed.load();
  do {
    if (seed <= prev) seed = prev + 1;
  } while (!lastSeed.compare_exchange_weak(prev, seed));
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> pick(0, 73);
  std::string out(size_t(n), '0');
  for (char& c : out) c = kAlphabet[pick(gen)];
  return out;
}

bool StringInSlice(const std::string& s, const std::vector<std::string>& list, bool ignoreCase) {
  for (const std::string& item : list) {
    if (ignoreCase ? ToLower(item) == ToLower(s) : item == s) return true;
  }
  return false;
}

// A name called with "(" right after it, or declared with "sub" before it
// with any blanks between and within the words ("Sub Auto Open ()"), in any
// letter case. One pass over the code, looking back from each "(" at the
// characters before it and at the last characters that are not blanks.
bool HasVBAAutoRunKeys(std::string_view code) {
  static constexpr std::string_view kNames[] = {
      "autoopen",        "document_open",     "autoclose",  "document_close",
      "auto_open",       "autoexec",          "autoexit",   "document_beforeclose",
      "workbook_open",   "workbook_activate", "auto_close", "workbook_close",
      "workbook_deactivate", "documentopen",  "app_documentopen"};
  constexpr size_t kSub = 3;
  constexpr size_t kKeep = 32;  // more than "sub" and the longest name
  if (code.size() < 3) return false;
  // The names are ASCII, and no letter beyond it folds into ASCII: the
  // fold of names (FoldCase) compares them as the bytes' ASCII fold does.
  auto lower = [](char c) { return FoldASCII(c); };
  // The last characters other than blanks, lowercased, as a ring.
  char ring[kKeep];
  size_t kept = 0;
  auto fromEnd = [&](size_t k) { return ring[(kept - 1 - k) % kKeep]; };  // k = 0: the last one
  // Every name ends in one of these letters: a "(" after any other
  // character (and after blanks that follow any other) starts nothing.
  auto mayEndAName = [](char c) { return c == 'n' || c == 'e' || c == 'c' || c == 't'; };
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = lower(code[i]);
    if (c == '(' && (mayEndAName(i ? lower(code[i - 1]) : ' ') || (kept && mayEndAName(fromEnd(0))))) {
      for (std::string_view name : kNames) {
        const size_t n = name.size();
        bool called = i >= n;
        for (size_t k = 0; called && k < n; ++k) called = lower(code[i - n + k]) == name[k];
        if (called) return true;
        bool declared = kept >= kSub + n;
        for (size_t k = 0; declared && k < n; ++k) declared = fromEnd(k) == name[n - 1 - k];
        for (size_t k = 0; declared && k < kSub; ++k) declared = fromEnd(n + k) == "sub"[kSub - 1 - k];
        if (declared) return true;
      }
    }
    if (c != ' ') ring[kept++ % kKeep] = c;
  }
  return false;
}

namespace {
// The text as a quoted literal for error messages, which hosts show: only
// printable ASCII stays as it is, every other byte is escaped (a binary
// file's bytes would otherwise reach a page raw).
std::string quote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}
}  // namespace

Result<int64_t> ParseInt(std::string_view text) {
  // A long text is cut in the message only.
  const std::string quoted = "parse number " + quote(text.substr(0, 64)) + ": ";
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return Fail(quoted + "invalid syntax");
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return Fail(quoted + "invalid syntax");
    if (!overflow) {
      if (v > (limit - uint64_t(c - '0')) / 10) overflow = true;
      else v = v * 10 + uint64_t(c - '0');
    }
  }
  if (overflow) return Fail(quoted + "value out of range");
  return neg ? int64_t(0 - v) : int64_t(v);
}

Result<int64_t> ParseIntAnyBase(std::string_view text) {
  const std::string quoted = "parse number " + quote(text.substr(0, 64)) + ": ";
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = char(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return Fail(quoted + "invalid syntax");
  uint64_t v = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_' && i > 0 && i + 1 < s.size()) continue;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else return Fail(quoted + "invalid syntax");
    if (d >= base) return Fail(quoted + "invalid syntax");
    if (v > (uint64_t(INT64_MAX) + 1 - uint64_t(d)) / uint64_t(base))
      return Fail(quoted + "value out of range");
    v = v * uint64_t(base) + uint64_t(d);
  }
  if (!neg && v > uint64_t(INT64_MAX)) return Fail(quoted + "value out of range");
  return neg ? int64_t(0 - v) : int64_t(v);
}

std::string SizeText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const bool mebi = bytes >= (int64_t(1) << 20);
  const int64_t unit = mebi ? int64_t(1) << 20 : 1024;
  const char* name = mebi ? " MiB" : " KiB";
  // Tenths, shown only where they say something.
  const int64_t tenths = (bytes * 10 + unit / 2) / unit;
  if (tenths % 10 == 0 || tenths >= 1000) return std::to_string((tenths + 5) / 10) + name;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + name;
}

}  // namespace sifter::common
