// One upload per `clientUploadId` at a time: a second call for an id whose
// upload is still running (a page that reloaded and sends its queue again)
// waits for that upload and gets its answer, rather than a second session
// reading the same file beside it. A running upload can be asked to stop (its
// video is being deleted); the mark ends with the upload.
#include <set>
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_records.hpp"

namespace upload {

class UploadJoins {
 public:
  // True when an upload of `id` runs: `done` is answered with its result.
  // Otherwise `id` is marked running and false is returned; the caller starts
  // the upload and answers through `finish`.
  bool join_or_lead(const std::string& id, commands::CommandDone& done) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it != running_.end()) {
      it->second.push_back(std::move(done));
      return true;
    }
    running_.emplace(id, std::vector<commands::CommandDone>{});
    return false;
  }

  // True when an upload of `id` runs and is now marked to stop.
  bool cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (!running_.contains(id)) return false;
    cancelled_.insert(id);
    return true;
  }

  bool cancelled(const std::string& id) {
    std::lock_guard lock(mutex_);
    return cancelled_.contains(id);
  }

  // The upload of `id` ended: its leader and every call that joined get the result.
  void finish(const std::string& id, commands::CommandDone& leader, const commands::CommandResult& result) {
    std::vector<commands::CommandDone> joined;
    {
      std::lock_guard lock(mutex_);
      auto it = running_.find(id);
      if (it != running_.end()) {
        joined = std::move(it->second);
        running_.erase(it);
      }
      cancelled_.erase(id);
    }
    for (auto& done : joined) done(result);
    leader(result);
  }

  static UploadJoins& process() {
    static UploadJoins joins;
    return joins;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<commands::CommandDone>> running_;
  std::set<std::string> cancelled_;
};

}  // namespace upload
