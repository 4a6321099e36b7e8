// The facts of VBA code the rules are told, read in one pass.
#include "olefile/vba_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sifter::olefile {

namespace {

// The classes of bytes the facts of VBA code look at.
enum ByteClass : uint8_t { kOtherByte, kWordByte, kSpaceByte, kParenByte, kQuoteByte };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 'a'; b <= 'z'; ++b) c[size_t(b)] = c[size_t(b - 'a' + 'A')] = kWordByte;
  for (int b = '0'; b <= '9'; ++b) c[size_t(b)] = kWordByte;
  c['_'] = kWordByte;
  for (unsigned char b : {' ', '\t', '\n', '\r', '\v', '\f'}) c[b] = kSpaceByte;
  c['('] = kParenByte;
  c['"'] = kQuoteByte;
  return c;
}();

bool isLetterByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

VBACodeFacts ReadVBACodeFacts(std::string_view code) {
  VBACodeFacts facts;
  const size_t n = code.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(code[i]); };
  auto cls = [&](size_t i) { return kByteClass[at(i)]; };
  auto isLineEnd = [&](size_t i) { return at(i) == '\r' || at(i) == '\n'; };
  // A line continuation that begins at i: its line end, or 0 when there is
  // none. Spaces it walks over that turn out not to end a line are walked
  // once more as a blank of their own, so no byte is looked at more than
  // twice.
  auto continuationEnd = [&](size_t i) -> size_t {
    if (at(i) != '_' || i == 0 || (at(i - 1) != ' ' && at(i - 1) != '\t')) return 0;
    size_t k = i + 1;
    while (k < n && (at(k) == ' ' || at(k) == '\t')) ++k;
    return (k < n && isLineEnd(k)) ? k : 0;
  };
  // Tokens: a word, a blank, "(" or a quote, or a run of any other bytes
  // (which stops a head or a call as one byte would).
  enum class Kind : uint8_t { None, Word, Blank, Paren, Quote, Other };
  struct Token {
    Kind kind = Kind::None;
    size_t from = 0, size = 0;
    bool lineEnd = false;  // a blank that ends a line (not one a continuation joins)
    bool head = false;     // the word Sub where a statement begins
  };
  auto wordIs = [&](const Token& t, std::string_view w) {
    if (t.kind != Kind::Word || t.size != w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (lowerByte(code[t.from + k]) != w[k]) return false;
    return true;
  };
  auto beginsShell = [&](const Token& t) {
    static constexpr char kShell[] = "shell";
    if (t.kind != Kind::Word || t.size < 5) return false;
    for (size_t k = 0; k < 5; ++k)
      if (lowerByte(code[t.from + k]) != kShell[k]) return false;
    return true;
  };
  auto keepName = [&](const Token& name) {
    facts.SubNames += ' ';
    for (size_t j = name.from; j < name.from + name.size; ++j) facts.SubNames += lowerByte(code[j]);
  };
  // The tokens before the current one, kept in a ring; before(0) is the
  // nearest. Six are enough to see "sub", a blank, a name and a blank
  // before a "(", or before the end of a statement with a blank and Static
  // after the name (Sub AutoOpen Static, as VBA takes it).
  Token ring[8];
  size_t tokens = 0;
  auto before = [&](size_t k) -> const Token& { return ring[(tokens - 1 - k) % std::size(ring)]; };
  bool afterShell = false;  // the word Shell stood last, blanks aside
  // What stood between Shell and the current token: nothing, a blank
  // within the line, or a line end.
  enum class Gap : uint8_t { None, Blank, LineEnd } shellGap = Gap::None;
  // Where statements begin, for a head without a parameter list: at a line
  // start or after ":", past the modifiers of a procedure, and never inside
  // a comment (which a continuation carries on to the next line, as VBA
  // does) or a string.
  bool statement = true, inString = false, inComment = false;
  for (size_t i = 0; i < n;) {
    Token t;
    t.from = i;
    const uint8_t c = cls(i);
    if (c == kSpaceByte || continuationEnd(i) != 0) {
      while (i < n) {
        if (cls(i) == kSpaceByte) {
          t.lineEnd = t.lineEnd || isLineEnd(i);
          ++i;
        } else if (size_t end = continuationEnd(i)) {
          // The continuation's own line end joins the lines.
          i = end + (at(end) == '\r' && end + 1 < n && at(end + 1) == '\n' ? 2 : 1);
        } else {
          break;
        }
      }
      t.kind = Kind::Blank;
    } else if (c == kWordByte) {
      while (i < n && cls(i) == kWordByte) ++i;
      t.kind = Kind::Word;
    } else if (c == kParenByte || c == kQuoteByte) {
      ++i;
      t.kind = c == kParenByte ? Kind::Paren : Kind::Quote;
    } else {
      while (i < n && cls(i) == kOtherByte) ++i;
      t.kind = Kind::Other;
    }
    t.size = i - t.from;

    // A head: "sub", a blank, the name, blanks or none, and "(" (wherever
    // it stands), or the end of the statement (where a statement begins).
    const bool statementEnd =
        (t.kind == Kind::Blank && t.lineEnd) || (t.kind == Kind::Other && (at(t.from) == ':' || at(t.from) == '\''));
    if (t.kind == Kind::Paren || statementEnd) {
      const size_t k = before(0).kind == Kind::Blank ? 1 : 0;
      const Token& name = before(k);
      const Token& gap = before(k + 1);
      if (name.kind == Kind::Word && gap.kind == Kind::Blank) {
        if (t.kind == Kind::Paren) {
          if (wordIs(before(k + 2), "sub")) keepName(name);
        } else if (before(k + 2).head && !gap.lineEnd && !before(0).lineEnd) {
          keepName(name);
        } else if (wordIs(name, "static") && before(k + 2).kind == Kind::Word && before(k + 3).kind == Kind::Blank &&
                   before(k + 4).head && !gap.lineEnd && !before(k + 3).lineEnd && !before(0).lineEnd) {
          keepName(before(k + 2));
        }
      }
    }
    if (afterShell && t.kind == Kind::Blank) {
      shellGap = t.lineEnd ? Gap::LineEnd : Gap::Blank;
    } else if (afterShell) {
      afterShell = false;
      // The argument may also be, in the same line, a name in brackets
      // (Shell [A1]) or a member of a With block's object (Shell .Value:
      // a blank before the ".", which Shell.Run has not).
      const char first = char(at(t.from));
      if (t.kind == Kind::Paren || t.kind == Kind::Quote || (t.kind == Kind::Word && isLetterByte(at(t.from))) ||
          (t.kind == Kind::Other && ((first == '[' && shellGap != Gap::LineEnd) || (first == '.' && shellGap == Gap::Blank))))
        facts.CallsShell = true;
    }
    if (beginsShell(t)) {
      if (t.size == 5) {
        afterShell = true;
        shellGap = Gap::None;
      } else if (isLetterByte(at(t.from + 5))) {
        facts.CallsShell = true;
      }
    }

    switch (t.kind) {
      case Kind::Blank:
        if (t.lineEnd) statement = true, inString = inComment = false;
        break;
      case Kind::Word:
        if (statement && !inString && !inComment) {
          if (wordIs(t, "sub")) {
            t.head = true;
            statement = false;
          } else if (wordIs(t, "rem")) {
            inComment = true;
            statement = false;
          } else {
            statement = wordIs(t, "public") || wordIs(t, "private") || wordIs(t, "friend") || wordIs(t, "static");
          }
        } else {
          statement = false;
        }
        break;
      case Kind::Quote:
        if (!inComment) inString = !inString;
        statement = false;
        break;
      case Kind::Other:
        if (!inString && !inComment) {
          for (size_t j = t.from; j < i && !inComment; ++j) inComment = at(j) == '\'';
          statement = !inComment && at(i - 1) == ':';
        } else {
          statement = false;
        }
        break;
      default:
        statement = false;
    }
    ring[tokens++ % std::size(ring)] = t;
  }
  if (!facts.SubNames.empty()) facts.SubNames += ' ';
  return facts;
}

}  // namespace sifter::olefile
