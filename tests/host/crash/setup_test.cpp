// The setup hook in a forked child (it installs process-wide crash handlers):
// a normal first start, a data folder blocked by a file, and a panic after
// setup that leaves the record.
#include "app/setup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "auth_http/auth_state.hpp"
#include "host/auth_http/test_support.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/panic.hpp"

namespace {

namespace fs = std::filesystem;
using auth_http_test::read_file;
using auth_http_test::TempDir;
using auth_http_test::write_file;
using shell::Json;

// Runs the setup hook in a forked child and judges it from outside, by the exit status and the
// files left behind. The fixture first points the home and XDG variables into a temporary folder,
// and the child inherits them. The child redirects its standard error, runs the hook, probes the
// result and writes facts.json before it calls the test's own step, so a step that ends the
// process loses no facts. The tests then read those facts, the captured output and the data
// folder.
constexpr const char* kId = "com.test.setup";

class SetupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (tmp_.path() / "state").c_str(), 1);
    // Only the paths are worked out here. The folders stay uncreated, so one test can check that
    // the data folder gets made and the other can put a file in its place.
    data_dir_ = tmp_.path() / "data" / kId;
    local_dir_ = tmp_.path() / "state" / kId;
  }

  // Builds an app as `run` leaves it (AuthState and the deep-link plugin set
  // up), runs the hook, then `after`; facts go to facts.json, standard error to
  // stderr.txt. Returns the wait status.
  int run_setup_in_child(const std::function<void(shell::AppHandle&, Json&)>& after) {
    // Empties the stdio buffers first, since the child gets a copy of them and could print the
    // same text again.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const int err = ::open((tmp_.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      auto core = std::make_shared<shell::AppCore>();
      core->state = std::make_shared<shell::StateRegistry>();
      core->paths = shell::PathResolver(kId);
      core->context.identifier = kId;
      core->state->manage(std::make_shared<auth_http::AuthState>());
      shell::AppHandle app(core);
      // 10 marks a failed plugin set-up, distinct from 101 after a panic and 0 after a full run.
      if (!plugins::deep_link_plugin().setup(app)) ::_exit(10);

      Json facts;
      facts["setup"] = static_cast<bool>(app::setup_app(app));
      facts["vaultkeep"] = core->find_plugin("vaultkeep") != nullptr;
      facts["salt"] = fs::exists(local_dir_ / "vaultkeep-salt.txt");
      auto state = app.try_state<auth_http::AuthState>();
      {
        // Null is recorded when the lock gives nothing or no store path is set. The braces end the
        // lock before the event below is sent.
        auto path = state->store_path->lock();
        facts["store_path"] = path && **path ? Json((**path)->token_file.string()) : Json(nullptr);
      }
      int links = 0;
      // The right link adds 1 and any other payload 100, so a total of 1 means exactly one correct
      // event; a duplicate would give 2.
      app.listen("deep-link", [&links](const Json& link) { links += link == Json("velmora://a") ? 1 : 100; });
      app.emit("deep-link://new-url", Json::array({"velmora://a"}));
      facts["links"] = links;
      write_file(tmp_.path() / "facts.json", facts.dump());
      after(app, facts);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  Json facts() { return Json::parse(read_file(tmp_.path() / "facts.json")); }

  TempDir tmp_;
  fs::path data_dir_;
  fs::path local_dir_;
};

TEST_F(SetupHook, FirstStartPreparesEverythingQuietlyAndALaterPanicLeavesTheRecord) {
  const int status = run_setup_in_child([](shell::AppHandle&, Json&) { shell::panic("a later command failed"); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  auto f = facts();
  EXPECT_EQ(f["setup"], true);
  EXPECT_EQ(f["vaultkeep"], true);
  EXPECT_EQ(f["salt"], true);
  EXPECT_EQ(f["store_path"], (data_dir_ / "auth-tokens.json").string());
  EXPECT_EQ(f["links"], 1);
  EXPECT_TRUE(fs::is_directory(data_dir_));

  const std::string err = read_file(tmp_.path() / "stderr.txt");
  EXPECT_TRUE(err.starts_with("panicked at ")) << err;  // the standard report still comes
  auto record = Json::parse(read_file(data_dir_ / "pending-native-crash.json"));
  EXPECT_EQ(record["kind"], "host_panic");
  // The recorded location must be the caller of the panic, here the lambda in this test, not a
  // line inside the panic code.
  EXPECT_TRUE(record["location"].get<std::string>().find("setup_test.cpp:") != std::string::npos) << record;
}

TEST_F(SetupHook, ABlockedDataFolderIsReportedAndStartUpGoesOn) {
  fs::create_directories(data_dir_.parent_path());
  write_file(data_dir_, "a file where the folder should be");
  const int status = run_setup_in_child([](shell::AppHandle&, Json&) {});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto f = facts();
  EXPECT_EQ(f["setup"], true);
  EXPECT_TRUE(f["store_path"].is_null());
  EXPECT_EQ(f["vaultkeep"], true);
  EXPECT_EQ(f["salt"], true);
  EXPECT_EQ(f["links"], 1);
  const std::string err = read_file(tmp_.path() / "stderr.txt");
  EXPECT_TRUE(err.starts_with("Failed to configure auth token persistence: Failed to create auth data dir: ")) << err;
  // One newline means the failure took a single line and nothing else reached standard error.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
