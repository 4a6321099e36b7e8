// The BIFF8 record walk of a Workbook stream, and the in-place clean of its
// macro sheets and defined names.
#include <cstring>
#include <map>

#include "excel/excel.h"
#include "office_crypto/office_crypto.h"

namespace sifter::excel {

using common::Bytes;
using common::ByteView;

namespace {

constexpr size_t kHdr = 4;
constexpr size_t kBOFBody = 16;
// Random sheet names are drawn at most this often before the clean gives up
// (a one-character name has only 36 possible values).
constexpr int kNameAttempts = 1000;

bool headerAt(ByteView data, size_t at, BiffRecordHdr* h) {
  if (at > data.size() || data.size() - at < kHdr) return false;
  h->RecordNum = common::LE16(data.data() + at);
  h->Size = common::LE16(data.data() + at + 2);
  return true;
}

// After the workbook's last EOF, writers leave padding (zeros, or a few odd
// bytes that are too short for a record): tolerated, the walk ends there.
bool onlyPaddingLeft(ByteView data, size_t at, bool sawEOF) {
  if (!sawEOF) return false;
  if (data.size() - at < kHdr) return true;
  for (size_t i = at; i < data.size(); ++i)
    if (data[i] != 0) return false;
  return true;
}

// An offset that lies inside the stream, checked before it becomes a size_t
// (which would cut a large one short in a 32-bit build).
bool within(int64_t offset, size_t size) { return offset >= 0 && uint64_t(offset) <= uint64_t(size); }

}  // namespace

Result<BiffRecordHdr> ReadBiffHeader(ByteView bytes) {
  BiffRecordHdr h;
  if (!headerAt(bytes, 0, &h)) return Fail("buffer limit length 4");
  return h;
}

Result<BiffRecordHdr> ReadBiffHeaderFromBuffer(common::ByteReader& r) {
  if (r.Remaining() < kHdr) return Fail("buffer limit length 4");
  BiffRecordHdr h;
  headerAt(r.Data(), r.Pos(), &h);
  r.Seek(r.Pos() + kHdr);
  return h;
}

std::string getBuiltinName(uint8_t index) {
  static const char* const kNames[] = {"Consolidate_Area", "Auto_Open",      "Auto_Close",  "Extract",
                                       "Database",         "Criteria",       "Print_Area",  "Print_Titles",
                                       "Recorder",         "Form",           "Auto_Activate", "Auto_Deactivate",
                                       "Sheet_Title",      "FilterDatabase"};
  if (index < sizeof(kNames) / sizeof(kNames[0])) return kNames[index];
  char buf[24];
  std::snprintf(buf, sizeof buf, "Unknown_%x", unsigned(index));
  return buf;
}

Result<BoundSheet> NewBoundSheet(ByteView body, int64_t recordRva, int index) {
  if (body.size() < 9) return Fail("not a valid boundsheet WorkBookData");
  BoundSheet s;
  s.Index = index;
  s.SheetHdrRva = recordRva;
  BoundSheetHeader& h = s.Header;
  h.LbPlyPos = common::LE32(body.data());
  h.HiddenState = body[4];
  h.DtSheetType = body[5];
  h.SheetNameLen = body[6];
  h.UnicodeFlag = body[7];
  ByteView name = body.subspan(8);
  if (name.empty() || name.size() > 64) return Fail("invalid sheetname length at " + std::to_string(name.size()));
  if (h.UnicodeFlag == 1) {
    auto text = common::Unicode2String(name);
    if (!text) return text.error();
    s.SheetName = *text;
  } else {
    s.SheetName = common::AsString(name);
  }
  // The raw name, cut where three zero bytes follow one another.
  for (size_t i = 0; i < name.size(); ++i) {
    if (i + 2 < name.size() && name[i] == 0 && name[i + 1] == 0 && name[i + 2] == 0) break;
    h.StName[i] = name[i];
  }
  s.SheetType = h.DtSheetType;
  s.SheetBOFRva = h.LbPlyPos;
  return s;
}

Result<LabelInfo> NewLabel(ByteView record, int64_t recordRva) {
  // Header (4) + LblHeader (14) + the encoding byte.
  if (record.size() < 19) return Fail("label record too short");
  const uint8_t* p = record.data() + kHdr;
  LabelInfo l;
  l.HeadRva = recordRva;
  LblHeader& h = l.Header;
  h.Flags = common::LE16(p);
  h.ChKeyShortCut = p[2];
  h.CchLblNameLen = p[3];
  h.CceFormulaLen = common::LE16(p + 4);
  h.Reserved3 = common::LE16(p + 6);
  h.Itab = common::LE16(p + 8);
  h.Reserved4 = p[10];
  h.Reserved5 = p[11];
  h.Reserved6 = p[12];
  h.Reserved7 = p[13];
  LblAttribute& a = l.Attribs;
  a.Hidden = h.Flags & 0x0001;
  a.FuncXlm = h.Flags & 0x0002;
  a.OBVba = h.Flags & 0x0004;
  a.ProcMacro = h.Flags & 0x0008;
  a.CalcExp = h.Flags & 0x0010;
  a.funBuiltin = h.Flags & 0x0020;
  a.funCategory = uint8_t((h.Flags >> 6) & 0x3F);
  a.WorkbookParam = h.Flags & 0x1000;
  if (a.funBuiltin) {
    if (record.size() < 20) return Fail("label record too short");
    a.LabelName = getBuiltinName(record[19]);
    return l;
  }
  const bool wide = record[18] != 0;
  const size_t bytes = size_t(h.CchLblNameLen) * (wide ? 2 : 1);
  if (record.size() - 19 < bytes) return Fail("label record too short");
  ByteView name = record.subspan(19, bytes);
  if (wide) {
    auto text = common::Unicode2String(name);
    if (!text) return text.error();
    a.LabelName = *text;
  } else {
    a.LabelName = common::AsString(name);
  }
  return l;
}

bool MiniHasMacroSheets(ByteView stream) {
  BiffRecordHdr h;
  if (!headerAt(stream, 0, &h) || h.RecordNum != kRecBOF) return false;
  size_t at = kHdr + h.Size;
  int index = 0;
  while (at < stream.size() && stream.size() - at >= 5) {
    if (!headerAt(stream, at, &h)) break;
    if (h.RecordNum == kRecEOF) {
      // EOF ends a substream, not the walk: the sheets are walked too.
      at += kHdr;
      continue;
    }
    if (h.RecordNum == kRecBoundSheet) {
      size_t bodyAt = at + kHdr;
      if (bodyAt + h.Size < stream.size()) {
        auto sheet = NewBoundSheet(stream.subspan(bodyAt, h.Size), int64_t(at), index++);
        if (!sheet) break;
        if (IsMacroSheetType(sheet->SheetType)) return true;
        at = bodyAt + h.Size;
      } else {
        at = bodyAt;
      }
      continue;
    }
    at += kHdr + h.Size;
  }
  return false;
}

std::optional<std::vector<int64_t>> getSheetFormulasTable(ByteView data, int64_t baseRva) {
  BiffRecordHdr h;
  if (!headerAt(data, 0, &h) || h.RecordNum != kRecBOF) return std::nullopt;
  std::vector<int64_t> formulas;
  size_t at = kHdr + h.Size;
  while (headerAt(data, at, &h)) {
    if (h.RecordNum == kRecEOF) break;
    if (h.RecordNum == kRecFormula) formulas.push_back(baseRva + int64_t(at));
    at += kHdr + h.Size;
  }
  if (formulas.empty()) return std::nullopt;
  return formulas;
}

Result<WorkBookMacro4> ParseWorkbook(Bytes stream) {
  WorkBookMacro4 wb;
  ByteView data = common::View(stream);
  BiffRecordHdr h;
  if (!headerAt(data, 0, &h) || h.RecordNum != kRecBOF) return Fail("not found workbook bof WorkBookData");
  size_t at = kHdr + h.Size;
  bool sawEOF = false;
  int sheetIndex = 0;
  while (at < data.size()) {
    if (onlyPaddingLeft(data, at, sawEOF)) break;
    if (!headerAt(data, at, &h)) return Fail("parse biff header failed");
    size_t bodyAt = at + kHdr;
    size_t bodyLen = std::min<size_t>(h.Size, data.size() - bodyAt);
    switch (h.RecordNum) {
      case kRecEOF:
        sawEOF = true;
        break;
      case kRecLabel: {
        auto label = NewLabel(data.subspan(at, kHdr + bodyLen), int64_t(at));
        if (!label) return label.error();
        wb.Labels.push_back(std::move(*label));
        break;
      }
      case kRecFilePass:
        wb.IsEncrypted = true;
        break;
      case kRecBoundSheet: {
        auto sheet = NewBoundSheet(data.subspan(bodyAt, bodyLen), int64_t(at), sheetIndex++);
        if (!sheet) return sheet.error();
        sheet->RecordSize = h.Size;
        wb.BoundSheets.push_back(std::move(*sheet));
        break;
      }
      case kRecObjProj:
        wb.hasVBA = true;
        wb.ObjVBABiffRva = int64_t(at);
        break;
      default:
        break;
    }
    at = bodyAt + h.Size;
  }
  // Each sheet's records are walked once, however many sheets name them.
  std::map<int64_t, std::shared_ptr<const std::vector<int64_t>>> walked;
  for (BoundSheet& s : wb.BoundSheets) {
    if (!IsMacroSheetType(s.SheetType)) continue;
    if (!(s.SheetBOFRva + 16 < int64_t(data.size()))) continue;
    auto [it, fresh] = walked.try_emplace(s.SheetBOFRva);
    if (fresh) {
      auto table = getSheetFormulasTable(data.subspan(size_t(s.SheetBOFRva)), s.SheetBOFRva);
      if (table) it->second = std::make_shared<const std::vector<int64_t>>(std::move(*table));
    }
    s.FormulaRvaTable = it->second;
  }
  wb.WorkBookData = std::move(stream);
  return wb;
}

Result<WorkBookMacro4> InitWorkbook(const olefile::OLEFILE& file, const olefile::DirectoryRef& entry) {
  if (!entry) return Fail("missing Workbook stream");
  std::optional<Bytes> stream = file.GetStream(entry->Index);
  // An empty stream reads as no bytes, not as nothing: its offset table
  // says why it cannot be used.
  if (!stream) return Fail("read workbook WorkBookData failed");
  // A workbook encrypted with the default password is read as Excel opens
  // it; under another password its records stay as they are (ciphertext,
  // which the scan reports as not read).
  Bytes stored;
  if (office_crypto::WorkbookHasFilePass(common::View(*stream))) {
    stored = *stream;
    auto decrypted = office_crypto::DecryptWorkbookStream(std::span<uint8_t>(*stream));
    if (!decrypted.ok() || !*decrypted) stored.clear();
  }
  auto table = file.GetStreamOffsetTable(*entry);
  if (!table) return table.error();
  auto wb = ParseWorkbook(std::move(*stream));
  if (!wb) return wb;
  wb->StoredData = std::move(stored);
  wb->StreamPath = file.PathOf(*entry);
  wb->OffsetTable = std::move(*table);
  wb->StreamDir = entry;
  return wb;
}

Error CleanSheetHdr(Bytes& wb, BoundSheet& sheet, std::set<std::string>& usedNames) {
  BiffRecordHdr h;
  if (!within(sheet.SheetHdrRva, wb.size())) return Fail("not a valid boundsheet WorkBookData");
  const size_t at = size_t(sheet.SheetHdrRva);
  if (!headerAt(common::View(wb), at, &h) || h.RecordNum != kRecBoundSheet)
    return Fail("not a valid boundsheet WorkBookData");
  const size_t len = sheet.Header.SheetNameLen;
  const size_t need = 8 + len;
  if (h.Size < need || wb.size() - (at + kHdr) < h.Size) return Fail("not a valid boundsheet WorkBookData");

  usedNames.erase(common::ToLower(sheet.SheetName));
  std::string name;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kNameAttempts) return Fail("no free random sheet name of " + std::to_string(len) + " characters");
    name = common::ToLower(common::GetRandomString(int(len)));
    if (!usedNames.count(name)) break;
  }
  usedNames.insert(name);

  uint8_t* body = wb.data() + at + kHdr;
  common::PutLE32(body, sheet.Header.LbPlyPos);
  body[4] = 1;  // hidden
  body[5] = 0;  // worksheet
  body[6] = uint8_t(len);
  body[7] = 0;  // 8-bit name
  std::memcpy(body + 8, name.data(), len);
  // A name that was UTF-16 leaves bytes behind the shorter 8-bit one.
  std::memset(body + need, 0, h.Size - need);
  sheet.SheetName = name;
  sheet.SheetType = 0;
  sheet.Header.HiddenState = 1;
  sheet.Header.DtSheetType = 0;
  sheet.Header.UnicodeFlag = 0;
  return NoError();
}

Error CleanSheetContent(Bytes& wb, const BoundSheet& sheet) {
  ByteView data = common::View(wb);
  BiffRecordHdr h;
  if (!within(sheet.SheetBOFRva, data.size()) || !headerAt(data, size_t(sheet.SheetBOFRva), &h) ||
      h.RecordNum != kRecBOF || h.Size < kBOFBody || data.size() - size_t(sheet.SheetBOFRva) - kHdr < kBOFBody)
    return Fail("target sheet is not a valid macrosheet");
  uint8_t* bof = wb.data() + sheet.SheetBOFRva + kHdr;
  uint16_t sub = common::LE16(bof + 2);
  if (sub != kSubMacroSheet && sub != kSubMacroSheetAlt) return Fail("target sheet is not a valid macrosheet");
  common::PutLE16(bof + 2, kSubWorksheet);
  if (!sheet.FormulaRvaTable) return NoError();
  for (int64_t rva : *sheet.FormulaRvaTable) {
    if (!within(rva, data.size()) || !headerAt(data, size_t(rva), &h)) continue;
    if (data.size() - size_t(rva) - kHdr < h.Size) continue;
    common::PutLE16(wb.data() + rva, kRecLabel);
    std::memset(wb.data() + rva + kHdr, 0, h.Size);
  }
  return NoError();
}

void _CleanLabel(Bytes& wb, const LabelInfo& label) {
  if (!within(label.HeadRva, wb.size())) return;
  size_t from = size_t(label.HeadRva) + kHdr;
  if (from > wb.size() || wb.size() - from < 18) return;
  std::memset(wb.data() + from, 0, 18);
}

Error CleanMacroSheet(WorkBookMacro4* wb, const std::vector<std::string>* sheets,
                      const std::vector<std::string>* labels, bool all) {
  if (!wb || wb->WorkBookData.empty()) return Fail("WorkBookData buffer/ workbook WorkBookData is null");
  if (!all && !sheets) return Fail("sheets param required");
  // Plaintext written into an encrypted stream would corrupt it; a stream
  // decrypted here is encrypted again when stored (StoredWorkbookStream).
  if (wb->IsEncrypted && wb->StoredData.empty()) return Fail("workbook is encrypted (FILEPASS), macro sheets not cleaned");

  std::set<std::string> used;
  for (const BoundSheet& s : wb->BoundSheets) used.insert(common::ToLower(s.SheetName));
  for (BoundSheet& s : wb->BoundSheets) {
    if (!IsMacroSheetType(s.SheetType)) continue;
    bool chosen = all;
    if (!chosen && sheets) {
      for (const std::string& n : *sheets) chosen |= common::EqualFold(n, s.SheetName);
    }
    if (!chosen) continue;
    BoundSheet before = s;
    if (Error e = CleanSheetHdr(wb->WorkBookData, s, used)) return e;
    (void)CleanSheetContent(wb->WorkBookData, before);
  }
  for (const LabelInfo& l : wb->Labels) {
    bool blank = false;
    if (!labels) {
      blank = true;
    } else if (l.Header.Itab != 0) {
      blank = true;
    } else if (!labels->empty() && (*labels)[0] == ":CLEAN_GENERAL") {
      std::string name = common::ToLower(l.Attribs.LabelName);
      blank = common::StartsWith(name, "auto_") || name == "counter";
    } else if (!labels->empty()) {
      for (const std::string& n : *labels) blank |= common::EqualFold(n, l.Attribs.LabelName);
    }
    if (blank) _CleanLabel(wb->WorkBookData, l);
  }
  return NoError();
}

Result<Bytes> StoredWorkbookStream(const WorkBookMacro4& wb) {
  if (wb.StoredData.empty()) return wb.WorkBookData;
  if (wb.StoredData.size() != wb.WorkBookData.size()) return Fail("the decrypted workbook changed its size");
  // Every byte is the plain one XOR a key stream fixed by its place (zero
  // where it stays in the clear), so a change carries over by XOR; the
  // result must decrypt to the changed stream, else a change moved a
  // record that stays in the clear.
  const Bytes plain = [&] {
    Bytes p = wb.StoredData;
    (void)office_crypto::DecryptWorkbookStream(std::span<uint8_t>(p));
    return p;
  }();
  Bytes out = wb.StoredData;
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(out[i] ^ plain[i] ^ wb.WorkBookData[i]);
  Bytes check = out;
  auto decrypted = office_crypto::DecryptWorkbookStream(std::span<uint8_t>(check));
  if (!decrypted.ok() || !*decrypted || check != wb.WorkBookData)
    return Fail("the changes of the encrypted workbook cannot be stored encrypted");
  return out;
}

}  // namespace sifter::excel
