// The facts of VBA code the rules are told, read in one pass.
#include "olefile/vba_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/common.h"

namespace sifter::olefile {

namespace {

// The classes of bytes the facts of VBA code look at.
enum ByteClass : uint8_t { kOtherByte, kWordByte, kSpaceByte, kParenByte, kQuoteByte };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 'a'; b <= 'z'; ++b) c[size_t(b)] = c[size_t(b - 'a' + 'A')] = kWordByte;
  for (int b = '0'; b <= '9'; ++b) c[size_t(b)] = kWordByte;
  c['_'] = kWordByte;
  // The code is UTF-8: a character of another script is a letter of a
  // name, as VBA takes the letters of its code page (Sub Kästchen1_Layout).
  for (int b = 0x80; b <= 0xFF; ++b) c[size_t(b)] = kWordByte;
  for (unsigned char b : {' ', '\t', '\n', '\r', '\v', '\f'}) c[b] = kSpaceByte;
  c['('] = kParenByte;
  c['"'] = kQuoteByte;
  return c;
}();

bool isLetterByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A set of the names of one text, each held as its place in the text (the
// text may grow between insertions), looked up by the keyed hash of names
// in a table of its own: a source may declare hundreds of thousands of
// procedures, each a name of its writer's choosing, and a node allocated a
// name would cost more than reading it.
class NameSpans {
 public:
  // Whether text[from, from + size) is a name not held before; it is held
  // from now on.
  bool insert(std::string_view text, size_t from, size_t size) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::string_view name = text.substr(from, size);
    const uint64_t hash = common::HashName(name) | 1;  // 0 marks an empty slot
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Span& s = slots_[i];
      if (s.hash == 0) {
        s = {hash, from, size};
        ++used_;
        return true;
      }
      if (s.hash == hash && text.substr(s.from, s.size) == name) return false;
    }
  }
  // Whether a name (from any text) is held; `text` is the set's own.
  bool contains(std::string_view text, std::string_view name) const {
    if (slots_.empty()) return false;
    const uint64_t hash = common::HashName(name) | 1;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Span& s = slots_[i];
      if (s.hash == 0) return false;
      if (s.hash == hash && text.substr(s.from, s.size) == name) return true;
    }
  }

 private:
  struct Span {
    uint64_t hash = 0;
    size_t from = 0, size = 0;
  };
  void grow() {
    std::vector<Span> old(std::max<size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Span& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].hash != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Span> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

// Calls take for each name of a text of names between spaces.
template <class Take>
void eachName(std::string_view names, Take&& take) {
  for (size_t at = 0; at < names.size();) {
    const size_t from = names.find_first_not_of(' ', at);
    if (from == std::string_view::npos) break;
    size_t to = names.find(' ', from);
    if (to == std::string_view::npos) to = names.size();
    take(from, to - from);
    at = to;
  }
}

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
      if (common::FoldASCII(code[t.from + k]) != w[k]) return false;
    return true;
  };
  auto beginsShell = [&](const Token& t) {
    static constexpr char kShell[] = "shell";
    if (t.kind != Kind::Word || t.size < 5) return false;
    for (size_t k = 0; k < 5; ++k)
      if (common::FoldASCII(code[t.from + k]) != kShell[k]) return false;
    return true;
  };
  // VBA's identifiers are one whatever the case of their letters, those of
  // other scripts too (Sub KÄSTCHEN1_Layout handles Kästchen1's event).
  // The rules ask of the names whether one is there, each condition at a
  // cost of the whole text: what they are told stays within its bound.
  auto keepName = [&](const Token& name) {
    if (facts.SubNamesCut) return;
    const size_t before = facts.SubNames.size();
    facts.SubNames += ' ';
    common::AppendFoldedCase(facts.SubNames, code.substr(name.from, name.size));
    // Room for the space that ends the last name.
    if (facts.SubNames.size() + 1 > kMaxSubNamesBytes) {
      facts.SubNames.resize(before);
      facts.SubNamesCut = true;
    }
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
  // Where a CreateObject or GetObject call stands in what comes before
  // its class: after the name, after its "(", inside a string that is the
  // class, or after that string. A class that is one string literal (then
  // ")", "," or the line's end) is a class the code names; anything else
  // (&, Chr, StrReverse, a variable) is one the code makes.
  enum class ObjectCall : uint8_t { None, Name, Open, Literal, AfterLiteral } objectCall = ObjectCall::None;
  // GetObject's class is its second argument when its first is left out:
  // GetObject(, "Excel.Application").
  bool getObject = false;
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

    if (objectCall != ObjectCall::None) {
      const bool withinLine = t.kind == Kind::Blank && !t.lineEnd;
      const char first = char(at(t.from));
      switch (objectCall) {
        case ObjectCall::Name:
          if (withinLine) break;
          objectCall = t.kind == Kind::Paren ? ObjectCall::Open : t.kind == Kind::Quote ? ObjectCall::Literal : ObjectCall::None;
          // CreateObject progId, called as a statement.
          if (t.kind == Kind::Word) facts.CreatesObjectByName = true;
          break;
        case ObjectCall::Open:
          if (withinLine || (getObject && t.kind == Kind::Other && t.size == 1 && first == ',')) break;
          if (t.kind == Kind::Quote) {
            objectCall = ObjectCall::Literal;
            break;
          }
          if (t.kind == Kind::Word || t.kind == Kind::Paren || (t.kind == Kind::Other && first != ')'))
            facts.CreatesObjectByName = true;
          objectCall = ObjectCall::None;
          break;
        case ObjectCall::Literal:
          if (t.kind == Kind::Quote) objectCall = ObjectCall::AfterLiteral;
          else if (t.kind == Kind::Blank && t.lineEnd) objectCall = ObjectCall::None;
          break;
        case ObjectCall::AfterLiteral:
          if (withinLine) break;
          // A doubled quote goes on with the string.
          if (t.kind == Kind::Quote) {
            objectCall = ObjectCall::Literal;
            break;
          }
          if (t.kind == Kind::Other && first != ')' && first != ',') facts.CreatesObjectByName = true;
          objectCall = ObjectCall::None;
          break;
        default:
          break;
      }
    }
    if (t.kind == Kind::Word && !inString && !inComment) {
      if (wordIs(t, "createobject") || wordIs(t, "getobject")) {
        objectCall = ObjectCall::Name;
        getObject = at(t.from) == 'g' || at(t.from) == 'G';
      } else if (wordIs(t, "binary") && before(0).kind == Kind::Blank && !before(0).lineEnd && wordIs(before(1), "for")) {
        facts.BinaryFile = true;
      } else if (statement && wordIs(t, "put")) {
        facts.BinaryFile = true;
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

std::string ReadControlEvents(std::string_view subNames, std::string_view controlNames) {
  NameSpans controls;
  // Only a name whose part before its last "_" is as long as a control's
  // name can be one of its events.
  std::vector<bool> lengths;
  eachName(controlNames, [&](size_t from, size_t size) {
    controls.insert(controlNames, from, size);
    if (size >= lengths.size()) lengths.resize(size + 1);
    lengths[size] = true;
  });
  std::string events;
  if (lengths.empty()) return events;
  NameSpans seen;
  eachName(subNames, [&](size_t from, size_t size) {
    const std::string_view name = subNames.substr(from, size);
    // An event's name has no "_"; a control's may.
    const size_t cut = name.rfind('_');
    if (cut == std::string_view::npos || cut == 0 || cut + 1 == name.size()) return;
    if (cut >= lengths.size() || !lengths[cut] || !controls.contains(controlNames, name.substr(0, cut))) return;
    // The event, once.
    const size_t before = events.size();
    events += ' ';
    events.append(name.substr(cut + 1));
    if (!seen.insert(events, before + 1, events.size() - before - 1)) events.resize(before);
  });
  if (!events.empty()) events += ' ';
  return events;
}

}  // namespace sifter::olefile
