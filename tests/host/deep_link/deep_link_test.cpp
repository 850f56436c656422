// Deep links: the second-launch argument rule, the "deep-link://new-url"
// payload rule, URL normalisation, the link that started the process, and the
// hand-over of a second launch to the running copy between real processes.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "app/deep_link_forwarding.hpp"
#include "host/auth_http/test_support.hpp"
#include "host/deep_link/support.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/single_instance/instance_lock.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "shell/url.hpp"

namespace deep_link_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using auth_http_test::TempDir;
using shell::Json;

// Every "deep-link" event the host hears, in order.
std::vector<std::string> heard_links(shell::AppHandle& app, const std::function<void()>& act) {
  // Shared with the listener, which holds its own reference to the list.
  auto links = std::make_shared<std::vector<std::string>>();
  const auto id = app.listen("deep-link", [links](const Json& payload) {
    // A payload of another type is kept as marked text, so the comparison fails and shows it
    // instead of throwing.
    links->push_back(payload.is_string() ? payload.get<std::string>() : "<not a string: " + payload.dump() + ">");
  });
  act();
  // The tables below reuse one app for all their cases, so a listener left behind would go on
  // collecting during later ones.
  app.unlisten(id);
  return *links;
}

TEST(SecondInstance, EmitsOneEventPerPrefixedArgumentInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"program, option and link",
       {"/usr/bin/velmora", "--verbose", "velmora://shared-analysis?token=abc"},
       {"velmora://shared-analysis?token=abc"}},
      {"capitals", {"/usr/bin/velmora", "VELMORA://shared-analysis"}, {}},
      {"single slash", {"/usr/bin/velmora", "velmora:/x"}, {}},
      {"bare prefix", {"/usr/bin/velmora", "velmora://"}, {"velmora://"}},
      {"nine bytes", {"/usr/bin/velmora", "velmora:/"}, {}},
      {"two links", {"/usr/bin/velmora", "velmora://b", "x", "velmora://a"}, {"velmora://b", "velmora://a"}},
      {"passed unchanged", {"/usr/bin/velmora", "velmora://A B/../c "}, {"velmora://A B/../c "}},
      {"leading space is not a link", {"/usr/bin/velmora", " velmora://a"}, {}},
      {"no arguments", {"/usr/bin/velmora"}, {}},
      {"nothing at all", {}, {}},
  };
  auto app = bare_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heard_links(app, [&] { app::on_second_instance(app, c.argv, "/somewhere"); }), c.links);
  }
}

TEST(DeepLinkUrls, ForwardsAWholeValidBatchInNormalisedFormOrNothing) {
  struct Case {
    const char* name;
    Json payload;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"two links as text", Json(R"( ["velmora://a", "velmora://b"] )"), {"velmora://a", "velmora://b"}},
      {"the array itself", Json::array({"velmora://a"}), {"velmora://a"}},
      {"normalised",
       Json(R"(["VELMORA://shared-analysis?token=abc", "HTTPS://Example.COM"])"),
       {"velmora://shared-analysis?token=abc", "https://example.com/"}},
      {"one not a url", Json(R"(["velmora://a", "not a url"])"), {}},
      {"one not a string", Json(R"(["velmora://a", 7])"), {}},
      {"empty array", Json("[]"), {}},
      {"not json", Json("velmora://a"), {}},
      {"text after the array", Json(R"(["velmora://a"] x)"), {}},
      {"an object", Json(R"({"url": "velmora://a"})"), {}},
  };
  auto app = bare_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heard_links(app, [&] { app::on_deep_link_urls(app, c.payload); }), c.links);
  }
}

TEST(NormaliseLink, FollowsTheUrlStandardForTheCasesLinksMeet) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"velmora://shared-analysis?token=abc", "velmora://shared-analysis?token=abc"},
      {"VELMORA://Host/Path", "velmora://Host/Path"},  // opaque host keeps its case
      {"http://EXAMPLE.com", "http://example.com/"},
      {"https://x.com:443/p", "https://x.com/p"},
      {"  velmora://a\n", "velmora://a"},
      {"velmora://a/b c", "velmora://a/b%20c"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"not a url", std::nullopt},
      {"velmora://a b", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(shell::normalise_link(input), expected) << input;
}

TEST(DeepLinkPlugin, PicksTheConfiguredSchemeFromTheArguments) {
  using namespace plugins::deep_link;
  const auto schemes = desktop_schemes(app_plugin_config());
  ASSERT_EQ(schemes, std::vector<std::string>{"velmora"});
  EXPECT_EQ(links_in_arguments({"/usr/bin/velmora", "velmora://a", "https://x.com/", "--x", "Velmora://B"}, schemes),
            (std::vector<std::string>{"velmora://a", "velmora://B"}));
}

TEST(DeepLinkPlugin, GetCurrentAnswersTheLinkThatStartedTheProcess) {
  TempDir tmp;
  auto with_link =
      run_child("get_current", {"--flag", "velmora://shared-analysis?token=abc", "https://x.com"}, tmp.path());
  // The status is checked before parsing, since a child that failed early may have printed no
  // JSON.
  ASSERT_TRUE(WIFEXITED(with_link.status) && WEXITSTATUS(with_link.status) == 0) << with_link.status;
  auto answer = Json::parse(with_link.out);
  EXPECT_EQ(answer["current"], Json::array({"velmora://shared-analysis?token=abc"}));
  // Its start-up event went out while the listener of the child already
  // existed, so it reached host listeners that were there in time.
  EXPECT_EQ(answer["heard"], 1);

  auto without = run_child("get_current", {"--flag"}, tmp.path());
  ASSERT_TRUE(WIFEXITED(without.status) && WEXITSTATUS(without.status) == 0);
  answer = Json::parse(without.out);
  // Without a link the answer is null, not an empty array, and no event is sent.
  EXPECT_TRUE(answer["current"].is_null());
  EXPECT_EQ(answer["heard"], 0);
}

// ---- second launches between processes -------------------------------------------

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = tmp_.path() / "run";
    fs::create_directory(runtime_);
    // Owner-only access, as a session's real runtime folder has.
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    work_ = tmp_.path() / "work";
    fs::create_directory(work_);
    // Asked for after the variable is set, so that this process and the children, which inherit
    // it, meet in the same folder.
    dir_ = plugins::single_instance::instance_dir(kId);
  }

  // The callback may run on another thread than the test, hence the lock around the queue. It
  // captures the fixture, so a claim that uses it must end before the fixture does; the tests keep
  // theirs as locals.
  plugins::single_instance::OnLaunch record_launches() {
    return [this](plugins::single_instance::Launch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      cv_.notify_all();
    };
  }

  std::optional<plugins::single_instance::Launch> next_launch() {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a launch that came in earlier is not missed.
    // After five seconds without one the result is empty and the test fails instead of hanging.
    if (!cv_.wait_for(lock, 5s, [&] { return !launches_.empty(); })) return std::nullopt;
    auto launch = std::move(launches_.front());
    launches_.pop_front();
    return launch;
  }

  TempDir tmp_;
  fs::path runtime_;
  fs::path work_;
  fs::path dir_;
  // Guards launches_, which the callback fills and the test drains from the front, oldest first.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<plugins::single_instance::Launch> launches_;
};

// A socket file left by a copy that ended without cleaning up.
void leave_stale_socket(const fs::path& path) {
  // Binding creates the file and closing the descriptor does not remove it, so the path stays with
  // nobody listening behind it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the ending null.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST_F(SingleInstance, ASecondLaunchHandsItsArgumentsToTheRunningCopyAndExitsZero) {
  ASSERT_TRUE(plugins::single_instance::ensure_instance_dir(dir_));
  leave_stale_socket(dir_ / "instance.sock");
  // This process plays the running copy. It must become the primary although the stale socket file
  // already occupies the path.
  auto claim = plugins::single_instance::claim_instance(dir_, {{"first"}, "/"}, record_launches());
  ASSERT_TRUE(claim.has_value()) << claim.error();
  ASSERT_EQ(claim->outcome, plugins::single_instance::Outcome::Primary);

  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // All four arguments must cross over unfiltered; choosing the links is left to the receiver,
  // which accepts only the second.
  const std::vector<std::string> args = {"--flag", "velmora://shared-analysis?token=abc", "VELMORA://x", "velmora:/x"};
  auto child = run_child("second_launch", args, work_);
  ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
  EXPECT_EQ(WEXITSTATUS(child.status), 0);

  auto launch = next_launch();
  ASSERT_TRUE(launch.has_value());
  // The first entry is the program itself, so four arguments arrive as five.
  ASSERT_EQ(launch->argv.size(), args.size() + 1);
  EXPECT_EQ(std::vector<std::string>(launch->argv.begin() + 1, launch->argv.end()), args);
  // Compared in canonical form because the temporary path may run through a symbolic link, which a
  // process's working directory does not show.
  EXPECT_EQ(fs::path(launch->cwd), fs::canonical(work_));

  // What the running copy makes of it: one event, for the one exact link.
  auto app = bare_app();
  EXPECT_EQ(heard_links(app, [&] { app::on_second_instance(app, launch->argv, launch->cwd); }),
            std::vector<std::string>{"velmora://shared-analysis?token=abc"});

  // A third launch is handed over just the same.
  auto third = run_child("second_launch", {"velmora://again"}, work_);
  EXPECT_TRUE(WIFEXITED(third.status) && WEXITSTATUS(third.status) == 0);
  auto again = next_launch();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->argv.back(), "velmora://again");
}

TEST_F(SingleInstance, TheRunningCopyTurnsAHandedOverLaunchIntoDeepLinkEventsOnItsMainLoop) {
  auto primary = start_child("primary", {}, work_);
  ASSERT_GE(primary.pid, 0);
  // "ready" is printed after the plugin's set-up, so waiting for it keeps the second launch from
  // starting first and becoming the primary itself.
  ASSERT_EQ(read_line(primary.out), "ready");

  auto second = run_child("second_launch", {"--flag", "velmora://b", "VELMORA://x", "velmora://a"}, work_);
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;

  // Events are printed as JSON, hence the quotes. They keep argument order, b before a, and "done"
  // comes last because the callback prints it after forwarding; the capital form leaves no line.
  EXPECT_EQ(read_line(primary.out), "\"velmora://b\"");
  EXPECT_EQ(read_line(primary.out), "\"velmora://a\"");
  EXPECT_EQ(read_line(primary.out), "done");
  ::close(primary.out);
  int status = 0;
  ::waitpid(primary.pid, &status, 0);
  // Exit code 0 is reached only once the callback has stopped the main loop.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SingleInstance, AHeldLockThatNobodyAnswersLetsTheLaunchGoOn) {
  ASSERT_TRUE(plugins::single_instance::ensure_instance_dir(dir_));
  // Holds the lock without opening a socket, like a copy that hangs. A flock lock belongs to this
  // open of the file, so the child's own open of it conflicts.
  const int lock = ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto started = std::chrono::steady_clock::now();
  auto child = run_child("second_launch", {"velmora://lost"}, work_);
  ::close(lock);
  ASSERT_TRUE(WIFEXITED(child.status));
  // 3 is what the child returns when set-up succeeds without a hand-over; 2 would mean that set-up
  // failed.
  EXPECT_EQ(WEXITSTATUS(child.status), 3) << "the launch should have gone on as a further copy";
  // The attempt to reach the silent holder must give up in bounded time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(SingleInstance, TheFirstLaunchRunsOnAndReleasesTheLockWhenItEnds) {
  auto first = run_child("second_launch", {"velmora://first"}, work_);
  ASSERT_TRUE(WIFEXITED(first.status));
  EXPECT_EQ(WEXITSTATUS(first.status), 3);
  // The child is gone, so its lock is free again for the next copy.
  auto claim = plugins::single_instance::claim_instance(dir_, {{"next"}, "/"}, record_launches());
  // Only an outcome of Primary shows the lock was free; a claim can also succeed with another
  // outcome.
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_EQ(claim->outcome, plugins::single_instance::Outcome::Primary);
}

TEST_F(SingleInstance, AnAppWhoseMainLoopHasEndedHandsNoLaunchOver) {
  auto app = bare_app();
  auto plugin = plugins::single_instance_plugin([](shell::AppHandle&, std::vector<std::string>, std::string) {});
  ASSERT_TRUE(plugin.setup(app));
  auto handed = run_child("second_launch", {"velmora://a"}, work_);
  // Nothing runs a main loop in this process, so the exit with 0 shows that a hand-over does not
  // wait for the callback to run.
  EXPECT_TRUE(WIFEXITED(handed.status) && WEXITSTATUS(handed.status) == 0) << handed.status;

  // The app object is still alive here, so it is this call, not its destruction, that lets the
  // next launch run on its own.
  plugins::release_single_instance(app);
  auto after = run_child("second_launch", {"velmora://b"}, work_);
  ASSERT_TRUE(WIFEXITED(after.status));
  EXPECT_EQ(WEXITSTATUS(after.status), 3) << "the launch should have run as a copy of its own";
}

TEST_F(SingleInstance, AFolderOfAnotherKindIsRefused) {
  // Clears whatever is at the path so that a plain file can take its place.
  fs::remove_all(dir_);
  auth_http_test::write_file(dir_, "not a folder");
  auto claim = plugins::single_instance::claim_instance(dir_, {{"x"}, "/"}, record_launches());
  // The claim must return an error that names the problem, neither replacing the file nor
  // reporting an outcome.
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().find("is not a folder"), std::string::npos) << claim.error();
}

}  // namespace
}  // namespace deep_link_test
