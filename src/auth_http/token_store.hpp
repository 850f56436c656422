// The token slot and the token file: start-up loading, reading and replacing
// the stored record, writing and removing the file, stopping the refresh loop
// and choosing the back-end base URL. All synchronous; none takes the refresh
// lock itself (callers that change tokens hold it).
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "auth_http/api_base.hpp"
#include "auth_http/auth_state.hpp"

namespace auth_http {

inline constexpr std::string_view kTokenFileName = "auth-tokens.json";

// Run once at start-up, before any command. Never fails: each problem is one
// line on standard error. An invalid file is removed; an unreadable or non-UTF-8
// one is kept. `key_dir` is the local application data folder.
void load_auth_token_store(AuthState& state, const std::filesystem::path& app_data_dir,
                           const std::filesystem::path& key_dir);

std::expected<std::optional<AuthTokenData>, std::string> read_auth_tokens(TokenSlot& slot);

// The record is consumed even when the slot cannot be locked.
std::expected<void, std::string> set_auth_tokens_state(TokenSlot& slot, std::optional<AuthTokenData> record);

// A record writes the sealed file (0600, atomically); nothing removes it. With
// no store path set, succeeds without touching any file.
std::expected<void, std::string> persist_auth_tokens(StorePathSlot& slot, const std::optional<AuthTokenData>& record);

std::expected<void, std::string> cancel_refresh_scheduler(SchedulerSlot& slot);

// The requested base, else the stored record's; either must lie on one of the
// configured back-end origins (checked_api_base), and is answered canonical.
std::expected<std::string, std::string> resolve_api_base_url(const std::optional<std::string>& requested,
                                                             const std::optional<AuthTokenData>& stored,
                                                             const ApiBases& configured);

}  // namespace auth_http
