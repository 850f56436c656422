// The session slot is process-wide and filled once, so every case runs in a
// fresh child process of its own.
#include "video_inference/detection_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host/video_inference/support.hpp"

using namespace video_inference;
using vi_test::model_path;

namespace {

// Has the children started as new processes, not as forks of one whose slot may be filled.
// GoogleTest restores its flags after a test, so the style is set again in SetUp for each one.
class DetectionSlot : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A failed load must not fill the slot: the same path is tried before and after the model file is
// put there.
void missing_then_placed() {
  vi_test::TempDir dir;
  const std::string path = dir / "rfdetr-nano.onnx";
  auto missing = acquire_detection_session(path);
  CHILD_EXPECT(!missing.has_value());
  CHILD_EXPECT_MSG(missing.error() == "ort load model: File at `" + path + "` does not exist", missing.error());
  CHILD_EXPECT(detection_sessions_alive() == 0);
  std::filesystem::copy_file(model_path("colour-tracker"), path);
  {
    // The inner scope releases the guard before the next acquire. The session is held exclusively,
    // so asking again on this thread with the guard still alive would wait for itself.
    auto guard = acquire_detection_session(path);
    CHILD_EXPECT(guard.has_value());
    CHILD_EXPECT(guard->session().outputs.size() == 2);
  }
  // Once loaded, the path of later calls is not looked at.
  auto again = acquire_detection_session(dir / "nothing-here.onnx");
  CHILD_EXPECT(again.has_value());
  CHILD_EXPECT(again->session().inputs.front().name == "input");
  // Removed by hand, because _Exit skips the destructor of dir.
  std::filesystem::remove_all(dir.path);
  std::_Exit(0);
}

// Both threads spin until the other has started, so that their first calls meet on an empty slot.
// One session must come out of it, handed to one holder at a time.
void racing_first_calls() {
  std::atomic<int> ready{0}, inside{0}, overlaps{0};
  DetectionSession* seen[2] = {nullptr, nullptr};
  auto body = [&](int i) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    auto guard = acquire_detection_session(model_path("colour-tracker"));
    if (!guard) std::_Exit(3);
    // The count goes above one only if the other thread is also between its acquire and its
    // decrement. The sleep below keeps the holder inside long enough for such an overlap to show.
    if (++inside > 1) ++overlaps;
    seen[i] = &guard->session();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Counted down while guard is still held, as it is released only when the lambda returns. Done
    // after the release, the next holder could enter first and be counted as an overlap.
    --inside;
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  CHILD_EXPECT(seen[0] == seen[1]);
  CHILD_EXPECT(overlaps == 0);
  CHILD_EXPECT_MSG(detection_sessions_alive() == 1, std::to_string(detection_sessions_alive()));
  std::_Exit(0);
}

void poisoned_only_by_unwinding() {
  const std::string path = model_path("colour-tracker");
  // Ordinary releases leave the lock usable.
  for (int i = 0; i < 2; ++i) {
    auto g = acquire_detection_session(path);
    CHILD_EXPECT(g.has_value());
  }
  // A fault thrown and caught inside the holder's scope does not poison.
  {
    auto g = acquire_detection_session(path);
    try {
      throw std::runtime_error("caught inside");
    } catch (const std::exception&) {
    }
  }
  // The temporary guard is gone at the end of this statement, so the lock is free again for the
  // block below.
  CHILD_EXPECT(acquire_detection_session(path).has_value());
  try {
    // Declared inside the try block, so the exception leaves the guard's scope and destroys it
    // while unwinding. That is the one difference from the case above.
    auto g = acquire_detection_session(path);
    CHILD_EXPECT(g.has_value());
    throw std::runtime_error("fault in the frame loop");
  } catch (const std::exception&) {
  }
  // Asked twice, because a refused call must not clear the poisoned state either.
  for (int i = 0; i < 2; ++i) {
    auto after = acquire_detection_session(path);
    CHILD_EXPECT(!after.has_value());
    CHILD_EXPECT(after.error() == "ort session mutex poisoned");
  }
  std::_Exit(0);
}

void broken_then_good() {
  auto bad = acquire_detection_session(model_path("broken-garbage"));
  CHILD_EXPECT(!bad.has_value());
  CHILD_EXPECT(bad.error().starts_with("ort load model: "));
  // The failed result above is still alive here but holds an error and no guard, so this call does
  // not wait on it.
  CHILD_EXPECT(acquire_detection_session(model_path("colour-tracker")).has_value());
  std::_Exit(0);
}

// Searches the kernel's list of this process's mappings, which names the file behind each mapped
// library.
bool runtime_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libonnxruntime") != std::string::npos) return true;
  return false;
}

// The runtime costs a launch nothing until a check needs it.
void runtime_loaded_on_first_session() {
  CHILD_EXPECT(!runtime_mapped());
  vi_test::TempDir dir;
  // Even a call that fails for want of a model loads the runtime, so the mapping appears here,
  // before any session exists.
  auto missing = acquire_detection_session(dir / "rfdetr-nano.onnx");
  CHILD_EXPECT(!missing.has_value());
  CHILD_EXPECT(runtime_mapped());
  auto loaded = load_ort();
  CHILD_EXPECT(loaded.has_value() && *loaded != nullptr);
  CHILD_EXPECT(acquire_detection_session(model_path("colour-tracker")).has_value());
  std::_Exit(0);
}

}  // namespace

TEST_F(DetectionSlot, TheRuntimeIsLoadedByTheFirstSessionNotAtStart) {
  EXPECT_EXIT(runtime_loaded_on_first_session(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DetectionSlot, MissingModelIsReportedAndAModelPlacedLaterLoads) {
  EXPECT_EXIT(missing_then_placed(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DetectionSlot, RacingFirstCallsShareOneSessionAndRunOneAfterTheOther) {
  EXPECT_EXIT(racing_first_calls(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DetectionSlot, OnlyAFaultUnwindingThroughTheGuardPoisons) {
  EXPECT_EXIT(poisoned_only_by_unwinding(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DetectionSlot, ABrokenModelLeavesTheSlotEmptyForTheNextCall) {
  EXPECT_EXIT(broken_then_good(), ::testing::ExitedWithCode(0), "");
}
