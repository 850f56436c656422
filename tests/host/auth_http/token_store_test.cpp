#include "auth_http/token_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "auth_http/token_protection.hpp"
#include "host/auth_http/test_support.hpp"

namespace auth_http {
namespace {

using auth_http_test::file_mode;
using auth_http_test::read_file;
using auth_http_test::StderrCapture;
using auth_http_test::TempDir;
using auth_http_test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Both tokens contain SECRET and the address contains "rider", so a search for these words tells
// whether the file or an error text shows them in the clear.
const AuthTokenData kRecord{
    "SECRET-ACCESS.eyJzdWIiOiJ1In0.sig", "SECRET-REFRESH", 1700000000000, "u-1", "rider@example.test",
    "https://api.example.test/api"};

// Gives each test its own temporary tree, with the data and key folders in separate branches so
// that either can be removed or blocked alone. googletest builds a new fixture for each test, so
// nothing carries over between them.
class TokenStore : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return tmp_.path() / "data" / "com.ostrand.velmora"; }
  std::filesystem::path key_dir() const { return tmp_.path() / "state" / "com.ostrand.velmora"; }
  std::filesystem::path token_file() const { return data_dir() / "auth-tokens.json"; }
  std::filesystem::path key_file() const { return key_dir() / "auth-tokens.key"; }

  // Loads a fresh state and returns what was printed.
  std::string load(AuthState& state) const {
    // Must exist before the load starts, or the messages would go to the real standard error. An
    // empty result from this helper therefore means the load reported no problem.
    StderrCapture capture;
    load_auth_token_store(state, data_dir(), key_dir());
    return capture.finish();
  }

  std::optional<AuthTokenData> stored(AuthState& state) const {
    auto record = read_auth_tokens(*state.tokens);
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and do not compile
    // in a function that returns one. On failure the helper goes on and gives nullopt.
    EXPECT_TRUE(record.has_value());
    return record ? *record : std::nullopt;
  }

  // Leaves a token file and its key on disk as an earlier run would, then drops the state. A
  // failed ASSERT here ends only this helper, not the test that called it.
  void persist_with_fresh_state(const std::optional<AuthTokenData>& record) const {
    AuthState state;
    // Persisting needs the path that loading puts into store_path, so this call cannot be left
    // out.
    EXPECT_EQ(load(state), "");
    auto persisted = persist_auth_tokens(*state.store_path, record);
    ASSERT_TRUE(persisted.has_value()) << persisted.error();
  }

  // Removed with all its contents when the test ends, including the folders some tests put in
  // place of files.
  TempDir tmp_;
};

// Leaves the slot as a failed task would: the exception unwinds through the guard while it holds
// the lock. The throw has to stay inside the guard's scope, and catching it here lets the test go
// on to look at the slot.
template <class T>
void poison(GuardedSlot<T>& slot) {
  try {
    auto guard = slot.lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("fault inside the critical section");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(TokenStore, FirstStartCreatesPrivateFolderAndLoadsNothing) {
  AuthState state;
  EXPECT_EQ(load(state), "");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
  // file_mode keeps the special bits as well as the permission bits, so this asks for exactly
  // 0700.
  EXPECT_EQ(file_mode(data_dir()), 0700u);
  EXPECT_EQ(stored(state), std::nullopt);
  auto paths = state.store_path->lock();
  ASSERT_TRUE(paths.has_value());
  // Three layers: the result of locking, the guard, and the optional path inside the slot, which
  // holds a value only if the folder could be set up.
  ASSERT_TRUE((**paths).has_value());
  EXPECT_EQ((**paths)->token_file, token_file());
}

TEST_F(TokenStore, PersistWritesSealedPrivateFileThatLoadsBack) {
  persist_with_fresh_state(kRecord);

  const std::string content = read_file(token_file());
  EXPECT_EQ(file_mode(token_file()), 0600u);
  EXPECT_EQ(file_mode(data_dir()), 0700u);
  EXPECT_EQ(file_mode(key_file()), 0600u);
  EXPECT_EQ(file_mode(key_dir()), 0700u);
  // The record goes through a temporary file beside the target, and after a successful write no
  // such file may remain.
  EXPECT_FALSE(std::filesystem::exists(token_file().string() + ".tmp"));
  // Not record text, not JSON at all, and no token byte in the clear.
  EXPECT_THAT(content, Not(HasSubstr("SECRET")));
  EXPECT_THAT(content, Not(HasSubstr("rider")));
  EXPECT_TRUE(shell::Json::parse(content, nullptr, false).is_discarded());
  EXPECT_FALSE(parse_record_text(content).has_value());

  // A new state shares nothing in memory with the writer, so the record can only come from the
  // token file and the key file.
  AuthState next;
  EXPECT_EQ(load(next), "");
  EXPECT_EQ(stored(next), kRecord);
}

// A token file in plain JSON is still accepted and loads without a message. The next write
// replaces it with sealed content, so the plain form disappears without a separate conversion
// step.
TEST_F(TokenStore, PlainRecordTextLoadsAndIsSealedByTheNextWrite) {
  std::filesystem::create_directories(data_dir());
  write_file(token_file(), *to_record_text(kRecord));
  AuthState state;
  EXPECT_EQ(load(state), "");
  EXPECT_EQ(stored(state), kRecord);

  ASSERT_TRUE(persist_auth_tokens(*state.store_path, kRecord).has_value());
  EXPECT_THAT(read_file(token_file()), Not(HasSubstr("SECRET")));
  AuthState next;
  EXPECT_EQ(load(next), "");
  EXPECT_EQ(stored(next), kRecord);
}

// The array form is accepted from disk too. Its expiry of 42 ms is long past and the record loads
// all the same, so loading does not judge expiry.
TEST_F(TokenStore, StoredArrayFormLoads) {
  std::filesystem::create_directories(data_dir());
  write_file(token_file(), R"(["a.b.c","r",42,null,"e@x.test",null])");
  AuthState state;
  EXPECT_EQ(load(state), "");
  EXPECT_EQ(stored(state), (AuthTokenData{"a.b.c", "r", 42, std::nullopt, "e@x.test", std::nullopt}));
}

// Text that can be read but is not a valid record is deleted, and the reader's reason is printed
// word for word. An empty file counts as invalid, unlike a missing one, which loads silently.
TEST_F(TokenStore, InvalidFilesAreRemovedWithTheReadersDescription) {
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  };
  // Columns again count from 1: the object in "text after the object" is 60 characters long, so
  // the tail starts at 61, and the cut-off text has 28, so its end is reported at 29.
  const Case cases[] = {
      {"empty", "", "the record text is empty"},
      {"no expiresAt", R"({"token":"SECRET-A","refreshToken":"SECRET-R"})", "missing field `expiresAt`"},
      {"fractional expiresAt", R"({"token":"SECRET-A","refreshToken":"SECRET-R","expiresAt":1.5})",
       "invalid value for `expiresAt`: expected an integer without fraction or exponent"},
      {"numeric userId", R"({"token":"SECRET-A","refreshToken":"SECRET-R","expiresAt":1,"userId":5})",
       "invalid type for `userId`: expected a string or null"},
      {"token twice", R"({"token":"SECRET-A","token":"SECRET-B","refreshToken":"SECRET-R","expiresAt":1})",
       "duplicate field `token`"},
      {"text after the object", R"({"token":"SECRET-A","refreshToken":"SECRET-R","expiresAt":1}SECRET-TAIL)",
       "trailing characters at line 1 column 61"},
      {"cut off mid-write", R"({"token":"SECRET-A","refresh)", "unexpected end of input at line 1 column 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(data_dir());
    write_file(token_file(), c.content);
    AuthState state;
    const std::string printed = load(state);
    EXPECT_EQ(printed, "Stored auth tokens were invalid, removing them: " + c.reason + "\n");
    EXPECT_THAT(printed, Not(HasSubstr("SECRET")));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    EXPECT_EQ(stored(state), std::nullopt);
  }
}

TEST_F(TokenStore, UnknownMembersAndNullsLoad) {
  std::filesystem::create_directories(data_dir());
  write_file(token_file(), R"({"token":"t","refreshToken":"r","expiresAt":-1,"userId":null,"legacy":{"x":1}})");
  AuthState state;
  EXPECT_EQ(load(state), "");
  EXPECT_EQ(stored(state), (AuthTokenData{"t", "r", -1, std::nullopt, std::nullopt, std::nullopt}));
}

// The counterpart to removal: content that is not text at all, or a path that cannot be read as a
// file, stays in place, since it may be a sealed record whose key is missing for now.
TEST_F(TokenStore, UnreadableFilesAreKept) {
  struct Case {
    const char* name;
    // A function and not a content string, because one case needs a folder where the file should
    // be.
    std::function<void(const std::filesystem::path&)> make;
    std::string printed;
  };
  const Case cases[] = {
      {"not UTF-8",
       [](const auto& p) { write_file(p, "{\"token\":\"SECRET-\xff\",\"refreshToken\":\"r\",\"expiresAt\":1}"); },
       "Failed to read stored auth tokens: the content is not valid UTF-8\n"},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); },
       "Failed to read stored auth tokens: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves its file in place by design, so the folder has to be emptied first.
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    c.make(token_file());
    AuthState state;
    EXPECT_EQ(load(state), c.printed);
    EXPECT_TRUE(std::filesystem::exists(token_file()));
    EXPECT_EQ(stored(state), std::nullopt);
  }
}

// Without the key the sealed bytes are taken as plain text and fail the UTF-8 check, which is the
// case that keeps the file. The failed load does not block later writes: the next one replaces the
// file, and a new state can read it.
TEST_F(TokenStore, SealedFileWithLostKeyIsKeptAndReplacedByNextWrite) {
  persist_with_fresh_state(kRecord);
  std::filesystem::remove(key_file());

  AuthState state;
  EXPECT_EQ(load(state), "Failed to read stored auth tokens: the content is not valid UTF-8\n");
  EXPECT_TRUE(std::filesystem::exists(token_file()));
  // Differs from kRecord in each value it sets, so the last check cannot pass on the old record.
  const AuthTokenData next{"n.e.w", "r2", 9, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(persist_auth_tokens(*state.store_path, next).has_value());
  AuthState again;
  EXPECT_EQ(load(again), "");
  EXPECT_EQ(stored(again), next);
}

// When the data folder cannot be set up the path slot stays empty. Persisting then succeeds
// without touching the disk, so commands keep working for this run and only the storage is lost.
TEST_F(TokenStore, DataFolderBlockedByAFileKeepsTokensInMemoryOnly) {
  std::filesystem::create_directories(data_dir().parent_path());
  write_file(data_dir(), "not a folder");
  AuthState state;
  const std::string printed = load(state);
  EXPECT_THAT(printed, StartsWith("Failed to configure auth token persistence: Failed to create auth data dir: "));
  EXPECT_THAT(printed, HasSubstr("exists and is not a folder"));
  {
    // The braces end this guard before the next persist, which locks the same slot.
    auto paths = state.store_path->lock();
    ASSERT_TRUE(paths.has_value());
    EXPECT_FALSE((**paths).has_value());
  }

  EXPECT_TRUE(persist_auth_tokens(*state.store_path, kRecord).has_value());
  EXPECT_TRUE(persist_auth_tokens(*state.store_path, std::nullopt).has_value());
  // Neither the write nor the removal may disturb the file that blocks the folder.
  EXPECT_EQ(read_file(data_dir()), "not a folder");
}

TEST_F(TokenStore, RemovingTheFile) {
  persist_with_fresh_state(kRecord);
  AuthState state;
  EXPECT_EQ(load(state), "");
  ASSERT_TRUE(persist_auth_tokens(*state.store_path, std::nullopt).has_value());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  // Removing what is not there succeeds.
  EXPECT_TRUE(persist_auth_tokens(*state.store_path, std::nullopt).has_value());

  // A folder at the file's path makes the removal fail. It has to be reported: only a missing file
  // counts as already removed.
  std::filesystem::create_directories(token_file() / "child");
  auto removed = persist_auth_tokens(*state.store_path, std::nullopt);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Failed to remove auth tokens: Is a directory");
}

// Three failures at successive places: the final rename, the encoding and the key. Each must
// return an error and leave neither a partial nor an unsealed file behind.
TEST_F(TokenStore, WriteFailuresLeaveNoPartialFile) {
  AuthState state;
  EXPECT_EQ(load(state), "");

  // The target is a folder: the rename fails and the sealed temporary file goes.
  std::filesystem::create_directories(token_file() / "child");
  auto written = persist_auth_tokens(*state.store_path, kRecord);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), StartsWith("Failed to persist auth tokens: "));
  EXPECT_THAT(written.error(), Not(HasSubstr("SECRET")));
  EXPECT_FALSE(std::filesystem::exists(token_file().string() + ".tmp"));

  // A record that cannot be encoded.
  std::filesystem::remove_all(token_file());
  AuthTokenData bad = kRecord;
  // An invalid UTF-8 byte after the marker; the error may name the member but not show its value.
  bad.refresh_token = "SECRET\xc0";
  auto encoded = persist_auth_tokens(*state.store_path, bad);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_EQ(encoded.error(), "Failed to serialize auth tokens: `refreshToken` is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(token_file()));

  // The key folder is blocked: nothing may be written unsealed instead.
  std::filesystem::remove_all(key_dir());
  std::filesystem::create_directories(key_dir().parent_path());
  write_file(key_dir(), "blocked");
  auto sealed = persist_auth_tokens(*state.store_path, kRecord);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_THAT(sealed.error(), StartsWith("Failed to persist auth tokens: cannot store the token key: "));
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

// Sets the path by hand instead of loading, so that the failure comes from the write. The parent
// "file" is a regular file, and no folder can be made below it.
TEST_F(TokenStore, FolderThatCannotBeCreated) {
  AuthState state;
  write_file(tmp_.path() / "file", "x");
  {
    auto paths = state.store_path->lock();
    ASSERT_TRUE(paths.has_value());
    **paths = TokenStorePaths{tmp_.path() / "file" / "sub" / "auth-tokens.json", key_file()};
  }
  auto written = persist_auth_tokens(*state.store_path, kRecord);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), StartsWith("Failed to create auth token dir: "));
}

// The folder starts with mode 0777. The helper both loads and writes, so the check covers the two
// steps together.
TEST_F(TokenStore, ExistingLooseFolderIsNarrowedOnWrite) {
  std::filesystem::create_directories(data_dir());
  std::filesystem::permissions(data_dir(), std::filesystem::perms::all);
  persist_with_fresh_state(kRecord);
  EXPECT_EQ(file_mode(data_dir()), 0700u);
}

// These tests work on the slots alone, so they need no folders and no load. Setting nullopt is how
// a record is cleared from memory.
TEST(TokenSlots, SetAndReadReplaceTheRecord) {
  AuthState state;
  ASSERT_TRUE(set_auth_tokens_state(*state.tokens, kRecord).has_value());
  EXPECT_EQ(read_auth_tokens(*state.tokens).value(), kRecord);
  ASSERT_TRUE(set_auth_tokens_state(*state.tokens, std::nullopt).has_value());
  EXPECT_EQ(read_auth_tokens(*state.tokens).value(), std::nullopt);
}

// The functions return an error for a poisoned slot instead of throwing. Each puts its own prefix
// before the same poison text, which tells the caller which of the three slots failed.
TEST(TokenSlots, PoisonedSlotsReportTheirTexts) {
  AuthState state;
  poison(*state.tokens);
  poison(*state.store_path);
  poison(*state.scheduler);
  const std::string kPoison = "poisoned lock: a task failed while holding it";

  auto read = read_auth_tokens(*state.tokens);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Failed to lock auth token state: " + kPoison);
  auto set = set_auth_tokens_state(*state.tokens, kRecord);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "Failed to lock auth token state: " + kPoison);
  auto persisted = persist_auth_tokens(*state.store_path, kRecord);
  ASSERT_FALSE(persisted.has_value());
  EXPECT_EQ(persisted.error(), "Failed to lock auth token store path: " + kPoison);
  auto cancelled = cancel_refresh_scheduler(*state.scheduler);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Failed to lock auth refresh scheduler: " + kPoison);
}

TEST_F(TokenStore, LoadingReportsPoisonedSlots) {
  // A valid file is on disk in both blocks, so the messages come from the poisoned slots and not
  // from missing data.
  persist_with_fresh_state(kRecord);
  {
    AuthState state;
    poison(*state.tokens);
    EXPECT_EQ(load(state),
              "Failed to configure auth token persistence: Failed to lock auth token state: poisoned lock: a task "
              "failed while holding it\n");
  }
  {
    AuthState state;
    poison(*state.store_path);
    EXPECT_EQ(load(state),
              "Failed to configure auth token persistence: Failed to lock auth token store path: poisoned lock: a "
              "task failed while holding it\n");
    // The path slot fails before the record is taken over, so the token slot stays empty although
    // the file is good.
    EXPECT_EQ(stored(state), std::nullopt);
  }
}

TEST(RefreshScheduler, CancelTakesTheHandleAndAsksTheLoopToStop) {
  AuthState state;
  EXPECT_TRUE(cancel_refresh_scheduler(*state.scheduler).has_value());  // nothing running

  RefreshLoopHandle handle;
  // Taken before the handle is moved away. The token shares the stop state, so it sees the request
  // made through the handle inside the slot.
  std::stop_token loop_sees = handle.stop.get_token();
  {
    // The guard has to end with these braces, since cancelling locks the same slot.
    auto slot = state.scheduler->lock();
    ASSERT_TRUE(slot.has_value());
    **slot = std::move(handle);
  }
  ASSERT_TRUE(cancel_refresh_scheduler(*state.scheduler).has_value());
  EXPECT_TRUE(loop_sees.stop_requested());
  auto slot = state.scheduler->lock();
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((**slot).has_value());
}

// The requested base is considered first and the stored one only if none was requested. The chosen
// text must not be blank and must lie on a configured origin, meaning scheme, host and port
// together. What comes back is its canonical form.
TEST(ResolveApiBaseUrl, Table) {
  const ApiBases configured{"https://stored.test/api", "https://req.test/api"};
  const AuthTokenData with_base{"t", "r", 1, std::nullopt, std::nullopt, "https://stored.test/api"};
  const AuthTokenData blank_base{"t", "r", 1, std::nullopt, std::nullopt, ""};
  const AuthTokenData no_base{"t", "r", 1, std::nullopt, std::nullopt, std::nullopt};
  const AuthTokenData foreign_base{"t", "r", 1, std::nullopt, std::nullopt, "http://127.0.0.1:9/api"};
  // Two different errors: there is no base to use, or there is one that is not on a configured
  // origin.
  const std::string not_configured(kApiBaseNotConfigured);
  const std::string not_allowed(kApiBaseNotAllowed);
  struct Case {
    const char* name;
    // nullopt means that nothing was requested; a blank string is a request, and it fails instead
    // of falling back to the stored base.
    std::optional<std::string> requested;
    std::optional<AuthTokenData> stored;
    std::string expected;  // the base, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"requested wins", "https://req.test/api", with_base, "https://req.test/api", true},
      {"stored when none requested", std::nullopt, with_base, "https://stored.test/api", true},
      {"canonical form is what is sent", "HTTPS://Req.Test:443/x/../api/", std::nullopt, "https://req.test/api/", true},
      {"another path on the origin", "https://req.test/v2", std::nullopt, "https://req.test/v2", true},
      {"blank requested is not replaced", "   ", with_base, not_configured, false},
      {"unicode blanks are blank", "\xe2\x80\x83\xc2\xa0\t\xe3\x80\x80", with_base, not_configured, false},
      {"empty requested", "", with_base, not_configured, false},
      {"stored empty", std::nullopt, blank_base, not_configured, false},
      {"stored null", std::nullopt, no_base, not_configured, false},
      {"nothing at all", std::nullopt, std::nullopt, not_configured, false},
      // Only a configured origin: a page or an old record cannot name another.
      {"loopback listener", "http://127.0.0.1:9/api", with_base, not_allowed, false},
      {"stored foreign base", std::nullopt, foreign_base, not_allowed, false},
      {"plain http of the origin", "http://req.test/api", std::nullopt, not_allowed, false},
      {"another port", "https://req.test:8443/api", std::nullopt, not_allowed, false},
      {"a sub-domain", "https://evil.req.test/api", std::nullopt, not_allowed, false},
      {"a look-alike suffix", "https://req.test.evil.example/api", std::nullopt, not_allowed, false},
      {"user info before the host", "https://req.test@evil.example/api", std::nullopt, not_allowed, false},
      {"user info on the origin", "https://user:pw@req.test/api", std::nullopt, not_allowed, false},
      {"a query", "https://req.test/api?x=1", std::nullopt, not_allowed, false},
      {"a fragment", "https://req.test/api#x", std::nullopt, not_allowed, false},
      {"a backslash", "https://evil.example\\@req.test/api", std::nullopt, not_allowed, false},
      {"surrounding blanks", " https://req.test/api ", std::nullopt, not_allowed, false},
      {"no scheme", "//req.test/api", std::nullopt, not_allowed, false},
      {"another scheme", "ftp://req.test/api", std::nullopt, not_allowed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = resolve_api_base_url(c.requested, c.stored, configured);
    if (c.ok) {
      ASSERT_TRUE(url.has_value()) << url.error();
      EXPECT_EQ(*url, c.expected);
    } else {
      // Should a base be accepted by mistake, the failure message shows which one.
      ASSERT_FALSE(url.has_value()) << *url;
      EXPECT_EQ(url.error(), c.expected);
    }
  }
  // Without configured back ends nothing is allowed.
  EXPECT_EQ(resolve_api_base_url("https://req.test/api", std::nullopt, {}).error(), not_allowed);
  // The record keeps the configured text of the matching origin.
  EXPECT_EQ(configured_api_base("https://REQ.test/v2", configured), "https://req.test/api");
  // The scheme belongs to the origin, so http finds no match for the https base. The path does
  // not: /v2 above still finds the entry, and its configured /api comes back, whereas
  // resolve_api_base_url would keep /v2.
  EXPECT_EQ(configured_api_base("http://req.test/api", configured), std::nullopt);
}

}  // namespace
}  // namespace auth_http
