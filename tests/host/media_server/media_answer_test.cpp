// What the media server answers, decided without sockets: request heads, the
// Host and Origin checks, tokens, Range answers, and which files count as videos.
#include "media_server/media_answer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using media_server::Answer;
using media_server::ServedFile;

// Builds request heads as text, passes them through parse_head and answer, and inspects the Answer
// that comes back. The fixture writes a 1000-byte clip, opens it and gives it out for one token;
// get writes a request and ask answers it. The clip stays open for the whole test, so a test can
// rewrite it by its path and see what the next answer makes of the change. The last test needs no
// fixture and hands container_type the leading bytes of several formats.
constexpr std::string_view kHost = "127.0.0.1:41234";
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The literal is split after \x18 because the f of ftypisom would otherwise be read as one more
// hex digit. The length 12 is given because the text begins with NUL bytes, at which a plain C
// string would end.
std::string mp4_bytes(std::size_t size) {
  std::string b(size, 'x');
  b.replace(0, 12,
            std::string("\0\0\0\x18"
                        "ftypisom",
                        12));
  return b;
}

class Answers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-media-answer-XXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ / "clip.mp4";
    std::ofstream(path_, std::ios::binary) << mp4_bytes(1000);
    file_ = std::make_shared<ServedFile>();
    file_->fd.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    file_->content_type = "video/mp4";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A head that does not parse becomes a 400 here, whatever error parse_head gave. The lookup
  // knows kToken in exactly this form, so answer has to take off a suffix such as .mp4 before it
  // asks.
  Answer ask(const std::string& head_text) {
    auto head = media_server::parse_head(head_text);
    if (!head) return media_server::bad_request(400);
    return media_server::answer(*head, kHost, [&](std::string_view t) {
      return t == kToken ? std::shared_ptr<const ServedFile>(file_) : nullptr;
    });
  }

  static std::map<std::string, std::string> headers(const Answer& a) { return {a.headers.begin(), a.headers.end()}; }

  std::filesystem::path dir_, path_;
  std::shared_ptr<ServedFile> file_;
};

// Lines in extra must bring their own \r\n, since what follows them is just the blank line that
// ends the head. Host is already written, so a Host in extra makes a second one.
std::string get(std::string_view target, std::string_view extra = {}, std::string_view host = kHost) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extra) +
         "\r\n";
}

// The status tells the rules apart: 404 for a path that is not the token, 403 for a wrong Host or
// Origin, 400 for a malformed head or an announced body, 405 for a method that is not served.
// Repetition is refused even when both values are right: two equal Host lines give 400, two app
// origins 403.
TEST_F(Answers, RefusesWhatIsNotTheRightTokenHostOrOrigin) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no token", get("/"), 404},
      {"a wrong token", get("/0123456789abcdef0123456789abcdee"), 404},
      {"the token in upper case", get("/0123456789ABCDEF0123456789ABCDEF"), 404},
      {"the token with a query", get("/" + kToken + "?x"), 404},
      {"the token with a trailing slash", get("/" + kToken + "/"), 404},
      {"the token with another type's suffix", get("/" + kToken + ".webm"), 404},
      {"the token with its suffix doubled", get("/" + kToken + ".mp4.mp4"), 404},
      {"a path around the token", get("/../" + kToken), 404},
      {"an absolute form", get("http://127.0.0.1:41234/" + kToken), 404},
      {"another port", get("/" + kToken, {}, "127.0.0.1:41235"), 403},
      {"a name for loopback", get("/" + kToken, {}, "localhost:41234"), 403},
      {"a rebinding name", get("/" + kToken, {}, "attacker.example"), 403},
      {"no host", "GET /" + kToken + " HTTP/1.1\r\n\r\n", 400},
      {"two hosts", get("/" + kToken, "Host: 127.0.0.1:41234\r\n"), 400},
      {"another origin", get("/" + kToken, "Origin: http://127.0.0.1:8000\r\n"), 403},
      {"an opaque origin", get("/" + kToken, "Origin: null\r\n"), 403},
      {"two origins", get("/" + kToken, "Origin: app://localhost\r\nOrigin: app://localhost\r\n"), 403},
      {"a body", get("/" + kToken, "Content-Length: 5\r\n"), 400},
      {"a chunked body", get("/" + kToken, "Transfer-Encoding: chunked\r\n"), 400},
      {"a write", "PUT /" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n\r\n", 405},
      {"a preflight of no origin", "OPTIONS /" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n\r\n", 403},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", 400},
      {"a folded header", get("/" + kToken, "X-A: 1\r\n  more\r\n"), 400},
      {"a blank before the colon", get("/" + kToken, "Range : bytes=0-1\r\n"), 400},
      {"two spaces in the request line", "GET  /" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = ask(c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.file, nullptr);
    // The case with two origins does name the app's own origin, and even that refusal must not
    // grant it access.
    EXPECT_FALSE(headers(a).contains("Access-Control-Allow-Origin"));
  }
}

// The suffix has to fit the file's content type: .mp4 passes for video/mp4, while .webm on the
// same token is a 404 above.
TEST_F(Answers, ServesTheTokenAloneOrWithItsTypesSuffix) {
  for (const std::string& target : {"/" + kToken, "/" + kToken + ".mp4"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(ask(get(target)).status, 200);
  }
  EXPECT_EQ(media_server::address_suffix("video/quicktime"), ".mov");
  EXPECT_EQ(media_server::address_suffix("application/octet-stream"), "");
}

// Both ends of a range are inclusive and cut to the file: 500-5000 becomes 500-999, which is 999 -
// 500 + 1 = 500 bytes, and the suffix -10 starts at 1000 - 10 = 990. Of several ranges the first
// that fits is used, so 5000-6000 is passed over for 0-0. An unknown unit, bad syntax or an
// If-Range gives the whole file with 200.
TEST_F(Answers, ServesTheFileWholeOrByRange) {
  struct Case {
    const char* name;
    std::string extra;
    int status;
    std::uint64_t offset, length;
    const char* content_range;  // null: none
  } cases[] = {
      {"whole", "", 200, 0, 1000, nullptr},
      {"a closed range", "Range: bytes=100-199\r\n", 206, 100, 100, "bytes 100-199/1000"},
      {"an open range", "Range: bytes=990-\r\n", 206, 990, 10, "bytes 990-999/1000"},
      {"a suffix", "Range: bytes=-10\r\n", 206, 990, 10, "bytes 990-999/1000"},
      {"an end past the size", "Range: bytes=500-5000\r\n", 206, 500, 500, "bytes 500-999/1000"},
      {"the first of several", "Range: bytes=5000-6000, 0-0\r\n", 206, 0, 1, "bytes 0-0/1000"},
      {"past the end", "Range: bytes=1000-\r\n", 416, 0, 0, "bytes */1000"},
      {"another unit", "Range: items=0-1\r\n", 200, 0, 1000, nullptr},
      {"malformed", "Range: bytes=a-b\r\n", 200, 0, 1000, nullptr},
      {"with If-Range (no validators here)", "Range: bytes=0-1\r\nIf-Range: \"x\"\r\n", 200, 0, 1000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = ask(get("/" + kToken, c.extra));
    ASSERT_EQ(a.status, c.status);
    auto h = headers(a);
    // These checks come before the 416 branch, so a range that cannot be met must carry the same
    // headers.
    EXPECT_EQ(h["Accept-Ranges"], "bytes");
    EXPECT_EQ(h["Content-Type"], "video/mp4");
    EXPECT_EQ(h["Cache-Control"], "no-store");
    // A dash stands for a missing header; contains is asked first because operator[] would insert
    // an empty value.
    EXPECT_EQ(h.contains("Content-Range") ? h["Content-Range"] : std::string("-"),
              c.content_range ? c.content_range : "-");
    // The last byte is at 999, so a range from 1000 has nothing to send. The explicit length 0
    // lets a client on a kept connection know where the next answer starts.
    if (c.status == 416) {
      EXPECT_EQ(a.file, nullptr);
      EXPECT_NE(media_server::head_text(a).find("Content-Length: 0\r\n"), std::string::npos);
      continue;
    }
    EXPECT_EQ(a.file, file_);
    EXPECT_EQ(a.offset, c.offset);
    EXPECT_EQ(a.length, c.length);
    EXPECT_NE(media_server::head_text(a).find("Content-Length: " + std::to_string(c.length) + "\r\n"),
              std::string::npos);
  }
}

// A request without an Origin is served too, but gets no CORS headers.
TEST_F(Answers, CorsGoesToTheAppPageOnlyAndHeadSendsNoBody) {
  auto plain = ask(get("/" + kToken));
  EXPECT_FALSE(headers(plain).contains("Access-Control-Allow-Origin"));

  auto page = ask(get("/" + kToken, "Origin: app://localhost\r\nRange: bytes=0-9\r\n"));
  EXPECT_EQ(page.status, 206);
  EXPECT_EQ(headers(page)["Access-Control-Allow-Origin"], "app://localhost");
  EXPECT_NE(headers(page)["Access-Control-Expose-Headers"].find("Content-Range"), std::string::npos);

  auto preflight = ask("OPTIONS /" + kToken +
                       " HTTP/1.1\r\nHost: 127.0.0.1:41234\r\nOrigin: app://localhost\r\n"
                       "Access-Control-Request-Headers: range\r\n\r\n");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(headers(preflight)["Access-Control-Allow-Origin"], "app://localhost");
  EXPECT_EQ(headers(preflight)["Access-Control-Allow-Headers"], "Range");

  // HEAD announces the 1000 bytes a GET would send, and head_only is what tells the sender to
  // leave them out.
  auto head = ask("HEAD /" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.head_only);
  EXPECT_NE(media_server::head_text(head).find("Content-Length: 1000\r\n"), std::string::npos);
}

// HTTP/1.1 keeps the connection by default, HTTP/1.0 only on request, and close wins over
// keep-alive in the same list.
TEST_F(Answers, KeepsTheConnectionUnlessAskedOrOnAFault) {
  EXPECT_FALSE(ask(get("/" + kToken)).close);
  EXPECT_TRUE(ask(get("/" + kToken, "Connection: keep-alive, close\r\n")).close);
  EXPECT_TRUE(ask("GET /" + kToken + " HTTP/1.0\r\nHost: 127.0.0.1:41234\r\n\r\n").close);
  EXPECT_FALSE(ask("GET /" + kToken + " HTTP/1.0\r\nHost: 127.0.0.1:41234\r\nConnection: keep-alive\r\n\r\n").close);
  EXPECT_TRUE(ask(get("/" + kToken, "Content-Length: 5\r\n")).close);
  EXPECT_NE(media_server::head_text(ask(get("/", "Connection: close\r\n"))).find("Connection: close\r\n"),
            std::string::npos);
}

// Truncating through path_ changes the very file that file_ holds open. The stored content_type
// still says video/mp4, so the 415 shows that the bytes are judged again for an answer.
TEST_F(Answers, AFileRewrittenIntoSomethingElseIsNoLongerServed) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n";
  EXPECT_EQ(ask(get("/" + kToken)).status, 415);
  // Shrunk under an open range: the answer follows the size as it is now.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << mp4_bytes(50);
  // The file now ends at byte 49, so 40-99 is cut to 40-49, which is 10 bytes.
  auto a = ask(get("/" + kToken, "Range: bytes=40-99\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.length, 10u);
}

// Related formats begin alike and are told apart further on: AVI and WAV both start with RIFF and
// differ from byte 8, MP4 and MOV differ in the brand after ftyp, WebM and Matroska in the type
// name.
TEST(ContainerType, KnowsVideoContainersAndNothingElse) {
  // Transport stream packets are 188 bytes long and start with 0x47, so 189 bytes is the shortest
  // input that shows two packet starts.
  auto ts = std::string(189, '\0');
  ts[0] = ts[188] = 0x47;
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;  // null: refused
  } cases[] = {
      {"MP4",
       std::string("\0\0\0\x20"
                   "ftypisom",
                   12),
       "video/mp4"},
      {"MOV",
       std::string("\0\0\0\x14"
                   "ftypqt  ",
                   12),
       "video/quicktime"},
      {"old MOV",
       std::string("\0\0\0\x08"
                   "wide",
                   8),
       "video/quicktime"},
      {"WebM", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm"},
      {"Matroska", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20), "video/x-matroska"},
      {"Ogg", "OggS\0\x02", "video/ogg"},
      {"AVI", std::string("RIFF\0\0\0\0AVI LIST", 16), "video/x-msvideo"},
      {"MPEG-TS", ts, "video/mp2t"},
      {"HLS playlist", "#EXTM3U\n#EXT-X-VERSION:3\n", nullptr},
      {"DASH manifest", "<?xml version=\"1.0\"?><MPD>", nullptr},
      {"WAV", std::string("RIFF\0\0\0\0WAVEfmt ", 16), nullptr},
      {"a short file", "\0\0\0", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = media_server::container_type(c.bytes);
    EXPECT_EQ(type.value_or("-"), c.type ? c.type : "-");
  }
}

}  // namespace
