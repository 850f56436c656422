// The app scheme over a small in-memory page: path keys, fallbacks, content
// types and the policy completed per HTML file.
#include "shell/app_protocol.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

// An in-memory provider whose contents a test can change before its first request. It also records
// the keys it is asked for, which makes the fallback order visible.
class FakeAssets : public shell::AssetProvider {
 public:
  // The transparent comparator lets find take the string_view key directly, without building a
  // std::string for each lookup.
  std::map<std::string, std::string, std::less<>> files;
  // Views do not own their text, so whatever is stored here must outlive the provider. The tests
  // use string literals, which do.
  std::vector<std::string_view> script_hashes;
  std::map<std::string, std::vector<std::string_view>, std::less<>> page_hashes;
  std::vector<shell::AssetHash> style_hashes;
  // Mutable because get is const in the interface but still has to record its key.
  mutable std::vector<std::string> asked;

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // Recorded before the lookup, so misses appear in the list as well as the final hit.
    asked.emplace_back(key);
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>& fn) const override {
    for (const auto& [k, v] : files) fn(k, v);
  }
  // The order matters to the tests: shared script hashes come first, then those of the page asked
  // for, then style hashes. The expected policies list their sources in that order.
  std::vector<shell::AssetHash> hash_sources(std::string_view key) const override {
    std::vector<shell::AssetHash> out;
    for (auto s : script_hashes) out.push_back({shell::AssetHash::Kind::Script, s});
    if (auto it = page_hashes.find(key); it != page_hashes.end())
      for (auto s : it->second) out.push_back({shell::AssetHash::Kind::Script, s});
    for (auto h : style_hashes) out.push_back(h);
    return out;
  }
};

std::string text_of(const shell::ProtocolResponse& r) { return {r.body.begin(), r.body.end()}; }

std::optional<std::string> header(const shell::ProtocolResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

// The style placeholder stands before the script one, so nonces_in returns the style nonce at
// index 0 and the script nonce at index 1.
constexpr const char* kIndex =
    "<html><style nonce=\"__VELMORA_STYLE_NONCE__\"></style><script nonce=\"__VELMORA_SCRIPT_NONCE__\">"
    "boot()</script></html>";

struct Page {
  // The context shares this same object, so files and hashes changed through assets after
  // construction are what the next request sees.
  std::shared_ptr<FakeAssets> assets = std::make_shared<FakeAssets>();
  shell::Context context;
  Page() {
    assets->files = {{"/index.html", kIndex},
                     {"/about.html", "<p>about</p>"},
                     {"/docs/index.html", "<p>docs</p>"},
                     {"/_app/version.json", "{\"version\":\"7\"}"},
                     {"/a b.js", "ab()"},
                     {"/logo.PNG", "png"}};
    assets->script_hashes = {"'sha256-A'", "'sha256-B'"};
    assets->page_hashes["/index.html"] = {"'sha256-I'"};
    // There is a style-src but no script-src, so completing this policy has to extend one
    // directive and create the other.
    context.csp = "default-src 'self'; style-src 'self' 'unsafe-inline';";
    context.assets = assets;
  }
};

TEST(AppProtocol, PathsResolveThroughFallbacks) {
  struct Case {
    std::string path;
    std::string body_start;
    std::string content_type;
    bool policy;
  };
  // Percent escapes are decoded and repeated or trailing slashes dropped before the lookup:
  // "//_app//version.json//" and "/_app%2Fversion.json" both reach "/_app/version.json". "/about"
  // finds "/about.html" and "/docs/" finds "/docs/index.html". "/bad%zzescape" has no valid escape
  // and ends at the root page, still with status 200. The policy column is true just for HTML.
  const std::vector<Case> cases = {
      {"", "<html>", "text/html", true},
      {"/", "<html>", "text/html", true},
      {"/app/horses", "<html>", "text/html", true},
      {"/app/horses/", "<html>", "text/html", true},
      {"/about", "<p>about", "text/html", true},
      {"/docs/", "<p>docs", "text/html", true},
      {"/_app/version.json", "{\"version\"", "application/json", false},
      {"//_app//version.json//", "{\"version\"", "application/json", false},
      {"/_app%2Fversion.json", "{\"version\"", "application/json", false},
      {"/a%20b.js", "ab()", "text/javascript", false},
      {"/logo.PNG", "png", "image/png", false},
      // Keys are case-sensitive: no such file, so the page's router gets it.
      {"/_APP/Version.json", "<html>", "text/html", true},
      {"/INDEX.HTML", "<html>", "text/html", true},
      {"/bad%zzescape", "<html>", "text/html", true},
  };
  Page page;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = shell::serve_app_request(page.context, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(text_of(r).starts_with(c.body_start)) << text_of(r);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.policy);
  }
}

TEST(AppProtocol, TriesEachFallbackInOrderAndAnswers404WhenNoneExists) {
  Page page;
  page.assets->asked.clear();
  shell::serve_app_request(page.context, "/app/horses");
  // The exact key goes first, then the key with .html, then an index inside that directory, and
  // last the root index. An earlier match would hide the later ones.
  EXPECT_EQ(page.assets->asked,
            (std::vector<std::string>{"/app/horses", "/app/horses.html", "/app/horses/index.html", "/index.html"}));

  // A provider's assets never change (served ones are kept decoded): a page without an index.
  Page bare;
  bare.assets->files.erase("/index.html");
  auto r = shell::serve_app_request(bare.context, "/app/horses");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.headers.empty());

  // A context without a provider answers 404 as well, so the null pointer must be checked before
  // the lookup.
  shell::Context no_assets;
  EXPECT_EQ(shell::serve_app_request(no_assets, "/").status, 404);
}

// Pulls the numbers out of nonce="…" attributes, in document order.
std::vector<std::string> nonces_in(const std::string& html) {
  std::vector<std::string> out;
  // Matches digits alone, so a placeholder that was not replaced is left out and shows up as a
  // wrong count.
  std::regex re("nonce=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(AppProtocol, HtmlGetsFreshNoncesThatMatchTheCompletedPolicy) {
  Page page;
  auto first = shell::serve_app_request(page.context, "/");
  auto body = text_of(first);
  EXPECT_EQ(body.find("__VELMORA_"), std::string::npos) << body;
  auto nonces = nonces_in(body);
  ASSERT_EQ(nonces.size(), 2u) << body;  // style, then script
  // stoull throws when a number exceeds the unsigned long long range, so this also bounds the size
  // of a nonce.
  for (const auto& n : nonces) EXPECT_NO_THROW((void)std::stoull(n)) << n;
  EXPECT_EQ(header(first, "Content-Security-Policy"), "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                                                          nonces[0] + "'; script-src 'self' 'nonce-" + nonces[1] +
                                                          "' 'sha256-A' 'sha256-B' 'sha256-I';");

  // A different path that falls back to the same /index.html, so new nonces show that they are
  // made per response and not stored with the page.
  auto second = shell::serve_app_request(page.context, "/app/horses");
  auto again = nonces_in(text_of(second));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[0], nonces[0]);
  EXPECT_NE(again[1], nonces[1]);
  EXPECT_NE(header(second, "Content-Security-Policy"), header(first, "Content-Security-Policy"));
}

// A placeholder may begin on the last "_" of a "__VELMORA_" that is no placeholder.
TEST(AppProtocol, PlaceholdersAreFoundWhereverTheyStart) {
  struct Case {
    const char* html;
    const char* shape;  // the body with each nonce written as N
  } cases[] = {
      {"\n\n__VELMORA__VELMORA_SCRIPT_NONCE__", "\n\n__VELMORAN"},
      {"__VELMORA___VELMORA_STYLE_NONCE__!", "__VELMORA_N!"},
      {"__VELMORA_X__VELMORA_SCRIPT_NONCE__ __VELMORA_SCRIPT_NONCE__", "__VELMORA_XN N"},
      {"__VELMORA_", "__VELMORA_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    Page page;
    page.assets->files["/page.html"] = c.html;
    auto body = text_of(shell::serve_app_request(page.context, "/page.html"));
    std::string shape;
    for (std::size_t i = 0; i < body.size(); ++i) {
      // A run of digits becomes one N, because the nonce's value and length vary. This works as
      // long as the table's HTML has no digits of its own.
      if (std::isdigit(static_cast<unsigned char>(body[i]))) {
        while (i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) ++i;
        shape += 'N';
      } else {
        shape += body[i];
      }
    }
    EXPECT_EQ(shape, c.shape);
  }
}

TEST(AppProtocol, PolicyCompletionKeepsExistingDirectivesAndAddsOnlyWhatIsNeeded) {
  struct Case {
    std::string name;
    std::string policy;
    std::string html;
    std::vector<shell::AssetHash> style_hashes;
    std::string expected;  // "N" stands for the nonce in the text
  };
  // The requests are for /page.html, so the hash tied to /index.html does not appear. script-src
  // shows up in each result because the shared script hashes need it. A created directive starts
  // with 'self' and goes to the end, while an existing one is extended where it stands. Tidying
  // collapses spaces, drops the empty directive between ";;" and ends the text with ";".
  const std::vector<Case> cases = {
      {"script-src present gets sources appended",
       "script-src 'self' 'wasm-unsafe-eval'; img-src data:;",
       "<p>x</p>",
       {},
       "script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B'; img-src data:;"},
      {"no style nonce: style-src untouched, not created",
       "default-src 'self';",
       "<p>x</p>",
       {},
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B';"},
      {"style nonce creates style-src with 'self' first",
       "default-src 'self';",
       "<style nonce=\"__VELMORA_STYLE_NONCE__\"></style>",
       {},
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self' 'nonce-N';"},
      {"style hashes go to style-src",
       "style-src 'self';",
       "<p>x</p>",
       {{shell::AssetHash::Kind::Style, "'sha256-S'"}},
       "style-src 'self' 'sha256-S'; script-src 'self' 'sha256-A' 'sha256-B';"},
      {"untidy policy text is normalised",
       "  default-src   'self'  ;;img-src data: ",
       "<p>x</p>",
       {},
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-A' 'sha256-B';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.context.csp = c.policy;
    page.assets->files["/page.html"] = c.html;
    page.assets->style_hashes = c.style_hashes;
    auto r = shell::serve_app_request(page.context, "/page.html");
    auto nonces = nonces_in(text_of(r));
    std::string expected = c.expected;
    // The nonce differs per run, so the nine characters of 'nonce-N' are swapped for the value
    // found in the body. The count is asserted first because nonces[0] would be out of range on an
    // empty list.
    if (auto at = expected.find("'nonce-N'"); at != std::string::npos) {
      ASSERT_EQ(nonces.size(), 1u);
      expected.replace(at, 9, "'nonce-" + nonces[0] + "'");
    }
    EXPECT_EQ(header(r, "Content-Security-Policy"), expected);
  }
}

TEST(AppProtocol, WithoutCompletionOrPolicyTheTextIsServedAsStored) {
  Page page;
  // Switching completion off leaves both sides alone: the placeholders stay in the page and the
  // policy goes out exactly as configured.
  page.context.csp_completion = false;
  auto r = shell::serve_app_request(page.context, "/");
  EXPECT_EQ(text_of(r), kIndex);
  EXPECT_EQ(header(r, "Content-Security-Policy"), "default-src 'self'; style-src 'self' 'unsafe-inline';");

  // With no policy there is nothing for a nonce to match, so the page keeps its placeholders and
  // no header is sent, even with completion switched on.
  page.context.csp.reset();
  page.context.csp_completion = true;
  r = shell::serve_app_request(page.context, "/");
  EXPECT_EQ(text_of(r), kIndex);
  EXPECT_TRUE(r.headers.empty());
}

TEST(AppProtocol, ContentTypesByExtension) {
  // The last dot of the final path segment decides: "app.CGbN5OF-.js" is a script, while the dot
  // in "/dir.v2/file" belongs to a directory and does not count. Case is ignored, so .WEBP is
  // recognised, and a missing or unknown extension gives application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/_app/immutable/entry/app.CGbN5OF-.js", "text/javascript"},
      {"/_app/immutable/assets/0.x.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/logo.png", "image/png"},
      {"/hero.WEBP", "image/webp"},
      {"/videos/tip.mp4", "video/mp4"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/file.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

}  // namespace
