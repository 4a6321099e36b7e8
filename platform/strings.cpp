/*
 * Implements one string template for wide and narrow text, printf-like formatting over typed
 * arguments, code page conversion, and the shortening and wrapping of paths to a measured width.
 * Each string is a vector that ends in one zero unit; every edit keeps that zero last, which is
 * why the data can be passed to the API as it is. FormatList gathers a sign or prefix and a body
 * for each conversion and leaves the filling to AppendPadded. The fitting functions get their
 * measuring from the caller, and WrapPathForTip supplies one based on a tooltip's font.
 */
#include "platform/strings.h"

#include <type_traits>

#include "platform/textfit.h"

namespace platform {

namespace {

template <class Ch>
int UnitsOf(const Ch* text) {
  int n = 0;
  while (text[n]) ++n;
  return n;
}

// Only ASCII blanks count, so trimming leaves a no-break space in place.
bool IsBlank(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

unsigned FoldAscii(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int CompareFolded(const WCHAR* a, int la, const WCHAR* b, int lb) {
  // CompareStringOrdinal answers 1, 2 or 3 with CSTR_EQUAL as 2, so the subtraction gives -1, 0 or
  // 1.
  return CompareStringOrdinal(a, la, b, lb, TRUE) - CSTR_EQUAL;
}

// The narrow form folds A to Z only and compares other bytes as unsigned values, so bytes from
// 0x80 up sort after ASCII whatever the code page.
int CompareFolded(const char* a, int la, const char* b, int lb) {
  for (int i = 0; i < la && i < lb; ++i) {
    unsigned x = FoldAscii(static_cast<unsigned char>(a[i]));
    unsigned y = FoldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

void LowerInPlace(WCHAR* s, DWORD n) { CharLowerBuffW(s, n); }
// This follows the ANSI code page, so MakeLower may change letters that the narrow CompareNoCase
// still holds apart.
void LowerInPlace(char* s, DWORD n) { CharLowerBuffA(s, n); }
void UpperInPlace(WCHAR* s, DWORD n) { CharUpperBuffW(s, n); }
void UpperInPlace(char* s, DWORD n) { CharUpperBuffA(s, n); }

// The other kind of text, converted for output into a string of kind Ch.
void AppendForeign(CStringT<WCHAR>& out, const char* text, int length) {
  out += AnsiToWide(text, length);
}
void AppendForeign(CStringT<char>& out, const WCHAR* text, int length) {
  out += WideToAnsi(text, length);
}

template <class Ch>
CStringT<Ch> Ascii(const char* text) {
  CStringT<Ch> r;
  while (*text) r.AppendChar(Ch(*text++));
  return r;
}

template <class Ch>
void AppendRepeated(CStringT<Ch>& out, Ch c, int count) {
  for (int i = 0; i < count; ++i) out.AppendChar(c);
}

// Pads body (and its sign or prefix) to width as printf does.
template <class Ch>
void AppendPadded(CStringT<Ch>& out, const CStringT<Ch>& prefix, const CStringT<Ch>& body, int width, bool left,
                  bool zeros) {
  // Width is a minimum and never cuts. Prefix "-" and body "42" at width 6 give "-00042" with
  // zeros, "-42" and three blanks on the left setting, three blanks and "-42" otherwise.
  int pad = width - prefix.GetLength() - body.GetLength();
  if (pad < 0) pad = 0;
  if (left) {
    out += prefix;
    out += body;
    AppendRepeated(out, Ch(' '), pad);
  } else if (zeros) {
    out += prefix;
    AppendRepeated(out, Ch('0'), pad);
    out += body;
  } else {
    AppendRepeated(out, Ch(' '), pad);
    out += prefix;
    out += body;
  }
}

template <class Ch>
CStringT<Ch> Digits(unsigned long long v, unsigned base, bool upper) {
  // Digits come out lowest first and are turned round below. A 64-bit value needs at most 22
  // digits in octal, the longest base used here; the do loop makes 0 print as "0".
  Ch tmp[72];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    tmp[n++] = Ch(set[v % base]);
    v /= base;
  } while (v != 0);
  CStringT<Ch> r;
  while (n > 0) r.AppendChar(tmp[--n]);
  return r;
}

// The value of an integer argument as its own type would hold it.
unsigned long long UnsignedOf(const FormatArg& a) {
  unsigned long long v = a.kind == FormatArg::Int ? static_cast<unsigned long long>(a.i) : a.u;
  // Cuts off sign extension: a 4-byte -1 becomes 0xFFFFFFFF instead of sixteen f digits. Eight
  // bytes are left out because a shift by 64 is undefined.
  if (a.bytes > 0 && a.bytes < 8) v &= (1ULL << (8 * a.bytes)) - 1;
  return v;
}

}  // namespace

template <class Ch>
CStringT<Ch>::CStringT(const Ch* text) : m_buf(1, Ch(0)) {
  if (text) Append(text, UnitsOf(text));
}

template <class Ch>
CStringT<Ch>::CStringT(const Ch* text, int length) : m_buf(1, Ch(0)) {
  if (text && length > 0) Append(text, length);
}

template <class Ch>
CStringT<Ch>::CStringT(Ch c, int repeat) : m_buf(1, Ch(0)) {
  for (int i = 0; i < repeat; ++i) AppendChar(c);
}

template <class Ch>
void CStringT<Ch>::Empty() {
  m_buf.assign(1, Ch(0));
}

// An index out of range gives a zero unit rather than an error, so it looks the same as the end of
// the text.
template <class Ch>
Ch CStringT<Ch>::GetAt(int index) const {
  return (index >= 0 && index < GetLength()) ? m_buf[size_t(index)] : Ch(0);
}

template <class Ch>
void CStringT<Ch>::SetAt(int index, Ch c) {
  if (index >= 0 && index < GetLength()) m_buf[size_t(index)] = c;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::operator=(const Ch* text) {
  CStringT<Ch> copy(text);  // text may point into this string
  m_buf.swap(copy.m_buf);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::operator+=(const CStringT& other) {
  // Append must not read from the buffer it is growing, so appending a string to itself goes
  // through a copy.
  if (&other == this) {
    CStringT<Ch> copy(other);
    Append(copy.GetString(), copy.GetLength());
  } else {
    Append(other.GetString(), other.GetLength());
  }
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::operator+=(const Ch* text) {
  if (text) {
    // text may point into this string, hence the copy; a null text adds nothing.
    CStringT<Ch> copy(text);
    Append(copy.GetString(), copy.GetLength());
  }
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::operator+=(Ch c) {
  AppendChar(c);
  return *this;
}

// Takes the closing zero off, adds the units and puts it back. text must not point into this
// string, whose storage may move.
template <class Ch>
void CStringT<Ch>::Append(const Ch* text, int length) {
  if (!text || length <= 0) return;
  m_buf.pop_back();
  m_buf.insert(m_buf.end(), text, text + length);
  m_buf.push_back(Ch(0));
}

template <class Ch>
void CStringT<Ch>::AppendChar(Ch c) {
  // The new unit takes the place of the closing zero, and a fresh zero follows it.
  m_buf.back() = c;
  m_buf.push_back(Ch(0));
}

template <class Ch>
int CStringT<Ch>::Insert(int index, const Ch* text) {
  if (index < 0) index = 0;
  if (index > GetLength()) index = GetLength();
  CStringT<Ch> add(text);
  // The range stops before the added text's own zero, which would otherwise end up in the middle.
  m_buf.insert(m_buf.begin() + index, add.m_buf.begin(), add.m_buf.end() - 1);
  return GetLength();
}

// Both limits are clamped: on "abc", Delete(1, 10) leaves "a". A negative index becomes 0 without
// shortening count.
template <class Ch>
int CStringT<Ch>::Delete(int index, int count) {
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) {
    if (count > GetLength() - index) count = GetLength() - index;
    m_buf.erase(m_buf.begin() + index, m_buf.begin() + index + count);
  }
  return GetLength();
}

template <class Ch>
int CStringT<Ch>::Compare(const Ch* text) const {
  // A null text compares like an empty one.
  if (!text) return IsEmpty() ? 0 : 1;
  const Ch* a = m_buf.data();
  int la = GetLength();
  int lb = UnitsOf(text);
  for (int i = 0; i < la && i < lb; ++i) {
    using U = std::make_unsigned_t<Ch>;
    // Compared as unsigned, so a narrow 0xE9 sorts after "z" also where char is signed.
    U x = U(a[i]), y = U(text[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

template <class Ch>
int CStringT<Ch>::CompareNoCase(const Ch* text) const {
  if (!text) return IsEmpty() ? 0 : 1;
  return CompareFolded(m_buf.data(), GetLength(), text, UnitsOf(text));
}

template <class Ch>
int CStringT<Ch>::Find(Ch c, int start) const {
  if (start < 0) start = 0;
  for (int i = start; i < GetLength(); ++i)
    if (m_buf[size_t(i)] == c) return i;
  return -1;
}

template <class Ch>
int CStringT<Ch>::Find(const Ch* text, int start) const {
  // start may equal the length, where only an empty text is found; an empty text matches at start
  // itself.
  if (!text || start < 0 || start > GetLength()) return -1;
  int n = UnitsOf(text);
  for (int i = start; i + n <= GetLength(); ++i) {
    int k = 0;
    while (k < n && m_buf[size_t(i + k)] == text[k]) ++k;
    if (k == n) return i;
  }
  return -1;
}

template <class Ch>
int CStringT<Ch>::ReverseFind(Ch c) const {
  for (int i = GetLength() - 1; i >= 0; --i)
    if (m_buf[size_t(i)] == c) return i;
  return -1;
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (first >= GetLength()) return CStringT<Ch>();
  int rest = GetLength() - first;
  // A negative count means everything from first on.
  if (count < 0 || count > rest) count = rest;
  return CStringT<Ch>(m_buf.data() + first, count);
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Left(int count) const {
  // Mid would take a negative count as "all the rest", so it is turned into 0 here.
  return Mid(0, count < 0 ? 0 : count);
}

template <class Ch>
CStringT<Ch> CStringT<Ch>::Right(int count) const {
  if (count <= 0) return CStringT<Ch>();
  if (count > GetLength()) count = GetLength();
  return Mid(GetLength() - count, count);
}

template <class Ch>
int CStringT<Ch>::Replace(const Ch* oldText, const Ch* newText) {
  // An empty search text would match everywhere without moving forward, so it is refused.
  if (!oldText || !oldText[0]) return 0;
  // Both texts may point into this string, so they are copied before the buffer is exchanged.
  CStringT<Ch> from(oldText), to(newText);
  CStringT<Ch> out;
  int count = 0, pos = 0;
  for (;;) {
    int hit = Find(from.GetString(), pos);
    if (hit < 0) break;
    out.Append(m_buf.data() + pos, hit - pos);
    out += to;
    // The search goes on behind the hit, so inserted text is not searched again: "a" to "aa" turns
    // "aba" into "aabaa" with a count of 2.
    pos = hit + from.GetLength();
    ++count;
  }
  if (count) {
    out.Append(m_buf.data() + pos, GetLength() - pos);
    m_buf.swap(out.m_buf);
  }
  return count;
}

template <class Ch>
int CStringT<Ch>::Replace(Ch oldChar, Ch newChar) {
  int count = 0;
  for (int i = 0; i < GetLength(); ++i) {
    if (m_buf[size_t(i)] == oldChar) {
      m_buf[size_t(i)] = newChar;
      ++count;
    }
  }
  return count;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimLeft() {
  int n = 0;
  while (n < GetLength() && IsBlank(unsigned(m_buf[size_t(n)]))) ++n;
  Delete(0, n);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::TrimRight() {
  int n = GetLength();
  while (n > 0 && IsBlank(unsigned(m_buf[size_t(n - 1)]))) --n;
  Delete(n, GetLength() - n);
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::Trim() {
  TrimRight();
  return TrimLeft();
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeLower() {
  if (!IsEmpty()) LowerInPlace(m_buf.data(), DWORD(GetLength()));
  return *this;
}

template <class Ch>
CStringT<Ch>& CStringT<Ch>::MakeUpper() {
  if (!IsEmpty()) UpperInPlace(m_buf.data(), DWORD(GetLength()));
  return *this;
}

// Makes room for minLength units plus the zero and never shrinks. Follow writing with
// ReleaseBuffer, since until then the string counts the spare units as text.
template <class Ch>
Ch* CStringT<Ch>::GetBuffer(int minLength) {
  if (minLength > GetLength()) m_buf.resize(size_t(minLength) + 1, Ch(0));
  return m_buf.data();
}

template <class Ch>
void CStringT<Ch>::ReleaseBuffer(int newLength) {
  int capacity = int(m_buf.size()) - 1;
  // A negative or too large length means the text ends at its first zero: after GetBuffer(10) on
  // an empty string and writing "abc", the scan stops at 3 and 4 units remain.
  if (newLength < 0 || newLength > capacity) {
    newLength = 0;
    while (newLength < capacity && m_buf[size_t(newLength)]) ++newLength;
  }
  m_buf.resize(size_t(newLength) + 1);
  m_buf.back() = Ch(0);
}

// Appends to this string, so neither format nor a text argument may point into it. Each argument
// carries its own type; the conversion letter only chooses how it is shown.
template <class Ch>
void CStringT<Ch>::FormatList(const Ch* format, const FormatArg* args, int count) {
  if (!format) return;
  int next = 0;
  // Once the arguments run out this gives null, which a "*" reads as 0 and a conversion answers by
  // printing nothing.
  auto take = [&]() -> const FormatArg* { return next < count ? &args[next++] : nullptr; };
  auto intOf = [&](const FormatArg* a) -> long long {
    if (!a) return 0;
    if (a->kind == FormatArg::Int) return a->i;
    if (a->kind == FormatArg::UInt) return static_cast<long long>(a->u);
    return 0;
  };
  const Ch* p = format;
  while (*p) {
    if (*p != Ch('%')) {
      AppendChar(*p++);
      continue;
    }
    const Ch* start = p++;
    if (*p == Ch('%')) {
      AppendChar(*p++);
      continue;
    }
    bool left = false, plus = false, blank = false, alt = false, zeros = false;
    for (;; ++p) {
      if (*p == Ch('-')) left = true;
      else if (*p == Ch('+')) plus = true;
      else if (*p == Ch(' ')) blank = true;
      else if (*p == Ch('#')) alt = true;
      else if (*p == Ch('0')) zeros = true;
      else break;
    }
    int width = 0;
    if (*p == Ch('*')) {
      long long w = intOf(take());
      // As in printf, a negative width from an argument means left alignment with its absolute
      // value.
      if (w < 0) {
        left = true;
        w = -w;
      }
      width = w > 4096 ? 4096 : int(w);
      ++p;
    } else {
      while (*p >= Ch('0') && *p <= Ch('9')) {
        // Digits stop counting once the width reaches 4096, so a long run of them cannot overflow;
        // the largest value possible is 40959.
        if (width < 4096) width = width * 10 + int(*p - Ch('0'));
        ++p;
      }
    }
    int precision = -1;
    if (*p == Ch('.')) {
      ++p;
      precision = 0;
      if (*p == Ch('*')) {
        long long v = intOf(take());
        // A negative precision from an argument counts as none given.
        precision = v < 0 ? -1 : (v > 4096 ? 4096 : int(v));
        ++p;
      } else {
        while (*p >= Ch('0') && *p <= Ch('9')) {
          if (precision < 4096) precision = precision * 10 + int(*p - Ch('0'));
          ++p;
        }
      }
    }
    // Length modifiers: the argument's own type decides.
    for (;;) {
      if (*p == Ch('h') || *p == Ch('l') || *p == Ch('L') || *p == Ch('q') || *p == Ch('j') || *p == Ch('z') ||
          *p == Ch('t') || *p == Ch('w')) {
        ++p;
      } else if (*p == Ch('I')) {
        ++p;
        // Skips "I64" and "I32" whole, so "%I64d" goes on at "d". The second character is read
        // only after the first matched, never beyond the closing zero.
        if ((p[0] == Ch('6') && p[1] == Ch('4')) || (p[0] == Ch('3') && p[1] == Ch('2'))) p += 2;
      } else {
        break;
      }
    }
    Ch conv = *p;
    if (!conv) {  // a format cut short stays as written
      Append(start, int(p - start));
      break;
    }
    ++p;
    if (left) zeros = false;
    CStringT<Ch> prefix, body;
    switch (conv) {
      case Ch('d'):
      case Ch('i'):
      case Ch('u'):
      case Ch('x'):
      case Ch('X'):
      case Ch('o'): {
        const FormatArg* a = take();
        if (!a || (a->kind != FormatArg::Int && a->kind != FormatArg::UInt)) {
          // A pointer under a number conversion prints in hexadecimal whatever the letter; a text
          // argument is used up and prints nothing.
          if (a && a->kind == FormatArg::Pointer) {
            body = Digits<Ch>(reinterpret_cast<unsigned long long>(a->pointer), 16, conv == Ch('X'));
            AppendPadded(*this, prefix, body, width, left, zeros);
          }
          break;
        }
        unsigned long long mag;
        bool negative = false;
        if (conv == Ch('d') || conv == Ch('i')) {
          // An unsigned argument stays positive under "%d": 4 bytes of 0xFFFFFFFF print as
          // 4294967295, not -1.
          long long v = a->kind == FormatArg::Int ? a->i : static_cast<long long>(UnsignedOf(*a));
          negative = v < 0;
          // Subtracting from 0 in unsigned arithmetic also works for the lowest 64-bit value,
          // whose signed negation would overflow.
          mag = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
          if (negative) prefix = CStringT<Ch>(Ch('-'), 1);
          else if (plus) prefix = CStringT<Ch>(Ch('+'), 1);
          else if (blank) prefix = CStringT<Ch>(Ch(' '), 1);
        } else {
          mag = UnsignedOf(*a);
        }
        unsigned base = (conv == Ch('x') || conv == Ch('X')) ? 16 : (conv == Ch('o') ? 8 : 10);
        if (precision == 0 && mag == 0) {
          body = CStringT<Ch>();
        } else {
          body = Digits<Ch>(mag, base, conv == Ch('X'));
        }
        if (precision >= 0) {
          // A precision switches zero filling off: "%08.3d" with 5 gives five blanks and "005".
          zeros = false;
          while (body.GetLength() < precision) body.Insert(0, CStringT<Ch>(Ch('0'), 1));
        }
        // "0x" goes into the prefix so that zeros fall behind it: "%#06x" with 255 gives "0x00ff".
        // An octal body gets one leading 0 unless the precision already put one there.
        if (alt && mag != 0) {
          if (base == 16) {
            prefix += Ch('0');
            prefix += conv;
          } else if (base == 8 && body.GetAt(0) != Ch('0')) {
            body.Insert(0, CStringT<Ch>(Ch('0'), 1));
          }
        }
        AppendPadded(*this, prefix, body, width, left, zeros);
        break;
      }
      case Ch('c'): {
        const FormatArg* a = take();
        if (!a) break;
        body = CStringT<Ch>(Ch(intOf(a)), 1);
        AppendPadded(*this, prefix, body, width, left, false);
        break;
      }
      case Ch('s'):
      case Ch('S'): {
        const FormatArg* a = take();
        if (!a) break;
        // A number under "%s" prints in decimal instead of being taken for an address.
        if (a->kind == FormatArg::Int || a->kind == FormatArg::UInt) {
          bool negative = a->kind == FormatArg::Int && a->i < 0;
          unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(a->i) : UnsignedOf(*a);
          if (negative) prefix = Ascii<Ch>("-");
          body = Digits<Ch>(mag, 10, false);
        } else {
          const Ch* own = nullptr;
          if constexpr (sizeof(Ch) == sizeof(WCHAR)) {
            if (a->kind == FormatArg::WideText) own = reinterpret_cast<const Ch*>(a->wide);
          } else {
            if (a->kind == FormatArg::NarrowText) own = reinterpret_cast<const Ch*>(a->narrow);
          }
          // A bare pointer is not followed as text, so it prints "(null)" whatever its value.
          bool isNull = a->kind == FormatArg::Pointer ||
                        (a->kind == FormatArg::WideText && !a->wide) ||
                        (a->kind == FormatArg::NarrowText && !a->narrow);
          if (isNull) {
            body = Ascii<Ch>("(null)");
          } else if (own) {
            int n = 0;
            while (own[n] && (precision < 0 || n < precision)) ++n;
            body = CStringT<Ch>(own, n);
          } else {
            if constexpr (sizeof(Ch) == sizeof(WCHAR)) AppendForeign(body, a->narrow, -1);
            else AppendForeign(body, a->wide, -1);
            // Text of the other kind is converted whole first, so precision counts units of the
            // result.
            if (precision >= 0 && body.GetLength() > precision) body = body.Left(precision);
          }
        }
        AppendPadded(*this, prefix, body, width, left, false);
        break;
      }
      case Ch('p'): {
        const FormatArg* a = take();
        if (!a) break;
        unsigned long long v = a->kind == FormatArg::Pointer ? reinterpret_cast<unsigned long long>(a->pointer)
                                                             : UnsignedOf(*a);
        // Upper-case digits, filled with zeros to the pointer size: 16 digits in a 64-bit program,
        // 8 in a 32-bit one.
        body = Digits<Ch>(v, 16, true);
        while (body.GetLength() < int(2 * sizeof(void*))) body.Insert(0, CStringT<Ch>(Ch('0'), 1));
        AppendPadded(*this, prefix, body, width, left, false);
        break;
      }
      default:  // an unknown conversion stays as written
        // No argument is taken for the unknown letter, so the next conversion gets it.
        Append(start, int(p - start));
        break;
    }
  }
}

// The member bodies are only in this source, so these two lines provide the code for the kinds of
// string other sources can link to.
template class CStringT<WCHAR>;
template class CStringT<char>;

CStringW CodePageToWide(UINT codePage, const char* text, int length) {
  CStringW out;
  if (!text) return out;
  if (length < 0) length = UnitsOf(text);
  if (length == 0) return out;
  int n = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (n <= 0) return out;
  WCHAR* buf = out.GetBuffer(n);
  n = MultiByteToWideChar(codePage, 0, text, length, buf, n);
  // The explicit length keeps zeros inside the text; a failed second call leaves an empty string.
  out.ReleaseBuffer(n > 0 ? n : 0);
  return out;
}

CStringA WideToCodePage(UINT codePage, const WCHAR* text, int length) {
  CStringA out;
  if (!text) return out;
  if (length < 0) length = UnitsOf(text);
  if (length == 0) return out;
  // The last two arguments must be null for UTF-8, where the call fails otherwise.
  int n = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  char* buf = out.GetBuffer(n);
  n = WideCharToMultiByte(codePage, 0, text, length, buf, n, nullptr, nullptr);
  out.ReleaseBuffer(n > 0 ? n : 0);
  return out;
}


// Keeps the start and the file name, with dots between them. width must not shrink as text grows,
// since the cuts are found by halving. At one unit per character, "C:\folder\sub\file.txt" in 20
// becomes "C:\fo......\file.txt".
CStringW ShortenPathToWidth(const CStringW& path, int room, const std::function<int(const CStringW&)>& width) {
  if (path.IsEmpty() || width(path) <= room) return path;
  constexpr int kHead = 3;
  const WCHAR dots[] = L"......";
  const int cut = path.ReverseFind(L'\\');
  const CStringW file = cut < 0 ? path : path.Mid(cut);
  // The largest n in [low, high] for which fits(n) holds, or low - 1; fits
  // holds up to some n and not after it.
  auto largest = [](int low, int high, const std::function<bool(int)>& fits) {
    int best = low - 1;
    while (low <= high) {
      const int mid = low + (high - low) / 2;
      if (fits(mid)) {
        best = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return best;
  };
  // The start runs at most up to the file part (the whole path did not fit).
  const int headRoom = path.GetLength() - file.GetLength() - 1;
  const int head = largest(kHead, headRoom, [&](int n) { return width(path.Left(n) + dots + file) <= room; });
  // Less than three leading characters means the whole file name does not fit, so its end is kept
  // instead: the same path in 15 gives "C:\......le.txt". A path without a backslash comes this
  // way too.
  if (head >= kHead) return path.Left(head) + dots + file;
  const CStringW start = path.Left(kHead) + dots;
  const int tail = largest(1, file.GetLength(), [&](int n) { return width(start + file.Right(n)) <= room; });
  // If not one character of the name fits, the start and dots are returned even when they are
  // wider than room.
  return tail > 0 ? start + file.Right(tail) : start;
}

CStringW ShortenMiddleToWidth(const CStringW& text, int room, const std::function<int(const CStringW&)>& width) {
  if (text.IsEmpty() || width(text) <= room) return text;
  const WCHAR dots[] = L"......";
  // n is the number of characters kept; an odd one goes to the left. "abcdefghij" in 9 units keeps
  // 3 and gives "ab......j".
  auto kept = [&](int n) { return text.Left((n + 1) / 2) + dots + text.Right(n / 2); };
  int low = 0, high = text.GetLength() - 1, best = 0;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    if (width(kept(mid)) <= room) {
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  // best stays 0 when nothing fits, and the result is then the dots alone, whatever room is.
  return kept(best);
}

CStringW WrapPathAtSeparators(const CStringW& path, int room, const std::function<int(const CStringW&)>& width) {
  if (path.IsEmpty() || width(path) <= room) return path;
  CStringW out, line;
  for (int start = 0; start < path.GetLength();) {
    int end = path.Find(L'\\', start);
    // The backslash stays with the name before it, and end always lies beyond start, so the loop
    // ends.
    end = end < 0 ? path.GetLength() : end + 1;
    const CStringW name = path.Mid(start, end - start);
    // "C:\one\two\x" in 7 units breaks into "C:\one\" and "two\x". A name wider than room is not
    // split but gets a line to itself.
    if (!line.IsEmpty() && width(line + name) > room) {
      out += line + L"\r\n";
      line.Empty();
    }
    line += name;
    start = end;
  }
  return out + line;
}

CStringW WrapPathForTip(HWND tip, const CStringW& path, int maxTipWidth) {
  constexpr int kSlack = 4;
  HDC dc = GetDC(tip);
  if (!dc) return path;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(tip, WM_GETFONT, 0, 0));
  // Text is measured in the font selected into the DC, so the tip's own goes in first; the GUI
  // font stands in when the tip reports none.
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  const CStringW wrapped = WrapPathAtSeparators(path, maxTipWidth - kSlack, [&](const CStringW& text) {
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.GetString(), text.GetLength(), &size);
    return int(size.cx);
  });
  // The former font goes back before the DC is released, so the tip's font is not left selected in
  // it.
  SelectObject(dc, old);
  ReleaseDC(tip, dc);
  return wrapped;
}

}  // namespace platform
