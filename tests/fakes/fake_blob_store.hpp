// A loopback stand-in for blob storage's Put Block (cpp-httplib on 127.0.0.1,
// any free port). Every PUT is recorded with its raw query; a block is stored
// only when the request is sound: "comp=block" and a "blockid", `x-ms-version`
// 2023-11-03, a `Content-MD5` that matches the body, and no `Authorization`
// (the signed URL is the only credential). Faults can be scripted per block
// id: answer a status a number of times, stall, drop the connection, or hold
// the request until the test lets it go.
//
//   velmora_fakes::FakeBlobStore blobs;
//   blobs.fail("YmxvY2stMA==", {503, 503});   // two 503s, then success
//   ... uploadUrl blobs.url("/videos/v.mp4?sv=1&sig=abc") ...
//   EXPECT_EQ(blobs.stored_count("YmxvY2stMA=="), 1u);
#pragma once
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/base64.hpp"

namespace velmora_fakes {

struct BlobPut {
  std::string path;
  std::string query;     // raw, as sent
  std::string block_id;  // decoded "blockid"
  httplib::Headers headers;
  std::size_t body_size = 0;
  bool sound = false;  // version, checksum, no Authorization
  std::string fault;   // why it was not sound
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One scripted answer to a block's PUT, used before the block is stored.
struct BlobFault {
  int status = 0;                      // 0: no status of its own (success unless another fault)
  std::chrono::milliseconds stall{0};  // then 500, the block not stored
  bool drop = false;                   // close the connection in the middle of the answer
  std::string body = "<?xml version=\"1.0\"?><Error><Code>ServerBusy</Code></Error>";
};

inline std::string md5_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return shell::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

class FakeBlobStore {
 public:
  FakeBlobStore() {
    server_.set_keep_alive_max_count(1'000'000);
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeBlobStore() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  FakeBlobStore(const FakeBlobStore&) = delete;
  FakeBlobStore& operator=(const FakeBlobStore&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A signed URL of this store: `path_and_query` begins with "/".
  std::string url(const std::string& path_and_query) const { return origin() + path_and_query; }

  // The next PUTs of `block_id` get these faults, one each, in order.
  void fail(const std::string& block_id, std::vector<BlobFault> faults) {
    std::lock_guard lock(mutex_);
    for (auto& f : faults) faults_[block_id].push_back(std::move(f));
  }
  void fail(const std::string& block_id, std::initializer_list<int> statuses) {
    std::vector<BlobFault> faults;
    for (const int s : statuses) faults.push_back(BlobFault{.status = s});
    fail(block_id, std::move(faults));
  }

  // The next PUT of `block_id` is held (and never stored) until release_held().
  void hold(const std::string& block_id) {
    std::lock_guard lock(mutex_);
    hold_id_ = block_id;
  }
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
  }
  void release_held() {
    std::lock_guard lock(mutex_);
    hold_id_.clear();
    released_ = true;
    changed_.notify_all();
  }

  // Preloads a block as if an earlier upload had stored it.
  void put_stored(const std::string& block_id, std::string bytes) {
    std::lock_guard lock(mutex_);
    blocks_[block_id] = std::move(bytes);
  }

  std::vector<BlobPut> puts() const {
    std::lock_guard lock(mutex_);
    return puts_;
  }
  bool holds(const std::string& block_id) const {
    std::lock_guard lock(mutex_);
    return blocks_.count(block_id) != 0;
  }
  std::string block(const std::string& block_id) const {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(block_id);
    return it == blocks_.end() ? std::string() : it->second;
  }
  // How many times a sound PUT stored this block.
  std::size_t stored_count(const std::string& block_id) const {
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(block_id);
    return it == stores_.end() ? 0 : it->second;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    BlobPut put;
    put.path = req.path;
    const auto q = req.target.find('?');
    put.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    put.block_id = req.get_param_value("blockid");
    put.headers = req.headers;
    put.body_size = req.body.size();
    if (req.get_param_value("comp") != "block" || put.block_id.empty())
      put.fault = "not a Put Block";
    else if (req.get_header_value("x-ms-version") != "2023-11-03")
      put.fault = "x-ms-version";
    else if (req.has_header("Authorization"))
      put.fault = "Authorization";
    else if (req.get_header_value("Content-MD5") != md5_base64(req.body))
      put.fault = "Content-MD5";
    put.sound = put.fault.empty();

    BlobFault fault;
    bool held = false;
    {
      std::unique_lock lock(mutex_);
      puts_.push_back(put);
      if (!hold_id_.empty() && put.block_id == hold_id_) {
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ || closing_; });
        held = true;
      } else if (auto it = faults_.find(put.block_id); it != faults_.end() && !it->second.empty()) {
        fault = it->second.front();
        it->second.pop_front();
      } else if (put.sound) {
        blocks_[put.block_id] = req.body;
        ++stores_[put.block_id];
      }
    }
    if (held) {
      res.status = 500;
      return;
    }
    if (fault.stall.count() > 0) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, fault.stall, [this] { return closing_; });
    }
    if (fault.drop) {
      res.set_content_provider(1000, "application/xml", [](std::size_t, std::size_t, httplib::DataSink&) {
        return false;  // the connection ends before the body
      });
      return;
    }
    if (!put.sound) {
      res.status = put.fault == "Authorization" ? 403 : 400;
      res.set_content("<Error><Code>" + put.fault + "</Code></Error>", "application/xml");
      return;
    }
    if (fault.status != 0) {
      res.status = fault.status;
      res.set_content(fault.body, "application/xml");
      return;
    }
    res.status = fault.stall.count() > 0 ? 500 : 201;  // a stalled block is never stored
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BlobPut> puts_;
  std::map<std::string, std::deque<BlobFault>> faults_;
  std::map<std::string, std::string> blocks_;
  std::map<std::string, std::size_t> stores_;
  std::string hold_id_;
  bool holding_ = false;
  bool released_ = false;
  bool closing_ = false;
};

}  // namespace velmora_fakes
