// Text helpers: find-and-replace, case, random names, the auto-run name test,
// the facts the VBA and AutoLISP rules are told, and number parsing.
#include <algorithm>
#include <array>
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
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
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

namespace {

// What AutoLISP takes between two items of a form, as an automaton over
// the bytes: blanks, and comments (";|" to "|;", ";" to the line end).
// Its states: taking blanks (the lead's next item may begin here), after
// a ";" taken as a blank, in an inline comment, after a "|" in one, and in
// a line comment. A set of them stands for any number of leads: leads in
// one state at one byte go on alike.
enum LeadState : uint8_t { kLeadBlanks = 1, kLeadSemicolon = 2, kLeadInline = 4, kLeadBar = 8, kLeadLine = 16 };
// Beside them, a lead that is yet to begin (at a byte held beside the set).
constexpr uint8_t kLeadLater = 32;
enum LeadClass : uint8_t { kClassBlank, kClassLineEnd, kClassSemicolon, kClassBar, kClassOther };
constexpr std::array<uint8_t, 256> kLeadClass = [] {
  std::array<uint8_t, 256> c{};
  c.fill(kClassOther);
  for (unsigned char b : {' ', '\t', '\r', '\v', '\f'}) c[b] = kClassBlank;
  c['\n'] = kClassLineEnd;
  c[';'] = kClassSemicolon;
  c['|'] = kClassBar;
  return c;
}();
// One byte of a set of leads: the states after it; whether a blank or a
// comment ended with it (the lead goes on after it); whether it is the
// first byte of the item after a lead.
struct LeadMove {
  uint8_t next = 0;
  bool ended = false, item = false;
};
constexpr std::array<std::array<LeadMove, 5>, 32> kLeadMoves = [] {
  std::array<std::array<LeadMove, 5>, 32> t{};
  for (int set = 0; set < 32; ++set) {
    for (int c = 0; c < 5; ++c) {
      LeadMove& m = t[size_t(set)][size_t(c)];
      auto to = [&](uint8_t state, bool ended = false) {
        m.next |= state;
        m.ended = m.ended || ended;
      };
      if (set & kLeadBlanks) {
        if (c == kClassBlank || c == kClassLineEnd) to(kLeadBlanks, true);
        else if (c == kClassSemicolon) to(kLeadSemicolon);
        else m.item = true;
      }
      // ";|" opens an inline comment; any other ";" a line comment, which
      // may end at once.
      if (set & kLeadSemicolon) {
        if (c == kClassBar) to(kLeadInline);
        else if (c == kClassLineEnd) to(kLeadBlanks, true);
        else to(kLeadLine);
      }
      if (set & kLeadInline) to(c == kClassBar ? kLeadBar : kLeadInline);
      if (set & kLeadBar) {
        if (c == kClassSemicolon) to(kLeadBlanks, true);
        else to(c == kClassBar ? kLeadBar : kLeadInline);
      }
      if (set & kLeadLine) {
        if (c == kClassLineEnd) to(kLeadBlanks, true);
        else to(kLeadLine);
      }
    }
  }
  return t;
}();

// An argument of a form, walked a byte at a time from its first byte: a
// string to its closing quote, a form to the ")" that closes it (past the
// strings and comments in it, whose parentheses count for nothing), or a
// symbol to its end; a quote before a form or a symbol ('(...), 'x), and
// blanks after it, are part of it.
class LispArgument {
 public:
  enum Step : uint8_t { kGoesOn, kEndedBefore, kEndedWith };
  bool active() const { return state_ != kDone; }
  bool inComment() const { return state_ >= kSemicolon; }
  void stop() { state_ = kDone; }
  // Begins at the argument's first byte; a ")" there is no argument: the
  // form ends.
  Step begin(char c) {
    depth_ = 0;
    state_ = kQuoted;
    return step(c);
  }
  // Walks the next byte: whether the argument goes on, ended before it (a
  // symbol's end) or ended with it (a closing quote or parenthesis). Most
  // bytes change nothing in most states: those are passed at once.
  Step step(char c) {
    if (kPlain[static_cast<unsigned char>(c)] && ((1u << state_) & kStill) != 0) return kGoesOn;
    return move(c);
  }

 private:
  enum State : uint8_t {
    kDone, kQuoted, kSymbol, kString, kStringEscape, kForm, kFormString, kFormEscape,
    // in a comment of a form: after ";", in ";| |;" or after a "|" there, to the line end
    kSemicolon, kInline, kBar, kLine
  };
  // The states that a byte other than a blank, a quote, ";", a parenthesis,
  // a backslash or "|" leaves as they are.
  static constexpr unsigned kStill =
      1u << kSymbol | 1u << kString | 1u << kForm | 1u << kFormString | 1u << kInline | 1u << kLine;
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    plain.fill(true);
    for (unsigned char b : {' ', '\t', '\n', '\r', '\v', '\f', '"', '\'', ';', '(', ')', '\\', '|'}) plain[b] = false;
    return plain;
  }();
  Step move(char c) {
    switch (state_) {
      case kQuoted:
        if (c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return kGoesOn;
        if (c == ')' || c == ';') return end(kEndedBefore);
        state_ = c == '"' ? kString : c == '(' ? kForm : kSymbol;
        depth_ = c == '(' ? 1 : 0;
        return kGoesOn;
      case kSymbol:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' || c == ';' ||
            c == '(' || c == ')')
          return end(kEndedBefore);
        return kGoesOn;
      case kString:
      case kFormString:
        if (c == '\\') state_ = state_ == kString ? kStringEscape : kFormEscape;
        else if (c == '"') return state_ == kString ? end(kEndedWith) : (state_ = kForm, kGoesOn);
        return kGoesOn;
      case kStringEscape:
        state_ = kString;
        return kGoesOn;
      case kFormEscape:
        state_ = kFormString;
        return kGoesOn;
      case kForm:
        if (c == '"') state_ = kFormString;
        else if (c == ';') state_ = kSemicolon;
        else if (c == '(') ++depth_;
        else if (c == ')' && --depth_ == 0) return end(kEndedWith);
        return kGoesOn;
      case kSemicolon:
        state_ = c == '|' ? kInline : c == '\n' ? kForm : kLine;
        return kGoesOn;
      case kInline:
        if (c == '|') state_ = kBar;
        return kGoesOn;
      case kBar:
        state_ = c == ';' ? kForm : c == '|' ? kBar : kInline;
        return kGoesOn;
      case kLine:
        if (c == '\n') state_ = kForm;
        return kGoesOn;
      default:
        return kGoesOn;
    }
  }
  Step end(Step how) {
    state_ = kDone;
    return how;
  }
  uint8_t state_ = kDone;
  size_t depth_ = 0;
};

}  // namespace

AutoLispFacts ReadAutoLispFacts(std::string_view text) {
  AutoLispFacts facts;
  constexpr size_t kMaxGap = 200;
  constexpr size_t kNone = size_t(-1);
  const size_t n = text.size();
  auto isBlank = [&](size_t i) {
    if (i >= n) return false;
    const char c = text[i];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // AutoLISP ends a symbol at a blank, and also where a string, a comment
  // or a form begins: (open"acad.lsp""w") is (open "acad.lsp" "w").
  auto endsSymbol = [&](size_t i) {
    return isBlank(i) || (i < n && (text[i] == '"' || text[i] == ';' || text[i] == '('));
  };
  // The lower-case word `w` at i, in any case.
  auto wordAt = [&](size_t i, std::string_view w) {
    if (i > n || n - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (lowerByte(text[i + k]) != w[k]) return false;
    return true;
  };
  // What stands between "(" and the name of its form, and between open,
  // vl-file-copy or findfile and its first argument, taken up byte by byte
  // by the main loop, so that no byte is looked at again for them: the
  // states of the leads of each kind (a "(" or an "(open " in a comment,
  // or in a string, starts a lead of its own and ends none), and where the
  // one that is yet to begin begins (one at a time: the bytes before it
  // leave no room for another).
  struct Leads {
    uint8_t states = 0;
    size_t from = 0;
    void startAt(size_t at) { states |= kLeadLater, from = at; }
  };
  // The move, read in the table where it stands (a copy of it, written and
  // read again in parts, cost the loop more than the rest of a step).
  auto step = [&](Leads& l, size_t i) -> const LeadMove& {
    static constexpr LeadMove kNoMove{};
    if ((l.states & kLeadLater) && l.from == i) l.states = uint8_t((l.states & ~kLeadLater) | kLeadBlanks);
    const uint8_t now = l.states & 31;
    if (now == 0) return kNoMove;
    const LeadMove& m = kLeadMoves[now][kLeadClass[static_cast<unsigned char>(text[i])]];
    l.states = uint8_t((l.states & kLeadLater) | m.next);
    return m;
  };
  // Where the text after the last open form, and after the last
  // vl-file-copy, begins on its line: after the symbol, and after each
  // blank or comment before its first argument (the last one leaves the
  // shortest gap to any name after it).
  size_t openEnd = kNone, copyEnd = kNone;
  Leads formLeads, openLeads, copyLeads, findLeads;
  // The first argument of the last open form, and the first and then the
  // second of the last vl-file-copy form (its source and its target), as
  // they are walked: a startup file's name in one counts on every line of
  // it but in its comments, so that no line end inside the argument hides
  // it ((open (strcat dir<LF> "acaddoc.lsp") "w")), and a target on a line
  // of its own counts as its source does ((vl-file-copy me<LF> "acad.lsp")).
  // Whether a line end stood between where the text after the form began
  // and the argument walked: the text goes on only inside it.
  LispArgument openArg, copyArg;
  bool openCrossed = false, copyCrossed = false;
  // Which argument of vl-file-copy the lead or walk is before or in: 1 or
  // 2, or 0 when vl-file-copy is not a form's name (a comment that names
  // it) or its arguments are over.
  int copyArgument = 0;
  size_t copyFormAt = kNone;
  auto near = [&](size_t end, size_t i) { return end != kNone && i >= end && i - end <= kMaxGap; };
  // The name of a form at i.
  auto formAt = [&](size_t i) {
    if (i >= n) return;
    const char c = lowerByte(text[i]);
    if (c == 'o' && wordAt(i, "open") && endsSymbol(i + 4)) {
      openEnd = i + 4;
      openLeads.startAt(i + 4);
      facts.OpensFile = true;
      openArg.stop();
      openCrossed = false;
    } else if (c == 'v' && wordAt(i, "vl-file-copy") && endsSymbol(i + 12)) {
      copyFormAt = i;
    } else if ((c == 'w' && wordAt(i, "write-line")) || (c == 'p' && wordAt(i, "princ") && endsSymbol(i + 5))) {
      facts.WritesText = true;
    }
  };
  // The text as AutoLISP reads a string, a character at a time: a
  // backslash and one to three octal digits, a backslash and n, r, t or e,
  // a backslash and any other byte (that byte: \\, \"), or one byte. A
  // window may begin inside a string and a comment may hold a quote, so
  // the characters are read everywhere alike; outside strings they are
  // the bytes themselves but where a backslash stands, and the forms and
  // their leads are read from the bytes. The loop notes where the last
  // escape it passed ends, so that it knows which bytes begin a character
  // (a digit of \141 or the quote of \" begins none); it reads the
  // characters from those that may begin a name or a mode.
  size_t escapeEnd = 0;
  // The character at i in lower case, and where the next one begins. An
  // octal code above 0377, or of a quote (which ends no string and begins
  // no mode), is 0, which no name or mode holds.
  auto charAt = [&](size_t i, size_t& next) -> uint8_t {
    const char b = text[i];
    if (b != '\\' || i + 1 == n) {
      next = i + 1;
      return static_cast<unsigned char>(lowerByte(b));
    }
    const char e = text[i + 1];
    if (e < '0' || e > '7') {
      next = i + 2;
      return e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'e' ? 0x1B : static_cast<unsigned char>(lowerByte(e));
    }
    unsigned code = 0;
    size_t k = i + 1;
    for (; k < i + 4 && k < n && text[k] >= '0' && text[k] <= '7'; ++k) code = code * 8 + unsigned(text[k] - '0');
    next = k;
    return code > 0xFF || code == '"' ? 0 : static_cast<unsigned char>(lowerByte(char(code)));
  };
  // Where the characters from i, spelling the lower-case word w, end, or
  // kNone.
  auto spelt = [&](size_t i, std::string_view w) -> size_t {
    for (const char x : w) {
      size_t next = 0;
      if (i >= n || charAt(i, next) != static_cast<unsigned char>(x)) return kNone;
      i = next;
    }
    return i;
  };
  // Where the startup file's name whose first character is at i ends, or
  // kNone: at most 11 characters read, so at most 44 bytes.
  auto startupNameAt = [&](size_t i) -> size_t {
    size_t k = spelt(i, "acad");
    if (k == kNone) return kNone;
    if (const size_t doc = spelt(k, "doc"); doc != kNone) k = doc;
    if ((k = spelt(k, ".")) == kNone) return kNone;
    for (const std::string_view extension : {"lsp", "fas", "mnl"})
      if (const size_t end = spelt(k, extension); end != kNone) return end;
    return kNone;
  };
  // A string's end at i: a quote that begins a character.
  auto quoteAt = [&](size_t i) { return i < n && text[i] == '"'; };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') {
      // Inside an argument the text after the form goes on.
      if (openEnd != kNone && i >= openEnd) {
        if (openArg.active()) openCrossed = true;
        else openEnd = kNone;
      }
      if (copyEnd != kNone && i >= copyEnd) {
        if (copyArg.active()) copyCrossed = true;
        else copyEnd = kNone;
      }
    }
    // An argument that ends with a line end inside it leaves no text after
    // its form; after vl-file-copy's source, the lead before its target.
    if (openArg.active() && openArg.step(c) != LispArgument::kGoesOn && openCrossed) openEnd = kNone;
    if (copyArg.active()) {
      if (const LispArgument::Step s = copyArg.step(c); s != LispArgument::kGoesOn) {
        if (copyCrossed) copyEnd = kNone;
        if (copyArgument == 1) {
          copyArgument = 2;
          copyLeads.startAt(s == LispArgument::kEndedBefore ? i : i + 1);
        } else {
          copyArgument = 0;
        }
      }
    }
    if ((formLeads.states | openLeads.states | copyLeads.states | findLeads.states) != 0) {
      if (formLeads.states && step(formLeads, i).item) formAt(i);
      if (openLeads.states) {
        const LeadMove& m = step(openLeads, i);
        if (m.ended) openEnd = i + 1, openCrossed = false;
        if (m.item) {
          openCrossed = false;
          openArg.begin(c);
        }
      }
      if (copyLeads.states) {
        const LeadMove& m = step(copyLeads, i);
        if (m.ended) copyEnd = i + 1, copyCrossed = false;
        // A ")" instead of an argument ends the form.
        if (m.item && copyArgument != 0) {
          copyCrossed = false;
          if (copyArg.begin(c) != LispArgument::kGoesOn) copyArgument = 0;
        }
      }
      // findfile's argument a string that is a startup file's name.
      if (findLeads.states && step(findLeads, i).item && c == '"' && i >= escapeEnd) {
        if (quoteAt(startupNameAt(i + 1))) facts.FindsStartupFile = true;
      }
    }
    if (c == '(') {
      // The blanks skipped here are walked once more by the loop, and by no
      // other "(": no byte is looked at more than twice. A comment after
      // them is walked by a lead.
      size_t j = i + 1;
      while (isBlank(j)) ++j;
      if (j < n && text[j] == ';') formLeads.startAt(j);
      else formAt(j);
    } else if (c == 'v' || c == 'V') {
      if (wordAt(i, "vl-file-copy") && endsSymbol(i + 12)) {
        copyEnd = i + 12;
        copyLeads.startAt(i + 12);
        copyArg.stop();
        copyCrossed = false;
        copyArgument = copyFormAt == i ? 1 : 0;
      }
    } else if (c == 'f' || c == 'F') {
      if (wordAt(i, "findfile") && endsSymbol(i + 8)) findLeads.startAt(i + 8);
    } else if ((c == 'a' || c == 'A' || c == '"' || c == '\\') && i >= escapeEnd) {
      // A character that may begin a startup file's name (a, plain or an
      // escape) or a mode (a quote, plain or escaped); a backslash that
      // begins a character begins an escape.
      size_t next = i + 1;
      const uint8_t ch = c == '\\' ? charAt(i, next) : static_cast<unsigned char>(lowerByte(c));
      escapeEnd = next;
      if (ch == 'a') {
        const size_t end = startupNameAt(i);
        if (end == kNone) continue;
        if (quoteAt(end)) facts.NamesStartupFile = true;
        if (near(openEnd, i) && (!openCrossed || !openArg.inComment())) facts.OpensStartupFile = true;
        if (near(copyEnd, i) && (!copyCrossed || !copyArg.inComment())) facts.CopiesStartupFile = true;
      } else if (ch == '"') {
        // Then w or a and a string's end. An escaped quote counts too, as
        // in the bytes "w" that the rules looked for before.
        size_t end = next;
        const uint8_t mode = next < n ? charAt(next, end) : 0;
        if ((mode == 'w' || mode == 'a') && quoteAt(end)) facts.NamesWriteMode = true;
      }
    }
  }
  return facts;
}

RtfFacts ReadRtfFacts(std::string_view document) {
  RtfFacts facts;
  const size_t n = document.size();
  constexpr size_t kNone = size_t(-1);
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The depth of groups, the depth of the group that holds the object's
  // data (kNone outside one), and of an ignorable group inside it that is
  // being passed over.
  size_t depth = 0, dataDepth = kNone, skipDepth = kNone;
  // Whether the last byte opened a group: "\*" right after it marks the
  // group as ignorable.
  bool groupOpened = false;
  // The first bytes of the object's data, from its digits in pairs and the
  // raw bytes after \binN, as far as its header's class name can reach:
  // version, format, the name's length (with its NUL) and the name.
  constexpr size_t kNameMost = 256, kHeadMost = 12 + kNameMost;
  std::string head;
  int nibble = -1;
  auto headByte = [&](char b) {
    if (head.size() < kHeadMost) head += b;
  };
  // Digits are put in the text a run at a time.
  char run[512];
  size_t runSize = 0;
  auto flush = [&] {
    facts.ObjectDataHex.append(run, runSize);
    runSize = 0;
  };
  auto endObject = [&] {
    flush();
    facts.ObjectDataHex += ' ';
    if (head.size() > 12) {
      const uint32_t length = uint32_t(uint8_t(head[8])) | uint32_t(uint8_t(head[9])) << 8 |
                              uint32_t(uint8_t(head[10])) << 16 | uint32_t(uint8_t(head[11])) << 24;
      const std::string_view name = std::string_view(head).substr(12, std::min<size_t>(length, kNameMost));
      const size_t end = name.find('\0');
      // A class name is printable and has no blank.
      bool valid = length >= 2 && length <= kNameMost && end != std::string_view::npos && end > 0;
      for (size_t k = 0; valid && k < end; ++k) valid = name[k] > ' ' && name[k] < 0x7F;
      if (valid) facts.ObjectClasses += ' ' + ToLower(name.substr(0, end));
    }
    head.clear();
    nibble = -1;
  };
  for (size_t i = 0; i < n;) {
    const char c = document[i];
    const bool opened = groupOpened;
    groupOpened = false;
    if (c == '{') {
      ++depth;
      groupOpened = true;
      ++i;
    } else if (c == '}') {
      if (depth == skipDepth) skipDepth = kNone;
      if (depth == dataDepth) {
        dataDepth = kNone;
        endObject();
      }
      if (depth > 0) --depth;
      ++i;
    } else if (c == '\\' && i + 1 < n && isLetter(document[i + 1])) {
      // A control word, its parameter and the blank that ends it.
      const size_t from = i + 1;
      size_t k = from;
      while (k < n && isLetter(document[k])) ++k;
      const std::string_view word = document.substr(from, k - from);
      if (k < n && document[k] == '-') ++k;
      uint64_t parameter = 0;
      const size_t digits = k;
      for (; k < n && isDigit(document[k]); ++k)
        if (parameter < n) parameter = parameter * 10 + uint64_t(document[k] - '0');
      const bool hasParameter = k > digits;
      if (k < n && document[k] == ' ') ++k;
      i = k;
      if (word == "bin" && hasParameter) {
        // Raw bytes: what they hold is no control word, group or digit; in
        // the object's data they may hold its header.
        const size_t raw = size_t(std::min<uint64_t>(parameter, n - i));
        if (dataDepth != kNone && skipDepth == kNone)
          for (size_t j = i; j < i + raw && head.size() < kHeadMost; ++j) headByte(document[j]);
        i += raw;
      } else if (word == "objdata" && dataDepth == kNone && skipDepth == kNone) {
        dataDepth = depth;
        // Room for every byte left, taken only as the digits fill it: the
        // text grows without being copied.
        if (facts.ObjectDataHex.empty()) facts.ObjectDataHex.reserve(n - i + 1);
      }
    } else if (c == '\\') {
      // A control symbol; \'hh with its two digits.
      if (i + 1 < n && document[i + 1] == '*' && opened && dataDepth != kNone && skipDepth == kNone) skipDepth = depth;
      i += (i + 1 < n && document[i + 1] == '\'') ? 4 : 2;
    } else {
      if (dataDepth != kNone && skipDepth == kNone) {
        const char lower = (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
        const bool digit = isDigit(c), letter = lower >= 'a' && lower <= 'f';
        if (digit || letter) {
          run[runSize++] = lower;
          if (runSize == sizeof run) flush();
          const int value = digit ? c - '0' : lower - 'a' + 10;
          if (nibble < 0) {
            nibble = value;
          } else {
            headByte(char(nibble * 16 + value));
            nibble = -1;
          }
        }
      }
      ++i;
    }
  }
  if (dataDepth != kNone) endObject();
  if (!facts.ObjectClasses.empty()) facts.ObjectClasses += ' ';
  return facts;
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
