/*
 * Checks which addresses and files the opener and external links plugins pass on to the desktop,
 * with a launcher that records requests in place of opening anything. Each command first goes
 * through the generated grant table as window "main", and the scope found there is handed to the
 * plugin, so the tests cover the grants and the plugins' own checks together. Both plugins of the
 * fixture share one launcher. A refusal is judged by its exact text and, in most tests, by the
 * launcher's record staying unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "acl/access_check.hpp"
#include "acl/generated_grants.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/external_links/external_links_plugin.hpp"
#include "plugins/opener/opener_plugin.hpp"

namespace {

using plugin_test::Json;
namespace stdfs = std::filesystem;

// Records what would have been opened.
class FakeLauncher : public plugins::opener::Launcher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure is decided, so an attempt that fails is in the list as well.
    opened.push_back(uri);
    if (fail) return std::unexpected(std::string("no handler for ") + uri);
    return {};
  }
  std::expected<void, std::string> reveal(const stdfs::path& path) override {
    std::lock_guard lock(mutex);
    revealed.push_back(path.string());
    return {};
  }
  // Guards the lists while the plugin writes to them. The tests read them without it, so they do
  // so only after call() has returned.
  std::mutex mutex;
  std::vector<std::string> opened, revealed;
  // Makes open_uri() fail from then on; reveal() ignores it.
  bool fail = false;
};

class OpenerTest : public ::testing::Test {
 protected:
  plugin_test::TempHome home;
  shell::AppHandle app = plugin_test::make_app();
  // Has to stand before the two plugins, whose initialisers use it. The test keeps its own pointer
  // to read the record.
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  shell::Plugin opener = plugins::opener_plugin(launcher);
  shell::Plugin launcher_plugin = plugins::external_links_plugin(launcher);

  // Taken from the same grant table that call() consults, so the global and the per-command scopes
  // agree.
  void SetUp() override { app.core()->context.global_scope = acl::make_global_scope(acl::generated_grant_table()); }

  // As window "main" calls it, with the scopes the grants give the command.
  plugin_test::Answer call(const shell::Plugin& plugin, const std::string& cmd, Json args) {
    shell::CallOrigin origin{.window_label = "main", .origin = "app://localhost", .local = true};
    // Grants are looked up as "plugin:<name>|<command>". A command without a grant fails the test
    // on the next line and then runs with an empty scope.
    auto scope = acl::check_access(acl::generated_grant_table(), origin, "plugin:" + plugin.name + "|" + cmd);
    EXPECT_TRUE(scope.has_value()) << cmd;
    return plugin_test::call(app, plugin, cmd, std::move(args), scope.value_or(shell::CommandScope{}));
  }
  stdfs::path documents() const { return home.root() / "data" / plugin_test::kIdentifier / "horse-documents"; }
};

TEST_F(OpenerTest, UrlsOpenOnlyForWebMailAndPhone) {
  struct Case {
    const char* url;
    bool opens;
  };
  // A mail address may carry a subject and a body, but an attach field is refused, as it names a
  // local file for the mail program to pick up.
  const Case cases[] = {
      {"https://velmora.example/help", true},
      {"http://localhost:7071/x", false},  // no calls to this machine's services through the browser
      {"http://192.168.0.1/setup", false},
      {"mailto:care@velmora.example", true},
      {"mailto:care@velmora.example?subject=Bella&body=Lame%20left%20fore", true},
      {"mailto:care@velmora.example?attach=/home/user/.ssh/id_rsa", false},
      {"tel:+4712345678", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"velmora://auth", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Emptied for each case, so the counts below speak of this address alone.
    launcher->opened.clear();
    auto a = call(opener, "open_url", {{"url", c.url}});
    EXPECT_EQ(a.ok, c.opens) << a.value.dump();
    if (c.opens) {
      EXPECT_EQ(launcher->opened.size(), 1u);
    } else {
      EXPECT_EQ(a.value, Json(std::string("Not allowed to open url ") + c.url));
      EXPECT_TRUE(launcher->opened.empty());
    }
  }
}

TEST_F(OpenerTest, FilesOpenOnlyFromTheHorseDocumentsFolder) {
  stdfs::create_directories(documents() / "bella");
  std::ofstream(documents() / "bella/passport.pdf") << "%PDF";
  stdfs::create_directories(home.root() / "elsewhere");
  std::ofstream(home.root() / "elsewhere/x.sh") << "#!/bin/sh";
  // A link inside the folder that leads out of it: "escape/x.sh" looks allowed as text and is
  // refused only if links are resolved.
  stdfs::create_symlink(home.root() / "elsewhere", documents() / "escape");

  auto inside = (documents() / "bella/passport.pdf").string();
  auto a = call(opener, "open_path", {{"path", inside}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(launcher->opened.size(), 1u);
  EXPECT_EQ(launcher->opened[0], "file://" + inside);

  // "horse-documents-other" begins with the allowed folder's name, so a plain comparison of
  // leading text would let it through. Some of these files do not exist, yet they get the same
  // answer as those that do.
  const std::string refused[] = {
      (home.root() / "elsewhere/x.sh").string(),
      (documents() / "../horse-documents-other/x.pdf").string(),
      (documents() / "bella/../../secret.db").string(),
      (documents() / "escape/x.sh").string(),
      "/etc/passwd",
      "relative/passport.pdf",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto r = call(opener, "open_path", {{"path", path}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json("Not allowed to open path " + path));
  }
  EXPECT_EQ(launcher->opened.size(), 1u);
  // A named program is never started for the page.
  EXPECT_FALSE(call(opener, "open_path", {{"path", inside}, {"with", "/bin/sh"}}).ok);
  EXPECT_EQ(launcher->opened.size(), 1u);
}

TEST_F(OpenerTest, LaunchersScriptsAndProgramsAreNeverOpened) {
  stdfs::create_directories(documents() / "folder");
  // Writes a file into the documents folder and returns its path. permissions() replaces the whole
  // mode, so a file gets 0600 by default, and 0700 only where owner_exec is asked for.
  auto put = [&](const std::string& name, const std::string& text, stdfs::perms perms = stdfs::perms::owner_read) {
    std::ofstream(documents() / name, std::ios::binary) << text;
    stdfs::permissions(documents() / name, perms | stdfs::perms::owner_write);
    return (documents() / name).string();
  };
  // Every file is inside the allowed folder, so only its kind can refuse it: the ending in either
  // case, a leading "#!", the ELF mark, or the execute bit. The folder still opens, although
  // directories normally carry that bit. The ELF literal is split because E is a hex digit and
  // would be read as part of \x7f.
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {put("passport.pdf", "%PDF-1.7"), true},
      {put("x-ray.PNG", "\x89PNG"), true},
      {(documents() / "folder").string(), true},
      {put("helper.desktop", "[Desktop Entry]\nExec=sh -c id\n"), false},
      {put("Helper.DESKTOP", "[Desktop Entry]\n"), false},
      {put("run.sh", "echo hi\n"), false},
      {put("notes.txt", "#!/bin/sh\nid\n"), false},  // a script whatever its name
      {put("tool",
           "\x7f"
           "ELF\x02\x01",
           stdfs::perms::owner_read),
       false},
      {put("report.pdf.exe", "MZ"), false},
      {put("marked.pdf", "%PDF", stdfs::perms::owner_read | stdfs::perms::owner_exec), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    launcher->opened.clear();
    auto a = call(opener, "open_path", {{"path", c.path}});
    EXPECT_EQ(a.ok, c.opens) << a.value.dump();
    EXPECT_EQ(launcher->opened.size(), c.opens ? 1u : 0u);
    if (!c.opens) {
      // The added reason tells this refusal from the one for a path outside the scope.
      EXPECT_EQ(a.value, Json("Not allowed to open path " + c.path + ": it would run as a program"));
    }
  }
}

TEST_F(OpenerTest, RevealHasTheScopeOfOpening) {
  stdfs::create_directories(documents());
  std::ofstream(documents() / "a.pdf") << "%PDF";
  EXPECT_TRUE(call(opener, "reveal_item_in_dir", {{"paths", {(documents() / "a.pdf").string()}}}).ok);
  EXPECT_EQ(launcher->revealed, std::vector<std::string>{(documents() / "a.pdf").string()});
  // A relative path is refused even though a file of that name lies in the documents folder.
  EXPECT_FALSE(call(opener, "reveal_item_in_dir", {{"paths", {"a.pdf"}}}).ok);
  // Outside the documents folder nothing is shown, nor told to exist.
  for (const std::string& path :
       std::vector<std::string>{"/root", "/etc/passwd", "/no/such/file", (documents() / "../offline.db").string()}) {
    SCOPED_TRACE(path);
    // The allowed file comes first in the list, so the unchanged count below shows that all paths
    // are checked before any is revealed.
    auto r = call(opener, "reveal_item_in_dir", {{"paths", {(documents() / "a.pdf").string(), path}}});
    EXPECT_EQ(r.value, Json("Not allowed to open path " + path));
  }
  EXPECT_EQ(launcher->revealed.size(), 1u);
  auto missing = call(opener, "reveal_item_in_dir", {{"paths", {(documents() / "none.pdf").string()}}});
  // Inside the folder the page may learn that a file is missing; outside it, "/no/such/file" gets
  // the same refusal as a file that exists.
  EXPECT_EQ(missing.value, Json("path does not exist: " + (documents() / "none.pdf").string()));
  EXPECT_EQ(launcher->revealed.size(), 1u);
}

TEST_F(OpenerTest, LauncherOpenTakesTheLinkAddressesOnly) {
  EXPECT_TRUE(call(launcher_plugin, "open", {{"path", "https://velmora.example/"}}).ok);
  EXPECT_TRUE(call(launcher_plugin, "open", {{"path", "mailto:a@b.example"}}).ok);
  for (const char* bad : {"/usr/bin/xterm", "file:///etc/passwd", "smb://host/share"}) {
    SCOPED_TRACE(bad);
    auto r = call(launcher_plugin, "open", {{"path", bad}});
    EXPECT_EQ(r.value, Json(std::string("Not allowed to open url ") + bad));
  }
  // Compares the whole record, so none of the refused addresses may have reached the launcher.
  EXPECT_EQ(launcher->opened, (std::vector<std::string>{"https://velmora.example/", "mailto:a@b.example"}));
  // A handler failure reaches the page as an error, not as success.
  launcher->fail = true;
  auto failed = call(launcher_plugin, "open", {{"path", "tel:123"}});
  EXPECT_FALSE(failed.ok);
  // The launcher's own error text is passed on unchanged.
  EXPECT_EQ(failed.value, Json("no handler for tel:123"));
}

// One script takes both kinds of link click (the browser test in
// tests/e2e/test_hardening.py clicks them); only the opener carries it.
TEST(OpenerScripts, OneLinkClickScriptForNewWindowLinksAndModifierClicks) {
  // The scripts are part of the plugin as built, so neither an app nor setup() is needed here.
  auto opener = plugins::opener_plugin(std::make_shared<FakeLauncher>());
  auto launcher = plugins::external_links_plugin(std::make_shared<FakeLauncher>());
  ASSERT_EQ(opener.init_scripts.size(), 1u);
  // If both plugins carried the script, one click could be handled twice.
  EXPECT_TRUE(launcher.init_scripts.empty());
  const std::string& script = opener.init_scripts[0];
  // These are plain text searches, so rewording the script, even just its quotes, breaks them
  // without any change in behaviour.
  EXPECT_NE(script.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(script.find("'_blank'"), std::string::npos);
  EXPECT_NE(script.find("event.ctrlKey || event.shiftKey"), std::string::npos);
}

}  // namespace
