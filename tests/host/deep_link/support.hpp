// Child processes for the deep-link and single-instance suites: the test
// binary runs itself with VELMORA_TEST_CHILD set, and a static initialiser in
// child_modes.cpp takes over before GoogleTest starts.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/json.hpp"

namespace deep_link_test {

inline constexpr const char* kId = "com.test.deeplink";

struct ChildResult {
  int status = -1;
  std::string out;
};

struct RunningChild {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

// Starts this test binary as `mode` with `args` after the program path, in `cwd`.
inline RunningChild start_child(const std::string& mode, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::setenv("VELMORA_TEST_CHILD", mode.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(121);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// One line of the child's output, without its line break; "" at the end.
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Runs this test binary as `mode` with `args` after the program path, in `cwd`.
inline ChildResult run_child(const std::string& mode, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd) {
  auto child = start_child(mode, args, cwd);
  if (child.pid < 0) return {};
  ChildResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  ::waitpid(child.pid, &result.status, 0);
  return result;
}

// An app over a bare core: no window, no GTK; paths under the test's XDG folders.
inline shell::AppHandle bare_app(shell::Json plugin_config = shell::Json::object()) {
  auto core = std::make_shared<shell::AppCore>();
  core->state = std::make_shared<shell::StateRegistry>();
  core->paths = shell::PathResolver(kId);
  core->context.identifier = kId;
  core->context.plugin_config = std::move(plugin_config);
  return shell::AppHandle(core);
}

// The "plugins" settings of the real application configuration.
shell::Json app_plugin_config();

}  // namespace deep_link_test
