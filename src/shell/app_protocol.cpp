/*
 * Serves the page's files from the context's asset provider and adds the Content-Security-Policy
 * to HTML. A request path becomes a normalised key, the key is tried with a few fallbacks, and a
 * process-wide cache spares repeated decoding. When policy completion is on, the nonce
 * placeholders in the body are replaced first, and the policy is then built from those same
 * numbers, the asset hashes and the media server's port. The cache holds bodies from before this
 * step, so each response gets its own nonces.
 */
#include "shell/app_protocol.hpp"

#include <sys/random.h>

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include "shell/asset_protocol.hpp"

namespace shell {

namespace {

constexpr std::string_view kScriptNoncePlaceholder = "__VELMORA_SCRIPT_NONCE__";
constexpr std::string_view kStyleNoncePlaceholder = "__VELMORA_STYLE_NONCE__";
constexpr std::string_view kMediaPortPlaceholder = "__VELMORA_MEDIA_PORT__";

// Decoded, split into its non-empty components, joined behind one "/".
std::string path_key(std::string_view path) {
  // A path that does not decode is looked up as it stands (and falls through to the page).
  std::string decoded = percent_decode(path).value_or(std::string(path));
  std::string key;
  std::size_t start = 0;
  // The bound is inclusive, so start may equal the size; that last round finds an empty component
  // and ends the loop. "/a//b/" becomes "/a/b", and a path with no components, such as "/",
  // becomes "/index.html".
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    if (end > start) {
      key += '/';
      key.append(decoded, start, end - start);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/index.html") : key;
}

// Takes 64 bits from the kernel; if that call fails or comes back short, two 32-bit draws are
// joined instead.
std::uint64_t fresh_nonce() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at ";" and then at whitespace: the first word of a part is the name, the rest are its
// sources. Empty parts, as after a trailing ";", give no directive.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    Directive d;
    std::size_t pos = 0;
    while (pos < part.size()) {
      std::size_t b = part.find_first_not_of(" \t\r\n", pos);
      if (b == std::string_view::npos) break;
      std::size_t e = part.find_first_of(" \t\r\n", b);
      if (e == std::string_view::npos) e = part.size();
      if (d.name.empty())
        d.name = std::string(part.substr(b, e - b));
      else
        d.sources.emplace_back(part.substr(b, e - b));
      pos = e;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    start = end + 1;
  }
  return out;
}

std::string policy_text(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
    out += ';';
  }
  return out;
}

// A directive added here starts with 'self': once script-src exists, browsers stop falling back to
// default-src for scripts, and the page's own files would be refused without it. The reference
// holds only until the next call, which may grow the vector.
Directive& directive(std::vector<Directive>& directives, std::string_view name) {
  for (auto& d : directives)
    if (d.name == name) return d;
  directives.push_back({std::string(name), {"'self'"}});
  return directives.back();
}

// Replaces every nonce placeholder by its own fresh number; answers the numbers.
struct Nonces {
  std::vector<std::uint64_t> script;
  std::vector<std::uint64_t> style;
};

Nonces replace_placeholders(std::vector<std::uint8_t>& body) {
  Nonces nonces;
  // This view points into body, so body stays unchanged until the final move. Reserving its size
  // is enough, because a 64-bit number has at most 20 digits and the placeholders are longer.
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  constexpr std::string_view prefix = "__VELMORA_";
  if (text.find(prefix) == std::string_view::npos) return nonces;
  std::vector<std::uint8_t> out;
  out.reserve(body.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(prefix, pos);
    if (hit == std::string_view::npos) break;
    std::string_view rest = text.substr(hit);
    std::vector<std::uint64_t>* list = nullptr;
    std::size_t length = 0;
    if (rest.starts_with(kScriptNoncePlaceholder)) {
      list = &nonces.script;
      length = kScriptNoncePlaceholder.size();
    } else if (rest.starts_with(kStyleNoncePlaceholder)) {
      list = &nonces.style;
      length = kStyleNoncePlaceholder.size();
    }
    // Not a placeholder: search again from the next byte, since one may begin
    // inside this prefix ("__VELMORA__VELMORA_SCRIPT_NONCE__").
    std::size_t copy_to = list ? hit : hit + 1;
    // In the example above, the prefix matches at 0 and again at 9, sharing one underscore.
    // Copying one byte and resuming at 1 finds the second match; skipping the whole 10-byte prefix
    // would miss it.
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos),
               body.begin() + static_cast<std::ptrdiff_t>(copy_to));
    if (list) {
      list->push_back(fresh_nonce());
      std::string number = std::to_string(list->back());
      out.insert(out.end(), number.begin(), number.end());
      pos = hit + length;
    } else {
      pos = copy_to;
    }
  }
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos), body.end());
  body = std::move(out);
  return nonces;
}

// The media server's port is chosen at run time: a source naming it gets the
// real port, or goes when there is no server.
void fill_media_port(std::vector<Directive>& directives, std::optional<std::uint16_t> port) {
  // With port 4100, a source ending in ":__VELMORA_MEDIA_PORT__" ends in ":4100". A directive that
  // loses its last source keeps its bare name, which in a policy allows nothing.
  for (auto& d : directives) {
    std::erase_if(d.sources, [&](std::string& source) {
      auto at = source.find(kMediaPortPlaceholder);
      if (at == std::string::npos) return false;
      if (!port) return true;
      source.replace(at, kMediaPortPlaceholder.size(), std::to_string(*port));
      return false;
    });
  }
}

std::string complete_policy(std::string_view policy, const Nonces& nonces, const std::vector<AssetHash>& hashes,
                            std::optional<std::uint16_t> media_port) {
  auto directives = parse_policy(policy);
  fill_media_port(directives, media_port);
  // Scripts always get a directive, styles only when there is a nonce or hash to list, so a style
  // fallback to default-src is otherwise left alone. "default-src 'self'" with script nonce 42
  // becomes "default-src 'self'; script-src 'self' 'nonce-42';".
  auto add = [&](std::string_view name, const std::vector<std::uint64_t>& list, AssetHash::Kind kind, bool always) {
    bool any_hash = false;
    for (const auto& h : hashes) any_hash = any_hash || h.kind == kind;
    if (!always && list.empty() && !any_hash) return;
    auto& d = directive(directives, name);
    for (auto n : list) d.sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const auto& h : hashes)
      if (h.kind == kind) d.sources.emplace_back(h.source);
  };
  add("script-src", nonces.script, AssetHash::Kind::Script, true);
  add("style-src", nonces.style, AssetHash::Kind::Style, false);
  return policy_text(directives);
}

std::optional<std::vector<std::uint8_t>> get_with_fallbacks(const AssetProvider& assets, const std::string& key,
                                                            std::string& served) {
  // "/about" is tried as "/about", "/about.html", "/about/index.html" and last "/index.html", so
  // an unknown path gets the main page. The caller needs `served` because the content type and
  // hashes belong to the file found, not the one asked for.
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = assets.get(candidate)) {
      served = candidate;
      return body;
    }
  }
  return std::nullopt;
}

// Assets are stored Brotli-compressed, and decoding one costs far more than
// copying it: every start and reload asks for the same scripts again. The
// decoded bytes of the most recently served paths are kept, within a bound, for
// the provider they came from (a new context starts a new cache; a provider's
// assets never change).
class DecodedAssetCache {
 public:
  static constexpr std::size_t kMaxBytes = 8u << 20;
  // Being below kMaxBytes, this limit also means that a new entry is never evicted by its own
  // insertion.
  static constexpr std::size_t kMaxEntryBytes = 2u << 20;

  struct Entry {
    std::string served;
    // Shared, so a body handed out by find() outlives its eviction by another thread.
    std::shared_ptr<const std::vector<std::uint8_t>> body;
  };

  std::optional<Entry> find(const std::shared_ptr<const AssetProvider>& owner, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!same_owner(owner)) return std::nullopt;
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // Splicing relinks the node without invalidating iterators, so index_ stays correct.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }

  void put(const std::shared_ptr<const AssetProvider>& owner, const std::string& key, Entry entry) {
    const std::size_t size = entry.body->size();
    if (size > kMaxEntryBytes) return;
    std::lock_guard lock(mutex_);
    if (!same_owner(owner)) {
      clear();
      owner_ = owner;
    }
    // Two threads can miss on one key and both store it; dropping the earlier entry first keeps
    // bytes_ and index_ in step with the list.
    if (auto it = index_.find(key); it != index_.end()) erase(it->second);
    lru_.emplace_front(key, std::move(entry));
    index_[key] = lru_.begin();
    bytes_ += size;
    while (bytes_ > kMaxBytes && !lru_.empty()) erase(std::prev(lru_.end()));
  }

 private:
  using List = std::list<std::pair<std::string, Entry>>;

  // The weak pointer lets a provider be freed while its entries are still cached. Once it has
  // expired nothing matches, even if a new provider gets the same address.
  bool same_owner(const std::shared_ptr<const AssetProvider>& owner) const {
    auto current = owner_.lock();
    return current && current == owner;
  }
  void erase(List::iterator it) {
    bytes_ -= it->second.body->size();
    // The key lives in the list node, so the index entry must go before the node does. Callers
    // hold mutex_.
    index_.erase(it->first);
    lru_.erase(it);
  }
  void clear() {
    lru_.clear();
    index_.clear();
    bytes_ = 0;
  }

  std::mutex mutex_;
  std::weak_ptr<const AssetProvider> owner_;
  List lru_;  // most recently served first
  std::unordered_map<std::string, List::iterator> index_;
  std::size_t bytes_ = 0;
};

DecodedAssetCache& decoded_assets() {
  static DecodedAssetCache cache;
  return cache;
}

std::optional<std::vector<std::uint8_t>> cached_asset(const std::shared_ptr<const AssetProvider>& assets,
                                                      const std::string& key, std::string& served) {
  auto& cache = decoded_assets();
  if (auto hit = cache.find(assets, key)) {
    served = hit->served;
    // Copies the bytes, since the caller rewrites placeholders in its body and the cached one must
    // keep them.
    return *hit->body;
  }
  // Runs outside the cache's lock, so a slow decode does not hold up other requests.
  auto body = get_with_fallbacks(*assets, key, served);
  // Filed under the requested key, not the served path, so a later hit skips the fallback lookups
  // too.
  if (body) cache.put(assets, key, {served, std::make_shared<const std::vector<std::uint8_t>>(*body)});
  return body;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},         {"webp", "image/webp"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"avif", "image/avif"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},        {"xml", "application/xml"},
      {"wasm", "application/wasm"}, {"onnx", "application/octet-stream"},
  };
  // Only the last component counts, so the dot in "/v1.2/readme" is no extension and the generic
  // type is answered. ASCII capitals are folded, so "LOGO.PNG" is image/png.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

ProtocolResponse serve_app_request(const Context& context, std::string_view path) {
  ProtocolResponse response;
  const std::string key = path_key(path);
  std::string served;
  std::optional<std::vector<std::uint8_t>> body;
  if (context.assets) body = cached_asset(context.assets, key, served);
  // Reached only without a provider or when even "/index.html" is absent, since that is the last
  // fallback.
  if (!body) {
    response.status = 404;
    response.content_type = "text/plain";
    std::string text = "asset not found: " + key;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.content_type = content_type_for(served);
  if (served.ends_with(".html") && context.csp) {
    if (context.csp_completion) {
      // Must come before the policy is built, which has to name the very numbers written into this
      // body.
      Nonces nonces = replace_placeholders(*body);
      std::optional<std::uint16_t> media_port = context.media_port ? context.media_port() : std::nullopt;
      response.headers.emplace_back(
          "Content-Security-Policy",
          complete_policy(*context.csp, nonces, context.assets->hash_sources(served), media_port));
    } else {
      response.headers.emplace_back("Content-Security-Policy", *context.csp);
    }
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace shell
