// Rewriting a package part by part: replaced parts carry their new bytes,
// every other part is copied from the source package.
#include <algorithm>
#include <new>
#include <set>

#include "fileio/fileio.h"
#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

// Copies a source member into a new one piece by piece, so a large part is
// never held whole in memory.
Error copyMember(const ooxmlZip::File& f, ooxmlZip::MemberWriter& out) {
  Error written;
  Error read = ForEachPiece(f, [&](common::ByteView piece) {
    written = out.Write(piece.data(), piece.size());
    return !written;
  });
  return written ? written : read;
}

// Copies a source member's compressed bytes into a new member of the same
// method, CRC and sizes: a part that stays as it was is neither inflated nor
// deflated again, and its bytes stay the same.
Error copyMemberRaw(const ooxmlZip::File& f, const std::string& name, ooxmlZip::Writer& zw) {
  ooxmlZip::FileHeader h;
  h.Name = name;
  h.Method = f.Method;
  h.Flags = f.Flags;
  h.NonUTF8 = f.NonUTF8;
  h.CRC32 = f.CRC32;
  h.CompressedSize64 = f.CompressedSize64;
  h.UncompressedSize64 = f.UncompressedSize64;
  auto opened = f.OpenRaw();
  if (!opened) return opened.error();
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  auto member = zw.CreateRaw(h);
  if (!member) return member.error();
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (Error e = (*member)->Write(buf.data(), *n)) return e;
  }
  return in->Close();
}

bool copiedRaw(const ooxmlZip::File& f) { return f.Method == 0 || f.Method == 8; }

}  // namespace

OOXML_WRITER::~OOXML_WRITER() {
  if (Reader) Reader->Close();
}

Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(const std::string& inPath, const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known) {
  return InitWriterOpenXMLFile(inPath, nullptr, outPath, std::move(known));
}

Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(std::unique_ptr<common::File> in,
                                                            const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known) {
  if (!in) return Fail("init Open xml failed");
  const std::string inPath = in->Path();
  return InitWriterOpenXMLFile(inPath, std::move(in), outPath, std::move(known));
}

Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(const std::string& inPath, std::unique_ptr<common::File> in,
                                                            const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known) {
  try {
    auto w = std::make_unique<OOXML_WRITER>();
    w->InFile = inPath;
    if (!outPath.empty()) w->OutFile = outPath;
    // The package is opened once: its directory is read (and, when damaged,
    // repaired) once for the parse and the parts alike.
    auto zip = in ? ooxmlZip::OpenReader(std::move(in)) : ooxmlZip::OpenReader(inPath);
    if (!zip) return zip.error();
    w->Reader = std::move(*zip);
    LimitWholeReads(*w->Reader);
    // Every part is copied on its own, so a package whose entries share
    // their bytes would cost far more to write than it holds; such a
    // package is refused before its parts are parsed.
    if (ooxmlZip::MembersOverlap(*w->Reader)) return Fail("overlapping members");
    // The macro removals work on the parts by name: the projects' modules
    // (the scan read them) are not read again.
    auto parsed = ParseOpenXmlPackage(*w->Reader, inPath, false, known);
    known.reset();
    if (!parsed) return parsed.error();
    w->ParsedInfo = std::move(*parsed);
    // The parts in the source's directory order, each name once; only the
    // files the parse lists.
    const auto& members = w->Reader->File;
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string& name = members[i].Name;
      auto p = w->ParsedInfo.Paths.find(name);
      if (p == w->ParsedInfo.Paths.end() || !p->second) continue;
      if (w->source_.count(name)) continue;
      w->source_[name] = i;
      w->ArchiveFiles.push_back({name, {}});
    }
    return w;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Error OOXML_WRITER::UpdateFile(const ARCHIVE_FILE& file) {
  for (ARCHIVE_FILE& part : ArchiveFiles) {
    if (common::EqualFold(part.pathName, file.pathName)) {
      part.data = file.data;
      return NoError();
    }
  }
  return Fail("update failed. " + file.pathName + " not exist");
}

Error OOXML_WRITER::DeleteFile(const std::string& name) {
  for (auto it = ArchiveFiles.begin(); it != ArchiveFiles.end(); ++it) {
    if (it->pathName == name) {
      ArchiveFiles.erase(it);
      return NoError();
    }
  }
  return Fail("Delete failed. " + name + " not exist");
}

Error OOXML_WRITER::AddFile(const ARCHIVE_FILE& file) {
  for (const ARCHIVE_FILE& part : ArchiveFiles)
    if (part.pathName == file.pathName) return Fail("add file failed. file is exist:" + file.pathName);
  ArchiveFiles.push_back(file);
  return NoError();
}

Error OOXML_WRITER::WriteData(ooxmlZip::ByteSink& dst) {
  try {
    std::unique_ptr<ooxmlZip::Writer> zw = ooxmlZip::NewWriter(dst);
    for (const ARCHIVE_FILE& part : ArchiveFiles) {
      if (part.data.empty() && Reader) {
        auto src = source_.find(part.pathName);
        if (src != source_.end() && src->second < Reader->File.size() && copiedRaw(Reader->File[src->second])) {
          if (Error e = copyMemberRaw(Reader->File[src->second], part.pathName, *zw)) return e;
          continue;
        }
      }
      auto member = zw->Create(part.pathName);
      if (!member) return member.error();
      if (!part.data.empty()) {
        if (Error e = (*member)->Write(common::View(part.data))) return e;
        continue;
      }
      if (!Reader) return Fail("archive is empty");
      // The member of exactly this name, so names that differ only in case
      // each keep their own bytes.
      auto src = source_.find(part.pathName);
      if (src != source_.end() && src->second < Reader->File.size()) {
        if (Error e = copyMember(Reader->File[src->second], **member)) return e;
        continue;
      }
      auto bytes = ReadContentByPath(*Reader, part.pathName);
      if (!bytes) return bytes.error();
      if (Error e = (*member)->Write(common::View(*bytes))) return e;
    }
    return zw->Close();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

bool OOXML_WRITER::Changed() const {
  if (!Reader) return true;
  std::set<std::string> kept;
  for (const ARCHIVE_FILE& part : ArchiveFiles) {
    kept.insert(part.pathName);
    auto src = source_.find(part.pathName);
    if (src == source_.end() || src->second >= Reader->File.size()) return true;  // not the source's
    if (part.data.empty()) continue;
    // New data that say what the source said change nothing. The source's
    // member gives exactly as many bytes as its directory declares (or
    // none), so new data of another size are a change without a read.
    if (Reader->File[src->second].UncompressedSize64 != part.data.size()) return true;
    auto before = Reader->File[src->second].ReadAll();
    if (!before || *before != part.data) return true;
  }
  for (const auto& [name, index] : source_)
    if (!kept.count(name)) return true;
  return false;
}

Error OOXML_WRITER::SaveFile() {
  if (OutFile.empty()) return Fail("outfile name is empty");
  // The new package is complete before the output is touched: the output
  // may be the source itself, which must not be truncated while it is read,
  // and a failed write must leave whatever the output held.
  ooxmlZip::MemorySink sink;
  if (Error e = WriteData(sink)) return e;
  // An existing output is rewritten in place, in the folder it was found
  // in; a new one is simply written.
  const common::ByteView bytes = common::View(sink.Data());
  if (common::FileExists(OutFile)) {
    auto existing = common::File::OpenResolved(OutFile);
    if (!existing) return existing.error();
    if (Error e = common::ReplaceFileContents(**existing, bytes)) return e;
  } else if (Error e = common::WriteWholeFile(OutFile, bytes)) {
    return e;
  }
  if (Reader) {
    Reader->Close();
    Reader.reset();
  }
  return NoError();
}

Result<common::Bytes> OOXML_WRITER::SaveToBuffer() {
  ooxmlZip::MemorySink sink;
  // The new package is about as large as the source: every part deflated
  // again, a few removed or rewritten.
  if (Reader) {
    const size_t src = size_t(std::max<int64_t>(Reader->Size(), 0));
    sink.Reserve(src + src / 8 + (64 << 10));
  }
  if (Error e = WriteData(sink)) return e;
  return std::move(sink.Data());
}

}  // namespace sifter::openxml
