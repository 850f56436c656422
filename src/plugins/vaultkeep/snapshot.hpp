// The secret store's data and its file. A snapshot holds clients; a client has
// key-value store records and vault secrets. On disk it is one file, mode 0600:
//   "VKSNAP" 0x01 0x00 | 24-byte nonce | XChaCha20-Poly1305 ciphertext
// with the 8-byte header as associated data. The key is derived from the
// page's password with Argon2id (crypto_pwhash), salted from the salt file.
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "plugins/vaultkeep/guarded_bytes.hpp"

namespace plugins::vaultkeep {

struct Location {
  std::string vault;
  std::string record;
  auto operator<=>(const Location&) const = default;
};

struct Client {
  std::map<std::string, GuardedBytes, std::less<>> store;
  std::map<Location, GuardedBytes> vault;
};

using Clients = std::map<std::string, Client, std::less<>>;

using Salt = std::array<std::uint8_t, 16>;

// The salt is a hash of the file's text, so any content works; a missing or
// empty file is created (folders 0700, file 0600) with 32 random bytes in hex.
std::expected<Salt, std::string> read_or_create_salt(const std::filesystem::path& salt_path);

// 32-byte key, Argon2id with libsodium's interactive limits.
std::expected<GuardedBytes, std::string> derive_key(std::string_view password, const Salt& salt);

// An absent file is an empty snapshot. A file that does not open with `key`
// fails (wrong password or damaged file).
std::expected<Clients, std::string> read_snapshot(const std::filesystem::path& file, const GuardedBytes& key);

// Writes the whole snapshot to `<file>.tmp` (0600) and renames it over `file`.
std::expected<void, std::string> write_snapshot(const std::filesystem::path& file, const GuardedBytes& key,
                                                const Clients& clients);

}  // namespace plugins::vaultkeep
