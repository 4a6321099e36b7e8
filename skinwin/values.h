// How the framework reads the values of its XML: decimal integers, hex
// flags and colours, and the parse of a UTF-8 text into a document. Part of
// skinwin/skinwin.h.
#pragma once

#include <windows.h>

class TiXmlDocument;

// No colour: the object or style leaves the colour to someone else.
constexpr COLORREF LqNoColor = COLORREF(0xFFFFFFFF);

// Optional leading blanks and sign, then decimal digits up to the first
// other character; 0 when there are none (the platform's StrToIntA rule).
// Overflow wraps as 32-bit arithmetic does.
int LqStrToInt(const char* text);

// Hex digits (0-9, a-f, A-F), at most maxDigits of them when maxDigits is
// not negative; any other character among them makes the whole value 0.
DWORD HexToInt(const char* text, int maxDigits = -1);

// Six hex digits, two per channel, red first, no "#": a pair with any other
// character counts 0. A text cut short uses the digits present for the pair
// it ends in and 0 for the pairs after it.
COLORREF ParseHexColor(const char* text);

// Parses UTF-8 text as one document. White space inside texts is kept as
// written (the program's texts rely on double blanks and on blanks at their
// ends). FALSE when the text does not parse.
BOOL LqParseXml(TiXmlDocument& doc, const char* text);
