// The task runtime (a thread pool for command tasks and timers, created on first
// use), a separate pool for blocking work, so slow I/O never starves tasks, a
// pool for network waits (back-end calls, update downloads), so a back end that
// holds its replies never holds the threads that file and SQL calls need, and
// a small pool for long jobs the page starts (ffmpeg runs, video checks), so
// any number of those only queue and never hold the threads that file and
// token calls need.
#pragma once
#include <asio/io_context.hpp>
#include <functional>

namespace shell {

class TaskRuntime {
 public:
  static TaskRuntime& instance();
  // Detached: nobody waits for the task and it cannot be cancelled.
  void spawn(std::function<void()> task);
  // Local blocking work: files, SQLite, the key store.
  void spawn_blocking(std::function<void()> work);
  static unsigned blocking_threads();
  // Work that waits on another machine (an HTTP exchange may take minutes).
  void spawn_network(std::function<void()> work);
  static unsigned network_threads();
  // Minutes of work the page asked for: at most kLongJobThreads at once, the rest wait their turn.
  void spawn_long(std::function<void()> work);
  static constexpr unsigned kLongJobThreads = 2;
  // For timers and other asio objects that need an executor.
  asio::io_context& io();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

 private:
  TaskRuntime();
  ~TaskRuntime();
  struct Impl;
  Impl* impl_;
};

// Runs fn on the GTK main thread (FIFO with other posts). Safe from any thread.
void post_to_main(std::function<void()> fn);
bool on_main_thread();
// Called once by the event loop's thread before it runs.
void mark_main_thread();

}  // namespace shell
