#pragma once
// What the upload takes from the signed-in HTTP layer, named once for the
// module's sources (the direct upload and the resumable session).

#include "auth_http/api_proxy.hpp"
#include "auth_http/auth_state.hpp"
#include "auth_http/blocking_call.hpp"
#include "auth_http/http_client.hpp"
#include "auth_http/request_helpers.hpp"
#include "auth_http/valid_token.hpp"
#include "commands/upload_record.hpp"

namespace upload {

using auth_http::add_app_headers;
using auth_http::ApiCall;
using auth_http::ApiResult;
using auth_http::AuthState;
using auth_http::BlockingJob;
using auth_http::HttpClient;
using auth_http::HttpClientOptions;
using auth_http::HttpRequest;
using auth_http::HttpResult;
using auth_http::join_api_url;
using auth_http::kBodyReaderFailed;
using auth_http::next_correlation_id;
using auth_http::on_blocking_pool;
using auth_http::TokenResult;
using commands::UploadAnalysisVideoRequest;

}  // namespace upload
