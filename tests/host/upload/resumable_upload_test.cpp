// The upload body against the fake back end and the fake blob store: one table
// of sessions, replies and blob faults, with what the page receives (result or
// error text, progress events) and what reached the back end and blob storage.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>

#include "host/upload/upload_support.hpp"
#include "upload/upload_reply.hpp"
#include "upload/upload_session.hpp"

namespace {

using namespace upload_test;
using velmora_fakes::BlobFault;
using velmora_fakes::Reply;

const Json kCompleted = Json::parse(R"({"analysisId":"A1","status":"in_queue","queued":true})");
// The fake blob store's error body, which the upload appends to its message. The expected errors
// for 403 and 409 end with it too, so the code inside says nothing about the status.
const std::string kBusy = "<?xml version=\"1.0\"?><Error><Code>ServerBusy</Code></Error>";

// A session reply of our own making, for the reply checks.
Reply reply_with(World& w, const std::function<void(Json&)>& edit) {
  // Starts from a session that would be accepted and changes only what the edit touches, so the
  // error a case expects can be traced to that one edit.
  Json s = w.session();
  edit(s);
  return Reply{201, s.dump()};
}

// One row of the table. Every field is compared for every row, so a field left out does not mean
// "don't care": it claims that no event, put, completion, direct POST or wait took place.
struct Case {
  const char* name = "";
  std::function<void(World&)> setup = {};
  std::optional<Json> value = {};  // none: `error` (or, when `error_prefix`, its beginning)
  std::string error = {};
  std::vector<Event> events = {};
  // Each attempt counts, including failed ones, so a block that is retried appears several times
  // in a row.
  std::vector<std::string> put_blocks = {};  // block ids in the order they were put
  std::size_t completions = 0;
  std::size_t direct_posts = 0;
  // The pauses asked of the fake sleeper between attempts.
  std::vector<std::chrono::milliseconds> waits = {};
  bool error_prefix = false;
};

// The default world holds a 2500-byte video cut at 1000 bytes, giving blocks of 1000, 1000 and
// 500. That is where the running totals 0, 1000, 2000 and 2500 in the events come from; the second
// member of an event is true when it announces a retry.
TEST(ResumableUpload, SessionsRepliesAndBlockFaults) {
  const auto b = [](std::size_t i) { return block_id(i); };
  const std::vector<Case> cases = {
      {.name = "new session: events from 0, then running totals",
       .setup = [](World& w) { w.serve_sessions(); },
       .value = kCompleted,
       .events = {{0, false}, {1000, false}, {2000, false}, {2500, false}},
       .put_blocks = {b(0), b(1), b(2)},
       .completions = 1},
      {.name = "resume with blocks 0 and 1 of 3 uploaded",
       .setup =
           [](World& w) {
             // The session reply marks blocks the store already holds as uploaded. The first event
             // therefore starts at 1000 + 1000 = 2000 and only block 2 is put.
             w.serve_sessions();
             w.blobs.put_stored(w.ids[0], w.content.substr(0, 1000));
             w.blobs.put_stored(w.ids[1], w.content.substr(1000, 1000));
           },
       .value = kCompleted,
       .events = {{2000, false}, {2500, false}},
       .put_blocks = {b(2)},
       .completions = 1},
      {.name = "completed session: nothing opened, put or completed",
       .setup =
           [](World& w) {
             // The reply has no status, yet the result says "in_queue": the upload adds it itself
             // when the session is already completed. No completion request is sent.
             w.backend.script("POST", std::string(kSessionsPath),
                              {{200, R"({"uploadSessionId":"S1","analysisId":"A9","completed":true,
                                         "uploadUrl":null,"blocks":[]})"}});
           },
       .value = Json{{"analysisId", "A9"}, {"status", "in_queue"}}},
      {.name = "invalid reply: missing field, even when completed",
       .setup =
           [](World& w) {
             // The uploadUrl is absent as well, but only `blocks` is reported: a missing URL
             // passes the parsing and is judged later, while the block list is required even when
             // nothing is left to send.
             w.backend.script("POST", std::string(kSessionsPath),
                              {{200, R"({"uploadSessionId":"S1","analysisId":"A9","completed":true})"}});
           },
       .error = "Invalid resumable upload response: missing field `blocks`"},
      {.name = "invalid reply: duplicate key",
       .setup =
           [](World& w) {
             // Written as raw text because a Json object cannot hold the same key twice. Many
             // parsers would quietly keep one of the two ids; here the whole reply is refused.
             w.backend.script("POST", std::string(kSessionsPath),
                              {{200, R"({"uploadSessionId":"S1","analysisId":"A9","analysisId":"A8",
                                         "completed":true,"blocks":[]})"}});
           },
       .error = "Invalid resumable upload response: duplicate field `analysisId`"},
      {.name = "invalid reply: duplicate key inside a block",
       .setup =
           [](World& w) {
             w.backend.script("POST", std::string(kSessionsPath),
                              {{200, R"({"uploadSessionId":"S1","analysisId":"A9","completed":false,
                                         "blocks":[{"index":0,"index":1,"blockId":"x","size":1,"uploaded":false}]})"}});
           },
       .error = "Invalid resumable upload response: duplicate field `index`"},
      {.name = "invalid reply: fractional number",
       .setup =
           [](World& w) {
             // The number is refused, not rounded to 1000, since a changed chunk size would shift
             // the offset of every block after the first.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["chunkSizeBytes"] = 1000.5; })});
           },
       .error = "Invalid resumable upload response: invalid type: floating point `1000.5` for `chunkSizeBytes`, "
                "expected u64"},
      {.name = "invalid reply: negative block size",
       .setup =
           [](World& w) {
             // Converted to an unsigned type without a check, -1 would become a huge size. The
             // message names the block by its position in the list.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["blocks"][1]["size"] = -1; })});
           },
       .error = "Invalid resumable upload response: invalid value: integer `-1` for `size` in block 1, expected u64"},
      {.name = "wrong file size is reported before a zero chunk size",
       .setup =
           [](World& w) {
             // Both values are wrong at once, which fixes the order of the checks: the size is
             // compared with the measured 2500 bytes before the chunk size is looked at.
             w.backend.script("POST", std::string(kSessionsPath), {reply_with(w, [](Json& s) {
                                s["fileSize"] = 2499;
                                s["chunkSizeBytes"] = 0;
                              })});
           },
       .error = "The server upload session has a different video size."},
      {.name = "zero chunk size with no blocks",
       .setup =
           [](World& w) {
             // With no blocks, no block check could catch the zero, so the chunk size has to be
             // checked on its own before the blocks are visited.
             w.backend.script("POST", std::string(kSessionsPath), {reply_with(w, [](Json& s) {
                                s["chunkSizeBytes"] = 0;
                                s["blocks"] = Json::array();
                              })});
           },
       .error = "The server returned an invalid upload chunk size."},
      {.name = "no upload URL",
       .setup =
           [](World& w) {
             // The session is not completed, so it needs a URL. The error comes before the first
             // progress event, hence the empty event list.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s.erase("uploadUrl"); })});
           },
       .error = "The server did not return a direct upload URL."},
      {.name = "empty block list: one event, no put, completion; a bad URL goes unnoticed",
       .setup =
           [](World& w) {
             // serve_sessions still provides the completion reply; the script after it replaces
             // only the session reply. With no block to put, the URL is never parsed, and the
             // upload goes straight from event 0 to completion.
             w.serve_sessions();
             w.backend.script("POST", std::string(kSessionsPath), {reply_with(w, [](Json& s) {
                                s["blocks"] = Json::array();
                                s["uploadUrl"] = "::not a url";
                              })});
           },
       .value = kCompleted,
       .events = {{0, false}},
       .completions = 1},
      {.name = "an empty upload URL fails at the first attempt, never retried",
       .setup =
           [](World& w) {
             // The field is present, so the session is accepted. The URL is parsed only when the
             // first block is due: event 0 has gone out by then, and neither a put nor a wait
             // follows.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["uploadUrl"] = ""; })});
           },
       .error = "Invalid direct upload URL: ",
       .events = {{0, false}},
       .error_prefix = true},
      {.name = "a block one byte above the chunk size",
       .setup =
           [](World& w) {
             // The chunk size is 1000, so 1001 is refused before anything is sent for the block.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["blocks"][0]["size"] = 1001; })});
           },
       .error = "The server returned an invalid video block 0.",
       .events = {{0, false}}},
      {.name = "a block reaching one byte past the end of the file",
       .setup =
           [](World& w) {
             // Block 2 starts at 2 * 1000 = 2000, and 2000 + 501 = 2501 passes the end of the
             // 2500-byte file. The size is below the chunk size, so only the check against the
             // file's end can catch it. Blocks are checked as they are reached, so blocks 0 and 1
             // are already stored.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["blocks"][2]["size"] = 501; })});
           },
       .error = "The server returned an invalid video block 2.",
       .events = {{0, false}, {1000, false}, {2000, false}},
       .put_blocks = {b(0), b(1)}},
      {.name = "block offset overflow",
       .setup =
           [](World& w) {
             // The offset is index times chunk size, and 2^60 * 1000 does not fit in 64 bits. The
             // product has to be checked before use, because a wrapped one would be a wrong offset
             // that looks like any other number.
             w.backend.script("POST", std::string(kSessionsPath),
                              {reply_with(w, [](Json& s) { s["blocks"][0]["index"] = std::uint64_t(1) << 60; })});
           },
       .error = "Video block offset overflowed.",
       .events = {{0, false}}},
      {.name = "uploaded sizes that add up beyond the file never exceed totalBytes",
       .setup =
           [](World& w) {
             // The first block is listed twice and all are marked uploaded, so the sizes add up to
             // 1000 + 1000 + 500 + 1000 = 3500. The reported total is capped at the file's 2500.
             w.serve_sessions();
             w.backend.script("POST", std::string(kSessionsPath), {reply_with(w, [](Json& s) {
                                s["blocks"].push_back(s["blocks"][0]);
                                for (auto& block : s["blocks"]) block["uploaded"] = true;
                              })});
           },
       .value = kCompleted,
       .events = {{2500, false}},
       .completions = 1},
      {.name = "session refused with 400: no fallback",
       .setup =
           [](World& w) {
             // Only 404, 405 and 501 in this table lead to the direct route. A 400 is an answer
             // from a working endpoint, so it ends the upload, with the reply body in the error.
             w.backend.script("POST", std::string(kSessionsPath), {{400, R"({"message":"bad"})"}});
           },
       .error = R"(Could not create resumable upload (status 400): {"message":"bad"})"},
      {.name = "session refused with 500: no fallback",
       .setup =
           [](World& w) {
             w.backend.script("POST", std::string(kSessionsPath), {{500, "down", "text/plain"}});
           },
       .error = "Could not create resumable upload (status 500): down"},
      {.name = "no session endpoint (404): exactly one direct POST",
       .setup =
           [](World& w) {
             // The sessions path is left unscripted, which the fake back end answers with 404. The
             // direct reply has an empty body, and that becomes an empty object, not an error.
             w.backend.script("POST", std::string(kDirectPath), {{201, ""}});
           },
       .value = Json::object(),
       .direct_posts = 1},
      {.name = "no session endpoint (405)",
       .setup =
           [](World& w) {
             w.backend.script("POST", std::string(kSessionsPath), {{405, ""}});
             // A JSON object in the direct reply is passed on as it is, without the "message"
             // wrapper that plain text gets.
             w.backend.script("POST", std::string(kDirectPath), {{200, R"({"analysisId":"D1"})"}});
           },
       .value = Json{{"analysisId", "D1"}},
       .direct_posts = 1},
      {.name = "no session endpoint (501), direct answered 413",
       .setup =
           [](World& w) {
             w.backend.script("POST", std::string(kSessionsPath), {{501, ""}});
             w.backend.script("POST", std::string(kDirectPath), {{413, R"({"message":"too big"})"}});
           },
       .error = R"(Video upload failed with status 413: {"message":"too big"})",
       .direct_posts = 1},
      {.name = "503 six times",
       .setup =
           [](World& w) {
             // Six attempts are the limit. Each of the first five failures sends a retry event and
             // then waits, doubling from 1 s to 16 s; the sixth ends the upload at once, with no
             // further event or wait.
             w.serve_sessions();
             w.blobs.fail(w.ids[0], {503, 503, 503, 503, 503, 503});
           },
       .error = "Failed to upload video block 0: status 503: " + kBusy,
       .events = {{0, false}, {0, true}, {0, true}, {0, true}, {0, true}, {0, true}},
       .put_blocks = {b(0), b(0), b(0), b(0), b(0), b(0)},
       .waits = {1s, 2s, 4s, 8s, 16s}},
      {.name = "503 five times, then stored",
       .setup =
           [](World& w) {
             // Five different statuses that all count as temporary, followed by success on the
             // sixth and last attempt. The retry events repeat 2000 because the failed block adds
             // nothing to the total, and blocks 0 and 1 are not sent again.
             w.serve_sessions();
             w.blobs.fail(w.ids[2], {503, 500, 429, 408, 599});
           },
       .value = kCompleted,
       .events = {{0, false},
                  {1000, false},
                  {2000, false},
                  {2000, true},
                  {2000, true},
                  {2000, true},
                  {2000, true},
                  {2000, true},
                  {2500, false}},
       .put_blocks = {b(0), b(1), b(2), b(2), b(2), b(2), b(2), b(2)},
       .completions = 1,
       .waits = {1s, 2s, 4s, 8s, 16s}},
      {.name = "403 on a block: no retry, worded for a new session",
       .setup =
           [](World& w) {
             // The message says "HTTP 403" where other failures say "status 503", so that the page
             // does not take it for a final refusal of the video. Repeating the put with the same
             // signed URL is not tried.
             w.serve_sessions();
             w.blobs.fail(w.ids[1], {403});
           },
       .error = "Failed to upload video block 1: blob storage refused the block (HTTP 403); the upload will be tried "
                "again with a new upload session: " +
                kBusy,
       .events = {{0, false}, {1000, false}},
       .put_blocks = {b(0), b(1)}},
      {.name = "409 on a block: no retry",
       .setup =
           [](World& w) {
             // A 409 is neither retried nor given the special wording of a 403: the first answer
             // ends the upload with the usual "status" text.
             w.serve_sessions();
             w.blobs.fail(w.ids[0], {409});
           },
       .error = "Failed to upload video block 0: status 409: " + kBusy,
       .events = {{0, false}},
       .put_blocks = {b(0)}},
      {.name = "a time-out twice, then success",
       .setup =
           [](World& w) {
             w.serve_sessions();
             // Shortens the time allowed for one attempt so that the 5 s stalls exceed it. A
             // time-out is then treated like a 503: a retry event, a wait and another put of the
             // same block.
             w.limits.attempt_base = 1s;
             w.blobs.fail(w.ids[0], std::vector<BlobFault>{{.stall = 5s}, {.stall = 5s}});
           },
       .value = kCompleted,
       .events = {{0, false}, {0, true}, {0, true}, {1000, false}, {2000, false}, {2500, false}},
       .put_blocks = {b(0), b(0), b(0), b(1), b(2)},
       .completions = 1,
       .waits = {1s, 2s}},
      {.name = "a dropped connection, then success",
       .setup =
           [](World& w) {
             w.serve_sessions();
             // The connection ends without any HTTP status, and that too counts as temporary. Only
             // block 1 is repeated, so the total stays at 1000 during the retry.
             w.blobs.fail(w.ids[1], std::vector<BlobFault>{{.drop = true}});
           },
       .value = kCompleted,
       .events = {{0, false}, {1000, false}, {1000, true}, {2000, false}, {2500, false}},
       .put_blocks = {b(0), b(1), b(1), b(2)},
       .completions = 1,
       .waits = {1s}},
      {.name = "a file truncated after measuring",
       .setup =
           [](World& w) {
             // The session request already carries the measured size, so the cut happens after
             // measuring. Block 0 is still whole, but block 1 needs bytes 1000 to 1999 and finds
             // only 500 of them. The short read fails before a put, so no partial block reaches
             // the store.
             w.backend.handle("POST", std::string(kSessionsPath), [&w](const velmora_fakes::RecordedRequest&) {
               std::filesystem::resize_file(w.video_path, 1500);
               return Reply{201, w.session().dump()};
             });
           },
       .error = "Failed to read video block 1: early eof",
       .events = {{0, false}, {1000, false}},
       .put_blocks = {b(0)}},
      {.name = "a block id with + / = and an existing signed query kept",
       .setup =
           [](World& w) {
             // The ids must be in place before the session is built from them. They hold
             // characters with a meaning in a query: an unescaped + would be read as a space. The
             // query check in the loop below compares the encoded form.
             w.ids = {"AA+/B==", "C/D+E==", "xyz=~*"};
             w.serve_sessions();
           },
       .value = kCompleted,
       .events = {{0, false}, {1000, false}, {2000, false}, {2500, false}},
       .put_blocks = {"AA+/B==", "C/D+E==", "xyz=~*"},
       .completions = 1},
  };

  // Each row gets its own world, so scripted replies, faults and recorded requests cannot carry
  // over. A failed ASSERT leaves the whole test, so the rows after it do not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setup(w);
    const auto result = w.upload();
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.value);
    } else if (c.error_prefix) {
      // The text after << is evaluated only when the assertion fails, which is exactly when there
      // is a value to dump.
      ASSERT_FALSE(result.has_value()) << result->dump();
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << result->dump();
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(w.events(), c.events);
    for (const auto& e : w.raw_events) {
      EXPECT_EQ(e.client_upload_id, "upload_1700000000000_abc1234");
      EXPECT_EQ(e.total_bytes, 2500u);
    }
    std::vector<std::string> put_ids;
    for (const auto& put : w.blobs.puts()) {
      put_ids.push_back(put.block_id);
      EXPECT_TRUE(put.sound) << put.fault;
      // The signed query must come first and unchanged, with the block parameters appended after
      // it.
      EXPECT_EQ(put.query, kSignedQuery + "&comp=block&blockid=" + upload::form_urlencode(put.block_id));
      EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
      // Blocks go to blob storage and not to the back end, so the app's own headers are left off.
      EXPECT_FALSE(put.has_header("X-Correlation-ID"));
      EXPECT_FALSE(put.has_header("X-App-Version"));
    }
    EXPECT_EQ(put_ids, c.put_blocks);
    EXPECT_EQ(w.backend.requests(std::string(kSessionsPath) + "/S1/complete").size(), c.completions);
    EXPECT_EQ(w.backend.requests(kDirectPath).size(), c.direct_posts);
    EXPECT_EQ(w.sleeper->slept(), c.waits);
    // Rows that succeed without a put are skipped: their session claims finished work that the
    // fake store never received, so there is nothing to join.
    if (c.value && !c.put_blocks.empty()) {
      EXPECT_EQ(w.joined_blocks(), w.content);
    }
  }
}

TEST(ResumableUpload, BlockQueriesAreFormEncodedAfterTheSignedQuery) {
  struct Case {
    std::string url;
    std::string block_id;
    std::string expected;
  };
  // The first URL has a query, so the parameters follow an &, and its %2B is not encoded a second
  // time to %252B. The second has none and gets a ?. Form encoding turns the space into + and ~
  // into %7E but leaves * alone.
  const Case cases[] = {
      {"https://acct.blob.core.windows.net/v/a.mp4?sv=1&sig=x%2By",
       "AA+/B==", "https://acct.blob.core.windows.net/v/a.mp4?sv=1&sig=x%2By&comp=block&blockid=AA%2B%2FB%3D%3D"},
      {"https://acct.blob.core.windows.net/v/a.mp4", "a b~*",
       "https://acct.blob.core.windows.net/v/a.mp4?comp=block&blockid=a+b%7E*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = upload::block_put_url(c.url, c.block_id);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url, c.expected);
  }
  // A block needs an absolute http or https URL. Anything else comes back as an error value,
  // before a connection is tried.
  for (const char* bad : {"", "/relative/path", "ftp://host/a", "::"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(upload::block_put_url(bad, "id").has_value());
  }
  // RFC 1321's own example, in Base64.
  EXPECT_EQ(upload::block_checksum("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
  // Pins the result for a 4 MiB block under the default limits, so a change to a default or to the
  // formula shows up here.
  EXPECT_EQ(upload::block_attempt_limit({}, 4 * 1024 * 1024), 158s);
}

TEST(ResumableUpload, SessionRequestCarriesTheHeaderSetAndTheVideoFacts) {
  World w;
  w.serve_sessions();
  ASSERT_TRUE(w.upload().has_value());
  const auto sent = w.backend.requests(kSessionsPath);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-App-Version"), "1.4.2");
  EXPECT_EQ(r.header("X-App-Platform"), "linux");
  EXPECT_TRUE(std::regex_match(r.header("X-Correlation-ID"), std::regex("native-[0-9a-f]+-[0-9a-f]+")));
  // Both sides are parsed, so key order and spacing do not matter, unlike in the direct upload's
  // data part. fileSize is the measured length of the file, and fps is not part of this request.
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"clientUploadId":"upload_1700000000000_abc1234","horseId":"h-42",
      "direction":"unknown","gait":"walk","fileName":"analysis.mp4","fileSize":2500,"contentType":"video/mp4"})"));
  const auto completion = w.backend.requests(std::string(kSessionsPath) + "/S1/complete");
  ASSERT_EQ(completion.size(), 1u);
  EXPECT_EQ(completion[0].header("Authorization"), "Bearer access-1");
  // The correlation id is made anew for each request, not once per upload.
  EXPECT_NE(completion[0].header("X-Correlation-ID"), r.header("X-Correlation-ID"));
  // The signed query in the URL is what admits a block, so the user's bearer token must not be
  // sent along to blob storage.
  for (const auto& put : w.blobs.puts()) EXPECT_FALSE(put.has_header("Authorization"));
}

// The page reads the number after the word "status" as the failure's HTTP
// status and drops the queued video for 400, 403 and 404: a refused block must
// leave it queued, so the next attempt asks for a new session.
TEST(ResumableUpload, RefusedBlocksDoNotReadAsAPermanentRefusal) {
  // The table covers only 403 in full; this loop checks that 400 and 404 on a block avoid the same
  // wording.
  for (const int status : {400, 403, 404}) {
    SCOPED_TRACE(status);
    World w;
    w.serve_sessions();
    w.blobs.fail(w.ids[0], {status});
    const auto result = w.upload();
    ASSERT_FALSE(result.has_value());
    // Searches the entire message, including the appended storage reply, because a match anywhere
    // in it could be read by the page as the status.
    EXPECT_FALSE(std::regex_search(result.error(), std::regex("status\\s*\\d", std::regex::icase))) << result.error();
    EXPECT_TRUE(result.error().starts_with("Failed to upload video block 0: ")) << result.error();
    EXPECT_TRUE(std::filesystem::exists(w.video_path));
  }
}

}  // namespace

namespace {

// A 2xx completion that does not name the analysis is no success: the call
// fails with a text the queue retries on, and the next attempt, once the back
// end answers properly, completes without sending a block again.
TEST(ResumableUpload, ACompletionReplyThatNamesNoAnalysisIsNotASuccess) {
  struct Hostile {
    const char* name;
    Reply reply;
  };
  // Every reply has status 200, so the status alone would let them through. They fail at different
  // depths: no JSON at all, JSON cut short, an id of the wrong type or without content, and a top
  // level that is not an object.
  const Hostile replies[] = {
      {"an HTML page", {200, "<html><body>Service is being updated</body></html>", "text/html"}},
      {"an empty body", {200, ""}},
      {"truncated JSON", {200, R"({"analysisId":"A1","sta)"}},
      {"a number for the id", {200, R"({"analysisId":5,"status":"in_queue"})"}},
      {"an empty id", {200, R"({"analysisId":"","status":"in_queue"})"}},
      {"an array", {200, R"(["A1"])"}},
  };
  for (const auto& hostile : replies) {
    SCOPED_TRACE(hostile.name);
    World w;
    w.serve_sessions();
    const std::string complete = std::string(kSessionsPath) + "/S1/complete";
    // Scripted replies are used in order: the first upload gets the bad one, the second the proper
    // one.
    w.backend.script("POST", complete, {hostile.reply, {200, kCompleted.dump()}});

    const auto first = w.upload();
    ASSERT_FALSE(first.has_value()) << first->dump();
    EXPECT_EQ(first.error(), upload::kAnalysisNotConfirmed);

    // Runs in the same world, where the store still holds all blocks. The new session therefore
    // marks them as uploaded, and only the completion is left to do.
    const auto healed = w.upload();
    ASSERT_TRUE(healed.has_value()) << healed.error();
    EXPECT_EQ(*healed, kCompleted);
    // One completion per upload: the first call does not ask again by itself after a bad reply but
    // leaves that to the next attempt.
    EXPECT_EQ(w.backend.requests(complete).size(), 2u);
    EXPECT_EQ(w.joined_blocks(), w.content);
    EXPECT_EQ(w.blobs.puts().size(), w.ids.size());  // the healed attempt sent no block again
  }
}

}  // namespace
