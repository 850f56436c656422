// One running copy per user. The first launch takes an exclusive lock on
// "instance.lock" and listens on "instance.sock", both in a 0700 folder of the
// user's runtime folder, so only the same user can hand over. A later launch
// finds the lock held, sends its arguments and working directory over the
// socket and waits for the running copy to confirm. When the lock is held but
// nothing answers, the later launch goes on as a further copy.
//
// Wire form, one message per connection: a 4-byte little-endian length, then
// the JSON text {"argv":[...],"cwd":"..."}; the running copy answers one byte.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plugins::single_instance {

struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

// Called on the listener thread for each launch handed over.
using OnLaunch = std::function<void(Launch)>;

// The running copy: holds the lock and the listening socket. Destroying it
// stops the listener and releases both.
class PrimaryInstance {
 public:
  virtual ~PrimaryInstance() = default;
};

enum class Outcome { Primary, HandedOver, FurtherCopy };

struct Claim {
  Outcome outcome = Outcome::FurtherCopy;
  std::unique_ptr<PrimaryInstance> primary;  // set for Outcome::Primary
};

// $XDG_RUNTIME_DIR/<identifier>; without a runtime folder, /tmp/<identifier>-<uid>.
std::filesystem::path instance_dir(const std::string& identifier);

// Creates (or checks) the private folder: a real folder owned by this user, mode 0700.
std::expected<void, std::string> ensure_instance_dir(const std::filesystem::path& dir);

// Becomes the running copy, or hands `self` to the running copy. Fails only
// when the folder cannot be made private or the lock file cannot be opened.
std::expected<Claim, std::string> claim_instance(const std::filesystem::path& dir, const Launch& self,
                                                 OnLaunch on_launch);

}  // namespace plugins::single_instance
