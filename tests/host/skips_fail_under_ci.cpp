// Under CI (`CI` set by .ci/run) a skipped host test is one that did not run:
// the test binary ends at the skip with a failure that names it, before the
// "[  SKIPPED ]" line that ctest would count as a skip. Linked into every
// host test binary; a developer's run only skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "0" && value != "false";
}

class SkipsFailUnderCi final : public testing::EmptyTestEventListener {
  // Kept from the start of the test: the unit test's own lock is held while a result is reported.
  void OnTestStart(const testing::TestInfo& test) override {
    name_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.skipped() || !under_ci()) return;
    std::fprintf(stderr, "%s:%d: Under CI every host test runs; %s was skipped: %s\n",
                 result.file_name() ? result.file_name() : "?", result.line_number(), name_.c_str(), result.message());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::string name_;
};

[[maybe_unused]] const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipsFailUnderCi);
  return true;
}();

}  // namespace
