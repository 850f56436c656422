// Bytes in libsodium's guarded memory: guard pages around the buffer, kept out
// of swap, wiped when freed. Every secret the store holds (keys, values,
// secrets, the decrypted snapshot) lives in one of these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace plugins::vaultkeep {

class GuardedBytes {
 public:
  GuardedBytes() = default;
  // Zero-filled; nothing when the allocation fails.
  static std::optional<GuardedBytes> allocate(std::size_t size);
  static std::optional<GuardedBytes> copy_of(std::span<const std::uint8_t> bytes);

  GuardedBytes(GuardedBytes&& other) noexcept;
  GuardedBytes& operator=(GuardedBytes&& other) noexcept;
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Constant time for equal sizes.
  bool equals(const GuardedBytes& other) const;

 private:
  void release();
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace plugins::vaultkeep
