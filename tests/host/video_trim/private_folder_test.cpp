// The private folder a cut's parts live in: made fresh and 0700 for each job,
// gone with it, a left-over one of a killed host pruned later, and never made
// under a base that is a link.
#include "video_trim/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"

namespace video_trim_test {
namespace {

using video_trim::PrivateFolder;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateFolder, FreshPrivateAndGoneWithTheJob) {
  TempDir tmp;
  const auto base = tmp / "state" / "work";
  fs::path first_path;
  {
    auto first = PrivateFolder::make(base);
    ASSERT_TRUE(first) << first.error();
    auto second = PrivateFolder::make(base);
    ASSERT_TRUE(second) << second.error();
    first_path = first->path();
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), base);
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(mode_of(first->path()), 0700u);
    write_file(*first / "parts.txt", "x");
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(base));
}

TEST(PrivateFolder, PrunesALeftOverAndRefusesALinkedBase) {
  TempDir tmp;
  const auto base = tmp / "work";
  fs::create_directories(base / "job-old");
  fs::create_directories(base / "job-recent");
  fs::last_write_time(base / "job-old",
                      fs::file_time_type::clock::now() - video_trim::kLeftOverAge - std::chrono::hours(1));
  ASSERT_TRUE(PrivateFolder::make(base));
  EXPECT_FALSE(fs::exists(base / "job-old"));
  EXPECT_TRUE(fs::exists(base / "job-recent"));

  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "linked");
  auto linked = PrivateFolder::make(tmp / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Cannot prepare a private folder: the base is not a folder of this user");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace video_trim_test
