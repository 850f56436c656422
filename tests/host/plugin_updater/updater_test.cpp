/*
 * Exercises signature checks, version ordering and the updater plugin against real minisign keys
 * and a loopback HTTP server. The base fixture makes two key pairs and an ELF-like package; the
 * derived one serves a manifest and that package, and sets the plugin up with the first public
 * key. A plugin test usually calls `check`, takes the `rid` from its answer and hands it to
 * `download_and_install`, which replaces the file named by APPIMAGE. The server's handlers read
 * the fixture's fields when a request arrives, so a test shapes the next reply by changing a field
 * between calls. Where minisign cannot be run, the tests on these fixtures are skipped, while the
 * version comparison still runs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "auth_http/reply_limits.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/release.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "shell/base64.hpp"

namespace {

using plugin_test::Json;
namespace fs = std::filesystem;
namespace up = plugins::updater;

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a failed comparison in the test that reads it.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string base64(const std::string& text) { return shell::base64_encode(text); }

// The span only borrows the string's storage, so the string has to outlive every use of the
// result.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys and signatures made by Debian's minisign in a temporary folder.
class Minisign {
 public:
  explicit Minisign(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  // The shell's exit status is zero only if the command was found and ran well, so this covers
  // both a missing and a broken install.
  static bool available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

  // The public key file's text.
  std::string make_key(const std::string& name) {
    // `-W` makes a key without a password. That matters because `run` gives the command no input,
    // so a password prompt could not be answered. `-f` lets a key of the same name be overwritten.
    run(fmt::format("minisign -G -W -f -p '{0}/{1}.pub' -s '{0}/{1}.key'", dir_.string(), name));
    return read_text(dir_ / (name + ".pub"));
  }

  // The signature file's text; `legacy` signs the file itself rather than its hash.
  std::string sign(const std::string& key, const std::string& content, bool legacy = false) {
    // Each call reuses the same `package` and `package.sig` files, so the signature is returned as
    // text and earlier results stay valid after the next call.
    auto file = dir_ / "package";
    write_text(file, content);
    run(fmt::format("minisign -S {} -s '{}/{}.key' -m '{}' -x '{}.sig'", legacy ? "-l" : "", dir_.string(), key,
                    file.string(), file.string()));
    return read_text(file.string() + ".sig");
  }

 private:
  static void run(const std::string& command) {
    // ASSERT_EQ can only leave a function that returns void, and it leaves just this one. After a
    // failed command the caller still goes on to read its output file, with the failure already
    // recorded.
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }
  fs::path dir_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  plugin_test::TempHome home;
  std::optional<Minisign> minisign;
  std::string pub;        // public key file text
  std::string other_pub;  // a second key
  // The explicit length takes the four bytes 0x7f, E, L, F. The literal is split because E is a
  // hex digit and would otherwise be read as part of the `\x7f` escape. With the filler the
  // package is 4 + 307200 = 307204 bytes.
  const std::string package = std::string(
                                  "\x7f"
                                  "ELF",
                                  4) +
                              std::string(300 * 1024, 'n');

  void SetUp() override {
    // The skip returns from this SetUp alone, so a derived fixture has to ask IsSkipped() before
    // it uses `minisign` or the keys.
    if (!Minisign::available()) GTEST_SKIP() << "Debian's minisign is not installed";
    minisign.emplace(home.root() / "keys");
    pub = minisign->make_key("release");
    other_pub = minisign->make_key("other");
  }
};

TEST_F(UpdaterTest, AcceptsOnlyPackagesSignedByTheConfiguredKey) {
  const std::string good = minisign->sign("release", package);
  const std::string legacy = minisign->sign("release", package, true);
  const std::string by_other = minisign->sign("other", package);
  std::string altered_comment = good;
  // The search text is 18 characters long, so the "x" lands on the first character of the comment
  // itself. The leading newline keeps the search from matching inside "untrusted comment: " on the
  // first line. The package's own signature is untouched, so only the check on the comment can
  // fail.
  altered_comment.insert(altered_comment.find("\ntrusted comment: ") + 18, "x");
  std::string altered_package = package;
  // Index 1000 lies in the filler, so the ELF mark and the length stay the same and one changed
  // byte alone must break the signature.
  altered_package[1000] = 'X';

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string key;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"prehashed signature", package, good, pub, nullptr},
      {"signature and key in Base64", package, base64(good), base64(pub), nullptr},
      {"legacy signature", package, legacy, pub, nullptr},
      {"altered package", altered_package, good, pub, "the update signature does not match the package"},
      {"wrong key", package, good, other_pub, "the update was signed with a different key"},
      {"another key's signature", package, by_other, pub, "the update was signed with a different key"},
      {"missing signature", package, "", pub, "the update has no signature"},
      {"not a signature", package, "hello", pub, "the update signature is not a minisign signature"},
      {"altered trusted comment", package, altered_comment, pub,
       "the trusted comment of the update signature is not signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = up::parse_public_key(c.key);
    // Each key in the table is well formed, even the wrong one, so a refusal has to come from
    // verify_signature and not from parsing.
    ASSERT_TRUE(key) << key.error();
    auto r = up::verify_signature(bytes(c.data), c.signature, *key);
    if (c.error == nullptr)
      EXPECT_TRUE(r) << r.error();
    else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The first line has the right shape for a key file, so it is the second line, which is no
  // Base64, that must make parsing fail.
  EXPECT_FALSE(up::parse_public_key("untrusted comment: x\nnot base64!"));
}

TEST(UpdaterVersions, CompareNumericallyWithPreReleasesFirst) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The result is exactly -1, 0 or 1. 1.4.10 beats 1.4.9 because 10 > 9 as numbers, though it
  // sorts lower as text, and beta.2 comes before beta.10 for the same reason. A word such as alpha
  // ranks above a bare number in a pre-release, a leading v is accepted, and build data after the
  // plus sign does not count.
  const Case cases[] = {{"1.4.2", "1.4.2", 0},         {"1.5.0", "1.4.2", 1},
                        {"1.4.10", "1.4.9", 1},        {"v2.0.0", "1.99.99", 1},
                        {"1.5.0-beta.1", "1.5.0", -1}, {"1.5.0-beta.2", "1.5.0-beta.10", -1},
                        {"1.5.0-alpha", "1.5.0-1", 1}, {"1.4.2+build.7", "1.4.2", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
    auto r = up::compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.order);
  }
  // The strict rules of Semantic Versioning, as for the app's own version: no leading zeros.
  for (const char* bad : {"1.4", "1.4.x", "", "1.4.2-", "1..2", "01.4.2", "1.04.2", "1.4.2-01", "1.4.2+", " 1.4.2"})
    EXPECT_FALSE(up::compare_versions(bad, "1.0.0")) << bad;
}

// A release server on 127.0.0.1 and an app whose updater points at it.
class UpdaterPluginTest : public UpdaterTest {
 protected:
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Starts as a copy of `package`. Tests alter this copy, while the signature in the manifest
  // still belongs to the original.
  std::string served_package;
  Json manifest;
  std::optional<std::string> manifest_text;  // served in place of `manifest` when set
  std::atomic<int> package_hits{0};
  std::mutex seen_mutex;
  std::vector<httplib::Headers> manifest_requests;  // the headers of each manifest request
  fs::path appimage;
  shell::Plugin plugin = plugins::updater_plugin();
  std::optional<shell::AppHandle> app;

  void SetUp() override {
    UpdaterTest::SetUp();
    // Without this the skipped base SetUp would be followed by a use of the empty `minisign`.
    // TearDown still runs after a skip, which is why it checks whether the thread was ever
    // started.
    if (IsSkipped()) return;
    served_package = package;
    server.Get("/updates/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(seen_mutex);
        manifest_requests.push_back(req.headers);
      }
      res.set_content(manifest_text ? *manifest_text : manifest.dump(), "application/json");
    });
    server.Get("/pkg/Velmora.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      ++package_hits;
      res.set_content(served_package, "application/octet-stream");
    });
    // Binding comes first, so the port is known before the manifest and the settings are built
    // from url(). listen_after_bind blocks until the server stops and therefore needs its own
    // thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // This default describes a good release: newer than the app's 1.4.2, with an entry for this
    // platform and a signature that matches the served package. Each test starts here and changes
    // only what it is about.
    manifest = {
        {"version", "1.5.0"},
        {"notes", "Faster uploads"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", url("/pkg/Velmora.AppImage")}, {"signature", base64(minisign->sign("release", package))}}}}}};
    app = plugin_test::make_app(
        {{"updater", {{"active", true}, {"endpoints", {url("/updates/latest.json")}}, {"pubkey", base64(pub)}}}});
    app->core()->context.version = "1.4.2";
    ASSERT_TRUE(plugin.setup(*app));

    // The program gets a folder of its own, so a test can count the entries there and notice a
    // leftover temporary file.
    appimage = home.root() / "apps" / "Velmora.AppImage";
    fs::create_directories(appimage.parent_path());
    write_text(appimage, "old program");
    setenv("APPIMAGE", appimage.c_str(), 1);
  }

  void TearDown() override {
    // The environment belongs to the whole process, so the variable has to go or a later test
    // would see a path into a deleted folder.
    unsetenv("APPIMAGE");
    // Stopping has to come before the join, because the thread does not return from
    // listen_after_bind until the server stops.
    server.stop();
    if (thread.joinable()) thread.join();
  }

  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
  plugin_test::Answer call(const std::string& cmd, Json args = Json::object()) {
    return plugin_test::call(*app, plugin, cmd, std::move(args));
  }
};

TEST_F(UpdaterPluginTest, ChecksDownloadsVerifiesAndInstalls) {
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["version"], "1.5.0");
  EXPECT_EQ(checked.value["currentVersion"], "1.4.2");
  EXPECT_EQ(checked.value["body"], "Faster uploads");
  EXPECT_EQ(checked.value["date"], "2026-12-01T10:00:00Z");

  // The `rid` ties this call to the release that `check` found; the page passes neither an address
  // nor a signature.
  auto installed = call("download_and_install", {{"rid", checked.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(read_text(appimage), package);
  struct stat st {};
  ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
  // The mask keeps just the permission bits. The old file was written with default permissions, so
  // the execute bits must come from the install.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(appimage.parent_path()), fs::directory_iterator()), 1);
}

// The page's headers for the release server go out as given; one that would
// smuggle in a further header line is refused before anything is sent.
TEST_F(UpdaterPluginTest, PageHeadersReachTheServerButCannotAddHeaderLines) {
  auto checked = call("check", {{"headers", {{"X-Channel", "beta"}}}});
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  // This assertion stops the test on a wrong count, so the index in the next line is in range.
  ASSERT_EQ(manifest_requests.size(), 1u);
  EXPECT_EQ(manifest_requests[0].find("X-Channel")->second, "beta");
  // The three cases cover CR LF in a value, CR LF in a name, and a bare LF, which has to be
  // refused as well.
  const Json smuggling[] = {Json{{"X-Channel", "beta\r\nX-Injected: 1"}}, Json{{"X-Injected: 1\r\nX-Channel", "beta"}},
                            Json{{"X-Channel", "beta\nX-Injected: 1"}}};
  for (const auto& headers : smuggling) {
    SCOPED_TRACE(headers.dump());
    auto refused = call("check", {{"headers", headers}});
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.value.get<std::string>().find(": invalid HTTP header"), std::string::npos)
        << refused.value.dump();
  }
  // The count is still the one from the accepted check, which shows that the refused calls sent no
  // request.
  EXPECT_EQ(manifest_requests.size(), 1u);
}

TEST_F(UpdaterPluginTest, RefusedPackagesLeaveNothingInstalled) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"altered package", [this] { served_package[5000] ^= 1; }, "the update signature does not match the package"},
      {"signed by another key",
       [this] { manifest["platforms"]["linux-x86_64"]["signature"] = base64(minisign->sign("other", package)); },
       "the update was signed with a different key"},
      {"missing signature", [this] { manifest["platforms"]["linux-x86_64"].erase("signature"); },
       "the update has no signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Package and signature are restored before each case. Otherwise the flipped byte or the
    // erased signature of one case would carry over and hide the error the next one expects.
    served_package = package;
    manifest["platforms"]["linux-x86_64"]["signature"] = base64(minisign->sign("release", package));
    c.spoil();
    // The check succeeds even for a manifest without a signature; the signature is judged when the
    // package is downloaded.
    auto checked = call("check");
    ASSERT_TRUE(checked.ok) << checked.value.dump();
    auto installed = call("download_and_install", {{"rid", checked.value["rid"]}});
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.value, c.error);
    EXPECT_EQ(read_text(appimage), "old program");
    // A refused download must not be kept under its `rid`, or a separate `install` could still put
    // it in place.
    auto again = call("install", {{"rid", checked.value["rid"]}});
    EXPECT_EQ(again.value, "the update has not been downloaded");
  }
  EXPECT_EQ(read_text(appimage), "old program");
}

TEST_F(UpdaterPluginTest, AnswersNullWithoutANewerRelease) {
  for (const char* version : {"1.4.2", "1.4.1", "1.5.0-rc.1"}) {
    SCOPED_TRACE(version);
    // 1.5.0-rc.1 is newer than 1.4.2 and would count as an update, so this case raises the running
    // version to 1.5.0, which the candidate precedes.
    if (std::string(version) == "1.5.0-rc.1") app->core()->context.version = "1.5.0";
    manifest["version"] = version;
    auto checked = call("check");
    ASSERT_TRUE(checked.ok) << checked.value.dump();
    EXPECT_TRUE(checked.value.is_null());
  }
  // A newer release that lacks this platform is an error with a reason, unlike the null answer for
  // no newer release.
  manifest["version"] = "9.0.0";
  manifest["platforms"].erase("linux-x86_64");
  EXPECT_EQ(call("check").value, "the release manifest has no entry for linux-x86_64");
  EXPECT_EQ(package_hits, 0);
}

// A hostile or broken release server (a manifest 200,000 levels deep, or no
// JSON at all) fails the check with its reason; the app goes on
// and the next check reads a good manifest.
TEST_F(UpdaterPluginTest, ManifestsTooDeepOrTooLargeFailTheCheck) {
  const std::string at = fmt::format("the release manifest at {} is not JSON: ", url("/updates/latest.json"));
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"200,000 levels", std::string(200'000, '[') + std::string(200'000, ']'),
       at + "JSON nested deeper than 128 levels"},
      {"a version under 200,000 levels",
       R"({"version":"9.0.0","notes":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       at + "JSON nested deeper than 128 levels"},
      {"no JSON", "<html>", at + "invalid JSON at byte 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest_text = c.text;
    auto checked = call("check");
    ASSERT_FALSE(checked.ok);
    // Only the start is compared, since the parser's own detail may follow. The failure text is
    // cut to 300 characters in case the message is very long.
    EXPECT_TRUE(checked.value.get<std::string>().starts_with(c.error))
        << checked.value.get<std::string>().substr(0, 300);
  }
  manifest_text.reset();
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value.dump();
  EXPECT_EQ(checked.value["version"], "1.5.0");
}

TEST_F(UpdaterPluginTest, ReportsDownloadProgress) {
  std::vector<Json> events;
  auto got = up::download_verified(url("/pkg/Velmora.AppImage"), minisign->sign("release", package), pub,
                                   [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(got) << got.error();
  // The least possible sequence is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::size_t total = 0;
  // The loop leaves out the first and last events. How the download is split into chunks is not
  // fixed, so only their sum has to match the package size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterPluginTest, RefusesToReplaceAPackageManagerInstall) {
  // This overrides the path from SetUp. The check still works for such an install, and the refusal
  // comes only when the update is to be put in place.
  setenv("APPIMAGE", "/usr/bin/velmora", 1);
  auto checked = call("check");
  ASSERT_TRUE(checked.ok);
  auto installed = call("download_and_install", {{"rid", checked.value["rid"]}});
  ASSERT_FALSE(installed.ok);
  EXPECT_TRUE(installed.value.get<std::string>().starts_with(
      "installing updates is not supported for a package-manager install"))
      << installed.value.dump();
}

}  // namespace

namespace {

// A manifest larger than any release needs is refused at its cap, not held.
TEST_F(UpdaterPluginTest, AnOversizedManifestIsRefusedAtItsCap) {
  // The notes alone fill the whole limit, so the JSON around them pushes the reply over it. The
  // expected message spells out 1048576, so it has to change along with the constant.
  manifest["notes"] = std::string(auth_http::kUpdateManifestLimit, 'n');
  auto checked = call("check");
  EXPECT_FALSE(checked.ok);
  EXPECT_EQ(checked.value, fmt::format("failed to reach {}: the reply is larger than the 1048576 bytes allowed",
                                       url("/updates/latest.json")));
  EXPECT_EQ(package_hits, 0);
}

}  // namespace
