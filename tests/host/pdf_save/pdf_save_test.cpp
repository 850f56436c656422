// Saving a PDF into Downloads: names, numbering, and never two saves on one file.
#include <gtest/gtest.h>

#include <thread>

#include "host/video_trim/support.hpp"
#include "pdf_save/pdf_names.hpp"

namespace {

using video_trim_test::read_file;
using video_trim_test::TempDir;
using video_trim_test::write_file;
namespace fs = std::filesystem;

// Saves small PDFs into temporary folders through save_pdf_into and checks the path it returns and
// what is on disk afterwards. Most tests first occupy some names, with files, a folder or a link,
// and expect the next free number with the old entries untouched. The others cover failures that
// must not be mistaken for a taken name, and two saves racing for one name.
pdf_save::SavePdfArgs pdf(std::string name, std::string bytes = "%PDF-1.4") {
  return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(name)};
}

// The number goes before the last extension, so a.b.c becomes a.b_1.c. A name without one, or with
// just a leading dot, gains .pdf only when numbered: report stays report, then report_1.pdf.
// Folder parts are cut off, and if no usable name is left the default is used.
TEST(PdfSave, PicksTheFirstFreeNameAfterTheTakenOnes) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string written;
  };
  const Case cases[] = {
      {"analysis.pdf", {}, "analysis.pdf"},
      {"analysis.pdf", {"analysis.pdf"}, "analysis_1.pdf"},
      {"analysis.pdf", {"analysis.pdf", "analysis_1.pdf"}, "analysis_2.pdf"},
      {"report", {}, "report"},
      {"report", {"report"}, "report_1.pdf"},
      {"a.b.c", {"a.b.c"}, "a.b_1.c"},
      {".report", {".report"}, ".report_1.pdf"},
      {"..\\x.pdf", {}, "x.pdf"},
      {"/full/path/x.pdf", {}, "x.pdf"},
      {"C:x.pdf", {}, "x.pdf"},
      {"", {}, "velmora_analysis.pdf"},
      {".", {}, "velmora_analysis.pdf"},
      {"..", {"velmora_analysis.pdf"}, "velmora_analysis_1.pdf"},
      {"folder/", {}, "velmora_analysis.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir downloads;
    for (const auto& t : c.taken) write_file(downloads / t, "old");
    auto saved = pdf_save::save_pdf_into(downloads.path(), pdf(c.name));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, downloads / c.written);
    EXPECT_EQ(read_file(*saved), "%PDF-1.4");
    for (const auto& t : c.taken) EXPECT_EQ(read_file(downloads / t), "old");
  }
}

TEST(PdfSave, AFolderOrALinkCountsAsTakenAndIsNeverWrittenThrough) {
  TempDir downloads, elsewhere;
  fs::create_directory(downloads / "a.pdf");
  // a.pdf is a folder and a_1.pdf a link, so the first free name is a_2.pdf.
  fs::create_symlink(elsewhere / "target.pdf", downloads / "a_1.pdf");  // dangling: O_EXCL still refuses it
  auto saved = pdf_save::save_pdf_into(downloads.path(), pdf("a.pdf"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, downloads / "a_2.pdf");
  EXPECT_FALSE(fs::exists(elsewhere / "target.pdf"));
}

TEST(PdfSave, EmptyDataWritesAnEmptyFile) {
  TempDir downloads;
  auto saved = pdf_save::save_pdf_into(downloads.path(), pdf("e.pdf", ""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(fs::file_size(*saved), 0u);
}

TEST(PdfSave, GivesUpAfterNineHundredNinetyEightNumbersAndWritesNothing) {
  TempDir downloads;
  write_file(downloads / "r.pdf", "");
  // With r.pdf itself this takes 999 names. 998 is the last number tried, so r_999.pdf stays free
  // and must not appear.
  for (int i = 1; i <= 998; ++i) write_file(downloads / ("r_" + std::to_string(i) + ".pdf"), "");
  auto saved = pdf_save::save_pdf_into(downloads.path(), pdf("r.pdf"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Too many files with similar names in Downloads folder");
  EXPECT_FALSE(fs::exists(downloads / "r_999.pdf"));
}

TEST(PdfSave, AFolderItCannotWriteIsAFailureNotAFreeName) {
  // Below a plain file every create fails with something other than "exists", as root too.
  TempDir tmp;
  write_file(tmp / "file", "");
  auto saved = pdf_save::save_pdf_into(tmp / "file" / "Downloads", pdf("x.pdf"));
  ASSERT_FALSE(saved);
  // Were the error taken for an occupied name, the numbers would run out and the message would be
  // the one about too many files.
  EXPECT_TRUE(saved.error().starts_with("Failed to write PDF to Downloads folder: ")) << saved.error();
}

TEST(PdfSave, ANulInTheNameIsRefused) {
  TempDir downloads;
  // The length 6 keeps the NUL inside the name; a C string call would stop there and create a file
  // named x.
  auto saved = pdf_save::save_pdf_into(downloads.path(), pdf(std::string("x\0.pdf", 6)));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to write PDF to Downloads folder: "));
  EXPECT_TRUE(fs::is_empty(downloads.path()));
}

TEST(PdfSave, TwoSavesOfOneNameAtOnceGiveTwoFiles) {
  TempDir downloads;
  std::expected<fs::path, std::string> a, b;
  std::thread one([&] { a = pdf_save::save_pdf_into(downloads.path(), pdf("same.pdf", "one")); });
  std::thread two([&] { b = pdf_save::save_pdf_into(downloads.path(), pdf("same.pdf", "two")); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Either save may get the plain name, but each text must survive whole in a file of its own.
  EXPECT_EQ(read_file(*a) + read_file(*b), read_file(*a) == "one" ? "onetwo" : "twoone");
}

}  // namespace
