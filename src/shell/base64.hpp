// Base64 for the whole host (libsodium's codec): the standard padded form
// (content digests, frame data, signature files) and the URL-safe form without
// padding that JSON Web Tokens carry.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class Base64 { standard, url_unpadded };

std::string base64_encode(std::string_view bytes, Base64 variant = Base64::standard);

// Nothing unless all of `text` is Base64 of the variant; characters of
// `ignore` (for example line breaks) may stand anywhere and are skipped.
std::optional<std::string> base64_decode(std::string_view text, Base64 variant = Base64::standard,
                                         const char* ignore = nullptr);

}  // namespace shell
