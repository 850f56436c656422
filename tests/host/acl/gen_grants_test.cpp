// The build-time resolver, run as the build runs it, on the real configuration
// and on small configurations that it must reject.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "support.hpp"

namespace {
namespace fs = std::filesystem;

// Runs the grant generator script as a separate process and checks its exit status, its messages
// and the C++ text it writes. One test resolves the repository's own configuration under two
// profiles and searches both results for origins. The other writes a small configuration tree for
// each case and expects either one exact grant or a given message with no output file.
struct Run {
  // Stays -1 when the pipe cannot be opened or the script is ended by a signal, so neither can
  // pass for the success status 0.
  int status = -1;
  std::string output;
};

// The paths go to the shell in single quotes and so must not contain one; the profile goes in bare
// and must be a single plain word. popen captures standard output only, so 2>&1 is what brings the
// error messages into output.
Run run_generator(const fs::path& config, const std::string& profile, const fs::path& out) {
  std::string command = std::string("/usr/bin/python3 '") + VELMORA_SOURCE_DIR + "/tools/gen_grants.py' --config '" +
                        config.string() + "' --profile " + profile + " --out '" + out.string() + "' 2>&1";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // pclose waits for the script and gives a wait status, not an exit code; the macros on the next
  // line take the code out of it.
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// A file that cannot be opened reads as an empty string, so callers check the status of the run
// first.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // generator starts.
  std::ofstream(path) << text;
}

// The loopback fakes and the inspector belong to test builds: a release build
// that granted them would let any local program answer as the back end.
TEST(GenGrants, OnlyTestBuildsGrantTheLoopbackFakesAndTheInspector) {
  acl_test::TempDir dir("velmora-gen-grants");
  auto config = fs::path(VELMORA_SOURCE_DIR) / "config";
  auto test = run_generator(config, "test", dir.path() / "test.cpp");
  auto release = run_generator(config, "release", dir.path() / "release.cpp");
  ASSERT_EQ(test.status, 0) << test.output;
  // Must stop the test here: the release checks below look for text that is absent, and an empty
  // file would satisfy them.
  ASSERT_EQ(release.status, 0) << release.output;
  const std::string test_grants = read(dir.path() / "test.cpp");
  const std::string release_grants = read(dir.path() / "release.cpp");
  // The start of a grant entry as the generated C++ spells it, so a bare mention of the command
  // elsewhere does not count.
  const std::string devtools = R"(map.emplace("plugin:webview|internal_toggle_devtools")";
  for (const char* fake : {"http://localhost:7071/**", "http://127.0.0.1:10000/**", "http://127.0.0.1:7080/feeds/"}) {
    SCOPED_TRACE(fake);
    EXPECT_NE(test_grants.find(fake), std::string::npos);
  }
  EXPECT_NE(test_grants.find(devtools), std::string::npos);
  // Searches for bare host names, which is wider than the three test URLs: a loopback grant with
  // another port or path is found too.
  for (const char* loopback : {"localhost", "127.0.0.1", "[::1]", devtools.c_str()}) {
    SCOPED_TRACE(loopback);
    EXPECT_EQ(release_grants.find(loopback), std::string::npos);
  }
  // Both still reach the production back end, blob storage and the website.
  for (const auto* grants : {&test_grants, &release_grants}) {
    for (const char* origin : {"https://velmora-functions.azurewebsites.net/**",
                               "https://velmorastorage.blob.core.windows.net/**", "https://www.velmora.app/feeds/"}) {
      SCOPED_TRACE(origin);
      EXPECT_NE(grants->find(origin), std::string::npos);
    }
  }
}

TEST(GenGrants, RejectsConfigurationsItCannotResolve) {
  const std::string settings =
      R"({"common": {"site": "www.example.com"}, "profiles": {"test": {"backend_origin": "http://localhost:7071"},
          "release": {"backend_origin": "https://api.example.com"}}})";
  // allow-fetch is not defined here: the generator derives it from the command fetch. That is why
  // the case that also spells it out fails as defined twice.
  const std::string http =
      R"({"manifest": "http", "commands": ["fetch"], "default": {"permissions": ["allow-fetch"]}})";
  auto capability = [](const std::string& entries) {
    return R"({"identifier": "main", "windows": ["main"], "permissions": [)" + entries + "]}";
  };
  // The second URL covers the back end of the test profile; the case that leaves it out is
  // rejected for exactly that.
  const std::string good_entry =
      R"({"identifier": "http:default", "allow": ["https://${site}/**", "http://localhost:7071/**"]})";

  const struct {
    const char* name;
    std::string manifest;
    std::string entries;
    std::string profile;
    std::string message;  // empty: resolves
  } cases[] = {
      {"resolves", http, good_entry, "test", ""},
      {"unknown setting", http, R"({"identifier": "http:default", "allow": ["https://${nope}/**"]})", "test",
       "unknown build setting ${nope}"},
      {"unknown profile", http, good_entry, "staging", "unknown build profile 'staging'"},
      {"unknown permission", http, R"("http:allow-nothing")", "test",
       "manifest 'http' has no permission or set 'allow-nothing'"},
      {"unknown manifest", http, R"("fs:default")", "test", "no manifest 'fs'"},
      {"sets in a circle", R"({"manifest": "http", "commands": ["fetch"],
          "sets": [{"identifier": "a", "permissions": ["b"]}, {"identifier": "b", "permissions": ["a", "allow-fetch"]}]})",
       R"("http:a")", "test", "permission sets refer to each other in a circle: http:a -> http:b -> http:a"},
      {"permission twice", R"({"manifest": "http", "commands": ["fetch"],
          "permissions": [{"identifier": "allow-fetch", "commands": {"allow": ["fetch"]}}]})",
       good_entry, "test", "permission 'allow-fetch' is defined twice"},
      {"back end outside the HTTP scope", http, R"({"identifier": "http:default", "allow": ["https://${site}/**"]})",
       "test", "build setting backend_origin (http://localhost:7071) is outside the HTTP scope"},
      {"release resolves", http, R"({"identifier": "http:default", "allow": ["${backend_origin}/**"]})", "release", ""},
      {"release with a loopback fake", http,
       R"({"identifier": "http:default", "allow": ["https://api.example.com/**", "https://127.0.0.1:7071/**"]})",
       "release", "the release grants name https://127.0.0.1:7071/**"},
      {"release with plain http", http,
       R"({"identifier": "http:default", "allow": ["https://api.example.com/**", "http://${site}/**"]})", "release",
       "the release grants name http://www.example.com/**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so the check that out.cpp does not exist cannot meet the file
    // of an earlier case.
    acl_test::TempDir dir("velmora-gen-grants-case");
    write(dir.path() / "build-settings.json", settings);
    write(dir.path() / "permissions" / "http.json", c.manifest);
    write(dir.path() / "capabilities" / "main.json", capability(c.entries));
    auto run = run_generator(dir.path(), c.profile, dir.path() / "out.cpp");
    if (c.message.empty()) {
      ASSERT_EQ(run.status, 0) << run.output;
      // The whole entry is compared: no remote URL pattern, window main, no webviews, and scope
      // key 1 for the only scoped command.
      EXPECT_NE(
          read(dir.path() / "out.cpp")
              .find(
                  R"("plugin:http|fetch", std::vector<CommandGrant>{grant(std::nullopt, {"main"}, {}, std::uint64_t{1})})"),
          std::string::npos);
    } else {
      EXPECT_NE(run.status, 0);
      // The prefix shows that the script reported the problem itself; a Python traceback would
      // also give a status other than 0.
      EXPECT_TRUE(run.output.starts_with("gen_grants: ")) << run.output;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
      // A rejected configuration must leave no grants behind that a build could compile.
      EXPECT_FALSE(fs::exists(dir.path() / "out.cpp"));
    }
  }
}

}  // namespace
