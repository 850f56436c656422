// The local-file policy on real files: a page's input is resolved once, judged
// in that form and opened there without following any link and without
// blocking, and what the command gets is that descriptor.
#include "local_files/policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using local_files::kInputRefused;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velmora-local-files-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

fs::path write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string read_all(int fd) {
  std::string out;
  char chunk[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto chosen = std::make_shared<acl::UserPickedPaths>();
    chosen->add_file(write(dir / "picked" / "chosen.mp4", "chosen"));
    policy = {{dir / "data", dir / "cache"}, chosen, std::nullopt};
    write(dir / "data" / "clip.mp4", "clip");
    write(dir / "elsewhere" / "secret.mp4", "secret");
  }
  TempDir dir;
  local_files::Policy policy;
};

TEST_F(Policy, OpensWhatItJudgedAndRefusesTheRestAlike) {
  fs::create_symlink(dir / "data" / "clip.mp4", dir / "data" / "link-in.mp4");
  fs::create_symlink(dir / "elsewhere" / "secret.mp4", dir / "data" / "link-out.mp4");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data" / "via");
  fs::create_directory(dir / "data" / "folder");
  ASSERT_EQ(::mkfifo((dir / "data" / "pipe.mp4").c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path path;
    const char* bytes;  // null: refused
  } cases[] = {
      {"a file in the data folder", dir / "data" / "clip.mp4", "clip"},
      {"a file the user chose", dir / "picked" / "chosen.mp4", "chosen"},
      {"a link that stays inside, judged by its target", dir / "data" / "link-in.mp4", "clip"},
      {"a link that leads out", dir / "data" / "link-out.mp4", nullptr},
      {"a linked folder that leads out", dir / "data" / "via" / "secret.mp4", nullptr},
      {"a way out by ..", dir / "data" / ".." / "elsewhere" / "secret.mp4", nullptr},
      {"a file nobody chose", dir / "elsewhere" / "secret.mp4", nullptr},
      {"a FIFO, refused without waiting for a writer", dir / "data" / "pipe.mp4", nullptr},
      {"a folder", dir / "data" / "folder", nullptr},
      {"nothing", dir / "data" / "missing.mp4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal that blocked (the FIFO) would hold the test here, not fail it.
    auto opening = std::async(std::launch::async, [&] { return local_files::open_input(c.path.native(), policy); });
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto file = opening.get();
    if (!c.bytes) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), kInputRefused);
      continue;
    }
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->path, c.path);
    EXPECT_EQ(read_all(file->fd.get()), c.bytes);
    EXPECT_EQ(file->size, std::string(c.bytes).size());
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0);
  }
}

// The race the policy closes: between the judgement and the open, the page
// swaps the judged file, or a folder on its way, for a link to another file.
// The open at the judged place refuses the link instead of following it.
TEST_F(Policy, ALinkSwappedInAfterTheJudgementIsRefusedAtTheOpen) {
  const fs::path real = dir / "data" / "inner" / "clip.mp4";
  write(real, "clip");
  ASSERT_TRUE(shell::open_resolved(real)) << "the judged file opens as it is";

  fs::remove(real);
  fs::create_symlink(dir / "elsewhere" / "secret.mp4", real);
  auto swapped = shell::open_resolved(real);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), ELOOP);

  fs::remove_all(dir / "data" / "inner");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data" / "inner");
  write(dir / "elsewhere" / "clip.mp4", "secret");
  auto through_folder = shell::open_resolved(real);
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error(), ELOOP);
}

TEST_F(Policy, SameFileSeesAnotherNameOfTheInput) {
  auto input = local_files::open_input((dir / "data" / "clip.mp4").native(), policy);
  ASSERT_TRUE(input) << input.error();
  fs::create_hard_link(dir / "data" / "clip.mp4", dir / "data" / "hard.mp4");
  EXPECT_TRUE(local_files::same_file(*input, dir / "data" / "." / "clip.mp4"));
  EXPECT_TRUE(local_files::same_file(*input, dir / "data" / "hard.mp4"));
  EXPECT_FALSE(local_files::same_file(*input, dir / "data" / "out.mp4"));
}

}  // namespace
