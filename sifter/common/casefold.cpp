// Case folding of names beyond ASCII, from a table of Unicode's simple case
// folding (CaseFolding.txt, statuses C and S, Unicode 14) for the blocks
// the engine folds (common.h: FoldCase).
#include <algorithm>
#include <iterator>

#include "common/common.h"

namespace sifter::common {

namespace {

// The code points first, first + step, ... up to last fold to themselves
// plus delta.
struct FoldRun {
  uint32_t first, last;
  // With step 2 only every other code point folds: in {0x0100, 0x012E, 2, 1}, 0x0100 becomes
  // 0x0101 and 0x0101 stays as it is.
  uint8_t step;
  // Signed, because some folds go down: 0x0178 - 121 = 0x00FF.
  int16_t delta;
};
// The runs must stay sorted by first and must not overlap, since FoldCodePoint finds the one
// candidate run by binary search.
constexpr FoldRun kFoldRuns[] = {
    {0x00B5, 0x00B5, 1, 775},    {0x00C0, 0x00D6, 1, 32},    {0x00D8, 0x00DE, 1, 32},    {0x0100, 0x012E, 2, 1},
    {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},     {0x014A, 0x0176, 2, 1},     {0x0178, 0x0178, 1, -121},
    {0x0179, 0x017D, 2, 1},      {0x0181, 0x0181, 1, 210},   {0x0182, 0x0184, 2, 1},     {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},   {0x018B, 0x018B, 1, 1},     {0x018E, 0x018E, 1, 79},
    {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},   {0x0191, 0x0191, 1, 1},     {0x0193, 0x0193, 1, 205},
    {0x0194, 0x0194, 1, 207},    {0x0196, 0x0196, 1, 211},   {0x0197, 0x0197, 1, 209},   {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},   {0x019F, 0x019F, 1, 214},   {0x01A0, 0x01A4, 2, 1},
    {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},     {0x01A9, 0x01A9, 1, 218},   {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 1, 218},    {0x01AF, 0x01AF, 1, 1},     {0x01B1, 0x01B2, 1, 217},   {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},     {0x01BC, 0x01BC, 1, 1},     {0x01C4, 0x01C4, 1, 2},
    {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},     {0x01C8, 0x01C8, 1, 1},     {0x01CA, 0x01CA, 1, 2},
    {0x01CB, 0x01DB, 2, 1},      {0x01DE, 0x01EE, 2, 1},     {0x01F1, 0x01F1, 1, 2},     {0x01F2, 0x01F4, 2, 1},
    {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},   {0x01F8, 0x021E, 2, 1},     {0x0220, 0x0220, 1, -130},
    {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795}, {0x023B, 0x023B, 1, 1},     {0x023D, 0x023D, 1, -163},
    {0x023E, 0x023E, 1, 10792},  {0x0241, 0x0241, 1, 1},     {0x0243, 0x0243, 1, -195},  {0x0244, 0x0244, 1, 69},
    {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},     {0x0370, 0x0372, 2, 1},     {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 1, 116},    {0x0386, 0x0386, 1, 38},    {0x0388, 0x038A, 1, 37},    {0x038C, 0x038C, 1, 64},
    {0x038E, 0x038F, 1, 63},     {0x0391, 0x03A1, 1, 32},    {0x03A3, 0x03AB, 1, 32},    {0x03C2, 0x03C2, 1, 1},
    {0x03CF, 0x03CF, 1, 8},      {0x03D0, 0x03D0, 1, -30},   {0x03D1, 0x03D1, 1, -25},   {0x03D5, 0x03D5, 1, -15},
    {0x03D6, 0x03D6, 1, -22},    {0x03D8, 0x03EE, 2, 1},     {0x03F0, 0x03F0, 1, -54},   {0x03F1, 0x03F1, 1, -48},
    {0x03F4, 0x03F4, 1, -60},    {0x03F5, 0x03F5, 1, -64},   {0x03F7, 0x03F7, 1, 1},     {0x03F9, 0x03F9, 1, -7},
    {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, 1, -130},  {0x0400, 0x040F, 1, 80},    {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},      {0x048A, 0x04BE, 2, 1},     {0x04C0, 0x04C0, 1, 15},    {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},    {0x1E00, 0x1E94, 2, 1},     {0x1E9B, 0x1E9B, 1, -58},
    {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},     {0x1F08, 0x1F0F, 1, -8},    {0x1F18, 0x1F1D, 1, -8},
    {0x1F28, 0x1F2F, 1, -8},     {0x1F38, 0x1F3F, 1, -8},    {0x1F48, 0x1F4D, 1, -8},    {0x1F59, 0x1F5F, 2, -8},
    {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},    {0x1F98, 0x1F9F, 1, -8},    {0x1FA8, 0x1FAF, 1, -8},
    {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},   {0x1FBC, 0x1FBC, 1, -9},    {0x1FBE, 0x1FBE, 1, -7173},
    {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},    {0x1FD8, 0x1FD9, 1, -8},    {0x1FDA, 0x1FDB, 1, -100},
    {0x1FE8, 0x1FE9, 1, -8},     {0x1FEA, 0x1FEB, 1, -112},  {0x1FEC, 0x1FEC, 1, -7},    {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},    {0xFF21, 0xFF3A, 1, 32},
};

}  // namespace

// Folds one code point to exactly one other, or returns it unchanged when no run covers it. For
// 0x00D7 the search stops at the run from 0x00D8, steps back to 0x00C0 to 0x00D6, and finds the
// value past that run's last.
uint32_t FoldCodePoint(uint32_t cp) {
  // The table begins at 0x00B5, so ASCII letters have to be folded here.
  if (cp < 0x80) return uint32_t(uint8_t(FoldASCII(char(cp))));
  // Finds the first run that starts after cp; the run before it is the only one that can hold cp.
  const FoldRun* run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), cp,
                                        [](uint32_t c, const FoldRun& r) { return c < r.first; });
  // Nothing lies before the first run, so stepping back from it would leave the table; this is the
  // case for 0x80 to 0xB4.
  if (run == std::begin(kFoldRuns)) return cp;
  --run;
  if (cp > run->last || (cp - run->first) % run->step != 0) return cp;
  // Added as signed 64-bit values so that a negative delta subtracts: 0x1E9E - 7615 = 0x00DF.
  return uint32_t(int64_t(cp) + run->delta);
}

// Adds to what out already holds, without clearing it. The text need not be valid UTF-8.
void AppendFoldedCase(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    if (uint8_t(c) < 0x80) {
      out += FoldASCII(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = DecodeUTF8(utf8, i, &cp);
    // A byte that begins no valid character is copied as it is, not replaced by U+FFFD, so names
    // that differ only in such bytes stay different. Moving on by one byte keeps the loop going
    // and lets the next byte be read on its own.
    if (n == 0) {
      out += c;
      ++i;
      continue;
    }
    const uint32_t folded = FoldCodePoint(cp);
    if (folded == cp) out.append(utf8.substr(i, n));
    else AppendUTF8(out, folded);
    // n is the length in the source, which the folded form need not share: 0x1E9E takes three
    // bytes and its fold 0x00DF two.
    i += n;
  }
}

// A byte test only: an empty name passes, as does one that starts with a digit, and bytes from
// 0x80 up pass without being decoded.
bool MayBeVBAName(std::string_view utf8) {
  return std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || uint8_t(c) >= 0x80;
  });
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  // A first size, not a bound: 0x023A takes two bytes but folds to 0x2C65, which takes three, and
  // the string then grows.
  out.reserve(utf8.size());
  AppendFoldedCase(out, utf8);
  return out;
}

}  // namespace sifter::common
