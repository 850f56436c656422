// The embedded page as the shell's asset provider: every file of the page's build
// output, stored Brotli-compressed, plus the hash sources its policy needs.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/page_assets_table.hpp"
#include "shell/context.hpp"

namespace context {

// The whole stream decoded, or nothing when it is not one complete Brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::string_view stored);

// Holds only references to static data, so it is cheap to copy.
class PageAssets final : public shell::AssetProvider {
 public:
  struct Table {
    std::string_view blob;
    std::span<const generated::StoredAsset> assets;  // sorted by key
    std::span<const std::string_view> script_hashes;
    std::span<const generated::PageHashSources> page_hashes;  // sorted by key
  };

  explicit PageAssets(Table table) : table_(table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void iterate(const std::function<void(std::string_view key, std::string_view stored)>& fn) const override;
  // Every script hash, then the inline ones of `key` (none unless it is a listed HTML file).
  std::vector<shell::AssetHash> hash_sources(std::string_view key) const override;

  // The stored (compressed) bytes of `key`.
  std::optional<std::string_view> stored(std::string_view key) const;
  std::size_t size() const { return table_.assets.size(); }

 private:
  Table table_;
};

// The table compiled into this executable. Inline so that the reference to the
// generated symbols sits in the caller's object, ahead of the generated library on
// the link line.
inline PageAssets page_assets() {
  return PageAssets({generated::asset_blob(), generated::stored_assets(), generated::script_hash_sources(),
                     generated::page_hash_sources()});
}

}  // namespace context
