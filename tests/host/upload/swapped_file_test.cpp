// The page swaps the video it queued for a link to another file once the
// upload has checked it. What goes out is still the checked file: the upload
// reads the descriptor it opened at its start, never the path again.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/upload/upload_support.hpp"

namespace {

using namespace upload_test;
using velmora_fakes::Reply;
namespace fs = std::filesystem;

TEST(SwappedFile, TheLinksTargetIsNeverSent) {
  for (const bool resumable : {true, false}) {
    SCOPED_TRACE(resumable ? "resumable" : "direct");
    World w;
    const fs::path folder = fs::path(w.dir.path()) / "data";
    fs::create_directories(folder);
    const fs::path queued = folder / "queued.mp4";
    auth_http_test::write_file(queued.string(), w.content);
    const fs::path secret = fs::path(w.dir.path()) / "secret.mp4";
    auth_http_test::write_file(secret.string(), std::string(w.content.size(), 'S'));
    // At the first question to the back end the file has been checked: the page swaps it now.
    auto swap = [&] {
      if (fs::is_symlink(fs::symlink_status(queued))) return;
      fs::remove(queued);
      fs::create_symlink(secret, queued);
    };
    if (resumable) {
      w.backend.handle("POST", std::string(kSessionsPath), [&](const velmora_fakes::RecordedRequest&) {
        swap();
        return Reply{201, w.session().dump()};
      });
      w.backend.script("POST", std::string(kSessionsPath) + "/S1/complete",
                       {{200, R"({"analysisId":"A1","status":"in_queue","queued":true})"}});
    } else {
      w.backend.handle("POST", std::string(kSessionsPath), [&](const velmora_fakes::RecordedRequest&) {
        swap();
        return Reply{404, "{}"};
      });
      w.backend.script("POST", std::string(kDirectPath), {{200, R"({"analysisId":"A1"})"}});
    }
    auto env = w.env();
    env.files = local_files::Policy{{folder}, nullptr, std::nullopt};
    auto request = w.request();
    request.local_video_path = queued.string();
    asio::io_context io;
    auto done = asio::co_spawn(io, upload::upload_analysis_video(env, w.state, request), asio::use_future);
    io.run();
    const auto result = done.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(queued))) << "the swap never happened";
    if (resumable) {
      EXPECT_EQ(w.joined_blocks(), w.content);
    } else {
      const auto sent = w.backend.requests(kDirectPath);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].files.find("video")->second.content, w.content);
    }
  }
}

}  // namespace
