// The "ipc" scheme: every page call, as a POST to "ipc://localhost/<command>"
// with JSON arguments or raw bytes, answered with JSON or bytes.
#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "shell/asset_protocol.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/invoke.hpp"
#include "shell/navigation.hpp"
#include "shell/runtime.hpp"
#include "shell/scheme_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace shell {
namespace {

// Where the JSON writer puts an answer: its bytes, with no text in between.
struct ByteSink : nlohmann::detail::output_adapter_protocol<char> {
  explicit ByteSink(std::vector<std::uint8_t>& out) : out(out) {}
  void write_character(char c) override { out.push_back(static_cast<std::uint8_t>(c)); }
  void write_characters(const char* s, std::size_t n) override { out.insert(out.end(), s, s + n); }
  std::vector<std::uint8_t>& out;
};

// Only the app's own page may read our answers; any other origin gets none.
ResponseHeaders cors_headers(std::string_view origin) {
  ResponseHeaders out = {{"Cache-Control", "no-store"}};
  if (origin != kPageOrigin) return out;
  out.insert(out.end(), {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                         {"Access-Control-Allow-Headers", "Content-Type, X-Velmora-Args, X-Velmora-Invoke"},
                         {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                         {"Access-Control-Expose-Headers", "Content-Type"},
                         // Every command is its own address, so without this each call
                         // would pay a preflight round trip of its own, every time.
                         {"Access-Control-Max-Age", "600"},
                         {"Vary", "Origin"}});
  return out;
}

// The request body, or nothing once it passes `max_bytes` (the rest is left unread).
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request, std::size_t max_bytes) {
  std::vector<std::uint8_t> out;
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return out;
  std::uint8_t buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// A command runs only for a POST in the bridge's own form: its marker header
// and one of its two content types. Neither a simple (no-cors) request nor a
// GET can carry that form, so every call went through a CORS check that names
// its true origin.
bool bridge_form(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* marker = request_header(request, "X-Velmora-Invoke");
  const char* type = request_header(request, "Content-Type");
  if (!method || std::strcmp(method, "POST") != 0 || !marker || std::strcmp(marker, "1") != 0 || !type) return false;
  std::string_view t(type);
  return t.starts_with("application/json") || t.starts_with("application/octet-stream");
}

// Answers the request on the main thread, once the command has answered. The
// request is kept alive until then.
Resolver answer_to(WebKitURISchemeRequest* request, ResponseHeaders cors) {
  g_object_ref(request);
  return Resolver([request, cors = std::move(cors)](bool ok, InvokeResponse value) {
    post_to_main([request, cors, ok, value = std::move(value)]() mutable {
      if (auto* bytes = std::get_if<Bytes>(&value)) {
        finish_bytes(request, ok ? 200 : 400, "application/octet-stream", cors, std::move(*bytes));
      } else if (auto* written = std::get_if<JsonText>(&value)) {
        finish_bytes(request, ok ? 200 : 400, "application/json", cors,
                     std::vector<std::uint8_t>(written->text.begin(), written->text.end()));
      } else {
        // Written straight into the answer's bytes, not into a string first;
        // the writer recurses once per level, so a too deep value is refused.
        std::vector<std::uint8_t> bytes;
        const Json too_deep(json_too_deep());
        const bool deep = json_deeper_than(std::get<Json>(value));
        nlohmann::detail::serializer<Json> writer(std::make_shared<ByteSink>(bytes), ' ',
                                                  Json::error_handler_t::replace);
        writer.dump(deep ? too_deep : std::get<Json>(value), false, false, 0);
        finish_bytes(request, ok && !deep ? 200 : 400, "application/json", cors, std::move(bytes));
      }
      g_object_unref(request);
    });
  });
}

}  // namespace

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  // A call without an origin, or from an opaque one ("null": a sandboxed frame,
  // a data document), cannot be judged: it is refused, never guessed from the view.
  const char* header_origin = request_header(request, "Origin");
  std::string origin = header_origin ? header_origin : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = percent_decode(path ? path : "").value_or(path ? path : "");
  if (name.starts_with('/')) name.erase(0, 1);
  if (origin.empty() || origin == "null") {
    finish_text(request, 403, fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish_bytes(request, 204, "", cors_headers(origin), {});
    return;
  }
  if (!bridge_form(request)) {
    finish_text(request, 405, "only the bridge's own POST runs a command", cors_headers(origin));
    return;
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto cors = cors_headers(origin);
  Invoke call = page_call(name, Json::object(), view ? find_view(view) : nullptr, std::move(origin),
                          answer_to(request, std::move(cors)));

  const char* type = request_header(request, "Content-Type");
  const bool raw = type && std::string_view(type).starts_with("application/octet-stream");
  const std::size_t max_body = raw ? kMaxRawBodyBytes : kMaxJsonBodyBytes;
  auto body = read_body(request, max_body);
  if (!body) {
    call.resolver.reject(body_too_large(name, max_body));
    return;
  }
  // Arguments are read with a bound on their nesting: a value thousands of
  // levels deep would overflow the stack of the first code that copies it.
  if (raw) {
    call.raw_body = true;
    call.body = std::move(*body);
    if (const char* a = request_header(request, "X-Velmora-Args")) {
      auto parsed = parse_call_args(name, percent_decode(a).value_or(""));
      if (!parsed) {
        call.resolver.reject(parsed.error());
        return;
      }
      call.args = std::move(*parsed);
    }
  } else if (!body->empty()) {
    auto parsed = parse_call_args(name, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!parsed) {
      call.resolver.reject(parsed.error());
      return;
    }
    call.args = std::move(*parsed);
  }
  dispatch_invoke(core.shared_from_this(), std::move(call));
}

}  // namespace shell
