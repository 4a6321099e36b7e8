// The path index of a compound file: each entry's case-folded path found by
// a hash of it, without making the paths, and the entries under a path
// prefix.
#include <algorithm>
#include <climits>
#include <cstring>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {

// ASCII case folding, as the engine's ToLower does it.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
int compareFolded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  // Equal bytes fold alike: the prefix two paths share (most of the paths
  // of siblings) is passed eight bytes at a time.
  size_t i = 0;
  while (i + 8 <= n && std::memcmp(a.data() + i, b.data() + i, 8) == 0) i += 8;
  for (; i < n; ++i) {
    unsigned char x = (unsigned char)fold(a[i]), y = (unsigned char)fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
bool startsWithFolded(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && compareFolded(s.substr(0, prefix.size()), prefix) == 0;
}

// The path hash. A path is split at each "/" into pieces (the first one,
// before the leading "/", empty); the first piece's hash is the engine's
// keyed hash of names, case folded, and each further piece continues it
// (common::HashNameFolded), so that an entry's hash is made from its
// parent's, and no file can be made whose paths all meet under one hash.

// The hash of `prefix` continued over "/" + s; with `slashes`, each "/" in
// s is handed the hash of what comes before it and itself.
template <typename Slash>
uint64_t continueHash(uint64_t prefix, std::string_view s, Slash slashes) {
  uint64_t h = prefix;
  for (;;) {
    const size_t slash = s.find('/');
    h = common::HashNameFolded(h, s.substr(0, slash));
    if (slash == std::string_view::npos) return h;
    slashes(common::HashNameFolded(h, std::string_view()));
    s.remove_prefix(slash + 1);
  }
}

uint64_t hashOf(std::string_view path) {
  const size_t slash = path.find('/');
  const uint64_t first = common::HashNameFolded(path.substr(0, slash));
  if (slash == std::string_view::npos) return first;
  return continueHash(first, path.substr(slash + 1), [](uint64_t) {});
}

}  // namespace

void OLEFILE::indexPaths() {
  // An entry's hash is its parent's hash continued over "/" and its name:
  // the entry's parents are followed up to the first whose hash is made,
  // and the hashes made from there down.
  const size_t count = Directory.size();
  const uint64_t none = common::HashNameFolded(std::string_view());  // the empty text before "/"
  std::vector<uint64_t>& hash = pathHash_;
  hash.assign(count, 0);
  std::vector<bool> made(count);
  std::vector<uint32_t> chain;
  bySlash_.clear();
  for (size_t i = 0; i < count; ++i) {
    chain.clear();
    for (size_t j = i; !made[j];) {
      chain.push_back(uint32_t(j));
      const int32_t up = Directory[j]->Parent;
      if (up < 0 || size_t(up) >= count) break;
      j = size_t(up);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      const DIRECTORY& e = *Directory[chain[k]];
      const uint64_t up = e.Parent < 0 || size_t(e.Parent) >= count ? none : hash[size_t(e.Parent)];
      const int32_t at = int32_t(chain[k]);
      hash[chain[k]] = continueHash(up, e.Name, [&](uint64_t h) { bySlash_.push_back({h, at}); });
      made[chain[k]] = true;
    }
  }
  // At least twice as many heads as entries; each chain in directory order.
  size_t heads = 16;
  while (heads < 2 * count) heads *= 2;
  hashHead_.assign(heads, -1);
  hashNext_.assign(count, -1);
  for (size_t i = count; i-- > 0;) {
    int32_t& head = hashHead_[size_t(hash[i]) & (heads - 1)];
    hashNext_[i] = head;
    head = int32_t(i);
  }
  std::sort(bySlash_.begin(), bySlash_.end());
  bySlash_.erase(std::unique(bySlash_.begin(), bySlash_.end()), bySlash_.end());

  // The children of each storage, in directory order.
  childFrom_.assign(count + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    const int32_t up = Directory[i]->Parent;
    if (up >= 0 && size_t(up) < count) ++childFrom_[size_t(up) + 1];
  }
  for (size_t i = 0; i < count; ++i) childFrom_[i + 1] += childFrom_[i];
  children_.assign(childFrom_[count], 0);
  std::vector<uint32_t> next(childFrom_.begin(), childFrom_.end() - 1);
  for (size_t i = 0; i < count; ++i) {
    const int32_t up = Directory[i]->Parent;
    if (up >= 0 && size_t(up) < count) children_[next[size_t(up)]++] = int32_t(i);
  }
}

bool OLEFILE::PathIsFolded(const DIRECTORY& entry, std::string_view path) const {
  const DIRECTORY* e = &entry;
  for (size_t steps = 0; e && steps <= Directory.size(); ++steps) {
    const std::string_view name = e->Name;
    if (path.size() < name.size() + 1) return false;
    const std::string_view tail = path.substr(path.size() - name.size());
    if (compareFolded(tail, name) != 0 || path[path.size() - name.size() - 1] != '/') return false;
    path.remove_suffix(name.size() + 1);
    e = e->Parent < 0 || size_t(e->Parent) >= Directory.size() ? nullptr : Directory[size_t(e->Parent)].get();
  }
  return path.empty() && !e;
}

std::vector<int32_t> OLEFILE::indicesWithPath(std::string_view path) const {
  std::vector<int32_t> out;
  if (hashHead_.empty()) return out;
  const uint64_t h = hashOf(path);
  for (int32_t i = hashHead_[size_t(h) & (hashHead_.size() - 1)]; i >= 0; i = hashNext_[size_t(i)])
    if (pathHash_[size_t(i)] == h && PathIsFolded(*Directory[size_t(i)], path)) out.push_back(i);
  return out;
}

int32_t OLEFILE::firstWithPath(std::string_view path, DirectoryType objectType) const {
  if (hashHead_.empty()) return -1;
  const uint64_t h = hashOf(path);
  // The type is the cheaper test: entries of the path's hash but another
  // type are passed without following their parents.
  for (int32_t i = hashHead_[size_t(h) & (hashHead_.size() - 1)]; i >= 0; i = hashNext_[size_t(i)])
    if (pathHash_[size_t(i)] == h && Directory[size_t(i)]->Header.ObjectType == objectType &&
        PathIsFolded(*Directory[size_t(i)], path))
      return i;
  return -1;
}

std::vector<DirectoryRef> OLEFILE::entriesWithPath(std::string_view path, DirectoryType objectType) const {
  std::vector<DirectoryRef> out;
  if (hashHead_.empty()) return out;
  const uint64_t h = hashOf(path);
  for (int32_t i = hashHead_[size_t(h) & (hashHead_.size() - 1)]; i >= 0; i = hashNext_[size_t(i)])
    if (pathHash_[size_t(i)] == h && Directory[size_t(i)]->Header.ObjectType == objectType &&
        PathIsFolded(*Directory[size_t(i)], path))
      out.push_back(Directory[size_t(i)]);
  return out;
}

// The entries whose path begins with the prefix are the subtrees of the
// first entries on each path that reach as far as the prefix: the children
// of the entries whose path is the prefix without its last "/", and the
// entries whose own name holds that "/". A prefix that does not end in "/"
// is looked for path by path.
std::vector<DirectoryRef> OLEFILE::entriesWithPathPrefix(std::string_view prefix) const {
  std::vector<int32_t> hits;
  if (prefix.empty() || prefix.back() != '/') {
    for (const DirectoryRef& d : Directory)
      if (startsWithFolded(PathOf(*d), prefix)) hits.push_back(d->Index);
  } else {
    std::vector<int32_t> stack;
    auto subtree = [&](int32_t top) {
      stack.assign(1, top);
      while (!stack.empty()) {
        const int32_t i = stack.back();
        stack.pop_back();
        hits.push_back(i);
        for (uint32_t k = childFrom_[size_t(i)]; k < childFrom_[size_t(i) + 1]; ++k) stack.push_back(children_[k]);
      }
    };
    if (prefix.size() == 1) {
      // Every path begins with "/".
      for (const DirectoryRef& d : Directory) hits.push_back(d->Index);
    }
    for (int32_t x : indicesWithPath(prefix.substr(0, prefix.size() - 1)))
      for (uint32_t k = childFrom_[size_t(x)]; k < childFrom_[size_t(x) + 1]; ++k) subtree(children_[k]);
    const uint64_t h = hashOf(prefix);
    for (auto it = std::lower_bound(bySlash_.begin(), bySlash_.end(), std::pair<uint64_t, int32_t>{h, INT32_MIN});
         it != bySlash_.end() && it->first == h; ++it)
      if (startsWithFolded(PathOf(*Directory[size_t(it->second)]), prefix)) subtree(it->second);
  }
  std::vector<DirectoryRef> out;
  if (hits.size() > Directory.size() / 16) {
    // Many: put in order by marking them.
    std::vector<bool> hit(Directory.size());
    for (int32_t i : hits) hit[size_t(i)] = true;
    hits.clear();
    for (size_t i = 0; i < hit.size(); ++i)
      if (hit[i]) hits.push_back(int32_t(i));
  } else {
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  }
  out.reserve(hits.size());
  for (int32_t i : hits) out.push_back(Directory[size_t(i)]);
  return out;
}

DirectoryRef OLEFILE::findDirectoryByPath(std::string_view name, std::string_view parentPath,
                                          DirectoryType objectType) const {
  std::string full = parentPath.empty() ? std::string(name) : std::string(parentPath) + "/" + std::string(name);
  if (full.empty()) return nullptr;
  if (full[0] != '/') full.insert(full.begin(), '/');
  const int32_t i = firstWithPath(full, objectType);
  return i < 0 ? nullptr : Directory[size_t(i)];
}

}  // namespace sifter::olefile
