/*
 * Finds embedded files by key and decompresses them on request. Lookups binary-search the sorted
 * tables in `table_`, and a hit becomes a view into the shared blob, so no bytes are copied until
 * get() passes that view to brotli_decode(). iterate() hands out the bytes still compressed.
 */
#include "context/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace context {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The entries must already be sorted by key in byte order; otherwise a key that is present can be
// missed.
template <class Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the wanted one: looking for "/b" among "/a"
  // and "/c" lands on "/c", which must be rejected.
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Only a starting guess, as decoded data is usually larger; the vector grows as needed.
  out.reserve(stored.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t avail_in = stored.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    // The output window restarts each pass, while the decoder itself advances next_in and
    // avail_in, so input resumes where it stopped.
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is checked, because the final, successful call can also produce
    // bytes.
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or input that ended before the stream did.
    return std::nullopt;
  }
}

std::optional<std::string_view> PageAssets::stored(std::string_view key) const {
  const auto* entry = find_by_key(table_.assets, key);
  if (entry == nullptr) return std::nullopt;
  return table_.blob.substr(entry->offset, entry->length);
}

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  auto bytes = stored(key);
  if (!bytes) return std::nullopt;
  return brotli_decode(*bytes);
}

void PageAssets::iterate(const std::function<void(std::string_view, std::string_view)>& fn) const {
  for (const auto& entry : table_.assets) fn(entry.key, table_.blob.substr(entry.offset, entry.length));
}

std::vector<shell::AssetHash> PageAssets::hash_sources(std::string_view key) const {
  const auto* page = find_by_key(table_.page_hashes, key);
  std::vector<shell::AssetHash> out;
  out.reserve(table_.script_hashes.size() + (page ? page->sources.size() : 0));
  for (auto source : table_.script_hashes) out.push_back({shell::AssetHash::Kind::Script, source});
  if (page != nullptr)
    for (auto source : page->sources) out.push_back({shell::AssetHash::Kind::Script, source});
  return out;
}

}  // namespace context
