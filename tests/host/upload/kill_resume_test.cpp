// An upload killed at a block boundary and started again: the second run puts
// only the blocks the back end does not yet hold, and blob storage ends up
// with every block stored exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/upload/upload_support.hpp"

namespace {

using namespace upload_test;

constexpr const char* kBaseVar = "VELMORA_UPLOAD_CHILD_BASE";
constexpr const char* kFileVar = "VELMORA_UPLOAD_CHILD_FILE";

// As the child, this binary runs one upload before GoogleTest starts and is
// killed by the parent in the middle of it.
[[maybe_unused]] const bool kRanAsChild = [] {
  const char* base = std::getenv(kBaseVar);
  const char* file = std::getenv(kFileVar);
  if (base == nullptr || file == nullptr) return false;
  auth_http::AuthState state;
  if (!auth_http::set_auth_tokens_state(*state.tokens, valid_token())) std::_Exit(2);
  upload::UploadEnv env;
  env.auth.app_version = "1.4.2";
  env.auth.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  env.auth.api_bases = {base};
  asio::io_context io;
  auto done =
      asio::co_spawn(io, upload::upload_analysis_video(env, state, upload_request(base, file)), asio::use_future);
  io.run();
  std::_Exit(done.get().has_value() ? 0 : 3);
}();

pid_t start_child(const World& w) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string base = std::string(kBaseVar) + "=" + w.backend.api_base();
  const std::string file = std::string(kFileVar) + "=" + w.video_path;
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(base.c_str()), const_cast<char*>(file.c_str()), nullptr};
    ::execve(exe.c_str(), argv, envp);
    std::_Exit(127);
  }
  return pid;
}

TEST(KillAndResume, UploadsOnlyTheMissingBlocksAndStoresEachOnce) {
  World w(4500, 1000);  // five blocks
  w.serve_sessions();
  // The third block's PUT is where the first run dies: blocks 0 and 1 are in.
  w.blobs.hold(w.ids[2]);
  const pid_t child = start_child(w);
  ASSERT_GT(child, 0);
  const bool held = w.blobs.wait_until_held();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(held) << "the child never reached the third block";
  EXPECT_TRUE(WIFSIGNALED(status));
  w.blobs.release_held();
  ASSERT_TRUE(w.blobs.holds(w.ids[0]) && w.blobs.holds(w.ids[1]));
  ASSERT_FALSE(w.blobs.holds(w.ids[2]));
  const std::size_t first_run_puts = w.blobs.puts().size();
  EXPECT_EQ(first_run_puts, 3u);

  const auto result = w.upload();
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto puts = w.blobs.puts();
  std::vector<std::string> second_run;
  for (std::size_t i = first_run_puts; i < puts.size(); ++i) second_run.push_back(puts[i].block_id);
  EXPECT_EQ(second_run, (std::vector<std::string>{w.ids[2], w.ids[3], w.ids[4]}));
  for (const auto& id : w.ids) EXPECT_EQ(w.blobs.stored_count(id), 1u) << id;
  EXPECT_EQ(w.joined_blocks(), w.content);
  ASSERT_FALSE(w.events().empty());
  EXPECT_EQ(w.events().front(), (Event{2000, false}));
  EXPECT_EQ(w.events().back(), (Event{4500, false}));
  EXPECT_EQ(w.backend.requests(kSessionsPath).size(), 2u);
  EXPECT_EQ(w.backend.requests(std::string(kSessionsPath) + "/S1/complete").size(), 1u);
}

}  // namespace
