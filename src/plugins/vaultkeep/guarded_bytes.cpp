/*
 * Gives each object sole ownership of one libsodium buffer, which moves between objects without
 * copying the secret and is freed once.
 */
#include "plugins/vaultkeep/guarded_bytes.hpp"

#include <sodium.h>

#include <utility>

namespace plugins::vaultkeep {

std::optional<GuardedBytes> GuardedBytes::allocate(std::size_t size) {
  if (sodium_init() < 0) return std::nullopt;
  GuardedBytes out;
  // sodium_malloc needs at least one byte; an empty value still gets a real buffer.
  void* memory = sodium_malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return std::nullopt;
  // sodium_malloc fills new memory with a non-zero pattern, so the promised zeros have to be
  // written here.
  sodium_memzero(memory, size == 0 ? 1 : size);
  out.data_ = static_cast<std::uint8_t*>(memory);
  // Keeps the requested size: an empty value reports 0 although its buffer has one byte.
  out.size_ = size;
  return out;
}

std::optional<GuardedBytes> GuardedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  auto out = allocate(bytes.size());
  if (out)
    for (std::size_t i = 0; i < bytes.size(); ++i) out->data_[i] = bytes[i];
  return out;
}

// The source is left null and empty, so its destructor frees nothing.
GuardedBytes::GuardedBytes(GuardedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

GuardedBytes& GuardedBytes::operator=(GuardedBytes&& other) noexcept {
  // Without this test a self-move would free the buffer it is about to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

GuardedBytes::~GuardedBytes() { release(); }

void GuardedBytes::release() {
  if (data_ != nullptr) sodium_free(data_);  // wipes before freeing
  data_ = nullptr;
  size_ = 0;
}

bool GuardedBytes::equals(const GuardedBytes& other) const {
  if (size_ != other.size_) return false;
  // Two empty values are equal even when one has no buffer, as after default construction or a
  // move.
  if (size_ == 0) return true;
  return sodium_memcmp(data_, other.data_, size_) == 0;
}

}  // namespace plugins::vaultkeep
