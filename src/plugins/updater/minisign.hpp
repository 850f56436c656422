// Checking a minisign signature of an update package: Ed25519 over the file
// ("Ed" signatures) or over its BLAKE2b-512 hash ("ED", the prehashed form),
// plus the global signature over the signature and its trusted comment.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace plugins::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Takes the public-key file text, its Base64 form (as the configuration keeps
// it), or the bare key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// `signature` is the ".minisig" file text or its Base64 form. Fails with a text
// that says why the package is refused.
std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> data, std::string_view signature,
                                                  const PublicKey& key);

}  // namespace plugins::updater
