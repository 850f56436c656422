// The "app" scheme: the embedded page (see app_protocol.hpp).
#include "shell/app_protocol.hpp"
#include "shell/scheme_gtk.hpp"

namespace shell {

void on_app_scheme(WebKitURISchemeRequest* request, gpointer core) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto r = serve_app_request(static_cast<AppCore*>(core)->context, path ? path : "/");
  finish_bytes(request, r.status, r.content_type, r.headers, std::move(r.body));
}

}  // namespace shell
