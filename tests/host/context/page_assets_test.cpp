// The page as compiled into the executable, checked against the page build it
// came from, and served through the app scheme with the real configuration.
#include "context/page_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "context/generated_context.hpp"
#include "shell/app_protocol.hpp"
#include "shell/base64.hpp"

namespace {

namespace fs = std::filesystem;

// Compares the compiled page assets with the page build on disk and sends requests through
// serve_app_request. page_build loads the build into a map that serves as the reference for keys,
// content and script hashes. The serving tests take the generated context, some with its asset
// provider swapped for a hand-made table or a counting one, and check body, type and policy. The
// page build must still be the one that was compiled in, or the byte comparisons fail.
const fs::path kWebOut = fs::path(VELMORA_BINARY_DIR) / "web";

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as stored, which the hashes and comparisons need.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the page build by key; dot files (the build stamp) are not the page's.
std::map<std::string, std::string> page_build() {
  std::map<std::string, std::string> files;
  // The iterator is kept by name because skipping a folder has to be told to the iterator itself.
  for (auto it = fs::recursive_directory_iterator(kWebOut); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      // Skipping the entry alone would still descend into a dot folder and pick up files in it
      // whose own names have no dot.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      files[std::string("/").append(fs::relative(it->path(), kWebOut).generic_string())] = read_file(it->path());
  }
  return files;
}

// Builds a source in the form a content security policy uses, quotes included: the 32 digest bytes
// become 44 Base64 characters after "sha256-".
std::string hash_source(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return "'sha256-" + shell::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
         "'";
}

// Also checks that each hash is meant for scripts, so the callers need to compare only the texts.
std::vector<std::string> sources_of(const std::vector<shell::AssetHash>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, shell::AssetHash::Kind::Script);
    out.emplace_back(h.source);
  }
  return out;
}

std::string text_of(const shell::ProtocolResponse& r) { return {r.body.begin(), r.body.end()}; }

// Returns the first header of that exact spelling, or nothing when the response carries no policy.
std::optional<std::string> policy_of(const shell::ProtocolResponse& r) {
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Security-Policy") return v;
  return std::nullopt;
}

TEST(PageAssetTable, HoldsEveryFileOfThePageBuildByteForByte) {
  auto assets = context::page_assets();
  auto files = page_build();
  ASSERT_TRUE(files.contains("/index.html"));
  std::vector<std::string> keys;
  assets.iterate([&](std::string_view key, std::string_view) { keys.emplace_back(key); });
  std::vector<std::string> expected;
  // The map yields its keys sorted, so the equality below also requires the table to iterate in
  // key order.
  for (const auto& [k, _] : files) expected.push_back(k);
  EXPECT_EQ(keys, expected);
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    auto got = assets.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), content);
    // Compares the buffer's capacity, not its size, because the compressed stream of a tiny file
    // can be longer than the file.
    EXPECT_GE(got->capacity(), assets.stored(key)->size());
  }
  EXPECT_FALSE(assets.get("/no-such-file.js").has_value());
}

TEST(PageAssetTable, HashSourcesAreTheScriptFilesThenTheInlineScriptsOfThePage) {
  auto assets = context::page_assets();
  auto files = page_build();
  std::vector<std::string> scripts;
  for (const auto& [key, content] : files)
    if (key.ends_with(".js")) scripts.push_back(hash_source(content));
  // The expected order is that of the hash texts, not of the file names.
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty());

  // Inline scripts: elements without src, content byte for byte, in document order.
  const std::string html = std::regex_replace(files.at("/index.html"), std::regex("<!--[\\s\\S]*?-->"), "");
  std::vector<std::string> inline_sources;
  // Group 1 holds the attributes and group 2 the content. The lazy match ends at the first closing
  // tag, so neighbouring scripts stay separate, and the [\s\S] class lets content span lines.
  std::regex script_re("<script\\b([^>]*)>([\\s\\S]*?)</script\\s*>", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_re); it != std::sregex_iterator(); ++it)
    if ((*it)[1].str().find("src=") == std::string::npos) inline_sources.push_back(hash_source((*it)[2].str()));
  ASSERT_FALSE(inline_sources.empty()) << "the page boots through an inline script";

  // The page's inline scripts follow the script files and are not sorted in with them.
  auto expected_page = scripts;
  expected_page.insert(expected_page.end(), inline_sources.begin(), inline_sources.end());
  EXPECT_EQ(sources_of(assets.hash_sources("/index.html")), expected_page);
  // A key other than the page gets the script files alone, and so does a key that does not exist
  // in the table.
  EXPECT_EQ(sources_of(assets.hash_sources("/_app/version.json")), scripts);
  EXPECT_EQ(sources_of(assets.hash_sources("/no-such-page.html")), scripts);
}

struct Served {
  shell::Context context = context::create_generated_context();
  std::string index = read_file(kWebOut / "index.html");
};

// The configured policy with the style nonce and script-src that serving adds.
std::string completed_policy(const shell::Context& c, const std::string& nonce) {
  std::string policy = *c.csp;
  const std::string style = "style-src 'self' 'unsafe-inline';";
  // The closing semicolon and the space after "style-src" keep the search off the style-src-attr
  // and style-src-elem directives.
  auto at = policy.find(style);
  EXPECT_NE(at, std::string::npos) << policy;
  if (at != std::string::npos)
    policy.replace(at, style.size(),
                   std::string("style-src 'self' 'unsafe-inline' 'nonce-").append(nonce).append("';"));
  // Without a media server the source naming its port goes.
  const std::string media = " http://127.0.0.1:__VELMORA_MEDIA_PORT__";
  at = policy.find(media);
  EXPECT_NE(at, std::string::npos) << policy;
  if (at != std::string::npos) policy.erase(at, media.size());
  // The configured text already ends in a semicolon, so a space is enough to start the next
  // directive.
  policy += " script-src 'self'";
  for (const auto& h : c.assets->hash_sources("/index.html")) policy.append(" ").append(h.source);
  return policy + ";";
}

TEST(PageAssetTable, PageRoutesServeIndexWithAFreshNonceMatchingThePolicy) {
  Served s;
  constexpr std::string_view placeholder = "__VELMORA_STYLE_NONCE__";
  ASSERT_NE(s.index.find(placeholder), std::string::npos) << "the page's inline style needs the nonce placeholder";
  std::vector<std::string> seen;
  // The empty path, the root and unknown routes all lead to the page. The last two differ from
  // real keys only in case, so they show that the lookup is case-sensitive and falls back to the
  // page.
  for (std::string path : {"", "/", "/app/horses", "/app/horses/", "/_APP/VERSION.JSON", "/Index.html"}) {
    SCOPED_TRACE(path);
    auto r = shell::serve_app_request(s.context, path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    // Kept in a variable because the match below holds iterators into this string.
    auto body = text_of(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("nonce=\"([0-9]+)\"")));
    // Copied out before the body is changed, since the replacement invalidates the match.
    std::string nonce = m[1];
    // The policy is rebuilt with the nonce found in the body, so header and page must carry the
    // same one.
    EXPECT_EQ(policy_of(r), completed_policy(s.context, nonce));
    // Apart from the nonce, the file as built.
    body.replace(static_cast<std::size_t>(m.position(1)), nonce.size(), placeholder);
    EXPECT_EQ(body, s.index);
    // None of the earlier requests in this loop may have had this nonce.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), nonce), 0);
    seen.push_back(nonce);
  }
}

TEST(PageAssetTable, OtherFilesAreServedAsBuiltWithoutPolicy) {
  Served s;
  auto files = page_build();
  std::string largest_script;
  // Picks the script by size, so the test depends on no particular file name. The empty check
  // comes first because at() would throw for an empty key.
  for (const auto& [key, content] : files)
    if (key.ends_with(".js") && (largest_script.empty() || content.size() > files.at(largest_script).size()))
      largest_script = key;
  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {"/_app/version.json", "application/json"}, {largest_script, "text/javascript"}}) {
    SCOPED_TRACE(path);
    auto r = shell::serve_app_request(s.context, path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, type);
    EXPECT_FALSE(policy_of(r).has_value());
    // Compared with the build on disk, so decoding and serving must leave the content unchanged.
    EXPECT_EQ(text_of(r), files.at(path));
  }
}

TEST(PageAssetTable, AStreamThatDoesNotDecodeIsAbsentAndFallsBackToIndex) {
  auto real = context::page_assets();
  // Genuine compressed streams are copied from the compiled table, so the damaged entries below
  // differ from a good one in a known way.
  std::string index_stream(*real.stored("/index.html"));
  std::string version_stream(*real.stored("/_app/version.json"));
  std::string blob;
  std::vector<context::generated::StoredAsset> entries;
  // The offset is the blob's length before the bytes are appended, so the entry must be pushed
  // first. The 22 bytes of "/broken.js" get offset 0, and "/index.html" then starts at 22.
  auto add = [&](std::string_view key, std::string bytes) {
    entries.push_back({key, blob.size(), bytes.size()});
    blob += bytes;
  };
  // Sorted by key, as the generator writes them.
  add("/broken.js", "\x1b\xff\xff\xff not brotli at all");
  add("/index.html", index_stream);
  add("/trailing.json", version_stream + "junk");
  add("/truncated.json", version_stream.substr(0, version_stream.size() / 2));
  add("/version.json", version_stream);
  auto assets = std::make_shared<context::PageAssets>(
      context::PageAssets::Table{blob, entries, context::generated::script_hash_sources(), {}});

  // The undamaged entry comes last in the blob, so its success shows that the offsets are right
  // and the failures below come from the streams themselves.
  EXPECT_TRUE(assets->get("/version.json").has_value());
  shell::Context c = context::create_generated_context();
  // Only the provider is exchanged; the policy and the other settings stay those of the generated
  // context.
  c.assets = assets;
  for (std::string key : {"/broken.js", "/trailing.json", "/truncated.json"}) {
    SCOPED_TRACE(key);
    // Bad bytes, a valid stream with extra bytes after it and half a stream all count as absent.
    // Serving then answers with the page and status 200, not with an error.
    EXPECT_FALSE(assets->get(key).has_value());
    auto r = shell::serve_app_request(c, key);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_TRUE(policy_of(r).has_value());
  }
}

// Counts what reaches the stored (compressed) assets: each get is one decode.
class CountingAssets : public shell::AssetProvider {
 public:
  explicit CountingAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    // Counted after the lookup, so a key that is not held costs no decode.
    ++decodes;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>& fn) const override {
    for (const auto& [k, v] : files_) fn(k, v);
  }
  // No script hashes are needed, since the test using this provider looks only at bodies and
  // counts.
  std::vector<shell::AssetHash> hash_sources(std::string_view) const override { return {}; }
  // Mutable because get is const in the interface.
  mutable int decodes = 0;

 private:
  std::map<std::string, std::string> files_;
};

TEST(PageAssetTable, AServedAssetIsDecodedOnceAndEachContextGetsItsOwnBytes) {
  shell::Context c = context::create_generated_context();
  auto first = std::make_shared<CountingAssets>(std::map<std::string, std::string>{
      {"/index.html", "<style nonce=\"__VELMORA_STYLE_NONCE__\"></style>"}, {"/a.js", "first"}});
  c.assets = first;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_of(shell::serve_app_request(c, "/a.js")), "first");
  }
  // Three requests, one decode: the later two are answered from kept bytes.
  EXPECT_EQ(first->decodes, 1);
  // The page (served for unknown routes too) still gets a fresh nonce every time.
  auto one = text_of(shell::serve_app_request(c, "/app/horses"));
  auto two = text_of(shell::serve_app_request(c, "/app/horses"));
  EXPECT_NE(one, two);
  EXPECT_EQ(one.find("__VELMORA_"), std::string::npos);
  // One decode for the script and one for the page. The lookup of the unknown route finds nothing
  // and is not counted, and the second page request reuses the decoded page.
  EXPECT_EQ(first->decodes, 2);

  // Another provider with the same paths is never answered from the first one's bytes.
  auto second = std::make_shared<CountingAssets>(std::map<std::string, std::string>{{"/a.js", "second"}});
  // The first provider is still held by the test, so both exist at once with different bytes under
  // the same path.
  c.assets = second;
  EXPECT_EQ(text_of(shell::serve_app_request(c, "/a.js")), "second");
  EXPECT_EQ(text_of(shell::serve_app_request(c, "/a.js")), "second");
  EXPECT_EQ(second->decodes, 1);
}

}  // namespace
