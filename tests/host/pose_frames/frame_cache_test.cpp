// The pose-frames cache against real ffmpeg and a loopback video server.
#include "pose_frames/frame_cache.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/support/clips.hpp"
#include "host/video_trim/support.hpp"
#include "video_trim/subprocess.hpp"

namespace {

using namespace std::chrono_literals;
using video_trim_test::read_file;
using video_trim_test::TempDir;
using video_trim_test::write_file;
using video_trim_test::write_script;
namespace fs = std::filesystem;

// One second at 10 fps: ten frames.
void make_ten_frame_clip(const fs::path& out) {
  // make_test_card answers an error text, and an empty one means the clip was made.
  ASSERT_EQ(test_clips::make_test_card(out.string(), {.seconds = 1, .size = "64x48", .fps = 10}), "");
}

// A loopback server in which each route counts its request and plays one kind of reply: a good
// clip, bytes that are no video, a stall, an endless body, a huge announced length, a redirect or
// a playlist. The routes are registered before the listening thread starts, and the constructor
// returns only once the server is running.
class VideoServer {
 public:
  explicit VideoServer(std::string clip) : clip_(std::move(clip)) {
    server_.Get("/clip.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(clip_, "video/mp4");
    });
    server_.Get("/garbage.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(std::string(4096, '\x5a'), "video/mp4");
    });
    server_.Get("/stall.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_chunked_content_provider("video/mp4", [this](size_t offset, httplib::DataSink& sink) {
        // The first call sends four bytes so that the transfer has begun. The next one, at offset
        // 4, sends nothing for up to 100 × 50 ms = 5 s, well past the one-second stall limit set
        // by the fixture. `stop_` ends the wait early when the server goes away.
        if (offset == 0) return sink.write("abcd", 4);
        for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(50ms);
        return false;
      });
    });
    server_.Get("/endless.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_chunked_content_provider("video/mp4", [this](size_t, httplib::DataSink& sink) {
        static const std::string piece(16 * 1024, '\x5a');
        // Without a length or an end the client has to stop by itself; sending ends when a write
        // fails or the server is being destroyed.
        return !stop_ && sink.write(piece.data(), piece.size());
      });
    });
    server_.Get("/announced-huge.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // The reply announces ten billion bytes up front, so a client can refuse it from the length
      // alone, before it has read much of the body.
      res.set_content_provider(std::size_t{10'000'000'000}, "video/mp4",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 static const std::string piece(16 * 1024, '\x5a');
                                 return !stop_ && sink.write(piece.data(), piece.size());
                               });
    });
    server_.Get("/away.mp4", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_redirect(elsewhere + "/clip.mp4", 302);
    });
    server_.Get("/list.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(playlist, "application/vnd.apple.mpegurl");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~VideoServer() {
    // The flag is set first so that a handler still waiting or sending comes to its end. Then the
    // server stops listening and the thread can be joined.
    stop_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Atomic because the handlers count on the server's threads while the test reads the value on
  // its own.
  std::atomic<int> requests{0};
  std::string playlist;
  std::string elsewhere;  // the origin /away.mp4 redirects to

 private:
  std::string clip_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FrameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clip must be on disk before the next line reads it into the server.
    make_ten_frame_clip(tmp / "clip.mp4");
    server = std::make_unique<VideoServer>(read_file(tmp / "clip.mp4"));
    // The data folder is only named, not made, so a test can tell from its absence that a call
    // touched nothing.
    env.app_data_dir = [this] { return std::expected<fs::path, std::string>(tmp / "data"); };
    env.find_ffmpeg = [] { return std::string("ffmpeg"); };
    env.download.stall = 1s;
    // The server's port is chosen at run time, so the one allowed origin can only be filled in
    // after the server has started.
    env.video_origins = {server->url("/")};
  }
  fs::path folder(const std::string& key) const { return tmp.path() / "data" / "pose-frames" / key; }
  // A directory listing comes in no fixed order, hence the sort. The frame names are padded with
  // zeros, so sorting them as text also puts them in number order. The folder must exist, or the
  // iterator throws.
  std::vector<std::string> names(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder(key))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  std::unique_ptr<VideoServer> server;
  pose_frames::FramesEnv env;
};

TEST_F(FrameCache, ExtractsEveryFrameOnceAndServesTheSecondCallFromTheFolder) {
  std::vector<std::string> phases;
  env.on_progress = [&](const pose_frames::FramesProgress& p) {
    // Progress may be reported many times within a phase, so repeats in a row are dropped and only
    // the order of the phases is compared.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  };
  auto first = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "an-1-v2");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->count, 10u);
  EXPECT_EQ(first->dir, folder("an-1-v2"));
  auto files = names("an-1-v2");
  ASSERT_EQ(files.size(), 11u);  // ten frames and the manifest, no video left
  EXPECT_EQ(files.front(), "000001.jpg");
  // Index 9 is the tenth frame; frames.json sorts after the digits and so comes last.
  EXPECT_EQ(files[9], "000010.jpg");
  EXPECT_EQ(read_file(folder("an-1-v2") / "frames.json"), R"({"count":10})");
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "extracting"}));

  auto second = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "an-1-v2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->count, 10u);
  // The count covers both calls, so the second one was answered without a download.
  EXPECT_EQ(server->requests.load(), 1);
}

TEST_F(FrameCache, RefusesKeysThatCouldLeaveTheirFolderAndTouchesNothing) {
  // The explicit length of 3 keeps the NUL byte, which would otherwise end the string at "a". The
  // pair \xc3\xa9 is one accented letter in UTF-8 and stands for keys outside ASCII.
  const std::string keys[] = {"", "a/b", "a.b", "a b", "\xc3\xa9", "..", std::string("a\0b", 3)};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto r = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid frames key");
  }
  // Even the data folder is missing, so the key was refused before anything was created.
  EXPECT_FALSE(fs::exists(tmp / "data"));
  EXPECT_EQ(server->requests.load(), 0);
}

TEST_F(FrameCache, OnlyAManifestWithANonNegativeIntegerCountIsAHit) {
  struct Case {
    std::string manifest;
    bool hit;
  };
  // A count of zero is a valid result and extra fields do not matter. The six other manifests are
  // treated as no cache at all: the video is fetched again and the call still succeeds.
  const Case cases[] = {{R"({"count":0})", true},
                        {R"({"count":7,"x":1})", true},
                        {R"({"count":"3"})", false},
                        {R"({"count":-1})", false},
                        {R"({"count":1.5})", false},
                        {"[]", false},
                        {"", false},
                        {"\xff{", false}};
  int expected_requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // A miss leaves real frames and a good manifest behind, so the folder is emptied before the
    // next manifest is written.
    fs::remove_all(folder("k"));
    fs::create_directories(folder("k"));
    write_file(folder("k") / "frames.json", c.manifest);
    auto r = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "k");
    ASSERT_TRUE(r) << r.error();
    // The server's counter runs on across cases. It stays at 0 for the two hits and then rises by
    // one per miss, up to 6.
    if (!c.hit) ++expected_requests;
    EXPECT_EQ(server->requests.load(), expected_requests);
    if (!c.hit) {
      EXPECT_EQ(r->count, 10u);
    }
  }
}

TEST_F(FrameCache, FailuresSayWhatWentWrongAndLeaveNoManifest) {
  struct Case {
    std::string name;
    std::string url;
    std::string error_prefix;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"not found", server->url("/missing.mp4"), "Video download failed: HTTP 404 Not Found", {}},
      // libcurl would otherwise copy a local file into the served folder.
      {"local file", "file:///etc/passwd", "Video download failed: ", {}},
      {"other scheme", "ftp://127.0.0.1/x.mp4", "Video download failed: ", {}},
      {"stalled server", server->url("/stall.mp4"), "Video download failed: ", {}},
      {"not a video", server->url("/garbage.mp4"), "ffmpeg failed: ", {"video.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pose_frames::extract_video_frames(env, c.url, "fail");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_EQ(r.error().find("127.0.0.1:"), std::string::npos) << "the address stays out of the text";
    // Listing the folder would throw if it were missing, so this also relies on the folder being
    // there after a failure.
    EXPECT_EQ(names("fail"), c.left);
  }
}

// The page names the address: only the back end's and its storage's origins are
// fetched, with the same text for every other host whether or not it answers.
TEST_F(FrameCache, FetchesOnlyFromTheVideoOriginsAndNoMoreThanTheLimit) {
  VideoServer other(read_file(tmp / "clip.mp4"));
  int closed_port = 0;
  {
    httplib::Server gone;
    closed_port = gone.bind_to_any_port("127.0.0.1");
  }
  server->elsewhere = other.url("");
  const std::string refused = "Video download failed: " + std::string(pose_frames::kVideoAddressNotAllowed);
  // 64 × 1024 is the 65536 named in the expected messages.
  env.download.max_bytes = 64 * 1024;
  struct Case {
    std::string name;
    std::string url;
    std::string error;
  };
  // The localhost case cuts the port out of the server's own address and changes only the host
  // name. It is still refused, so the name counts and not the machine it leads to. The redirect
  // comes from an allowed origin and fails with its own status, because the 302 is taken as the
  // final answer.
  const Case cases[] = {
      {"another loopback service", other.url("/clip.mp4"), refused},
      {"a closed port reads the same", "http://127.0.0.1:" + std::to_string(closed_port) + "/clip.mp4", refused},
      {"a LAN address", "http://192.168.1.1/clip.mp4", refused},
      {"localhost for 127.0.0.1",
       "http://localhost:" + server->url("").substr(server->url("").rfind(':') + 1) + "/clip.mp4", refused},
      {"a redirect to another origin is not followed", server->url("/away.mp4"),
       "Video download failed: HTTP 302 Found"},
      {"an endless reply stops at the limit", server->url("/endless.mp4"),
       "Video download failed: the video is larger than the 65536 bytes allowed"},
      {"a larger announced length stops at once", server->url("/announced-huge.mp4"),
       "Video download failed: the video is larger than the 65536 bytes allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pose_frames::extract_video_frames(env, c.url, "guarded");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(folder("guarded") / "video.mp4")) << "nothing partial stays behind";
  }
  // The second server was named directly and by the redirect, yet it saw no request at all.
  EXPECT_EQ(other.requests, 0);
}

TEST_F(FrameCache, APlaylistCannotPullAnotherLocalFileIntoTheFolder) {
  // The private video would be extracted and served if the download were read as HLS.
  server->playlist =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + (tmp / "clip.mp4").string() + "\n#EXT-X-ENDLIST\n";
  auto r = pose_frames::extract_video_frames(env, server->url("/list.m3u8"), "list");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ffmpeg failed: ")) << r.error();
  // The playlist was stored under the name of the video, but no frame was made from the clip it
  // points to.
  EXPECT_EQ(names("list"), (std::vector<std::string>{"video.mp4"}));
}

TEST_F(FrameCache, TwoCallsForOneKeyWaitForEachOtherInsteadOfClearingTheFolder) {
  // Each thread writes its own result, and both are read only after the joins.
  std::expected<pose_frames::ExtractedFrames, std::string> a, b;
  std::thread one([&] { a = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "same"); });
  std::thread two([&] { b = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "same"); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->count, 10u);
  EXPECT_EQ(b->count, 10u);
  // One download for two callers: whichever comes second waits and then finds the finished
  // manifest.
  EXPECT_EQ(server->requests.load(), 1);
}

TEST_F(FrameCache, AnFfmpegThatHangsIsKilledAtItsLimit) {
  // `exec` makes sleep take the place of the shell, so killing the started process ends the sleep
  // too and leaves no child behind.
  auto hang = write_script(tmp / "ffmpeg-hang", "exec sleep 30\n");
  env.find_ffmpeg = [hang] { return hang.string(); };
  env.ffmpeg_limit = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto r = pose_frames::extract_video_frames(env, server->url("/clip.mp4"), "hang");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ffmpeg failed: ")) << r.error();
  // The bound is generous next to the 300 ms limit but far below the script's 30 s, so it fails
  // only if the process was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(FramePrune, RemovesOtherKeysOlderThanSevenDaysOnly) {
  TempDir tmp;
  auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string key;
    std::chrono::hours age;
    bool kept;
  };
  // Eight days is past the limit and two days is not. "mine" is far older but is the key in use,
  // and "future" has a time ahead of `now`, which must not be taken for great age.
  const Case cases[] = {
      {"old", 24h * 8, false}, {"recent", 24h * 2, true}, {"mine", 24h * 30, true}, {"future", -24h, true}};
  for (const auto& c : cases) {
    fs::create_directories(tmp / c.key);
    write_file(tmp / c.key / "000001.jpg", "x");
    // The time is set after the file is written, because adding an entry would renew the folder's
    // own time. The file inside stays new, so it is the folder's time that decides.
    fs::last_write_time(tmp / c.key, now - c.age);
  }
  // `now` is passed in, so the ages in the table are exact however long the setup took.
  pose_frames::prune_pose_frame_cache(tmp.path(), "mine", now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.key), c.kept) << c.key;
  pose_frames::prune_pose_frame_cache(tmp / "absent", "mine", now);  // nothing to list: no failure
}

}  // namespace
