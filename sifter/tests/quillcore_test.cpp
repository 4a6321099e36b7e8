// The exported calls and their JSON answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quillcore.h"
#include "tests/testing.h"

namespace sifter {
namespace {

std::string call(const std::string& path, int mode = 0) {
  char* a = ProcessFile(path.c_str(), mode);
  std::string s = a;
  std::free(a);
  return s;
}

std::string init() {
  char* a = InitEngine();
  std::string s = a;
  std::free(a);
  return s;
}

// Every answer must parse as JSON: checked with Python's json module.
void expectParses(const std::string& json) {
  testing::TempDir d;
  testing::WriteFile(d / "a.json", json);
  std::string out;
  int rc = testing::Run(testing::Python() + " -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\")); print(\"ok\")' " +
                            testing::ShellQuote(d / "a.json") + " 2>&1",
                        &out);
  EXPECT_EQ(rc, 0) << json << "\n" << out;
}

TEST(JsonQuote, ExactEscapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\b\f", "\"\\u0008\\u000c\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\x7f", "\"\x7f\""},
      {"/", "\"/\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"\u4f60\u597d \U0001F600", "\"\u4f60\u597d \U0001F600\""},
      // Each byte that is not part of valid UTF-8 becomes \ufffd.
      {"\xe4\xbd", "\"\\ufffd\\ufffd\""},            // truncated
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
      {"\x80x", "\"\\ufffdx\""},
      {"\xff", "\"\\ufffd\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonQuote(c.in), c.want);
    expectParses("[" + JsonQuote(c.in) + "]");
  }
}

TEST(Answers, FieldOrderAndForm) {
  PROCESS_RESULT r;
  r.Success = 1;
  r.WBGStatus = 2;
  r.VirusName = "Macro.<X>";
  r.DoAction = -1;
  r.CleanState = 0;
  r.Message = "Success";
  EXPECT_EQ(ToJson(r),
            "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.\\u003cX\\u003e\",\"DoAction\":-1,"
            "\"CleanState\":0,\"Message\":\"Success\"}");
  RETURNINFO i;
  i.Success = 0;
  i.Message = "x";
  EXPECT_EQ(ToJson(i), "{\"Success\":0,\"Message\":\"x\"}");
}

const char kClean[] =
    "{\"Success\":1,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":"
    "\"Success\"}";

// A name may hold a line break (POSIX allows any byte but "/" and NUL): the
// log still gives its file one record, the break written as \x0a, so a name
// cannot write a line that reads like the engine's own.
TEST(ProcessFile, ANameWithALineBreakIsLoggedOnItsLine) {
  testing::TempDir dir;
  const std::string name = "x\n[ERROR] cannot read y.doc\r\x1b.bin";
  testing::WriteFile(dir / name, std::string(16, 'x'));

  testing::CaptureOutput cap;
  EXPECT_EQ(call(dir / name), kClean);
  const std::string out = cap.Stdout();
  EXPECT_EQ(out.find("\n[ERROR]"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  EXPECT_NE(out.find("Scan file: " + (dir / "x\\x0a[ERROR] cannot read y.doc\\x0d\\x1b.bin\n")),
            std::string::npos)
      << out;
}

TEST(ProcessFile, ShortFilesFoldersAndMissingFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "nine.bin", std::string(9, 'x'));
  testing::WriteFile(dir / "ten.bin", std::string(10, 'x'));
  testing::MakeDirs(dir / "folder");

  testing::CaptureOutput cap;
  EXPECT_EQ(call(dir / "nine.bin"), kClean);
  EXPECT_EQ(call(dir / "folder"), kClean);
  EXPECT_EQ(call(dir / "ten.bin"), kClean);
  std::string missing = call(dir / "gone.doc");
  std::string out = cap.Stdout();
  std::string err = cap.Stderr();

  EXPECT_EQ(missing.rfind("{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,"
                          "\"CleanState\":0,\"Message\":\"open " +
                              dir.path() + "/gone.doc: ",
                          0),
            0u)
      << missing;
  expectParses(missing);
  // Every answered file is logged as clean; a failed open logs nothing more.
  for (const char* name : {"nine.bin", "folder", "ten.bin", "gone.doc"})
    EXPECT_NE(out.find("Scan file: " + (dir / name) + "\n"), std::string::npos) << name;
  for (const char* name : {"nine.bin", "folder", "ten.bin"})
    EXPECT_NE(out.find("OK::" + (dir / name) + "\n"), std::string::npos) << name;
  EXPECT_EQ(out.find("OK::" + (dir / "gone.doc")), std::string::npos);
  EXPECT_TRUE(err.empty()) << err;
}

// ProcessFile in a child process, so that a call that waits for ever fails
// the test instead of stopping it: the answer, or "" when the child had not
// answered after a minute (far beyond what a 0-byte file may take).
std::string callInChild(const std::string& path, int mode) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    char* a = ProcessFile(path.c_str(), mode);
    (void)!write(fds[1], a, std::strlen(a));
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  pollfd p{fds[0], POLLIN, 0};
  char buf[512];
  while (poll(&p, 1, 60000) > 0) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, size_t(n));
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return answer;
}

// What is neither a regular file nor a folder is answered at once, unread,
// like a folder: opening a FIFO for reading would wait for a writer.
TEST(ProcessFile, FifosSocketsAndDevicesAreCleanUnread) {
  testing::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "pipe").c_str(), (dir / "link-to-pipe").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const std::string& path : {dir / "pipe", dir / "link-to-pipe", sockPath, std::string("/dev/zero")}) {
    for (int mode : {0, 1}) {
      std::string answer;
      {
        testing::CaptureOutput quiet;
        answer = callInChild(path, mode);
      }
      EXPECT_EQ(answer, kClean) << path << " mode " << mode;
    }
  }
  close(sock);
  // The FIFO is still there and still a FIFO.
  struct stat st;
  ASSERT_EQ(lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Natively "\" is a character of a name, not a separator: a path holding
// one is read, logged and answered under that very name (the Windows build
// turns it into "/").
TEST(ProcessFile, BackslashesAreCharactersOfTheName) {
  testing::TempDir dir;
  testing::MakeDirs(dir / "a");
  testing::WriteFile(dir / "a\\ten.bin", std::string(10, 'x'));
  const std::string back = dir / "a\\ten.bin";
  testing::CaptureOutput cap;
  EXPECT_EQ(call(back), kClean);
  // A missing one is named as given (each "\" escaped in the JSON text).
  std::string gone = call(dir.path() + "\\a\\ten.bin");
  std::string out = cap.Stdout();
  EXPECT_NE(out.find("Scan file: " + back + "\n"), std::string::npos);
  EXPECT_NE(out.find("OK::" + back + "\n"), std::string::npos);
  EXPECT_NE(gone.find("open " + dir.path() + "\\\\a\\\\ten.bin: "), std::string::npos) << gone;
}

TEST(ProcessFile, LogLinesHaveThePrefixAndLocalTime) {
  testing::TempDir dir;
  testing::WriteFile(dir / "ten.bin", std::string(10, 'x'));
  testing::CaptureOutput cap;
  call(dir / "ten.bin");
  std::string out = cap.Stdout();
  // [INFO] yyyy/mm/dd hh:mm:ss message
  std::string line = out.substr(0, out.find('\n'));
  ASSERT_GE(line.size(), 27u) << line;
  EXPECT_EQ(line.substr(0, 7), "[INFO] ");
  for (size_t i : {11u, 14u}) EXPECT_EQ(line[i], '/') << line;
  for (size_t i : {20u, 23u}) EXPECT_EQ(line[i], ':') << line;
  EXPECT_EQ(line[17], ' ');
  EXPECT_EQ(line.substr(26), " Scan file: " + (dir / "ten.bin"));
}

TEST(InitEngine, AnswersFromTheRuleFolder) {
  const scanclean::ENGINECONTEXT saved = gl_engine_info;
  testing::TempDir dir;
  testing::ChangeDir in(dir.path());
  {
    testing::CaptureOutput cap;
    std::string a = init();
    EXPECT_EQ(a.rfind("{\"Success\":0,\"Message\":\"open ./vdb/vdb.ver: ", 0), 0u) << a;
  }
  testing::MakeDirs(dir / "vdb");
  testing::WriteFile(dir / "vdb/vdb.ver", std::string("12\n"));
  {
    testing::CaptureOutput cap;
    std::string a = init();
    EXPECT_EQ(a, "{\"Success\":0,\"Message\":\"load virus database failed. ./vdb/vdb.ver holds no version number: "
                 "parse number \\\"12\\\\n\\\": invalid syntax\"}");
  }
  // A rule file that is there and cannot be loaded (here: cut to 1 KiB) is
  // named in the answer, beside rule files that load.
  testing::WriteFile(dir / "vdb/vdb.ver", std::string("12"));
  testing::CopyFile(testing::BinaryDir() + "/test-rules/ole2.db", dir / "vdb/ole2.db");
  testing::WriteFile(dir / "vdb/ooxml.db",
                     testing::ReadFile(testing::BinaryDir() + "/test-rules/ooxml.db").substr(0, 1024));
  {
    testing::CaptureOutput cap;
    std::string a = init();
    EXPECT_EQ(a.rfind("{\"Success\":0,\"Message\":\"load virus database failed. ./vdb/ooxml.db cannot be loaded: ", 0),
              0u)
        << a;
  }
  std::remove((dir / "vdb/ooxml.db").c_str());
  {
    testing::CaptureOutput cap;
    EXPECT_EQ(init(), "{\"Success\":1,\"Message\":\"\"}");
  }
  gl_engine_info = saved;
}

}  // namespace
}  // namespace sifter
