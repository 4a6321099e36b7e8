// Documents whose clean used to cost far more than their size, made as an
// attacker would make them, and ordinary documents of the same size to hold
// them against, for the tests that pin what their cleans keep and for the
// benchmark that measures them:
//   - a workbook whose many macro-sheet records all name one long sheet,
//   - a macro package of many large members of zeros, each its own,
//   - a workbook with thousands of VBA projects at its root, optionally
//     with a large Workbook stream,
//   - a Word document with a hundred thousand empty streams at its root.
// Nothing here depends on the test framework, so the benchmarks use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/hostile_builder.h"
#include "tests/vba_builder.h"

namespace sifter::testing {

// What the workbooks' projects hold: a procedure that Excel runs when the
// workbook opens and that starts a program.
inline std::string WorkbookDropperSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub Workbook_Open()\r\n    Shell \"cmd.exe /c calc\"\r\nEnd Sub\r\n";
}

// A FORMULA record that calls EXEC with a text: =EXEC("cmd /c calc").
inline Bytes ExecFormula() { return biff::formulaTokens(biff::callWithText(0x6E, "cmd /c calc")); }

// A Workbook stream: the globals (BOF, one BOUNDSHEET per sheet, EOF), then
// the substreams. `sheets` gives each sheet's type and the index of the
// substream it names, so that many sheets can name one substream.
inline Bytes WorkbookStream(const std::vector<std::pair<uint8_t, size_t>>& sheets, const std::vector<Bytes>& substreams) {
  using namespace biff;
  auto globals = [&](const std::vector<uint32_t>& at) {
    Bytes g = bof(0x0005);
    for (size_t i = 0; i < sheets.size(); ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "S%06zu", i);
      append(g, boundsheet(at[sheets[i].second], sheets[i].first, name));
    }
    append(g, eof());
    return g;
  };
  std::vector<uint32_t> at(substreams.size(), 0);
  const uint32_t start = uint32_t(globals(at).size());
  uint32_t pos = start;
  for (size_t i = 0; i < substreams.size(); ++i) {
    at[i] = pos;
    pos += uint32_t(substreams[i].size());
  }
  Bytes out = globals(at);
  for (const Bytes& s : substreams) append(out, s);
  return out;
}

// A substream of the given kind (0x0010 worksheet, 0x0040 macro sheet):
// BOF, the records, EOF.
inline Bytes Substream(uint16_t kind, const std::vector<Bytes>& records) {
  Bytes s = biff::bof(kind);
  for (const Bytes& r : records) biff::append(s, r);
  biff::append(s, biff::eof());
  return s;
}

// A worksheet of about `bytes` bytes of NUMBER records (row, column, value).
inline Bytes NumberSheet(size_t bytes) {
  Bytes s = biff::bof(0x0010);
  Bytes body(14, 0);
  for (uint32_t i = 0; s.size() + 18 < bytes; ++i) {
    common::PutLE16(body.data(), uint16_t(i >> 8));
    common::PutLE16(body.data() + 2, uint16_t(i & 0xFF));
    common::PutLE64(body.data() + 6, 0x4045000000000000ull);  // 42
    biff::append(s, biff::rec(0x0203, body));
  }
  biff::append(s, biff::eof());
  return s;
}

// An Excel 97-2003 workbook: the Workbook stream, a summary stream, and the
// given storages (projects) at the root.
inline Bytes ExcelWorkbookFile(const Bytes& workbook, std::vector<CfbNode> more = {}) {
  std::vector<CfbNode> kids = {CfbNode::Stream("Workbook", workbook),
                               CfbNode::Stream("\x05SummaryInformation", Bytes(200, 0))};
  for (CfbNode& n : more) kids.push_back(std::move(n));
  return BuildWithClsid(CfbNode::Storage("Root Entry", std::move(kids)), kExcelClsid);
}

// `sheets` macro-sheet records that all name one macro sheet of `formulas`
// FORMULA records (one of them calls EXEC, the others are empty records),
// beside a worksheet.
inline Bytes SharedMacroSheetWorkbook(size_t sheets, size_t formulas) {
  std::vector<Bytes> records;
  records.reserve(formulas);
  records.push_back(ExecFormula());
  for (size_t i = 1; i < formulas; ++i) records.push_back(biff::rec(0x0006, {}));
  std::vector<std::pair<uint8_t, size_t>> named(sheets, {1, 0});
  named.push_back({0, 1});
  return ExcelWorkbookFile(WorkbookStream(named, {Substream(0x0040, records), NumberSheet(64)}));
}

// An ordinary workbook of about `size` bytes with one macro sheet calling
// EXEC: its worksheet fills the file.
inline Bytes OrdinaryMacroSheetWorkbook(size_t size) {
  return ExcelWorkbookFile(WorkbookStream({{1, 0}, {0, 1}}, {Substream(0x0040, {ExecFormula()}),
                                                              NumberSheet(size > 8192 ? size - 8192 : 4096)}));
}

// A workbook (a Workbook stream with a worksheet of about `sheetBytes`)
// whose own project is _VBA_PROJECT_CUR, followed by `projects` more
// projects in storages of their own at the root. Every module holds `code`.
inline Bytes ManyProjectsWorkbook(size_t projects, const std::string& code, size_t sheetBytes = 4096) {
  std::vector<CfbNode> more = {CfbNode::Storage("_VBA_PROJECT_CUR", SimpleVbaProject({{"Module1", code}}))};
  for (size_t i = 0; i < projects; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "_%07zu", i);
    more.push_back(CfbNode::Storage(name, SimpleVbaProject({{"Module1", code}})));
  }
  return ExcelWorkbookFile(WorkbookStream({{0, 0}}, {NumberSheet(sheetBytes)}), std::move(more));
}

// A Word document whose own project (Macros) holds `code`, with `streams`
// empty streams at its root beside it.
inline Bytes EmptyStreamsWordDocument(size_t streams, const std::string& code) {
  std::vector<CfbNode> kids = {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
                               CfbNode::Storage("Macros", SimpleVbaProject({{"Module1", code}}))};
  kids.reserve(streams + 2);
  for (size_t i = 0; i < streams; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "E%07zu", i);
    kids.push_back(CfbNode::Stream(name, {}));
  }
  return BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
}

// A Word macro package with `members` more members of `memberSize` zero
// bytes, each its own (deflated once at `level`, the same compressed bytes
// each time; zlib's fastest level gives other bytes than the engine's
// writer would, so that a member deflated again shows).
inline Bytes ZeroMembersPackage(size_t members, size_t memberSize, int level = 6) {
  using namespace hostiledetail;
  std::vector<ZipPart> parts = WordMacroPackageParts(DropperSource());
  const Bytes zeros(memberSize, 0);
  const Bytes packed = DeflateAt(zeros, level);
  const uint32_t crc = uint32_t(crc32(0, zeros.data(), uInt(zeros.size())));
  struct Entry {
    std::string name;
    uint32_t crc, csize, usize, offset;
  };
  std::vector<Entry> entries;
  Bytes z;
  auto shared = [&](const Entry& e) {
    put16(z, 20);
    put16(z, 0);
    put16(z, 8);
    put32(z, 0);
    put32(z, e.crc);
    put32(z, e.csize);
    put32(z, e.usize);
    put16(z, uint32_t(e.name.size()));
    put16(z, 0);
  };
  auto local = [&](const Entry& e, const Bytes& data) {
    put32(z, 0x04034b50);
    shared(e);
    append(z, e.name);
    z.insert(z.end(), data.begin(), data.end());
  };
  for (const ZipPart& p : parts) {
    const Bytes d = RawDeflate(p.data);
    Entry e{p.name, uint32_t(crc32(0, p.data.data(), uInt(p.data.size()))), uint32_t(d.size()),
            uint32_t(p.data.size()), uint32_t(z.size())};
    local(e, d);
    entries.push_back(e);
  }
  for (size_t i = 0; i < members; ++i) {
    Entry e{"word/media/zeros" + std::to_string(i + 1) + ".bin", crc, uint32_t(packed.size()), uint32_t(memberSize),
            uint32_t(z.size())};
    local(e, packed);
    entries.push_back(e);
  }
  const uint32_t dirAt = uint32_t(z.size());
  for (const Entry& e : entries) {
    put32(z, 0x02014b50);
    put16(z, 20);
    shared(e);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0);
    put32(z, e.offset);
    append(z, e.name);
  }
  const uint32_t dirSize = uint32_t(z.size()) - dirAt;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, uint32_t(entries.size()));
  put16(z, uint32_t(entries.size()));
  put32(z, dirSize);
  put32(z, dirAt);
  put16(z, 0);
  return z;
}

}  // namespace sifter::testing
