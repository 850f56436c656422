// Whole-file writes and copies on a disk that fills up: the page is told the
// true cause, and the file keeps its previous content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_fs/fs_fixture.hpp"
#include "plugins/fs/fs_ops.hpp"

namespace {

namespace stdfs = std::filesystem;
using fs_test::slurp;
using fs_test::spit;
using plugin_test::Json;

std::vector<std::string> leftovers(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".velmora-write-")) out.push_back(e.path().filename().string());
  return out;
}

bool write_text(const stdfs::path& p, const std::string& text) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// A 64 KiB file system of its own (a tmpfs in a user and mount namespace of a
// child process), so a write truly meets a full disk. Where namespaces cannot
// be made, the file size limit stands in (EFBIG instead of ENOSPC).
struct Outcome {
  std::string how;  // "tmpfs" or "rlimit"
  std::string report;
};

Outcome on_a_small_disk(const stdfs::path& mount_point, void (*scenario)(const stdfs::path&, std::string&)) {
  int out[2];
  if (::pipe(out) != 0) return {"", "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string how = "tmpfs";
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    bool isolated = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_text("/proc/self/setgroups", "deny") &&
                    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!isolated) {
      how = "rlimit";
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {
        64 * 1024, 64 * 1024
      };
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string report;
    scenario(mount_point, report);
    const std::string message = how + "\n" + report;
    (void)!::write(out[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto cut = message.find('\n');
  if (cut == std::string::npos) return {"", "the child said nothing"};
  return {message.substr(0, cut), message.substr(cut + 1)};
}

// Each line: what happened, for the parent to compare.
void fill_the_disk(const stdfs::path& dir, std::string& report) {
  const std::string queue_before(4000, 'q');
  const std::string video_before(1000, 'v');
  spit(dir / "sync-queue.json", queue_before);
  spit(dir / "source.mp4", std::string(24 * 1024, 's'));
  spit(dir / "queued.mp4", video_before);
  const std::string big(100 * 1024, 'x');
  auto wrote =
      plugins::fs::write_file(dir / "sync-queue.json", {reinterpret_cast<const std::uint8_t*>(big.data()), big.size()},
                              {}, "offline-data/sync-queue.json");
  report += (wrote ? std::string("written") : wrote.error()) + "\n";
  report += std::string(slurp(dir / "sync-queue.json") == queue_before ? "kept" : "lost") + "\n";
  // The second copy no longer fits beside the first one and the source.
  auto first = plugins::fs::copy_path(dir / "source.mp4", dir / "copy.mp4", "source.mp4", "copy.mp4");
  report += (first ? std::string("copied") : first.error()) + "\n";
  auto copied = plugins::fs::copy_path(dir / "source.mp4", dir / "queued.mp4", "source.mp4", "queue/queued.mp4");
  report += (copied ? std::string("copied") : copied.error()) + "\n";
  report += std::string(slurp(dir / "queued.mp4") == video_before ? "kept" : "lost") + "\n";
  report += std::to_string(leftovers(dir).size()) + "\n";
}

TEST(ReplaceFile, AFullDiskIsReportedAsItsCauseAndTheFilesKeepTheirContent) {
  plugin_test::TempHome home;
  const stdfs::path dir = home.root() / "small-disk";
  stdfs::create_directories(dir);
  const Outcome outcome = on_a_small_disk(dir, fill_the_disk);
  ASSERT_FALSE(outcome.how.empty()) << outcome.report;
  SCOPED_TRACE(outcome.how);
  const std::string cause = outcome.how == "tmpfs" ? "No space left on device" : "File too large";
  const std::string expected = "failed to write file offline-data/sync-queue.json: " + cause +
                               "\nkept\ncopied\nfailed to copy source.mp4 to queue/queued.mp4: " + cause +
                               "\nkept\n0\n";
  if (outcome.how == "rlimit") {
    // The file size limit is per file: the second copy fits it, so only the write fails.
    EXPECT_TRUE(outcome.report.starts_with("failed to write file offline-data/sync-queue.json: File too large\nkept\n"))
        << outcome.report;
  } else {
    EXPECT_EQ(outcome.report, expected);
  }
}

class ReplaceFilePluginTest : public fs_test::FsPluginTest {};

TEST_F(ReplaceFilePluginTest, AWriteThatFailsHalfWayTellsThePageAndLeavesThePreviousFile) {
  const std::string before = "[{\"id\":\"queued-1\"}]";
  spit(app_data() / "offline-data/sync-queue.json", before);
  // Writes past 4 KiB fail in this process (EFBIG) while the limit holds.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit {
    4096, old_limit.rlim_max
  };
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto answer = call("write_text_file", {{"path", "offline-data/sync-queue.json"},
                                         {"data", std::string(10000, 'x')},
                                         {"options", {{"baseDir", "AppData"}}}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("failed to write file offline-data/sync-queue.json: File too large"));
  EXPECT_EQ(slurp(app_data() / "offline-data/sync-queue.json"), before);
  EXPECT_TRUE(leftovers(app_data() / "offline-data").empty());
}

TEST_F(ReplaceFilePluginTest, WholeFileWritesReplaceTheFileAndKeepWhatItWas) {
  const stdfs::path dir = app_data() / "docs";
  spit(dir / "notes.txt", "old");
  ::chmod((dir / "notes.txt").c_str(), 0640);
  const auto inode_before = stdfs::status(dir / "notes.txt");
  ok("write_text_file", {{"path", (dir / "notes.txt").string()}, {"data", "new"}});
  EXPECT_EQ(slurp(dir / "notes.txt"), "new");
  EXPECT_EQ(stdfs::status(dir / "notes.txt").permissions(), inode_before.permissions());  // its mode stays

  // Through a link, the file it leads to is replaced and the link stays a link.
  spit(dir / "real.txt", "real");
  stdfs::create_symlink(dir / "real.txt", dir / "link.txt");
  ok("write_text_file", {{"path", (dir / "link.txt").string()}, {"data", "through"}});
  EXPECT_TRUE(stdfs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(dir / "real.txt"), "through");

  // A new file gets the asked-for mode; createNew leaves an existing file alone.
  ok("write_text_file", {{"path", (dir / "fresh.txt").string()}, {"data", "a"}, {"options", {{"mode", 0600}}}});
  EXPECT_EQ(stdfs::status(dir / "fresh.txt").permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(refusal("write_text_file",
                    {{"path", (dir / "fresh.txt").string()}, {"data", "b"}, {"options", {{"createNew", true}}}}),
            "failed to open file " + (dir / "fresh.txt").string() + ": File exists");
  EXPECT_EQ(slurp(dir / "fresh.txt"), "a");
  // Without create, a missing file is an error and nothing is made.
  EXPECT_FALSE(call("write_text_file",
                    {{"path", (dir / "missing.txt").string()}, {"data", "x"}, {"options", {{"create", false}}}})
                   .ok);
  EXPECT_FALSE(stdfs::exists(dir / "missing.txt"));
  // Appending adds to the file in place.
  ok("write_text_file", {{"path", (dir / "fresh.txt").string()}, {"data", "+"}, {"options", {{"append", true}}}});
  EXPECT_EQ(slurp(dir / "fresh.txt"), "a+");
  EXPECT_TRUE(leftovers(dir).empty());
}

}  // namespace
