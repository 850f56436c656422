// The "asset" scheme: local files for the app's own page (see asset_protocol.hpp).
#include <gio/gunixinputstream.h>

#include <optional>

#include "shell/asset_protocol.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme_gtk.hpp"
#include "shell/window_gtk.hpp"

namespace shell {

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<AppCore*>(data);
  // Local files are for the app's own page: the request must come from a view
  // that shows it, and a fetch must carry its origin (not that of another
  // site or of an opaque sandboxed frame).
  const char* origin = request_header(request, "Origin");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if ((origin && origin != kPageOrigin) || !view || !is_app_page(uri_of(view))) {
    finish_text(request, 403, "the asset protocol answers only the app's own page");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* range = request_header(request, "Range");
  auto r = serve_asset_request(core.context, core.paths, path ? path : "",
                               range ? std::optional<std::string_view>(range) : std::nullopt);
  auto headers = r.response.headers;
  if (origin) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    headers.emplace_back("Vary", "Origin");
  }
  if (r.stream_fd) {
    // The stream owns the descriptor the check opened: the file is never looked up again.
    GObjectPtr<GInputStream> stream(g_unix_input_stream_new(r.stream_fd.release(), TRUE));
    headers.emplace_back("Content-Length", std::to_string(r.stream_length));
    finish_stream(request, 200, r.response.content_type, headers, stream.get(), static_cast<gint64>(r.stream_length));
    return;
  }
  finish_bytes(request, r.response.status, r.response.content_type, headers, std::move(r.response.body));
}

}  // namespace shell
