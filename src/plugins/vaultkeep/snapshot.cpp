/*
 * Turns a map of clients into one encrypted file and back, and produces the salt and key that this
 * needs. Saving goes through encode, which lays the clients out in a guarded buffer, then
 * write_snapshot, which encrypts it and replaces the file through a temporary one. Loading runs
 * the reverse: read_file, a header check, decryption, then decode. The key must come from
 * derive_key with the salt of read_or_create_salt before either can run. The file helpers report
 * errno values, which the public functions turn into text.
 */
#include "plugins/vaultkeep/snapshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/posix_io.hpp"
#include "shell/unique_fd.hpp"

namespace plugins::vaultkeep {

using shell::UniqueFd;
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'K', 'S', 'N', 'A', 'P', 0x01, 0x00};
// Sits inside the encrypted part, at the start of the plaintext, so it can be checked only after
// decryption.
constexpr std::array<std::uint8_t, 4> kPlainMagic = {'V', 'K', 'P', 'T'};
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// Collects the file in chunks until read returns 0. An empty file gives an empty vector, while a
// missing one gives ENOENT, which both callers treat apart from other errors.
std::expected<std::vector<std::uint8_t>, int> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt read before it delivers anything; that is not a failure, so the read
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Writes a sibling file, flushes it and renames it over the target, so a reader of `path` finds
// the old content or the new, not a half-written mix. When any step fails, the target stays as it
// was.
std::expected<void, int> write_private_file(const std::filesystem::path& path, const std::uint8_t* data,
                                            std::size_t size) {
  auto tmp = path;
  // Appends to the whole name, so "a.hold" becomes "a.hold.tmp" in the same folder; rename needs
  // both names on one file system.
  tmp += ".tmp";
  {
    // O_TRUNC clears a leftover from an interrupted run and O_NOFOLLOW refuses a symbolic link.
    // The mode given here counts only when the file is created, so the fchmod below gives a
    // leftover 0600 as well.
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno);
    ::fchmod(fd.get(), 0600);
    if (!shell::write_all(fd.get(), data, size) || ::fsync(fd.get()) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int error = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(error);
    }
    // Closed by hand, since a destructor could not report a failed close, and the rename must not
    // follow one.
    if (fd.close() != 0) {
      const int error = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(error);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(error);
  }
  return {};
}

// Creates the file only if nothing has that name: O_EXCL makes open fail with EEXIST otherwise.
// That early return comes before the unlink, so a file made by someone else is left alone; a file
// made here is removed when writing it fails.
std::expected<void, int> create_private_file(const std::filesystem::path& path, const std::uint8_t* data,
                                             std::size_t size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno);
  if (!shell::write_all(fd.get(), data, size) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return {};
}

// ---- plaintext form: length-prefixed fields, little-endian -----------------------

std::size_t field_size(std::size_t n) { return 4 + n; }

// Must count exactly what encode writes, because Writer does not check bounds. No clients take 8
// bytes. One client "a" with one store entry "k" of 3 bytes and no secrets takes 8 + (5 + 4) + (5
// + 7) + 4 = 33.
std::size_t plain_size(const Clients& clients) {
  std::size_t total = kPlainMagic.size() + 4;
  for (const auto& [name, client] : clients) {
    total += field_size(name.size()) + 4;
    for (const auto& [key, value] : client.store) total += field_size(key.size()) + field_size(value.size());
    total += 4;
    for (const auto& [where, secret] : client.vault)
      total += field_size(where.vault.size()) + field_size(where.record.size()) + field_size(secret.size());
  }
  return total;
}

// A cursor over a buffer owned by the caller, which must have room for everything written.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) : out_(out) {}
  void raw(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out_[pos_++] = data[i];
  }
  // Low byte first: 258 is written as 02 01 00 00. Only the low 32 bits are stored, so the value
  // has to fit in them.
  void u32(std::size_t value) {
    for (int i = 0; i < 4; ++i) out_[pos_++] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
  void field(std::string_view text) {
    u32(text.size());
    raw(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  void field(const GuardedBytes& bytes) {
    u32(bytes.size());
    raw(bytes.data(), bytes.size());
  }

 private:
  std::uint8_t* out_;
  std::size_t pos_ = 0;
};

// The checked counterpart of Writer: a read that would pass the end returns false. pos_ stays at
// or below size_, so `size_ - pos_` cannot wrap around.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool u32(std::size_t& value) {
    if (size_ - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::size_t>(data_[pos_++]) << (8 * i);
    return true;
  }
  bool text(std::string& out) {
    std::size_t n = 0;
    // Compares the length with what is left instead of adding it to pos_, so a huge length from
    // the file cannot overflow the sum.
    if (!u32(n) || size_ - pos_ < n) return false;
    out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  // Same layout as text, but the copy goes into guarded memory. It also returns false when that
  // memory cannot be allocated, and `out` then keeps its value.
  bool bytes(GuardedBytes& out) {
    std::size_t n = 0;
    if (!u32(n) || size_ - pos_ < n) return false;
    auto copy = GuardedBytes::copy_of({data_ + pos_, n});
    if (!copy) return false;
    out = std::move(*copy);
    pos_ += n;
    return true;
  }
  // Has to be the first read, as it compares the whole size, not the remainder, with the four
  // bytes it needs.
  bool magic() {
    if (size_ < kPlainMagic.size()) return false;
    for (auto b : kPlainMagic)
      if (data_[pos_++] != b) return false;
    return true;
  }
  bool done() const { return pos_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Each count comes before its entries, which is how decode knows where a list stops. The maps are
// walked in key order, so equal clients give equal bytes. The result is empty only when guarded
// memory cannot be allocated.
std::optional<GuardedBytes> encode(const Clients& clients) {
  auto out = GuardedBytes::allocate(plain_size(clients));
  if (!out) return std::nullopt;
  Writer w(out->data());
  w.raw(kPlainMagic.data(), kPlainMagic.size());
  w.u32(clients.size());
  for (const auto& [name, client] : clients) {
    w.field(name);
    w.u32(client.store.size());
    for (const auto& [key, value] : client.store) {
      w.field(key);
      w.field(value);
    }
    w.u32(client.vault.size());
    for (const auto& [where, secret] : client.vault) {
      w.field(where.vault);
      w.field(where.record);
      w.field(secret);
    }
  }
  return out;
}

// Accepts the plaintext only as a whole: one short field drops everything read so far. A count far
// too large does no harm to memory, since nothing is reserved for it and the first read past the
// end stops the loop.
std::optional<Clients> decode(const GuardedBytes& plain) {
  Reader r(plain.data(), plain.size());
  if (!r.magic()) return std::nullopt;
  Clients clients;
  std::size_t client_count = 0;
  if (!r.u32(client_count)) return std::nullopt;
  for (std::size_t c = 0; c < client_count; ++c) {
    std::string name;
    Client client;
    std::size_t count = 0;
    if (!r.text(name) || !r.u32(count)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      std::string key;
      GuardedBytes value;
      if (!r.text(key) || !r.bytes(value)) return std::nullopt;
      client.store.insert_or_assign(std::move(key), std::move(value));
    }
    if (!r.u32(count)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      Location where;
      GuardedBytes secret;
      if (!r.text(where.vault) || !r.text(where.record) || !r.bytes(secret)) return std::nullopt;
      client.vault.insert_or_assign(std::move(where), std::move(secret));
    }
    clients.insert_or_assign(std::move(name), std::move(client));
  }
  // Leftover bytes mean the counts and the content disagree, so the data is refused.
  if (!r.done()) return std::nullopt;
  return clients;
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  // sodium_bin2hex also writes a terminating zero, which needs room and is dropped afterwards: 32
  // bytes use a buffer of 65 and return 64 characters.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

}  // namespace

std::expected<Salt, std::string> read_or_create_salt(const std::filesystem::path& salt_path) {
  // May run many times: sodium_init returns 1 when the library is already started, and only a
  // negative value is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the crypto library could not start"));
  auto content = read_file(salt_path);
  // Only a missing file may be created. With any other error a salt may exist but be unreadable,
  // and replacing it would change the key for every snapshot made with it.
  if (!content && content.error() != ENOENT)
    return std::unexpected(
        fmt::format("failed to read the salt file {}: {}", salt_path.string(), shell::errno_text(content.error())));
  if (!content || content->empty()) {
    if (auto made = shell::create_private_dirs(salt_path.parent_path()); !made)
      return std::unexpected(fmt::format("failed to create the salt file {}: {}", salt_path.string(), made.error()));
    std::uint8_t random[32];
    randombytes_buf(random, sizeof random);
    const std::string text = hex(random, sizeof random);
    sodium_memzero(random, sizeof random);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // A missing file is created exclusively, so two copies starting at once
    // agree on one salt; an empty one is replaced.
    auto written = content ? write_private_file(salt_path, bytes, text.size())
                           : create_private_file(salt_path, bytes, text.size());
    // Another process created the file after the read above, so start again and take its content.
    if (!written && written.error() == EEXIST) return read_or_create_salt(salt_path);
    if (!written)
      return std::unexpected(
          fmt::format("failed to create the salt file {}: {}", salt_path.string(), shell::errno_text(written.error())));
    // Keeps the hex text, not the random bytes, so this run hashes the same 64 characters that
    // later runs read from the file.
    content = std::vector<std::uint8_t>(text.begin(), text.end());
  }
  Salt salt{};
  crypto_generichash(salt.data(), salt.size(), content->data(), content->size(), nullptr, 0);
  return salt;
}

// The same password and salt give the same key again, which is what reopens a file. Changing the
// limits or the algorithm would give other keys, and existing snapshots would no longer open.
std::expected<GuardedBytes, std::string> derive_key(std::string_view password, const Salt& salt) {
  // crypto_pwhash takes a bare salt pointer without a length, so the size is checked at compile
  // time.
  static_assert(Salt{}.size() == crypto_pwhash_SALTBYTES);
  auto key = GuardedBytes::allocate(kKeySize);
  if (!key) return std::unexpected(std::string("failed to allocate guarded memory"));
  if (crypto_pwhash(key->data(), key->size(), password.data(), password.size(), salt.data(),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(std::string("failed to derive the snapshot key: out of memory"));
  return std::move(*key);
}

std::expected<Clients, std::string> read_snapshot(const std::filesystem::path& file, const GuardedBytes& key) {
  auto content = read_file(file);
  if (!content) {
    if (content.error() == ENOENT) return Clients{};
    return std::unexpected(
        fmt::format("failed to read snapshot {}: {}", file.string(), shell::errno_text(content.error())));
  }
  const auto& data = *content;
  // One message for a short file, a wrong header, a failed decryption and unreadable content, so
  // the answer does not tell these cases apart.
  const auto refused = [&] {
    return std::unexpected(
        fmt::format("snapshot {} could not be opened: wrong password or damaged file", file.string()));
  };
  // The smallest possible file is 8 + 24 + 16 = 48 bytes; this check keeps the subtractions below
  // from wrapping.
  if (data.size() < kMagic.size() + kNonceSize + kTagSize) return refused();
  for (std::size_t i = 0; i < kMagic.size(); ++i)
    if (data[i] != kMagic[i]) return refused();
  const std::uint8_t* nonce = data.data() + kMagic.size();
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = data.size() - kMagic.size() - kNonceSize;
  auto plain = GuardedBytes::allocate(cipher_size - kTagSize);
  if (!plain) return std::unexpected(std::string("failed to allocate guarded memory"));
  unsigned long long plain_size = 0;
  // Verifies the tag over ciphertext and header, so a different key or one changed byte fails
  // here. The associated data must match what write_snapshot passes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain->data(), &plain_size, nullptr, cipher, cipher_size,
                                                 kMagic.data(), kMagic.size(), nonce, key.data()) != 0)
    return refused();
  auto clients = decode(*plain);
  if (!clients) return refused();
  return std::move(*clients);
}

std::expected<void, std::string> write_snapshot(const std::filesystem::path& file, const GuardedBytes& key,
                                                const Clients& clients) {
  auto plain = encode(clients);
  if (!plain) return std::unexpected(std::string("failed to allocate guarded memory"));
  // Header, nonce, ciphertext and tag in one buffer: a 33-byte plaintext gives 8 + 24 + 33 + 16 =
  // 81 bytes.
  std::vector<std::uint8_t> out(kMagic.size() + kNonceSize + plain->size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  std::uint8_t* nonce = out.data() + kMagic.size();
  // A new nonce for each save, as the key stays the same and a nonce must not repeat under one
  // key. At 24 bytes, random picks are long enough for that.
  randombytes_buf(nonce, kNonceSize);
  unsigned long long cipher_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &cipher_size, plain->data(), plain->size(),
                                             kMagic.data(), kMagic.size(), nullptr, nonce, key.data());
  // write_private_file creates no folders, so they have to exist before it runs.
  if (auto made = shell::create_private_dirs(file.parent_path()); !made)
    return std::unexpected(fmt::format("failed to write snapshot {}: {}", file.string(), made.error()));
  if (auto written = write_private_file(file, out.data(), out.size()); !written)
    return std::unexpected(
        fmt::format("failed to write snapshot {}: {}", file.string(), shell::errno_text(written.error())));
  return {};
}

}  // namespace plugins::vaultkeep
