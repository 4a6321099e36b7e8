// Real documents are read through: every Office-written sample, documents
// that LibreOffice writes, and large ordinary ones (pasted pictures, linked
// workbooks) get a verdict from the shipped rules, never "scan
// incomplete". A document encrypted with a password the engine does not
// know is the one exception: nothing of it could be read, and the answer
// says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quillcore.h"
#include "tests/ordinary_documents.h"
#include "tests/testing.h"

namespace sifter {
namespace {

namespace t = sifter::testing;

const char* const kEncryptedAnswer =
    "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
    "\"Message\":\"scan incomplete: encrypted with a password\"}";

class RealDocuments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::ChangeDir in(t::DistDir());
    t::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Process(const std::string& path, int mode = 0) { return t::ProcessIn(t::DistDir(), path, mode); }
};

// The large ordinary documents, made once per run: a Word document with one
// pasted picture (60 KB, its bitmap 6 MiB), one with twelve (9.5 MB, 72
// MiB) and a workbook linking twelve workbooks of 80,000 cells each (8.5
// MB, 37 MiB of external links).
const std::vector<std::string>& ordinaryDocuments() {
  static t::TempDir* dir = new t::TempDir;
  static const std::vector<std::string> files = [] {
    std::vector<std::string> f = {*dir / "one-picture.docx", *dir / "twelve-pictures.docx",
                                  *dir / "linked-workbooks.xlsx"};
    t::WriteFile(f[0], t::PaintPicturesDocument(1, 950));
    t::WriteFile(f[1], t::PaintPicturesDocument(12, 22));
    t::WriteFile(f[2], t::LinkedWorkbooks(12, 80000));
    return f;
  }();
  return files;
}

// Documents written by LibreOffice, made once per run: text, a table and a
// slide in each of the formats it writes for Office, and the pasted picture
// document as LibreOffice saves it again. Empty without LibreOffice.
const std::vector<std::string>& libreOfficeDocuments() {
  static t::TempDir* dir = new t::TempDir;
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    if (!t::HaveCommand("soffice")) return out;
    t::TempDir in;
    std::string text = "Minutes of the meeting\n";
    for (int i = 0; i < 200; ++i) text += "Item " + std::to_string(i) + ": agreed, with thanks to all.\n";
    t::WriteFile(in / "minutes.txt", text);
    std::string csv = "branch,quarter,revenue\n";
    for (int i = 0; i < 2000; ++i) csv += "b" + std::to_string(i % 40) + ",Q" + std::to_string(i % 4 + 1) + "," +
                                         std::to_string(i * 37 % 10007) + "\n";
    t::WriteFile(in / "figures.csv", csv);
    t::WriteFile(in / "slides.fodp", std::string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body><office:presentation>"
        "<draw:page draw:name=\"p1\"><draw:frame svg:width=\"20cm\" svg:height=\"3cm\" svg:x=\"2cm\" svg:y=\"2cm\">"
        "<draw:text-box><text:p>Results</text:p></draw:text-box></draw:frame></draw:page>"
        "</office:presentation></office:body></office:document>\n"));
    t::WriteFile(in / "picture.docx", t::PaintPicturesDocument(1, 950));
    const std::pair<const char*, const char*> jobs[] = {
        {"docx", "minutes.txt"}, {"doc", "minutes.txt"},   {"xlsx", "figures.csv"}, {"xls", "figures.csv"},
        {"pptx", "slides.fodp"}, {"ppt", "slides.fodp"},   {"rtf", "minutes.txt"},
    };
    for (const auto& [ext, src] : jobs) {
      const std::string cmd = "cd " + t::ShellQuote(in.path()) + " && timeout 300 soffice -env:UserInstallation=file://" +
                              in.path() + "/profile --headless --convert-to " + ext + " --outdir " +
                              t::ShellQuote(dir->path()) + " " + src + " >/dev/null 2>&1";
      EXPECT_EQ(t::Run(cmd), 0) << cmd;
      const std::string name = std::string(src).substr(0, std::string(src).rfind('.')) + "." + ext;
      out.push_back(*dir / name);
    }
    // The picture document as LibreOffice writes it back (as .docx and .doc).
    t::MakeDirs(*dir / "again");
    for (const char* ext : {"docx", "doc"}) {
      const std::string cmd = "cd " + t::ShellQuote(in.path()) + " && timeout 300 soffice -env:UserInstallation=file://" +
                              in.path() + "/profile --headless --convert-to " + ext + " --outdir " +
                              t::ShellQuote(*dir / "again") + " picture.docx >/dev/null 2>&1";
      EXPECT_EQ(t::Run(cmd), 0) << cmd;
      out.push_back(*dir / (std::string("again/picture.") + ext));
    }
    return out;
  }();
  return files;
}

// LibreOffice loads the large ordinary documents (it converts each to
// text), and the engine reads each through: clean, never "scan
// incomplete".
TEST_F(RealDocuments, LargeOrdinaryDocumentsAreReadThrough) {
  const auto& files = ordinaryDocuments();
  const std::pair<int64_t, int64_t> sizes[] = {{40000, 80000}, {8500000, 11000000}, {7000000, 10000000}};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const int64_t size = int64_t(t::ReadFile(files[i]).size());
    EXPECT_GE(size, sizes[i].first);
    EXPECT_LE(size, sizes[i].second);
    EXPECT_EQ(Process(files[i]), t::ScanAnswer(0, ""));
  }
  if (!t::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed: the documents were not loaded";
  t::TempDir out;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string to = common::EndsWith(f, ".xlsx") ? "csv" : "txt";
    const std::string cmd = "timeout 600 soffice -env:UserInstallation=file://" + out.path() +
                            "/profile --headless --convert-to " + to + " --outdir " + t::ShellQuote(out.path()) +
                            " " + t::ShellQuote(f) + " >/dev/null 2>&1";
    EXPECT_EQ(t::Run(cmd), 0) << cmd;
    const std::string name = f.substr(f.rfind('/') + 1);
    const std::string text = t::ReadFile(out / (name.substr(0, name.rfind('.')) + "." + to));
    EXPECT_FALSE(text.empty());
  }
}

// Every Office-written sample and every LibreOffice-written document gets a
// verdict; the samples encrypted with a password other than the default one
// answer that they were not read.
TEST_F(RealDocuments, EveryRealDocumentGetsAVerdict) {
  const std::string samples = t::OfficeSamplesDir();
  std::vector<std::string> files;
  if (!samples.empty()) {
    std::string listing;
    ASSERT_EQ(t::Run("ls " + t::ShellQuote(samples), &listing), 0);
    size_t at = 0;
    while (at < listing.size()) {
      const size_t end = listing.find('\n', at);
      const std::string name = listing.substr(at, end - at);
      at = end == std::string::npos ? listing.size() : end + 1;
      if (!name.empty() && name != "README.md") files.push_back(samples + "/" + name);
    }
  }
  for (const std::string& f : libreOfficeDocuments()) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "no Office samples and no LibreOffice";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(t::Exists(f));
    const std::string answer = Process(f);
    if (common::EndsWith(f, "/encrypted.docx")) {
      EXPECT_EQ(answer, kEncryptedAnswer);
      continue;
    }
    EXPECT_TRUE(common::StartsWith(answer, "{\"Success\":1,")) << answer;
  }
}

}  // namespace
}  // namespace sifter
