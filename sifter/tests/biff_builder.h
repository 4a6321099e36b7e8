// BIFF8 records built one by one, for tests that need workbook streams no
// writer makes (macro sheets, names, damaged records).
#pragma once

#include <string>

#include "common/common.h"

namespace sifter::testing::biff {

using common::Bytes;

inline Bytes rec(uint16_t num, const Bytes& body) {
  Bytes r(4);
  common::PutLE16(r.data(), num);
  common::PutLE16(r.data() + 2, uint16_t(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

inline Bytes bof(uint16_t sub) {
  Bytes b(16, 0);
  common::PutLE16(b.data(), 0x0600);
  common::PutLE16(b.data() + 2, sub);
  return rec(0x0809, b);
}

inline Bytes boundsheet(uint32_t pos, uint8_t type, const std::string& name, uint8_t len = 0) {
  Bytes b(8);
  common::PutLE32(b.data(), pos);
  b[4] = 0;
  b[5] = type;
  b[6] = len ? len : uint8_t(name.size());
  b[7] = 0;
  b.insert(b.end(), name.begin(), name.end());
  return rec(0x0085, b);
}

inline Bytes label(uint16_t flags, uint16_t itab, const std::string& name, int builtin = -1) {
  Bytes b(15, 0);
  common::PutLE16(b.data(), uint16_t(flags | (builtin >= 0 ? 0x20 : 0)));
  b[3] = uint8_t(builtin >= 0 ? 1 : name.size());
  common::PutLE16(b.data() + 8, itab);
  if (builtin >= 0) b.push_back(uint8_t(builtin));
  else b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), {0x3A, 0x00, 0x00});  // a little formula
  return rec(0x0018, b);
}

inline Bytes formula(uint8_t fill) { return rec(0x0006, Bytes(26, fill)); }
inline Bytes eof() { return rec(0x000A, {}); }

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A FORMULA record with the given parsed-expression tokens.
inline Bytes formulaTokens(const Bytes& rgce) {
  Bytes b(20, 0);
  common::PutLE16(b.data() + 18, uint16_t(rgce.size()));
  b.insert(b.end(), rgce.begin(), rgce.end());
  return rec(0x0006, b);
}

// A string token followed by a call of a variable-argument function:
// =FUNC("text").
inline Bytes callWithText(uint16_t function, const std::string& text) {
  Bytes t = {0x17, uint8_t(text.size()), 0x00};  // ptgStr, 8-bit characters
  t.insert(t.end(), text.begin(), text.end());
  t.insert(t.end(), {0x42, 0x01, uint8_t(function), uint8_t(function >> 8)});  // ptgFuncVar, one argument
  return t;
}

// Globals with the sheet "Macro1" (of `macroType`) and the worksheet
// "Sheet1", an Auto_Open name; then the two substreams, the macro sheet
// holding `formulas`.
inline Bytes MacroWorkbook(const std::vector<Bytes>& formulas, uint8_t macroType = 1) {
  auto globals = [&](uint32_t m, uint32_t s) {
    Bytes g = bof(0x0005);
    append(g, boundsheet(m, macroType, "Macro1"));
    append(g, boundsheet(s, 0, "Sheet1"));
    append(g, label(0, 0, "", 1));
    append(g, eof());
    return g;
  };
  Bytes macro = bof(macroType == 1 ? 0x0040 : 0x0010);
  for (const Bytes& f : formulas) append(macro, f);
  append(macro, eof());
  Bytes sheet = bof(0x0010);
  append(sheet, eof());
  const uint32_t m = uint32_t(globals(0, 0).size());
  Bytes out = globals(m, m + uint32_t(macro.size()));
  append(out, macro);
  append(out, sheet);
  return out;
}

}  // namespace sifter::testing::biff
