#include "shell/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>
#include <vector>

#include "shell/panic.hpp"

namespace shell {

struct TaskRuntime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  // Blocking work (file copies, SQLite, model runs) gets threads of its own.
  asio::thread_pool blocking{blocking_threads()};
  // More threads than the blocking pool: each one mostly sleeps on a socket.
  asio::thread_pool network{network_threads()};
  asio::thread_pool long_jobs{kLongJobThreads};

  Impl() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      workers.emplace_back([this] {
        begin_host_thread("velmora-task");
        io.run();
      });
    }
  }
  ~Impl() {
    guard.reset();
    io.stop();
    for (auto& t : workers) t.join();
    blocking.join();
    network.join();
    long_jobs.join();
  }
};

TaskRuntime::TaskRuntime() : impl_(new Impl) {}
TaskRuntime::~TaskRuntime() { delete impl_; }

TaskRuntime& TaskRuntime::instance() {
  // Leaked on purpose: tasks still running at exit are dropped with the process.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> work) {
  // The pool's threads are asio's own: each one is prepared by the first job it runs.
  asio::post(impl_->blocking, [work = std::move(work)] {
    begin_host_thread("velmora-block");
    work();
  });
}

unsigned TaskRuntime::blocking_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

void TaskRuntime::spawn_network(std::function<void()> work) {
  asio::post(impl_->network, [work = std::move(work)] {
    begin_host_thread("velmora-net");
    work();
  });
}

unsigned TaskRuntime::network_threads() { return std::max(32u, 2 * std::thread::hardware_concurrency()); }

void TaskRuntime::spawn_long(std::function<void()> work) { asio::post(impl_->long_jobs, std::move(work)); }

asio::io_context& TaskRuntime::io() { return impl_->io; }

namespace {
GThread* main_thread = nullptr;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { main_thread = g_thread_self(); }

bool on_main_thread() { return main_thread != nullptr && g_thread_self() == main_thread; }

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // Default-priority idle sources of one context run in the order they were added.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, heap, destroy_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace shell
