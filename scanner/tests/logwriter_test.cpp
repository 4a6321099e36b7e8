// The log writer: line layout, long messages, rotation at start, the gate
// event switched from this and from another process, a file that cannot be
// opened for a while, and every queued line written when the log stops,
// also in a process of its own that ends right after.
#include "scanner/logwriter.h"

#include <regex>
#include <string>
#include <vector>

#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CStringW;
using scantest::ReadBytes;
using scantest::TempFolder;
using scantest::Utf8;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The message of a line, after checking the header; "" and a failure when
// the header is wrong.
std::string MessageOf(const std::string& line, DWORD* threadId = nullptr) {
  static const std::regex header(R"(^(\d{4})-([1-9]\d?)-([1-9]\d?) (\d\d):(\d\d):(\d\d) (\d\d\d) \[(\d+)\])");
  std::smatch m;
  if (!std::regex_search(line, m, header)) {
    ADD_FAILURE() << "bad header: " << line.substr(0, 60);
    return "";
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(std::stoi(m[1]), now.wYear);
  EXPECT_LE(std::stoi(m[4]), 23);
  EXPECT_LE(std::stoi(m[5]), 59);
  if (threadId) *threadId = DWORD(std::stoul(m[8]));
  return line.substr(size_t(m.length(0)));
}

// Puts the process's gate back on whatever a test did to it (the test log
// shares it).
struct GateOnAtEnd {
  ~GateOnAtEnd() {
    HANDLE gate = OpenEventW(EVENT_MODIFY_STATE, FALSE, CLogWriter::GateEventName(GetCurrentProcessId()));
    if (gate) {
      SetEvent(gate);
      CloseHandle(gate);
    }
  }
};

struct ThreadLog {
  CLogWriter* log;
  const char* text;
  DWORD id = 0;
};

DWORD WINAPI LogFromThread(void* p) {
  auto* t = static_cast<ThreadLog*>(p);
  t->id = GetCurrentThreadId();
  t->log->Printf("%s", t->text);
  return 0;
}

TEST(LogWriter, LinesCarryDateTimeAndThreadThenTheMessage) {
  TempFolder dir("logline");
  CStringW path = dir / L"quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  EXPECT_EQ(log.Printf("scan %s", "C:\\a\\b.doc"), 15);
  ThreadLog other{&log, "from another thread"};
  HANDLE t = CreateThread(nullptr, 0, LogFromThread, &other, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(log.Printf("quarantine: %x, %s, %s", unsigned(0x80070002), "p", "n"), 26);
  log.Stop();

  std::vector<std::string> lines = Lines(ReadBytes(path));
  ASSERT_EQ(lines.size(), 3u);
  DWORD id = 0;
  EXPECT_EQ(MessageOf(lines[0], &id), "scan C:\\a\\b.doc");
  EXPECT_EQ(id, GetCurrentThreadId());
  EXPECT_EQ(MessageOf(lines[1], &id), "from another thread");
  EXPECT_EQ(id, other.id);
  EXPECT_EQ(MessageOf(lines[2]), "quarantine: 80070002, p, n");
}

TEST(LogWriter, MessagesAreCutAt2047Bytes) {
  struct Row {
    size_t length;
    int answer;
    size_t kept;
  };
  const Row rows[] = {{0, 0, 0}, {2046, 2046, 2046}, {2047, 2047, 2047}, {2048, -1, 2047}, {3000, -1, 2047}};
  TempFolder dir("logcut");
  CStringW path = dir / L"quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  std::vector<std::string> messages;
  for (const Row& r : rows) {
    std::string m;
    for (size_t i = 0; i < r.length; ++i) m.push_back(char('a' + i % 26));
    messages.push_back(m);
    EXPECT_EQ(log.Printf("%s", m.c_str()), r.answer) << r.length;
  }
  log.Stop();
  std::vector<std::string> lines = Lines(ReadBytes(path));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(MessageOf(lines[i]), messages[i].substr(0, rows[i].kept)) << rows[i].length;
}

TEST(LogWriter, RotatesAtStartFrom512KiB) {
  struct Row {
    size_t size;
    bool rotated;
  };
  for (const Row& r : {Row{524287, false}, Row{524288, true}, Row{700000, true}}) {
    TempFolder dir("logrot");
    CStringW path = dir / L"quillon.log";
    CStringW older = dir / L"quillon.log0";
    std::string old(r.size, 'x');
    ASSERT_TRUE(scantest::PutFile(path, old));
    // An older copy, read-only, that a rotation must replace.
    ASSERT_TRUE(scantest::PutFile(older, "previous"));
    SetFileAttributesW(older, FILE_ATTRIBUTE_READONLY);
    CLogWriter log;
    ASSERT_EQ(log.Init(path), 1);
    log.Printf("after start");
    log.Stop();
    std::string now = ReadBytes(path);
    if (r.rotated) {
      EXPECT_EQ(ReadBytes(older), old) << r.size;
      std::vector<std::string> lines = Lines(now);
      ASSERT_EQ(lines.size(), 1u) << r.size;
      EXPECT_EQ(MessageOf(lines[0]), "after start");
    } else {
      EXPECT_EQ(ReadBytes(older), "previous") << r.size;
      ASSERT_EQ(now.compare(0, old.size(), old), 0) << r.size;
      EXPECT_EQ(MessageOf(now.substr(old.size())), "after start\r\n");
    }
    SetFileAttributesW(older, FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(LogWriter, NothingIsLoggedBeforeInit) {
  CLogWriter log;
  EXPECT_EQ(log.Printf("early %d", 1), 0);
  log.Stop();  // harmless without a thread
}

TEST(LogWriter, GateSwitchedByNameFromThisAndAnotherProcess) {
  GateOnAtEnd restore;
  TempFolder dir("loggate");
  CStringW path = dir / L"quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  HANDLE gate = OpenEventW(EVENT_MODIFY_STATE, FALSE, CLogWriter::GateEventName(GetCurrentProcessId()));
  ASSERT_NE(gate, nullptr) << "the gate must be reachable by its global name";

  log.Printf("one");
  ASSERT_TRUE(ResetEvent(gate));
  EXPECT_EQ(log.Printf("two"), 0);
  ASSERT_TRUE(SetEvent(gate));
  log.Printf("three");

  CStringW args;
  args.Format(L"--child-gate %u 0", unsigned(GetCurrentProcessId()));
  ASSERT_EQ(scantest::RunChild(args), 0) << "another process resets the gate";
  EXPECT_EQ(log.Printf("four"), 0);
  args.Format(L"--child-gate %u 1", unsigned(GetCurrentProcessId()));
  ASSERT_EQ(scantest::RunChild(args), 0) << "and sets it again";
  log.Printf("five");
  CloseHandle(gate);
  log.Stop();

  std::vector<std::string> messages;
  for (const std::string& line : Lines(ReadBytes(path))) messages.push_back(MessageOf(line));
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "three", "five"}));
}

TEST(LogWriter, LinesWaitWhileTheFileCannotBeOpened) {
  TempFolder dir("logheld");
  CStringW folder = dir / L"later";
  CStringW path = folder + L"\\quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  log.Printf("held 1");
  log.Printf("held 2");
  Sleep(200);  // the writer has tried and failed by now
  ASSERT_FALSE(scantest::Exists(path));
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  log.Printf("written 3");
  log.Stop();
  std::vector<std::string> messages;
  for (const std::string& line : Lines(ReadBytes(path))) messages.push_back(MessageOf(line));
  EXPECT_EQ(messages, (std::vector<std::string>{"held 1", "held 2", "written 3"}));
}

struct Burst {
  CLogWriter* log;
  int thread;
};

DWORD WINAPI LogBurst(void* p) {
  auto* b = static_cast<Burst*>(p);
  for (int i = 0; i < 500; ++i) b->log->Printf("burst %d %d", b->thread, i);
  return 0;
}

TEST(LogWriter, StopWritesEveryQueuedLineInOrderPerThread) {
  TempFolder dir("logstop");
  CStringW path = dir / L"quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  Burst bursts[4];
  HANDLE threads[4];
  for (int t = 0; t < 4; ++t) {
    bursts[t] = {&log, t};
    threads[t] = CreateThread(nullptr, 0, LogBurst, &bursts[t], 0, nullptr);
  }
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  log.Stop();
  log.Printf("after stop");  // dropped

  int next[4] = {0, 0, 0, 0};
  int total = 0;
  for (const std::string& line : Lines(ReadBytes(path))) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(MessageOf(line).c_str(), "burst %d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < 4);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, 2000);
}

// A line logged just before Stop is written, even when the writer is
// still busy with the one before it as Stop comes: many short runs, each
// two lines and a stop, into one file.
TEST(LogWriter, StopRightAfterALineWritesIt) {
  TempFolder dir("logrunstop");
  CStringW path = dir / L"quillon.log";
  constexpr int kRuns = 400;
  for (int run = 0; run < kRuns; ++run) {
    CLogWriter log;
    ASSERT_EQ(log.Init(path), 1);
    log.Printf("run %d a", run);
    log.Printf("run %d b", run);
    log.Stop();
  }
  std::vector<std::string> lines = Lines(ReadBytes(path));
  ASSERT_EQ(lines.size(), size_t(2 * kRuns));
  for (int run = 0; run < kRuns; ++run) {
    char a[32], b[32];
    sprintf(a, "run %d a", run);
    sprintf(b, "run %d b", run);
    EXPECT_EQ(MessageOf(lines[size_t(2 * run)]), a);
    EXPECT_EQ(MessageOf(lines[size_t(2 * run + 1)]), b);
  }
}

// However the program ends, its last line is the one it ends with: what
// other threads log meanwhile or afterwards comes before it or not at all,
// and a second end, on any thread, adds nothing.
TEST(LogWriter, TheLastLineStaysLast) {
  TempFolder dir("loglast");
  CStringW path = dir / L"quillon.log";
  CLogWriter log;
  ASSERT_EQ(log.Init(path), 1);
  Burst bursts[3];
  HANDLE threads[3];
  for (int t = 0; t < 3; ++t) {
    bursts[t] = {&log, t};
    threads[t] = CreateThread(nullptr, 0, LogBurst, &bursts[t], 0, nullptr);
  }
  Sleep(1);
  log.Finish("exit");
  log.Finish("again");
  log.Printf("after the end");
  WaitForMultipleObjects(3, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  std::vector<std::string> lines = Lines(ReadBytes(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(MessageOf(lines.back()), "exit");
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(MessageOf(lines[i]).rfind("burst ", 0), 0u) << lines[i];
}

TEST(LogWriter, AProcessThatStopsItsLogBeforeEndingLosesNoLine) {
  TempFolder dir("logchild");
  CStringW path = dir / L"quillon.log";
  ASSERT_EQ(scantest::RunChildUnix({"--child-log", Utf8(path), "250", "1", "3"}), 3);
  std::vector<std::string> lines = Lines(ReadBytes(path));
  EXPECT_EQ(lines.size(), 1000u);
  for (const std::string& line : lines) EXPECT_EQ(MessageOf(line).rfind("child line ", 0), 0u) << line;
}

TEST(LogWriter, AProcessEndingWithoutStoppingItsLogKeepsItsExitCode) {
  // Static objects are destroyed after the other threads have gone (so
  // under Winelib): the writer must then make no Win32 call, or the
  // process dies with another exit code.
  TempFolder dir("logexit");
  CStringW path = dir / L"quillon.log";
  EXPECT_EQ(scantest::RunChildUnix({"--child-log", Utf8(path), "50", "0", "5"}), 5);
  for (const std::string& line : Lines(ReadBytes(path))) EXPECT_EQ(MessageOf(line).rfind("child line ", 0), 0u);
}

}  // namespace
