// Workbook streams: built record by record here, the real Office-written
// macro-sheet sample, and LibreOffice as the judge of a cleaned file.
#include <gtest/gtest.h>

#include <set>

#include "excel/excel.h"
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"

namespace sifter::excel {
namespace {

using common::Bytes;
using namespace testing::biff;


// Globals with a macro sheet "Macro1" and a worksheet "Sheet1", five names
// and an OBJPROJ record; then the two substreams.
struct Book {
  Bytes stream;
  // Both are absolute offsets into `stream`, the same numbers the BOUNDSHEET records carry, so a
  // test can compare them with SheetBOFRva directly.
  int64_t macroBOF = 0, sheetBOF = 0;
  // Offsets of the FORMULA record headers, not of their bodies, again counted from the start of
  // `stream`.
  std::vector<int64_t> macroFormulas, sheetFormulas;
};

// With `filepass` the stream only gains a FILEPASS record and everything after it stays readable,
// so ParseWorkbook sets its flag and still finds sheets and names. `macroSub` can contradict
// `macroType`, which gives a sheet that its BOUNDSHEET calls a macro sheet and its BOF does not.
Book makeBook(uint8_t macroType = kSheetMacro, bool filepass = false, uint16_t macroSub = kSubMacroSheet) {
  Book b;
  // Takes the BOF offsets of the two sheets, which are known only once the globals' own length is.
  // It is therefore run twice.
  auto globals = [&](uint32_t m, uint32_t s) {
    Bytes g = bof(0x0005);
    if (filepass) append(g, rec(kRecFilePass, Bytes(6, 1)));
    append(g, boundsheet(m, macroType, "Macro1"));
    append(g, boundsheet(s, 0, "Sheet1"));
    append(g, label(0, 0, "", 1));           // Auto_Open
    append(g, label(0, 0, "COUNTER"));
    // The second argument is the sheet index (Itab). Being nonzero, it makes this name fall to the
    // clean under whatever name list is passed.
    append(g, label(0, 1, "", 6));           // Print_Area of sheet 1
    append(g, label(0, 0, "", 6));           // workbook-wide Print_Area
    append(g, label(0, 0, "MyName"));
    append(g, rec(kRecObjProj, {}));
    append(g, eof());
    return g;
  };
  // A first pass with zero offsets, just to measure. An offset is a fixed four-byte field, so the
  // real globals come out exactly as long.
  Bytes g = globals(0, 0);
  b.macroBOF = int64_t(g.size());
  Bytes macro = bof(macroSub);
  for (uint8_t f : {0x11, 0x22}) {
    // Taken before the append, while macro.size() is still the place where the next record will
    // start.
    b.macroFormulas.push_back(b.macroBOF + int64_t(macro.size()));
    append(macro, formula(f));
  }
  append(macro, eof());
  b.sheetBOF = b.macroBOF + int64_t(macro.size());
  Bytes sheet = bof(kSubWorksheet);
  b.sheetFormulas.push_back(b.sheetBOF + int64_t(sheet.size()));
  append(sheet, formula(0x33));
  append(sheet, eof());
  // The second pass puts in the real offsets. Anything that made the length of the globals depend
  // on them would shift every offset stored in `b`.
  b.stream = globals(uint32_t(b.macroBOF), uint32_t(b.sheetBOF));
  append(b.stream, macro);
  append(b.stream, sheet);
  return b;
}

TEST(MiniHasMacroSheets, Streams) {
  Book book = makeBook();
  Bytes vbaModule = makeBook(kSheetVBAModule).stream;
  Bytes plain = makeBook(0).stream;
  Bytes noBOF = book.stream;
  // Turns the record number 0x0809 into 0x0808, so the walk is refused at its very first header.
  noBOF[0] = 0x08;
  // A BOUNDSHEET whose body reaches the stream's end is not examined.
  Bytes cut = bof(0x0005);
  // Here bodyAt + h.Size equals stream.size(), and the walk asks for strictly less. It steps over
  // the header alone and reads the body as if it were records, so the macro type is never looked
  // at.
  append(cut, boundsheet(0, kSheetMacro, "Macro1"));
  struct Case {
    const char* what;
    Bytes stream;
    bool want;
  } cases[] = {
      {"macro sheet", book.stream, true},
      {"VBA module sheet", vbaModule, true},
      {"worksheets only", plain, false},
      {"no BOF first", noBOF, false},
      {"boundsheet at the very end", cut, false},
      {"three bytes", Bytes{0x09, 0x08, 0x10}, false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MiniHasMacroSheets(common::View(c.stream)), c.want) << c.what;
}

TEST(ParseWorkbook, SheetsNamesAndFormulas) {
  Book book = makeBook();
  // ParseWorkbook takes its bytes by value, so `book.stream` remains as the untouched original to
  // compare with.
  auto wb = ParseWorkbook(book.stream);
  ASSERT_TRUE(wb.ok()) << wb.errorText();
  ASSERT_EQ(wb->BoundSheets.size(), 2u);
  const BoundSheet& m = wb->BoundSheets[0];
  EXPECT_EQ(m.SheetName, "Macro1");
  EXPECT_EQ(m.SheetType, kSheetMacro);
  EXPECT_EQ(m.SheetBOFRva, book.macroBOF);
  // The pointer stays null when a macro sheet has no formulas, so it has to be checked before it
  // is dereferenced.
  ASSERT_TRUE(m.FormulaRvaTable);
  EXPECT_EQ(*m.FormulaRvaTable, book.macroFormulas);
  EXPECT_FALSE(wb->BoundSheets[1].FormulaRvaTable);  // only macro sheets are walked
  ASSERT_EQ(wb->Labels.size(), 5u);
  EXPECT_EQ(wb->Labels[0].Attribs.LabelName, "Auto_Open");
  EXPECT_TRUE(wb->Labels[0].Attribs.funBuiltin);
  EXPECT_EQ(wb->Labels[1].Attribs.LabelName, "COUNTER");
  EXPECT_EQ(wb->Labels[2].Header.Itab, 1);
  EXPECT_TRUE(wb->hasVBA);
  // Offset 0 always holds the workbook's BOF in a stream that parses, so a real OBJPROJ offset is
  // above zero.
  EXPECT_GT(wb->ObjVBABiffRva, 0);
  EXPECT_FALSE(wb->IsEncrypted);
  // ParseWorkbook only notes the FILEPASS and does not decrypt. Decryption belongs to
  // InitWorkbook, which runs before the parse.
  EXPECT_TRUE(makeBook(kSheetMacro, true).stream.size() > 0 && ParseWorkbook(makeBook(kSheetMacro, true).stream)->IsEncrypted);
}

TEST(ParseWorkbook, DamagedStreams) {
  Book book = makeBook();
  Bytes notBOF = book.stream;
  common::PutLE16(notBOF.data(), 0x0001);
  Bytes oddTail = book.stream;
  // Two bytes are fewer than the four of a record header. After an EOF they count as padding;
  // before any EOF the same bytes would be a parse failure.
  oddTail.push_back(0x01);
  oddTail.push_back(0x02);
  Bytes zeroTail = book.stream;
  // 509 is 127 * 4 + 1: read as records, the zeros would be 127 empty ones and then a single byte
  // too short for a header. The walk must recognise the zero run as padding and stop.
  zeroTail.resize(zeroTail.size() + 509, 0);
  Bytes midCut = Bytes(book.stream.begin(), book.stream.begin() + 30);  // inside the first BOUNDSHEET
  Bytes longName = bof(5);
  // One over the limit of 64. The length that is checked is the body after its first eight bytes,
  // not the length byte inside the record.
  append(longName, boundsheet(0, 0, std::string(65, 'n')));
  struct Case {
    const char* what;
    Bytes stream;
    std::string error;  // "" : parses
  } cases[] = {
      {"not a BOF first", notBOF, "not found workbook bof WorkBookData"},
      {"two padding bytes after the last EOF", oddTail, ""},
      {"zero padding after the last EOF", zeroTail, ""},
      {"a sheet name of 65 bytes", longName, "invalid sheetname length at 65"},
      {"empty", Bytes{}, "not found workbook bof WorkBookData"},
  };
  for (const Case& c : cases) {
    auto wb = ParseWorkbook(c.stream);
    if (c.error.empty()) EXPECT_TRUE(wb.ok()) << c.what << ": " << wb.errorText();
    else EXPECT_EQ(wb.errorText(), c.error) << c.what;
  }
  // Cut short in the middle of the globals: whatever it answers, no crash.
  (void)ParseWorkbook(midCut);
  Bytes header = {0x09, 0x08, 0x10, 0x00, 0x01};
  // Only three of the five bytes are passed, one short of a header. The call below passes all five
  // and ignores the last.
  EXPECT_EQ(ReadBiffHeader(common::ByteView(header.data(), 3)).errorText(), "buffer limit length 4");
  EXPECT_EQ(ReadBiffHeader(common::View(header))->RecordNum, kRecBOF);
  // 0x1E is 30, past the 14 known names (0 to 13), so the index itself is printed in lower-case
  // hex. The next line takes 13, the last index that has a name.
  EXPECT_EQ(getBuiltinName(0x1E), "Unknown_1e");
  EXPECT_EQ(getBuiltinName(13), "FilterDatabase");
}

// Does no bounds check: the caller must make sure that from + n does not exceed b.size().
bool zeroed(const Bytes& b, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(CleanMacroSheet, AllMacroSheetsAndNames) {
  Book book = makeBook();
  auto wb = ParseWorkbook(book.stream);
  ASSERT_TRUE(wb.ok());
  // With `all` set the sheet list may be null. A null label list is not the same as an empty one:
  // null blanks every name, empty only those with a nonzero sheet index.
  ASSERT_FALSE(CleanMacroSheet(&*wb, nullptr, nullptr, true).failed());
  const Bytes& out = wb->WorkBookData;
  // The clean works in place. Sheet offsets and the sector table both rely on the length staying
  // the same.
  EXPECT_EQ(out.size(), book.stream.size());

  // Parsed afresh from the bytes, because CleanSheetHdr also updates the BoundSheet in memory and
  // that would hide a write that never reached the stream.
  auto again = ParseWorkbook(out);
  ASSERT_TRUE(again.ok());
  const BoundSheet& m = again->BoundSheets[0];
  EXPECT_EQ(m.SheetType, 0);
  EXPECT_EQ(m.Header.HiddenState, 1);
  // The new name has as many characters as SheetNameLen says, six for "Macro1", so the record
  // keeps its size.
  EXPECT_EQ(m.SheetName.size(), 6u);
  EXPECT_EQ(m.SheetName, common::ToLower(m.SheetName));
  // Sheet names are compared without case, so the random name is checked against the lower-cased
  // names of the other sheets.
  EXPECT_NE(common::ToLower(m.SheetName), "sheet1");
  EXPECT_EQ(again->BoundSheets[1].SheetName, "Sheet1");
  EXPECT_FALSE(MiniHasMacroSheets(common::View(out)));
  // The macro sheet's BOF says worksheet; its formulas are dead zeroed LABELs.
  EXPECT_EQ(common::LE16(out.data() + book.macroBOF + 6), kSubWorksheet);
  // Only the record number and the body change. The size field must keep its 26, or a reader would
  // lose its place and misread every record that follows.
  for (int64_t f : book.macroFormulas) {
    EXPECT_EQ(common::LE16(out.data() + f), kRecLabel);
    EXPECT_EQ(common::LE16(out.data() + f + 2), 26);
    EXPECT_TRUE(zeroed(out, size_t(f) + 4, 26));
  }
  // The worksheet after it is untouched.
  for (int64_t f : book.sheetFormulas)
    EXPECT_TRUE(std::equal(out.begin() + f, out.begin() + f + 30, book.stream.begin() + f));
  // Without a name list every name is blanked.
  for (const LabelInfo& l : wb->Labels) EXPECT_TRUE(zeroed(out, size_t(l.HeadRva) + 4, 18));
}

// With a list given, the rules apply in order: a nonzero sheet index blanks at once, then
// ":CLEAN_GENERAL" as first entry selects "auto_*" and "counter", and otherwise names match
// without case. This is why the local Print_Area is blanked in all three rows and the
// workbook-wide one only where it is listed.
TEST(CleanMacroSheet, NameListRules) {
  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::vector<bool> blanked;  // Auto_Open, COUNTER, local Print_Area, Print_Area, MyName
  } cases[] = {
      {":CLEAN_GENERAL", {":CLEAN_GENERAL"}, {true, true, true, false, false}},
      {"a list of names", {"myname", "print_area"}, {false, false, true, true, true}},
      {"an empty list", {}, {false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book book = makeBook();
    auto wb = ParseWorkbook(book.stream);
    ASSERT_FALSE(CleanMacroSheet(&*wb, nullptr, &c.list, true).failed());
    // Labels keep stream order, so index i fits the columns of `blanked` as makeBook appends the
    // names.
    for (size_t i = 0; i < 5; ++i)
      EXPECT_EQ(zeroed(wb->WorkBookData, size_t(wb->Labels[i].HeadRva) + 4, 18), c.blanked[i]) << i;
  }
}

TEST(CleanMacroSheet, RefusalsAndHostileOffsets) {
  EXPECT_EQ(CleanMacroSheet(nullptr, nullptr, nullptr, true).text(), "WorkBookData buffer/ workbook WorkBookData is null");
  {
    auto wb = ParseWorkbook(makeBook().stream);
    // Refused before anything is written, so the same workbook can be used for the next call.
    EXPECT_EQ(CleanMacroSheet(&*wb, nullptr, nullptr, false).text(), "sheets param required");
    // Chosen by name, compared without case.
    std::vector<std::string> names = {"MACRO1"};
    ASSERT_FALSE(CleanMacroSheet(&*wb, &names, nullptr, false).failed());
    EXPECT_FALSE(MiniHasMacroSheets(common::View(wb->WorkBookData)));
  }
  {
    // An encrypted workbook's records are ciphertext: nothing is written.
    Book book = makeBook(kSheetMacro, true);
    // ParseWorkbook leaves StoredData empty. That and the flag together mean the records were not
    // decrypted, which is when CleanMacroSheet refuses.
    auto wb = ParseWorkbook(book.stream);
    ASSERT_TRUE(wb->IsEncrypted);
    EXPECT_TRUE(CleanMacroSheet(&*wb, nullptr, nullptr, true).failed());
    EXPECT_EQ(wb->WorkBookData, book.stream);
  }
  {
    // The sheet's BOF offset points at something that is not a BOF: the
    // header is neutralised but nothing is written at that offset.
    Book book = makeBook();
    auto wb = ParseWorkbook(book.stream);
    // A FORMULA record of the worksheet: a readable header with the wrong record number.
    wb->BoundSheets[0].SheetBOFRva = book.sheetFormulas[0];
    Bytes before = wb->WorkBookData;
    EXPECT_EQ(CleanSheetContent(wb->WorkBookData, wb->BoundSheets[0]).text(), "target sheet is not a valid macrosheet");
    EXPECT_EQ(wb->WorkBookData, before);
    // Three ways to miss: negative, inside the stream but with only three bytes left for a header,
    // and far beyond the end. Cut to 32 bits, 1 << 40 would become 0 and land on the workbook's
    // own BOF, so the range is checked before the cast.
    for (int64_t bad : {int64_t(-5), int64_t(before.size()) - 3, int64_t(1) << 40}) {
      wb->BoundSheets[0].SheetBOFRva = bad;
      EXPECT_TRUE(CleanSheetContent(wb->WorkBookData, wb->BoundSheets[0]).failed());
    }
    // The failed calls wrote nothing, so this BOF still says macro sheet and the call below gets
    // as far as the formula table.
    wb->BoundSheets[0].SheetBOFRva = book.macroBOF;
    wb->BoundSheets[0].FormulaRvaTable =
        std::make_shared<const std::vector<int64_t>>(std::vector<int64_t>{int64_t(before.size()) - 2, -1, int64_t(1) << 40});
    // Bad formula offsets are skipped one by one and do not fail the clean; by then the BOF has
    // already been rewritten.
    EXPECT_FALSE(CleanSheetContent(wb->WorkBookData, wb->BoundSheets[0]).failed());
    // A BOF of the worksheet kind is not a macro sheet.
    Book ws = makeBook(kSheetMacro, false, kSubWorksheet);
    // The BOUNDSHEET type is still macro here. CleanSheetContent goes by the substream type in the
    // BOF, so it refuses.
    auto w = ParseWorkbook(ws.stream);
    EXPECT_EQ(CleanSheetContent(w->WorkBookData, w->BoundSheets[0]).text(), "target sheet is not a valid macrosheet");
  }
  {
    // Every one-character name taken: the clean gives up instead of looping.
    Bytes g = bof(5);
    // The length is 1, yet the stored name is none of the 36 candidates. CleanSheetHdr first
    // releases the sheet's own name, and a name such as "a" would make it less plain that no
    // candidate is left.
    append(g, boundsheet(0, kSheetMacro, "ab", 1));
    // One worksheet for each digit and lower-case letter, so each of the 1000 draws hits a used
    // name.
    for (char c : std::string("0123456789abcdefghijklmnopqrstuvwxyz")) append(g, boundsheet(0, 0, std::string(1, c)));
    append(g, eof());
    auto wb = ParseWorkbook(g);
    ASSERT_TRUE(wb.ok()) << wb.errorText();
    Error e = CleanMacroSheet(&*wb, nullptr, nullptr, true);
    EXPECT_EQ(e.text(), "no free random sheet name of 1 characters");
  }
}

TEST(InitWorkbook, StreamsThatCannotBeRead) {
  const Bytes book = makeBook().stream;
  testing::CfbLayout lay;
  Bytes file = testing::BuildCfb(
      testing::CfbNode::Storage("", {testing::CfbNode::Stream("Workbook", {}), testing::CfbNode::Stream("Small", Bytes(100, 7)),
                                     testing::CfbNode::Stream("NotBiff", Bytes(5000, 1)),
                                     testing::CfbNode::Stream("Book", book)}),
      {}, &lay);
  // File offset of the directory entry, which each case patches in its own copy of the file.
  const size_t empty = size_t(lay.EntryOffset(lay.entry.at("Workbook")));
  struct Case {
    const char* name;
    uint32_t emptyStart;  // first sector of the empty stream
    const char* stream;   // nullptr: no entry
    std::string error;
  } cases[] = {
      {"no entry", olefile::kEndOfChain, nullptr, "missing Workbook stream"},
      {"empty stream without sectors", olefile::kEndOfChain, "Workbook", "read workbook WorkBookData failed"},
      // Its chain reads, but an empty stream has no sector table.
      {"empty stream on a mini sector", lay.miniStart.at("Small"), "Workbook",
       "directory size is zero, skip get GetStreamOffsetTable"},
      {"no BOF first", olefile::kEndOfChain, "NotBiff", "not found workbook bof WorkBookData"},
      {"a workbook", olefile::kEndOfChain, "Book", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = file;
    // Byte 116 of a compound file directory entry is the stream's starting sector. The size field
    // is left at zero, so only the start differs between the two empty-stream cases.
    common::PutLE32(&f[empty + 116], c.emptyStart);
    auto ole = olefile::NewOLEFile(std::span<uint8_t>(f), nullptr, int64_t(f.size()), false);
    ASSERT_TRUE(ole.ok()) << ole.errorText();
    // Stays empty in the "no entry" case, which InitWorkbook must refuse before it uses the entry.
    olefile::DirectoryRef entry;
    if (c.stream) entry = ole->findDirectoryByPath(c.stream, ole->RootEntryDirPathName, olefile::kDirStream);
    auto wb = InitWorkbook(*ole, entry);
    if (c.error.empty()) {
      ASSERT_TRUE(wb.ok()) << wb.errorText();
      EXPECT_EQ(wb->WorkBookData, book);
      EXPECT_EQ(wb->StreamPath, "/Root Entry/Book");
      continue;
    }
    EXPECT_EQ(wb.errorText(), c.error);
  }
}

// The Office-written sample: a workbook with the Excel 4.0 macro sheet
// "Macro1" and an Auto_Open name.
std::string sample() { return testing::SourcePath("sifter/excel/testdata/excel4_sample_macro.xls"); }

// Writes a cleaned stream back over its sectors.
void writeBack(Bytes& file, const WorkBookMacro4& wb) {
  const auto& t = wb.OffsetTable;
  // OffsetTable[i] is the file offset of the stream's i-th sector; sectors next to each other in
  // the stream may lie far apart in the file.
  for (size_t i = 0; i < t.OffsetTable.size(); ++i) {
    size_t from = i * size_t(t.SectorSize);
    if (from >= wb.WorkBookData.size()) break;
    // The last piece may be short: 1000 bytes in sectors of 512 give 512 and then 488, and the
    // rest of that sector is left as it was.
    size_t n = std::min<size_t>(size_t(t.SectorSize), wb.WorkBookData.size() - from);
    std::copy_n(wb.WorkBookData.begin() + from, n, file.begin() + t.OffsetTable[i]);
  }
}

// A shape of a sheet's drawing as Excel writes it: its container, its
// properties (wzName `name`, in the primary or the tertiary table) and its
// client data, after which Excel cuts the drawing for the shape's OBJ.
Bytes artRecord(uint16_t verInstance, uint16_t type, const Bytes& body) {
  Bytes r(8, 0);
  common::PutLE16(r.data(), verInstance);
  common::PutLE16(r.data() + 2, type);
  // The length counts the body only, without these eight header bytes.
  common::PutLE32(r.data() + 4, uint32_t(body.size()));
  append(r, body);
  return r;
}
Bytes shape(const std::string& name, bool tertiary = false) {
  Bytes name16 = common::EncodeUTF16LE(name);
  // The terminator counts towards the stored length: "cpp" takes 3 * 2 + 2 = 8 bytes.
  name16.insert(name16.end(), {0, 0});
  // Two entries of six bytes, an id and a four-byte value. For wzName the value is the byte length
  // of the text, which follows the whole table. Only its low byte is filled in, so an ASCII name
  // may have at most 126 characters.
  Bytes props = {0xBF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x80, 0xC3, uint8_t(name16.size()), 0, 0, 0};  // a bool, then wzName
  append(props, name16);
  Bytes kids = artRecord(0x0022, tertiary ? 0xF122 : 0xF00B, props);
  append(kids, artRecord(0x0000, 0xF011, {}));
  return artRecord(0x000F, 0xF004, kids);
}
// An OBJ record: a picture whose FtPioGrbit has `pio` (0x0010: fCtl), or a
// button, which has none.
Bytes obj(uint16_t pio, bool picture = true) {
  Bytes b = {0x15, 0x00, 0x12, 0x00, uint8_t(picture ? 0x08 : 0x07), 0x00, 0x01, 0x00, 0x11, 0x60};
  // Fills the first sub-record: a four-byte header plus the 0x12 = 18 bytes it announces make 22,
  // of which 10 are written above.
  b.resize(b.size() + 12, 0);
  if (picture) append(b, {0x07, 0x00, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00, 0x02, 0x00, uint8_t(pio), 0x00});
  append(b, {0, 0, 0, 0});
  return rec(0x005D, b);
}
Bytes sheet(const std::vector<Bytes>& records) {
  Bytes s = bof(kSubWorksheet);
  for (const Bytes& r : records) append(s, r);
  append(s, eof());
  return s;
}

// Excel names a control by its shape: the shapes whose OBJ records say they
// hold an ActiveX control, found wherever the drawing's records are cut.
TEST(ControlNames, TheShapesThatHoldControls) {
  const Bytes cpp = shape("cpp");
  // Byte 20 lies past the two nested eight-byte headers and four bytes into the first property, so
  // neither half can be read without the other.
  const Bytes half1(cpp.begin(), cpp.begin() + 20), half2(cpp.begin() + 20, cpp.end());
  // A chart has its own BOF and EOF inside the sheet. Its shape and its control OBJ must neither
  // add "inner" nor come between the outer shape and the OBJ that follows the chart.
  Bytes chart = bof(0x0020);
  append(chart, rec(0x00EC, shape("inner")));
  append(chart, obj(0x10));
  append(chart, eof());
  Bytes truncated = sheet({rec(0x00EC, cpp), obj(0x10)});
  // Takes the four bytes of the EOF record and the last six of the OBJ, among them the `pio` field
  // that would mark a control.
  truncated.resize(truncated.size() - 10);
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<std::string> names;
  } cases[] = {
      {"an ActiveX control", sheet({rec(0x00EC, cpp), obj(0x10)}), {"cpp"}},
      {"its data in the Ctls stream", sheet({rec(0x00EC, cpp), obj(0x30)}), {"cpp"}},
      {"a picture that is no control", sheet({rec(0x00EC, cpp), obj(0x01)}), {}},
      {"a form button", sheet({rec(0x00EC, cpp), obj(0, false)}), {}},
      {"the name in the tertiary table", sheet({rec(0x00EC, shape("cpp", true)), obj(0x10)}), {"cpp"}},
      {"the drawing cut across a Continue record", sheet({rec(0x00EC, half1), rec(0x003C, half2), obj(0x10)}), {"cpp"}},
      {"a chart's own drawing in between", sheet({rec(0x00EC, cpp), chart, obj(0x10)}), {"cpp"}},
      {"the OBJ of a shape without client data",
       sheet({rec(0x00EC, artRecord(0x000F, 0xF004, artRecord(0x0022, 0xF00B, {}))), obj(0x10)}), {}},
      {"a stream cut short", truncated, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ControlNames(common::View(c.stream)), c.names);
  }
  Bytes two = bof(0x0005);
  append(two, eof());
  // Each OBJ belongs to the shape before it: "Plain" has a picture OBJ without the 0x0010 bit and
  // is left out, though a control stands in the same sheet.
  append(two, sheet({rec(0x00EC, shape("First")), obj(0x10), rec(0x00EC, shape("Plain")), obj(0x00)}));
  append(two, sheet({rec(0x00EC, shape("Second")), obj(0x10)}));
  EXPECT_EQ(ControlNames(common::View(two)), (std::vector<std::string>{"First", "Second"}));
}

TEST(Workbook, RealSampleIsCleanedAndStillOpens) {
  std::string bytes = testing::ReadFile(sample());
  Bytes file(bytes.begin(), bytes.end());
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(ole.ok()) << ole.errorText();
  ASSERT_EQ(ole->DocumentType, olefile::kDocExcel);
  auto stream = ole->GetStream(ole->DocumentSignStreamDirs[0]->Index);
  ASSERT_TRUE(stream);
  EXPECT_TRUE(MiniHasMacroSheets(common::View(*stream)));
  auto wb = InitWorkbook(*ole, ole->DocumentSignStreamDirs[0]);
  ASSERT_TRUE(wb.ok()) << wb.errorText();
  EXPECT_EQ(wb->StreamPath, "/Root Entry/Workbook");
  ASSERT_EQ(wb->BoundSheets.size(), 2u);
  EXPECT_EQ(wb->BoundSheets[0].SheetName, "Macro1");
  ASSERT_FALSE(wb->Labels.empty());
  EXPECT_EQ(wb->Labels[0].Attribs.LabelName, "Auto_Open");

  ASSERT_FALSE(CleanMacroSheet(&*wb, nullptr, nullptr, true).failed());
  // The clean changed WorkBookData, a separate copy of the stream; the file's sectors still hold
  // the macro sheet until this call.
  writeBack(file, *wb);
  // Opened again from the patched bytes, so the checks below see what a reader of the saved file
  // would see.
  auto cleaned = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(cleaned.ok());
  auto after = cleaned->GetStream(cleaned->DocumentSignStreamDirs[0]->Index);
  ASSERT_TRUE(after);
  EXPECT_FALSE(MiniHasMacroSheets(common::View(*after)));

  testing::TempDir dir;
  testing::WriteFile(dir / "cleaned.xls", file);
  // olefile reads the same stream back.
  std::string olefileSays;
  testing::Run(testing::Python() + " -c \"import olefile,sys; print(len(olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()))\" " +
                   testing::ShellQuote(dir / "cleaned.xls"),
               &olefileSays);
  // The newline comes from Python's print.
  EXPECT_EQ(olefileSays, std::to_string(after->size()) + "\n");
  // Skipping leaves the test here, so it has to come after the checks that do not need
  // LibreOffice.
  if (!testing::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  // HOME points into the temporary directory so that LibreOffice keeps its profile there and not
  // in the user's. The timeout turns a hang into a failure.
  ASSERT_EQ(testing::Run("cd " + testing::ShellQuote(dir.path()) + " && HOME=" + testing::ShellQuote(dir.path()) +
                         " timeout 120 soffice --headless --convert-to csv cleaned.xls >/dev/null 2>&1"),
            0);
  EXPECT_TRUE(testing::Exists(dir / "cleaned.csv"));
}

}  // namespace
}  // namespace sifter::excel
