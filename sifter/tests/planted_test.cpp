// Files put beside a document under its work files' names, or names like
// them, never steer what the engine does (the table of tests/planted.h),
// through ProcessFile. A row whose folder root could write anyway is
// walked by a child process of another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "quillcore.h"
#include "tests/planted.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::TempDir;

class PlantedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(engine_ / "vdb");
    for (const std::string& name : testing::planted::detail::namesIn(testing::DistDir() + "/vdb"))
      testing::CopyFile(testing::DistDir() + "/vdb/" + name, engine_ / ("vdb/" + name));
    testing::CopyFile(testing::DistDir() + "/quillcore.ini", engine_ / "quillcore.ini");
    // The digest databases are there before another user's process looks
    // in them, and readable to it.
    for (const char* db : {"vdb/hashsign.dat", "vdb/hashsign_full.dat"}) testing::AddDigestRows(engine_ / db, {});
    ASSERT_EQ(testing::Run("chmod -R a+rX " + testing::ShellQuote(engine_.path())), 0);
    testing::ChangeDir in(engine_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }

  // The calls in a child process of user `uid`, their answers in order.
  std::vector<std::string> CallAs(const std::vector<std::string>& paths, int mode, uid_t uid) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeEnds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::chdir(engine_.path().c_str()) != 0)
        ::_exit(99);
      for (const std::string& path : paths) {
        char* a = ProcessFile(path.c_str(), mode);
        const std::string line = std::string(a ? a : "") + "\n";
        std::free(a);
        if (::write(pipeEnds[1], line.data(), line.size()) != ssize_t(line.size())) ::_exit(98);
      }
      ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's process failed";
    std::vector<std::string> answers;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      answers.push_back(out.substr(at, end - at));
    return answers;
  }

  TempDir engine_;
};

// Every row of the table, walked in scan mode and in fix mode.
TEST_F(PlantedFiles, NeverSteerWhatTheEngineDoes) {
  const std::string dropper = testing::ReadFile(testing::SourcePath("sifter/tests/testdata/lo-vba.docm"));
  TempDir docs;
  testing::planted::Door door;
  door.call = [&](const std::string& rel, int mode) {
    return testing::ProcessIn(engine_.path(), docs / rel, mode);
  };
  door.callAs = [&](const std::vector<std::string>& rels, int mode, uid_t uid) {
    std::vector<std::string> paths;
    for (const std::string& rel : rels) paths.push_back(docs / rel);
    return CallAs(paths, mode, uid);
  };
  int n = 0, walked = 0, skipped = 0;
  for (const testing::planted::Row& row : testing::planted::Rows()) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (mode ? ", fix mode" : ", scan mode"));
      const std::string why = testing::planted::WhyNot(row, door);
      if (!why.empty()) {
        std::cout << "[ SKIPPED  ] row \"" << row.what << "\": " << why << "\n";
        ++skipped;
        continue;
      }
      EXPECT_EQ(testing::planted::RunRow(row, mode, docs.path(), "row" + std::to_string(n++), dropper, door),
                std::vector<std::string>());
      ++walked;
    }
  }
  std::cout << "[   INFO   ] " << testing::planted::Rows().size() << " rows, " << walked << " walks, " << skipped
            << " skipped\n";
}

// What a settling puts back from an ".orig" is read by the call that put
// it there (the walks of tests/planted.h).
TEST_F(PlantedFiles, WhatASettlingPutsBackIsReadByTheCallThatPutItThere) {
  const std::string dropper = testing::ReadFile(testing::SourcePath("sifter/tests/testdata/lo-vba.docm"));
  TempDir docs;
  testing::planted::Door door;
  door.call = [&](const std::string& rel, int mode) {
    return testing::ProcessIn(engine_.path(), docs / rel, mode);
  };
  int n = 0;
  for (const testing::planted::PutBackWalk& walk : testing::planted::PutBackWalks()) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(walk.what) + (mode ? ", fix mode" : ", scan mode"));
      EXPECT_EQ(testing::planted::RunPutBackWalk(walk, mode, docs.path(), "walk" + std::to_string(n++), dropper, door),
                std::vector<std::string>());
    }
  }
}

}  // namespace
}  // namespace sifter
