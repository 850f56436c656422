// Dispatch through a table of test commands whose bodies block, meet each other
// or throw, so timing and failure paths can be observed.
#include <gtest/gtest.h>

#include <stdexcept>

#include "call_support.hpp"

namespace {

using app::CommandEntry;
using app::CommandTable;
using app::Runs;
using app_test::dispatch;
using namespace std::chrono_literals;
using shell::Json;

// Lets a test and the bodies on task threads wait for each other. The mutex guards both gate_open
// and arrived, and one condition variable announces changes to either.
struct Meeting {
  std::mutex mutex;
  std::condition_variable cv;
  bool gate_open = false;
  int arrived = 0;

  // The object outlives each test, so a test must call this before it dispatches. A leftover
  // arrived of 2 would let a lone call pass as a meeting.
  void reset() {
    std::lock_guard lock(mutex);
    gate_open = false;
    arrived = 0;
  }
};
Meeting meeting;

// Answers only once the test opens the gate.
void gated(shell::AppHandle&, shell::Invoke& call) {
  std::unique_lock lock(meeting.mutex);
  // The condition is tested before sleeping, so a gate opened before the body starts is not
  // missed. After five seconds the body answers opened as false instead of blocking forever.
  bool opened = meeting.cv.wait_for(lock, 5s, [] { return meeting.gate_open; });
  call.resolver.resolve(Json{{"opened", opened}, {"command", call.command}, {"args", call.args}});
}

// Answers true only if a second call arrives while the first is still running.
void rendezvous(shell::AppHandle&, shell::Invoke& call) {
  std::unique_lock lock(meeting.mutex);
  ++meeting.arrived;
  meeting.cv.notify_all();
  // The first call counts 1 and waits, which releases the mutex; the second counts 2, wakes it and
  // passes at once. If calls ran one after the other, the first would time out and answer false.
  call.resolver.resolve(Json(meeting.cv.wait_for(lock, 5s, [] { return meeting.arrived >= 2; })));
}

void throws_error(shell::AppHandle&, shell::Invoke&) { throw std::runtime_error("boom"); }
// An int is not a std::exception, so there is no what() text to put in the failure.
void throws_other(shell::AppHandle&, shell::Invoke&) { throw 42; }

constexpr CommandEntry kTestEntries[] = {
    {"gated_task", Runs::Task, gated},
    {"rendezvous_task", Runs::Task, rendezvous},
    {"throwing_now", Runs::Now, throws_error},
    {"throwing_task", Runs::Task, throws_error},
    {"throwing_other_task", Runs::Task, throws_other},
};
constexpr CommandTable kTestTable{kTestEntries};

TEST(Dispatch, ATaskAnswersAfterItsWorkWhileTheHandlerReturnedAtOnce) {
  meeting.reset();
  auto d = dispatch(kTestTable, app_test::make_app(), "gated_task", Json{{"inputPath", "/in.mp4"}});
  ASSERT_TRUE(d.taken);
  // Gives a body that failed to wait the time to show its answer.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(d.log->now().has_value()) << "answered before its work finished";
  {
    // Changing the flag under the mutex keeps it from slipping between the body's test and its
    // sleep, which would lose the wake-up.
    std::lock_guard lock(meeting.mutex);
    meeting.gate_open = true;
  }
  meeting.cv.notify_all();
  auto answer = d.log->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  // The whole call moved into the task.
  EXPECT_EQ(answer->value,
            (Json{{"opened", true}, {"command", "gated_task"}, {"args", Json{{"inputPath", "/in.mp4"}}}}));
  EXPECT_NE(answer->thread, std::this_thread::get_id());
}

TEST(Dispatch, TwoCallsOfOneTaskCommandRunAtTheSameTime) {
  meeting.reset();
  auto first = dispatch(kTestTable, app_test::make_app(), "rendezvous_task", Json::object());
  auto second = dispatch(kTestTable, app_test::make_app(), "rendezvous_task", Json::object());
  ASSERT_TRUE(first.taken && second.taken);
  // Longer than the body's own five seconds, so a failed meeting arrives as false and not as a
  // missing answer.
  auto a = first.log->wait(10s), b = second.log->wait(10s);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->value, Json(true));
  EXPECT_EQ(b->value, Json(true));
}

TEST(Dispatch, ABodyThatThrowsStillAnswersWithAFailure) {
  struct Case {
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      {"throwing_now", "Command throwing_now failed: boom"},
      {"throwing_task", "Command throwing_task failed: boom"},
      {"throwing_other_task", "Command throwing_other_task failed: unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto d = dispatch(kTestTable, app_test::make_app(), c.command, Json::object());
    ASSERT_TRUE(d.taken);
    auto answer = d.log->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json(c.expected));
    EXPECT_EQ(d.log->count(), 1u);
  }
}

}  // namespace
