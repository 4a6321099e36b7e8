/*
 * Turns XML attribute text into numbers and colours without reporting errors: null or unusable
 * text gives 0. Only the document parse tells its caller of a failure.
 */
#include "skinwin/values.h"

#include <tinyxml.h>

int LqStrToInt(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned arithmetic keeps overflow defined, and lets "-2147483648" come out exactly.
  unsigned value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + unsigned(*p++ - '0');
  return int(negative ? 0u - value : value);
}

DWORD HexToInt(const char* text, int maxDigits) {
  if (!text) return 0;
  DWORD value = 0;
  for (int i = 0; text[i] && (maxDigits < 0 || i < maxDigits); ++i) {
    char c = text[i];
    DWORD digit;
    if (c >= '0' && c <= '9') digit = DWORD(c - '0');
    else if (c >= 'a' && c <= 'f') digit = DWORD(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = DWORD(c - 'A' + 10);
    else return 0;
    // Beyond eight digits the earliest ones are shifted out.
    value = (value << 4) | digit;
  }
  return value;
}

// "12F" gives red 0x12, green 0x0F and blue 0.
COLORREF ParseHexColor(const char* text) {
  if (!text) return 0;
  DWORD channel[3] = {0, 0, 0};
  const char* p = text;
  for (int i = 0; i < 3 && *p; ++i) {
    channel[i] = HexToInt(p, 2);
    p += p[1] ? 2 : 1;  // never past the end of a short text
  }
  return RGB(channel[0], channel[1], channel[2]);
}

BOOL LqParseXml(TiXmlDocument& doc, const char* text) {
  // This TinyXML setting is static, so it also affects later parses elsewhere in the process.
  TiXmlBase::SetCondenseWhiteSpace(false);
  doc.Parse(text ? text : "", nullptr, TIXML_ENCODING_UTF8);
  return !doc.Error();
}
