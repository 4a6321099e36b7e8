// The facts of an RTF document the rules are told, read from its raw bytes.
#include "core/rtf_facts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/common.h"

namespace sifter::core {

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
      if (valid) facts.ObjectClasses += ' ' + common::ToLower(name.substr(0, end));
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

}  // namespace sifter::core
