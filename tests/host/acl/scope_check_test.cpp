// Plugins' target checks against the generated scopes, on real folders.
#include "acl/scope_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "acl/access_check.hpp"
#include "acl/generated_grants.hpp"
#include "support.hpp"

namespace {
namespace fs = std::filesystem;
using shell::Json;

const shell::CallOrigin main_page{"main", "app://localhost", true};

shell::CommandScope command_scope(std::string_view key) {
  auto got = acl::check_access(acl::generated_grant_table(), main_page, key);
  EXPECT_TRUE(got.has_value()) << key;
  return got ? *got : shell::CommandScope{};
}

shell::CommandScope global(std::string_view plugin) { return acl::global_scope(acl::generated_grant_table(), plugin); }

// The user's folders under one temporary root, resolved the way the app resolves them.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& r = root_.path();
    env_.set("HOME", (r / "home").string());
    env_.set("XDG_DATA_HOME", (r / "data").string());
    env_.set("XDG_STATE_HOME", (r / "state").string());
    env_.set("XDG_CONFIG_HOME", (r / "config").string());
    env_.set("XDG_CACHE_HOME", (r / "cache").string());
    env_.set("XDG_DOWNLOAD_DIR", (r / "fetched").string());
    appdata_ = r / "data" / "com.ostrand.velmora";
    cache_ = r / "cache" / "com.ostrand.velmora";
    for (const auto& dir : {appdata_ / "webview", appdata_ / "horse-documents", cache_ / "webview",
                            r / "home" / "Downloads", r / "fetched", r / "elsewhere" / "shoot"})
      fs::create_directories(dir);
    for (const auto& file : {appdata_ / "webview" / "cookies.sqlite", appdata_ / "horse-documents" / "report.pdf",
                             r / "elsewhere" / "clip.mp4", r / "elsewhere" / "shoot" / "a.mp4"})
      std::ofstream(file) << "x";
    fs::create_directory_symlink(appdata_ / "webview", appdata_ / "shortcut");
  }

  acl_test::TempDir root_{"velmora-acl-scope"};
  acl_test::EnvGuard env_;
  fs::path appdata_, cache_;
  shell::PathResolver paths_{"com.ostrand.velmora"};
};

TEST_F(UserFolders, FileSystemReachesTheAppFoldersButNeverTheWebViewData) {
  const auto& r = root_.path();
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {appdata_ / "offline.db", true},
      {appdata_, true},
      {appdata_ / "videos" / "new" / "clip.mp4", true},
      {r / "state" / "com.ostrand.velmora" / "logs" / "app.log", true},
      {r / "config" / "com.ostrand.velmora" / "settings.json", true},
      // No catch-all over Downloads: only what the user picked or saved to there.
      {r / "home" / "Downloads" / "export.pdf", false},
      {r / "fetched" / "export.pdf", false},
      // The local data folder holds the host's keys: out of the page's reach.
      {r / "state" / "com.ostrand.velmora", false},
      {r / "state" / "com.ostrand.velmora" / "auth-tokens.key", false},
      {r / "state" / "com.ostrand.velmora" / "vaultkeep-salt.txt", false},
      {appdata_ / "webview-notes.txt", true},
      {appdata_ / "webview", false},
      {appdata_ / "webview" / "cookies.sqlite", false},
      {appdata_ / "videos" / ".." / "webview" / "cookies.sqlite", false},
      {appdata_ / "shortcut" / "cookies.sqlite", false},  // a link into the web view's folder
      {cache_ / "webview" / "blob", false},
      {appdata_ / ".." / "other-app" / "secrets", false},
      {r / "elsewhere" / "clip.mp4", false},  // "*/**" admits only what the user picked
      {"/etc/passwd", false},
      {"offline.db", false},
  };
  auto fs_global = global("fs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto got = acl::check_fs_path(c.path, command_scope("plugin:fs|read_file"), fs_global, paths_);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error(), "forbidden path: " + c.path.string());
    }
  }
}

TEST_F(UserFolders, PathsOutsideTheFoldersNeedTheUserToHavePickedThem) {
  const auto& r = root_.path();
  acl::UserPickedPaths picked;
  auto fs_global = global("fs");
  auto check = [&](const fs::path& p) { return acl::check_fs_path(p, {}, fs_global, paths_, &picked).has_value(); };

  EXPECT_FALSE(check(r / "elsewhere" / "clip.mp4"));
  picked.add_file(r / "elsewhere" / "clip.mp4");
  picked.add_folder(r / "elsewhere" / "shoot");
  picked.add_file(appdata_ / "webview" / "cookies.sqlite");
  picked.add_file("relative.mp4");  // not a place the dialog can answer; ignored

  EXPECT_TRUE(check(r / "elsewhere" / "clip.mp4"));
  EXPECT_TRUE(check(r / "elsewhere" / "shoot" / "../clip.mp4"));
  EXPECT_TRUE(check(r / "elsewhere" / "shoot"));
  EXPECT_TRUE(check(r / "elsewhere" / "shoot" / "a.mp4"));
  EXPECT_TRUE(check(r / "elsewhere" / "shoot" / "new" / "b.mp4"));
  EXPECT_FALSE(check(r / "elsewhere" / "clip.mp4.bak"));
  EXPECT_FALSE(check(r / "elsewhere" / "shoot-2" / "a.mp4"));
  EXPECT_FALSE(check(r / "elsewhere"));
  EXPECT_FALSE(check(appdata_ / "webview" / "cookies.sqlite"));  // picking does not lift a deny
  EXPECT_FALSE(check(fs::current_path() / "relative.mp4"));

  // Without catch-all entries a picked path gains nothing.
  shell::CommandScope narrow{{Json("$APPDATA/**")}, {}};
  EXPECT_FALSE(acl::check_fs_path(r / "elsewhere" / "clip.mp4", {}, narrow, paths_, &picked).has_value());
}

TEST_F(UserFolders, ADownloadsFolderThatIsTheHomeFolderGivesNothingUnpicked) {
  const auto& r = root_.path();
  // xdg-user-dirs names $HOME for a folder the user turned off.
  env_.set("XDG_DOWNLOAD_DIR", (r / "home").string());
  fs::create_directories(r / "home" / ".ssh");
  std::ofstream(r / "home" / ".ssh" / "id_rsa") << "key";
  acl::UserPickedPaths picked;
  shell::CommandScope wide{{Json("$DOWNLOAD/**"), Json("$HOME/**"), Json("$HOME/../**")}, {}};
  for (const auto& p : {r / "home" / ".ssh" / "id_rsa", r / "home" / ".bashrc", r / "elsewhere" / "clip.mp4"}) {
    SCOPED_TRACE(p.string());
    EXPECT_FALSE(acl::check_fs_path(p, {}, wide, paths_, &picked).has_value());
  }
  picked.add_file(r / "home" / "report.pdf");
  EXPECT_TRUE(acl::check_fs_path(r / "home" / "report.pdf", {}, wide, paths_, &picked).has_value());
  // The path plugin's downloads folder falls back to ~/Downloads then.
  EXPECT_EQ(*paths_.download_dir(), r / "home" / "Downloads");
}

TEST_F(UserFolders, MovingOrRemovingAFolderThatHoldsADeniedPathIsRefused) {
  const auto& r = root_.path();
  auto fs_global = global("fs");
  using acl::FsUse;
  const struct {
    fs::path path;
    FsUse use;
    bool allowed;
  } cases[] = {
      {appdata_ / "videos", FsUse::MoveOrRemove, true},
      {appdata_ / "horse-documents", FsUse::MoveOrRemove, true},
      {appdata_, FsUse::Access, true},
      {appdata_, FsUse::MoveOrRemove, false},  // holds the web view's data
      {cache_, FsUse::MoveOrRemove, false},    // holds the web view's cache
      {appdata_ / "webview", FsUse::MoveOrRemove, false},
      {r / "state" / "com.ostrand.velmora", FsUse::MoveOrRemove, false},
      {r / "state" / "com.ostrand.velmora" / "logs", FsUse::MoveOrRemove, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(acl::check_fs_path(c.path, {}, fs_global, paths_, nullptr, c.use).has_value(), c.allowed);
  }
  // A deny entry of the scope protects the folders above it the same way.
  shell::CommandScope command{{Json("$APPDATA/**")}, {Json{{"path", "$APPDATA/private/**"}}}};
  EXPECT_FALSE(acl::check_fs_path(appdata_ / "private", command, {}, paths_, nullptr, FsUse::MoveOrRemove));
  EXPECT_TRUE(acl::check_fs_path(appdata_ / "public", command, {}, paths_, nullptr, FsUse::MoveOrRemove));
}

TEST_F(UserFolders, DenyEntriesWinOverAllowEntriesOfEitherList) {
  shell::CommandScope command{{Json("$APPDATA/**")}, {Json{{"path", "$APPDATA/private/**"}}}};
  shell::CommandScope wide{{Json{{"path", "$APPDATA/private/**"}}}, {Json("$APPDATA/archive/*")}};
  EXPECT_TRUE(acl::check_fs_path(appdata_ / "public" / "a", command, wide, paths_).has_value());
  EXPECT_FALSE(acl::check_fs_path(appdata_ / "private" / "a", command, wide, paths_).has_value());
  EXPECT_FALSE(acl::check_fs_path(appdata_ / "archive" / "a", command, wide, paths_).has_value());
  EXPECT_TRUE(acl::check_fs_path(appdata_ / "archive" / "x" / "a", command, wide, paths_).has_value());
  // A deny entry that cannot be read refuses everything rather than nothing.
  shell::CommandScope broken{{}, {Json(42)}};
  EXPECT_FALSE(acl::check_fs_path(appdata_ / "public" / "a", command, broken, paths_).has_value());
}

TEST_F(UserFolders, OpenerOpensOnlyHorseDocumentsAndPlainLinks) {
  auto open_path = command_scope("plugin:opener|open_path");
  auto opener = global("opener");
  const struct {
    fs::path path;
    bool allowed;
  } paths[] = {
      {appdata_ / "horse-documents" / "report.pdf", true},
      {appdata_ / "horse-documents" / "2024" / "x-ray.png", true},
      {appdata_ / "horse-documents" / ".." / "offline.db", false},
      {appdata_ / "offline.db", false},
      {root_.path() / "elsewhere" / "clip.mp4", false},
      {"/usr/bin/sh", false},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path.string());
    auto got = acl::check_open_path(c.path, open_path, opener, paths_);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error(), "Not allowed to open path " + c.path.string());
    }
  }

  auto open_url = command_scope("plugin:opener|open_url");
  const struct {
    const char* url;
    bool allowed;
  } urls[] = {
      {"mailto:support@velmora.app", true},
      {"tel:+4712345678", true},
      {"http://example.com/a", true},
      {"HTTPS://Example.com/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"velmora://open", false},
      {"smb://server/share", false},
      {"https://exa mple.com/", false},
      {"mailto:a@velmora.app?subject=Hi&body=Text&cc=b@x.example&BCC=c@x.example", true},
      {"mailto:a@velmora.app?attach=/home/u/.ssh/id_rsa", false},
      {"mailto:a@velmora.app?subject=Hi&Attachment=file:///etc/passwd", false},
      {"mailto:a@velmora.app?subject=Hi&X-Header=1", false},
      // The browser must not be made to call services of this machine or the local network.
      {"http://127.0.0.1:8080/admin?delete=1", false},
      {"http://localhost:631/jobs", false},
      {"http://printer.localhost/", false},
      {"http://2130706433/", false},
      {"http://0x7f.1/", false},
      {"http://[::1]:9000/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://10.0.0.1/", false},
      {"http://172.20.1.1/", false},
      {"http://192.168.1.1/router", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://[fd00::1]/", false},
      {"http://0.0.0.0:7071/", false},
      {"http://172.32.0.1/", true},
      {"https://100.63.0.1/", true},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.url);
    auto got = acl::check_open_url(c.url, open_url, opener);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  // Only an entry that names the private origin itself admits it.
  shell::CommandScope named{{Json{{"url", "http://127.0.0.1:7080/*"}}}, {}};
  EXPECT_TRUE(acl::check_open_url("http://127.0.0.1:7080/faqs", named, opener).has_value());
  EXPECT_FALSE(acl::check_open_url("http://127.0.0.1:7081/faqs", named, opener).has_value());
  shell::CommandScope no_mail{{}, {Json{{"url", "mailto:*@evil.example"}}, Json{{"path", "/tmp/**"}}}};
  EXPECT_FALSE(acl::check_open_url("mailto:x@evil.example", no_mail, opener).has_value());
  EXPECT_TRUE(acl::check_open_url("mailto:x@good.example", no_mail, opener).has_value());
}

TEST(HttpScope, FetchReachesOnlyTheTenEndpoints) {
  const struct {
    const char* url;
    const char* sent;  // nullptr: refused
  } cases[] = {
      {"https://www.velmora.app/feeds/blog/index.json", "https://www.velmora.app/feeds/blog/index.json"},
      {"https://www.velmora.app/feeds/blog/2024/spring.json", "https://www.velmora.app/feeds/blog/2024/spring.json"},
      {"https://www.velmora.app/feeds/blog/index.xml", nullptr},
      {"https://www.velmora.app/feeds/blog/images/cover.png", nullptr},
      {"https://www.velmora.app/account", nullptr},
      {"https://www.velmora.app/feeds/blog/../../account.json", nullptr},
      {"https://www.velmora.app/feeds/blog/%2e%2e/%2E%2E/account.json", nullptr},
      {"http://www.velmora.app/feeds/blog/index.json", nullptr},
      // The test build's loopback stand-in for the website: its feeds only.
      {"http://127.0.0.1:7080/feeds/blog/en.json", "http://127.0.0.1:7080/feeds/blog/en.json"},
      {"http://127.0.0.1:7080/feeds/blog/images/a.webp", nullptr},
      {"http://127.0.0.1:7080/api/horses", nullptr},
      {"https://velmora-functions.azurewebsites.net/api/horses?page=2",
       "https://velmora-functions.azurewebsites.net/api/horses?page=2"},
      {"https://velmora-functions-dev.azurewebsites.net/api/x",
       "https://velmora-functions-dev.azurewebsites.net/api/x"},
      {"https://velmorastorage.blob.core.windows.net:443/videos/a.mp4",
       "https://velmorastorage.blob.core.windows.net/videos/a.mp4"},
      {"https://velmora-hub-dev.service.signalr.net/client/negotiate",
       "https://velmora-hub-dev.service.signalr.net/client/negotiate"},
      {"https://velmora-hub.service.signalr.net/client/negotiate", nullptr},
      {"HTTP://LOCALHOST:7071/api/./horses", "http://localhost:7071/api/horses"},
      {"http://127.0.0.1:10000/devstoreaccount1/v", "http://127.0.0.1:10000/devstoreaccount1/v"},
      {"https://oauth2.googleapis.com/token", "https://oauth2.googleapis.com/token"},
      {"https://appleid.apple.com/auth/token", "https://appleid.apple.com/auth/token"},
      {"http://localhost:7072/api", nullptr},
      {"https://localhost:7071/api", nullptr},
      {"http://127.0.0.1:7071/api", nullptr},
      {"https://velmora-functions.azurewebsites.net.evil.example/", nullptr},
      {"https://velmora-functions.azurewebsites.net@evil.example/", nullptr},
      {"https://evil.example/?u=https://velmora-functions.azurewebsites.net/", nullptr},
      {"https://velmora-functions.azurewebsites.net\\@evil.example/", nullptr},
      {"https://example.com/", nullptr},
      {"not a url", nullptr},
  };
  for (const char* key : {"plugin:http|fetch", "plugin:http|fetch_send"}) {
    auto scope = command_scope(key);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + " " + c.url);
      auto got = acl::check_http_url(c.url, scope, global("http"));
      if (c.sent) {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.sent);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), std::string("url not allowed on the configured scope: ") + c.url);
      }
    }
  }
}

TEST(HttpScope, DenyPatternsWinAndUnreadableOnesRefuse) {
  shell::CommandScope scope{{Json("https://example.com/**")}, {Json("https://example.com/admin/*")}};
  EXPECT_TRUE(acl::check_http_url("https://example.com/public", scope, {}).has_value());
  EXPECT_FALSE(acl::check_http_url("https://example.com/admin/users", scope, {}).has_value());
  EXPECT_FALSE(acl::check_http_url("https://example.com/public/../admin/users", scope, {}).has_value());
  shell::CommandScope global_deny{{}, {Json("https://example.com/public/secret")}};
  EXPECT_FALSE(acl::check_http_url("https://example.com/public/secret", scope, global_deny).has_value());
  shell::CommandScope unreadable{{}, {Json("https://example.com/:name")}};
  EXPECT_FALSE(acl::check_http_url("https://example.com/public", scope, unreadable).has_value());
  EXPECT_FALSE(acl::check_http_url("https://example.com/public", {}, {}).has_value());
}

}  // namespace
