/*
 * Turns page calls into FetchRequest objects and keeps them in a registry under numeric ids. The
 * fetch command checks the arguments and the URL, stores a request and answers its id without
 * starting a transfer; the send and read commands look the id up and pass the call's resolver to
 * the request, which answers when it has something. An id leaves the registry when a read meets
 * the end or the failure of the body, or on a cancel. The registry's mutex covers the lookup,
 * while a request guards its own state.
 */
#include "plugins/http/http_plugin.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "acl/scope_check.hpp"
#include "auth_http/http_client.hpp"
#include "plugins/call_args.hpp"
#include "plugins/http/fetch_request.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"

namespace plugins::http {
namespace {

constexpr std::string_view kCookieFile = "http-cookies.txt";

// The requests the page holds, by resource id.
struct FetchRequests {
  std::mutex mutex;
  // Counts up and is not reused, so a late call with a dropped id cannot reach another request.
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::shared_ptr<FetchRequest>> open;

  std::uint64_t add(RequestConfig config) {
    std::lock_guard lock(mutex);
    std::uint64_t rid = next++;
    open.emplace(rid, std::make_shared<FetchRequest>(rid, std::move(config)));
    return rid;
  }
  // Hands out a second reference, so the request stays alive for the caller even if another call
  // takes it out meanwhile.
  std::shared_ptr<FetchRequest> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = open.find(rid);
    return it == open.end() ? nullptr : it->second;
  }
  std::shared_ptr<FetchRequest> take(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto it = open.find(rid);
    if (it == open.end()) return nullptr;
    auto request = std::move(it->second);
    open.erase(it);
    return request;
  }
};

// Setup already registers the state; if it is absent it is created here and read back, so the
// caller gets the object the app holds.
std::shared_ptr<FetchRequests> requests(const shell::AppHandle& app) {
  auto state = app.try_state<FetchRequests>();
  if (!state) {
    app.manage(std::make_shared<FetchRequests>());
    state = app.try_state<FetchRequests>();
  }
  return state;
}

// Takes an object or a list of pairs: {"accept": "a"} and [["accept", "a"]] give the same single
// entry. The list form can repeat a name. Absent or null gives no headers, and the first bad entry
// fails the whole call.
std::expected<HeaderList, std::string> read_headers(const shell::Json* value) {
  HeaderList out;
  if (value == nullptr || value->is_null()) return out;
  auto add = [&](const shell::Json& name, const shell::Json& v) -> std::expected<void, std::string> {
    if (!name.is_string() || !v.is_string())
      return std::unexpected(std::string("header names and values must be strings"));
    const auto& n = name.get_ref<const std::string&>();
    const auto& text = v.get_ref<const std::string&>();
    if (!shell::is_http_token(n)) return std::unexpected(fmt::format("invalid header name: {}", n));
    if (!auth_http::is_valid_header_value(text)) return std::unexpected(fmt::format("invalid header value for {}", n));
    out.emplace_back(n, text);
    return {};
  };
  if (value->is_object()) {
    for (const auto& [name, v] : value->items())
      if (auto r = add(shell::Json(name), v); !r) return std::unexpected(r.error());
    return out;
  }
  if (!value->is_array()) return std::unexpected(std::string("headers must be a list of [name, value] pairs"));
  for (const auto& pair : *value) {
    if (!pair.is_array() || pair.size() != 2)
      return std::unexpected(std::string("headers must be a list of [name, value] pairs"));
    if (auto r = add(pair[0], pair[1]); !r) return std::unexpected(r.error());
  }
  return out;
}

std::expected<std::uint64_t, std::string> new_request(shell::AppHandle& app, shell::Invoke& call) {
  auto url = string_arg(call, "url");
  if (!url) return std::unexpected(url.error());
  auto method = optional_string_arg(call, "method");
  if (!method) return std::unexpected(method.error());
  auto redirects = optional_u64_arg(call, "maxRedirections");
  if (!redirects) return std::unexpected(redirects.error());
  auto connect = optional_u64_arg(call, "connectTimeout");
  if (!connect) return std::unexpected(connect.error());
  auto timeout = optional_u64_arg(call, "timeout");
  if (!timeout) return std::unexpected(timeout.error());
  auto headers = read_headers(call.args.is_object() && call.args.contains("headers") ? &call.args["headers"] : nullptr);
  if (!headers) return std::unexpected(headers.error());

  RequestConfig config;
  config.method = method->value_or("GET");
  if (!shell::is_http_token(config.method))
    return std::unexpected(fmt::format("invalid HTTP method: {}", config.method));
  // Once past the token check, "get" becomes "GET". The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (auto& c : config.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Judged before anything else is set up; the canonical form is what gets sent.
  const auto& ctx = app.context();
  config.global_scope = ctx.global_scope ? ctx.global_scope("http") : shell::CommandScope{};
  // Copied into the request because redirects are judged later, on the request's own thread.
  config.scope = call.scope;
  auto admitted = acl::check_http_url(*url, config.scope, config.global_scope);
  if (!admitted) return std::unexpected(admitted.error());
  config.url = std::move(*admitted);

  config.headers = std::move(*headers);
  if (call.raw_body) config.body = std::move(call.body);
  // Absent gives 20, 0 stays 0 and 5000 becomes 1000. The cap is applied to the unsigned value
  // first, so a huge one cannot turn negative in the cast.
  config.max_redirections = static_cast<long>(std::min<std::uint64_t>(redirects->value_or(20), 1000));
  if (*connect) config.connect_timeout = std::chrono::milliseconds(**connect);
  if (*timeout) config.timeout = std::chrono::milliseconds(**timeout);
  // Without a usable private folder the request still goes ahead, with no cookie file set.
  if (auto dir = app.path().app_data_dir()) {
    if (shell::ensure_private_dir(*dir)) config.cookie_file = *dir / kCookieFile;
  }
  return requests(app)->add(std::move(config));
}

void reject(shell::Invoke& call, std::string text) { call.resolver.reject(std::move(text)); }

std::string invalid_rid(std::uint64_t rid) { return fmt::format("resource id {} is invalid", rid); }

void fetch(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = new_request(app, call);
  if (!rid)
    reject(call, rid.error());
  else
    call.resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>, *rid));
}

// The commands on a request made by `fetch`, found by its `rid`.
using OnRequest = void (*)(const std::shared_ptr<FetchRequests>& all, std::uint64_t rid, shell::Invoke& call);

// Bakes the handler into a plain function of the shape the table takes, so the rid is parsed in
// one place.
template <OnRequest Body>
void with_request(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
  if (!rid) return reject(call, rid.error());
  Body(requests(app), *rid, call);
}

void send(const std::shared_ptr<FetchRequests>& all, std::uint64_t rid, shell::Invoke& call) {
  auto request = all->find(rid);
  if (!request) return reject(call, invalid_rid(rid));
  request->send(call.resolver);
}

// The callback shares ownership of the registry and drops the id at the end. For a body of one
// chunk, the first read gets the bytes, the second an empty buffer, and a third is refused as an
// invalid id.
void read_body(const std::shared_ptr<FetchRequests>& all, std::uint64_t rid, shell::Invoke& call) {
  auto request = all->find(rid);
  if (!request) return reject(call, invalid_rid(rid));
  request->read_body(call.resolver, [all, rid] { all->take(rid); });
}

// Taking the id out first makes it invalid for later calls at once, while a running transfer
// thread keeps its own reference until it stops.
void cancel(const std::shared_ptr<FetchRequests>& all, std::uint64_t rid, shell::Invoke& call) {
  // Cancelling something already finished and dropped is not a failure.
  if (auto request = all->take(rid)) request->cancel();
  call.resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>));
}

using shell::Runs;

// Both cancel names run the same function: dropping the rest of a body means aborting its
// transfer.
constexpr shell::CommandEntry<> kCommands[] = {
    {"fetch", Runs::Now, fetch},
    {"fetch_send", Runs::Now, with_request<send>},
    {"fetch_read_body", Runs::Now, with_request<read_body>},
    {"fetch_cancel", Runs::Now, with_request<cancel>},
    {"fetch_cancel_body", Runs::Now, with_request<cancel>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::http

namespace plugins {

shell::Plugin http_plugin() {
  shell::Plugin plugin;
  plugin.name = "http";
  plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<http::FetchRequests>());
    return {};
  };
  shell::take_commands(plugin, http::kTable);
  return plugin;
}

}  // namespace plugins
