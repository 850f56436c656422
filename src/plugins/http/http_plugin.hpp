// The page's HTTP client plugin ("http"). Every request URL, and every redirect
// target, must match the command's URL scope before any connection is made.
//
// Commands (the page wrapper is web/src/lib/host/http.ts):
//   fetch             {method, url, headers: [[name, value]...], maxRedirections?, connectTimeout?, timeout?}
//                     with the request body as the call's raw bytes          -> rid
//   fetch_send        {rid} -> {status, statusText, url, redirected, headers: [[name, value]...], rid}
//   fetch_read_body   {rid} -> raw bytes of the next chunk; empty at the end of the body
//   fetch_cancel      {rid} -> null (aborts the request)
//   fetch_cancel_body {rid} -> null (drops the rest of the body)
// Time-outs are in milliseconds; cookies persist in "http-cookies.txt" in the
// application data folder.
#pragma once
#include "shell/plugin.hpp"

namespace plugins {

shell::Plugin http_plugin();

}  // namespace plugins
