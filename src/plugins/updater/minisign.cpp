/*
 * Reads a minisign public key and checks a package against a signature file in two stages: the
 * package bytes or their hash against the main signature, then that signature plus the trusted
 * comment against the global one. Both entry points unwrap their input the same way, accepting
 * plain text or its Base64 form, and split it into non-empty lines whose position gives their
 * meaning. The key has to be parsed first, because its key id is compared with the one in the
 * signature before any cryptographic check. Failures come back as messages, and no state is kept
 * between calls.
 */
#include "plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "shell/base64.hpp"

namespace plugins::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Signature files may be wrapped or carry a line break of their own.
std::optional<std::string> base64(std::string_view text) {
  return shell::base64_decode(text, shell::Base64::standard, " \t\r\n");
}

// The file text itself, or the text its Base64 form decodes to.
std::string file_text(std::string_view value) {
  // The marker text decides the form. A bare key line has no marker either before or after
  // decoding, so it falls through to the last return unchanged.
  if (value.find(kUntrusted) != std::string_view::npos) return std::string(value);
  if (auto decoded = base64(value); decoded && decoded->find(kUntrusted) != std::string::npos) return *decoded;
  return std::string(value);
}

// The views point into `text`, so the caller has to keep that string alive while it uses them.
// Blank lines are dropped and don't count as positions: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// sodium_init returns 1 when the library is already running, so repeated calls pass too.
bool init_sodium() { return sodium_init() >= 0; }

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const std::string content = file_text(text);
  std::optional<std::string_view> key_line;
  for (auto line : lines(content))
    if (!line.starts_with(kUntrusted)) {
      key_line = line;
      break;
    }
  auto fail = [] { return std::unexpected(std::string("invalid updater public key")); };
  if (!key_line) return fail();
  auto raw = base64(*key_line);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of key. The size test comes first, which
  // keeps the indexing and the copies below in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail();
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> data, std::string_view signature,
                                                  const PublicKey& key) {
  if (!init_sodium()) return std::unexpected(std::string("the signature library could not start"));
  if (signature.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected(std::string("the update has no signature"));
  const std::string content = file_text(signature);
  auto parts = lines(content);
  auto invalid = [] { return std::unexpected(std::string("the update signature is not a minisign signature")); };
  if (parts.size() < 4 || !parts[0].starts_with(kUntrusted) || !parts[2].starts_with(kTrusted)) return invalid();
  auto sig = base64(parts[1]);
  auto global = base64(parts[3]);
  // The main signature is 2 bytes of tag, 8 of key id and 64 of Ed25519 signature, 74 in all. The
  // global one is the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return invalid();

  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return invalid();
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the update was signed with a different key"));
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);

  int bad = 0;
  if (prehashed) {
    // The signed message is the full 64-byte hash, so the buffer size has to stay at the BLAKE2b
    // maximum.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), key.key.data());
  }
  if (bad != 0) return std::unexpected(std::string("the update signature does not match the package"));

  // The trusted comment is signed together with the signature.
  std::string_view comment = parts[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes without tag and key id, followed by the
  // comment without its "trusted comment: " prefix. A 20-byte comment makes an 84-byte message.
  std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment of the update signature is not signed"));
  return {};
}

}  // namespace plugins::updater
