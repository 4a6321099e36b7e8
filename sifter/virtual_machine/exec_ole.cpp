// The runner of clean programs on compound files: the olecomm, xls and doc
// packages, each editing the whole file's bytes in place.
#include <algorithm>
#include <functional>
#include <map>

#include "excel/excel.h"
#include "virtual_machine/exec_program.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

namespace {

constexpr uint16_t kFnReplaceString = 1;
constexpr uint16_t kFnFindFillString = 3;
constexpr uint16_t kFnFindFillStringU = 4;
constexpr uint16_t kFnCleanVBAModulesCode = 5;
constexpr uint16_t kFnRemoveVBACode = 6;
constexpr uint16_t kFnCleanAllMacros = 253;

const std::string* textArg(const PARSED_OPCODE& op, size_t i) {
  return i < op.Argv.size() ? std::get_if<std::string>(&op.Argv[i]) : nullptr;
}
const int32_t* intArg(const PARSED_OPCODE& op, size_t i) {
  return i < op.Argv.size() ? std::get_if<int32_t>(&op.Argv[i]) : nullptr;
}

}  // namespace

Error OLE_COMMONCLEANINFO::CMD_FindFillString(const std::string& find, std::string fill, int32_t count) {
  if (!oleFile) return Fail("opcode information is nil");
  if (find.empty() || count == 0) return NoError();
  fill.resize(find.size(), ' ');
  std::span<uint8_t> data = oleFile->Data;
  const common::Bytes pattern(find.begin(), find.end());
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  auto at = data.begin();
  for (int32_t done = 0; count < 0 || done < count; ++done) {
    auto [hit, end] = searcher(at, data.end());
    if (hit == data.end()) break;
    std::copy(fill.begin(), fill.end(), hit);
    at = end;
  }
  return NoError();
}

Error OLE_COMMONCLEANINFO::CMD_CleanVBAModulesCode(const std::vector<std::string>& names) {
  if (!oleFile) return Fail("opcode information is nil");
  if (oleFile->CleanVBAMacroCodeByName(names)) return Fail("shell CMD_FindFillString failed");
  return NoError();
}

Error OLE_COMMONCLEANINFO::ExecCommOpcode() {
  if (!parsedCode || !oleFile) return Fail("opcode information is nil");
  const PARSED_OPCODE& op = *parsedCode;
  switch (op.FuncOpCode) {
    case kFnReplaceString:
    case kFnFindFillStringU:
      return NoError();
    case kFnFindFillString: {
      const std::string* find = textArg(op, 0);
      const std::string* fill = textArg(op, 1);
      const int32_t* count = intArg(op, 2);
      if (!find || !fill || !count) return Fail("clean failed");
      return CMD_FindFillString(*find, *fill, *count);
    }
    case kFnCleanVBAModulesCode: {
      std::vector<std::string> names;
      for (size_t i = 0; i < op.Argv.size(); ++i) {
        const std::string* name = textArg(op, i);
        if (!name) return Fail("clean failed");
        names.push_back(*name);
      }
      return CMD_CleanVBAModulesCode(names);
    }
    default:
      return Fail("clean failed");
  }
}

Error EXCELCLEANINFO::CleanExcelVBAAndMacro4(const olefile::DirectoryRef& stream,
                                             const olefile::VBAMacrosMapInfo& project) {
  return CleanExcelVBAAndMacro4(stream, std::vector<const olefile::VBAMacrosMapInfo*>{&project});
}

Error EXCELCLEANINFO::CleanExcelVBAAndMacro4(const olefile::DirectoryRef& stream,
                                             const std::vector<const olefile::VBAMacrosMapInfo*>& projects) {
  auto wb = excel::InitWorkbook(*oleObj, stream);
  if (!wb) return wb.error();
  // Both steps leave what they could not do; the stream is still written.
  (void)oleObj->XlsCleanAllVBADirectories(projects);
  (void)excel::CleanMacroSheet(&*wb, nullptr, nullptr, true);
  // OBJPROJ becomes a CONTINUE record: Excel no longer looks for a project.
  const int64_t rva = wb->ObjVBABiffRva;
  if (rva > 0 && int64_t(wb->WorkBookData.size()) - rva >= 3) wb->WorkBookData[size_t(rva)] = 0x3C;
  // A stream decrypted under the default password is stored encrypted again.
  auto stored = excel::StoredWorkbookStream(*wb);
  if (!stored) return stored.error();
  return olefile::XlsUpdateWorkBookToFileBuffer(*oleObj, common::View(*stored), stream);
}

Error EXCELCLEANINFO::ExecOpcode() {
  if (!parsedCode || !oleObj) return Fail("opcode information is nil");
  if (parsedCode->FuncOpCode != kFnCleanAllMacros) return Fail("clean failed");
  // Each Workbook stream is read, cleaned and written back once, with every
  // project invoked from it: a workbook with thousands of projects (or a
  // large stream) is not read and written once per project.
  struct Book {
    olefile::DirectoryRef stream;
    std::vector<const olefile::VBAMacrosMapInfo*> projects;
  };
  std::vector<Book> books;
  std::map<int32_t, size_t> byStream;
  auto bookOf = [&](const olefile::DirectoryRef& stream) -> Book& {
    auto [it, fresh] = byStream.try_emplace(stream->Index, books.size());
    if (fresh) books.push_back({stream, {}});
    return books[it->second];
  };
  for (const auto& [path, project] : oleObj->VBAMacrosMap) {
    if (project.InvokeVBADocumentType != olefile::kDocExcel || !project.InvokeVBAStreamDir ||
        project.VBAModules.empty() || project.ItemRootEntryPath.empty())
      continue;
    bookOf(project.InvokeVBAStreamDir).projects.push_back(&project);
  }
  olefile::VBAMacrosMapInfo workbook;
  if (oleObj->DocumentType == olefile::kDocExcel && !oleObj->DocumentSignStreamDirs.empty()) {
    workbook.ItemRootEntryPath = oleObj->RootEntryDirPathName;
    workbook.InvokeVBADocumentType = olefile::kDocExcel;
    workbook.InvokeVBAStreamDir = oleObj->DocumentSignStreamDirs.front();
    bookOf(workbook.InvokeVBAStreamDir).projects.push_back(&workbook);
  }
  bool cleaned = false;
  for (const Book& b : books)
    if (!CleanExcelVBAAndMacro4(b.stream, b.projects)) cleaned = true;
  if (!cleaned) return Fail("clean failed");
  return NoError();
}

Error DOCCLEANINFO::ExecOpcode() {
  if (!parsedCode || !oleObj) return Fail("opcode information is nil");
  switch (parsedCode->FuncOpCode) {
    case kFnCleanAllMacros:
      // Word's removal on a workbook or a presentation would leave what
      // that kind keeps of its project (a workbook's project record, its
      // macro sheets): such a file is not cleaned by half.
      if (oleObj->DocumentType != olefile::kDocWord)
        return Fail("the clean program of Word documents does not fit this file (" + oleObj->DocumentTypeName + ")");
      return oleObj->DocCleanAllVBADirectories();
    case kFnRemoveVBACode:
      return NoError();
    default:
      return Fail("clean failed");
  }
}

Result<bool> ExecOLECleanScript(const std::vector<PARSED_OPCODE>& program, olefile::OLEFILE* file) {
  using File = olefile::OLEFILE;
  return RunCleanProgram<File>(
      program, file, "read init olefile failed or clean script is empty",
      {{kPkgOleComm, [](const PARSED_OPCODE& op, File* f) { return OLE_COMMONCLEANINFO{&op, f}.ExecCommOpcode(); }},
       {kPkgXls, [](const PARSED_OPCODE& op, File* f) { return EXCELCLEANINFO{&op, f}.ExecOpcode(); }},
       {kPkgDoc, [](const PARSED_OPCODE& op, File* f) { return DOCCLEANINFO{&op, f}.ExecOpcode(); }}});
}

}  // namespace sifter::virtual_machine
