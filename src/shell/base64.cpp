/*
 * Wraps libsodium's Base64 functions in std::string, mapping the host's two variants to the
 * library's constants.
 */
#include "shell/base64.hpp"

#include <sodium.h>

namespace shell {
namespace {

int sodium_variant(Base64 variant) {
  return variant == Base64::standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 variant) {
  const int v = sodium_variant(variant);
  // The length counts the terminating NUL, which the string keeps for itself.
  std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), v);
  out.pop_back();
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 variant, const char* ignore) {
  // Four characters carry three bytes, and the extra 3 covers an incomplete last group: 6 unpadded
  // characters hold 4 bytes, with room for 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium can succeed yet stop early, so "QUJD!" would pass as "ABC" without the
  // comparison.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, &end, sodium_variant(variant)) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace shell
