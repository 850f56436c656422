/*
 * Runs self-update as a chain of commands: a check asks the configured endpoints in turn and
 * stores a newer release under a numeric id, and the later commands use that id to fetch, verify
 * and install it. The stored releases are application state shared by the commands. Arguments are
 * checked in the handler, so bad input is rejected at once, while the slow work runs as a task
 * that answers through the resolver. A package enters its stored release only after its signature
 * has been verified, and installing uses nothing but that stored package.
 */
#include "plugins/updater/updater_plugin.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "plugins/call_args.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/package.hpp"
#include "plugins/updater/release.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"

namespace plugins::updater {
namespace {

// Progress is reported in steps of at least this many bytes.
constexpr std::size_t kProgressStep = 64 * 1024;

// Held by shared pointer, so a task can go on using an entry without holding the lock on the map.
struct Pending {
  Release release;
  std::optional<std::vector<std::uint8_t>> package;  // set once downloaded and verified
};

// `mutex` guards the counter and the map. Ids start at 1 and only go up, so an id is not given out
// twice.
struct Updates {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
};

// Plugin setup normally registers this state; the fallback covers a call without it. The state is
// read back after registering, so the caller gets the instance the application holds.
std::shared_ptr<Updates> updates(const shell::AppHandle& app) {
  auto state = app.try_state<Updates>();
  if (!state) {
    app.manage(std::make_shared<Updates>());
    state = app.try_state<Updates>();
  }
  return state;
}

using Result = std::expected<shell::Json, std::string>;

// Moves on to the next endpoint only when the request fails or the body is not JSON. The first
// manifest that parses settles the result, whether it is an error, no update or a release.
Result check(const shell::AppHandle& app, const GetOptions& get) {
  Settings settings = read_settings(app.context().plugin_config);
  if (!settings.active) return std::unexpected(std::string("the updater is not active"));
  if (settings.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoints"));
  const std::string& current = app.context().version;
  // Only the latest failure is kept. The list is not empty, so falling out of the loop means this
  // has been set.
  std::string last_error;
  for (const auto& endpoint : settings.endpoints) {
    auto body = http_get(endpoint, get);
    if (!body) {
      last_error = body.error();
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto manifest = shell::parse_json_bounded(text, shell::json_limits::kUpdateManifest);
    if (!manifest) {
      last_error = fmt::format("the release manifest at {} is not JSON: {}", endpoint, manifest.error());
      continue;
    }
    auto release = newer_release(*manifest, current);
    // A bad version or a missing platform entry ends the check here, and later endpoints are not
    // asked.
    if (!release) return std::unexpected(release.error());
    if (!*release) return shell::Json();
    auto all = updates(app);
    // Taken after the request has finished, so a slow server does not block other commands that
    // look up an id.
    std::lock_guard lock(all->mutex);
    std::uint64_t rid = all->next++;
    // Has to be built before the release is moved into the map below, which leaves its strings in
    // an unspecified state.
    shell::Json answer{{"rid", rid},
                       {"currentVersion", current},
                       {"version", (*release)->version},
                       {"date", (*release)->date.empty() ? shell::Json() : shell::Json((*release)->date)},
                       {"body", (*release)->notes.empty() ? shell::Json() : shell::Json((*release)->notes)},
                       {"rawJson", (*release)->raw}};
    all->pending.emplace(rid, std::make_shared<Pending>(Pending{std::move(**release), std::nullopt}));
    return answer;
  }
  return std::unexpected(last_error);
}

// Gives null for an unknown id. The returned pointer shares ownership, so it stays valid after the
// lock is dropped.
std::shared_ptr<Pending> find(const shell::AppHandle& app, std::uint64_t rid) {
  auto all = updates(app);
  std::lock_guard lock(all->mutex);
  auto it = all->pending.find(rid);
  return it == all->pending.end() ? nullptr : it->second;
}

// The key comes from the configuration, not from the manifest, so a manifest cannot choose the key
// that vouches for its own package. A failed download returns before the assignment and leaves an
// earlier verified package in place.
Result download(const shell::AppHandle& app, const std::shared_ptr<Pending>& update,
                const std::function<void(const shell::Json&)>& on_event) {
  Settings settings = read_settings(app.context().plugin_config);
  auto package = download_verified(update->release.url, update->release.signature, settings.pubkey, on_event);
  if (!package) return std::unexpected(package.error());
  update->package = std::move(*package);
  return shell::Json();
}

// The package is dropped only after the file has been replaced. A failed install can therefore be
// tried again without a new download, while a second install after a success is told that nothing
// has been downloaded.
Result install(const std::shared_ptr<Pending>& update) {
  if (!update->package) return std::unexpected(std::string("the update has not been downloaded"));
  auto target = install_target();
  if (!target) return std::unexpected(target.error());
  if (auto r = replace_executable(*target, *update->package); !r) return std::unexpected(r.error());
  update->package.reset();
  return shell::Json();
}

// Checks and downloads wait on the update server: the network pool, so a
// stalled server holds no thread that file and SQL calls need.
void spawn(shell::Invoke& call, std::function<Result()> body) {
  // The task may run after the handler has returned, so it holds its own copy of the resolver and
  // owns the body.
  shell::TaskRuntime::instance().spawn_network([resolver = call.resolver, body = std::move(body)] {
    Result r = body();
    if (r)
      resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>, std::move(*r)));
    else
      resolver.reject(std::move(r.error()));
  });
}

// A missing or unreadable "onEvent" gives a function that does nothing, so the download code can
// call the sink without testing it. The channel is held by shared pointer because std::function
// copies its callable.
std::function<void(const shell::Json&)> event_sink(const shell::Invoke& call) {
  if (!call.args.is_object() || !call.args.contains("onEvent")) return [](const shell::Json&) {};
  auto id = shell::Channel::id_from_json(call.args["onEvent"]);
  if (!id) return [](const shell::Json&) {};
  auto channel = std::make_shared<shell::Channel>(call.webview, *id);
  return [channel](const shell::Json& message) { channel->send(message); };
}

void check_cmd(shell::AppHandle& app, shell::Invoke& call) {
  GetOptions get;
  get.max_bytes = auth_http::kUpdateManifestLimit;
  auto timeout = optional_u64_arg(call, "timeout");
  if (!timeout) return call.resolver.reject(timeout.error());
  // The outer layer tells a bad argument from a good one, the inner one whether it was given at
  // all. Without it the request has no overall time limit.
  if (*timeout) get.timeout = std::chrono::milliseconds(**timeout);
  if (call.args.is_object() && call.args.contains("headers") && call.args["headers"].is_object())
    for (const auto& [name, value] : call.args["headers"].items())
      if (value.is_string()) get.headers.emplace_back(name, value.get<std::string>());
  spawn(call, [app, get] { return check(app, get); });
}

// What is done to the update that `check` found: fetched and verified, put in
// place, or both.
enum class Steps { Download, Install, Both };

// The steps are fixed at compile time, so the three commands share one body. The id is looked up
// before the task is queued, and an unknown one is rejected straight away.
template <Steps steps>
void update_cmd(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
  if (!rid) return call.resolver.reject(rid.error());
  auto update = find(app, *rid);
  if (!update) return call.resolver.reject(fmt::format("resource id {} is invalid", *rid));
  auto on_event = event_sink(call);
  spawn(call, [app, update, on_event] {
    if (steps != Steps::Install) {
      // A failed download returns here, so the combined command never goes on to install.
      if (auto r = download(app, update, on_event); !r) return r;
    }
    if (steps == Steps::Download) return Result(shell::Json());
    return install(update);
  });
}

constexpr shell::CommandEntry<> kCommands[] = {
    {"check", shell::Runs::Now, check_cmd},
    {"download", shell::Runs::Now, update_cmd<Steps::Download>},
    {"install", shell::Runs::Now, update_cmd<Steps::Install>},
    {"download_and_install", shell::Runs::Now, update_cmd<Steps::Both>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

// A missing "updater" entry, or one that is not an object, leaves the defaults: inactive and
// without endpoints, which makes a check refuse to run. Endpoints that are not strings are
// skipped.
Settings read_settings(const shell::Json& plugin_config) {
  Settings s;
  if (!plugin_config.is_object() || !plugin_config.contains("updater")) return s;
  const auto& u = plugin_config["updater"];
  if (!u.is_object()) return s;
  s.active = u.value("active", false);
  if (u.contains("endpoints") && u["endpoints"].is_array())
    for (const auto& e : u["endpoints"])
      if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
  if (u.contains("pubkey") && u["pubkey"].is_string()) s.pubkey = u["pubkey"].get<std::string>();
  return s;
}

std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const std::string& url, const std::string& signature, const std::string& pubkey,
    const std::function<void(const shell::Json&)>& on_event) {
  // Both are checked before a byte is fetched: a release without a usable
  // signature is refused outright.
  auto key = parse_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  if (signature.find_first_not_of(" \t\r\n") == std::string::npos)
    return std::unexpected(std::string("the update has no signature"));

  // Bytes received since the last Progress event. The callbacks below capture it by reference,
  // which works because http_get returns before this function does.
  std::size_t unreported = 0;
  GetOptions get;
  get.on_start = [&](std::optional<std::uint64_t> length) {
    // The length is null when the server did not give one.
    on_event({{"event", "Started"}, {"data", {{"contentLength", length ? shell::Json(*length) : shell::Json()}}}});
  };
  get.on_chunk = [&](std::size_t n) {
    // Pieces add up until they reach the step: two of 40 KiB give one event of 80 KiB after the
    // second, and counting starts again from zero.
    unreported += n;
    if (unreported < kProgressStep) return;
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
    unreported = 0;
  };
  auto package = http_get(url, get);
  if (!package) return std::unexpected(package.error());
  // Sends the remainder below one step, so the reported lengths add up to the size of the package.
  if (unreported > 0) on_event({{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
  // Means that the transfer has ended, not that the package was accepted: the signature is checked
  // afterwards, and a refusal arrives as the command's error.
  on_event({{"event", "Finished"}});
  if (auto ok = verify_signature(*package, signature, *key); !ok) return std::unexpected(ok.error());
  return package;
}

}  // namespace plugins::updater

namespace plugins {

shell::Plugin updater_plugin() {
  shell::Plugin plugin;
  plugin.name = "updater";
  plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
    // Registers the shared state at setup, so the commands find it instead of creating it on first
    // use.
    app.manage(std::make_shared<updater::Updates>());
    return {};
  };
  shell::take_commands(plugin, updater::kTable);
  return plugin;
}

}  // namespace plugins
