// Reads go to the file the scope check judged. The page swaps a checked file
// for a link to another one while its read waits for a thread of the blocking
// pool, or names a FIFO that no one writes: neither reaches another file nor
// holds a thread.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/plugin_fs/fs_fixture.hpp"
#include "shell/runtime.hpp"

namespace fs_test {
namespace {

// Holds every thread of the blocking pool until released, so a command's
// body queued meanwhile runs only after the test has acted.
class HeldPool {
 public:
  explicit HeldPool(unsigned threads) : threads_(threads) {
    for (unsigned i = 0; i < threads; ++i)
      shell::TaskRuntime::instance().spawn_blocking([this] {
        std::unique_lock lock(mutex_);
        ++started_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        --started_;
        cv_.notify_all();
      });
  }
  bool all_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return started_ == threads_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Every held job has let go of this object before it goes.
  ~HeldPool() {
    release();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return started_ == 0; });
  }

 private:
  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned started_ = 0;
  bool released_ = false;
};

TEST_F(FsPluginTest, AFileSwappedForALinkAfterTheCheckIsNotRead) {
  const auto secret = home.root() / "elsewhere" / "secret.txt";
  spit(secret, "secret");
  const auto notes = app_data() / "notes.txt";
  for (const char* cmd : {"read_file", "read_text_file", "read_text_file_lines"}) {
    SCOPED_TRACE(cmd);
    stdfs::remove(notes);
    spit(notes, "mine");
    // The pool's size (runtime.cpp): every thread is held while the page acts.
    HeldPool pool(std::max(4u, std::thread::hardware_concurrency()));
    ASSERT_TRUE(pool.all_held());
    shell::CallOrigin origin{.window_label = "main", .origin = "app://localhost", .local = true};
    auto scope = acl::check_access(acl::generated_grant_table(), origin, std::string("plugin:fs|") + cmd);
    ASSERT_TRUE(scope.has_value());
    plugin_test::Pending pending;
    shell::Invoke invoke{.command = cmd,
                         .args = Json{{"path", notes.string()}},
                         .body = {},
                         .raw_body = false,
                         .origin = origin,
                         .scope = *scope,
                         .webview = nullptr,
                         .resolver = pending.resolver()};
    ASSERT_TRUE(plugin.handler(app, invoke));
    // Checked, not yet read: now the page swaps the file.
    stdfs::remove(notes);
    stdfs::create_symlink(secret, notes);
    pool.release();
    auto answer = pending.wait();
    ASSERT_TRUE(answer.has_value()) << "never answered";
    EXPECT_FALSE(answer->ok) << answer->value.dump();
    const std::string seen =
        answer->is_bytes ? std::string(answer->bytes.begin(), answer->bytes.end()) : answer->value.dump();
    EXPECT_EQ(seen.find("secret\""), std::string::npos) << seen;
    EXPECT_NE(seen, "secret");
  }
}

TEST_F(FsPluginTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = app_data() / "pipe.txt";
  stdfs::create_directories(app_data());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* cmd : {"read_file", "read_text_file", "read_text_file_lines", "open"}) {
    SCOPED_TRACE(cmd);
    // Each answer within the call's wait: a blocked open would never answer.
    EXPECT_EQ(refusal(cmd, {{"path", fifo.string()}}), "failed to open file " + fifo.string() + ": Invalid argument");
  }
}

}  // namespace
}  // namespace fs_test
