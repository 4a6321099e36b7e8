// A scan that cannot be done is never answered "clean": when the engine
// runs out of memory on the way (or meets any other failure of its own),
// the answer is that failure, unless the threat was found all the same.
// Damaged files keep their answers (the scanners' other tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "quillcore.h"
#include "tests/testing.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_UNDER_ASAN 1
#endif

namespace sifter {
namespace {

using testing::ShellQuote;

// The detected documents of every kind the engine scans, with the shipped
// rules.
struct Sample {
  const char* name;
  std::string bytes;
  std::string virus;
};

std::vector<Sample> samples() {
  auto committed = [](const std::string& rel) { return testing::ReadFile(testing::SourcePath(rel)); };
  return {
      {"lo-vba.doc", committed("sifter/tests/testdata/lo-vba.doc"), "Macro.Word.AutoRunDropper"},
      {"lo-vba.docm", committed("sifter/tests/testdata/lo-vba.docm"), "Macro.Word.AutoRunDropper"},
      {"lo-vba.xlsm", committed("sifter/tests/testdata/lo-vba.xlsm"), "Macro.Heur.AutoRun.A"},
      {"equation.rtf", "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}",
       "RTF.Exploit.EquationEditor"},
      {"copier.lsp",
       "(defun c:go ()\n  (setq me (findfile \"acad.mnl\"))\n  (vl-file-copy me \"c:/drawings/acad.mnl\"))\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter"},
      {"exploit.lnk", committed("sifter/linkshell/testdata/cpl_exploit.lnk"), "Exploit.LNK.CVE2017-8464"},
  };
}

// A folder holding a copy of the shipped rules and settings, as the program's
// folder does.
class ScanFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::Run("cp -r " + ShellQuote(testing::DistDir() + "/vdb") + " " +
                           ShellQuote(engine_.path()) + " && cp " +
                           ShellQuote(testing::DistDir() + "/quillcore.ini") + " " + ShellQuote(engine_.path())),
              0);
  }
  testing::TempDir engine_;
  testing::TempDir docs_;
};

// A threat: the document's own verdict, or, when memory ran short on the
// way to it, another finder's verdict on the same document (the rule match
// may fail where the VBA heuristic still finds the auto-run code).
bool isThreat(const std::string& answer, const std::string& virus) {
  if (answer == testing::ScanAnswer(2, virus)) return true;
  return answer.rfind("{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"", 0) == 0 &&
         answer.find("\"VirusName\":\"\"") == std::string::npos;
}
bool isFailure(const std::string& answer) {
  return answer.rfind("{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                      "\"Message\":\"",
                      0) == 0 &&
         answer.find("\"Message\":\"\"") == std::string::npos;
}

// Every document is scanned in a process whose operator new fails beyond a
// budget above what it had handed out before the call, the budget growing
// from nothing to more than the scan needs: each answer is the threat or a
// failure with its text, never clean. This works under the sanitizers,
// which an address-space limit does not.
TEST_F(ScanFailures, OutOfMemoryIsAFailureNeverClean) {
  const std::string probe = testing::BinaryDir() + "/sifter/sifter_alloc_probe";
  ASSERT_TRUE(testing::Exists(probe)) << probe;
  std::string budgets = "none";
  for (double b = 8; b < 8 << 20; b *= 1.4) budgets += " " + std::to_string(int64_t(b));
  budgets += " 0";
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    testing::WriteFile(docs_ / s.name, s.bytes);
    const std::string out = docs_ / "answers.txt";
    ASSERT_EQ(testing::Run(probe + " " + ShellQuote(engine_.path()) + " " + ShellQuote(docs_ / s.name) + " " +
                           ShellQuote(out) + " " + budgets + " >/dev/null 2>&1"),
              0);
    std::istringstream lines(testing::ReadFile(out));
    std::string budget, answer;
    int threats = 0, failures = 0, rows = 0;
    while (lines >> budget && std::getline(lines, answer)) {
      answer.erase(0, 1);
      ++rows;
      if (budget == "none") {
        EXPECT_EQ(answer, testing::ScanAnswer(2, s.virus));
        continue;
      }
      if (isThreat(answer, s.virus)) ++threats;
      else if (isFailure(answer)) ++failures;
      else ADD_FAILURE() << "budget " << budget << ": " << answer;
    }
    EXPECT_EQ(rows, int(std::count(budgets.begin(), budgets.end(), ' ')) + 1);
    // The budgets reach from too little to enough.
    EXPECT_GT(threats, 0);
    EXPECT_GT(failures, 0);
  }
}

// In fix mode, short of memory, the document is never deleted, and it is
// either the original or the complete clean.
TEST_F(ScanFailures, AFixShortOfMemoryLeavesTheOriginalOrTheClean) {
  const std::string probe = testing::BinaryDir() + "/sifter/sifter_alloc_probe";
  ASSERT_TRUE(testing::Exists(probe)) << probe;
  std::string budgets = "none";
  for (double b = 8; b < 8 << 20; b *= 1.2) budgets += " " + std::to_string(int64_t(b));
  for (const Sample& s : samples()) {
    if (s.virus != "Macro.Word.AutoRunDropper") continue;  // the documents a rule cleans
    SCOPED_TRACE(s.name);
    const std::string source = docs_ / ("source-" + std::string(s.name));
    testing::WriteFile(source, s.bytes);
    const std::string out = docs_ / "answers.txt";
    ASSERT_EQ(testing::Run(probe + " --fix --from " + ShellQuote(source) + " " + ShellQuote(engine_.path()) + " " +
                           ShellQuote(docs_ / s.name) + " " + ShellQuote(out) + " " + budgets + " >/dev/null 2>&1"),
              0);
    std::istringstream lines(testing::ReadFile(out));
    std::string line;
    int cleaned = 0, kept = 0;
    while (std::getline(lines, line)) {
      const size_t tab = line.rfind('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string answer = line.substr(line.find(' ') + 1, tab - line.find(' ') - 1);
      const std::string left = line.substr(tab + 1);
      const std::string budget = line.substr(0, line.find(' '));
      SCOPED_TRACE("budget " + budget + ": " + answer);
      EXPECT_NE(left, "gone");
      if (answer == testing::ScanAnswer(2, s.virus, 2, 1)) {
        EXPECT_EQ(left, "changed");
        ++cleaned;
      } else {
        EXPECT_EQ(left, "same");
        ++kept;
      }
    }
    EXPECT_GT(cleaned, 0);
    EXPECT_GT(kept, 0);
  }
}

// A kind whose rule set is missing (its rule file is gone, or no rules
// were ever loaded) is not scanned: each of its files is answered with a
// failure that names the missing set, in scan and in fix mode, and is left
// as it is; the other kinds keep their verdicts.
TEST_F(ScanFailures, AKindWithoutItsRuleSetIsAFailureNeverClean) {
  const scanclean::ENGINECONTEXT saved = gl_engine_info;
  const std::map<std::string, std::string> kinds = {{"lo-vba.doc", "ole2"},    {"lo-vba.docm", "ooxml"},
                                                    {"lo-vba.xlsm", "ooxml"},  {"equation.rtf", "rtf"},
                                                    {"copier.lsp", "acad"},    {"exploit.lnk", ""}};
  for (const char* missing : {"ole2", "ooxml", "rtf", "acad", "every"}) {
    SCOPED_TRACE(std::string(missing) + " rules missing");
    if (std::string(missing) == "every") {
      gl_engine_info.RulesDB.reset();
    } else {
      testing::TempDir engine;
      ASSERT_EQ(testing::Run("cp -r " + ShellQuote(engine_.path() + "/vdb") + " " +
                             ShellQuote(engine_.path() + "/quillcore.ini") + " " + ShellQuote(engine.path()) +
                             " && rm " + ShellQuote(engine.path() + "/vdb/" + missing + ".db")),
                0);
      testing::ChangeDir in(engine.path());
      testing::CaptureOutput quiet;
      char* a = InitEngine();
      EXPECT_STREQ(a, "{\"Success\":1,\"Message\":\"\"}");
      std::free(a);
    }
    for (const Sample& s : samples()) {
      SCOPED_TRACE(s.name);
      const std::string kind = kinds.at(s.name);
      const bool unscanned = !kind.empty() && (kind == missing || std::string(missing) == "every");
      const std::string path = docs_ / s.name;
      testing::WriteFile(path, s.bytes);
      for (int mode : {0, 1}) {
        if (mode == 1 && !unscanned) continue;
        const std::string answer = testing::ProcessIn(engine_.path(), path, mode);
        if (unscanned) {
          EXPECT_EQ(answer, testing::NoRuleSetAnswer(path, kind));
          EXPECT_EQ(testing::ReadFile(path), s.bytes);
        } else {
          EXPECT_TRUE(isThreat(answer, s.virus)) << answer;
        }
      }
    }
  }
  gl_engine_info = saved;
}

// A rule file damaged where only some documents take the rules: it ends
// without its last code reference, which the rule reaches only once its
// string was found. InitEngine loads it (its rules run whole on no data),
// and a document of the kind that does not reach the broken part is clean;
// a document that reaches it is answered with a failure that says the rules
// failed to run, in scan and fix mode, and is left as it is. From then on
// the rules are known to be damaged: every document of the kind is
// answered so. The engine runs in a child process: libyara does not give
// back what it set up for the run that broke off.
TEST_F(ScanFailures, RulesThatFailAsTheyRunAreAFailureNeverClean) {
  testing::TempDir made;
  testing::WriteFile(made / "late.yar",
                     "rule Late { meta: wbgstatus = 2 virusname = \"Test_Late\" action = 1 "
                     "strings: $m = \"QUILLON-TEST-LATE\" condition: $m and document_kind != \"none of these\" }");
  ASSERT_EQ(testing::Run("yarac -d document_kind= " + ShellQuote(made / "late.yar") + " " +
                         ShellQuote(made / "late.db")),
            0);
  const std::string whole = testing::ReadFile(made / "late.db");
  ASSERT_GT(whole.size(), 8u);
  testing::WriteFile(engine_ / "vdb/rtf.db", whole.substr(0, whole.size() - 8));
  const std::string reaching = "{\\rtf1 a report that says QUILLON-TEST-LATE}";
  const std::string other = "{\\rtf1 a plain report}";
  const std::string path = docs_ / "report.rtf", otherPath = docs_ / "plain.rtf";
  testing::WriteFile(path, reaching);
  testing::WriteFile(otherPath, other);
  // The plain one first, then the one that reaches the broken part, in scan
  // and fix mode, then the plain one again.
  const std::vector<std::pair<std::string, int>> calls = {
      {otherPath, 0}, {path, 0}, {path, 1}, {otherPath, 0}, {otherPath, 1}};
  const std::string answers = testing::InChild([&] {
    std::string out;
    {
      testing::ChangeDir in(engine_.path());
      testing::CaptureOutput quiet;
      char* a = InitEngine();
      out = a;
      std::free(a);
    }
    for (const auto& [file, mode] : calls) out += "\n" + testing::ProcessIn(engine_.path(), file, mode);
    return out;
  });
  std::vector<std::string> lines;
  std::istringstream split(answers);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), calls.size() + 1) << answers;
  EXPECT_EQ(lines[0], "{\"Success\":1,\"Message\":\"\"}") << "the case no longer arises";
  EXPECT_EQ(lines[1], testing::ScanAnswer(0, ""));
  for (size_t i = 2; i < lines.size(); ++i) {
    SCOPED_TRACE(calls[i - 1].first + " in mode " + std::to_string(calls[i - 1].second));
    EXPECT_TRUE(isFailure(lines[i])) << lines[i];
    EXPECT_NE(lines[i].find("\"Message\":\"scan " + calls[i - 1].first + ": the rules failed to run, error "),
              std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(testing::ReadFile(path), reaching);
  EXPECT_EQ(testing::ReadFile(otherPath), other);
}

#ifndef QUILLON_UNDER_ASAN
// The engine's command-line driver, run on one file in a process of its own
// under a limit of its address space: its answer, or "" when it printed
// none (too little room even to start). A fresh process, so that no room
// that earlier tests freed into the heap lets the call live within what is
// already held.
std::string answerUnderLimit(const std::string& driver, const std::string& path, rlim_t limit, int mode) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    rlimit l{limit, limit};
    setrlimit(RLIMIT_AS, &l);
    if (mode == 1) execl(driver.c_str(), driver.c_str(), "--fix", path.c_str(), static_cast<char*>(nullptr));
    else execl(driver.c_str(), driver.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "driver ended by signal " + std::to_string(WTERMSIG(status));
  // The driver prints InitEngine's answer, then "<path>\t<answer>".
  const size_t tab = out.rfind('\t');
  return tab == std::string::npos ? std::string() : out.substr(tab + 1, out.find('\n', tab) - tab - 1);
}

// The least address-space limit, between 1 MiB and 1 GiB and to 64 KiB,
// under which `enough` holds.
rlim_t leastLimit(const std::function<bool(rlim_t)>& enough) {
  rlim_t low = 1 << 20, high = rlim_t(1) << 30;
  while (high - low > (64 << 10)) {
    const rlim_t mid = (low + high) / 2;
    (enough(mid) ? high : low) = mid;
  }
  return high;
}

// The same under a real address-space limit (setrlimit): the limit steps
// up to the least under which the scan finds the threat, and every answer
// below it is a failure with its text (or none, where the driver could not
// even start): never clean, never a crash. Only where the limit means what
// it says: the sanitizers reserve terabytes of address space up front.
TEST_F(ScanFailures, AnAddressSpaceLimitIsAFailureNeverClean) {
  const std::string driver = testing::DistDir() + "/quillscan";
  if (!testing::Exists(driver)) GTEST_SKIP() << "no quillscan in this build";
  std::vector<Sample> all = samples();
  // An RTF file is read whole: 16 MB of it need room that the scan of the
  // small one does not.
  all.push_back({"big.rtf", all[3].bytes + std::string(16 << 20, ' '), all[3].virus});
  for (const Sample& s : all) {
    SCOPED_TRACE(s.name);
    const std::string path = docs_ / s.name;
    testing::WriteFile(path, s.bytes);
    testing::ChangeDir in(engine_.path());
    ASSERT_EQ(answerUnderLimit(driver, path, rlim_t(1) << 30, 0), testing::ScanAnswer(2, s.virus));
    const rlim_t least =
        leastLimit([&](rlim_t limit) { return isThreat(answerUnderLimit(driver, path, limit, 0), s.virus); });
    int failures = 0;
    for (rlim_t limit = least > (4 << 20) ? least - (4 << 20) : 0; limit < least + (512 << 10); limit += 128 << 10) {
      const std::string answer = answerUnderLimit(driver, path, limit, 0);
      SCOPED_TRACE(std::to_string(limit >> 10) + " KiB: " + answer);
      if (answer.empty() || isThreat(answer, s.virus)) continue;
      if (isFailure(answer)) ++failures;
      else ADD_FAILURE();
    }
    // The limits reach from one that starts the driver but is too little
    // for the scan to one that is enough.
    EXPECT_GT(failures, 0);
  }
}

// A real shortage of memory reaches libyara too: the rule match fails where
// the VBA heuristic, run after it, still finds the auto-run code. That
// verdict's action deletes the document, where the rule's would clean it:
// a fix after a scan that failed on the way reports the threat and leaves
// the document as it is. Each fix runs in a process of its own (the engine's
// command-line driver) under a limit of its address space, stepped up to the
// least in which the fix completes.
TEST_F(ScanFailures, AVerdictOfAFailedScanIsNotActedOn) {
  const std::string driver = testing::DistDir() + "/quillscan";
  if (!testing::Exists(driver)) GTEST_SKIP() << "no quillscan in this build";
  const Sample s = samples()[0];
  ASSERT_EQ(s.virus, "Macro.Word.AutoRunDropper");
  const std::string path = docs_ / s.name;
  const std::string cleanedAnswer = testing::ScanAnswer(2, s.virus, 2, 1);
  auto fix = [&](rlim_t limit) {
    testing::WriteFile(path, s.bytes);
    return answerUnderLimit(driver, path, limit, 1);
  };
  ASSERT_EQ(fix(rlim_t(1) << 30), cleanedAnswer);
  const rlim_t high = leastLimit([&](rlim_t limit) { return fix(limit) == cleanedAnswer; });
  int leftAsItIs = 0;
  for (rlim_t limit = high > (6 << 20) ? high - (6 << 20) : 0; limit < high; limit += 64 << 10) {
    const std::string answer = fix(limit);
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB: " + answer);
    ASSERT_TRUE(testing::Exists(path));
    const bool same = testing::ReadFile(path) == s.bytes;
    if (answer == cleanedAnswer) {
      EXPECT_FALSE(same);
    } else {
      EXPECT_TRUE(same);
      if (common::Contains(answer, "the threat was left as it is")) {
        EXPECT_TRUE(common::StartsWith(answer, "{\"Success\":1,\"WBGStatus\":2,")) << answer;
        ++leftAsItIs;
      }
    }
  }
  EXPECT_GT(leftAsItIs, 0);
}
#endif

}  // namespace
}  // namespace sifter
