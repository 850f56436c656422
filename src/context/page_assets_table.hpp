// The page's build output as compiled into the executable: compressed bytes in one
// blob, a key-sorted table into it, and the policy hash sources. The build
// generator (tools/gen_page_assets.py) defines everything declared here.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace context::generated {

struct StoredAsset {
  std::string_view key;  // "/index.html"
  std::uint64_t offset;  // into asset_blob()
  std::uint64_t length;
};

struct PageHashSources {
  std::string_view key;                       // an HTML file
  std::span<const std::string_view> sources;  // its inline scripts, in document order
};

// The concatenated Brotli streams, one per file.
std::string_view asset_blob();
// Sorted by key (byte order).
std::span<const StoredAsset> stored_assets();
// One "'sha256-…'" per script file, sorted by source text.
std::span<const std::string_view> script_hash_sources();
// Sorted by key.
std::span<const PageHashSources> page_hash_sources();

}  // namespace context::generated
