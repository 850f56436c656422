// The app's own schemes on WebKit: "app" (the page), "ipc" (commands) and
// "asset" (local files), their handlers, and how a handler answers a request.
// Internal to src/shell.
#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_core.hpp"

namespace shell {

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// Registers the three schemes as secure and CORS-enabled, each with its handler.
void register_schemes(WebKitWebContext* context, AppCore& core);

// The handlers; `core` is the app's AppCore.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer core);
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer core);
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer core);

// Answers with `length` bytes of `stream`. Content-Type goes into the header
// map too: the map replaces WebKit's own, and without it fetch() sees none.
void finish_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const ResponseHeaders& headers, GInputStream* stream, gint64 length);
void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  const ResponseHeaders& headers, std::vector<std::uint8_t> body);
void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const ResponseHeaders& headers = {});

// A request header; null when the request has none of that name.
const char* request_header(WebKitURISchemeRequest* request, const char* name);

}  // namespace shell
