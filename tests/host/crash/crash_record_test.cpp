// The crash record: written by real crashes of a forked child (panic on the
// main thread and on another thread, std::terminate, fatal signals, stack
// overflows on the host's threads) and taken once by the command, with every
// failure text.
#include "crash/crash_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/crash_record_body.hpp"
#include "host/auth_http/test_support.hpp"
#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using auth_http_test::read_file;
using auth_http_test::TempDir;
using auth_http_test::write_file;
using shell::Json;

constexpr const char* kId = "com.test.crash";

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CrashRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    data_dir_ = tmp_.path() / "data" / kId;
    fs::create_directories(data_dir_);
    record_ = data_dir_ / "pending-native-crash.json";
    auto core = std::make_shared<shell::AppCore>();
    core->state = std::make_shared<shell::StateRegistry>();
    core->paths = shell::PathResolver(kId);
    app_ = std::make_shared<shell::AppHandle>(core);
  }

  commands::CommandResult take() { return crash::take_pending_native_crash(*app_); }

  // Runs `crash` in a forked child after installing the hook (with a previous
  // hook that leaves a marker file) and returns the child's wait status.
  int crash_in_child(const fs::path& record_path, const std::function<void()>& crash) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const fs::path marker = tmp_.path() / "previous-hook-ran";
      const fs::path record = record_path;
      shell::take_and_set_panic_hook([marker, record](const shell::PanicInfo&) {
        // The record must already be on disk when the previous hook runs.
        write_file(marker, fs::exists(record) ? "after-record" : "before-record");
      });
      crash::install_native_crash_hook(record_path);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      crash();
      ::_exit(77);  // the crash did not end the process
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  TempDir tmp_;
  fs::path data_dir_;
  fs::path record_;
  std::shared_ptr<shell::AppHandle> app_;
};

// A recursion the compiler can neither unroll nor prove endless.
volatile int g_deepest = INT_MAX;
[[gnu::noinline]] int overflow_stack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_deepest) return frame[0];
  return overflow_stack(depth + 1) + frame[0];
}

const std::regex kRecordForm(R"re(\{"kind":"host_panic","location":"(.*):(\d+)","timestampMs":(\d+)\})re");

TEST_F(CrashRecord, PanicWritesTheRecordThenCallsThePreviousHookAndIsTakenOnce) {
  const auto before = wall_ms();
  const unsigned panic_line = __LINE__ + 1;
  const int status = crash_in_child(record_, [] { shell::panic("boom"); });
  const auto after = wall_ms();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(read_file(tmp_.path() / "previous-hook-ran"), "after-record");

  const std::string text = read_file(record_);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, kRecordForm)) << text;
  EXPECT_TRUE(m[1].str().ends_with("crash_record_test.cpp")) << m[1];
  EXPECT_EQ(std::stoul(m[2].str()), panic_line);
  const auto ms = std::stoll(m[3].str());
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);

  auto first = take();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, Json::parse(text));
  EXPECT_FALSE(fs::exists(record_));
  auto second = take();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->is_null());
}

TEST_F(CrashRecord, PanicOnAnotherThreadAndASecondCrashReplaceTheRecord) {
  ASSERT_TRUE(WIFEXITED(crash_in_child(record_, [] { shell::panic("first"); })));
  const std::string first = read_file(record_);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int status = crash_in_child(record_, [] {
    std::thread worker([] { throw std::runtime_error("not caught"); });
    worker.join();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string second = read_file(record_);
  // The abort that follows terminate does not overwrite terminate's own record.
  const auto record = Json::parse(second);
  EXPECT_EQ(record["kind"], "host_panic");
  EXPECT_TRUE(record["location"].get<std::string>().starts_with("std::terminate on thread \"")) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir_), fs::directory_iterator()), 1);
}

TEST_F(CrashRecord, FatalSignalsWriteTheRecordAndEndTheProcessWithTheSameSignal) {
  struct Case {
    int sig;
    const char* head;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {SIGSEGV, "signal SIGSEGV at address 0x0 on thread \"main\" (tid ",
       [] {
         volatile int* volatile nowhere = nullptr;
         *nowhere = 1;
       }},
      {SIGABRT, "signal SIGABRT on thread \"main\" (tid ", [] { std::abort(); }},
      {SIGFPE, "signal SIGFPE on thread \"main\" (tid ", [] { ::raise(SIGFPE); }},
      {SIGBUS, "signal SIGBUS on thread \"main\" (tid ", [] { ::raise(SIGBUS); }},
      {SIGILL, "signal SIGILL on thread \"main\" (tid ", [] { ::raise(SIGILL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    fs::remove(record_);
    const int status = crash_in_child(record_, c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    const std::string text = read_file(record_);
    auto record = Json::parse(text);
    // The three members in their order; the location says where.
    EXPECT_TRUE(text.starts_with("{\"kind\":\"host_panic\",\"location\":\"")) << text;
    EXPECT_EQ(record.size(), 3u);
    EXPECT_TRUE(record["timestampMs"].is_number_unsigned());
    // The handler starts no process: the frames are offsets into this build,
    // which the next start symbolises.
    const auto location = record["location"].get<std::string>();
    EXPECT_TRUE(location.starts_with(c.head)) << location;
    EXPECT_TRUE(std::regex_search(location, std::regex(R"(\n#\d+ test_crash\+0x[0-9a-f]+)"))) << location;
    EXPECT_TRUE(std::regex_search(location, std::regex(R"(\nframes of build [0-9a-f]{16,}$)"))) << location;
    EXPECT_EQ(location.find("crash_record_test.cpp:"), std::string::npos) << location;
    auto taken = take();
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ(taken->size(), 3u);
    EXPECT_EQ((*taken)["timestampMs"], record["timestampMs"]);
    const auto symbolised = (*taken)["location"].get<std::string>();
    EXPECT_TRUE(symbolised.starts_with(c.head)) << symbolised;
    EXPECT_NE(symbolised.find("crash_record_test.cpp:"), std::string::npos) << symbolised;
    EXPECT_EQ(symbolised.find("frames of build"), std::string::npos) << symbolised;
  }
}

// A stack overflow on any thread the host starts (a task worker, the blocking
// pool, a thread of its own) is recorded from that thread's signal stack, with
// the thread's name and the host's frames symbolised down to this file.
TEST_F(CrashRecord, StackOverflowOnAHostThreadNamesTheThreadAndTheFrames) {
  struct Case {
    const char* thread;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"velmora-task", [] { shell::TaskRuntime::instance().spawn([] { overflow_stack(0); }); }},
      {"velmora-block", [] { shell::TaskRuntime::instance().spawn_blocking([] { overflow_stack(0); }); }},
      {"deep-json",
       [] {
         std::thread([] {
           shell::begin_host_thread("deep-json");
           overflow_stack(0);
         }).join();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    fs::remove(record_);
    const int status = crash_in_child(record_, [&c] {
      c.crash();
      std::this_thread::sleep_for(std::chrono::seconds(30));
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    auto taken = take();
    ASSERT_TRUE(taken.has_value()) << taken.error();
    const auto location = (*taken)["location"].get<std::string>();
    EXPECT_TRUE(location.starts_with("signal SIGSEGV at address 0x")) << location;
    EXPECT_NE(location.find(std::string(" on thread \"") + c.thread + "\" (tid "), std::string::npos) << location;
    // The recursion is one line, symbolised down to this file.
    const std::regex recursion(R"(\n#\d+ \(anonymous namespace\)::overflow_stack\(int\).* at tests/host/crash/)"
                               R"(crash_record_test\.cpp:\d+ \(and \d+ more frames of it\))");
    EXPECT_TRUE(std::regex_search(location, recursion)) << location;
  }
}

// Frames are symbolised only for the build that wrote them; anything else in
// the location is handed on as it was written.
TEST_F(CrashRecord, OnlyFramesOfThisBuildAreSymbolised) {
  ASSERT_TRUE(WIFSIGNALED(crash_in_child(record_, [] { ::raise(SIGILL); })));
  const std::string written = read_file(record_);
  const auto location = Json::parse(written)["location"].get<std::string>();
  const auto build = location.rfind("\nframes of build ");
  ASSERT_NE(build, std::string::npos) << location;
  struct Case {
    const char* name;
    std::string location;
  };
  const Case kept[] = {
      {"another build", location.substr(0, build) + "\nframes of build 0123456789abcdef0123456789abcdef01234567"},
      {"a line of another kind", location.substr(0, build) + "\n#9 /etc/passwd" + location.substr(build)},
      {"another module", "signal SIGILL on thread \"main\" (tid 1)\n#0 libc.so.6+0x10" + location.substr(build)},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.name);
    write_file(record_, Json{{"kind", "host_panic"}, {"location", c.location}, {"timestampMs", 1}}.dump());
    auto taken = take();
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ((*taken)["location"], c.location);
  }
}

TEST_F(CrashRecord, MissingFolderCreatesNothingAndThePreviousHookStillRuns) {
  const fs::path gone = tmp_.path() / "no-such-folder" / "pending-native-crash.json";
  const int status = crash_in_child(gone, [] { shell::panic("boom"); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_FALSE(fs::exists(gone.parent_path()));
  EXPECT_EQ(read_file(tmp_.path() / "previous-hook-ran"), "before-record");
}

TEST(CrashRecordText, IsCompactWithMembersInOrderAndEscapesThePath) {
  EXPECT_EQ(crash::native_crash_record_text("src\\lib\\run.cpp", 42, 1700000000123),
            R"({"kind":"host_panic","location":"src\\lib\\run.cpp:42","timestampMs":1700000000123})");
  // A clock before 1970 gives 0.
  EXPECT_EQ(crash::native_crash_record_text("a\"b.cpp", 1, -5),
            R"({"kind":"host_panic","location":"a\"b.cpp:1","timestampMs":0})");
}

TEST_F(CrashRecord, TakeReturnsStoredValuesUnchangedAndReportsBadRecords) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<Json> value;  // the answer, when the call succeeds
    std::string error_prefix;   // otherwise the failure's start
    bool file_left;
  };
  const Case cases[] = {
      {"record", R"({"kind":"host_panic","location":"a.cpp:3","timestampMs":12})",
       Json{{"kind", "host_panic"}, {"location", "a.cpp:3"}, {"timestampMs", 12}}, "", false},
      {"other shape", " [1, {\"x\": null}] \n", Json::parse(R"([1, {"x": null}])"), "", false},
      {"object with more members", R"({"kind":"k","extra":true})", Json{{"kind", "k"}, {"extra", true}}, "", false},
      {"not json", "not json", std::nullopt, "Invalid pending native crash record: ", false},
      {"trailing text", "{} x", std::nullopt, "Invalid pending native crash record: ", false},
      {"empty", "", std::nullopt, "Invalid pending native crash record: ", false},
      {"not utf-8", "\"\xff\xfe\"", std::nullopt, "Failed to read pending native crash: ", true},
      // The page can write this file: a record that would crash the reader is refused whole.
      {"60,000 brackets", std::string(60'000, '['), std::nullopt,
       "Invalid pending native crash record: JSON nested deeper than 128", false},
      {"larger than any record", "\"" + std::string(100'000, 'x') + "\"", std::nullopt,
       "Invalid pending native crash record: JSON text larger than 65536", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(record_, c.content);
    auto result = take();
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
      EXPECT_GT(result.error().size(), c.error_prefix.size());
    }
    EXPECT_EQ(fs::exists(record_), c.file_left);
    if (!c.file_left) {
      auto again = take();
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->is_null());
    }
    fs::remove(record_);
  }
}

TEST_F(CrashRecord, NoFileIsNullAndAFolderOfThatNameFailsEveryTimeAndStays) {
  auto none = take();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(fs::is_empty(data_dir_));

  fs::create_directory(record_);
  for (int i = 0; i < 2; ++i) {
    auto result = take();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to read pending native crash: Is a directory");
    EXPECT_TRUE(fs::is_directory(record_));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer (scripts/sanitize-e2e runs this): the crash hook
// writes its record and then hands the fault to the sanitizer, whose report
// must still come out whole. A handler that started a process would fault in
// the sanitizer's interceptors and leave no report at all.
TEST_F(CrashRecord, UnderTheSanitizerASegfaultStillGetsItsReport) {
  const fs::path report = tmp_.path() / "report.txt";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    crash::install_native_crash_hook(record_);
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 2);
    // A wild pointer rather than null, which the undefined-behaviour check would stop first.
    volatile int* volatile wild = reinterpret_cast<int*>(std::uintptr_t{16});
    *wild = 1;
    ::_exit(77);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 77);
  const std::string text = read_file(report);
  EXPECT_NE(text.find("ERROR: AddressSanitizer: SEGV on unknown address 0x000000000010"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY: AddressSanitizer: SEGV"), std::string::npos) << text;
  const auto location = Json::parse(read_file(record_))["location"].get<std::string>();
  EXPECT_TRUE(location.starts_with("signal SIGSEGV at address 0x10 on thread \"main\" (tid ")) << location;
}
#endif

}  // namespace
