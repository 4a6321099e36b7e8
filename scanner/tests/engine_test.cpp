// The engine binding against the real engine DLL: loading from the
// program's folder (also a drive root), the current directory the engine
// reads its rules from, threats found and acted on, UTF-8 paths and names,
// and a missing library or export that says nothing and finds nothing.
#include "scanner/engine.h"

#include <string>

#include "scanner/logwriter.h"
#include "scanner/scanmanager.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CStringA;
using platform::CStringW;
using scantest::EngineFolder;
using scantest::TempFolder;
using scantest::Utf8;

CStringW CurrentDirectory() {
  WCHAR buf[MAX_PATH] = {0};
  GetCurrentDirectoryW(MAX_PATH, buf);
  return CStringW(buf);
}

std::string Str(const CStringA& s) { return std::string(s.GetString(), size_t(s.GetLength())); }

TEST(EngineAnswer, ScanAnswersTable) {
  struct Row {
    const char* answer;
    int result;
    BOOL threat;
    const char* name;
  };
  const Row rows[] = {
      {R"({"Success":1,"WBGStatus":2,"VirusName":"RTF.Exploit.EquationEditor","DoAction":0,"CleanState":0,"Message":"Success"})",
       0, TRUE, "RTF.Exploit.EquationEditor"},
      {R"({"Success":1,"WBGStatus":0,"VirusName":"","DoAction":0,"CleanState":0,"Message":"Success"})", 0, FALSE, ""},
      {R"({"Success":1,"WBGStatus":1,"VirusName":"Gray.One"})", 0, FALSE, ""},
      {R"({"Success":1,"WBGStatus":2})", 1, FALSE, ""},                         // no VirusName: no threat
      {R"({"Success":0,"WBGStatus":2,"VirusName":"X","Message":"open failed"})", 1, FALSE, ""},
      {R"({"WBGStatus":2,"VirusName":"X"})", 1, FALSE, ""},
      {R"({"Success":"1","WBGStatus":2,"VirusName":"X"})", 1, FALSE, ""},       // a text is no integer
      {R"({"Success":1,"WBGStatus":2,"VirusName":["X"]})", 1, FALSE, ""},
      {R"({"Success":1,"WBGStatus":2,"VirusName":"\u6d4b\u8bd5"})", 0, TRUE, "\xe6\xb5\x8b\xe8\xaf\x95"},
      {"{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"\xd0\x92\"}", 0, TRUE, "\xd0\x92"},
      {R"(/* note */ {"Success":1,"WBGStatus":2,"VirusName":"C"})", 0, TRUE, "C"},
      {R"([{"Success":1,"WBGStatus":2,"VirusName":"X"}])", 1, FALSE, ""},
      {"", 1, FALSE, ""},
      {"not json", 1, FALSE, ""},
      {R"({"Success":1,"WBGStatus":2,"VirusName":"cut)", 1, FALSE, ""},
  };
  for (const Row& r : rows) {
    BOOL threat = 7;
    CStringA name;
    EXPECT_EQ(ReadScanAnswer(CStringA(r.answer), threat, name), r.result) << r.answer;
    EXPECT_EQ(threat, r.threat) << r.answer;
    if (r.threat) {
      EXPECT_EQ(Str(name), r.name) << r.answer;
    }
  }
}

// What the log says of an answer without a verdict: the engine's message,
// or what there is instead, on one line.
TEST(EngineAnswer, MessagesForTheLog) {
  struct Row {
    const char* answer;
    const char* message;
  };
  const Row rows[] = {
      {R"({"Success":0,"WBGStatus":0,"VirusName":"","Message":"open C:/a.docm: sharing violation"})",
       "open C:/a.docm: sharing violation"},
      {R"({"Success":0,"Message":"scan failed:\nout of memory"})", "scan failed: out of memory"},
      {R"({"Success":1,"WBGStatus":0})", R"({"Success":1,"WBGStatus":0})"},
      {"not json", "not json"},
      {"", "no answer"},
  };
  for (const Row& r : rows) EXPECT_EQ(Str(ReadAnswerMessage(CStringA(r.answer))), r.message) << r.answer;
}

TEST(EngineAnswer, FixAnswersNeedAllFiveKeys) {
  struct Row {
    const char* answer;
    int result;
    int action;
  };
  const Row rows[] = {
      {R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":1,"CleanState":1,"Message":"Success"})", 0, 1},
      {R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":-1,"CleanState":0})", 0, -1},
      {R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":1})", 1, 0},
      {R"({"Success":1,"WBGStatus":2,"DoAction":1,"CleanState":1})", 1, 0},
      {"", 1, 0},
  };
  for (const Row& r : rows) {
    FIX_ANSWER fix;
    EXPECT_EQ(ReadFixAnswer(CStringA(r.answer), fix), r.result) << r.answer;
    if (r.result == 0) {
      EXPECT_EQ(fix.DoAction, r.action) << r.answer;
    }
  }
}

// A threat is taken away only by a delete or a clean that ran; a clean
// that could not keep the document's attributes (the engine's message
// says so) took it away too.
TEST(EngineAnswer, AFixTookTheThreatAwayOnlyWhenTheEngineDidIt) {
  struct Row {
    const char* what;
    const char* answer;
    FixAnswerOutcome outcome;
  };
  const Row rows[] = {
      {"cleaned", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":2,"CleanState":1,"Message":"Success"})",
       kFixAnswerDone},
      {"deleted", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":1,"CleanState":1,"Message":"Success"})",
       kFixAnswerDone},
      {"cleaned, some attributes lost",
       R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":2,"CleanState":1,)"
       R"("Message":"cleaned; not kept: user.xdg.origin.url"})",
       kFixAnswerDoneNotAllKept},
      {"the prefix elsewhere in the message",
       R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":2,"CleanState":1,"Message":"x cleaned; not kept: "})",
       kFixAnswerDone},
      {"left by the rule", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":0,"CleanState":1})",
       kFixAnswerNotDone},
      {"no longer a threat", R"({"Success":1,"WBGStatus":0,"VirusName":"","DoAction":0,"CleanState":0})",
       kFixAnswerNotDone},
      {"the clean failed", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":2,"CleanState":0})",
       kFixAnswerNotDone},
      {"the delete failed", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":1,"CleanState":0})",
       kFixAnswerNotDone},
      {"no action could be chosen", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":-1,"CleanState":0})",
       kFixAnswerNotDone},
      {"the file could not be read",
       R"({"Success":0,"WBGStatus":0,"VirusName":"","DoAction":0,"CleanState":0,"Message":"open failed"})",
       kFixAnswerNotDone},
      {"a key is missing", R"({"Success":1,"WBGStatus":2,"VirusName":"V","DoAction":2})", kFixAnswerNotDone},
      {"no answer (no engine)", "", kFixAnswerNotDone},
  };
  for (const Row& r : rows) EXPECT_EQ(ReadFixOutcome(CStringA(r.answer)), r.outcome) << r.what;
}

TEST(EngineBinding, LoadsFromTheProgramFolderAndScansAndFixes) {
  const EngineFolder& engine = scantest::SharedEngine();
  ASSERT_EQ(LoadEngineFor(engine.ProgramPath()), 0);
  EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(engine.Path()));
  // Relative paths reach the engine's files through that directory.
  ASSERT_TRUE(scantest::PutFile(engine.Path() + L"\\eq.rtf", scantest::kEquationRtf));
  CStringA answer;
  EXPECT_EQ(EngineScanFile("eq.rtf", answer), 0);
  BOOL threat = FALSE;
  CStringA name;
  ASSERT_EQ(ReadScanAnswer(answer, threat, name), 0) << Str(answer);
  EXPECT_TRUE(threat);
  EXPECT_EQ(Str(name), scantest::kEquationVirus);

  CStringA fixed;
  EXPECT_EQ(EngineFixFile(platform::WideToUtf8(engine.Path() + L"\\eq.rtf"), fixed), 0);
  FIX_ANSWER fix;
  ASSERT_EQ(ReadFixAnswer(fixed, fix), 0) << Str(fixed);
  EXPECT_EQ(fix.DoAction, 1);
  EXPECT_EQ(fix.CleanState, 1);
  EXPECT_FALSE(scantest::Exists(engine.Path() + L"\\eq.rtf"));
}

TEST(EngineBinding, AProgramInADriveRootUsesTheRootItself) {
  const EngineFolder& engine = scantest::SharedEngine();
  scantest::FakeDrive drive(engine.Path());
  ASSERT_TRUE(drive.Ok());
  CStringW root = drive.Root() + L"\\";
  ASSERT_EQ(LoadEngineFor(root + L"quillon.exe"), 0);
  EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(root));
  ASSERT_TRUE(scantest::PutFile(root + L"eq-root.rtf", scantest::kEquationRtf));
  CStringA answer;
  EngineScanFile("eq-root.rtf", answer);
  BOOL threat = FALSE;
  CStringA name;
  EXPECT_EQ(ReadScanAnswer(answer, threat, name), 0) << Str(answer);
  EXPECT_TRUE(threat);
  SetCurrentDirectoryW(engine.Path());  // leave nothing on the fake drive
  DeleteFileW(engine.Path() + L"\\eq-root.rtf");
}

// A library that is missing, or lacks an export: 1, the current directory
// stays, and scans and fixes find and change nothing.
void ExpectUnbound(const CStringW& folder, const char* what) {
  CStringW before = CurrentDirectory();
  EXPECT_EQ(LoadEngineFor(folder + L"\\quillon.exe"), 1) << what;
  EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(before)) << what;

  TempFolder files("unbound");
  CStringW threat = files / L"eq.rtf";
  ASSERT_TRUE(scantest::PutFile(threat, scantest::kEquationRtf));
  CStringA answer("untouched");
  EXPECT_EQ(EngineScanFile(platform::WideToUtf8(threat), answer), 0);
  EXPECT_EQ(Str(answer), "untouched") << what;
  CScanManager manager;
  EXPECT_EQ(manager.ScanFile(threat), 1) << what;
  EXPECT_EQ(manager.FixFile(threat), 1) << what;
  int found = -1;
  std::map<CStringW, CStringW> items;
  manager.GetFoundItems(found, items);
  EXPECT_EQ(found, 0) << what;
  EXPECT_TRUE(scantest::Exists(threat)) << what;
}

TEST(EngineBinding, AMissingLibraryFindsNothing) {
  TempFolder empty("nolib");
  ExpectUnbound(empty.Path(), "no quillcore.dll");
}

TEST(EngineBinding, ALibraryWithoutInitEngineFindsNothing) {
  // Its ProcessFile would call every file a threat.
  TempFolder folder("noexport");
  ASSERT_TRUE(CopyFileW(scantest::DistFolder() + L"scanner_test_engine.dll.so", folder / L"quillcore.dll", FALSE));
  HMODULE stub = LoadLibraryW(folder / L"quillcore.dll");
  ASSERT_NE(stub, nullptr);
  EXPECT_NE(GetProcAddress(stub, "ProcessFile"), nullptr);
  EXPECT_EQ(GetProcAddress(stub, "InitEngine"), nullptr);
  FreeLibrary(stub);
  ExpectUnbound(folder.Path(), "no InitEngine");
}

TEST(EngineBinding, AProgramPathWithoutAFolderLoadsNothing) {
  // An empty path is what a program path too long to read gives. A bare
  // "quillcore.dll" would be found along the DLL search path, which holds
  // this test program's folder with an engine in it.
  for (const WCHAR* program : {L"", L"quillon.exe"}) {
    CStringW before = CurrentDirectory();
    EXPECT_EQ(LoadEngineFor(program), 1) << Utf8(program);
    EXPECT_EQ(Utf8(CurrentDirectory()), Utf8(before)) << Utf8(program);
    CStringA answer("untouched");
    EngineScanFile("anything.doc", answer);
    EXPECT_EQ(Str(answer), "untouched") << Utf8(program);
  }
}

TEST(EngineBinding, PathsReachTheEngineInUtf8AndTheLogInTheAnsiCodePage) {
  const EngineFolder& engine = scantest::SharedEngine();
  ASSERT_EQ(LoadEngineFor(engine.ProgramPath()), 0);
  TempFolder files("utf8");
  CStringW folder = files / L"\u6d4b\u8bd5-\u0416";
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  CStringW threat = folder + L"\\\u6587\u4ef6.rtf";
  ASSERT_TRUE(scantest::PutFile(threat, scantest::kEquationRtf));

  CScanManager manager;
  scantest::Recorder recorder;
  manager.AddUserPath(threat);
  manager.Scan(1, &recorder);
  std::vector<scantest::Recorder::Event> events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 't');
  EXPECT_EQ(Utf8(events[0].path), Utf8(threat));
  EXPECT_EQ(Utf8(events[0].name), scantest::kEquationVirus);

  // The log shows what the ANSI code page can of the path.
  char ansi[MAX_PATH * 2] = {0};
  WideCharToMultiByte(CP_ACP, 0, threat, -1, ansi, sizeof(ansi), nullptr, nullptr);
  std::string log = scantest::FlushedLog();
  EXPECT_EQ(scantest::LogLinesWith(log, std::string("]scan ") + ansi).size(), 1u) << ansi;
  EXPECT_EQ(scantest::LogLinesWith(log, std::string("]virus found:") + scantest::kEquationVirus + ", " + ansi).size(),
            1u);
}

TEST(EngineBinding, DetectionNamesComeFromUtf8) {
  const EngineFolder& engine = scantest::SharedEngine(L"scanner-test-vdb");
  ASSERT_EQ(LoadEngineFor(engine.ProgramPath()), 0);
  TempFolder files("names");
  CStringW file = files / L"named.rtf";
  ASSERT_TRUE(scantest::PutFile(file, "{\\rtf1{\\object{\\*\\objclass QuillonNonAsciiName}}}"));
  CScanManager manager;
  EXPECT_EQ(manager.ScanFile(file), 0);
  std::vector<VirusItem> threats = manager.GetThreats();
  ASSERT_EQ(threats.size(), 1u);
  // The rule's name with the engine's "_" to "." turn.
  const WCHAR want[] = L"Test.\u6d4b\u8bd5.\u0412\u0438\u0440\u0443\u0441";
  EXPECT_EQ(Utf8(threats[0].virusName), Utf8(want));
  EXPECT_EQ(threats[0].virusName, want);
  // The scan's log line keeps the name as the engine sent it.
  std::string log = scantest::FlushedLog();
  EXPECT_EQ(scantest::LogLinesWith(log, "]virus found:" + Utf8(want) + ", ").size(), 1u);
}

}  // namespace
