// The OOXML executors on package writers over packages assembled with
// Python's zipfile.
#include <gtest/gtest.h>

#include <set>

#include "tests/package_builder.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {
namespace {

namespace t = sifter::testing;

// Takes a clean script from its base64 form to the instruction list that the runners accept.
std::vector<PARSED_OPCODE> program(const std::string& base64) {
  auto bytes = DecodeBase64(base64);
  EXPECT_TRUE(bytes.ok());
  common::ByteReader r{common::View(*bytes)};
  return ParseOpCode(r);
}

// A set ignores the order of the parts and folds equal names, so tests compare only which names
// are present.
std::set<std::string> parts(const openxml::OOXML_WRITER& w) {
  std::set<std::string> s;
  for (const openxml::ARCHIVE_FILE& f : w.ArchiveFiles) s.insert(f.pathName);
  return s;
}

class ExecOOXML : public ::testing::Test {
 protected:
  // Runs before each test, so every test edits its own writer over a package that still has its
  // VBA project.
  void SetUp() override {
    path_ = dir_ / "m.docm";
    t::BuildPackage(
        path_, {"",
                {},
                {t::Part("[Content_Types].xml", t::ContentTypesWith(t::VBAProjectDefault() +
                                                                    t::Override("/word/document.xml", t::WordMain()))),
                 t::Part("word/document.xml", t::WordDocument("")),
                 t::PartFromFile("word/vbaProject.bin", t::WordVBAProject())}});
    auto w = openxml::InitWriterOpenXMLFile(path_, "");
    // A fatal failure here also keeps the test body from running with a null writer_.
    ASSERT_TRUE(w.ok()) << w.errorText();
    writer_ = std::move(*w);
  }
  // Members are destroyed in reverse order, so writer_ goes before the directory that holds its
  // package.
  t::TempDir dir_;
  std::string path_;
  std::unique_ptr<openxml::OOXML_WRITER> writer_;
};

TEST_F(ExecOOXML, TheBuiltInProgramsParseToOneInstruction) {
  for (const char* script : {"UP0AAQEAAAA=", "QP0AAQEAAAA="}) {
    auto ops = program(script);
    ASSERT_EQ(ops.size(), 1u) << script;
    // 253 is the only function number that the docx and xlsx executors accept; neither of them
    // reads the argument checked below.
    EXPECT_EQ(ops[0].FuncOpCode, 253);
    EXPECT_EQ(ops[0].Argv, std::vector<Argument>{int32_t(1)});
  }
}

TEST_F(ExecOOXML, DocxCleanAllMacrosEditsThePartList) {
  auto ran = ExecOOXMLScript(program("UP0AAQEAAAA="), writer_.get());
  ASSERT_TRUE(ran.ok()) << ran.errorText();
  EXPECT_TRUE(*ran);
  // Only word/vbaProject.bin leaves the list; the document and the content types part stay.
  EXPECT_EQ(parts(*writer_), (std::set<std::string>{"[Content_Types].xml", "word/document.xml"}));
}

TEST_F(ExecOOXML, Failures) {
  EXPECT_EQ(ExecOOXMLScript({}, writer_.get()).errorText(), "invalid clean script or init open xml failed");
  EXPECT_EQ(ExecOOXMLScript(program("UP0AAQEAAAA="), nullptr).errorText(),
            "invalid clean script or init open xml failed");
  // A docx instruction, then an acad one: the first keeps its effect.
  std::vector<PARSED_OPCODE> mixed = program("UP0AAQEAAAA=");
  for (PARSED_OPCODE& op : program("YAEAAQNhYmM=")) mixed.push_back(op);
  ASSERT_EQ(mixed.size(), 2u);
  // A package is looked up only when its instruction is reached, so the docx instruction has
  // already run by the time 0x60 is refused.
  EXPECT_EQ(ExecOOXMLScript(mixed, writer_.get()).errorText(), "unknown package opcode: 0x60");
  EXPECT_FALSE(parts(*writer_).count("word/vbaProject.bin"));
  // The workbook program refuses a Word document.
  EXPECT_EQ(ExecOOXMLScript(program("QP0AAQEAAAA="), writer_.get()).errorText(),
            "the clean program of workbooks does not fit this package (word)");

  // ExecOOXMLScript passes the address of an instruction each time, so a missing parsedCode can be
  // shown only by calling the executor directly.
  CLEANOOXML exec;
  exec.OpenOXML = writer_.get();
  EXPECT_EQ(exec.ExecXLSXOpcode().text(), "opcode information is nil");
  EXPECT_EQ(exec.ExecDOCXOpcode().text(), "opcode information is nil");
}

}  // namespace
}  // namespace sifter::virtual_machine
