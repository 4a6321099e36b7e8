// The facts of an RTF document the rules are told, read from its raw bytes.
#include "core/rtf_facts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/common.h"

namespace sifter::core {

namespace {

// The destinations of RTF 1.9.1 (and the object, field and shape
// destinations Word writes): a group whose text goes to one of them is not
// the text of the group around it.
constexpr std::string_view kDestinations[] = {
    "aftncn", "aftnsep", "aftnsepc", "annotation", "atnauthor", "atndate", "atnicn", "atnid", "atnparent", "atnref",
    "atntime", "atrfend", "atrfstart", "author", "background", "bkmkend", "bkmkstart", "blipuid", "buptim",
    "category", "colorschememapping", "colortbl", "comment", "company", "creatim", "datafield", "datastore",
    "defchp", "defpap", "do", "doccomm", "docvar", "dptxbxtext", "ebcend", "ebcstart", "factoidname", "falt",
    "fchars", "ffdeftext", "ffentrymcr", "ffexitmcr", "ffformat", "ffhelptext", "ffl", "ffname", "ffstattext",
    "field", "file", "filetbl", "fldinst", "fldrslt", "fldtype", "fname", "fontemb", "fontfile", "fonttbl",
    "footer", "footerf", "footerl", "footerr", "footnote", "formfield", "ftncn", "ftnsep", "ftnsepc", "g",
    "generator", "gridtbl", "header", "headerf", "headerl", "headerr", "hl", "hlfr", "hlinkbase", "hlloc", "hlsrc",
    "hsv", "htmltag", "info", "keycode", "keywords", "latentstyles", "lchars", "levelnumbers", "leveltext",
    "lfolevel", "linkval", "list", "listlevel", "listname", "listoverride", "listoverridetable", "listpicture",
    "liststylename", "listtable", "listtext", "lsdlockedexcept", "macc", "maccPr", "mailmerge", "maln", "malnScr",
    "manager", "margPr", "mbar", "mbarPr", "mbaseJc", "mbegChr", "mborderBox", "mborderBoxPr", "mbox", "mboxPr",
    "mchr", "mcount", "mctrlPr", "md", "mdeg", "mdegHide", "mden", "mdiff", "mdPr", "me", "mendChr", "meqArr",
    "meqArrPr", "mf", "mfName", "mfPr", "mfunc", "mfuncPr", "mgroupChr", "mgroupChrPr", "mgrow", "mhideBot",
    "mhideLeft", "mhideRight", "mhideTop", "mhtmltag", "mlim", "mlimloc", "mlimlow", "mlimlowPr", "mlimupp",
    "mlimuppPr", "mm", "mmaddfieldname", "mmath", "mmathPict", "mmathPr", "mmaxdist", "mmc", "mmcJc",
    "mmconnectstr", "mmconnectstrdata", "mmcPr", "mmcs", "mmdatasource", "mmheadersource", "mmmailsubject",
    "mmodso", "mmodsofilter", "mmodsofldmpdata", "mmodsomappedname", "mmodsoname", "mmodsorecipdata",
    "mmodsosort", "mmodsosrc", "mmodsotable", "mmodsoudl", "mmodsoudldata", "mmodsouniquetag", "mmPr", "mmquery",
    "mmr", "mnary", "mnaryPr", "mnoBreak", "mnum", "mobjDist", "moMath", "moMathPara", "moMathParaPr", "mopEmu",
    "mphant", "mphantPr", "mplcHide", "mpos", "mr", "mrad", "mradPr", "mrPr", "msepChr", "mshow", "mshp", "msPre",
    "msPrePr", "msSub", "msSubPr", "msSubSup", "msSubSupPr", "msSup", "msSupPr", "mstrikeBLTR", "mstrikeH",
    "mstrikeTLBR", "mstrikeV", "msub", "msubHide", "msup", "msupHide", "mtransp", "mtype", "mvertJc", "mvfmf",
    "mvfml", "mvtof", "mvtol", "mzeroAsc", "mzeroDesc", "mzeroWid", "nesttableprops", "nextfile", "nonesttables",
    "nonshppict", "objalias", "objclass", "objdata", "object", "objname", "objsect", "objtime", "oldcprops",
    "oldpprops", "oldsprops", "oldtprops", "oleclsid", "operator", "panose", "password", "passwordhash", "pgp",
    "pgptbl", "picprop", "pict", "pn", "pnseclvl", "pntext", "pntxta", "pntxtb", "printim", "private", "propname",
    "protend", "protstart", "protusertbl", "pxe", "result", "revtbl", "revtim", "rsidtbl", "rtf", "rxe", "shp",
    "shpgrp", "shpinst", "shppict", "shprslt", "shptxt", "sn", "sp", "staticval", "stylesheet", "subject", "sv",
    "svb", "tc", "template", "themedata", "title", "txe", "ud", "upr", "userprops", "wgrffmtfilter",
    "windowcaption", "writereservation", "writereservhash", "xe", "xform", "xmlattrname", "xmlattrvalue",
    "xmlclose", "xmlname", "xmlnstbl", "xmlopen",
};

// Looked up among the words of its first letter and length, as an
// object's data may hold a control word every three bytes.
bool isDestination(std::string_view word) {
  struct Table {
    std::array<std::string_view, std::size(kDestinations)> sorted;
    std::array<uint16_t, 257> from{};     // by first byte: where its words begin
    std::array<uint32_t, 256> lengths{};  // by first byte: the lengths of its words
  };
  static const Table table = [] {
    Table t;
    std::copy(std::begin(kDestinations), std::end(kDestinations), t.sorted.begin());
    std::sort(t.sorted.begin(), t.sorted.end());
    for (int c = 0; c <= 256; ++c)
      t.from[size_t(c)] = uint16_t(std::lower_bound(t.sorted.begin(), t.sorted.end(), std::string_view(),
                                                    [c](std::string_view w, std::string_view) { return uint8_t(w[0]) < c; }) -
                                   t.sorted.begin());
    for (std::string_view w : t.sorted) t.lengths[uint8_t(w[0])] |= uint32_t(1) << w.size();
    return t;
  }();
  if (word.empty() || word.size() >= 32) return false;
  const uint8_t first = uint8_t(word[0]);
  if (!(table.lengths[first] & (uint32_t(1) << word.size()))) return false;
  return std::binary_search(table.sorted.begin() + table.from[first], table.sorted.begin() + table.from[first + 1], word);
}

bool u32At(std::string_view d, size_t at, uint32_t& v) {
  if (at > d.size() || d.size() - at < 4) return false;
  v = uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
      uint32_t(uint8_t(d[at + 3])) << 24;
  return true;
}

// The class name in the header of an object's data (OLE 1: version,
// format, the name's length with its NUL, the name), or "" when there is no
// valid one: a class name is printable and has no blank.
constexpr size_t kNameMost = 256, kHeadMost = 12 + kNameMost;
std::string_view headerClass(std::string_view data) {
  uint32_t length = 0;
  if (!u32At(data, 8, length) || length < 2 || length > kNameMost) return {};
  const std::string_view name = data.substr(12, length);
  const size_t end = name.find('\0');
  if (end == std::string_view::npos || end == 0) return {};
  for (size_t k = 0; k < end; ++k)
    if (name[k] <= ' ' || name[k] >= 0x7F) return {};
  return name.substr(0, end);
}

// A text up to its NUL (or the end), and the offset past the NUL.
std::string_view cString(std::string_view d, size_t& at) {
  if (at >= d.size()) return {};
  const size_t end = std::min(d.find('\0', at), d.size());
  const std::string_view s = d.substr(at, end - at);
  at = end + 1;
  return s;
}

// A name as Windows takes it for a file: the last part of a path, without
// the dots and blanks it drops at the end.
void addFileName(std::string_view path, RtfFacts& facts) {
  const size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.empty()) return;
  facts.PackageFiles += common::ToLower(name);
  facts.PackageFiles += '|';
}

// A Package object's header (its label, source path and temporary path)
// and whether its data holds a Windows executable image. The header is
// read as far as it goes; the image is looked for in all of the object's
// native data, so no cut or shifted header hides it.
void packageFacts(std::string_view data, std::string_view className, RtfFacts& facts) {
  size_t at = 12 + className.size() + 1;
  uint32_t length = 0;
  for (int name = 0; name < 2; ++name) {  // topic and item
    if (!u32At(data, at, length) || length > data.size() - at - 4) return;
    at += 4 + length;
  }
  if (!u32At(data, at, length)) return;
  at += 4;
  const std::string_view native = data.substr(at, std::min<size_t>(length, data.size() - at));
  // The header's signature 2, after the native data's own length where
  // the stream keeps it.
  auto signedAt = [&](size_t k) { return native.size() >= k + 2 && native.substr(k, 2) == std::string_view("\x02\0", 2); };
  size_t p = signedAt(0) ? 2 : signedAt(4) ? 6 : native.size();
  if (p < native.size()) {
    addFileName(cString(native, p), facts);
    addFileName(cString(native, p), facts);
    p += 4;  // two reserved bytes and the kind
    if (u32At(native, p, length) && length <= native.size() - p - 4) {
      size_t q = p + 4;
      addFileName(cString(native.substr(0, p + 4 + length), q), facts);
    }
  }
  for (size_t mz = native.find("MZ"); mz != std::string_view::npos; mz = native.find("MZ", mz + 1)) {
    uint32_t lfanew = 0;
    if (u32At(native, mz + 0x3C, lfanew) && lfanew <= native.size() - mz &&
        native.substr(mz + lfanew, 4) == std::string_view("PE\0\0", 4)) {
      ++facts.PackageImages;
      return;
    }
  }
}

// Where a group's text goes.
enum class Dest : uint8_t {
  kNone,    // the document's text, or another destination's: nothing is kept
  kObject,  // an object's data
  kField,   // a field's code
};
struct Group {
  Dest dest = Dest::kNone;
  uint8_t uc = 1;     // the characters after \uN that stand for it (\ucN)
  uint32_t code = 0;  // the field code of a kField group
  bool operator==(const Group& o) const { return dest == o.dest && uc == o.uc && code == o.code; }
};

}  // namespace

RtfFacts ReadRtfFacts(std::string_view document, bool (*codeTest)(std::string_view)) {
  RtfFacts facts;
  const size_t n = document.size();
  constexpr size_t kNone = size_t(-1);
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto hexValue = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // The open groups, runs of equal ones kept once, so that a run of braces
  // costs nothing.
  struct Run {
    Group group;
    uint32_t count;
  };
  std::vector<Run> groups{{Group(), 1}};
  size_t depth = 0;
  auto top = [&]() -> Group& { return groups.back().group; };
  auto push = [&] {
    ++depth;
    if (groups.back().count < UINT32_MAX) {
      ++groups.back().count;
    } else {
      groups.push_back({top(), 1});
    }
  };
  // The group's own state, apart from the ones around it that share it.
  auto own = [&]() -> Group& {
    if (groups.back().count > 1) {
      --groups.back().count;
      groups.push_back({top(), 1});
    }
    return top();
  };
  auto pop = [&] {
    if (depth == 0) return;
    --depth;
    if (--groups.back().count == 0) groups.pop_back();
    if (groups.size() > 1 && groups[groups.size() - 2].group == top() &&
        groups[groups.size() - 2].count <= UINT32_MAX - groups.back().count) {
      groups[groups.size() - 2].count += groups.back().count;
      groups.pop_back();
    }
  };
  // The depth of the group that holds the object's data (kNone outside
  // one); whether the last token was \* (the next control word is an
  // ignorable destination); the characters after \uN still to pass over.
  size_t dataDepth = kNone;
  bool star = false;
  size_t fallback = 0;
  // The object's bytes, from its digits in pairs and the raw bytes after
  // \binN: its header, and all of a Package object's.
  std::string bytes;
  bool keepBytes = true;
  int nibble = -1;
  auto addByte = [&](char b) {
    if (!keepBytes) return;
    bytes += b;
    if (bytes.size() == kHeadMost && !common::EqualFold(headerClass(bytes), "package")) keepBytes = false;
  };
  // Digits are put in the text a run at a time.
  char run[512];
  size_t runSize = 0;
  auto flush = [&] {
    facts.ObjectDataHex.append(run, runSize);
    runSize = 0;
  };
  // Word drops a digit that has no partner.
  auto dropOddDigit = [&] {
    if (nibble < 0) return;
    if (runSize > 0) {
      --runSize;
    } else {
      facts.ObjectDataHex.pop_back();
    }
    nibble = -1;
  };
  auto endObject = [&] {
    dropOddDigit();
    flush();
    facts.ObjectDataHex += ' ';
    const std::string_view name = headerClass(bytes);
    if (!name.empty()) {
      facts.ObjectClasses += ' ' + common::ToLower(name);
      if (common::EqualFold(name, "package")) packageFacts(bytes, name, facts);
    }
    bytes.clear();
    keepBytes = true;
  };
  // With a test, a code is judged as it ends: the last one begun (codes
  // nest as their groups do); once one is accepted, no other is read.
  bool accepted = false;
  auto endCode = [&](uint32_t code) {
    if (!codeTest || accepted || code + 1 != facts.FieldCodes.size()) return;
    if (codeTest(facts.FieldCodes.back())) {
      accepted = true;
      std::vector<std::string>{std::move(facts.FieldCodes.back())}.swap(facts.FieldCodes);
    } else {
      facts.FieldCodes.pop_back();
    }
  };
  auto codeChar = [&](char c) {
    if (accepted) return;
    if (fallback > 0) {
      --fallback;
      return;
    }
    std::string& code = facts.FieldCodes[top().code];
    if (code.empty() && (c == ' ' || c == '\t')) return;
    if (code.size() < RtfFacts::kFieldCodeHead) code += c;
  };
  auto beginObject = [&] {
    dataDepth = depth;
    own().dest = Dest::kObject;
    // Room for every byte left, taken only as the digits fill it: the text
    // grows without being copied.
    if (facts.ObjectDataHex.empty()) facts.ObjectDataHex.reserve(n + 1);
  };
  for (size_t i = 0; i < n;) {
    const char c = document[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    const bool starred = star;
    star = false;
    if (c == '{') {
      push();
      fallback = 0;
      ++i;
    } else if (c == '}' && depth == 0) {
      // Closes nothing: the document's text goes on.
      ++i;
    } else if (c == '}') {
      if (depth == dataDepth) {
        dataDepth = kNone;
        endObject();
      }
      const Group closing = top();
      pop();
      if (closing.dest == Dest::kField && !(top().dest == Dest::kField && top().code == closing.code)) endCode(closing.code);
      fallback = 0;
      ++i;
    } else if (c == '\\' && i + 1 < n && isLetter(document[i + 1])) {
      // A control word, its parameter and the blank that ends it.
      const size_t from = i + 1;
      size_t k = from;
      while (k < n && isLetter(document[k])) ++k;
      const std::string_view word = document.substr(from, k - from);
      bool negative = false;
      if (k < n && document[k] == '-') ++k, negative = true;
      uint64_t parameter = 0;
      const size_t digits = k;
      for (; k < n && isDigit(document[k]); ++k)
        if (parameter < n + 65536) parameter = parameter * 10 + uint64_t(document[k] - '0');
      const bool hasParameter = k > digits;
      if (k < n && document[k] == ' ') ++k;
      i = k;
      const Dest dest = top().dest;
      if (word == "bin" && hasParameter) {
        // Raw bytes: what they hold is no control word, group or digit; in
        // the object's data they are bytes of the object.
        const size_t raw = negative ? 0 : size_t(std::min<uint64_t>(parameter, n - i));
        if (dest == Dest::kObject)
          for (size_t j = i; j < i + raw && keepBytes; ++j) addByte(document[j]);
        i += raw;
        fallback = 0;
      } else if (word == "objdata" && dataDepth == kNone) {
        beginObject();
      } else if (word == "fldinst" && dataDepth == kNone) {
        // A code begun in a field's code goes on as its text.
        if (dest != Dest::kField && !accepted) {
          facts.FieldCodes.emplace_back();
          Group& g = own();
          g.dest = Dest::kField;
          g.code = uint32_t(facts.FieldCodes.size() - 1);
        }
        fallback = 0;
      } else if (dest != Dest::kNone && (starred || isDestination(word))) {
        // Another destination, or one marked as ignorable: its text is not
        // that of the group around it. (The object's own \objdata stays.)
        if (!(word == "objdata" && depth == dataDepth)) own().dest = Dest::kNone;
      } else if (word == "uc" && hasParameter) {
        own().uc = uint8_t(std::min<uint64_t>(parameter, 255));
      } else if (word == "u" && hasParameter && dest == Dest::kField) {
        // A Unicode character, then the characters that stand for it in
        // readers without Unicode.
        const uint64_t value = negative ? 65536 - std::min<uint64_t>(parameter, 65536) : parameter;
        fallback = 0;
        codeChar(value < 0x80 ? char(value) : '\x80');
        fallback = top().uc;
      } else if (word == "tab" && dest == Dest::kField) {
        codeChar('\t');
      } else {
        fallback = 0;
      }
    } else if (c == '\\') {
      const char symbol = i + 1 < n ? document[i + 1] : '\0';
      const Dest dest = top().dest;
      if (symbol == '\'') {
        // \'hh: its two characters, whatever they are, are the symbol's.
        if (dest == Dest::kObject) {
          dropOddDigit();
        } else if (dest == Dest::kField && i + 3 < n) {
          const int hi = hexValue(document[i + 2]), lo = hexValue(document[i + 3]);
          if (hi >= 0 && lo >= 0) codeChar(char(hi * 16 + lo));
        }
        i += std::min<size_t>(4, n - i);
        continue;
      }
      if (symbol == '*') {
        star = true;
      } else if (dest == Dest::kField) {
        if (symbol == '\\' || symbol == '{' || symbol == '}') codeChar(symbol);
        if (symbol == '~') codeChar('\xA0');
        if (symbol == '_') codeChar('-');
      }
      i += std::min<size_t>(2, n - i);
    } else {
      const Dest dest = top().dest;
      if (dest == Dest::kObject) {
        const int value = hexValue(c);
        if (value >= 0) {
          run[runSize++] = char(value < 10 ? '0' + value : 'a' + value - 10);
          if (runSize == sizeof run) flush();
          if (nibble < 0) {
            nibble = value;
          } else {
            addByte(char(nibble * 16 + value));
            nibble = -1;
          }
        }
      } else if (dest == Dest::kField) {
        codeChar(c);
      }
      ++i;
    }
  }
  if (dataDepth != kNone) endObject();
  // The codes still open at the end, the innermost first.
  while (codeTest && !accepted && !facts.FieldCodes.empty()) endCode(uint32_t(facts.FieldCodes.size() - 1));
  if (!facts.ObjectClasses.empty()) facts.ObjectClasses += ' ';
  return facts;
}

}  // namespace sifter::core
