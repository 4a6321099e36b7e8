// Attacks in Office Open XML packages that carry no macro code: remote
// templates and framesets, OLE objects linked to the web, DDE links and
// DDEAUTO fields, and embedded Equation Editor objects.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <tuple>
#include <unordered_set>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

// The detection names of four detectors, each XOR-scrambled with a key of
// its own.
constexpr uint8_t kOleLinkKey = 0x5A;
constexpr uint8_t kOleLinkName[26] = {0x17, 0x09, 0x15, 0x3C, 0x3C, 0x33, 0x39, 0x3F, 0x74, 0x08, 0x3F, 0x37, 0x35,
                                      0x2E, 0x3F, 0x15, 0x16, 0x1F, 0x16, 0x33, 0x34, 0x31, 0x74, 0x3D, 0x3F, 0x34};
constexpr uint8_t kDDELinkKey = 0x3C;
constexpr uint8_t kDDELinkName[18] = {0x71, 0x6F, 0x79, 0x44, 0x5F, 0x59, 0x50, 0x12, 0x78,
                                      0x78, 0x79, 0x6F, 0x54, 0x59, 0x50, 0x50, 0x12, 0x5D};
constexpr uint8_t kDDEAutoKey = 0x71;
constexpr uint8_t kDDEAutoName[16] = {0x3C, 0x22, 0x26, 0x1E, 0x03, 0x15, 0x5F, 0x35,
                                      0x35, 0x34, 0x30, 0x04, 0x05, 0x1E, 0x5F, 0x10};
constexpr uint8_t kEquationKey = 0x2E;
constexpr uint8_t kEquationName[23] = {0x63, 0x7D, 0x61, 0x48, 0x48, 0x47, 0x4D, 0x4B, 0x00, 0x6D, 0x78, 0x6B,
                                       0x03, 0x1C, 0x1E, 0x1F, 0x19, 0x03, 0x1F, 0x1F, 0x16, 0x16, 0x1C};

template <size_t N>
std::string unscramble(const uint8_t (&name)[N], uint8_t key) {
  return common::AsString(common::View(common::XorBuff(common::ByteView(name, N), key)));
}

struct TemplateKind {
  const char* typeSuffix;
  const char* element;
  const char* name;
};
const TemplateKind kTemplateKinds[] = {
    {"relationships/attachedtemplate", "<w:attachedTemplate", "MSWord.TemplateInjection.a"},
    {"relationships/frame", "<w:sourceFileName", "MSWord.Framesetolelink.a"},
};

// The Equation Editor 3.0 class identifier as compound files store it.
constexpr uint8_t kEquationClsid[16] = {0x02, 0xCE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint8_t kCompoundSignature[4] = {0xD0, 0xCF, 0x11, 0xE0};

Result<std::string> readText(const ooxmlZip::Reader& zip, const std::string& name) {
  auto bytes = openxml::ReadContentByPath(zip, name);
  if (!bytes) return bytes.error();
  return common::AsString(common::View(*bytes));
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return std::string();
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// The member names of the package with a prefix (and a suffix), in the name
// table's order.
std::vector<std::string> partsWith(const openxml::OPENXML& pkg, std::string_view prefix, std::string_view suffix = "") {
  std::vector<std::string> names;
  for (const auto& [name, isFile] : pkg.Paths)
    if (common::StartsWith(name, prefix) && common::EndsWith(name, suffix)) names.push_back(name);
  return names;
}

// `names` with those of `more` that it does not hold yet (names compared
// without regard to case, as part names are).
void addParts(std::vector<std::string>& names, const std::vector<std::string>& more) {
  common::NameSet held;
  for (const std::string& n : names) held.insert(common::ToLower(n));
  for (const std::string& n : more)
    if (held.insert(common::ToLower(n)).second) names.push_back(n);
}

// The stored name of the relationships part of each part that has one.
std::vector<std::string> relationshipsPartsOf(const ooxmlZip::Reader& zip, const std::vector<std::string>& parts) {
  std::vector<std::string> rels;
  for (const std::string& p : parts)
    if (const ooxmlZip::File* f = zip.Find(openxml::RelationshipsPartOf(p)); f && !f->IsDir()) rels.push_back(f->Name);
  return rels;
}

// The folder of a part, with its "/" ("" at the top).
std::string folderOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// What a detector reads of a group of parts: the parts (in the order
// given) whose declared sizes fit within the budget when taken smallest
// first (inOrder: in the order given, each that still fits). However many large parts a package holds, its small ones are all
// read, and what the detector inflates and parses stays bounded. A member
// never gives more than its declared size. Names that lead to the bytes of
// a member already taken (directory entries that share one local header)
// are read once. The budget grows with the package (PartGroupBudget, never
// below `least`); the parts it leaves are counted, for the note of a
// detector that finds nothing in the rest.
struct Chosen {
  std::vector<std::string> parts;
  size_t leftOut = 0;
  std::string firstLeftOut;
  uint64_t budget = 0;
};

Chosen withinBudget(const ooxmlZip::Reader& zip, std::vector<std::string> names, uint64_t most, uint64_t least = 0,
                    bool inOrder = false) {
  Chosen chosen;
  chosen.budget = std::max(least, openxml::PartGroupBudget(zip, most));
  std::vector<std::pair<uint64_t, size_t>> bySize;
  std::set<std::tuple<int64_t, uint64_t, uint64_t, uint16_t, uint32_t>> held;
  std::vector<bool> alias(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    const ooxmlZip::File* f = zip.Find(names[i]);
    if (f && !held.emplace(f->HeaderOffset(), f->CompressedSize64, f->UncompressedSize64, f->Method, f->CRC32).second)
      alias[i] = true;
    else
      bySize.push_back({f ? f->UncompressedSize64 : 0, i});
  }
  if (!inOrder) std::sort(bySize.begin(), bySize.end());
  std::vector<bool> taken(names.size(), false);
  uint64_t used = 0;
  for (const auto& [size, i] : bySize) {
    if (size > chosen.budget - used) {
      if (inOrder) continue;
      break;
    }
    used += size;
    taken[i] = true;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (taken[i]) {
      chosen.parts.push_back(std::move(names[i]));
    } else if (!alias[i]) {
      if (!chosen.leftOut++) chosen.firstLeftOut = names[i];
    }
  }
  return chosen;
}

// A detector that found nothing in what its budget let it read has not
// looked at the rest: the scan is not whole.
void noteLeftOut(const Chosen& chosen, const char* what) {
  if (!chosen.leftOut) return;
  common::NoteScanCut(std::string(what) + " beyond their budget of " + common::SizeText(int64_t(chosen.budget)) +
                      " were not read: " + chosen.firstLeftOut +
                      (chosen.leftOut > 1 ? " and " + std::to_string(chosen.leftOut - 1) + " more" : ""));
}

// The most the detectors that read groups of parts read of them (each
// grows with the package up to this, PartGroupBudget). Relationships parts
// of slides and external links are a few kilobytes each. External links
// (Excel keeps a copy of every linked cell in them: tens of megabytes for a
// few large workbooks) and embedded objects (a pasted picture is a bitmap
// of megabytes that packs 100:1 and better) are streamed, never held, so
// their budgets are what inflating and looking through them costs: 256 MiB,
// some 0.3 s, however many parts share it.
constexpr uint64_t kRelationshipsBudget = uint64_t(16) << 20;
constexpr uint64_t kExternalLinksBudget = uint64_t(256) << 20;
constexpr uint64_t kEmbeddingsBudget = uint64_t(256) << 20;

// The budget of a group of streamed parts: as PartGroupBudget grows it with
// the package, and never below what the ZIP reader lets through at any
// ratio for each of them (its free size, 16 MiB): a real part packs at most
// 100:1 or is no larger than that (a picture of one colour, a table of
// empty cells), else the reader refuses it. So what an office application
// writes always fits, up to `most`.
uint64_t streamedGroupBudget(const ooxmlZip::Reader& zip, size_t parts, uint64_t most) {
  const uint64_t freeEach = uint64_t(std::max<int64_t>(ooxmlZip::GetLimits().RatioFreeSize, 0));
  const uint64_t atAnyRatio = parts > most / std::max<uint64_t>(freeEach, 1) ? most : parts * freeEach;
  return std::min(most, std::max(openxml::PartGroupBudget(zip, most), atAnyRatio));
}
// The document parts are streamed, never held: as much as the ZIP reader
// lets one part be (256 MiB, some 0.4 s to inflate and look through here),
// where two parts of that size (the one at the usual name and the one the
// package names) would cost twice that; and never less than it lets one
// part be at any ratio (16 MiB), since a real document's text may pack far
// better than 100:1 (a table of empty cells) and costs little to look at.
constexpr uint64_t kDocumentsBudget = uint64_t(256) << 20;
constexpr uint64_t kLeastDocumentsBudget = uint64_t(16) << 20;

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && common::EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string ScanItemTemplateInjection(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& relsPart, const std::string& settingsPart) {
  auto text = readText(zip, relsPart);
  if (!text) return std::string();
  auto rels = openxml::ParseRelationships(*text);
  if (!rels) return std::string();

  const openxml::TAG_RELATIONSHIP* taken = nullptr;
  const TemplateKind* kind = nullptr;
  for (const openxml::TAG_RELATIONSHIP& r : rels->Relationships) {
    if (r.Target.empty()) continue;
    const std::string target = common::ToLower(r.Target);
    // A local template only matters when it can carry macros.
    if (common::StartsWith(target, "file:///") && !common::EndsWith(target, ".dotm")) continue;
    const std::string type = common::ToLower(r.Type);
    for (const TemplateKind& k : kTemplateKinds) {
      if (common::EndsWith(type, k.typeSuffix)) {
        kind = &k;
        break;
      }
    }
    if (kind) {
      taken = &r;
      break;
    }
  }
  if (!taken || !pkg.Has(settingsPart)) return std::string();

  auto settingsRead = readText(zip, settingsPart);
  const std::string settings = settingsRead ? *settingsRead : std::string();
  const std::string element = kind->element;
  size_t at = settings.find(element);
  if (at == std::string::npos || at < 2) return std::string();
  const std::string_view tail = std::string_view(settings).substr(at + element.size());
  size_t close = tail.find("/>");
  if (close == std::string_view::npos) return std::string();
  if (tail.substr(0, close).find(taken->Id) == std::string_view::npos) return std::string();
  return kind->name;
}

std::string ScanOleLink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The slides' and external links' relationships within their budget; the
  // document's own relationships are read in any case. External links are
  // those in Excel's folder and those the workbook's relationships name;
  // the document's relationships are those of the main part and those at
  // the usual name.
  std::vector<std::string> parts = partsWith(pkg, "xl/externalLinks/_rels/");
  addParts(parts, relationshipsPartsOf(zip, pkg.ExternalLinkParts));
  for (std::string& p : partsWith(pkg, "ppt/slides/_rels/")) parts.push_back(std::move(p));
  const Chosen chosen = withinBudget(zip, std::move(parts), kRelationshipsBudget);
  parts = chosen.parts;
  std::vector<std::string> own;
  if (pkg.Has("word/_rels/document.xml.rels")) own.push_back("word/_rels/document.xml.rels");
  if (pkg.DocumentTypeName == "word") addParts(own, relationshipsPartsOf(zip, {pkg.MainPart}));
  addParts(parts, own);

  for (const std::string& part : parts) {
    bool linked = false;
    auto look = [&linked](const openxml::RELATIONSHIP_VIEW& r) {
      if (!endsWithFold(r.Type, "relationships/oleobject")) return true;
      const std::string target = common::ToLower(r.Target);
      if (target.empty() || !common::Contains(target, "http")) return true;
      for (const char* scheme : {"http:", "https:", "http%3a", "https%3a"})
        if (common::Contains(target, scheme)) linked = true;
      return !linked;
    };
    if (pkg.MainPartRelationships && part == pkg.MainPartRelationships->Name) {
      // The package's reading parsed the main part's relationships already.
      pkg.MainPartRelationships->Parsed->ForEach(look);
    } else {
      auto bytes = openxml::ReadContentByPath(zip, part);
      // Only a relationship of the OLE object's type counts: a part that
      // cannot name that type (a long list of web links) is not parsed.
      if (!bytes || !openxml::MayHoldWord(common::View(*bytes), "oleobject")) continue;
      // A part that does not parse counts as none.
      (void)openxml::ForEachRelationship(std::move(*bytes), look);
    }
    if (linked) return unscramble(kOleLinkName, kOleLinkKey);
  }
  noteLeftOut(chosen, "relationships parts of slides and external links");
  return std::string();
}

namespace {

bool readPieces(const ooxmlZip::Reader& zip, const std::string& name,
                const std::function<bool(std::string_view)>& take);

// The start tags of the elements with one local name in an XML part, as
// the part streams by: markup is told apart from comments, CDATA sections,
// processing instructions and declarations, and only the start tags
// looked for are kept (each up to `most` bytes; a longer one is counted).
class StartTagStream {
 public:
  StartTagStream(std::string_view local, size_t most) : local_(local), most_(most) {}

  // Takes the next piece; `found` gets every whole start tag of the name.
  void Take(std::string_view piece, const std::function<void(std::string_view)>& found) {
    found_ = &found;
    for (size_t i = 0; i < piece.size();) {
      switch (state_) {
        case State::kText: {
          const void* lt = std::memchr(piece.data() + i, '<', piece.size() - i);
          if (!lt) return;
          i = size_t(static_cast<const char*>(lt) - piece.data()) + 1;
          // The tags of other names, and end tags, that lie whole in this
          // piece are passed over here, character by character without a
          // copy: they are nearly all the part.
          if (i < piece.size() && skipWhole(piece, i)) break;
          state_ = State::kOpening;
          opening_.clear();
          break;
        }
        case State::kOpening: {
          // Enough of the markup to tell what it is.
          opening_.push_back(piece[i++]);
          if (opening_ == "!--") enter(State::kComment, "-->");
          else if (opening_ == "![CDATA[") enter(State::kCData, "]]>");
          else if (opening_.size() == 1 && opening_[0] == '?') enter(State::kPI, "?>");
          else if (opening_.size() == 1 && opening_[0] == '/') enter(State::kEndTag, ">");
          else if (opening_[0] == '!' && opening_.size() < 8 && std::string_view("![CDATA[").starts_with(opening_)) {
          } else if (opening_[0] == '!' && opening_.size() < 3 && std::string_view("!--").starts_with(opening_)) {
          } else if (opening_[0] == '!') {
            enter(State::kDeclaration, ">");
          } else {
            state_ = State::kName;
            tag_ = "<";
            tag_.push_back(opening_[0]);
            if (isNameEnd(opening_[0])) nameDone();
          }
          break;
        }
        case State::kComment:
        case State::kCData:
        case State::kPI:
        case State::kEndTag:
        case State::kDeclaration: {
          // Until the closing sequence, which may begin in an earlier piece:
          // the characters before this piece that it may begin with are kept.
          const std::string_view rest = piece.substr(i);
          const std::string joined = recent_ + std::string(rest.substr(0, closing_.size() - 1));
          if (size_t at = joined.find(closing_); at != std::string::npos) {
            i += at + closing_.size() - recent_.size();
            state_ = State::kText;
            break;
          }
          if (size_t at = rest.find(closing_); at != std::string_view::npos) {
            i += at + closing_.size();
            state_ = State::kText;
            break;
          }
          recent_ += rest.substr(rest.size() - std::min(rest.size(), closing_.size() - 1));
          recent_.erase(0, recent_.size() - std::min(recent_.size(), closing_.size() - 1));
          i = piece.size();
          break;
        }
        case State::kName: {
          const char c = piece[i++];
          tag_.push_back(c);
          if (isNameEnd(c)) {
            nameDone();
          } else if (tag_.size() > most_) {
            // A name longer than any tag kept: whatever it is, it is not read.
            state_ = State::kTag;
            keep_ = overlong_ = true;
            quote_ = 0;
            tag_.clear();
          }
          break;
        }
        case State::kTag: {
          // To the '>' outside quoted values; only the tags looked for are kept.
          const char c = piece[i++];
          if (keep_) {
            if (tag_.size() < most_) tag_.push_back(c);
            else overlong_ = true;
          }
          if (quote_) {
            if (c == quote_) quote_ = 0;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
          } else if (c == '>') {
            state_ = State::kText;
            if (keep_ && !overlong_) found(tag_);
            if (keep_ && overlong_) ++overlong;
          }
          break;
        }
      }
    }
  }

  // Tags of the name longer than `most`, not handed on.
  size_t overlong = 0;

 private:
  enum class State { kText, kOpening, kComment, kCData, kPI, kEndTag, kDeclaration, kName, kTag };

  // At i just after a '<': when the markup is an end tag or the start tag
  // of another name and ends within the piece, moves i past it.
  bool skipWhole(std::string_view piece, size_t& i) const {
    const size_t n = piece.size();
    const char first = piece[i];
    if (first == '/') {
      const void* gt = std::memchr(piece.data() + i, '>', n - i);
      if (!gt) return false;
      i = size_t(static_cast<const char*>(gt) - piece.data()) + 1;
      return true;
    }
    if (first == '!' || first == '?' || isNameEnd(first)) return false;
    size_t j = i, colon = std::string_view::npos;
    while (j < n && !isNameEnd(piece[j])) {
      if (piece[j] == ':') colon = j;
      ++j;
    }
    if (j == n) return false;
    const size_t localAt = colon == std::string_view::npos ? i : colon + 1;
    if (piece.substr(localAt, j - localAt) == local_) return false;
    char quote = 0;
    for (; j < n; ++j) {
      const char c = piece[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        i = j + 1;
        return true;
      }
    }
    return false;
  }

  static bool isNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

  void enter(State s, std::string_view closing) {
    state_ = s;
    closing_ = closing;
    recent_.clear();
  }

  // The element's name is read (its last character ends it): kept when its
  // local name is the one looked for.
  void nameDone() {
    std::string_view name(tag_.data() + 1, tag_.size() - 2);
    const size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    keep_ = name == local_;
    overlong_ = false;
    quote_ = 0;
    const char last = tag_.back();
    if (last == '>') {
      state_ = State::kText;
      if (keep_) (*found_)(tag_);
      return;
    }
    state_ = State::kTag;
    if (!keep_) tag_.clear();
  }

  std::string local_;
  size_t most_;
  State state_ = State::kText;
  std::string opening_, closing_, recent_, tag_;
  bool keep_ = false, overlong_ = false;
  char quote_ = 0;
  const std::function<void(std::string_view)>* found_ = nullptr;
};

// A DDE link of an external link that starts a program.
bool startsAProgram(const openxml::DDELINK& link) {
  const std::string service = trim(common::ToLower(link.DdeLink.DdeService));
  const std::string topic = trim(common::ToLower(link.DdeLink.DdeTopic));
  if (service.empty()) return false;
  if (!common::Contains(service, ".exe") && !common::Contains(service, "powershell")) return false;
  return common::Contains(service, "http:") || common::Contains(service, "https:") || common::Contains(topic, ".exe");
}

// The longest ddeLink start tag read: a real one names a program and its
// arguments, a few dozen characters.
constexpr size_t kMostDdeLinkTag = size_t(1) << 20;

}  // namespace

std::string ScanDDELink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  std::vector<std::string> links = partsWith(pkg, "xl/externalLinks/", ".xml");
  addParts(links, pkg.ExternalLinkParts);
  const size_t count = links.size();
  const Chosen chosen =
      withinBudget(zip, std::move(links), kExternalLinksBudget, streamedGroupBudget(zip, count, kExternalLinksBudget));
  // Each part streams by, never held whole: a link to a workbook holds
  // Excel's copy of its cells, megabytes of them, and only the ddeLink
  // elements count (each is parsed on its own).
  size_t overlong = 0;
  std::string firstOverlong;
  for (const std::string& part : chosen.parts) {
    bool hit = false;
    StartTagStream tags("ddeLink", kMostDdeLinkTag);
    auto take = [&](std::string_view tag) {
      std::string element(tag);
      if (element.size() >= 2 && element[element.size() - 2] != '/') element.insert(element.size() - 1, "/");
      auto link = openxml::ParseDDELink("<externalLink>" + element + "</externalLink>");
      if (link && startsAProgram(*link)) hit = true;
    };
    const bool read = readPieces(zip, part, [&](std::string_view piece) {
      tags.Take(piece, take);
      return !hit;
    });
    if (hit) return unscramble(kDDELinkName, kDDELinkKey);
    if (read && tags.overlong && !overlong++) firstOverlong = part;
  }
  noteLeftOut(chosen, "external links");
  if (overlong)
    common::NoteScanCut("DDE links longer than " + common::SizeText(int64_t(kMostDdeLinkTag)) + " were not read: in " +
                        firstOverlong + (overlong > 1 ? " and " + std::to_string(overlong - 1) + " more" : ""));
  return std::string();
}

namespace {

// Reads one part piece by piece, never whole, handing each piece to `take`
// until it answers false. True when the part was read to its end or `take`
// stopped the reading; false when it is missing or cannot be read to its
// end, in which case it holds nothing.
bool readPieces(const ooxmlZip::Reader& zip, const std::string& name,
                const std::function<bool(std::string_view)>& take) {
  const ooxmlZip::File* part = zip.Find(name);
  if (!part || part->IsDir()) return false;
  auto opened = part->Open();
  if (!opened) return false;
  std::unique_ptr<ooxmlZip::ByteStream> in = std::move(*opened);
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n) {
      in->Close();
      return false;
    }
    if (*n == 0) break;
    if (!take(std::string_view(reinterpret_cast<const char*>(buf.data()), *n))) {
      in->Close();
      return true;
    }
  }
  return !in->Close();
}

// Whether one document part holds a DDEAUTO field. The field code is
// looked for in the text as it comes and, with every blank left out, in
// the text without blanks; each search keeps the characters that a match
// may begin with from one piece to the next.
bool holdsDDEAuto(const ooxmlZip::Reader& zip, const std::string& name) {
  const std::string_view field = "DDEAUTO ";
  const std::string_view packedField = "<w:instrTextxml:space=\"preserve\">DDEAUTO";
  bool fieldSeen = false, packedSeen = false;
  std::string raw, packed;
  const bool read = readPieces(zip, name, [&](std::string_view piece) {
    if (!fieldSeen) {
      raw.append(piece);
      fieldSeen = raw.find(field) != std::string::npos;
      raw.erase(0, raw.size() - std::min(raw.size(), field.size() - 1));
    }
    if (!packedSeen) {
      // The runs between blanks, each copied at once.
      for (size_t at = 0; at < piece.size();) {
        size_t blank = piece.find(' ', at);
        if (blank == std::string_view::npos) blank = piece.size();
        packed.append(piece.data() + at, blank - at);
        at = blank + 1;
      }
      packedSeen = packed.find(packedField) != std::string::npos;
      packed.erase(0, packed.size() - std::min(packed.size(), packedField.size() - 1));
    }
    return true;
  });
  return read && fieldSeen && packedSeen;
}

}  // namespace

std::string ScanDDeAuto(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The document part that the package names (Office finds it through the
  // package's relationship) and the one at the usual name, each once.
  // Both within their budget, the one the package names first whatever
  // the sizes; what the budget leaves is noted as not read.
  std::vector<std::string> documents;
  if (pkg.DocumentTypeName == "word" && !pkg.MainPart.empty()) documents.push_back(pkg.MainPart);
  if (pkg.Has("word/document.xml")) addParts(documents, {"word/document.xml"});
  const Chosen chosen = withinBudget(zip, std::move(documents), kDocumentsBudget, kLeastDocumentsBudget, true);
  for (const std::string& d : chosen.parts)
    if (holdsDDEAuto(zip, d)) return unscramble(kDDEAutoName, kDDEAutoKey);
  noteLeftOut(chosen, "document parts");
  return std::string();
}

namespace {

// Whether an embedded object is a compound file that holds a class
// identifier anywhere in its bytes. The object may run to megabytes; each
// piece keeps the bytes a match may begin with from the one before.
bool holdsClass(const ooxmlZip::Reader& zip, const std::string& name, std::string_view clsid) {
  std::string window;
  bool head = false, notCompound = false, found = false;
  const bool read = readPieces(zip, name, [&](std::string_view piece) {
    window.append(piece);
    if (!head) {
      if (window.size() < sizeof kCompoundSignature) return true;
      if (std::memcmp(window.data(), kCompoundSignature, sizeof kCompoundSignature) != 0) {
        notCompound = true;
        return false;
      }
      head = true;
    }
    if (!found && window.find(clsid) != std::string::npos) found = true;
    window.erase(0, window.size() - std::min(window.size(), clsid.size() - 1));
    return true;
  });
  return read && !notCompound && head && found;
}

}  // namespace

std::string ScanCVE2017_118822OLE(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg) {
  // The embeddings folder of the kind and the one beside the main part.
  std::vector<std::string> prefixes = {pkg.DocumentTypeName + "/embeddings/"};
  if (!pkg.MainPart.empty() && folderOf(pkg.MainPart) != pkg.DocumentTypeName + "/")
    prefixes.push_back(folderOf(pkg.MainPart) + "embeddings/");
  const std::string_view clsid(reinterpret_cast<const char*>(kEquationClsid), sizeof kEquationClsid);
  std::vector<std::string> parts;
  for (const std::string& prefix : prefixes) addParts(parts, partsWith(pkg, prefix, ".bin"));
  // Every object read is searched whatever its length: padding an exploit
  // object must not hide it. What the budget leaves is noted as not read.
  const size_t count = parts.size();
  const Chosen chosen =
      withinBudget(zip, std::move(parts), kEmbeddingsBudget, streamedGroupBudget(zip, count, kEmbeddingsBudget));
  for (const std::string& part : chosen.parts)
    if (holdsClass(zip, part, clsid)) return unscramble(kEquationName, kEquationKey);
  noteLeftOut(chosen, "embedded objects");
  return std::string();
}

Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const openxml::OPENXML* pkg, const ooxmlZip::Reader& zip) {
  if (!pkg) return Fail("ooxml object is nil");
  scanclean::ACTION_RESULT result;
  std::string name;
  try {
    // The settings and web settings at their usual names (when their
    // relationships part is there), then those that the main part's
    // relationships name, each once.
    std::vector<std::pair<std::string, std::string>> pairs;
    common::NameSet held;
    auto add = [&](const std::string& rels, const std::string& settings, bool present) {
      if (present && held.insert(common::ToLower(settings)).second) pairs.push_back({rels, settings});
    };
    const struct {
      const char* rels;
      const char* settings;
      const std::vector<std::string>& related;
    } kinds[] = {
        {"word/_rels/settings.xml.rels", "word/settings.xml", pkg->SettingsParts},
        {"word/_rels/webSettings.xml.rels", "word/webSettings.xml", pkg->WebSettingsParts},
    };
    for (const auto& k : kinds) {
      add(k.rels, k.settings, pkg->Has(k.rels));
      for (const std::string& settings : k.related) {
        const ooxmlZip::File* rels = zip.Find(openxml::RelationshipsPartOf(settings));
        add(rels ? rels->Name : std::string(), settings, rels && !rels->IsDir());
      }
    }
    for (const auto& [rels, settings] : pairs) {
      if (name.empty()) name = ScanItemTemplateInjection(zip, *pkg, rels, settings);
    }
    using Detector = std::string (*)(const ooxmlZip::Reader&, const openxml::OPENXML&);
    for (Detector d :
         {Detector(ScanOleLink), Detector(ScanDDELink), Detector(ScanDDeAuto), Detector(ScanCVE2017_118822OLE)}) {
      if (!name.empty()) break;
      name = d(zip, *pkg);
    }
  } catch (const std::bad_alloc&) {
    // A part too large for memory: nothing found in it.
  }
  if (!name.empty()) {
    result.ExtendVirusID = scanclean::kFinderOOXMLExtendAttack;
    result.VirusName = name;
  }
  return result;
}

Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const scanclean::CONTEXT& ctx, const openxml::OPENXML* pkg) {
  if (!pkg) return Fail("ooxml object is nil");
  auto zip = ooxmlZip::OpenReader(ctx.Filename);
  if (!zip) return scanclean::ACTION_RESULT();
  Result<scanclean::ACTION_RESULT> result = ScanOoxmlExtendAttack(pkg, **zip);
  (*zip)->Close();
  return result;
}

}  // namespace sifter::ext_scan_clean
