/*
 * Exercises the helpers between page content and the host: script literals, channel ids, glob
 * matching, asset responses, navigation verdicts and percent decoding. Many of the tests run a
 * table of inputs through a single function. The AssetFiles fixture instead builds real files and
 * a context with allow and deny globs, and its get() sends a path through serve_asset_request,
 * where scope, links, file kind and range are judged together. Its tests adjust the context or the
 * disk first and then call get(); googletest makes a new fixture for each test, so such changes do
 * not carry over.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "host/support/env_guard.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/channel.hpp"
#include "shell/navigation.hpp"
#include "shell/scope.hpp"
#include "shell/webview.hpp"

namespace {
namespace fs = std::filesystem;

TEST(ScriptLiteral, EscapesEverythingThatCouldEndOrBreakAScript) {
  // An HTML parser ends an inline script at </script> even inside a string, so the angle brackets
  // must be escaped. U+2028 counted as a line end in older JavaScript and would break the literal
  // there.
  auto text = shell::json_to_script_literal(shell::Json("</script>\u2028é&"));
  EXPECT_EQ(text, "\"\\u003c/script\\u003e\\u2028\\u00e9\\u0026\"");
  // The unsigned type matters: where char is signed, a byte above 0x7F is negative and would pass
  // this check.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
}

TEST(Channel, ReadsTheChannelObjectOnly) {
  EXPECT_EQ(shell::Channel::id_from_json(shell::Json{{"__velmoraChannel", 12}}), 12u);
  // Nothing is converted: the text "12", a number under another key and a bare number all yield no
  // id.
  EXPECT_FALSE(shell::Channel::id_from_json(shell::Json{{"__velmoraChannel", "12"}}));
  EXPECT_FALSE(shell::Channel::id_from_json(shell::Json{{"id", 12}}));
  EXPECT_FALSE(shell::Channel::id_from_json(shell::Json(12)));
}

TEST(Glob, ComponentsAndCrossings) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/data/**", "/data/a/b/c.mp4", true},
      {"/data/**", "/data", false},
      {"/data/*", "/data/a.mp4", true},
      {"/data/*", "/data/a/b.mp4", false},
      {"/data/**/*.mp4", "/data/x/y/v.mp4", true},
      {"/data/**/*.mp4", "/data/v.mp4", true},
      {"/data/**/*.mp4", "/data/v.mov", false},
      {"/data/?.txt", "/data/a.txt", true},
      {"/data/?.txt", "/data/ab.txt", false},
      {"/Data/**", "/data/a", false},
      {"/data/**", "/data/", true},
      {"**", "/any/thing", true},
      {"*/**", "/home/u/v.mp4", true},
      {"/data/*/x", "/data//x", true},
      {"/data/?", "/data//", false},
      {"/a/**/b/**/c", "/a/b/c", true},
      {"/a/**/b/**/c", "/a/x/b/y/z/c", true},
      {"/a/**/b/**/c", "/a/x/c", false},
      {"/a/***", "/a/b/c", true},
      {"", "", true},
      {"", "/", false},
      // "**/" matches no folder only where it stands, not after eating some.
      {"**//*", "/a/b", false},
      {"**//*", "//b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(shell::glob_match(c.pattern, c.path), c.match);
  }
}

// Many stars against a long name that almost matches: a backtracking matcher
// takes seconds (or years) here; this one steps once per character.
TEST(Glob, ManyStarsStayFast) {
  const std::string text(60, 'a');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(shell::glob_match("*a*a*a*a*a*a*b", text));
  // The slash in the middle gives the double stars a folder boundary to cross as well.
  EXPECT_FALSE(shell::glob_match("**a**a**a**a**a**a**b", text + "/" + text));
  // The same shape with an ending that fits, so a matcher cannot pass by giving up early on
  // patterns with many stars.
  EXPECT_TRUE(shell::glob_match("*a*a*a*a*a*a*a", text));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

class AssetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    root = fs::temp_directory_path() / ("velmora-asset-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "allowed" / "deep");
    fs::create_directories(root / "allowed" / "secret");
    fs::create_directories(root / "outside");
    std::vector<std::uint8_t> bytes(1000);
    // The values wrap at 256, so the byte at offset i is i modulo 256; offset 990 holds 222. The
    // range test relies on this to tell which part of the file came back.
    std::iota(bytes.begin(), bytes.end(), 0);
    std::ofstream(root / "allowed" / "deep" / "clip.mp4", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::ofstream(root / "allowed" / "secret" / "key.txt") << "k";
    std::ofstream(root / "outside" / "other.txt") << "o";
    context.asset_scope_allow = {(root / "allowed").string() + "/**"};
    // This folder lies inside the allowed tree, so key.txt is refused only if deny wins over
    // allow.
    context.asset_scope_deny = {(root / "allowed" / "secret").string() + "/**"};
  }
  void TearDown() override { fs::remove_all(root); }

  shell::AssetResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt) {
    // The page encodes the whole path as one component, as convertFileSrc does.
    std::string encoded = "/";
    // /tmp/x becomes /%2Ftmp%2Fx. Only slashes are escaped, so a percent sign in the path would be
    // read as the start of an escape; tests that need other escapes call serve_asset_request
    // themselves.
    for (char c : p.string()) {
      if (c == '/')
        encoded += "%2F";
      else
        encoded += c;
    }
    return shell::serve_asset_request(context, paths, encoded, range);
  }

  fs::path root;
  shell::Context context;
  // The identifier is the last part of the app folders, which is why the secrets test builds its
  // paths with "id".
  shell::PathResolver paths{"id"};
};

TEST_F(AssetFiles, RangeRequestsAnswerPartialContent) {
  auto file = root / "allowed" / "deep" / "clip.mp4";
  // Positions count from 0 to 999. bytes=-10 means the last ten, 1000 - 10 = 990 up to 999, and an
  // end past the file is cut to 999. Numbers too long for 64 bits must not wrap: as an end they
  // are cut to 999, as a suffix they cover the whole file, and as a start they lie past it and
  // give 416. A suffix of zero bytes selects nothing, so it gives 416 too.
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t first, length;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      // As RFC 9110 reads a header: the first satisfiable range of a list.
      {"bytes=2000-,0-1", 206, "bytes 0-1/1000", 0, 2},
      {"bytes=, ,5-6,", 206, "bytes 5-6/1000", 5, 2},
      {"BYTES=3-4", 206, "bytes 3-4/1000", 3, 2},
      {"bytes=0-99999999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-99999999999999999999999", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=99999999999999999999999-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=2000-3000,5000-", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = get(file, c.range);
    EXPECT_EQ(r.response.status, c.status);
    // Stays empty when the header is missing, so a missing header fails the comparison below.
    std::string content_range;
    for (auto& [k, v] : r.response.headers)
      if (k == "Content-Range") content_range = v;
    EXPECT_EQ(content_range, c.content_range);
    // Guards the indexing in the next line, and for the 416 rows it also demands an empty body.
    ASSERT_EQ(r.response.body.size(), c.length);
    for (std::size_t i = 0; i < c.length; ++i) ASSERT_EQ(r.response.body[i], static_cast<std::uint8_t>(c.first + i));
  }
  // A header that does not parse, or of another unit, is ignored: the whole file.
  for (const char* ignored : {"bytes=50-10", "bytes=0-1,x", "bytes=a-b", "bytes=5", "items=0-1", "bytes=", "0-1"}) {
    SCOPED_TRACE(ignored);
    // A reversed range such as 50-10 makes the header invalid, not unsatisfiable, so the answer is
    // 200 and not 416. One bad element, as in 0-1,x, spoils the whole list.
    auto r = get(file, ignored);
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.stream_length, 1000u);
  }
  auto whole = get(file);
  EXPECT_EQ(whole.response.status, 200);
  EXPECT_EQ(whole.stream_length, 1000u);
  EXPECT_EQ(whole.response.content_type, "video/mp4");
}

TEST_F(AssetFiles, ScopeRefusesOutsideDeniedAndEscapingPaths) {
  EXPECT_EQ(get(root / "allowed" / "deep" / "clip.mp4").response.status, 200);
  EXPECT_EQ(get(root / "outside" / "other.txt").response.status, 403);
  EXPECT_EQ(get(root / "allowed" / "secret" / "key.txt").response.status, 403);
  // ".." must not climb out of the scope.
  EXPECT_EQ(get(root / "allowed" / ".." / "outside" / "other.txt").response.status, 403);
  // Within the scope a missing file is reported as 404, while the refusals around it are 403.
  EXPECT_EQ(get(root / "allowed" / "missing.mp4").response.status, 404);
  // A symlink inside the scope that points outside is judged by its target.
  fs::create_symlink(root / "outside" / "other.txt", root / "allowed" / "link.txt");
  EXPECT_EQ(get(root / "allowed" / "link.txt").response.status, 403);
  // Sent directly because get() puts a slash in front of every path.
  EXPECT_EQ(shell::serve_asset_request(context, paths, "relative/path", std::nullopt).response.status, 403);
}

TEST_F(AssetFiles, CatchAllAdmitsOnlyPickedFilesAndNeverTheHostsSecrets) {
  // Added to the fixture's list, so the allowed folder stays open. This pattern matches any
  // absolute path, yet it counts only for files that user_picked confirms.
  context.asset_scope_allow.push_back("*/**");
  context.asset_never = {(root / "allowed" / "deep" / "clip.mp4").string()};
  std::ofstream(root / "outside" / "picked.txt") << "p";
  // Without picks the catch-all entry admits nothing.
  EXPECT_EQ(get(root / "outside" / "picked.txt").response.status, 403);
  context.user_picked = [&](const fs::path& p) { return p == root / "outside" / "picked.txt"; };
  EXPECT_EQ(get(root / "outside" / "picked.txt").response.status, 200);
  // A neighbour of the picked file: a pick opens that one file, not its folder.
  EXPECT_EQ(get(root / "outside" / "other.txt").response.status, 403);
  // A file the host never serves stays refused although its folder is in the scope.
  EXPECT_EQ(get(root / "allowed" / "deep" / "clip.mp4").response.status, 403);
  // Nor through a link to it.
  fs::create_symlink(root / "allowed" / "deep" / "clip.mp4", root / "allowed" / "alias.mp4");
  // The name alias.mp4 is not listed in asset_never, so the refusal has to come from the link's
  // target.
  EXPECT_EQ(get(root / "allowed" / "alias.mp4").response.status, 403);
}

// The host's own files are never served, whatever the scope admits: the
// token file and its key, the secret store's salt, the HTTP plugin's cookie
// jar and the web view's data, under their names or through a link.
TEST_F(AssetFiles, TheHostsSecretsAreNeverServed) {
  test_support::EnvGuard env;
  // The fixture's resolver already exists here. These settings reach it because it looks up the
  // folders when asked, not when it is built.
  env.set("XDG_DATA_HOME", (root / "data").string());
  env.set("XDG_STATE_HOME", (root / "state").string());
  env.set("XDG_CACHE_HOME", (root / "cache").string());
  const auto data = root / "data" / "id";
  const auto local = root / "state" / "id";
  for (const auto& d : {data / "webview", local, root / "cache" / "id" / "webview"}) fs::create_directories(d);
  const fs::path secrets[] = {data / "http-cookies.txt",
                              data / "auth-tokens.json",
                              data / "auth-tokens.hold",
                              data / "webview" / "cookies.sqlite",
                              local / "auth-tokens.key",
                              local / "vaultkeep-salt.txt",
                              root / "cache" / "id" / "webview" / "blob"};
  for (const auto& f : secrets) std::ofstream(f) << "secret";
  std::ofstream(data / "clip.mp4") << "video";
  fs::create_symlink(data / "http-cookies.txt", data / "jar.mp4");
  // These entries replace the fixture's list and admit the three app folders whole, and the deny
  // list is emptied below. The test adds nothing to asset_never either, so the 403 answers have to
  // come from the host's own rule.
  context.asset_scope_allow = {"$APPDATA/**", "$APPLOCALDATA/**", "$APPCACHE/**"};
  context.asset_scope_deny.clear();
  // A plain file beside the secrets is served, which shows that the refusals concern those files
  // and not the whole folder.
  EXPECT_EQ(get(data / "clip.mp4").response.status, 200);
  for (const auto& f : secrets) {
    SCOPED_TRACE(f.string());
    EXPECT_EQ(get(f).response.status, 403);
  }
  EXPECT_EQ(get(data / "jar.mp4").response.status, 403);
  // The text of this path starts in the webview folder and reaches the cookie file only once the
  // .. is resolved.
  EXPECT_EQ(get(data / "webview" / ".." / "http-cookies.txt").response.status, 403);
}

TEST_F(AssetFiles, OnlyShortPathsToRegularFiles) {
  // Opening a pipe for reading normally blocks until something writes to it, so the file kind has
  // to be checked without such an open, or the request would hang.
  ASSERT_EQ(::mkfifo((root / "allowed" / "pipe.mp4").c_str(), 0600), 0);
  EXPECT_EQ(get(root / "allowed" / "pipe.mp4").response.status, 404);
  auto answer = get(root / "allowed" / std::string(64 * 1024, 'a'));
  EXPECT_EQ(answer.response.status, 400);
  // A short body shows that the error does not repeat the 64 KiB name it was given.
  EXPECT_LT(answer.response.body.size(), 100u);
}

TEST_F(AssetFiles, ControlCharactersInThePathAreRefused) {
  // In the first path a C file call would stop at the zero byte and open /etc/passwd, although the
  // name seems to end in .mp4. The others carry a line feed and a delete character.
  for (const char* encoded : {"/%2Fetc%2Fpasswd%00.mp4", "/allowed%0A/x", "/a%7Fb"}) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(shell::serve_asset_request(context, paths, encoded, std::nullopt).response.status, 400);
  }
}

TEST(Navigation, TheWindowStaysOnTheAppAndLinksLeaveThroughTheSystem) {
  using shell::Navigation;
  using shell::NavigationKind;
  // Address and kind decide together. An https address leaves through the system as a Link or
  // NewWindow but is refused as a Load, and the app's own address is allowed as a Load or Link but
  // refused as a NewWindow.
  struct Case {
    const char* uri;
    NavigationKind kind;
    Navigation verdict;
  } cases[] = {
      {"app://localhost/", NavigationKind::Load, Navigation::Allow},
      {"app://localhost/horses?id=1", NavigationKind::Link, Navigation::Allow},
      {"app://localhost", NavigationKind::Load, Navigation::Allow},
      {"app://localhost.evil.example/", NavigationKind::Load, Navigation::Refuse},
      {"app://localhost@evil.example/", NavigationKind::Load, Navigation::Refuse},
      {"app://localhost:8080/", NavigationKind::Load, Navigation::Refuse},
      {"app://localhost/x", NavigationKind::NewWindow, Navigation::Refuse},
      {"about:blank", NavigationKind::Load, Navigation::Allow},
      {"blob:app://localhost/5e1a", NavigationKind::Load, Navigation::Allow},
      {"blob:http://evil.example/5e1a", NavigationKind::Load, Navigation::Refuse},
      {"http://127.0.0.1:9/page", NavigationKind::Link, Navigation::OpenOutside},
      {"https://velmora.example/", NavigationKind::NewWindow, Navigation::OpenOutside},
      {"mailto:vet@example.test", NavigationKind::Link, Navigation::OpenOutside},
      {"tel:+4712345678", NavigationKind::Link, Navigation::OpenOutside},
      {"https://velmora.example/", NavigationKind::Load, Navigation::Refuse},
      {"file:///etc/passwd", NavigationKind::Link, Navigation::Refuse},
      {"data:text/html,<p>x", NavigationKind::Load, Navigation::Refuse},
      {"javascript:alert(1)", NavigationKind::Link, Navigation::Refuse},
      {"asset://localhost/%2Fetc%2Fpasswd", NavigationKind::Load, Navigation::Refuse},
      {"ipc://localhost/clear_auth_tokens", NavigationKind::Link, Navigation::Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(shell::navigation_policy(c.uri, c.kind), c.verdict);
  }
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  EXPECT_EQ(shell::percent_decode("%2Fa%20b"), "/a b");
  // A plus sign stays as it is; turning it into a space belongs to form encoding, not to paths.
  EXPECT_EQ(shell::percent_decode("plain+text"), "plain+text");
  EXPECT_EQ(shell::percent_decode("%c3%A9"), "é");
  // The first three are cut short or not hexadecimal. The last is well formed but decodes to a
  // zero byte, which is refused as well.
  for (const char* bad : {"100%", "%zz", "%4", "a%00b"}) EXPECT_EQ(shell::percent_decode(bad), std::nullopt) << bad;
}

}  // namespace
