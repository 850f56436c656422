// Stopping an upload whose video is being deleted: no block after the stop, no
// completion call (the back end never holds half a video), the one final text,
// on the resumable road and on the direct one; and the marks of the running ids.
#include <gtest/gtest.h>

#include "host/upload/upload_support.hpp"
#include "upload/upload_joins.hpp"
#include "upload/upload_session.hpp"

namespace {

using namespace upload_test;

TEST(CancelUpload, StopsBeforeTheNextBlockAndNeverCompletes) {
  struct Case {
    const char* name;
    std::size_t stop_after_events;  // progress events seen before the stop reads true
    std::vector<std::string> put_blocks;
    std::size_t session_requests;
  };
  const std::vector<Case> cases = {
      {"stopped before it starts: not even a session", 0, {}, 0},
      {"stopped after the first block", 2, {block_id(0)}, 1},
      {"stopped after the last block: no completion", 4, {block_id(0), block_id(1), block_id(2)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.serve_sessions();
    w.cancelled = [&w, n = c.stop_after_events] { return w.events().size() >= n; };
    const auto result = w.upload();
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error(), upload::kUploadCancelledText);
    std::vector<std::string> put_ids;
    for (const auto& put : w.blobs.puts()) put_ids.push_back(put.block_id);
    EXPECT_EQ(put_ids, c.put_blocks);
    EXPECT_EQ(w.backend.requests(std::string(kSessionsPath)).size(), c.session_requests);
    EXPECT_EQ(w.backend.requests(std::string(kSessionsPath) + "/S1/complete").size(), 0u);
  }
}

TEST(CancelUpload, TheDirectUploadStopsWithTheSameText) {
  World w;  // no upload sessions at the back end: the direct road
  w.backend.script("POST", std::string(kDirectPath), {{200, R"({"analysisId":"A1"})"}});
  w.cancelled = [&w] { return !w.backend.requests(std::string(kSessionsPath)).empty(); };
  const auto result = w.upload();
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_EQ(result.error(), upload::kUploadCancelledText);
}

TEST(CancelUpload, OnlyARunningUploadIsMarkedAndItsMarkEndsWithIt) {
  upload::UploadJoins joins;
  EXPECT_FALSE(joins.cancel("u-1"));
  commands::CommandDone leader = [](const commands::CommandResult&) {};
  ASSERT_FALSE(joins.join_or_lead("u-1", leader));
  EXPECT_FALSE(joins.cancelled("u-1"));
  EXPECT_TRUE(joins.cancel("u-1"));
  EXPECT_TRUE(joins.cancelled("u-1"));
  EXPECT_FALSE(joins.cancelled("u-2"));
  joins.finish("u-1", leader, commands::CommandResult(shell::Json::object()));
  EXPECT_FALSE(joins.cancelled("u-1"));
  EXPECT_FALSE(joins.cancel("u-1"));
}

}  // namespace
