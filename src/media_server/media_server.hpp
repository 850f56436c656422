// The loopback media server: WebKitGTK's media stack loads no custom scheme,
// so a local video reaches the page's <video> as
// "http://127.0.0.1:PORT/<token>". It streams the file from disk with Range
// answers (seeking), one unguessable token per file and run, and accepts only
// its own Host; CORS answers go to the app page alone. A connection holds one
// of the players' slots only once its request named a served file: until then
// it waits, briefly, in the acceptor's list, and a request for anything else
// is answered and closed at once. The listener is bound
// when its port is first asked for (the page's content policy names it); its
// threads start with the first address handed out. Kept in the state registry.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media_server/media_answer.hpp"
#include "shell/unique_fd.hpp"

namespace media_server {

struct ServerCore;

struct MediaServerLimits {
  // How long a new connection may take to send a request naming a served
  // file; one that does not is closed. Until then it holds no player's slot.
  std::chrono::milliseconds first_request{5'000};
};

class MediaServer {
 public:
  explicit MediaServer(MediaServerLimits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Binds 127.0.0.1 on a port the system picks, once; later calls answer the same port.
  std::expected<std::uint16_t, std::string> port();

  // The address of an open regular file (the server keeps the descriptor).
  // The same file (device and inode) keeps its address for the run.
  std::expected<std::string, std::string> address_of(shell::UniqueFd fd, std::string content_type);

  // Files handed out so far.
  std::size_t file_count() const;

 private:
  std::shared_ptr<ServerCore> core_;
  MediaServerLimits limits_;
  std::mutex start_mutex_;
  std::thread acceptor_;
};

// 128 random bits from libsodium as 32 lower-case hex digits.
std::string new_token();

}  // namespace media_server
