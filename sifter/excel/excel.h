// Package excel: the Workbook stream of Excel 97-2003 workbooks (BIFF8).
//
// Read far enough to find Excel 4.0 macro sheets, defined names and the VBA
// project marker; cleaned in place, never changing the stream's length: a
// macro sheet becomes a hidden worksheet with a random name and dead
// formulas, defined names are blanked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/common.h"
#include "olefile/olefile.h"

namespace sifter::excel {

// Record numbers.
inline constexpr uint16_t kRecBOF = 0x0809;
inline constexpr uint16_t kRecEOF = 0x000A;
inline constexpr uint16_t kRecLabel = 0x0018;
inline constexpr uint16_t kRecFilePass = 0x002F;
inline constexpr uint16_t kRecBoundSheet = 0x0085;
inline constexpr uint16_t kRecObjProj = 0x00D3;
inline constexpr uint16_t kRecFormula = 0x0006;
inline constexpr uint16_t kRecContinue = 0x003C;

// Substream kinds of a BOF body.
inline constexpr uint16_t kSubWorksheet = 0x0010;
inline constexpr uint16_t kSubMacroSheet = 0x0040;
inline constexpr uint16_t kSubMacroSheetAlt = 0x0006;

// BOUNDSHEET sheet types that count as macro sheets: Excel 4.0 macro sheet
// and VBA module.
inline constexpr uint8_t kSheetMacro = 1;
inline constexpr uint8_t kSheetVBAModule = 6;
inline bool IsMacroSheetType(uint8_t t) { return t == kSheetMacro || t == kSheetVBAModule; }

struct BiffRecordHdr {
  uint16_t RecordNum = 0;
  uint16_t Size = 0;
};

struct BOFBiff8Header {
  uint16_t Ver = 0;
  uint16_t SubStreamType = 0;
  uint16_t RupBuild = 0;
  uint16_t Year = 0;
  uint32_t Flags = 0;
  uint32_t LowestBIFFVer = 0;
};

struct BoundSheetHeaderNoName {
  uint32_t LbPlyPos = 0;  // stream offset of the sheet's BOF record
  uint8_t HiddenState = 0;
  uint8_t DtSheetType = 0;
  uint8_t SheetNameLen = 0;  // characters
  uint8_t UnicodeFlag = 0;   // 1: the name is UTF-16LE
};

struct BoundSheetHeader : BoundSheetHeaderNoName {
  std::array<uint8_t, 64> StName{};
};

struct LblHeader {
  uint16_t Flags = 0;
  uint8_t ChKeyShortCut = 0;
  uint8_t CchLblNameLen = 0;
  uint16_t CceFormulaLen = 0;
  uint16_t Reserved3 = 0;
  uint16_t Itab = 0;  // 0: workbook-wide; else the 1-based sheet it belongs to
  uint8_t Reserved4 = 0, Reserved5 = 0, Reserved6 = 0, Reserved7 = 0;
};

struct LblAttribute {
  bool Hidden = false;
  bool FuncXlm = false;
  bool OBVba = false;
  bool ProcMacro = false;
  bool CalcExp = false;
  bool funBuiltin = false;
  uint8_t funCategory = 0;
  bool WorkbookParam = false;
  std::string LabelName;
};

struct LabelInfo {
  int64_t HeadRva = 0;  // stream offset of the LABEL record
  LblHeader Header;
  LblAttribute Attribs;
};

struct BoundSheet {
  int Index = 0;
  uint8_t SheetType = 0;
  std::string SheetName;
  int64_t SheetHdrRva = 0;  // stream offset of the BOUNDSHEET record
  int64_t SheetBOFRva = 0;
  uint16_t RecordSize = 0;
  // Sheets whose records begin at one offset share one table: a stream may
  // name one long sheet from many records.
  std::shared_ptr<const std::vector<int64_t>> FormulaRvaTable;
  BoundSheetHeader Header;
};

struct WorkBookMacro4 {
  std::string StreamPath;
  bool IsEncrypted = false;
  bool hasVBA = false;
  int64_t ObjVBABiffRva = 0;
  std::vector<LabelInfo> Labels;
  std::vector<BoundSheet> BoundSheets;
  common::Bytes WorkBookData;  // changed in place by the clean
  // The stream as stored, when WorkBookData is its decryption under the
  // default password (empty otherwise).
  common::Bytes StoredData;
  olefile::STREAMOFFSETTABLE OffsetTable;  // where the stream lies in the file
  olefile::DirectoryRef StreamDir;
};

// True when the stream declares a macro sheet; anything unreadable is false.
bool MiniHasMacroSheets(common::ByteView stream);

// The names of the ActiveX controls on the sheets of a Workbook stream (in
// the clear), in stream order: the name (OfficeArt property wzName) of each
// shape of a sheet's drawing (its MsoDrawing records) whose object record
// says it holds a control (fCtl), whether the control's data lies in the Ctls
// stream or in a storage of its own (MBD...). Excel binds the control's
// events to that name. The walk ends at a record past the stream's end.
std::vector<std::string> ControlNames(common::ByteView stream);

// Reads the Workbook stream of a compound file and walks its records.
Result<WorkBookMacro4> InitWorkbook(const olefile::OLEFILE& file, const olefile::DirectoryRef& entry);
// The same walk over a stream's bytes (no compound file around them).
Result<WorkBookMacro4> ParseWorkbook(common::Bytes stream);

// Neutralises macro sheets (those named in `sheets`, or all of them) and
// blanks defined names (see the label rules in the implementation). An
// encrypted workbook that was not decrypted is refused: its records are
// ciphertext.
Error CleanMacroSheet(WorkBookMacro4* wb, const std::vector<std::string>* sheets,
                      const std::vector<std::string>* labels, bool all);

// The bytes to store back for WorkBookData: itself, or for a decrypted
// stream its changes encrypted as the stored stream is. An error when the
// changes cannot be encrypted so (they moved what stays in the clear).
Result<common::Bytes> StoredWorkbookStream(const WorkBookMacro4& wb);

// A record header; fewer than 4 bytes give "buffer limit length 4".
Result<BiffRecordHdr> ReadBiffHeader(common::ByteView bytes);
Result<BiffRecordHdr> ReadBiffHeaderFromBuffer(common::ByteReader& r);

Result<BoundSheet> NewBoundSheet(common::ByteView body, int64_t recordRva, int index);
// `record` starts at the LABEL record's header.
Result<LabelInfo> NewLabel(common::ByteView record, int64_t recordRva);
std::string getBuiltinName(uint8_t index);
// Stream offsets of the FORMULA records of the sheet whose BOF starts `data`
// (offsets counted from `baseRva`), or none.
std::optional<std::vector<int64_t>> getSheetFormulasTable(common::ByteView data, int64_t baseRva);
Error CleanSheetHdr(common::Bytes& wb, BoundSheet& sheet, std::set<std::string>& usedNames);
Error CleanSheetContent(common::Bytes& wb, const BoundSheet& sheet);
void _CleanLabel(common::Bytes& wb, const LabelInfo& label);

}  // namespace sifter::excel
