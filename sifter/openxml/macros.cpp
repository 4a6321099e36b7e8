// Removing macros from packages: the VBA project of word-processing
// documents and spreadsheets, and the Excel 4.0 macro sheets of
// spreadsheets, with the entries that point to them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "openxml/openxml.h"

namespace sifter::openxml {

namespace {

// Part names in lower case.
using NameSet = common::NameSet;

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

common::Bytes bytesOf(const std::string& s) { return common::Bytes(s.begin(), s.end()); }

// A part of the source as its decoded text, or none when it cannot be read
// or decoded.
Result<XML_TEXT> readText(OOXML_WRITER& w, const std::string& name) {
  if (!w.Reader) return Fail("archive is empty");
  auto bytes = ReadContentByPath(*w.Reader, name);
  if (!bytes) return bytes.error();
  return DecodeXmlPart(common::View(*bytes));
}

void store(OOXML_WRITER& w, const std::string& name, const std::string& text) {
  // A part missing from the list stays missing.
  (void)w.UpdateFile({name, bytesOf(text)});
}

// New bytes for a part, moved in rather than copied: the part that
// UpdateFile would give them (the first of its name in any case).
void store(OOXML_WRITER& w, const std::string& name, common::Bytes&& bytes) {
  for (ARCHIVE_FILE& part : w.ArchiveFiles) {
    if (common::EqualFold(part.pathName, name)) {
      part.data = std::move(bytes);
      return;
    }
  }
}

// New bytes for many parts at once, moved in, each given to the part that
// store would give them (the first of its name in any case), the list
// walked once.
void storeAll(OOXML_WRITER& w, std::map<std::string, common::Bytes>&& parts) {
  if (parts.empty()) return;
  common::NameMap<size_t> first;
  for (size_t i = 0; i < w.ArchiveFiles.size(); ++i) first.emplace(common::ToLower(w.ArchiveFiles[i].pathName), i);
  for (auto& [name, bytes] : parts)
    if (auto it = first.find(common::ToLower(name)); it != first.end()) w.ArchiveFiles[it->second].data = std::move(bytes);
}

// Removes the part of each of these exact names, as DeleteFile would one by
// one, the list walked once.
void deleteAll(OOXML_WRITER& w, common::NameSet names) {
  common::NameSet& left = names;
  std::erase_if(w.ArchiveFiles, [&](const ARCHIVE_FILE& part) {
    auto it = left.find(part.pathName);
    if (it == left.end()) return false;
    left.erase(it);
    return true;
  });
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return std::string();
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// The member name, in lower case, that a relationship of a part in `folder`
// ("word/") leads to; empty for a target outside the package. Part names
// are the same whatever their letter case.
std::string targetPart(std::string_view folder, std::string_view targetMode, std::string_view fullTarget) {
  if (common::EqualFold(targetMode, "External")) return std::string();
  const std::string_view target = fullTarget.substr(0, fullTarget.find('#'));
  const size_t colon = target.find(':');
  if (colon != std::string::npos && target.find('/') > colon) return std::string();  // has a scheme
  std::string joined;
  if (!target.empty() && target[0] == '/') {
    joined.assign(target.substr(1));
  } else {
    joined.reserve(folder.size() + target.size());
    joined.append(folder).append(target);
  }
  std::vector<std::string_view> parts;
  const std::string_view all(joined);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t slash = all.find('/', pos);
    if (slash == std::string::npos) slash = all.size();
    const std::string_view part = all.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  out.reserve(all.size());
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out.append(part);
  }
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}
std::string targetPart(std::string_view folder, const RELATIONSHIP_VIEW& r) {
  return targetPart(folder, r.TargetMode, r.Target);
}

// A relationships part written anew, straight into the bytes of the new
// part: the relationships kept, in their order, each with its attributes.
// Each relationship is put together in a line of its own and goes into the
// part in one copy; a part of 150,000 web links is some 30 MB.
class RelationshipsText {
 public:
  // `size`: about what the part will take (the old part's size).
  explicit RelationshipsText(size_t size) {
    out_.reserve(size + 256);
    line_ = kDeclaration;
    line_ += "<Relationships xmlns=\"";
    line_ += kNamespaceRelationships;
    line_ += "\">";
    flush();
  }
  void Add(const RELATIONSHIP_VIEW& r) {
    line_ = "<Relationship Id=\"";
    appendEscaped(r.Id);
    line_ += "\" Type=\"";
    appendEscaped(r.Type);
    line_ += "\" Target=\"";
    appendEscaped(r.Target);
    line_ += '"';
    if (!r.TargetMode.empty()) {
      line_ += " TargetMode=\"";
      appendEscaped(r.TargetMode);
      line_ += '"';
    }
    line_ += "/>";
    flush();
  }
  common::Bytes Finish() && {
    line_ = "</Relationships>";
    flush();
    return std::move(out_);
  }

 private:
  void flush() {
    const uint8_t* line = reinterpret_cast<const uint8_t*>(line_.data());
    out_.insert(out_.end(), line, line + line_.size());
  }
  void appendEscaped(std::string_view s) {
    // Most values hold none of the four: each is looked for at the speed of
    // memchr, and the value goes in whole.
    if (s.empty()) return;
    bool plain = true;
    for (char c : {'&', '<', '>', '"'})
      if (std::memchr(s.data(), c, s.size())) plain = false;
    if (plain) {
      line_.append(s);
      return;
    }
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c != '&' && c != '<' && c != '>' && c != '"') continue;
      line_.append(s.substr(from, i - from));
      line_ += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;";
      from = i + 1;
    }
    line_.append(s.substr(from));
  }

  common::Bytes out_;
  std::string line_;
};

std::string writeContentTypes(const CONTENTTYPES& types) {
  std::string ct = kDeclaration;
  ct += "<Types xmlns=\"" + std::string(kNamespaceContentTypes) + "\">";
  for (const TAG_DEFAULT& d : types.Defaults)
    ct += "<Default Extension=\"" + EscapeXML(d.Extension) + "\" ContentType=\"" + EscapeXML(d.ContentType) + "\"/>";
  for (const TAG_OVERRIDES& o : types.Overrides)
    ct += "<Override PartName=\"" + EscapeXML(o.PartName) + "\" ContentType=\"" + EscapeXML(o.ContentType) + "\"/>";
  ct += "</Types>";
  return ct;
}

std::string extensionOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return name.substr(dot + 1);
}

// The content types of the parts that stay: no Override for a removed part
// (`removed` sees the part name in lower case, without its leading "/"),
// and no Default of the VBA project's type unless a remaining part without
// an Override still takes its type from it. Says whether an entry went.
bool dropRemovedParts(CONTENTTYPES& types, const OOXML_WRITER& w,
                      const std::function<bool(const std::string&)>& removed) {
  const size_t before = types.Defaults.size() + types.Overrides.size();
  std::erase_if(types.Overrides, [&](const TAG_OVERRIDES& o) {
    const std::string name = common::ToLower(o.PartName);
    return removed(!name.empty() && name[0] == '/' ? name.substr(1) : name);
  });
  std::set<std::string> overridden;
  for (const TAG_OVERRIDES& o : types.Overrides) overridden.insert(common::ToLower(o.PartName));
  // Whether a remaining part takes its type from the Default of "bin": the
  // same for every such Default, so the parts are walked once.
  std::optional<bool> binTaken;
  std::erase_if(types.Defaults, [&](const TAG_DEFAULT& d) {
    if (!common::EqualFold(d.Extension, "bin") || !common::EndsWith(common::ToLower(d.ContentType), "vbaproject"))
      return false;
    if (!binTaken) {
      binTaken = false;
      for (const ARCHIVE_FILE& part : w.ArchiveFiles)
        if (common::EqualFold(extensionOf(part.pathName), "bin") &&
            !overridden.count("/" + common::ToLower(part.pathName))) {
          binTaken = true;
          break;
        }
    }
    return !*binTaken;
  });
  return types.Defaults.size() + types.Overrides.size() != before;
}

// The stored name of a part, found without regard to case; empty when the
// package has none.
std::string storedName(const OPENXML& info, const std::string& name) {
  if (info.Has(name)) return name;
  for (const auto& [stored, isFile] : info.Paths)
    if (isFile && common::EqualFold(stored, name)) return stored;
  return std::string();
}

// Whether a text, in any letter case, holds any of a set of names (in lower
// case), in one pass over the text however many names there are: a trie of
// the names with the fallback links of the Aho-Corasick automaton. A clean
// that removes thousands of project parts looks for every one of their names
// in each relationships part; one search per name would cost the names times
// the text.
class NameFinder {
 public:
  template <typename Names>
  explicit NameFinder(const Names& names) {
    // The trie is made breadth first from the sorted names: the names under
    // one node are a run of the sorted list, and the children of a node lie
    // side by side, ordered by their byte.
    // The names are copied side by side first, so that sorting them
    // compares memory that lies together.
    size_t total = 0;
    for (const auto& name : names) total += std::string_view(name).size();
    text_.reserve(total);
    std::vector<std::pair<size_t, size_t>> spans;
    spans.reserve(names.size());
    for (const auto& name : names) {
      spans.emplace_back(text_.size(), std::string_view(name).size());
      text_.append(std::string_view(name));
    }
    std::vector<std::string_view> sorted;
    sorted.reserve(spans.size());
    for (const auto& [at, size] : spans) sorted.emplace_back(text_.data() + at, size);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    struct Pending {
      size_t lo, hi, depth;
    };
    std::vector<Pending> pending{{0, sorted.size(), 0}};
    std::vector<uint32_t> parent{0};
    std::vector<uint8_t> byte{0};
    // A node per byte of the names at most: room for them all is made once
    // (what the names share is never touched), so that the tables of 56,000
    // names are not copied from one doubling to the next.
    nodes_.reserve(total + 1);
    edges_.reserve(total);
    parent.reserve(total + 1);
    byte.reserve(total + 1);
    pending.reserve(total + 1);
    nodes_.push_back({});
    for (size_t n = 0; n < pending.size(); ++n) {
      const Pending at = pending[n];
      nodes_[n].first = uint32_t(edges_.size());
      size_t i = at.lo;
      for (; i < at.hi && sorted[i].size() == at.depth; ++i) nodes_[n].end = true;
      while (i < at.hi) {
        const uint8_t c = uint8_t(sorted[i][at.depth]);
        size_t j = i + 1;
        while (j < at.hi && uint8_t(sorted[j][at.depth]) == c) ++j;
        edges_.push_back({c, uint32_t(nodes_.size())});
        nodes_.push_back({});
        pending.push_back({i, j, at.depth + 1});
        parent.push_back(uint32_t(n));
        byte.push_back(c);
        i = j;
      }
      nodes_[n].count = uint32_t(edges_.size() - nodes_[n].first);
    }
    // Nodes are numbered breadth first, so each one's fallback is known
    // before its children's.
    for (size_t n = 1; n < nodes_.size(); ++n) {
      const uint32_t up = parent[n];
      nodes_[n].fail = up == 0 ? 0 : step(nodes_[up].fail, byte[n]);
      nodes_[n].end = nodes_[n].end || nodes_[nodes_[n].fail].end;
    }
  }

  bool FoundIn(std::string_view text) const {
    if (nodes_[0].end) return true;  // the empty name
    uint32_t state = 0;
    for (char ch : text) {
      const uint8_t c = uint8_t(ch);
      state = step(state, c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c);
      if (nodes_[state].end) return true;
    }
    return false;
  }

 private:
  struct Node {
    uint32_t first = 0, count = 0;  // its children in edges_
    uint32_t fail = 0;              // the longest proper suffix that is a node
    bool end = false;               // a name ends here, or at its fallback
  };
  struct Edge {
    uint8_t byte;
    uint32_t to;
  };
  uint32_t step(uint32_t state, uint8_t c) const {
    for (;;) {
      const Node& node = nodes_[state];
      const Edge* from = edges_.data() + node.first;
      const Edge* to = from + node.count;
      const Edge* e = std::lower_bound(from, to, c, [](const Edge& x, uint8_t b) { return x.byte < b; });
      if (e != to && e->byte == c) return e->to;
      if (state == 0) return 0;
      state = node.fail;
    }
  }
  std::string text_;  // the names, side by side
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

const char* const kVbaProjectRelType = "/relationships/vbaProject";
const uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The folder a relationships part's targets are relative to, "" for the
// package's own ("_rels/.rels"); none for a part outside a "_rels" folder.
std::optional<std::string> sourceFolder(const std::string& relsName) {
  const std::string lower = common::ToLower(relsName);
  if (!common::EndsWith(lower, ".rels")) return std::nullopt;
  if (common::StartsWith(lower, "_rels/")) return lower.find('/', 6) == std::string::npos ? std::optional<std::string>("")
                                                                                          : std::nullopt;
  const size_t at = lower.rfind("/_rels/");
  if (at == std::string::npos || lower.find('/', at + 7) != std::string::npos) return std::nullopt;
  return relsName.substr(0, at + 1);
}

// The relationships part of a part ("word/vbaProject.bin" has
// "word/_rels/vbaProject.bin.rels"), in lower case.
std::string relsPartOf(const std::string& lowerName) {
  const size_t slash = lowerName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : lowerName.substr(0, slash + 1);
  return folder + "_rels/" + lowerName.substr(slash + 1) + ".rels";
}

// Whether a part begins with the compound file signature: only its first
// bytes are read, so a large part costs no more than a small one.
bool beginsCompoundFile(const ooxmlZip::File& f) {
  auto opened = f.Open();
  if (!opened) return false;
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  uint8_t head[8];
  size_t have = 0;
  while (have < sizeof head) {
    auto n = in->Read(head + have, sizeof head - have);
    if (!n || *n == 0) break;
    have += *n;
  }
  (void)in->Close();
  return have == sizeof head && std::equal(kCompoundFileSignature, kCompoundFileSignature + 8, head);
}

// The compressed bytes of a small member as the archive holds them; none
// when they cannot be read or pass `most`.
std::optional<common::Bytes> compressedBytes(const ooxmlZip::File& f, size_t most) {
  if (f.CompressedSize64 > most) return std::nullopt;
  auto opened = f.OpenRaw();
  if (!opened) return std::nullopt;
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  common::Bytes bytes(size_t(f.CompressedSize64) + 1);
  size_t have = 0;
  for (;;) {
    auto n = in->Read(bytes.data() + have, bytes.size() - have);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    have += *n;
    if (have == bytes.size()) return std::nullopt;  // more than declared
  }
  if (in->Close()) return std::nullopt;
  bytes.resize(have);
  return bytes;
}

// Whether members begin with the compound file signature, each answer kept
// with the member's compressed bytes: a member that holds the very bytes of
// one looked at before (same method, sizes, checksum and compressed bytes)
// has its answer, without inflating the start of another stream. A clean of
// 28,000 copies of one project part looked at each.
class CompoundFileTest {
 public:
  bool Begins(const ooxmlZip::File& f) {
    const Key key{f.Method, f.CompressedSize64, f.UncompressedSize64, f.CRC32};
    auto it = known_.find(key);
    if (it == known_.end()) {
      const bool answer = beginsCompoundFile(f);
      if (auto bytes = compressedBytes(f, kMostKept)) known_.emplace(key, Known{std::move(*bytes), answer});
      return answer;
    }
    auto bytes = compressedBytes(f, kMostKept);
    if (bytes && *bytes == it->second.bytes) return it->second.answer;
    return beginsCompoundFile(f);
  }

 private:
  // Larger members are rare and cost their inflating's start alone.
  static constexpr size_t kMostKept = 64 * 1024;
  using Key = std::tuple<uint16_t, uint64_t, uint64_t, uint32_t>;
  struct Known {
    common::Bytes bytes;
    bool answer;
  };
  std::map<Key, Known> known_;
};

// A part of the source, or none when it cannot be read.
Result<common::Bytes> readBytes(OOXML_WRITER& w, const std::string& name) {
  if (!w.Reader) return Fail("archive is empty");
  return ReadContentByPath(*w.Reader, name);
}

// The relationships parts as the clean reads them. One part, the one the
// clean reads whatever it names (the main part's), is read and parsed once
// and kept for every look at it, so that a large one is neither inflated
// nor parsed again: the writer's reading of the package parsed it already
// (OPENXML::MainPartRelationships), and that parse serves. Every other part
// is read for each look, and parsed only when it may name what the look is
// for.
class RelationshipsParts {
 public:
  RelationshipsParts(OOXML_WRITER& w, std::string kept) : w_(w), keptName_(std::move(kept)) {}

  bool IsKept(const std::string& name) const { return !keptName_.empty() && name == keptName_; }
  // The kept part as the source holds it, read and parsed on the first call
  // unless the package's reading parsed it.
  Result<const ParsedRelationships*> Kept() {
    if (!kept_) {
      if (w_.ParsedInfo.MainPartRelationships && w_.ParsedInfo.MainPartRelationships->Name == keptName_) {
        kept_.emplace(w_.ParsedInfo.MainPartRelationships->Parsed);
      } else {
        auto bytes = readBytes(w_, keptName_);
        if (!bytes) {
          kept_.emplace(bytes.error());
        } else {
          auto parsed = ParsedRelationships::Parse(std::move(*bytes));
          if (!parsed) kept_.emplace(parsed.error());
          else kept_.emplace(std::make_shared<const ParsedRelationships>(std::move(*parsed)));
        }
      }
    }
    if (!kept_->ok()) return kept_->error();
    return kept_->value().get();
  }

 private:
  OOXML_WRITER& w_;
  std::string keptName_;
  std::optional<Result<std::shared_ptr<const ParsedRelationships>>> kept_;
};

// Bytes parsed into `into`.
Result<const ParsedRelationships*> parseInto(std::optional<ParsedRelationships>& into, common::Bytes&& bytes) {
  auto parsed = ParsedRelationships::Parse(std::move(bytes));
  if (!parsed) return parsed.error();
  into = std::move(*parsed);
  return &*into;
}

// The lower-case names of the parts that are a VBA project: the kind's
// vbaProject.bin (any case), and every part that a relationship of the
// project's type names and that is a compound file.
Result<NameSet> projectParts(OOXML_WRITER& w, RelationshipsParts& rels) {
  const OPENXML& info = w.ParsedInfo;
  NameSet parts;
  if (!w.Reader) return parts;
  // A part name, in any case, is that of a file of the package when the
  // package's reader finds a member of that name (the parse listed the
  // reader's members; a folder's name ends with "/", which no target does).
  const ooxmlZip::Reader& zip = *w.Reader;
  // Members looked at already, whatever they held: a part that many
  // relationships name is read once.
  std::unordered_set<const ooxmlZip::File*> seen;
  CompoundFileTest compound;
  const std::string own = common::ToLower(info.DocumentTypeName + "/vbaProject.bin");
  if (zip.Find(own)) parts.insert(own);
  for (const ARCHIVE_FILE& part : w.ArchiveFiles) {
    const std::optional<std::string> folder = sourceFolder(part.pathName);
    if (!folder) continue;
    // What names no project cannot lead to one; an unreadable part is
    // looked at again when its relationships are settled.
    std::optional<ParsedRelationships> scratch;
    Result<const ParsedRelationships*> parsed = Fail("not read");
    if (rels.IsKept(part.pathName)) {
      parsed = rels.Kept();
    } else {
      auto bytes = ReadContentByPath(zip, part.pathName);
      if (!bytes || !MayHoldWord(common::View(*bytes), "vbaproject")) continue;
      parsed = parseInto(scratch, std::move(*bytes));
    }
    if (!parsed) continue;
    // Only the targets of the project's type are wanted: the relationships
    // are visited where they stand, none of them copied.
    std::vector<std::string> targets;
    (*parsed)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      if (common::EndsWith(r.Type, kVbaProjectRelType)) targets.push_back(targetPart(*folder, r.TargetMode, r.Target));
      return true;
    });
    for (std::string& target : targets) {
      if (target.empty()) continue;
      const ooxmlZip::File* member = zip.Find(target);
      if (!member || !seen.insert(member).second) continue;
      if (compound.Begins(*member)) parts.insert(std::move(target));
    }
  }
  return parts;
}

// The relationships parts that stay, each without its internal
// relationships to a removed part (`removed`: lower-case names), as new
// parts by part name. `done` names parts already settled. A part that names
// a removed part and cannot be parsed fails the clean: the relationship
// would stay.
Result<std::map<std::string, common::Bytes>> relationshipsWithout(OOXML_WRITER& w, RelationshipsParts& rels,
                                                                   const NameSet& removed, const NameSet& done) {
  std::map<std::string, common::Bytes> out;
  if (removed.empty()) return out;
  // Every target that leads to a part names its file.
  std::vector<std::string_view> baseNames;
  baseNames.reserve(removed.size());
  for (const std::string& r : removed) baseNames.push_back(std::string_view(r).substr(r.rfind('/') + 1));
  std::optional<NameFinder> finder;
  for (const ARCHIVE_FILE& part : w.ArchiveFiles) {
    if (done.count(part.pathName) || removed.count(common::ToLower(part.pathName))) continue;
    const std::optional<std::string> folder = sourceFolder(part.pathName);
    if (!folder) continue;
    std::optional<ParsedRelationships> scratch;
    Result<const ParsedRelationships*> parsed = Fail("not read");
    if (part.data.empty() && rels.IsKept(part.pathName)) {
      parsed = rels.Kept();
    } else {
      // Each part name is held once, so a part's current bytes are its own
      // new data, or else the source's.
      auto bytes = part.data.empty() ? readBytes(w, part.pathName) : Result<common::Bytes>(part.data);
      if (!bytes) return bytes.error();
      // The names are looked for all at once; a part whose names the bytes
      // may not show as they are (character references, UTF-16 or UTF-32)
      // is parsed whatever the search says.
      const common::ByteView view = common::View(*bytes);
      if (!finder) finder.emplace(baseNames);
      if (!finder->FoundIn(std::string_view(reinterpret_cast<const char*>(view.data()), view.size())) &&
          !MayHideWords(view))
        continue;
      parsed = parseInto(scratch, std::move(*bytes));
    }
    if (!parsed) return Fail("relationships part " + part.pathName + ": " + parsed.errorText());
    // The part with the relationships that stay, in one walk; it is kept
    // only when any went.
    RelationshipsText text((*parsed)->Size());
    bool gone = false;
    (*parsed)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      if (removed.count(targetPart(*folder, r))) gone = true;
      else text.Add(r);
      return true;
    });
    if (gone) out[part.pathName] = std::move(text).Finish();
  }
  return out;
}

// One change of a decoded text: `size` bytes at `offset` become `with`.
struct TextEdit {
  uint64_t offset = 0, size = 0;
  std::string with;
};

// The text with its edits made (they do not overlap).
std::string edited(std::string_view text, std::vector<TextEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.offset < b.offset; });
  std::string out;
  out.reserve(text.size());
  uint64_t at = 0;
  for (const TextEdit& e : edits) {
    out.append(text.substr(at, e.offset - at));
    out += e.with;
    at = e.offset + e.size;
  }
  out.append(text.substr(at));
  return out;
}

// An attribute value written back: the characters XML requires escaped, and
// the blanks that a reader would otherwise read as spaces.
std::string attributeText(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string qualified(const XML_NAME& n) {
  return n.Prefix.empty() ? std::string(n.Local) : std::string(n.Prefix) + ":" + std::string(n.Local);
}

// A defined name as the clean needs it, copied out of the reading.
struct DefinedNameEntry {
  uint64_t offset = 0, size = 0, startTagSize = 0;
  std::string sheet;              // the sheet its reference names, unquoted ("" when none)
  std::optional<int64_t> local;   // localSheetId
  // The start tag written anew around the value of localSheetId.
  std::string tagHead, tagTail;
};

// The workbook without the sheet elements of the given relationship ids,
// and without the defined names that refer to a removed sheet by name; the
// other names stay. A sheet-local name keeps the scope of its own sheet: its
// localSheetId (a place among the sheets) is renumbered for the sheets
// removed before it, and a name local to a removed sheet goes with it. A
// definedNames element left without names goes. Nothing when nothing
// changes; the error of a workbook that does not parse (it stays as it is).
Result<std::optional<std::string>> workbookWithout(const std::string& text, const std::set<std::string>& ids) {
  std::vector<TextEdit> edits;
  common::NameSet removedNames;  // lower case: Excel's sheet names are the same in any case
  std::set<int64_t> removedIndexes;
  int64_t total = 0;
  std::vector<DefinedNameEntry> names;
  std::vector<WORKBOOK_SPAN> lists;
  Error e = ReadWorkbook(
      text,
      [&](const WORKBOOK_SHEET& sheet) {
        if (ids.count(trim(sheet.Rid))) {
          edits.push_back({sheet.Offset, sheet.Size, ""});
          removedNames.insert(common::ToLower(sheet.Name));
          removedIndexes.insert(total);
        }
        ++total;
      },
      [&](const WORKBOOK_DEFINEDNAME& d) {
        DefinedNameEntry n;
        n.offset = d.Offset;
        n.size = d.Size;
        n.startTagSize = d.StartTagSize;
        n.sheet = ReferencedSheet(d.Value);
        const XML_ATTRIBUTE* local = FindAttribute(*d.Attrs, "", "localSheetId");
        if (local) {
          auto v = common::ParseInt(local->Value);
          if (v) n.local = *v;
        }
        if (n.local) {
          std::string tag = "<" + qualified(d.Element);
          for (const XML_DECLARATION& decl : *d.Declarations)
            tag += (decl.Prefix.empty() ? std::string(" xmlns") : " xmlns:" + std::string(decl.Prefix)) + "=\"" +
                   attributeText(decl.Uri) + "\"";
          for (const XML_ATTRIBUTE& a : *d.Attrs) {
            tag += " " + qualified(a.Name) + "=\"";
            if (&a == local) {
              n.tagHead = tag;
              tag.clear();
            } else {
              tag += attributeText(a.Value);
            }
            tag += "\"";
          }
          n.tagTail = tag + (d.Size == d.StartTagSize ? "/>" : ">");
        }
        names.push_back(std::move(n));
      },
      &lists);
  if (e) return e;
  if (edits.empty()) return std::optional<std::string>();

  std::vector<size_t> keptIn(lists.size(), 0);
  std::vector<TextEdit> nameEdits;
  std::vector<size_t> listOf;
  for (const DefinedNameEntry& n : names) {
    size_t list = lists.size();
    for (size_t i = 0; i < lists.size(); ++i)
      if (n.offset >= lists[i].Offset && n.offset < lists[i].Offset + lists[i].Size) list = i;
    bool drop = !n.sheet.empty() && removedNames.count(common::ToLower(n.sheet));
    std::optional<int64_t> renumbered;
    if (n.local && *n.local >= 0 && *n.local < total) {
      if (removedIndexes.count(*n.local)) {
        drop = true;
      } else {
        const int64_t before = int64_t(std::distance(removedIndexes.begin(), removedIndexes.lower_bound(*n.local)));
        if (before) renumbered = *n.local - before;
      }
    }
    if (drop) {
      nameEdits.push_back({n.offset, n.size, ""});
      listOf.push_back(list);
      continue;
    }
    if (list < lists.size()) ++keptIn[list];
    if (renumbered) {
      nameEdits.push_back({n.offset, n.startTagSize, n.tagHead + std::to_string(*renumbered) + n.tagTail});
      listOf.push_back(list);
    }
  }
  // A list that keeps no name goes whole, with the edits inside it.
  for (size_t i = 0; i < lists.size(); ++i)
    if (keptIn[i] == 0) edits.push_back({lists[i].Offset, lists[i].Size, ""});
  for (size_t k = 0; k < nameEdits.size(); ++k)
    if (listOf[k] >= lists.size() || keptIn[listOf[k]] != 0) edits.push_back(std::move(nameEdits[k]));
  return std::optional<std::string>(edited(text, std::move(edits)));
}

// The elements of a part that the template removal changes: in the settings,
// every w:attachedTemplate (removed); in the application's properties,
// every Template (its text becomes Normal).
class TemplateElements : public XmlEvents {
 public:
  TemplateElements(std::string_view local, Vocabulary v) : local_(local), vocabulary_(v) {}
  void Attach(XmlReader& reader) { reader_ = &reader; }
  void StartElement(const XML_NAME& n, const std::vector<XML_ATTRIBUTE>&) override {
    ++depth_;
    if (open_ || n.Local != local_ || !InVocabulary(n.Namespace, vocabulary_)) return;
    open_ = depth_;
    start_ = reader_->EventOffset();
    contentStart_ = start_ + reader_->EventSize();
  }
  void EndElement(const XML_NAME&) override {
    if (open_ == depth_) {
      open_ = 0;
      found.push_back({start_, contentStart_, reader_->EventOffset(), reader_->EventOffset() + reader_->EventSize(),
                       reader_->EventSize() == 0});
    }
    --depth_;
  }
  // Each element: where it starts, where its content starts and ends, and
  // where it ends.
  struct Found {
    uint64_t start, contentStart, contentEnd, end;
    bool empty;  // written as one tag
  };
  std::vector<Found> found;

 private:
  std::string_view local_;
  Vocabulary vocabulary_;
  XmlReader* reader_ = nullptr;
  size_t depth_ = 0, open_ = 0;
  uint64_t start_ = 0, contentStart_ = 0;
};

// The elements of a decoded part, or the reading's error.
Result<std::vector<TemplateElements::Found>> templateElements(const std::string& text, std::string_view local,
                                                              Vocabulary v) {
  TemplateElements events(local, v);
  XmlReader reader(events, XmlReader::Input::kDecoded);
  events.Attach(reader);
  (void)reader.Take(common::View(text));
  if (Error e = reader.Finish()) return e;
  return events.found;
}

}  // namespace

Error DocxCleanAllMacros(OOXML_WRITER& w) {
  try {
    const OPENXML& info = w.ParsedInfo;
    const std::string& kind = info.DocumentTypeName;
    // The document's own relationships are read and parsed once, for every
    // look the clean takes at them.
    const std::string mainPart = info.MainPart.empty() ? std::string("word/document.xml") : info.MainPart;
    const std::string relsName = storedName(info, RelationshipsPartOf(mainPart));
    RelationshipsParts relsParts(w, relsName);
    auto found = projectParts(w, relsParts);
    if (!found) return found.error();
    // The project part, its relationships part and its data part; a project
    // that a relationship names elsewhere goes with its relationships part.
    NameSet project = {common::ToLower(kind + "/vbaProject.bin"), common::ToLower(kind + "/vbaData.xml"),
                       common::ToLower(kind + "/_rels/vbaProject.bin.rels")};
    for (const std::string& p : *found) {
      project.insert(p);
      project.insert(relsPartOf(p));
    }
    // Every project part the reader found, wherever it lies, with its
    // relationships and its data part.
    for (const std::string& part : info.VBAProjectParts) {
      const std::string lower = common::ToLower(part);
      project.insert(lower);
      project.insert(relsPartOf(lower));
      project.insert(lower.substr(0, lower.rfind('/') + 1) + "vbadata.xml");
    }
    // The parts that go, by their stored names.
    common::NameSet storedRemoved;
    for (const auto& [name, isFile] : info.Paths)
      if (isFile && project.count(common::ToLower(name))) storedRemoved.insert(name);

    // The relationships are settled before anything goes: a project part
    // deleted under a relationship that still names it leaves a package
    // that does not open. The document's own relationships must be read
    // whatever they name.
    if (!relsName.empty()) {
      auto parsed = relsParts.Kept();
      if (!parsed) return parsed.error();
    }
    // Relationships to the project's parts go even when a part is missing
    // already (what is removed is among them).
    auto rels = relationshipsWithout(w, relsParts, project, {});
    if (!rels) return rels.error();
    auto types = ParseContentTypes(info.ContentTypesText);
    if (!types) return types.error();

    deleteAll(w, std::move(storedRemoved));
    if (dropRemovedParts(*types, w, [&](const std::string& part) { return project.count(part) != 0; }))
      store(w, "[Content_Types].xml", writeContentTypes(*types));
    storeAll(w, std::move(*rels));
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Error XlsxCleanAllMacros(OOXML_WRITER& w) {
  try {
    const OPENXML& info = w.ParsedInfo;
    // The workbook's relationships are read and parsed once.
    const std::string workbookPart = info.MainPart.empty() ? std::string("xl/workbook.xml") : info.MainPart;
    const std::string wanted = RelationshipsPartOf(workbookPart);
    const std::string stored = storedName(info, wanted);
    const std::string relsName = stored.empty() ? wanted : stored;
    RelationshipsParts relsParts(w, relsName);
    auto found = projectParts(w, relsParts);
    if (!found) return found.error();
    // The project, every part in the macro-sheet folder (part names are
    // the same whatever their letter case) and every macro sheet the
    // reader found elsewhere, by content type or relationship.
    std::set<std::string> sheets;
    for (const std::string& p : info.MacroSheetParts) sheets.insert(common::ToLower(p));
    NameSet removed;
    common::NameSet storedRemoved;
    for (const auto& [name, isFile] : info.Paths) {
      if (!isFile) continue;
      std::string lower = common::ToLower(name);
      if (!found->count(lower) && !common::StartsWith(lower, "xl/macrosheets/") && !sheets.count(lower)) continue;
      removed.insert(std::move(lower));
      storedRemoved.insert(name);
    }

    auto types = ParseContentTypes(info.ContentTypesText);
    if (!types) return types.error();

    // The workbook's relationships: without those to the project and to
    // the macro sheets, whose ids the workbook part names.
    auto rels = relsParts.Kept();
    if (!rels) return rels.error();
    const std::string own = common::ToLower(info.DocumentTypeName + "/vbaProject.bin");
    NameSet gone = removed;
    gone.insert(own);
    std::set<std::string> macroSheetIds;
    RelationshipsText kept((*rels)->Size());
    bool dropped = false;
    const std::string workbookFolder = workbookPart.substr(0, workbookPart.rfind('/') + 1);
    (*rels)->ForEach([&](const RELATIONSHIP_VIEW& r) {
      const std::string target = targetPart(workbookFolder, r);
      if (common::EndsWith(r.Type, "xlMacrosheet") || common::EndsWith(r.Type, "xlIntlMacrosheet") ||
          sheets.count(target)) {
        macroSheetIds.insert(std::string(r.Id));
        dropped = true;
      } else if (r.Target == "vbaProject.bin" || gone.count(target)) {
        dropped = true;
      } else {
        kept.Add(r);
      }
      return true;
    });
    auto others = relationshipsWithout(w, relsParts, gone, {relsName});
    if (!others) return others.error();

    // The workbook's sheets and names as its XML gives them, whatever its
    // prefixes and its encoding; one stored in another encoding than UTF-8
    // is written back in UTF-8, its declaration saying so.
    std::optional<std::string> workbook;
    if (!macroSheetIds.empty()) {
      auto text = readText(w, workbookPart);
      if (!text) return text.error();
      auto without = workbookWithout(text->Text, macroSheetIds);
      if (!without) return Fail(workbookPart + ": " + without.errorText());
      if (*without) workbook = AsUTF8Part({std::move(**without), text->Encoding});
    }

    deleteAll(w, std::move(storedRemoved));
    if (dropRemovedParts(*types, w, [&](const std::string& part) {
          return part == own || common::StartsWith(part, "xl/macrosheets/") || removed.count(part);
        }))
      store(w, "[Content_Types].xml", writeContentTypes(*types));
    if (dropped) store(w, relsName, std::move(kept).Finish());
    storeAll(w, std::move(*others));
    if (workbook) store(w, workbookPart, *workbook);
    return NoError();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

void OOXML_WRITER::DocxRemoveWordTemplateInjection() {
  const std::string settingsRels = "word/_rels/settings.xml.rels";
  if (!ParsedInfo.Has(settingsRels)) return;
  (void)DeleteFile(settingsRels);

  // The parts as their XML gives them; one that does not read stays as it
  // is, one stored in another encoding than UTF-8 is written back in UTF-8.
  if (ParsedInfo.Has("docProps/app.xml")) {
    auto app = readText(*this, "docProps/app.xml");
    auto found = app ? templateElements(app->Text, "Template", Vocabulary::kExtendedProperties)
                     : Result<std::vector<TemplateElements::Found>>(app.error());
    if (found && !found->empty()) {
      std::vector<TextEdit> edits;
      for (const TemplateElements::Found& f : *found)
        if (!f.empty) edits.push_back({f.contentStart, f.contentEnd - f.contentStart, "Normal"});
      if (!edits.empty())
        store(*this, "docProps/app.xml", AsUTF8Part({edited(app->Text, std::move(edits)), app->Encoding}));
    }
  }
  if (ParsedInfo.Has("word/settings.xml")) {
    auto settings = readText(*this, "word/settings.xml");
    auto found = settings ? templateElements(settings->Text, "attachedTemplate", Vocabulary::kWordprocessing)
                          : Result<std::vector<TemplateElements::Found>>(settings.error());
    if (found && !found->empty()) {
      std::vector<TextEdit> edits;
      for (const TemplateElements::Found& f : *found) edits.push_back({f.start, f.end - f.start, ""});
      store(*this, "word/settings.xml", AsUTF8Part({edited(settings->Text, std::move(edits)), settings->Encoding}));
    }
  }
}

}  // namespace sifter::openxml
