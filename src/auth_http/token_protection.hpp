// Per-user protection of the token file on this platform: the record text is
// sealed (XSalsa20-Poly1305) under a random key that only the current user can
// read, kept in its own 0600 file in the local application data folder.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace auth_http {

inline constexpr std::string_view kTokenKeyFileName = "auth-tokens.key";

// Seals `plain`, creating the key file (and its folders, 0700) when it is
// missing or unusable. The result starts with a byte that never occurs in
// UTF-8, so sealed content can never pass for record text.
std::expected<std::string, std::string> protect_token_text(std::string_view plain,
                                                           const std::filesystem::path& key_file);

// The sealed text, or `content` unchanged when it is not sealed under the
// current key (a plain file from before the protection, or a lost key).
std::string unprotect_token_content(std::string content, const std::filesystem::path& key_file);

}  // namespace auth_http
