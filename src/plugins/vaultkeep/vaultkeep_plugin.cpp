/*
 * Answers the page's commands on encrypted snapshots that are held open in memory. Each command is
 * a chain of templates: with_snapshot checks the path, with_clients takes the lock and finds the
 * open snapshot, existing finds the client, with_key reads the record key, and the innermost
 * function does the work and returns a Result for the resolver. The chains share one Store, which
 * maps a normalised path to its key and clients. `initialize` must have succeeded for a path
 * before the other commands work on it, and changes reach the disk only through `save`.
 */
#include "plugins/vaultkeep/vaultkeep_plugin.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "acl/picked_paths.hpp"
#include "acl/scope_check.hpp"
#include "plugins/call_args.hpp"
#include "plugins/vaultkeep/snapshot.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/path_rules.hpp"
#include "shell/runtime.hpp"
#include "shell/scope.hpp"

namespace plugins::vaultkeep {
namespace {

using Result = std::expected<shell::Json, std::string>;

// The key stays beside the data so that `save` needs no password and a repeated `initialize` can
// compare keys.
struct OpenSnapshot {
  GuardedBytes key;
  Clients clients;
};

// The mutex guards the map and everything inside the snapshots. salt_path is set once, before any
// command can run, and is read without the lock.
struct Store {
  std::filesystem::path salt_path;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<OpenSnapshot>, std::less<>> snapshots;
};

// Wipes a text that held a password before it is freed.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(WipedText&& other) noexcept : text(std::move(other.text)) {}
  WipedText& operator=(WipedText&&) = delete;
  // Copies are deleted, so the password does not spread into further strings that would each need
  // wiping.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() {
    // An ordinary memset just before the memory is freed may be dropped by the optimiser;
    // sodium_memzero is not.
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
};

// Gives the page the form bytes_from accepts: the bytes 01 FF become [1,255], and no bytes become
// an empty array.
shell::Json bytes_json(std::span<const std::uint8_t> bytes) {
  shell::Json out = shell::Json::array();
  for (auto b : bytes) out.push_back(b);
  return out;
}

std::string invalid_bytes(const shell::Invoke& call, std::string_view key, const shell::Json& found) {
  return commands::invalid_args(key, call.command, commands::invalid_type(found, "a sequence of u8"));
}

// An array of integers 0..255, copied straight into guarded memory.
std::expected<GuardedBytes, std::string> bytes_from(const shell::Invoke& call, const shell::Json* value,
                                                    std::string_view key) {
  // An absent argument and an explicit null get the same "missing key" error.
  if (value == nullptr || value->is_null())
    return std::unexpected(
        commands::invalid_args(key, call.command, commands::missing_required_key(call.command, key)));
  if (!value->is_array()) return std::unexpected(invalid_bytes(call, key, *value));
  // Sized from the array, one byte per element. A bad element further on returns an error and the
  // partly filled buffer is dropped, so callers get all the bytes or none.
  auto out = GuardedBytes::allocate(value->size());
  if (!out) return std::unexpected(std::string("failed to allocate guarded memory"));
  std::size_t i = 0;
  for (const auto& b : *value) {
    // Checked before the conversion below, so 1.5 or "7" is an error and is not rounded or parsed.
    if (!b.is_number_integer())
      return std::unexpected(commands::invalid_args(key, call.command, commands::invalid_type(b, "u8")));
    // Tested in 64 bits before narrowing: 255 passes, while 256 and -1 are refused instead of
    // wrapping to 0 and 255.
    if (b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return std::unexpected(commands::invalid_args(key, call.command, commands::invalid_value(b, "u8")));
    out->data()[i++] = static_cast<std::uint8_t>(b.get<std::int64_t>());
  }
  return std::move(*out);
}

// Returns null when the key is absent or `object` is not an object at all, so callers can chain
// lookups without testing types first. A key that holds JSON null still gives a valid pointer. The
// pointer refers into `object`, which must outlive its use.
const shell::Json* member(const shell::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Reads the place of a secret from a procedure's payload. An absent value, one that is no object
// and one with a non-string part give the same message; `what` only names the field in it.
std::expected<Location, std::string> location_from(const shell::Json* value, std::string_view what) {
  const auto bad = [&] {
    return std::unexpected(fmt::format("invalid procedure: `{}` needs a vault and a record", what));
  };
  if (value == nullptr) return bad();
  const auto* vault = member(*value, "vault");
  const auto* record = member(*value, "record");
  if (vault == nullptr || record == nullptr || !vault->is_string() || !record->is_string()) return bad();
  return Location{vault->get<std::string>(), record->get<std::string>()};
}

constexpr std::string_view kLegacySnapshotFile = "auth-tokens.hold";

std::string not_initialized(std::string_view path) { return fmt::format("snapshot {} is not initialized", path); }
std::string client_not_found(std::string_view client) { return fmt::format("client {} not found", client); }

// The older token snapshot is this plugin's own file (the page moves the pair
// it holds into the host's store), under its own name only, never through a link.
bool legacy_snapshot(const std::filesystem::path& p, const shell::PathResolver& paths) {
  auto data = paths.resolve(shell::BaseDirectory::AppData);
  // Both comparisons must hold: the first wants exactly this name in the data folder, the second
  // compares the results of shell::resolved, which is where a link under that name would show.
  return data && p == *data / kLegacySnapshotFile && shell::resolved(p) == shell::resolved(*data) / kLegacySnapshotFile;
}

// Only absolute paths inside the file-system scope may hold a snapshot, and
// none of the host's own files, as the file-system plugin refuses them.
std::expected<std::string, std::string> snapshot_path(const shell::AppHandle& app, const shell::Invoke& call) {
  auto path = string_arg(call, "snapshotPath");
  if (!path) return path;
  if (auto bad = shell::control_character_error(*path)) return std::unexpected(std::move(*bad));
  const std::filesystem::path p(*path);
  if (!p.is_absolute()) return std::unexpected(fmt::format("forbidden path: {}", *path));
  const auto& ctx = app.context();
  // Without a global scope provider, an empty scope is used and the command's own scope is still
  // passed along.
  const shell::CommandScope global = ctx.global_scope ? ctx.global_scope("fs") : shell::CommandScope{};
  auto picked = app.try_state<acl::UserPickedPaths>();
  // The checks use the normalised path, and the same form is returned at the end, so what was
  // checked is what gets opened. "/a/b/../c" is checked and used as "/a/c", which also makes both
  // spellings one entry in the snapshot map.
  if (auto ok = acl::check_fs_path(p.lexically_normal(), call.scope, global, app.path(), picked.get()); !ok)
    return std::unexpected(fmt::format("forbidden path: {}", *path));
  if (shell::is_host_secret(p.lexically_normal(), app.path()) && !legacy_snapshot(p.lexically_normal(), app.path()))
    return std::unexpected(fmt::format("forbidden path: {}", *path));
  return p.lexically_normal().string();
}

// Deriving the key and reading the file are slow, so both happen without the lock, which is held
// only to look at the map and later to change it. Commands on other open snapshots can go on
// meanwhile.
Result initialize(const std::shared_ptr<Store>& store, const std::string& path, const WipedText& password) {
  auto salt = read_or_create_salt(store->salt_path);
  if (!salt) return std::unexpected(salt.error());
  auto key = derive_key(password.text, *salt);
  if (!key) return std::unexpected(key.error());
  {
    std::lock_guard lock(store->mutex);
    auto it = store->snapshots.find(path);
    // Opened again with the same password (a reloaded page): keep what is in memory.
    if (it != store->snapshots.end() && it->second->key.equals(*key)) return shell::Json(nullptr);
  }
  // Reached when the path is not open yet or the key differs. The entry in the map is replaced
  // only after this read succeeds, so a wrong password for an existing file leaves the open
  // snapshot as it was.
  auto clients = read_snapshot(path, *key);
  if (!clients) return std::unexpected(clients.error());
  auto opened = std::make_unique<OpenSnapshot>(OpenSnapshot{std::move(*key), std::move(*clients)});
  std::lock_guard lock(store->mutex);
  store->snapshots.insert_or_assign(path, std::move(opened));
  return shell::Json(nullptr);
}

// Holds the lock through encryption and writing, so no command changes the clients halfway and two
// saves cannot write the same temporary file at once. Other commands that need the store wait
// until the file is done.
Result save(const std::shared_ptr<Store>& store, const std::string& path) {
  std::lock_guard lock(store->mutex);
  auto it = store->snapshots.find(path);
  if (it == store->snapshots.end()) return std::unexpected(not_initialized(path));
  if (auto written = write_snapshot(path, it->second->key, it->second->clients); !written)
    return std::unexpected(written.error());
  return shell::Json(nullptr);
}

// The vault keeps the 32-byte seed, and the 64-byte key that libsodium signs with is rebuilt from
// it for each use, in guarded memory that goes when the caller is finished.
std::expected<GuardedBytes, std::string> ed25519_secret_key(const Client& client, const Location& where) {
  auto it = client.vault.find(where);
  if (it == client.vault.end()) return std::unexpected(fmt::format("no secret at {}/{}", where.vault, where.record));
  // `save_secret` stores values of any length, so the size must be checked before libsodium reads
  // 32 bytes from the pointer.
  if (it->second.size() != crypto_sign_SEEDBYTES)
    return std::unexpected(fmt::format("the secret at {}/{} is not an Ed25519 key", where.vault, where.record));
  auto secret = GuardedBytes::allocate(crypto_sign_SECRETKEYBYTES);
  if (!secret) return std::unexpected(std::string("failed to allocate guarded memory"));
  std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
  // libsodium produces both halves together; the separate public key is not used here, as the
  // secret key contains it too.
  crypto_sign_seed_keypair(public_key, secret->data(), it->second.data());
  return std::move(*secret);
}

// Picks the procedure by its `type`. Secrets are read and written inside the client's vault, and
// the page gets back null, a public key or a signature.
Result execute_procedure(Client& client, const shell::Invoke& call) {
  const auto* procedure = member(call.args, "procedure");
  if (procedure == nullptr || !procedure->is_object())
    return std::unexpected(
        commands::invalid_args("procedure", call.command, commands::missing_required_key(call.command, "procedure")));
  const auto* type = member(*procedure, "type");
  // `value` throws on anything but an object, so the check above must come first. A missing
  // payload becomes an empty object, and location_from then reports the missing field.
  const shell::Json payload = procedure->value("payload", shell::Json::object());
  if (type == nullptr || !type->is_string()) return std::unexpected(std::string("invalid procedure: missing `type`"));
  const std::string& name = type->get_ref<const std::string&>();

  if (name == "GenerateKey") {
    auto where = location_from(member(payload, "output"), "output");
    if (!where) return std::unexpected(where.error());
    auto seed = GuardedBytes::allocate(crypto_sign_SEEDBYTES);
    if (!seed) return std::unexpected(std::string("failed to allocate guarded memory"));
    randombytes_buf(seed->data(), seed->size());
    // Replaces a secret already stored at this place. The answer is null, so the page asks for the
    // matching public key with `PublicKey`.
    client.vault.insert_or_assign(std::move(*where), std::move(*seed));
    return shell::Json(nullptr);
  }
  // Both need the secret key, so they share the lookup and its errors.
  if (name == "PublicKey" || name == "Sign") {
    auto where = location_from(member(payload, "privateKey"), "privateKey");
    if (!where) return std::unexpected(where.error());
    auto secret = ed25519_secret_key(client, *where);
    if (!secret) return std::unexpected(secret.error());
    if (name == "PublicKey") {
      std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
      // Copies the public half out of the secret key; nothing is computed again.
      crypto_sign_ed25519_sk_to_pk(public_key, secret->data());
      return bytes_json(public_key);
    }
    auto message = bytes_from(call, member(payload, "msg"), "msg");
    if (!message) return std::unexpected(message.error());
    std::uint8_t signature[crypto_sign_BYTES];
    // The signature length is fixed, so no length output is asked for. An empty message can be
    // signed as well.
    crypto_sign_detached(signature, nullptr, message->data(), message->size(), secret->data());
    return bytes_json(signature);
  }
  return std::unexpected(fmt::format("unknown procedure {}", name));
}

// The single point where a Result turns into a reply: a value resolves the call, an error text
// rejects it.
void answer(const shell::Resolver& resolver, Result result) {
  if (result)
    resolver.resolve(std::move(*result));
  else
    resolver.reject(std::move(result.error()));
}

// The page's copy of the password in the call arguments is overwritten once read.
void wipe_password_argument(shell::Invoke& call) {
  auto it = call.args.find("password");
  if (it == call.args.end() || !it->is_string()) return;
  // Takes a reference to the string inside the arguments; wiping a copy would leave the original
  // as it was. Afterwards the argument holds zero bytes of the same length, so the password must
  // have been read before.
  auto& text = it->get_ref<std::string&>();
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}

using StorePtr = std::shared_ptr<Store>;

// Every command names its snapshot first; a path outside the scope stops it.
using OnSnapshot = void (*)(const StorePtr& store, const std::string& path, shell::Invoke& call);

// Body is a template parameter, so each combination becomes a plain function that fits in the
// command table. The rejected path ends the command before the store is touched.
template <OnSnapshot Body>
void with_snapshot(const StorePtr& store, shell::AppHandle& app, shell::Invoke& call) {
  auto path = snapshot_path(app, call);
  if (!path) return call.resolver.reject(path.error());
  Body(store, *path, call);
}

void initialize_cmd(const StorePtr& store, const std::string& path, shell::Invoke& call) {
  auto password = string_arg(call, "password");
  // Comes after string_arg has taken its own copy and before the early return, so no path out of
  // here skips it.
  wipe_password_argument(call);
  if (!password) return call.resolver.reject(password.error());
  // Argon2 takes a noticeable moment and a lot of memory: off the main thread.
  auto secret = std::make_shared<WipedText>(std::move(*password));
  // The task outlives this call, so it captures everything by value; `call` itself must not be
  // used inside it.
  shell::TaskRuntime::instance().spawn_blocking(
      [store, path, secret, resolver = call.resolver] { answer(resolver, initialize(store, path, *secret)); });
}

// Encryption and flushing to disk run on a blocking task. The file gets the state found when that
// task takes the lock, which can include changes made after the command arrived.
void save_cmd(const StorePtr& store, const std::string& path, shell::Invoke& call) {
  shell::TaskRuntime::instance().spawn_blocking(
      [store, path, resolver = call.resolver] { answer(resolver, save(store, path)); });
}

// The commands that work on the clients of an open snapshot, under the store lock.
using OnClients = Result (*)(Clients& clients, const std::string& name, const shell::Invoke& call);

// Body runs with the store mutex held. It must not lock the store again, as std::mutex is not
// recursive, and it must not keep references to the clients after returning.
template <OnClients Body>
void with_clients(const StorePtr& store, const std::string& path, shell::Invoke& call) {
  auto client_name = string_arg(call, "client");
  if (!client_name) return call.resolver.reject(client_name.error());
  // The lambda limits the lock to the work itself: it is released before `answer` runs, so the
  // resolver is not called with the mutex held.
  Result result = [&]() -> Result {
    std::lock_guard lock(store->mutex);
    auto open = store->snapshots.find(path);
    if (open == store->snapshots.end()) return std::unexpected(not_initialized(path));
    return Body(open->second->clients, *client_name, call);
  }();
  answer(call.resolver, std::move(result));
}

Result create_client(Clients& clients, const std::string& name, const shell::Invoke&) {
  // try_emplace leaves an existing client with its records and secrets; insert_or_assign would
  // empty it.
  clients.try_emplace(name);
  return shell::Json(nullptr);
}

// The commands on a client that exists.
using OnClient = Result (*)(Client& client, const shell::Invoke& call);

// Adapts a function on one client to the form with_clients expects. A client that does not exist
// is an error here and is not created on the way.
template <OnClient Body>
Result existing(Clients& clients, const std::string& name, const shell::Invoke& call) {
  auto found = clients.find(name);
  if (found == clients.end()) return std::unexpected(client_not_found(name));
  return Body(found->second, call);
}

// Nothing is left to do: `existing` has already failed the call if the client is absent.
Result load_client(Client&, const shell::Invoke&) { return shell::Json(nullptr); }

// The arguments are read and checked before the vault changes, so a bad one leaves it untouched. A
// secret already at that place is replaced. `PublicKey` and `Sign` can use it only if it is 32
// bytes long.
Result save_secret(Client& client, const shell::Invoke& call) {
  auto vault = string_arg(call, "vault");
  if (!vault) return std::unexpected(vault.error());
  auto record = string_arg(call, "recordPath");
  if (!record) return std::unexpected(record.error());
  auto secret = bytes_from(call, member(call.args, "secret"), "secret");
  if (!secret) return std::unexpected(secret.error());
  client.vault.insert_or_assign(Location{std::move(*vault), std::move(*record)}, std::move(*secret));
  return shell::Json(nullptr);
}

// The commands on one record of a client's store, named by `key`.
using OnRecord = Result (*)(Client& client, std::string key, const shell::Invoke& call);

template <OnRecord Body>
Result with_key(Client& client, const shell::Invoke& call) {
  auto key = string_arg(call, "key");
  if (!key) return std::unexpected(key.error());
  return Body(client, std::move(*key), call);
}

// An absent record is null, not an error, and differs from an empty record, which comes back as
// [].
Result get_store_record(Client& client, std::string key, const shell::Invoke&) {
  auto it = client.store.find(key);
  return it == client.store.end() ? shell::Json(nullptr) : bytes_json(it->second.bytes());
}

// The value is converted first, so an invalid one leaves the old record in place.
Result save_store_record(Client& client, std::string key, const shell::Invoke& call) {
  auto value = bytes_from(call, member(call.args, "value"), "value");
  if (!value) return std::unexpected(value.error());
  client.store.insert_or_assign(std::move(key), std::move(*value));
  return shell::Json(nullptr);
}

Result remove_store_record(Client& client, std::string key, const shell::Invoke&) {
  auto it = client.store.find(key);
  if (it == client.store.end()) return shell::Json(nullptr);
  // Copied out before the erase, which destroys the value that `it` points to.
  shell::Json removed = bytes_json(it->second.bytes());
  client.store.erase(it);
  return removed;
}

using shell::Runs;

// Read each entry from the outside in. For `remove_store_record`: check the path, lock and find
// the snapshot, find the client, read `key`, then remove the record. A new command on a client has
// to go inside with_clients to have the lock.
constexpr shell::CommandEntry<StorePtr> kCommands[] = {
    {"initialize", Runs::Now, with_snapshot<initialize_cmd>},
    {"save", Runs::Now, with_snapshot<save_cmd>},
    {"create_client", Runs::Now, with_snapshot<with_clients<create_client>>},
    {"load_client", Runs::Now, with_snapshot<with_clients<existing<load_client>>>},
    {"execute_procedure", Runs::Now, with_snapshot<with_clients<existing<execute_procedure>>>},
    {"save_secret", Runs::Now, with_snapshot<with_clients<existing<save_secret>>>},
    {"get_store_record", Runs::Now, with_snapshot<with_clients<existing<with_key<get_store_record>>>>},
    {"save_store_record", Runs::Now, with_snapshot<with_clients<existing<with_key<save_store_record>>>>},
    {"remove_store_record", Runs::Now, with_snapshot<with_clients<existing<with_key<remove_store_record>>>>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::vaultkeep

namespace plugins {

shell::Plugin vaultkeep_plugin(std::filesystem::path salt_path) {
  using namespace vaultkeep;
  // One Store serves all commands; the setup function and the command handlers share its
  // ownership.
  auto store = std::make_shared<Store>();
  store->salt_path = std::move(salt_path);

  shell::Plugin plugin;
  plugin.name = "vaultkeep";
  plugin.setup = [store](shell::AppHandle&) -> std::expected<void, std::string> {
    // libsodium has to be initialised before its other functions are used, so a failure stops the
    // plugin here.
    if (sodium_init() < 0) return std::unexpected(std::string("the crypto library could not start"));
    // The salt file is made at once, so it exists from start-up; a failure
    // here comes back from `initialize`, where the page sees it.
    (void)read_or_create_salt(store->salt_path);
    return {};
  };
  // The store is moved only now, because the setup lambda above needed its own copy of the pointer
  // first.
  shell::take_commands(plugin, kTable, std::move(store));
  return plugin;
}

}  // namespace plugins
