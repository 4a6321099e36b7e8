// Finding the VBA projects of a compound file, the module kinds of the
// PROJECT stream, and the records of the decompressed dir stream
// (MS-OVBA 2.3.1 and 2.3.4.2).
#include <algorithm>
#include <cstdio>
#include <set>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {

using common::ByteReader;

std::string hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x", unsigned(v));
  return buf;
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Error u16(ByteReader& r, uint16_t* out = nullptr) {
  auto v = common::GetUint16LittleEndian(r);
  if (!v) return v.error();
  if (out) *out = *v;
  return NoError();
}

Error u32(ByteReader& r, uint32_t* out = nullptr) {
  auto v = common::GetUint32LittleEndian(r);
  if (!v) return v.error();
  if (out) *out = *v;
  return NoError();
}

// ReadMem32's block, read in place: the bytes stay in the decompressed dir
// stream (a dir stream of tens of thousands of records is read without a
// copy or an allocation per record), and the label only makes an error text.
Error block(ByteReader& r, const char* label, int64_t min = -1, int64_t max = -1, ByteView* out = nullptr) {
  auto len = common::GetUint32LittleEndian(r);
  if (!len) return len.error();
  const int32_t size = int32_t(*len);
  if ((min != -1 && size < min) || (max != -1 && size > max)) return Fail(std::string("value not in range: ") + label);
  if (size < 0 || size_t(size) > r.Remaining()) {
    r.Seek(r.Size());
    return Fail(std::string("EOF when read ") + label);
  }
  if (out) *out = r.Rest().subspan(0, size_t(size));
  r.Seek(r.Pos() + size_t(size));
  return NoError();
}

}  // namespace

// ---------------------------------------------------------------------------
// Discovery.

std::vector<std::string> getAllVBAStorageParentPath(const OLEFILE& file) {
  std::vector<std::string> paths;
  for (const DirectoryRef& e : file.Directory) {
    if (e->Header.ObjectType != kDirStorage || !common::EqualFold(e->Name, "vba")) continue;
    // Its path is "/VBA" when no link reaches it; else its parent's path.
    if (e->Parent < 0 || size_t(e->Parent) >= file.Directory.size()) {
      paths.push_back("/");
      continue;
    }
    paths.push_back(file.PathOf(*file.Directory[size_t(e->Parent)]));
  }
  return paths;
}

// Children of the visited entries are not entered: a project's streams are
// the direct children of its VBA storage.
Result<std::vector<DirectoryRef>> getVBAStorageSubStreamDirsWithChildTree(const OLEFILE& file,
                                                                          const DIRECTORY& storage,
                                                                          std::vector<bool>& visited) {
  const int64_t count = int64_t(file.Directory.size());
  visited.resize(size_t(count));
  const int64_t child = int32_t(storage.Header.SidChild);
  if (child <= 0 || child >= count) return Fail("invalid vbaStorageSidChild");
  visited[size_t(storage.Index)] = true;
  std::vector<DirectoryRef> streams;
  Error stored;
  std::vector<uint32_t> stack{storage.Header.SidChild};
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    if (id == kNoStream) continue;
    if (int32_t(id) <= 0 || int64_t(id) >= count || int32_t(id) == storage.Index) {
      stored = Fail("directory id > dirs_len or id == parent.Index");
      continue;
    }
    if (visited[id]) {
      stored = Fail("loop id exist");
      continue;
    }
    visited[id] = true;
    const DirectoryRef& e = file.Directory[id];
    if (e->Header.ObjectType == kDirStream) streams.push_back(e);
    if (e->Header.ObjectType != kDirEmpty) {
      // Right first, so that the left subtree is walked first, as the
      // recursive walk does.
      stack.push_back(e->Header.SidRightSib);
      stack.push_back(e->Header.SidLeftSib);
    }
  }
  if (streams.empty() && stored) return stored;
  return streams;
}

Result<std::vector<VBAMacrosContextStreamsInfo>> getAllVBAContextStreamsMap(const OLEFILE& file) {
  std::vector<VBAMacrosContextStreamsInfo> infos;
  std::vector<bool> visited;
  // A path that comes twice yields the same project twice, and only the
  // last would be kept; it is looked at once.
  std::set<std::string> seen;
  for (const std::string& p : getAllVBAStorageParentPath(file)) {
    if (!seen.insert(p).second) continue;
    VBAMacrosContextStreamsInfo info;
    info.VBAProjectsRootPathName = p;
    if (p == "/") {
      info.DirStreamDir = file.findDirectoryByPath("/dir", "", kDirStream);
      info.ProjectStreamDir = file.findDirectoryByPath("/PROJECT", "", kDirStream);
      info.VBAStorageDir = file.findDirectoryByPath("/VBA", "", kDirStorage);
      if (info.VBAStorageDir) {
        auto subs = getVBAStorageSubStreamDirsWithChildTree(file, *info.VBAStorageDir, visited);
        if (subs) info.VBAStorageSubStreamDirs = std::move(*subs);
      }
      infos.push_back(std::move(info));
      continue;
    }
    // Only the streams under P/VBA/ and the stream P/PROJECT matter among
    // the streams under P, so only those are looked up.
    if (file.Directory.empty()) return Fail("not found directory");
    const std::string vbaPrefix = p + "/VBA/";
    info.VBAStorageDir = file.findDirectoryByPath("VBA", p, kDirStorage);
    for (const DirectoryRef& e : file.entriesWithPathPrefix(vbaPrefix)) {
      if (e->Header.ObjectType != kDirStream) continue;
      // The last name of the entry's own name is "dir", found from its end.
      const std::string_view n = e->Name;
      if (n.size() >= 3 && common::EqualFold(n.substr(n.size() - 3), "dir") && (n.size() == 3 || n[n.size() - 4] == '/'))
        info.DirStreamDir = e;
      else
        info.VBAStorageSubStreamDirs.push_back(e);
    }
    auto projects = file.entriesWithPath(p + "/PROJECT", kDirStream);
    if (!projects.empty()) info.ProjectStreamDir = projects.back();
    infos.push_back(std::move(info));
  }
  return infos;
}

// ---------------------------------------------------------------------------
// The PROJECT stream.

Result<VBAModuleKinds> GetVBACodeModules(const OLEFILE& file, int codePage, const DIRECTORY& projectEntry,
                                         VBAEXTRACTBUDGET* budget) {
  std::shared_ptr<const Bytes> bytes;
  if (budget) {
    bytes = ReadVBAStream(file, projectEntry, *budget);
  } else if (auto read = file.GetStream(projectEntry.Index)) {
    bytes = std::make_shared<const Bytes>(std::move(*read));
  }
  if (!bytes) return Fail("read PROJECT stream failed");
  auto text = common::ConvertToUTF8String(common::View(*bytes), codePage);
  if (!text) return text.error();
  VBAModuleKinds kinds;
  std::string_view rest = *text;
  while (true) {
    const size_t lf = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, lf));
    // The first blank line ends the project's own properties; the sections
    // after it (host extenders, workspace) name no modules.
    if (line.empty()) break;
    if (line.front() != '[') {
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Module")
          kinds[common::ToLower(value)] = "bas";
        else if (key == "Class")
          kinds[common::ToLower(value)] = "cls";
        else if (key == "BaseClass")
          kinds[common::ToLower(value)] = "frm";
        else if (key == "Document")
          kinds[common::ToLower(value.substr(0, value.find('/')))] = "dcls";
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return kinds;
}

// ---------------------------------------------------------------------------
// The dir stream. The project information and the references are read in
// their fixed order: ids and size fields are read but not compared with what
// MS-OVBA gives them, so a record in an unexpected place is read as the
// record the order expects, and only the records MS-OVBA makes optional are
// recognised by their id. A module's records are taken by their ids, in any
// order.

// Office and LibreOffice run a project of any system kind, so any is read.
Error PROJECT_INFORMATIOM_RECORD::parse_SysKindRecord() {
  ByteReader& r = *RecordBuff;
  if (Error e = u16(r)) return e;
  if (Error e = u32(r)) return e;
  return u32(r);
}

Error PROJECT_INFORMATIOM_RECORD::parse_CompatVersionRecord() {
  ByteReader& r = *RecordBuff;
  const size_t at = r.Pos();
  uint16_t id = 0;
  if (u16(r, &id) || id != 0x004A) {
    r.Seek(at);
    return NoError();
  }
  if (Error e = u32(r)) return e;
  return u32(r);
}

Error PROJECT_INFORMATIOM_RECORD::parse_LcidRecord() {
  ByteReader& r = *RecordBuff;
  if (Error e = u16(r)) return e;
  if (Error e = u32(r)) return e;
  return u32(r);
}

Error PROJECT_INFORMATIOM_RECORD::parse_LcidInvokeRecord() { return parse_LcidRecord(); }

Result<uint16_t> PROJECT_INFORMATIOM_RECORD::parse_CodePageRecord() {
  ByteReader& r = *RecordBuff;
  uint16_t codePage = 0;
  if (Error e = u16(r)) return e;
  if (Error e = u32(r)) return e;
  if (Error e = u16(r, &codePage)) return e;
  return codePage;
}

Error PROJECT_INFORMATIOM_RECORD::parse_NameRecord(int) {
  ByteReader& r = *RecordBuff;
  if (Error e = u16(r)) return e;
  return block(r, "PROJECTNAME", 1, 128);
}

Error PROJECT_INFORMATIOM_RECORD::parse_DocStringRecord(int) {
  ByteReader& r = *RecordBuff;
  ByteView unicode;
  if (Error e = u16(r)) return e;
  if (Error e = block(r, "projectdocstring", 0, 2000)) return e;
  if (Error e = u16(r)) return e;
  if (Error e = block(r, "docstring_unicode", -1, -1, &unicode)) return e;
  if (unicode.size() % 2) return Fail("PROJECTDOCSTRING_SizeOfDocStringUnicode is not even");
  return NoError();
}

// Two copies of the help-file path that differ keep no application from
// running the project, so they are read as they are.
Error PROJECT_INFORMATIOM_RECORD::parse_HelpFilePathRecord() {
  ByteReader& r = *RecordBuff;
  if (Error e = u16(r)) return e;
  if (Error e = block(r, "projecthelpfilepath_helpfile1", 0, 260)) return e;
  (void)u16(r);  // the reserved id; a short read shows in the next block
  return block(r, "projecthelpfilepath_helpfile2", 0, 260);
}

Error PROJECT_INFORMATIOM_RECORD::parse_HelpContextRecord() { return parse_LcidRecord(); }

Error PROJECT_INFORMATIOM_RECORD::parse_LibFlagsRecord() { return parse_LcidRecord(); }

Error PROJECT_INFORMATIOM_RECORD::parse_VersionRecord() {
  ByteReader& r = *RecordBuff;
  if (Error e = u16(r)) return e;
  if (Error e = u32(r)) return e;
  if (Error e = u32(r)) return e;
  return u16(r);
}

Error PROJECT_INFORMATIOM_RECORD::parse_ConstantsRecord() {
  ByteReader& r = *RecordBuff;
  ByteView unicode;
  if (Error e = u16(r)) return e;
  if (Error e = block(r, "projectconstants_constants", 0, 1015)) return e;
  if (Error e = u16(r)) return e;
  if (Error e = block(r, "projectconstants_constants_unicode", -1, -1, &unicode)) return e;
  if (unicode.size() % 2) return Fail("PROJECTCONSTANTS_SizeOfConstantsUnicode is not even");
  return NoError();
}

Result<uint16_t> REFERENCE_RECORD::parse_REFERENCENAME() {
  ByteReader& r = *RecordBuff;
  uint16_t next = 0;
  if (Error e = block(r, "reference_name")) return e;
  if (Error e = u16(r, &next)) return e;
  if (next == 0x003E) {
    if (Error e = block(r, "reference_name_unicode")) return e;
  } else {
    r.Seek(r.Pos() - 2);
  }
  return next;
}

Result<uint16_t> parseModulesRecordHdr(uint16_t, ByteReader& r) {
  uint16_t count = 0;
  if (Error e = u32(r)) return e;
  if (Error e = u16(r, &count)) return e;
  if (Error e = u16(r)) return e;
  if (Error e = u32(r)) return e;
  if (Error e = u16(r)) return e;
  return count;
}

namespace {

Error parseReferences(ByteReader& r) {
  REFERENCE_RECORD ref{&r};
  while (true) {
    uint16_t id = 0;
    if (Error e = u16(r, &id)) return e;
    switch (id) {
      case 0x000D:  // REFERENCEREGISTERED
        if (Error e = u32(r)) return e;
        if (Error e = block(r, "referenceregistered_libid")) return e;
        if (Error e = u32(r)) return e;
        if (Error e = u16(r)) return e;
        break;
      case 0x000E:  // REFERENCEPROJECT
        if (Error e = u32(r)) return e;
        if (Error e = block(r, "referenceproject_libidabsolute")) return e;
        if (Error e = block(r, "referenceproject_libidrelative")) return e;
        // The version fields end the record; a short read there shows at
        // the next id.
        (void)u32(r);
        (void)u16(r);
        break;
      case 0x0016:  // REFERENCENAME
        if (auto n = ref.parse_REFERENCENAME(); !n) return n.error();
        break;
      case 0x002F: {  // REFERENCECONTROL
        uint16_t x = 0;
        if (Error e = u32(r)) return e;
        if (Error e = block(r, "LibidTwiddled")) return e;
        if (Error e = u32(r)) return e;
        if (Error e = u16(r)) return e;
        if (Error e = u16(r, &x)) return e;
        if (x == 0x0016) {
          uint16_t y = 0;
          if (Error e = block(r, "reference_name")) return e;
          if (Error e = u16(r, &y)) return e;
          if (y == 0x003E) {
            if (Error e = block(r, "reference_name_unicode")) return e;
            if (Error e = u16(r)) return e;
          }
        }
        if (Error e = u32(r)) return e;
        if (Error e = block(r, "referencecontrol_libidextended")) return e;
        if (Error e = r.Skip(26)) return e;
        break;
      }
      case 0x0033:  // REFERENCEORIGINAL; its REFERENCECONTROL follows as a record of its own
        if (Error e = block(r, "referenceoriginal_libidOriginal")) return e;
        break;
      case 0x000F:  // PROJECTMODULES
        return NoError();
      default:
        return Fail("invalid or unknown ReferenceID Id " + hex4(id));
    }
  }
}

// A name in the code page as UTF-8; a name of the same bytes as the one
// before it (records of one module named many times) is not converted again.
struct NameConverter {
  explicit NameConverter(int page) : codePage(page) {}
  int codePage;
  ByteView lastBytes;
  std::string lastText;
  bool any = false;
  const std::string& operator()(ByteView bytes) {
    if (!any || !std::equal(bytes.begin(), bytes.end(), lastBytes.begin(), lastBytes.end())) {
      auto text = common::ConvertToUTF8String(bytes, codePage);
      lastText = text ? std::move(*text) : std::string();
      lastBytes = bytes;
      any = true;
    }
    return lastText;
  }
};

// The records of one module after its name record's id, in any order, as
// Office and LibreOffice take them, each by its layout, up to the module's
// terminator. The next module's name record or the dir stream's terminator
// ends the module too (its id is given back to the reader), and so does
// the end of the stream between two records; an id MS-OVBA gives no record
// of a module ends it, and the next module starts after that id.
Error parseModule(ByteReader& r, NameConverter& moduleNames, NameConverter& streamNames, VBADIRMODULE& m) {
  ByteView b;
  if (Error e = block(r, "modulename_modulename", -1, -1, &b)) return e;
  m.ModuleName = moduleNames(b);
  while (r.Remaining() > 0) {
    const size_t at = r.Pos();
    uint16_t id = 0;
    if (Error e = u16(r, &id)) return e;
    switch (id) {
      case 0x0019:  // the next module's name
      case 0x0010:  // the end of the dir stream
        r.Seek(at);
        return NoError();
      case 0x002B:  // the module's terminator
        return u32(r);
      case 0x0047:
        if (Error e = block(r, "modulename_unicode_modulename_unicode")) return e;
        break;
      case 0x001A:
        if (Error e = block(r, "modulestreamname_streamname", -1, -1, &b)) return e;
        m.StreamName = streamNames(b);
        if (Error e = u16(r)) return e;
        if (Error e = block(r, "modulestreamname_streamname_unicode")) return e;
        break;
      case 0x001C:
        if (Error e = block(r, "moduledocstring_docstring")) return e;
        if (Error e = u16(r)) return e;
        if (Error e = block(r, "moduledocstring_docstring_unicode")) return e;
        break;
      case 0x0031:
        if (Error e = u32(r)) return e;
        if (Error e = u32(r, &m.TextOffset)) return e;
        break;
      case 0x001E:
        if (Error e = u32(r)) return e;
        if (Error e = u32(r)) return e;
        break;
      case 0x002C:
        if (Error e = u32(r)) return e;
        if (Error e = u16(r)) return e;
        break;
      case 0x0021:  // the module's type: its kind comes from the PROJECT stream
      case 0x0022:
      case 0x0025:
      case 0x0028:
        if (Error e = u32(r)) return e;
        break;
      default:  // ends the module; the next one starts after the id
        return NoError();
    }
  }
  return NoError();
}

}  // namespace

Result<VBADIRINFO> ParseDirStream(ByteView decompressed) {
  ByteReader r(decompressed);
  PROJECT_INFORMATIOM_RECORD info{&r};
  VBADIRINFO dir;
  if (Error e = info.parse_SysKindRecord()) return e;
  if (Error e = info.parse_CompatVersionRecord()) return e;
  if (Error e = info.parse_LcidRecord()) return e;
  if (Error e = info.parse_LcidInvokeRecord()) return e;
  auto codePage = info.parse_CodePageRecord();
  if (!codePage) return codePage.error();
  dir.CodePage = *codePage;
  if (Error e = info.parse_NameRecord(dir.CodePage)) return e;
  if (Error e = info.parse_DocStringRecord(dir.CodePage)) return e;
  if (Error e = info.parse_HelpFilePathRecord()) return e;
  if (Error e = info.parse_HelpContextRecord()) return e;
  if (Error e = info.parse_LibFlagsRecord()) return e;
  if (Error e = info.parse_VersionRecord()) return e;
  if (Error e = info.parse_ConstantsRecord()) return e;
  if (Error e = parseReferences(r)) return e;
  auto count = parseModulesRecordHdr(0x000F, r);
  if (!count) return count.error();
  // Each module takes at least 8 bytes of records, so the count cannot make
  // room for more modules than the stream holds.
  dir.Modules.reserve(std::min<size_t>(*count, r.Remaining() / 8));
  NameConverter moduleNames(dir.CodePage), streamNames(dir.CodePage);
  // The modules present, however many the count says: up to the dir
  // stream's terminator or its end. Any other id stands where a module's
  // name record stands, and is read as one.
  while (r.Remaining() > 0) {
    uint16_t id = 0;
    if (Error e = u16(r, &id)) return e;
    if (id == 0x0010) break;
    VBADIRMODULE m;
    if (Error e = parseModule(r, moduleNames, streamNames, m)) return e;
    dir.Modules.push_back(std::move(m));
  }
  return dir;
}

}  // namespace sifter::olefile
