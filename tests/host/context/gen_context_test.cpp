// The context generator, run as the build runs it: the back end a release build
// sends tokens to comes from its profile and is https.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/json.hpp"

namespace {
namespace fs = std::filesystem;

// Runs the Python generator as a child process on a private copy of config/ and checks its exit
// status, messages and output file. The test first expects success for both profiles, then
// rewrites the release back end in the copy to plain http and expects a refusal that leaves no
// file.
struct Run {
  int status = -1;
  std::string output;
};

Run run_generator(const fs::path& config, const std::string& profile, const fs::path& out) {
  // The error stream is merged into the output, so the generator's messages can be checked and
  // shown on failure.
  const std::string command = std::string("/usr/bin/python3 '") + VELMORA_SOURCE_DIR +
                              "/tools/gen_context.py' --config '" + config.string() + "' --profile " + profile +
                              " --out '" + out.string() + "' 2>&1";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  // A generator ended by a signal gives -1, like a pipe that never opened, so neither passes for
  // success.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GenContext, TheConfiguredBackEndIsTheProfilesAndHttpsInRelease) {
  // The process id keeps parallel runs apart; leftovers under the same name are cleared first.
  const fs::path dir = fs::temp_directory_path() / ("velmora-gen-context-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(fs::path(VELMORA_SOURCE_DIR) / "config", dir / "config", fs::copy_options::recursive);

  for (const auto& [profile, base] : {std::pair{"test", "http://localhost:7071/api"},
                                      std::pair{"release", "https://velmora-functions.azurewebsites.net/api"}}) {
    SCOPED_TRACE(profile);
    const auto run = run_generator(dir / "config", profile, dir / "out.cpp");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(read(dir / "out.cpp").find(std::string("c.backend_api_bases = {\"") + base + "\"};"), std::string::npos);
  }

  const fs::path settings = dir / "config" / "build-settings.json";
  auto json = shell::Json::parse(read(settings));
  json["profiles"]["release"]["backend_origin"] = "http://velmora-functions.azurewebsites.net";
  // The temporary stream closes at the end of this statement, so the change is on disk before the
  // generator starts.
  std::ofstream(settings) << json.dump();
  // Removes the release output of the loop, which would otherwise defeat the final existence
  // check.
  fs::remove(dir / "out.cpp");
  const auto refused = run_generator(dir / "config", "release", dir / "out.cpp");
  EXPECT_NE(refused.status, 0);
  // Tells the https refusal from a run that failed for another reason.
  EXPECT_NE(refused.output.find("a release build sends tokens over https only"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
  fs::remove_all(dir);
}

}  // namespace
