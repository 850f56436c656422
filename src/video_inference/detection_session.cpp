/*
 * Loads the detection model into an ONNX Runtime session and shares a single one across the
 * process. acquire_detection_session creates it on first use, publishes it in a slot, and returns
 * a guard that holds the slot's mutex for as long as the caller works with the session. A guard
 * destroyed by an exception marks the slot as poisoned, and later calls then fail. Creation runs
 * in a fixed order: runtime library, environment, options, model, then the lists of inputs and
 * outputs.
 */
#include "video_inference/detection_session.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>

namespace video_inference {

// The process-wide environment; it outlives every session.
class OrtEnvironment {
 public:
  explicit OrtEnvironment(OrtEnv* env) : env_(env) {}
  // environment() keeps one reference for good, so a session that drops its own never triggers
  // this release.
  ~OrtEnvironment() { ort().ReleaseEnv(env_); }
  OrtEnv* get() const { return env_; }

 private:
  OrtEnv* env_;
};

namespace {

// Changed only by the session's constructor and destructor, so a session whose model failed to
// load is counted until it is destroyed.
std::atomic<std::size_t> g_alive{0};

std::expected<std::shared_ptr<OrtEnvironment>, std::string> environment() {
  static std::mutex mutex;
  // Kept until the process ends, also when a session cannot be made.
  static auto* held = new std::shared_ptr<OrtEnvironment>();
  // Serialises creation, so racing callers get the same environment. After a failure the holder is
  // still empty and the next call tries again.
  std::lock_guard lock(mutex);
  if (!*held) {
    OrtEnv* env = nullptr;
    if (auto e = take_error(ort().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "velmora", &env)); !e.empty())
      return std::unexpected(e);
    *held = std::make_shared<OrtEnvironment>(env);
  }
  return *held;
}

struct OptionsDeleter {
  void operator()(OrtSessionOptions* o) const { ort().ReleaseSessionOptions(o); }
};

// Appends in the runtime's own order, so an entry's position in the list is also its index in the
// model.
std::expected<void, std::string> list_io(DetectionSession& s, bool inputs) {
  const OrtApi& api = ort();
  std::size_t count = 0;
  OrtStatus* st = inputs ? api.SessionGetInputCount(s.session, &count) : api.SessionGetOutputCount(s.session, &count);
  if (auto e = take_error(st); !e.empty()) return std::unexpected(e);
  auto& list = inputs ? s.inputs : s.outputs;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    st = inputs ? api.SessionGetInputName(s.session, i, s.allocator, &name)
                : api.SessionGetOutputName(s.session, i, s.allocator, &name);
    if (auto e = take_error(st); !e.empty()) return std::unexpected(e);
    ModelIo io;
    // Copied before the next call frees the runtime's buffer, which has to go back to the
    // allocator that supplied it.
    io.name = name;
    take_error(api.AllocatorFree(s.allocator, name));
    OrtTypeInfo* type = nullptr;
    st = inputs ? api.SessionGetInputTypeInfo(s.session, i, &type) : api.SessionGetOutputTypeInfo(s.session, i, &type);
    if (auto e = take_error(st); !e.empty()) return std::unexpected(e);
    io.type.reset(type);
    list.push_back(std::move(io));
  }
  return {};
}

// Fills the session step by step and may leave it half filled on failure; the destructor copes
// with that, as it releases the session handle only if one was made. The allocator must be fetched
// before list_io, which reads the names through it.
std::expected<void, std::string> load_model(DetectionSession& s, const std::string& path, OrtSessionOptions* options) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(fmt::format("File at `{}` does not exist", path));
  const OrtApi& api = ort();
  if (auto e = take_error(api.CreateSession(s.env->get(), path.c_str(), options, &s.session)); !e.empty())
    return std::unexpected(e);
  if (auto e = take_error(api.GetAllocatorWithDefaultOptions(&s.allocator)); !e.empty()) return std::unexpected(e);
  if (auto e = take_error(api.AllocatorGetInfo(s.allocator, &s.memory_info)); !e.empty()) return std::unexpected(e);
  if (auto r = list_io(s, true); !r) return r;
  return list_io(s, false);
}

}  // namespace

DetectionSession::DetectionSession() { ++g_alive; }

// The session is released in the body, while the `env` member still holds the environment; members
// are destroyed only afterwards.
DetectionSession::~DetectionSession() {
  inputs.clear();
  outputs.clear();
  if (session) ort().ReleaseSession(session);
  --g_alive;
}

std::size_t detection_sessions_alive() { return g_alive.load(); }

// Returns 0 if the system gives no count, and the caller then leaves the thread number at the
// runtime's default.
unsigned processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::expected<std::unique_ptr<DetectionSession>, std::string> create_detection_session(const std::string& model_path) {
  if (auto loaded = load_ort(); !loaded) return std::unexpected("ort builder: " + loaded.error());
  const OrtApi& api = ort();
  auto env = environment();
  if (!env) return std::unexpected("ort builder: " + env.error());
  OrtSessionOptions* raw = nullptr;
  if (auto e = take_error(api.CreateSessionOptions(&raw)); !e.empty()) return std::unexpected("ort builder: " + e);
  // Owns the options on every return path. The runtime copies what it needs while creating the
  // session, so they may go when this function ends.
  std::unique_ptr<OrtSessionOptions, OptionsDeleter> options(raw);
  // A runtime without the policy still runs the model on its default provider.
  take_error(api.SessionOptionsSetEpSelectionPolicy(options.get(), OrtExecutionProviderDevicePolicy_MAX_EFFICIENCY));
  if (auto e = take_error(api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_LAYOUT)); !e.empty())
    return std::unexpected("ort opt level: " + e);
  if (unsigned n = processor_count(); n > 0) {
    if (auto e = take_error(api.SetIntraOpNumThreads(options.get(), static_cast<int>(n))); !e.empty())
      return std::unexpected("ort threads: " + e);
  }
  // ffmpeg decodes the next frames and the motion probes run while the model
  // works: idle pool threads that spin between frames would take their cores.
  take_error(api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));
  auto session = std::make_unique<DetectionSession>();
  session->env = *env;
  if (auto r = load_model(*session, model_path, options.get()); !r)
    return std::unexpected("ort load model: " + r.error());
  return session;
}

// ---- the process-wide slot -------------------------------------------------------

struct SessionSlot {
  std::mutex mutex;
  // Set when a guard is destroyed by an exception, and not cleared anywhere here.
  std::atomic<bool> poisoned{false};
  std::unique_ptr<DetectionSession> session;
};

namespace {
// Filled at most once and never emptied; readers see nothing or all of it.
std::atomic<SessionSlot*> g_slot{nullptr};
}  // namespace

// Remembers how many exceptions are already in flight. A guard made inside a destructor during
// unwinding starts at 1, and a normal end still sees 1, so the slot is not poisoned by mistake.
DetectionSessionGuard::DetectionSessionGuard(SessionSlot& slot, std::unique_lock<std::mutex> lock)
    : slot_(&slot), lock_(std::move(lock)), unwinding_at_start_(std::uncaught_exceptions()) {}

// The source loses its lock, which makes its destructor return early; only the new guard can
// poison the slot.
DetectionSessionGuard::DetectionSessionGuard(DetectionSessionGuard&& other) noexcept
    : slot_(other.slot_), lock_(std::move(other.lock_)), unwinding_at_start_(other.unwinding_at_start_) {}

DetectionSessionGuard::~DetectionSessionGuard() {
  if (!lock_.owns_lock()) return;
  // Runs before the `lock_` member lets go of the mutex, so the next holder is sure to see the
  // flag.
  if (std::uncaught_exceptions() > unwinding_at_start_) slot_->poisoned = true;
}

// The reference may be used only while this guard lives, as the mutex is free again afterwards.
DetectionSession& DetectionSessionGuard::session() const { return *slot_->session; }

std::expected<DetectionSessionGuard, std::string> acquire_detection_session(const std::string& model_path) {
  SessionSlot* slot = g_slot.load(std::memory_order_acquire);
  if (slot == nullptr) {
    // Creation is not serialised: racing first calls both load, one publishes.
    auto made = create_detection_session(model_path);
    if (!made) return std::unexpected(made.error());
    auto fresh = std::make_unique<SessionSlot>();
    fresh->session = std::move(*made);
    SessionSlot* expected = nullptr;
    // Publishes a completely built slot in one step. If another thread was quicker, the exchange
    // fails and puts that thread's slot into `expected`.
    if (g_slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
      slot = fresh.release();
    } else {
      slot = expected;  // the spare session is released with `fresh`
    }
  }
  std::unique_lock lock(slot->mutex);
  // Tested only once the lock is held, because a holder that fails sets the flag just before it
  // unlocks.
  if (slot->poisoned) return std::unexpected(std::string("ort session mutex poisoned"));
  return DetectionSessionGuard(*slot, std::move(lock));
}

}  // namespace video_inference
