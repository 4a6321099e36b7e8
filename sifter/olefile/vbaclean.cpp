// Neutralising VBA modules in the file buffer: a module's source replaced
// by its attribute lines alone, or zeroed. Every byte goes through the
// module stream's own sectors; sizes, directory and tables stay as they are.
#include <algorithm>
#include <cstring>

#include "olefile/edit_internal.h"
#include "olefile/olefile.h"

namespace sifter::olefile {

namespace detail {

namespace {

// Writes count bytes at offset, except those inside the ranges of keep.
int64_t writeAround(std::span<uint8_t> buffer, int64_t offset, const uint8_t* data, int64_t count,
                    const ByteRanges* keep) {
  auto put = [&](int64_t from, int64_t to) {
    if (data) std::memcpy(buffer.data() + from, data + (from - offset), size_t(to - from));
    else std::memset(buffer.data() + from, 0, size_t(to - from));
    return to - from;
  };
  const int64_t end = offset + count;
  if (!keep || keep->empty()) return put(offset, end);
  // The first range that ends after offset.
  auto r = std::upper_bound(keep->begin(), keep->end(), offset,
                            [](int64_t at, const std::pair<int64_t, int64_t>& range) { return at < range.second; });
  int64_t written = 0, at = offset;
  for (; r != keep->end() && r->first < end && at < end; ++r) {
    if (r->first > at) written += put(at, r->first);
    at = std::max(at, r->second);
  }
  if (at < end) written += put(at, end);
  return written;
}

}  // namespace

int64_t writeStreamBytes(std::span<uint8_t> buffer, const STREAMOFFSETTABLE& table, int64_t pos,
                         const uint8_t* data, int64_t n, bool clip, const ByteRanges* keep) {
  const int64_t size = table.SectorSize;
  if (size <= 0 || pos < 0 || n <= 0) return 0;
  const int64_t have = int64_t(buffer.size());
  int64_t written = 0;
  for (int64_t done = 0; done < n;) {
    const int64_t p = pos + done;
    const int64_t i = p / size;
    if (i >= int64_t(table.OffsetTable.size())) break;
    const int64_t within = p % size;
    int64_t count = std::min(size - within, n - done);
    const int64_t offset = table.OffsetTable[size_t(i)] + within;
    if (offset >= 0 && offset < have) {
      if (have - offset < count && clip) count = have - offset;
      if (have - offset >= count) written += writeAround(buffer, offset, data ? data + done : nullptr, count, keep);
    }
    done += std::min(size - within, n - done);
  }
  return written;
}

int64_t fileOffsetOf(std::span<const uint8_t> buffer, const STREAMOFFSETTABLE& table, int64_t p) {
  if (table.SectorSize <= 0 || p < 0) return -1;
  const int64_t i = p / table.SectorSize;
  if (i >= int64_t(table.OffsetTable.size())) return -1;
  const int64_t offset = table.OffsetTable[size_t(i)] + p % table.SectorSize;
  return offset >= 0 && offset < int64_t(buffer.size()) ? offset : -1;
}

}  // namespace detail

namespace {

// True when every position of [from, from + n) has a place inside the buffer.
bool areaInside(std::span<const uint8_t> buffer, const STREAMOFFSETTABLE& table, int64_t from, int64_t n) {
  if (n <= 0) return false;
  const int64_t size = table.SectorSize;
  if (size <= 0) return false;
  for (int64_t p = from; p < from + n;) {
    const int64_t at = detail::fileOffsetOf(buffer, table, p);
    if (at < 0) return false;
    // The rest of this sector, or of the area.
    const int64_t count = std::min(size - p % size, from + n - p);
    if (int64_t(buffer.size()) - at < count) return false;
    p += count;
  }
  return true;
}

}  // namespace

Error OLEFILE::CleanVBAMacroCodeByName(const std::vector<std::string>& names) {
  if (VBAMacrosMap.empty()) return NoError();
  std::vector<std::string> wanted;
  for (const std::string& n : names) wanted.push_back(common::ToLower(n));
  const detail::ByteRanges& tables = tableRanges(true);
  bool cleaned = false;
  for (const auto& [path, project] : VBAMacrosMap) {
    for (const VBAMODULE& m : project.VBAModules) {
      if (m.StreamName.empty() || m.Code.empty() || m.DataSize <= 0) continue;
      if (std::find(wanted.begin(), wanted.end(), common::ToLower(m.StreamName)) == wanted.end()) continue;
      DirectoryRef entry = findDirectoryByPath(m.StreamFullPath, "", kDirStream);
      if (!entry) continue;
      auto table = GetStreamOffsetTable(*entry);
      if (!table) continue;
      const std::string attributes = GetVBAMacroAttributeCode(m.Code, m.Type);
      if (attributes.empty()) continue;
      if (!areaInside(Data, *table, m.DataRva, m.DataSize)) continue;
      const Bytes container = CompressStream(common::View(attributes));
      detail::writeStreamBytes(Data, *table, m.DataRva, nullptr, m.DataSize, false, &tables);
      // The stream's size stays, so a container that would run past the old
      // source would be cut by every reader: the source stays zeros then.
      if (int64_t(container.size()) <= m.DataSize)
        detail::writeStreamBytes(Data, *table, m.DataRva, container.data(), int64_t(container.size()), false,
                                 &tables);
      cleaned = true;
    }
  }
  if (!cleaned) return Fail("clean trash vba code has problem");
  return NoError();
}

Error OLEFILE::cleanVBAMacroCodes(const std::vector<VBAMODULE>* modules, bool all) {
  std::vector<const VBAMODULE*> list;
  if (modules) {
    for (const VBAMODULE& m : *modules) list.push_back(&m);
  } else if (all) {
    for (const auto& [path, project] : VBAMacrosMap)
      for (const VBAMODULE& m : project.VBAModules) list.push_back(&m);
  }
  const detail::ByteRanges& tables = tableRanges(true);
  bool cleaned = false;
  for (const VBAMODULE* m : list) {
    if (m->Code.empty() || m->DataSize <= 0 || m->StreamName.empty() || !m->StreamDirectory) continue;
    auto table = GetStreamOffsetTable(*m->StreamDirectory);
    if (!table) continue;
    int64_t from = 0, n = int64_t(m->StreamDirectory->Header.SizeLow);
    if (m->Type == "dcls") {
      from = m->DataRva;
      n = m->DataSize;
    }
    detail::writeStreamBytes(Data, *table, from, nullptr, n, true, &tables);
    if (n > 0) cleaned = true;
  }
  if (!cleaned) return Fail("clean trash vba code has problem");
  return NoError();
}

}  // namespace sifter::olefile
