// Hostile files through ProcessFile with the shipped default rules, each
// beside an ordinary document of about the same size in the same run: the
// CPU time and the peak memory of one call, each call in a process of its
// own so that the peaks do not mix.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench.h"
#include "common/common.h"
#include "fileio/fileio.h"
#include "quillcore.h"
#include "tests/hostile_builder.h"
#include "tests/ole_cost_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

Bytes exploitLink() {
  auto b = common::ReadWholeFile(std::string(QUILLON_SOURCE_DIR) + "/sifter/linkshell/testdata/cpl_exploit.lnk", 1 << 20);
  if (!b) std::exit(1);
  return *b;
}

// A folder of `n` small files, each named as a work file of a document
// that is not there when `workNames`, else named plainly, beside one
// ordinary document; left alone for a while, as an archive unpacked
// earlier is.
std::string namesFolder(const std::string& name, int n, bool workNames) {
  const std::string dir = ScratchDir() + "/" + name;
  fs::create_directories(dir);
  for (int i = 0; i < n; ++i) {
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016x", unsigned(i));
    const std::string file =
        workNames ? ".quillon-" + std::string(tag) + ".new.docx" : "note" + std::to_string(i) + ".docx";
    std::ofstream(dir + "/" + file, std::ios::binary) << "A note, not a document: " << i << "\n";
  }
  std::ofstream(dir + "/report.docx", std::ios::binary) << "Quarterly report\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return dir;
}

// Every entry of a folder through ProcessFile, as the program's walk hands
// them over: the seconds it took.
double walk(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  const int out = dup(1), err = dup(2);
  std::fflush(stdout);
  FILE* null = std::fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  dup2(fileno(null), 2);
  std::fclose(null);
  const double secs = Seconds([&] {
    for (const std::string& p : paths) std::free(ProcessFile(p.c_str(), 0));
  });
  std::fflush(stdout);
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
  return secs;
}

}  // namespace

// A folder of 4,000 files named as work files of documents that are not
// there, walked, beside a folder of as many files named plainly: each call
// settles only what a document of the folder left, without listing the
// folder anew for each of them.
QUILLON_BENCH(hostile_planted_work_names,
              "a walk of 4,000 files named as work files of absent documents, beside 4,000 plain names") {
  if (chdir(QUILLON_DIST_DIR) != 0) return;
  std::free(InitEngine());
  constexpr int kFiles = 4000;
  const double plain = walk(namesFolder("plain", kFiles, false));
  const double planted = walk(namesFolder("planted", kFiles, true));
  Report("4,000 work names, walk", planted, "s");
  Report("4,000 plain names, walk", plain, "s");
  Report("ratio work names / plain names", planted / plain, "x");
}

// The exploit link with its LinkInfo padded just beyond the reader's 1 MiB
// window, and to 16 MiB.
QUILLON_BENCH(hostile_padded_link,
              "the shell-link exploit with its LinkInfo padded to 1 MiB + 64 and to 16 MiB") {
  for (size_t size : {size_t(1 << 20) + 64, size_t(16) << 20}) {
    const std::string tag = size < (2u << 20) ? "1 MiB + 64" : "16 MiB";
    const std::string link = WriteBenchFile("padded.lnk", [&] { return testing::PaddedExploitLink(exploitLink(), size); });
    const std::string doc = WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    MeasureCall("link padded to " + tag, link, 0);
    MeasureCall("ordinary .doc of " + tag, doc, 0);
  }
}

// A 90 KB macro package whose 1,000 directory entries all name one 16 MiB
// member of zeros: its clean, beside the clean of a package of the same
// size with 1,000 members of its own.
QUILLON_BENCH(hostile_shared_zip_members,
              "a 90 KB package whose 1,000 directory entries name one 16 MiB member: scan and clean") {
  const std::string shared = WriteBenchFile("shared.docm", [] { return testing::SharedMemberPackage(1000, 16u << 20); });
  const std::string distinct = WriteBenchFile("distinct.docm", [] { return testing::DistinctMemberPackage(1000, 8); });
  MeasureCall("1,000 entries of one member, scan", shared, 0);
  MeasureCall("1,000 entries of one member, clean", shared, 1);
  MeasureCall("1,000 members of their own, scan", distinct, 0);
  MeasureCall("1,000 members of their own, clean", distinct, 1);
}

// A macro package of 20,000 members of its own, as written and with every
// directory entry's local header offset a byte past the header (each then
// found near its offset): the scan, and the clean, which reads every
// member's header and copies every member.
QUILLON_BENCH(package_members_off_their_offsets,
              "20,000 members at their directory's offsets, and a byte past them: scan and clean") {
  for (const uint32_t by : {0u, 1u}) {
    const std::string path = WriteBenchFile(by ? "moved.docm" : "members.docm", [by] {
      Bytes zip = testing::DistinctMemberPackage(20000, 64);
      size_t at = common::LE32(zip.data() + zip.size() - 22 + 16);
      while (common::LE32(&zip[at]) == 0x02014b50) {
        common::PutLE32(&zip[at + 42], common::LE32(&zip[at + 42]) + by);
        at += 46 + common::LE16(&zip[at + 28]) + common::LE16(&zip[at + 30]) + common::LE16(&zip[at + 32]);
      }
      return zip;
    });
    const std::string what = by ? "20,000 members a byte past their offsets" : "20,000 members at their offsets";
    MeasureCall(what + ", scan", path, 0);
    MeasureCall(what + ", clean", path, 1);
  }
}

// A Word document with 10,500 projects: its clean beside its scan, and an
// ordinary document of the same size.
QUILLON_BENCH(hostile_many_projects,
              "a 13 MiB .doc holding 10,500 VBA projects: scan and clean") {
  const std::string many = WriteBenchFile("many.doc", [] {
    return testing::ManyProjectsWordDocument(10500, testing::DropperSource());
  });
  // The ordinary document carries the same threat, so that it is cleaned too.
  const size_t size = size_t(fs::file_size(many));
  const std::string doc = WriteBenchFile("ordinary.doc", [&] {
    return testing::OrdinaryWordDocument(size, testing::DropperSource());
  });
  MeasureCall("10,500 projects, scan", many, 0);
  MeasureCall("10,500 projects, clean", many, 1);
  MeasureCall("one project, same size, scan", doc, 0);
  MeasureCall("one project, same size, clean", doc, 1);
}

// Module sources that decompress a thousandfold: one module of 64 MiB (in
// Windows-1252, or in a code page of seven-bit text whose every byte is
// decoded), and 50 projects of such modules, beside ordinary documents of
// the same size.
QUILLON_BENCH(hostile_source_bomb,
              "module sources that expand to 64 MiB in documents of 0.2 to 9.5 MB, in 1252 and in seven-bit code pages") {
  struct Case {
    const char* what;
    size_t projects, modules, chunks;
    const char* lines;
    uint16_t codePage = 1252;
  } cases[] = {
      {"one 64 MiB module of short lines", 1, 1, 16384, "x = 1\r\n"},
      {"one 64 MiB module of LF-only lines", 1, 1, 16384, "x = 1\n"},
      {"one 64 MiB module of procedures", 1, 1, 16384, "Sub A()\r\nShell \"a\"\r\nEnd Sub\r\n"},
      {"one 64 MiB module of bytes above 0x7F", 1, 1, 16384, "\x80\x81\x82\r\n"},
      {"one 64 MiB module of UTF-7 procedures", 1, 1, 16384, "S+AHU-b A()\r\nSh+AGU-ll \"a\"\r\nEnd Sub\r\n", 65000},
      {"one 64 MiB module of ISO-2022-JP procedures", 1, 1, 16384, "S\x1b(Jub\x1b(B A()\r\nShell \"a\"\r\nEnd Sub\r\n",
       50220},
      {"50 projects of 64 MiB modules", 50, 1, 16384, "x = 1\r\n"},
  };
  for (const Case& c : cases) {
    const std::string bomb = WriteBenchFile("bomb.doc", [&] {
      return testing::SourceBombDocument(c.projects, c.modules, c.chunks, c.lines, "", 4096, c.codePage);
    });
    const size_t size = size_t(fs::file_size(bomb));
    const std::string doc = WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    MeasureCall(c.what, bomb, 0);
    MeasureCall(std::string("ordinary .doc the size of ") + c.what, doc, 0);
  }
}

// Sources whose reading once cost a second and more: distinct procedure
// heads of a control's events, with the control on the document (each head
// a name of the facts the rules are told, and an event of the control), and
// comment lines of bytes that the project's code page refuses (under
// 50220, 65000 and 932), each beside an ordinary source of as many bytes
// (procedures of a few statements; the same bytes under 1252) in a
// document of the same size.
QUILLON_BENCH(hostile_costly_sources,
              "control-event heads (2.5 and 15 MiB of source) and bytes code pages refuse (5 MiB), beside ordinary "
              "sources of the same size") {
  using testing::CostlySource;
  struct Case {
    const char* what;
    CostlySource kind;
    size_t bytes;
    uint16_t codePage;
    size_t wordBytes;
    const char* control;
    CostlySource controlKind;
    uint16_t controlPage;
  } cases[] = {
      {"control-event heads, 2.5 MiB of source", CostlySource::ControlEventHeads, 2560u << 10, 1252, 4096,
       "ordinary procedures, 2.5 MiB of source", CostlySource::OrdinaryProcedures, 1252},
      {"control-event heads, 15 MiB of source in 17 MB", CostlySource::ControlEventHeads, 15u << 20, 1252, 12u << 20,
       "ordinary procedures, 15 MiB of source in 17 MB", CostlySource::OrdinaryProcedures, 1252},
      {"bytes 50220 refuses, 5 MiB in 17 MB", CostlySource::RefusedBytes, 5u << 20, 50220, 16u << 20,
       "the same bytes under 1252", CostlySource::RefusedBytes, 1252},
      {"bytes 65000 refuses, 5 MiB in 17 MB", CostlySource::RefusedBytes, 5u << 20, 65000, 16u << 20,
       "the same bytes under 1252", CostlySource::RefusedBytes, 1252},
      {"bytes 932 refuses, 5 MiB in 17 MB", CostlySource::RefusedBytes, 5u << 20, 932, 16u << 20,
       "the same bytes under 1252", CostlySource::RefusedBytes, 1252},
  };
  for (const Case& c : cases) {
    const std::string costly = WriteBenchFile("costly.doc", [&] {
      return testing::CostlySourceDocument(testing::CostlySourceText(c.kind, c.bytes, c.codePage), c.codePage, c.wordBytes);
    });
    const size_t size = size_t(fs::file_size(costly));
    // The control's text stream makes up the difference in size.
    const std::string ordinary = WriteBenchFile("ordinary.doc", [&] {
      const std::string code = testing::CostlySourceText(c.controlKind, c.bytes, c.codePage);
      const size_t other = testing::CostlySourceDocument(code, c.controlPage, 4096).size();
      return testing::CostlySourceDocument(code, c.controlPage, size > other ? size - other + 4096 : 4096);
    });
    MeasureCall(std::string(c.what) + ", scan", costly, 0);
    MeasureCall(std::string(c.control) + " (" + std::to_string(size >> 10) + " KB), scan", ordinary, 0);
    if (c.kind == CostlySource::ControlEventHeads) {
      MeasureCall(std::string(c.what) + ", clean", costly, 1);
      MeasureCall(std::string(c.control) + ", clean", ordinary, 1);
    }
  }
}

}  // namespace sifter::bench
