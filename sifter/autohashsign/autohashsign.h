// Package autohashsign: threats known by the SHA-256 digest of what was
// extracted from a document ("vdb/hashsign.dat") or of the whole file
// ("vdb/hashsign_full.dat"), held in SQLite files with one table `hashsign`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanclean/scanclean.h"

struct sqlite3;

namespace sifter::autohashsign {

inline constexpr const char* kContentDB = "vdb/hashsign.dat";
inline constexpr const char* kWholeFileDB = "vdb/hashsign_full.dat";

// One row as read.
struct TABLECOLUMNS {
  int64_t Id = 0;
  std::string HashValue;
  std::string FileType;
  scanclean::FileWhiteBlackGrayStatus Wbgstatus = 0;
  int32_t Action = 0;
  std::string VirusName;
  std::string Comment;
  std::string UpdateTime;
  std::string CreateTime;
};

// An open digest database; closed when released.
class HashSignDB {
 public:
  ~HashSignDB();
  HashSignDB(const HashSignDB&) = delete;
  HashSignDB& operator=(const HashSignDB&) = delete;

  // The first row for the digest and kind, or none (a failed query too).
  std::optional<TABLECOLUMNS> GetExistSign(const std::string& digest, const std::string& kind);
  // GetExistSign for each digest, answered in their order, in one pass over
  // the table however many digests there are.
  std::vector<std::optional<TABLECOLUMNS>> GetExistSigns(const std::vector<std::string>& digests,
                                                        const std::string& kind);
  // Inserts hash_value, file_type, wbgstatus, action, virusname, comment.
  Error AddSign(const TABLECOLUMNS& row);

 private:
  friend Result<std::unique_ptr<HashSignDB>> OpenHashSignDb(const std::string& path);
  explicit HashSignDB(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Opens a database file; a missing file, or one under 10 bytes, is made with
// its table.
Result<std::unique_ptr<HashSignDB>> OpenHashSignDb(const std::string& path);
void CloseHashSignDb(std::unique_ptr<HashSignDB>& db);

// Looks the digest of `data` up under `kind` in the content database, or in
// the whole-file database when `wholeFile` is set.
Result<std::optional<TABLECOLUMNS>> ScanAutoSign(common::ByteView data, const std::string& kind,
                                                 bool wholeFile);
// ScanAutoSign of each text under `kind` in the content database, with the
// database opened once: the rows in the texts' order.
Result<std::vector<std::optional<TABLECOLUMNS>>> ScanAutoSignEach(const std::vector<common::ByteView>& data,
                                                                   const std::string& kind);
// The same lookup for a digest already computed (64 lower-case hex characters),
// so a caller can digest a buffer before it changes it.
Result<std::optional<TABLECOLUMNS>> ScanAutoSignDigest(const std::string& digest,
                                                       const std::string& kind, bool wholeFile);

}  // namespace sifter::autohashsign
