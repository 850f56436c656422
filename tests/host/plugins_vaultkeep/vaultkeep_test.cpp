// The encrypted secret store through its plugin handler: a real salt file, a
// real snapshot file, fresh plugin instances standing in for later starts.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>

#include "host/app/call_support.hpp"
#include "host/auth_http/test_support.hpp"
#include "plugins/vaultkeep/vaultkeep_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::Answer;
using app_test::AnswerLog;
using auth_http_test::file_mode;
using auth_http_test::read_file;
using auth_http_test::TempDir;
using auth_http_test::write_file;
using shell::Json;

// The same identifier goes to the path resolver and into the folder names built by hand below, so
// both must agree for the tests to look where the plugin writes.
constexpr const char* kId = "com.test.vaultkeep";

// Going through unsigned char keeps bytes above 127 positive, as the plugin's byte lists need. For
// example "abc" becomes [97,98,99].
Json bytes(std::string_view text) {
  Json out = Json::array();
  for (unsigned char c : text) out.push_back(c);
  return out;
}

class Vaultkeep : public ::testing::Test {
 protected:
  // The home and XDG folders are moved into the temporary folder, so the application folders
  // resolve there and not in the real home of whoever runs the tests.
  void SetUp() override {
    ::setenv("HOME", tmp_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (tmp_.path() / "state").c_str(), 1);
    data_ = tmp_.path() / "data" / kId;
    // Only the data folder is made here. The folder for the salt is left out, so making it is part
    // of what start() has to bring about.
    fs::create_directories(data_);
    salt_ = tmp_.path() / "state" / kId / "vaultkeep-salt.txt";
    snapshot_ = (data_ / "auth-tokens.hold").string();

    auto core = std::make_shared<shell::AppCore>();
    core->state = std::make_shared<shell::StateRegistry>();
    core->paths = shell::PathResolver(kId);
    core->context.identifier = kId;
    // The file-system scope of the grants, in short: the application folders.
    core->context.global_scope = [](std::string_view plugin) {
      // Any plugin name other than "fs" gets an empty scope. The snapshot paths are therefore
      // judged by the file-system grants, under which the data folder is allowed.
      shell::CommandScope scope;
      if (plugin == "fs") {
        scope.allow = {Json("$APPDATA/**"), Json("$APPLOCALDATA/**")};
        scope.deny = {Json{{"path", "$APPLOCALDATA/EBWebView/**"}}};
      }
      return scope;
    };
    app_ = std::make_shared<shell::AppHandle>(core);
  }

  // A new plugin instance: nothing in memory, as after a restart.
  shell::Plugin start() {
    // Each instance gets the same salt path, so what carries over from one start to the next is
    // the salt file and the saved snapshot. The setup result is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto plugin = plugins::vaultkeep_plugin(salt_);
    EXPECT_TRUE(plugin.setup(*app_));
    return plugin;
  }

  Answer call(shell::Plugin& plugin, std::string command, Json args) {
    // A case that names its own `snapshotPath` keeps it; the others work on the fixture's
    // snapshot.
    if (!args.contains("snapshotPath")) args["snapshotPath"] = snapshot_;
    auto log = std::make_shared<AnswerLog>();
    auto invoke = app_test::make_call(command, std::move(args), log->resolver());
    // The handler's return value only says that it took the command. The answer arrives through
    // the resolver and may come later, hence the wait of up to 30 seconds.
    EXPECT_TRUE(plugin.handler(*app_, invoke)) << command;
    auto answer = log->wait(std::chrono::seconds(30));
    EXPECT_TRUE(answer.has_value()) << command << " never answered";
    // A missing answer turns into a failed one, so the caller's checks fail normally instead of
    // reading an empty optional.
    return answer.value_or(Answer{false, Json("<no answer>"), {}, {}});
  }

  // The default expectation is JSON null, which is what commands without a result answer, and also
  // what a lookup of an absent record answers.
  void expect_ok(shell::Plugin& plugin, std::string command, Json args, const Json& expected = nullptr) {
    auto answer = call(plugin, command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value;
    EXPECT_EQ(answer.value, expected) << command;
  }

  // Declared first and so destroyed last: the folder outlives the app handle that works inside it.
  TempDir tmp_;
  fs::path data_;
  fs::path salt_;
  std::string snapshot_;
  std::shared_ptr<shell::AppHandle> app_;
};

TEST_F(Vaultkeep, RecordsSurviveSaveAndAFreshStartOnlyWithTheRightPassword) {
  auto first = start();
  ASSERT_TRUE(fs::exists(salt_)) << "the salt file is made when the plugin is registered";
  EXPECT_EQ(file_mode(salt_), 0600u);
  const std::string salt_text = read_file(salt_);
  EXPECT_EQ(salt_text.size(), 64u);

  const std::string secret_json = R"({"token":"t-123","refreshToken":"r-456"})";
  // Opening works although no snapshot exists yet; a first start begins with an empty store.
  expect_ok(first, "initialize", {{"password", "correct horse battery"}});
  expect_ok(first, "create_client", {{"client", "velmora-auth"}});
  expect_ok(first, "save_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}, {"value", bytes(secret_json)}});
  expect_ok(first, "get_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}}, bytes(secret_json));
  EXPECT_FALSE(fs::exists(snapshot_)) << "nothing is written before save";
  expect_ok(first, "save", Json::object());

  ASSERT_TRUE(fs::exists(snapshot_));
  EXPECT_EQ(file_mode(snapshot_), 0600u);
  const std::string on_disk = read_file(snapshot_);
  // Neither the stored token nor the client's name may be readable in the file, so names are
  // hidden along with values.
  EXPECT_EQ(on_disk.find("t-123"), std::string::npos);
  EXPECT_EQ(on_disk.find("velmora-auth"), std::string::npos);
  EXPECT_EQ(read_file(salt_), salt_text) << "the salt file is reused, not replaced";

  auto wrong = start();
  auto refused = call(wrong, "initialize", {{"password", "wrong password"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("snapshot " + snapshot_ + " could not be opened: wrong password or damaged file"));
  // The failed attempt must leave nothing open. The error therefore speaks of the snapshot, not of
  // a missing client.
  auto not_open = call(wrong, "load_client", {{"client", "velmora-auth"}});
  EXPECT_FALSE(not_open.ok);
  EXPECT_EQ(not_open.value, Json("snapshot " + snapshot_ + " is not initialized"));

  auto again = start();
  expect_ok(again, "initialize", {{"password", "correct horse battery"}});
  expect_ok(again, "load_client", {{"client", "velmora-auth"}});
  expect_ok(again, "get_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}}, bytes(secret_json));
  // Removing a record answers the value it held. The second removal further down answers null and
  // is no error.
  expect_ok(again, "remove_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}}, bytes(secret_json));
  expect_ok(again, "get_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}});
  expect_ok(again, "remove_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}});
  expect_ok(again, "save", Json::object());

  auto after_removal = start();
  expect_ok(after_removal, "initialize", {{"password", "correct horse battery"}});
  // Null here means that the removal was saved and that the client itself is still in the
  // snapshot, since an unknown client would be answered with an error.
  expect_ok(after_removal, "get_store_record", {{"client", "velmora-auth"}, {"key", "tokens"}});
}

TEST_F(Vaultkeep, TheSaltFileTakesPartInTheKey) {
  auto first = start();
  expect_ok(first, "initialize", {{"password", "pw"}});
  expect_ok(first, "create_client", {{"client", "c"}});
  expect_ok(first, "save", Json::object());

  // The replacement is shorter than the 64 characters the plugin wrote. The next start takes the
  // file as it finds it, so the derived key differs although the password is the same.
  write_file(salt_, "a different salt");
  auto later = start();
  auto refused = call(later, "initialize", {{"password", "pw"}});
  EXPECT_FALSE(refused.ok) << "same password, other salt: the snapshot must not open";
}

TEST_F(Vaultkeep, SecretsStayInsideAndSignThroughProcedures) {
  auto plugin = start();
  expect_ok(plugin, "initialize", {{"password", "pw"}});
  expect_ok(plugin, "create_client", {{"client", "c"}});
  // This names a place in the store, not key material. GenerateKey writes to it as `output`, and
  // the later procedures read from it as `privateKey`.
  const Json key{{"vault", "keys"}, {"record", "signing"}};
  // The expected answer is null: the page is told that it worked, but the new private key is not
  // handed out.
  expect_ok(plugin, "execute_procedure",
            {{"client", "c"}, {"procedure", {{"type", "GenerateKey"}, {"payload", {{"output", key}}}}}});
  auto public_key = call(plugin, "execute_procedure",
                         {{"client", "c"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"privateKey", key}}}}}});
  ASSERT_TRUE(public_key.ok) << public_key.value;
  // An Ed25519 public key is 32 bytes long and a signature 64.
  ASSERT_EQ(public_key.value.size(), 32u);
  auto signature =
      call(plugin, "execute_procedure",
           {{"client", "c"},
            {"procedure", {{"type", "Sign"}, {"payload", {{"privateKey", key}, {"msg", bytes("hello")}}}}}});
  ASSERT_TRUE(signature.ok) << signature.value;
  ASSERT_EQ(signature.value.size(), 64u);
  std::vector<unsigned char> pk = public_key.value.get<std::vector<unsigned char>>();
  std::vector<unsigned char> sig = signature.value.get<std::vector<unsigned char>>();
  // libsodium checks the signature on its own, with nothing but the public key and the message.
  // The 5 is the length of "hello", and zero means the signature is valid.
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>("hello"), 5, pk.data()), 0);

  // A saved secret of the wrong size is no signing key; the key survives a restart.
  expect_ok(plugin, "save_secret",
            {{"client", "c"}, {"vault", "keys"}, {"recordPath", "short"}, {"secret", bytes("abc")}});
  // `record` here refers to the same place that `recordPath` named when the three bytes were
  // saved.
  const Json short_secret{{"vault", "keys"}, {"record", "short"}};
  auto bad =
      call(plugin, "execute_procedure",
           {{"client", "c"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"privateKey", short_secret}}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, Json("the secret at keys/short is not an Ed25519 key"));
  expect_ok(plugin, "save", Json::object());

  auto later = start();
  expect_ok(later, "initialize", {{"password", "pw"}});
  // The new instance has only the snapshot to go by, so an equal public key proves that the
  // private key was saved and loaded unchanged.
  auto same = call(later, "execute_procedure",
                   {{"client", "c"}, {"procedure", {{"type", "PublicKey"}, {"payload", {{"privateKey", key}}}}}});
  EXPECT_EQ(same.value, public_key.value);
}

TEST_F(Vaultkeep, RefusesPathsOutsideTheScopeMissingClientsAndBadArguments) {
  auto plugin = start();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // These run before any snapshot is open. The path is checked first: `save` to the outside path
  // answers "forbidden path" and not that the snapshot is not initialized. That path climbs two
  // levels from data/<id>, so it ends up beside the data folder. The case without a password uses
  // an allowed path, so it gets as far as the argument check.
  const Case before_open[] = {
      {"initialize", {{"snapshotPath", "/etc/passwd"}, {"password", "pw"}}, "forbidden path: /etc/passwd"},
      {"initialize", {{"snapshotPath", "relative.hold"}, {"password", "pw"}}, "forbidden path: relative.hold"},
      {"initialize",
       {{"snapshotPath", snapshot_}},
       "invalid args `password` for command `initialize`: command initialize missing required key password"},
      {"save",
       {{"snapshotPath", (data_ / ".." / ".." / "escape.hold").string()}},
       "forbidden path: " + (data_ / ".." / ".." / "escape.hold").string()},
  };
  for (const auto& c : before_open) {
    auto answer = call(plugin, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, Json(c.error)) << c.command;
  }
  EXPECT_FALSE(fs::exists("/etc/passwd.tmp"));

  // The same instance still opens normally, so the refused calls left nothing behind that gets in
  // the way.
  expect_ok(plugin, "initialize", {{"password", "pw"}});
  // 256 is one more than a byte can hold, so the list [1,256] is refused as a whole, with the
  // offending number in the message.
  const Case after_open[] = {
      {"load_client", {{"client", "nobody"}}, "client nobody not found"},
      {"get_store_record", {{"client", "nobody"}, {"key", "k"}}, "client nobody not found"},
      {"save_store_record",
       {{"client", "c"}, {"key", "k"}, {"value", Json::array({1, 256})}},
       "invalid args `value` for command `save_store_record`: invalid value: integer `256`, expected u8"},
      {"save_store_record",
       {{"client", "c"}, {"key", "k"}},
       "invalid args `value` for command `save_store_record`: command save_store_record missing required key value"},
      {"execute_procedure", {{"client", "c"}, {"procedure", {{"type", "Explode"}}}}, "unknown procedure Explode"},
  };
  // Client "c" has to exist before the loop, so that those cases fail for their bad arguments or
  // unknown procedure and not for a missing client.
  expect_ok(plugin, "create_client", {{"client", "c"}});
  for (const auto& c : after_open) {
    auto answer = call(plugin, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, Json(c.error)) << c.command;
  }
}

// A snapshot never lands on, nor is read from, one of the host's own files
// (the check the file-system plugin makes); its own older snapshot stays open to it.
TEST_F(Vaultkeep, RefusesTheHostsOwnFilesUnderAnyName) {
  auto plugin = start();
  const fs::path local = tmp_.path() / "state" / kId;
  fs::create_directories(local);
  write_file(data_ / "auth-tokens.json", "{\"token\":\"t\"}");
  write_file(data_ / "pending-native-crash.json", "{}");
  // The link's name looks like an ordinary snapshot. It must be refused for the file it points to,
  // so comparing names alone is not enough.
  fs::create_symlink(data_ / "auth-tokens.json", data_ / "innocent.hold");
  // Some of these files do not exist, such as the cookie file and the one under webview, so the
  // refusal cannot depend on finding them. The last path reaches the token file by way of `..` and
  // must be resolved before it is compared.
  const fs::path targets[] = {data_ / "auth-tokens.json", data_ / "pending-native-crash.json",
                              data_ / "http-cookies.txt", data_ / "webview" / "x.hold",
                              local / "auth-tokens.key",  local / "vaultkeep-salt.txt",
                              data_ / "innocent.hold",    data_ / "webview" / ".." / "auth-tokens.json"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.string());
    for (const char* command : {"initialize", "save"}) {
      Json args{{"snapshotPath", target.string()}};
      // Only `initialize` needs the password. Giving it keeps the call from failing on a missing
      // argument instead of on the path.
      if (std::string(command) == "initialize") args["password"] = "pw";
      auto answer = call(plugin, command, args);
      EXPECT_FALSE(answer.ok) << command;
      EXPECT_EQ(answer.value, Json("forbidden path: " + target.string())) << command;
    }
  }
  // The contents are compared as well, since a refusal that came after a write would still have
  // done damage.
  EXPECT_EQ(auth_http_test::read_file(data_ / "auth-tokens.json"), "{\"token\":\"t\"}");
  EXPECT_EQ(auth_http_test::read_file(data_ / "pending-native-crash.json"), "{}");
  EXPECT_FALSE(fs::exists(data_ / "auth-tokens.json.tmp"));

  // The older token snapshot is the plugin's own file.
  expect_ok(plugin, "initialize", {{"password", "pw"}});
  // This snapshot shares its folder and the stem "auth-tokens" with a refused file, so the refusal
  // must not be so broad that it catches the plugin's own file.
  expect_ok(plugin, "save", Json::object());
  EXPECT_TRUE(fs::exists(snapshot_));
}

}  // namespace
