/*
 * Checks the host's shared state, its thread runtime, its one-shot answers to invokes and its
 * event bus, each through the public calls alone. Work passed to the process-wide runtime reports
 * back through promises, and the tests wait for it with a 5 s limit so that a lost task fails
 * instead of hanging. Registry, resolver and bus are local to each test, and their callbacks write
 * into locals declared before them, which therefore outlive them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "shell/events.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"

namespace {
using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};
struct Other {};

TEST(StateRegistry, HoldsOneValuePerTypeAndKeepsTheFirst) {
  shell::StateRegistry registry;
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  auto first = std::make_shared<Counter>();
  first->value = 1;
  // The return value alone tells the caller whether its object was kept; the refused second one
  // leaves the stored value at 1.
  EXPECT_TRUE(registry.manage(first));
  auto second = std::make_shared<Counter>();
  second->value = 2;
  EXPECT_FALSE(registry.manage(second));
  EXPECT_EQ(registry.try_get<Counter>()->value, 1);
  EXPECT_EQ(registry.try_get<Other>(), nullptr);
}

TEST(TaskRuntime, RunsTasksConcurrentlyOffTheCallingThread) {
  auto& rt = shell::TaskRuntime::instance();
  // Two tasks that each wait for the other can only finish if they overlap.
  std::promise<void> a, b;
  auto fa = a.get_future().share();
  auto fb = b.get_future().share();
  std::promise<std::thread::id> ida, idb;
  // The id is set before the shared signal, so once fa is ready the id can be read without
  // blocking.
  rt.spawn([&] {
    ida.set_value(std::this_thread::get_id());
    a.set_value();
    fb.wait();
  });
  rt.spawn([&] {
    idb.set_value(std::this_thread::get_id());
    b.set_value();
    fa.wait();
  });
  // If only one task could run at a time, it would block on the other's future and one of these
  // waits would time out.
  ASSERT_EQ(fa.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(5s), std::future_status::ready);
  EXPECT_NE(ida.get_future().get(), std::this_thread::get_id());

  std::promise<bool> blocking;
  rt.spawn_blocking([&] { blocking.set_value(true); });
  auto f = blocking.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
}

TEST(Resolver, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::pair<bool, shell::Json>> answers;
  {
    // std::get throws for any other alternative, so the sink also checks that answers arrive as
    // Json.
    shell::Resolver r([&](bool ok, shell::InvokeResponse v) { answers.emplace_back(ok, std::get<shell::Json>(v)); });
    auto copy = r;  // copies share one answer
    copy.resolve(shell::Json(7));
    r.reject(std::string("late"));
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second, 7);

  // Nothing answers this time: the destructor has to supply the one rejection.
  answers.clear();
  {
    shell::Resolver dropped(
        [&](bool ok, shell::InvokeResponse v) { answers.emplace_back(ok, std::get<shell::Json>(v)); });
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
}

TEST(Resolver, AnswerFromWorkerThreadReachesTheSink) {
  std::promise<shell::Json> got;
  // A second answer would make set_value throw, since a promise takes one value.
  shell::Resolver r([&](bool, shell::InvokeResponse v) { got.set_value(std::get<shell::Json>(v)); });
  shell::TaskRuntime::instance().spawn([r] { r.resolve(shell::Json("from worker")); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "from worker");
}

TEST(EventBus, DeliversToListenersOfTheEventUntilUnlistened) {
  shell::EventBus bus;
  std::vector<std::string> seen;
  auto id = bus.listen("deep-link", [&](const shell::Json& p) { seen.push_back(p.get<std::string>()); });
  bus.listen("other", [&](const shell::Json&) { seen.push_back("wrong"); });
  // The result is read without waiting, so listeners must have run before dispatch returns.
  bus.dispatch("deep-link", shell::Json("velmora://a"));
  bus.unlisten(id);
  bus.dispatch("deep-link", shell::Json("velmora://b"));
  EXPECT_EQ(seen, std::vector<std::string>{"velmora://a"});
}

}  // namespace
