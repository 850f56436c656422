// The media server on a real loopback socket, the opening of the files it
// serves, and the page policy that names its port.
#include "media_server/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "media_server/media_files.hpp"
#include "shell/app_protocol.hpp"

namespace {

namespace fs = std::filesystem;
using shell::UniqueFd;

// Starts real servers, registers clips with address_of, and talks to them as a raw TCP client.
// split takes port and path from the address, connect_to opens a socket with a receive limit, and
// read_answer cuts one answer at a time out of the byte stream. On top of these, the tests cover
// ranges on a reused connection, broken heads, idle or silent clients and shutdown. The last two
// tests use no socket: one judges files by their content, the other checks the policy header sent
// with the app's page.
std::string clip_bytes(std::size_t size) {
  std::string b(size, '\0');
  // The letters repeat every 26 bytes, so a body read from a wrong offset differs from the
  // expected one unless the shift is a multiple of 26.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>('a' + i % 26);
  b.replace(0, 12,
            std::string("\0\0\0\x18"
                        "ftypisom",
                        12));
  return b;
}

// Tests declare it before the server, so the folder is removed after the server has gone.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velmora-media-server-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

fs::path write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Port and path of an address "http://127.0.0.1:PORT/TOKEN".
std::pair<int, std::string> split(const std::string& url) {
  std::smatch m;
  // The .mp4 suffix is required, so this fits addresses given out for video/mp4. On a mismatch
  // m[1] is empty and stoi throws, which ends the test after the failed check.
  EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}\.mp4))"))) << url;
  return {std::stoi(m[1]), m[2]};
}

UniqueFd connect_to(int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Without this limit a server that never answers would hang the test; with it recv returns -1
  // after 10 seconds.
  timeval tv{10, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// Reads one answer: the head, then as many body bytes as it announces.
std::pair<std::string, std::string> read_answer(int fd, std::string& pending) {
  char chunk[65536];
  // pending may already hold the start of this answer, received together with the end of the
  // previous one, so it is searched before anything is read.
  while (pending.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A close or a timeout before the head is complete gives back what did arrive, which is an
    // empty string if the server sent nothing.
    if (n <= 0) return {pending, ""};
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  auto end = pending.find("\r\n\r\n") + 4;
  std::string head = pending.substr(0, end);
  std::smatch m;
  std::size_t length = 0;
  if (std::regex_search(head, m, std::regex("Content-Length: (\\d+)"))) length = std::stoul(m[1]);
  while (pending.size() < end + length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  std::string body = pending.substr(end, length);
  // Removes just this answer; bytes of a following one stay for the next call, so a connection
  // must keep the same pending string throughout.
  pending.erase(0, end + length);
  return {head, body};
}

// Each call makes a new descriptor, so address_of has to recognise the file itself, not the
// descriptor, to give the same address twice.
UniqueFd open_read(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// 32 hex digits of 4 bits make 128 bits. insert reports false for a value already in the set, so a
// repeat among the 200 fails.
TEST(Tokens, Are128RandomBitsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = media_server::new_token();
    ASSERT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{32}"))) << t;
    EXPECT_TRUE(seen.insert(t).second);
  }
}

TEST(MediaServer, StreamsRangesOverKeptAliveConnections) {
  TempDir dir;
  // 3 << 20 is 3145728 bytes, far more than one receive of 65536 can return.
  const std::string bytes = clip_bytes(3 << 20);
  auto clip = write(dir / "clip.mp4", bytes);
  auto other = write(dir / "other.mp4", clip_bytes(100));
  media_server::MediaServer server;
  auto url = server.address_of(open_read(clip), "video/mp4");
  ASSERT_TRUE(url) << url.error();
  // One address per file: the same file keeps it, another file gets its own.
  EXPECT_EQ(server.address_of(open_read(clip), "video/mp4").value(), *url);
  auto url2 = server.address_of(open_read(other), "video/mp4");
  EXPECT_NE(url2.value(), *url);
  EXPECT_EQ(server.file_count(), 2u);

  auto [port, path] = split(*url);
  EXPECT_EQ(port, server.port().value());
  auto s = connect_to(port);
  std::string pending;
  // All three requests share one socket and one pending string. Each answer is read to its end
  // before the next request goes out; a wrong Content-Length would therefore spoil the answers
  // after it.
  auto request = [&](const std::string& extra) {
    std::string text = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
    EXPECT_EQ(::send(s.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    return read_answer(s.get(), pending);
  };
  auto [h1, b1] = request("Range: bytes=1000-1999\r\n");
  EXPECT_TRUE(h1.starts_with("HTTP/1.1 206 Partial Content\r\n")) << h1;
  EXPECT_NE(h1.find("Content-Range: bytes 1000-1999/" + std::to_string(bytes.size())), std::string::npos);
  EXPECT_EQ(b1, bytes.substr(1000, 1000));
  // The same connection again, to the end of a file larger than one send.
  auto [h2, b2] = request("Range: bytes=100-\r\n");
  EXPECT_TRUE(h2.starts_with("HTTP/1.1 206")) << h2;
  EXPECT_EQ(b2, bytes.substr(100));
  auto [h3, b3] = request("");
  EXPECT_TRUE(h3.starts_with("HTTP/1.1 200 OK\r\n")) << h3;
  EXPECT_EQ(b3, bytes);
}

// 9000 filler bytes exceed the 8192 allowed. The second case never ends its head, so the server
// has to refuse by the size received so far and not wait for the blank line.
TEST(MediaServer, ClosesOnAnOversizedOrBrokenHead) {
  TempDir dir;
  media_server::MediaServer server;
  auto url = server.address_of(open_read(write(dir / "clip.mp4", clip_bytes(100))), "video/mp4");
  auto [port, path] = split(url.value());
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;
  } cases[] = {
      {"a head past 8 KiB", "GET " + path + " HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "431"},
      {"no header end in 8 KiB", "GET " + path + " HTTP/1.1\r\nX: " + std::string(9000, 'a'), "431"},
      {"not HTTP", std::string("\x16\x03\x01\x02\x00\r\n\r\n", 9), "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect_to(port);
    ::send(s.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    std::string pending;
    auto [head, body] = read_answer(s.get(), pending);
    EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + c.status)) << head;
    char byte;
    // recv returns 0 only once the server has closed its end; on a connection left open it would
    // time out with -1.
    EXPECT_EQ(::recv(s.get(), &byte, 1, 0), 0) << "the connection stays open";
  }
}

// Another local user opens idle sockets, far more than the players' slots,
// and keeps them open: they hold no slot, and the player's ranged GET on a
// fresh connection is answered.
TEST(MediaServer, IdleSocketsHoldNoSlotAPlayerNeeds) {
  TempDir dir;
  const std::string bytes = clip_bytes(4096);
  media_server::MediaServer server;
  auto url = server.address_of(open_read(write(dir / "clip.mp4", bytes)), "video/mp4");
  auto [port, path] = split(url.value());
  for (int idle_count : {70, 300}) {
    SCOPED_TRACE(idle_count);
    std::vector<UniqueFd> idle;
    // The sockets stay open until the end of the round, so the player connects and is served while
    // all of them are still there.
    for (int i = 0; i < idle_count; ++i) idle.push_back(connect_to(port));
    auto player = connect_to(port);
    std::string text =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nRange: bytes=100-199\r\n\r\n";
    ASSERT_EQ(::send(player.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::string pending;
    auto [head, body] = read_answer(player.get(), pending);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    EXPECT_EQ(body, bytes.substr(100, 100));
  }
}

// A request that names no served file is answered and its connection closed
// at once; a connection that names nothing is closed after the first-request
// limit. Neither waits for the idle limit of a player's connection.
TEST(MediaServer, ConnectionsWithoutAServedTokenEndFast) {
  TempDir dir;
  // Shortens the first-request limit to 200 ms, so the silent cases end quickly and a close by
  // that limit is well apart from the client's own 10-second timeout.
  media_server::MediaServer server({.first_request = std::chrono::milliseconds(200)});
  auto url = server.address_of(open_read(write(dir / "clip.mp4", clip_bytes(100))), "video/mp4");
  auto [port, path] = split(url.value());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* status;  // null: closed without an answer
  } cases[] = {
      {"a guessed token", "GET /" + std::string(32, 'a') + ".mp4 HTTP/1.1\r\n" + host + "\r\n", "404"},
      {"no token", "GET / HTTP/1.1\r\n" + host + "\r\n", "404"},
      {"a preflight without a token", "OPTIONS /x HTTP/1.1\r\n" + host + "Origin: app://localhost\r\n\r\n", "204"},
      {"silence", "", nullptr},
      {"half a head", "GET " + path + " HTTP/1.1\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect_to(port);
    ::send(s.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    std::string pending;
    auto [head, body] = read_answer(s.get(), pending);
    // With a null status the head must be empty. A timeout would leave it empty as well, so it is
    // the recv below that proves the server closed the connection.
    if (c.status)
      EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + c.status)) << head;
    else
      EXPECT_EQ(head, c.bytes.substr(0, 0)) << "an answer to nothing";
    char byte;
    // The receive limit of connect_to (10 s) is far beyond the server's limit (200 ms).
    EXPECT_EQ(::recv(s.get(), &byte, 1, 0), 0) << "the connection stays open";
  }
}

TEST(MediaServer, StopsPromptlyWithAConnectionOpen) {
  TempDir dir;
  // Declared outside the block so that the client's end is still open while the server is
  // destroyed; the destructor must not wait for the client to leave.
  UniqueFd idle;
  auto started = std::chrono::steady_clock::now();
  {
    media_server::MediaServer server;
    auto url = server.address_of(open_read(write(dir / "clip.mp4", clip_bytes(100))), "video/mp4");
    idle = connect_to(split(url.value()).first);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// The file itself was opened by the local-file policy (tests/host/local_files);
// what reaches the server must still be a video container.
TEST(VideoOf, KeepsOnlyVideoContainers) {
  // Every case is written to the same v.mp4, so the name cannot decide; the playlist and the empty
  // file are refused with the same message.
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;  // null: refused
  } cases[] = {
      {"an mp4", clip_bytes(100), "video/mp4"},
      {"a playlist named .mp4", "#EXTM3U\nfile:///etc/passwd\n", nullptr},
      {"an empty file", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = media_server::video_of(open_read(write(dir / "v.mp4", c.bytes)));
    if (c.type) {
      ASSERT_TRUE(video) << video.error();
      EXPECT_EQ(video->content_type, c.type);
    } else {
      ASSERT_FALSE(video);
      EXPECT_EQ(video.error(), "Not a video file");
    }
  }
}

// Knows the single key /index.html, which is enough to answer the request for / below. It supplies
// no hashes, and the expected policies have a bare script-src 'self'.
class OnePage : public shell::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string page = "<p>page</p>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
  std::vector<shell::AssetHash> hash_sources(std::string_view) const override { return {}; }
};

TEST(PagePolicy, NamesTheMediaServersRealPortOrNothing) {
  shell::Context c;
  c.assets = std::make_shared<OnePage>();
  c.csp = "default-src 'self'; media-src 'self' blob: http://127.0.0.1:__VELMORA_MEDIA_PORT__;";
  // Captures c by reference, so each call sees the media_port set just before it.
  auto policy = [&] {
    for (const auto& [k, v] : shell::serve_app_request(c, "/").headers)
      if (k == "Content-Security-Policy") return v;
    return std::string();
  };
  // With no media_port function set, the whole source is dropped, not just the placeholder, since
  // a leftover would name no real port. A function that returns no value, as in the last check,
  // must give the same policy.
  EXPECT_EQ(policy(), "default-src 'self'; media-src 'self' blob:; script-src 'self';");
  c.media_port = [] { return std::optional<std::uint16_t>(40123); };
  EXPECT_EQ(policy(), "default-src 'self'; media-src 'self' blob: http://127.0.0.1:40123; script-src 'self';");
  c.media_port = [] { return std::optional<std::uint16_t>(); };
  EXPECT_EQ(policy(), "default-src 'self'; media-src 'self' blob:; script-src 'self';");
}

}  // namespace
