// Small fixtures for the auth_http suites: temporary folders, captured
// standard error, file helpers and access tokens with a chosen payload.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/base64.hpp"

namespace auth_http_test {

// A blocking pool for the suites: each job on a thread of its own, every one
// joined when this ends, so no job outlives the objects of its test.
class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads() { join(); }

  std::function<void(std::function<void()>)> runner() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(job));
    };
  }
  // Jobs may start jobs: join until none is left.
  void join() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
      }
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-auth-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Redirects file descriptor 2, so what the code under test writes to standard
// error, by any means, ends up in `finish()`.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    std::ifstream in(file_.path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  struct File {
    std::filesystem::path path() const { return dir.path() / "stderr.txt"; }
    TempDir dir;
  };
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  File file_;
  int saved_ = -1;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::string base64url(std::string_view bytes) {
  return shell::base64_encode(bytes, shell::Base64::url_unpadded);
}

// header.payload.signature, the payload given as JSON text.
inline std::string make_jwt(std::string_view payload_json) {
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload_json) + ".c2ln";
}

}  // namespace auth_http_test
