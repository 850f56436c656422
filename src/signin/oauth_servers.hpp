// The loopback servers of the desktop Google and Apple sign-in: each binds
// 127.0.0.1 on a port the system picks, waits on a thread of its own (a libsoup
// server on its own main context) for the provider's answer to come back
// through the user's browser, reports it to the page as one event and then
// closes. Connections are served side by side, each with a short time limit,
// so no socket can hold the real callback back.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_records.hpp"
#include "shell/app.hpp"

namespace signin {

// Google's answer is only ever a code (the PKCE code flow); no ID token is
// taken from the browser.
inline constexpr std::string_view kGoogleCodeEvent = "google-oauth-code";
inline constexpr std::string_view kAppleTokenEvent = "apple-oauth-token";

// Hands one event to the page; its failures are the emitter's own business.
using OAuthEmitter = std::function<void(const std::string& event, const shell::Json& payload)>;

// A Google server starts only with the page's `state`, an Apple one only with
// its `nonce`; these are the refusals.
inline constexpr std::string_view kGoogleStateRequired =
    "start_google_oauth_server needs the `state` of the sign-in request";
inline constexpr std::string_view kAppleNonceRequired =
    "start_apple_oauth_server needs the `nonce` of the sign-in request";

struct OAuthServerOptions {
  OAuthEmitter emit;
  // Google only, required: the `state` the page sent with the authorization
  // request. A callback must carry exactly this value.
  std::optional<std::string> expected_state;
  // Apple only, required: the `nonce` the page sent with the authorization
  // request. A redirect counts only when its `state` names this server's port
  // and its ID token's "nonce" claim is this value or its SHA-256 in hex; the
  // back end still checks the token's signature.
  std::optional<std::string> expected_nonce;
  // A server that got no good callback within this time closes its port. Longer
  // than the page's own wait, so a late answer still signs the user in.
  std::chrono::milliseconds lifetime{std::chrono::minutes(15)};
  // How long one connection may take to deliver its request.
  std::chrono::milliseconds receive_timeout{std::chrono::seconds(2)};
};

// Binds the listener and starts the server's thread; the port, or the system's
// text when binding, listening or reading the local address fails.
std::expected<std::uint16_t, std::string> spawn_google_oauth_server(OAuthServerOptions options);
std::expected<std::uint16_t, std::string> spawn_apple_oauth_server(OAuthServerOptions options);

// The command bodies: events go to the application's page listeners.
commands::CommandResult start_google_oauth_server(const shell::AppHandle& app,
                                                  std::optional<std::string> expected_state);
commands::CommandResult start_apple_oauth_server(const shell::AppHandle& app,
                                                 std::optional<std::string> expected_nonce);

// The pages, exactly as sent.
std::string google_oauth_callback_page();
std::string apple_oauth_result_page(bool success);

}  // namespace signin
