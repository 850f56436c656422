/*
 * Keeps the token record in a memory slot and in a sealed file. Loading sets the store path, then
 * takes the file through unsealing, the UTF-8 check and the strict parser before filling the slot.
 * Persisting goes the other way: record text, sealing, atomic write. Filling the slot and writing
 * the file are separate steps here, so a caller that wants both must call both.
 */
#include "auth_http/token_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "auth_http/private_files.hpp"
#include "auth_http/token_protection.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"

namespace auth_http {
namespace {

// One whole line per message, so concurrent output never splits it.
void report(const std::string& message) {
  const std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Hands out a copy so that the path lock is free again before any file work starts.
std::expected<std::optional<TokenStorePaths>, std::string> copy_store_paths(StorePathSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(fmt::format("Failed to lock auth token store path: {}", guard.error()));
  return **guard;
}

}  // namespace

void load_auth_token_store(AuthState& state, const std::filesystem::path& app_data_dir,
                           const std::filesystem::path& key_dir) {
  // Returning here leaves the store path unset, so persist_auth_tokens later succeeds without
  // writing and tokens live in memory alone.
  if (auto made = shell::create_private_dirs(app_data_dir); !made) {
    report(fmt::format("Failed to configure auth token persistence: Failed to create auth data dir: {}", made.error()));
    return;
  }
  TokenStorePaths paths{app_data_dir / kTokenFileName, key_dir / kTokenKeyFileName};
  {
    // The path is set before the file is read, so a file that cannot be read or parsed does not
    // stop later records from being saved.
    auto guard = state.store_path->lock();
    if (!guard) {
      report(fmt::format("Failed to configure auth token persistence: Failed to lock auth token store path: {}",
                         guard.error()));
      return;
    }
    **guard = paths;
  }
  struct stat st {};
  // No file yet is the normal first start, so nothing is reported.
  if (::stat(paths.token_file.c_str(), &st) != 0) return;
  auto content = read_whole_file(paths.token_file);
  if (!content) {
    report(fmt::format("Failed to read stored auth tokens: {}", content.error()));
    return;
  }
  std::string text = unprotect_token_content(std::move(*content), paths.key_file);
  // Content that could not be unsealed comes back as it was, starting with 0xFF, and stops here.
  // This check must stay ahead of the parser, whose failure deletes the file: a record whose key
  // is lost would be removed otherwise.
  if (!shell::is_valid_utf8(text)) {
    wipe(text);
    report("Failed to read stored auth tokens: the content is not valid UTF-8");
    return;
  }
  auto record = parse_record_text(text);
  // Wiped before the result is looked at, so the plain text goes on both paths.
  wipe(text);
  if (!record) {
    report(fmt::format("Stored auth tokens were invalid, removing them: {}", record.error()));
    ::unlink(paths.token_file.c_str());
    return;
  }
  if (auto set = set_auth_tokens_state(*state.tokens, std::move(*record)); !set) {
    report(fmt::format("Failed to configure auth token persistence: {}", set.error()));
  }
}

// The caller gets a copy made under the lock; changing it leaves the slot as it was.
std::expected<std::optional<AuthTokenData>, std::string> read_auth_tokens(TokenSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(fmt::format("Failed to lock auth token state: {}", guard.error()));
  return **guard;
}

std::expected<void, std::string> set_auth_tokens_state(TokenSlot& slot, std::optional<AuthTokenData> record) {
  // Declared outside the locked block, so the old record is destroyed after the lock is released.
  std::optional<AuthTokenData> previous;
  {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(fmt::format("Failed to lock auth token state: {}", guard.error()));
    // Swap rather than assign: nothing in here can throw halfway.
    previous.swap(**guard);
    (**guard).swap(record);
  }
  return {};
}

std::expected<void, std::string> persist_auth_tokens(StorePathSlot& slot, const std::optional<AuthTokenData>& record) {
  auto paths = copy_store_paths(slot);
  if (!paths) return std::unexpected(paths.error());
  if (!*paths) return {};
  // An unset path has already returned above, so both paths exist from here on.
  const auto& [token_file, key_file] = **paths;

  if (!record) {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling symbolic link is still removed. Errors other
    // than ENOENT fall through to unlink, which reports them.
    if (::lstat(token_file.c_str(), &st) != 0 && errno == ENOENT) return {};
    // A file that vanished since the check is fine: being gone is the goal.
    if (::unlink(token_file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("Failed to remove auth tokens: {}", shell::errno_text(errno)));
    }
    return {};
  }

  if (auto dir = ensure_private_dir(token_file.parent_path()); !dir) {
    return std::unexpected(fmt::format("Failed to create auth token dir: {}", dir.error()));
  }
  auto text = to_record_text(*record);
  if (!text) return std::unexpected(fmt::format("Failed to serialize auth tokens: {}", text.error()));
  auto sealed = protect_token_text(*text, key_file);
  // Comes before the check of `sealed`, so a failed sealing leaves no plain text in this string
  // either.
  wipe(*text);
  if (!sealed) return std::unexpected(fmt::format("Failed to persist auth tokens: {}", sealed.error()));
  if (auto written = write_private_file_atomically(token_file, *sealed); !written) {
    return std::unexpected(fmt::format("Failed to persist auth tokens: {}", written.error()));
  }
  return {};
}

std::expected<void, std::string> cancel_refresh_scheduler(SchedulerSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(fmt::format("Failed to lock auth refresh scheduler: {}", guard.error()));
  // The handle is taken out under the lock, so a second call finds the slot empty and still
  // succeeds. This asks the loop to stop and does not wait for it.
  if (auto handle = std::exchange(**guard, std::nullopt)) handle->stop.request_stop();
  return {};
}

std::expected<std::string, std::string> resolve_api_base_url(const std::optional<std::string>& requested,
                                                             const std::optional<AuthTokenData>& stored,
                                                             const ApiBases& configured) {
  // A blank request does not fall back to the stored base.
  if (requested) return checked_api_base(*requested, configured);
  // A record written before bases were checked may name any base: checked too.
  if (stored && stored->api_base_url) return checked_api_base(*stored->api_base_url, configured);
  // Reached when no base was requested and the record is absent or names none.
  return std::unexpected(std::string(kApiBaseNotConfigured));
}

}  // namespace auth_http
