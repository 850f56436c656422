/*
 * Seals record text with libsodium's secretbox and opens it again. Sealed content is the magic,
 * the nonce, then tag and ciphertext, so the opener finds each part at a fixed offset. Sealing
 * reads the key file or writes a new one, while opening just reads it.
 */
#include "auth_http/token_protection.hpp"

#include <sodium.h>

#include <array>
#include <optional>

#include "auth_http/private_files.hpp"
#include "shell/posix_io.hpp"

namespace auth_http {
namespace {

// The hex escape ends at `V`, which is no hex digit; a letter from A to F in that place would be
// swallowed into the escape.
constexpr std::string_view kMagic = "\xFFVMSEAL1";

// Copying is deleted and a move zeroes its source, so handing the key on leaves no second copy in
// a SecretKey.
struct SecretKey {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept : bytes(other.bytes) { sodium_memzero(other.bytes.data(), other.bytes.size()); }
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// A file of the wrong length counts as no key, the same as one that cannot be read.
std::optional<SecretKey> read_key(const std::filesystem::path& key_file) {
  auto content = read_whole_file(key_file);
  if (!content) return std::nullopt;
  std::optional<SecretKey> key;
  if (content->size() == crypto_secretbox_KEYBYTES) {
    key.emplace();
    std::copy(content->begin(), content->end(), key->bytes.begin());
  }
  wipe(*content);
  return key;
}

// A new key must be on disk before it is returned: a record sealed under an unsaved key could not
// be opened after a restart. Content sealed under an earlier key no longer opens once a new one is
// written.
std::expected<SecretKey, std::string> load_or_create_key(const std::filesystem::path& key_file) {
  if (auto key = read_key(key_file)) return std::move(*key);
  if (auto dir = shell::create_private_dirs(key_file.parent_path()); !dir) return std::unexpected(dir.error());
  SecretKey key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  std::string content(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
  auto written = write_private_file_atomically(key_file, content);
  wipe(content);
  if (!written) return std::unexpected(written.error());
  return key;
}

// sodium_init answers 1 when the library is already initialised, so repeated calls pass.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

std::expected<std::string, std::string> protect_token_text(std::string_view plain,
                                                           const std::filesystem::path& key_file) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  auto key = load_or_create_key(key_file);
  if (!key) return std::unexpected("cannot store the token key: " + key.error());
  std::string sealed(kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  std::copy(kMagic.begin(), kMagic.end(), sealed.begin());
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data() + kMagic.size());
  // Each sealing needs a fresh nonce, since reusing one under the same key breaks the cipher.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
  if (crypto_secretbox_easy(cipher, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                            key->bytes.data()) != 0) {
    return std::unexpected(std::string("sealing the token record failed"));
  }
  return sealed;
}

std::string unprotect_token_content(std::string content, const std::filesystem::path& key_file) {
  // 8 + 24 + 16 = 48 bytes, the sealed size of an empty text. The length check below also keeps
  // the size subtractions from wrapping.
  constexpr std::size_t kOverhead = kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (content.size() < kOverhead || !std::string_view(content).starts_with(kMagic) || !sodium_ready()) {
    return content;
  }
  const auto key = read_key(key_file);
  if (!key) return content;
  const auto* nonce = reinterpret_cast<const unsigned char*>(content.data() + kMagic.size());
  const auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t cipher_size = content.size() - kMagic.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher, cipher_size, nonce,
                                 key->bytes.data()) != 0) {
    return content;
  }
  return plain;
}

}  // namespace auth_http
