// Wide and narrow strings of the Win32 side. wchar_t is 16 bits under
// Winelib while glibc's wide-character library (and the standard wide
// string over it) assumes 32 bits, so these classes keep their own buffer
// and lean on Win32 calls only. Part of platform/platform.h.
#pragma once

#include <windows.h>

#include <vector>

namespace platform {

// One argument of Format, captured with its own type and width so that a
// mismatched conversion can never read past what the caller passed.
struct FormatArg {
  enum Kind { None, Int, UInt, WideText, NarrowText, Pointer };
  Kind kind = None;
  int bytes = 0;  // width of an integer argument: 1, 2, 4 or 8
  union {
    long long i;
    unsigned long long u;
    const WCHAR* wide;
    const char* narrow;
    const void* pointer;
  };

  FormatArg() : i(0) {}
  FormatArg(bool v) : kind(Int), bytes(4), i(v ? 1 : 0) {}
  FormatArg(char v) : kind(Int), bytes(1), i(v) {}
  FormatArg(signed char v) : kind(Int), bytes(1), i(v) {}
  FormatArg(unsigned char v) : kind(UInt), bytes(1), u(v) {}
  FormatArg(short v) : kind(Int), bytes(2), i(v) {}
  FormatArg(unsigned short v) : kind(UInt), bytes(2), u(v) {}
  FormatArg(WCHAR v) : kind(UInt), bytes(2), u(static_cast<unsigned short>(v)) {}
  FormatArg(int v) : kind(Int), bytes(4), i(v) {}
  FormatArg(unsigned v) : kind(UInt), bytes(4), u(v) {}
  FormatArg(long v) : kind(Int), bytes(int(sizeof(long))), i(v) {}
  FormatArg(unsigned long v) : kind(UInt), bytes(int(sizeof(long))), u(v) {}
  FormatArg(long long v) : kind(Int), bytes(8), i(v) {}
  FormatArg(unsigned long long v) : kind(UInt), bytes(8), u(v) {}
  FormatArg(const WCHAR* v) : kind(WideText), wide(v) {}
  FormatArg(const char* v) : kind(NarrowText), narrow(v) {}
  FormatArg(const void* v) : kind(Pointer), pointer(v) {}
  FormatArg(decltype(nullptr)) : kind(Pointer), pointer(nullptr) {}
  // Floating point has no conversion here; refuse it rather than truncate.
  FormatArg(double) = delete;
  FormatArg(float) = delete;
};

template <class Ch>
class CStringT {
 public:
  CStringT() : m_buf(1, Ch(0)) {}
  CStringT(const Ch* text);  // null gives the empty string
  CStringT(const Ch* text, int length);  // exactly length units, zeros included
  CStringT(Ch c, int repeat);

  int GetLength() const { return int(m_buf.size()) - 1; }
  bool IsEmpty() const { return m_buf.size() == 1; }
  void Empty();
  // Always zero-terminated, also when the content holds zeros of its own.
  const Ch* GetString() const { return m_buf.data(); }
  operator const Ch*() const { return m_buf.data(); }
  // Outside the string: 0.
  Ch GetAt(int index) const;
  void SetAt(int index, Ch c);

  CStringT& operator=(const Ch* text);
  CStringT& operator+=(const CStringT& other);
  CStringT& operator+=(const Ch* text);
  CStringT& operator+=(Ch c);
  void Append(const Ch* text, int length);
  void AppendChar(Ch c);
  // Insert clamps the index to the string; both answer the new length.
  int Insert(int index, const Ch* text);
  int Delete(int index, int count = 1);

  // Ordinal comparison of code units: <0, 0 or >0.
  int Compare(const Ch* text) const;
  // Wide: ordinal without case (CompareStringOrdinal). Narrow: ordinal with
  // ASCII letters folded; other bytes compare as they are.
  int CompareNoCase(const Ch* text) const;
  bool operator==(const CStringT& o) const { return m_buf == o.m_buf; }
  bool operator!=(const CStringT& o) const { return m_buf != o.m_buf; }
  bool operator==(const Ch* text) const { return Compare(text) == 0; }
  bool operator!=(const Ch* text) const { return Compare(text) != 0; }
  bool operator<(const CStringT& o) const { return Compare(o) < 0; }

  // Index of the first match at or after start, or -1.
  int Find(Ch c, int start = 0) const;
  int Find(const Ch* text, int start = 0) const;
  int ReverseFind(Ch c) const;
  CStringT Left(int count) const;
  CStringT Right(int count) const;
  CStringT Mid(int first, int count = -1) const;  // clamped to the string
  // Replaces every non-overlapping match, left to right; answers the count.
  int Replace(const Ch* oldText, const Ch* newText);
  int Replace(Ch oldChar, Ch newChar);
  // Blank, tab, CR, LF, VT and FF.
  CStringT& Trim();
  CStringT& TrimLeft();
  CStringT& TrimRight();
  // CharLowerBuff / CharUpperBuff (narrow: the ANSI code page's rules).
  CStringT& MakeLower();
  CStringT& MakeUpper();

  // A writable buffer of at least minLength units for Win32 out-parameters;
  // ReleaseBuffer(-1) cuts at the first zero, ReleaseBuffer(n) at n.
  Ch* GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);

  // printf-style: flags - + blank # 0, width and precision (also *), the
  // conversions d i u x X o c s S p and %%. Length modifiers are accepted
  // and ignored: every argument carries its own type. %s prints a text of
  // either kind (the other kind is converted through the ANSI code page)
  // and, for an integer argument, its decimal value; a missing argument
  // prints nothing.
  template <class... A>
  void Format(const Ch* format, const A&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    Empty();
    FormatList(format, list, int(sizeof...(A)));
  }
  template <class... A>
  void AppendFormat(const Ch* format, const A&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg()};
    FormatList(format, list, int(sizeof...(A)));
  }
  void FormatList(const Ch* format, const FormatArg* args, int count);

 private:
  std::vector<Ch> m_buf;  // content followed by one zero
};

using CStringW = CStringT<WCHAR>;
using CStringA = CStringT<char>;

extern template class CStringT<WCHAR>;
extern template class CStringT<char>;

template <class Ch>
CStringT<Ch> operator+(const CStringT<Ch>& a, const CStringT<Ch>& b) {
  CStringT<Ch> r(a);
  r += b;
  return r;
}
template <class Ch>
CStringT<Ch> operator+(const CStringT<Ch>& a, const Ch* b) {
  CStringT<Ch> r(a);
  r += b;
  return r;
}
template <class Ch>
CStringT<Ch> operator+(const Ch* a, const CStringT<Ch>& b) {
  CStringT<Ch> r(a);
  r += b;
  return r;
}

// Code-page conversions. A length of -1 means zero-terminated; text that is
// not valid in the source code page becomes the replacement character (or
// the code page's default character) rather than an error.
CStringW CodePageToWide(UINT codePage, const char* text, int length = -1);
CStringA WideToCodePage(UINT codePage, const WCHAR* text, int length = -1);
inline CStringW Utf8ToWide(const char* text, int length = -1) { return CodePageToWide(CP_UTF8, text, length); }
inline CStringA WideToUtf8(const WCHAR* text, int length = -1) { return WideToCodePage(CP_UTF8, text, length); }
inline CStringW AnsiToWide(const char* text, int length = -1) { return CodePageToWide(CP_ACP, text, length); }
inline CStringA WideToAnsi(const WCHAR* text, int length = -1) { return WideToCodePage(CP_ACP, text, length); }

}  // namespace platform
