// The compressed container of MS-OVBA 2.4.1: decompression of module sources
// and dir streams, and compression of the replacement source of a cleaned
// module.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {
constexpr int64_t kChunkInput = 4096;       // decompressed bytes of a whole chunk
constexpr int64_t kChunkOutputMax = 4098;   // a chunk's bytes, header included
}  // namespace

COPYTOKENHELP copytoken_help(int64_t difference) {
  // The fewest bits b with 2^b >= difference, found in one step: this runs
  // for every copy token.
  int bitCount = difference <= 1 ? 0 : int(std::bit_width(uint64_t(difference - 1)));
  bitCount = std::min(bitCount, 16);
  // Within one chunk the difference stays far below 2^16 even for damaged
  // input (a chunk holds at most 4096 bytes of tokens), so the cap at 16
  // only keeps the shifts defined.
  bitCount = std::max(bitCount, 4);
  COPYTOKENHELP h;
  h.BitCount = bitCount;
  h.LengthMask = uint16_t(0xFFFF >> bitCount);
  h.OffsetMask = uint16_t(~h.LengthMask);
  h.MaximumLength = int(h.LengthMask) + 3;
  return h;
}

namespace {

// How many bytes the chunks from pos on decompress to at most (4096 each):
// the output is made once, however far a container expands.
size_t decompressedBound(ByteView in, size_t pos) {
  size_t chunks = 0;
  while (pos < in.size() && in.size() - pos >= 2) {
    const uint16_t header = common::LE16(in.data() + pos);
    pos += 2;
    ++chunks;
    if (header & 0x8000) {
      pos += size_t(header & 0x0FFF) + 1;
    } else {
      if (in.size() - pos < size_t(kChunkInput)) break;
      pos += size_t(kChunkInput);
    }
  }
  return chunks * size_t(kChunkInput);
}

// Appends length bytes that begin offset bytes before the end of out; a
// copy may overlap the bytes it produces (offset < length), and then
// repeats them.
template <class Out>
void appendCopy(Out& out, size_t offset, size_t length) {
  const size_t dst = out.size();
  size_t done = 0;
  if constexpr (std::is_same_v<Out, std::string>) {
    // A text appends from itself without filling the room first.
    while (done < length) {
      const size_t n = std::min(length - done, offset + done);
      out.append(out.data() + (dst - offset), n);
      done += n;
    }
  } else {
    out.resize(dst + length);
    auto* p = out.data();
    while (done < length) {
      const size_t n = std::min(length - done, offset + done);
      std::memcpy(p + dst + done, p + dst - offset, n);
      done += n;
    }
  }
}

// Damaged containers are decoded as far as they go: a chunk cut short ends
// where the data ends, a raw chunk cut short is padded to 4096 bytes, and the
// signature byte and the header's signature and raw size bits are not checked;
// Office-written containers never differ there, and what a damaged one still
// holds is worth scanning. A copy token that reaches before the first output
// byte cannot be decoded at all and makes the result empty.
template <class Out>
Result<Out> decompress(common::ByteReader& reader, size_t limit) {
  if (reader.AtEnd()) return Fail(common::kEOF);
  const ByteView in = reader.Data();
  size_t pos = reader.Pos() + 1;
  Out out;
  // One byte beyond, so that a source made of it takes the line end that its
  // preparation may add to a last line without being moved.
  out.reserve(std::min(limit, decompressedBound(in, pos)) + 1);
  auto full = [&] { return out.size() >= limit; };
  while (pos < in.size() && !full()) {
    if (in.size() - pos < 2) break;
    const uint16_t header = common::LE16(in.data() + pos);
    pos += 2;
    const size_t remaining = in.size() - pos;
    if (header & 0x8000) {
      size_t size = size_t(header & 0x0FFF) + 3;
      if (remaining < size - 2) size = remaining + 2;
      const size_t end = pos + size - 2;
      const size_t chunkStart = out.size();
      while (pos < end && !full()) {
        const uint8_t flags = in[pos++];
        for (int bit = 0; bit < 8 && pos < end && !full(); ++bit) {
          if (!(flags & (1u << bit))) {
            out.push_back(typename Out::value_type(in[pos++]));
            continue;
          }
          if (end - pos < 2) break;
          const uint16_t token = common::LE16(in.data() + pos);
          pos += 2;
          const COPYTOKENHELP h = copytoken_help(int64_t(out.size() - chunkStart));
          const size_t offset = size_t((token & h.OffsetMask) >> (16 - h.BitCount)) + 1;
          size_t length = size_t(token & h.LengthMask) + 3;
          if (offset > out.size()) {
            reader.Seek(in.size());
            return Out();
          }
          appendCopy(out, offset, std::min(length, limit - out.size()));
        }
      }
      pos = std::max(pos, end);
    } else {
      if (remaining == 0) break;
      const size_t take = std::min<size_t>(remaining, size_t(kChunkInput));
      size_t keep = std::min(take, limit - out.size());
      out.insert(out.end(), in.begin() + pos, in.begin() + pos + keep);
      pos += take;
      size_t pad = std::min(size_t(kChunkInput) - take, limit - out.size());
      out.insert(out.end(), pad, 0);
      if (take < size_t(kChunkInput)) break;
    }
  }
  reader.Seek(in.size());
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

Result<Bytes> DeCompressStream(common::ByteReader& reader, size_t limit) { return decompress<Bytes>(reader, limit); }

Result<std::string> DeCompressStreamText(common::ByteReader& reader, size_t limit) {
  return decompress<std::string>(reader, limit);
}

COMPRESS::COMPRESS(ByteView input) : InBuff(input), InBuffEnd(int64_t(input.size())) {}

Bytes CompressStream(ByteView text) { return COMPRESS(text).Run(); }

Bytes COMPRESS::Run() {
  // The area grows chunk by chunk, so a container of any length fits: a
  // container never needs more than one byte plus a whole chunk (4098 bytes)
  // for every started 4096 bytes of input.
  OutBuff.assign(1, 0x01);
  OutBuffCurrent = 1;
  InBuffCurrent = 0;
  while (InBuffCurrent < InBuffEnd) {
    OutBuffChunkStart = OutBuffCurrent;
    InBuffChunkStart = InBuffCurrent;
    compress_decompressed_chunk();
  }
  OutBuff.resize(size_t(OutBuffCurrent));
  return std::move(OutBuff);
}

void COMPRESS::compress_decompressed_chunk() {
  const int64_t chunkEnd = OutBuffChunkStart + kChunkOutputMax;
  if (int64_t(OutBuff.size()) < chunkEnd) OutBuff.resize(size_t(chunkEnd));
  auto tokens = [&](int64_t inEnd) {
    OutBuffCurrent = OutBuffChunkStart + 2;
    InBuffCurrent = InBuffChunkStart;
    while (InBuffCurrent < inEnd && OutBuffCurrent < chunkEnd) compress_token_sequence(chunkEnd, inEnd);
    return InBuffCurrent >= inEnd;
  };
  int64_t inEnd = std::min(InBuffChunkStart + kChunkInput, InBuffEnd);
  bool compressed = tokens(inEnd);
  if (!compressed) {
    if (inEnd - InBuffChunkStart == kChunkInput) {
      compress_raw_chunk(inEnd);
    } else {
      // The last chunk, shorter than 4096 bytes, does not compress into one
      // chunk. A raw chunk always decodes to 4096 bytes, so it would add
      // zeros to the text; its first half goes into a compressed chunk of its
      // own instead (half a chunk always fits) and the rest follows as the
      // next chunk.
      inEnd = InBuffChunkStart + (inEnd - InBuffChunkStart + 1) / 2;
      compressed = tokens(inEnd);
    }
  }
  const uint16_t size = uint16_t(OutBuffCurrent - OutBuffChunkStart);
  uint16_t header = uint16_t(((size - 3) & 0x0FFF) | 0x3000);
  if (compressed) header |= 0x8000;
  common::PutLE16(OutBuff.data() + OutBuffChunkStart, header);
}

void COMPRESS::compress_token_sequence(int64_t chunkEnd, int64_t inEnd) {
  const int64_t flagIndex = OutBuffCurrent++;
  uint8_t flags = 0;
  for (int index = 0; index < 8; ++index) {
    if (InBuffCurrent < inEnd && OutBuffCurrent < chunkEnd) compress_token(chunkEnd, inEnd, flags, index);
  }
  OutBuff[size_t(flagIndex)] = flags;
}

void COMPRESS::compress_token(int64_t chunkEnd, int64_t inEnd, uint8_t& flags, int index) {
  int64_t offset = 0, length = 0;
  matching(inEnd, offset, length);
  if (offset) {
    if (OutBuffCurrent + 1 < chunkEnd) {
      common::PutLE16(OutBuff.data() + OutBuffCurrent, pack_copy_token(offset, length));
      OutBuffCurrent += 2;
      InBuffCurrent += length;
      flags = uint8_t(flags | (1u << index));
    } else {
      OutBuffCurrent = chunkEnd;
    }
  } else if (OutBuffCurrent < chunkEnd) {
    OutBuff[size_t(OutBuffCurrent++)] = InBuff[size_t(InBuffCurrent++)];
  } else {
    OutBuffCurrent = chunkEnd;
  }
}

void COMPRESS::matching(int64_t inEnd, int64_t& offset, int64_t& length) const {
  int64_t best = 0, bestCandidate = 0;
  for (int64_t candidate = InBuffCurrent - 1; candidate >= InBuffChunkStart; --candidate) {
    int64_t c = candidate, d = InBuffCurrent, len = 0;
    while (d < inEnd && InBuff[size_t(c)] == InBuff[size_t(d)]) {
      ++c;
      ++d;
      ++len;
    }
    if (len > best) {
      best = len;
      bestCandidate = candidate;
    }
  }
  if (best >= 3) {
    const COPYTOKENHELP h = copytoken_help(InBuffCurrent - InBuffChunkStart);
    length = std::min<int64_t>(best, h.MaximumLength);
    offset = InBuffCurrent - bestCandidate;
  } else {
    length = 0;
    offset = 0;
  }
}

uint16_t COMPRESS::pack_copy_token(int64_t offset, int64_t length) const {
  const COPYTOKENHELP h = copytoken_help(InBuffCurrent - InBuffChunkStart);
  return uint16_t(((offset - 1) << (16 - h.BitCount)) | (length - 3));
}

void COMPRESS::compress_raw_chunk(int64_t inEnd) {
  OutBuffCurrent = OutBuffChunkStart + 2;
  const int64_t n = inEnd - InBuffChunkStart;
  std::copy_n(InBuff.begin() + InBuffChunkStart, n, OutBuff.begin() + OutBuffCurrent);
  std::fill_n(OutBuff.begin() + OutBuffCurrent + n, kChunkInput - n, 0);
  OutBuffCurrent += kChunkInput;
  InBuffCurrent = inEnd;
}

}  // namespace sifter::olefile
