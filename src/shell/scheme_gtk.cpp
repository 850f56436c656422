/*
 * Hooks three URI schemes into a WebKit context and builds the replies their handlers send.
 * Replies pass down a chain: finish_text copies its text into a byte vector for finish_bytes,
 * which wraps the bytes in a memory stream for finish_stream, the one place here where a response
 * is made and the request finished. request_header works the other way and reads from the request.
 */
#include "shell/scheme_gtk.hpp"

#include "shell/glib_ptr.hpp"

namespace shell {

void register_schemes(WebKitWebContext* context, AppCore& core) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The context keeps the bare address of core, and the null destroy notify means nothing is freed
  // with it, so core must outlive the context's use of these handlers.
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, &core, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, &core, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, &core, nullptr);
}

void finish_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const ResponseHeaders& headers, GInputStream* stream, gint64 length) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) soup_message_headers_append(map, "Content-Type", content_type.c_str());
  for (auto& [k, v] : headers) soup_message_headers_append(map, k.c_str(), v.c_str());
  // The response takes ownership of the map here, so this function must not unref it.
  webkit_uri_scheme_response_set_http_headers(response.get(), map);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  const ResponseHeaders& headers, std::vector<std::uint8_t> body) {
  // The vector moves to the heap so its buffer outlives this call without a copy. The lambda
  // deletes it when the last reference to the GBytes goes, and the stream holds one of those.
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  finish_stream(request, status, content_type, headers, stream.get(),
                static_cast<gint64>(g_bytes_get_size(bytes.get())));
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text, const ResponseHeaders& headers) {
  finish_bytes(request, status, "text/plain", headers, std::vector<std::uint8_t>(text.begin(), text.end()));
}

const char* request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  // The value belongs to the request's headers: copy it if it must outlast the request.
  return h ? soup_message_headers_get_one(h, name) : nullptr;
}

}  // namespace shell
