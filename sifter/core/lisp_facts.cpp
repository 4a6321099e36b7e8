// The facts of AutoLISP source the rules are told, read in one pass.
#include "core/lisp_facts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sifter::core {

namespace {

char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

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

namespace {

// A datum as AutoLISP reads it, within one form: a string (its characters,
// the escapes undone), a symbol (in lower case), or a form and its items.
// A quote before a datum is passed over ('CopyFile is CopyFile).
struct LispDatum {
  enum Kind : uint8_t { kString, kSymbol, kForm } kind = kSymbol;
  std::string text;
  std::vector<LispDatum> items;
};

// A value longer than a path (260 characters) is no startup file's name: kept
// to its end.
constexpr size_t kValueChars = 260;
// A part of a value that is not known (a variable's, a call's).
constexpr char kUnknown = '\x01';
// Forms nested deeper are read, their items not kept.
constexpr size_t kFormDepth = 64;

bool lispBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value a datum stands for, as far as the window tells it.
std::string lispValue(const LispDatum& d, const std::unordered_map<std::string, std::string>& set) {
  std::string v;
  switch (d.kind) {
    case LispDatum::kString:
      v = d.text;
      break;
    case LispDatum::kSymbol: {
      const auto it = set.find(d.text);
      v = it == set.end() ? std::string(1, kUnknown) : it->second;
      break;
    }
    case LispDatum::kForm: {
      const std::string call = d.items.empty() || d.items[0].kind != LispDatum::kSymbol ? "" : d.items[0].text;
      if (call == "strcat") {
        for (size_t k = 1; k < d.items.size() && v.size() < kValueChars; ++k) v += lispValue(d.items[k], set);
      } else if (call == "findfile" && d.items.size() == 2) {
        // The path of the file found: wherever it is, its name.
        v = kUnknown + lispValue(d.items[1], set);
      } else {
        v = std::string(1, kUnknown);
      }
      break;
    }
  }
  if (v.size() > kValueChars) v.erase(0, v.size() - kValueChars);
  return v;
}

// A startup file's name at the end of `value` after a "/", a "\\" or an
// unknown part, or (with `word`) after a blank or a quote as well.
bool namesStartup(const std::string& value, bool word) {
  std::string v;
  for (char c : value) v += lowerByte(c);
  for (const char* stem : {"acad.", "acaddoc."}) {
    for (const char* ext : {"lsp", "fas", "mnl"}) {
      const std::string name = std::string(stem) + ext;
      if (v.size() < name.size() || v.compare(v.size() - name.size(), name.size(), name) != 0) continue;
      const size_t at = v.size() - name.size();
      const char b = at == 0 ? '/' : v[at - 1];
      if (b == '/' || b == '\\' || b == kUnknown || (word && (lispBlank(b) || b == '"'))) return true;
    }
  }
  return false;
}

// What a form that closed tells the facts; setq's values are kept for the
// forms after it.
void formRead(const LispDatum& form, std::unordered_map<std::string, std::string>& set, AutoLispFacts& facts) {
  const std::vector<LispDatum>& args = form.items;
  if (args.empty() || args[0].kind != LispDatum::kSymbol) return;
  const std::string& name = args[0].text;
  auto startupAt = [&](size_t k) { return k < args.size() && namesStartup(lispValue(args[k], set), false); };
  if (name == "setq") {
    for (size_t k = 1; k + 1 < args.size(); k += 2)
      if (args[k].kind == LispDatum::kSymbol) set[args[k].text] = lispValue(args[k + 1], set);
  } else if (name == "open") {
    if (startupAt(1) && args.size() > 2) {
      const std::string mode = lispValue(args[2], set);
      if (mode.size() == 1 && (lowerByte(mode[0]) == 'w' || lowerByte(mode[0]) == 'a')) facts.OpensStartupToWrite = true;
    }
  } else if (name == "vl-file-copy") {
    if (startupAt(2)) facts.CopiesToStartup = true;
  } else if (name == "startapp") {
    std::string command;
    for (size_t k = 1; k < args.size(); ++k) command += lispValue(args[k], set) + " ";
    std::string lower;
    for (char c : command) lower += lowerByte(c);
    // The copy's target is its command's last word.
    while (!command.empty() && (lispBlank(command.back()) || command.back() == '"')) command.pop_back();
    if (lower.find("copy") != std::string::npos && namesStartup(command, true)) facts.CopiesToStartup = true;
  } else if ((name == "vlax-invoke-method" || name == "vlax-invoke") && args.size() > 4 &&
             args[2].kind != LispDatum::kForm) {
    // (vlax-invoke-method fso 'CopyFile source target [overwrite])
    std::string method;
    for (char c : args[2].text) method += lowerByte(c);
    if (method == "copyfile" && startupAt(4)) facts.CopiesToStartup = true;
  }
}

// The forms whose items the facts read: those they look at, and those
// whose value they take. The items of the others are read past.
bool keptForm(std::string_view name) {
  static constexpr std::string_view kKept[] = {"setq",        "open",     "vl-file-copy", "vlax-invoke-method",
                                               "vlax-invoke", "startapp", "strcat",       "findfile"};
  if (name.size() < 4 || name.size() > 18) return false;
  for (std::string_view k : kKept) {
    if (k.size() != name.size()) continue;
    size_t at = 0;
    while (at < k.size() && lowerByte(name[at]) == k[at]) ++at;
    if (at == k.size()) return true;
  }
  return false;
}

// The bytes the reader below stops at.
enum FormByte : uint8_t { kFormOther, kFormBlank, kFormQuote, kFormString, kFormComment, kFormOpen, kFormClose };
constexpr std::array<uint8_t, 256> kFormBytes = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char b : {' ', '\t', '\n', '\r', '\v', '\f'}) t[b] = kFormBlank;
  t['\''] = kFormQuote;
  t['"'] = kFormString;
  t[';'] = kFormComment;
  t['('] = kFormOpen;
  t[')'] = kFormClose;
  return t;
}();

// The window read as AutoLISP reads it, from `from` on, in one pass: each
// form is told to formRead when it closes, so a setq inside a defun counts
// for the forms after it. A ")" with no form open is passed over (the
// window began inside one).
void readForms(std::string_view text, size_t from, AutoLispFacts& facts) {
  std::unordered_map<std::string, std::string> set;
  struct OpenForm {
    LispDatum form;
    bool named = false, kept = false;
  };
  // The forms not yet closed, outermost first; only the kept ones hold
  // their items.
  std::vector<OpenForm> open;
  size_t deeper = 0;  // forms opened beyond kFormDepth
  const size_t n = text.size();
  auto byteAt = [&](size_t i) { return kFormBytes[static_cast<unsigned char>(text[i])]; };
  // Whether the item read next is kept: the first of its form (its name,
  // which tells whether the form is kept), or one of a kept form's.
  auto wanted = [&] { return deeper == 0 && !open.empty() && (!open.back().named || open.back().kept); };
  // The first item of a form that is not a symbol names none.
  auto unnamed = [&] {
    if (wanted() && !open.back().named) {
      open.back().named = true;
      return true;
    }
    return false;
  };
  auto add = [&](LispDatum&& d) { open.back().form.items.push_back(std::move(d)); };
  size_t i = from;
  while (i < n) {
    switch (byteAt(i)) {
      case kFormBlank:
      case kFormQuote:
        ++i;
        break;
      case kFormComment:
        if (i + 1 < n && text[i + 1] == '|') {
          const size_t close = text.find("|;", i + 2);
          i = close == std::string_view::npos ? n : close + 2;
        } else {
          const size_t line = text.find('\n', i);
          i = line == std::string_view::npos ? n : line + 1;
        }
        break;
      case kFormOpen:
        ++i;
        if (open.size() < kFormDepth && deeper == 0) {
          unnamed();
          open.emplace_back();
          open.back().form.kind = LispDatum::kForm;
        } else {
          ++deeper;
        }
        break;
      case kFormClose:
        ++i;
        if (deeper > 0) {
          --deeper;
        } else if (!open.empty()) {
          if (open.back().kept) {
            LispDatum closed = std::move(open.back().form);
            open.pop_back();
            formRead(closed, set, facts);
            if (facts.OpensStartupToWrite && facts.CopiesToStartup) return;
            if (wanted()) add(std::move(closed));
          } else {
            open.pop_back();
            // A form whose value is not known.
            if (wanted()) {
              LispDatum unknown;
              unknown.kind = LispDatum::kForm;
              add(std::move(unknown));
            }
          }
        }
        break;
      case kFormString: {
        // A string, with AutoLISP's escapes: \nnn in octal, \n, \r, \t,
        // \e, and a backslash before any other byte for that byte.
        const bool keep = !unnamed() && wanted();
        LispDatum d;
        d.kind = LispDatum::kString;
        ++i;
        while (i < n && text[i] != '"') {
          if (text[i] != '\\' || i + 1 == n) {
            if (keep && d.text.size() < kValueChars) d.text += text[i];
            ++i;
            continue;
          }
          const char e = text[i + 1];
          i += 2;
          char ch = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'e' ? '\x1B' : e;
          if (e >= '0' && e <= '7') {
            unsigned code = unsigned(e - '0');
            for (int k = 0; k < 2 && i < n && text[i] >= '0' && text[i] <= '7'; ++k) code = code * 8 + unsigned(text[i++] - '0');
            ch = char(code & 0xFF);
          }
          if (keep && d.text.size() < kValueChars) d.text += ch;
        }
        ++i;
        if (keep) add(std::move(d));
        break;
      }
      default: {
        // "|;" in code ends an inline comment that began before the window.
        if (text[i] == '|' && i + 1 < n && text[i + 1] == ';') {
          i += 2;
          break;
        }
        const size_t start = i;
        while (i < n && byteAt(i) == kFormOther) ++i;
        if (!wanted()) break;
        OpenForm& f = open.back();
        const std::string_view symbol = text.substr(start, std::min(i - start, kValueChars));
        if (!f.named) {
          f.named = true;
          f.kept = keptForm(symbol);
          if (!f.kept) break;
        }
        LispDatum d;
        d.kind = LispDatum::kSymbol;
        for (char c : symbol) d.text += lowerByte(c);
        add(std::move(d));
        break;
      }
    }
  }
}

// A window may begin inside a string: it is read as if it began in code,
// and again from where that string would end. One that begins inside a
// comment is misread to that comment's end ("|;", which code does not
// hold, or the line's end), but for its quotes, which the second reading
// puts right.
void ReadLispForms(std::string_view text, AutoLispFacts& facts) {
  readForms(text, 0, facts);
  size_t quote = 0;
  while (quote < text.size() && text[quote] != '"') quote += text[quote] == '\\' ? 2 : 1;
  if (quote + 1 < text.size() && !(facts.OpensStartupToWrite && facts.CopiesToStartup))
    readForms(text, quote + 1, facts);
}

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
    } else if ((c == 'w' && (wordAt(i, "write-line") || wordAt(i, "write-char"))) ||
               (c == 'p' && (wordAt(i, "princ") || wordAt(i, "prin1")) && endsSymbol(i + 5))) {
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
  ReadLispForms(text, facts);
  return facts;
}

}  // namespace sifter::core
