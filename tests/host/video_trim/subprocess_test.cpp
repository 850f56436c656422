/*
 * Starts real child processes from small shell scripts and checks how they launch, exchange bytes
 * and end. run_capture takes a run from start to exit in one call, while Subprocess::spawn serves
 * the tests that read in steps, kill the child or drop the handle while it runs. Either way the
 * result carries a status, an exit code or a signal, next to the collected output. SpawnOptions
 * adds the time limit, the shared group, the passed descriptors and the extra pipes.
 */
#include "video_trim/subprocess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell/unique_fd.hpp"
#include "support.hpp"

namespace video_trim_test {
namespace {

using video_trim::last_lines;
using video_trim::run_capture;
using video_trim::Subprocess;
using Args = std::vector<std::string>;

TEST(Subprocess, BothOutputsDrainedConcurrentlyWithoutDeadlock) {
  TempDir dir;
  // 2 MiB on each stream, the error output first: a reader that took the
  // streams one after the other would block on a full pipe for ever.
  auto script = write_script(dir / "chatty", "head -c 2097152 /dev/zero >&2\nhead -c 2097152 /dev/zero\nexit 4\n");
  auto run = run_capture(script.string(), Args{});
  // A non-zero exit still counts as a completed run: the 4 is found in the status, while the error
  // side is for a program that could not be started.
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->stdout_bytes.size(), 2097152u);
  EXPECT_EQ(run->stderr_bytes.size(), 2097152u);
  EXPECT_EQ(run->status.code, 4);
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->status.to_string(), "exit code: 4");
}

TEST(Subprocess, ArgumentsPassVerbatimAndStdinIsNull) {
  TempDir dir;
  // Each argument on its own line, then whatever stdin holds (nothing).
  auto script = write_script(dir / "echo", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\ncat\n");
  // A shell in between would expand $HOME, split at the semicolon and lose the quotes. The empty
  // argument must survive too, as "[]". The final cat ends at once only because stdin is empty.
  Args args = {"a b", "-y", "'quoted'", "$HOME", "semi;colon", ""};
  auto run = run_capture(script.string(), args);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "[a b]\n[-y]\n['quoted']\n[$HOME]\n[semi;colon]\n[]\n");
  EXPECT_TRUE(run->status.success());
}

TEST(Subprocess, StartFailuresTellNotFoundApart) {
  TempDir dir;
  write_file(dir / "plain", "not executable");
  // Callers depend on this difference: run_ffmpeg answers a missing program with its own fixed
  // text, and a file that may not be executed with the system's reason.
  struct Case {
    std::string name;
    std::string program;
    bool not_found;
  } cases[] = {
      {"missing absolute", (dir / "nothing").string(), true},
      {"bare name not on PATH", "velmora-no-such-program-here", true},
      {"not executable", (dir / "plain").string(), false},
      {"a folder", dir.path().string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_capture(c.program, Args{});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().not_found(), c.not_found) << run.error().message;
    EXPECT_FALSE(run.error().message.empty());
  }
}

TEST(Subprocess, StdoutLimitReportsWhatWasDropped) {
  TempDir dir;
  auto script = write_script(dir / "hundred", "head -c 100 /dev/zero\n");
  // Of 100 bytes, 10 are kept and the other 90 only counted. Reaching the limit is not an error.
  auto run = run_capture(script.string(), Args{}, 10);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes.size(), 10u);
  EXPECT_EQ(run->stdout_excess, 90u);
}

TEST(Subprocess, StreamedReadsAndSurplusCount) {
  TempDir dir;
  auto script = write_script(dir / "frames", "printf 'AAAABBBBCC'\necho warn >&2\n");
  auto child = Subprocess::spawn(script.string(), Args{});
  ASSERT_TRUE(child.has_value());
  std::vector<std::uint8_t> frame(4);
  auto n = child->read_exact(frame);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(std::string(frame.begin(), frame.end()), "AAAA");
  // The script prints 10 bytes and 4 were read above, so finish reports the remaining 6 as unread.
  auto done = child->finish();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->unread_stdout, 6u);
  EXPECT_EQ(done->stderr_bytes, "warn\n");
  EXPECT_TRUE(done->status.success());
  // A child can be finished once; a second call gives an error, not the old result again.
  EXPECT_FALSE(child->finish().has_value());

  // A short last frame: read_exact gives what there was, then 0 at the end.
  auto second = Subprocess::spawn(script.string(), Args{});
  ASSERT_TRUE(second.has_value());
  // Ten bytes through a buffer of eight arrive as 8, then 2, then 0. A short count means the
  // stream ended, so callers must look at it before using the whole buffer.
  std::vector<std::uint8_t> big(8);
  EXPECT_EQ(second->read_exact(big).value(), 8u);
  EXPECT_EQ(second->read_exact(big).value(), 2u);
  EXPECT_EQ(second->read_exact(big).value(), 0u);
}

TEST(Subprocess, ReleaseKillsAndReapsARunningChild) {
  TempDir dir;
  // exec replaces the shell with sleep under the same process id, so the pid checked below is the
  // sleeper itself.
  auto script = write_script(dir / "sleeper", "exec sleep 30\n");
  pid_t pid = -1;
  auto start = std::chrono::steady_clock::now();
  {
    auto child = Subprocess::spawn(script.string(), Args{});
    ASSERT_TRUE(child.has_value());
    // Copied out because the handle is gone after this block, and its destruction is what must end
    // the child.
    pid = child->pid();
    ASSERT_GT(pid, 0);
  }
  // The sleep lasts 30 s, so leaving the block in under 10 s shows that the child was killed and
  // not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Reaped: the id no longer names a child of ours (not even a zombie).
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  auto killed = Subprocess::spawn(script.string(), Args{});
  ASSERT_TRUE(killed.has_value());
  killed->kill();
  // kill only sends the signal; finish is still needed to collect the status, here signal 9 and no
  // exit code.
  auto done = killed->finish();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status.signal, SIGKILL);
  EXPECT_EQ(done->status.to_string(), "signal: 9");
}

TEST(Subprocess, OnlyTheThreeStandardDescriptorsReachTheChild) {
  TempDir dir;
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Numbers 0 to 2 are the standard streams and exist in the child anyway, so the test would mean
  // nothing with one of them.
  ASSERT_GE(leaky, 3);
  auto script =
      write_script(dir / "fds", "[ -e /proc/self/fd/" + std::to_string(leaky) + " ] && echo leaked\nexit 0\n");
  auto run = run_capture(script.string(), Args{});
  ::close(leaky);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "");
}

TEST(Subprocess, AChildPastItsTimeLimitIsKilledAndReapedWithWhatItStarted) {
  TempDir dir;
  // The script's own child keeps the error pipe open: it must go too.
  auto script = write_script(dir / "stuck", "sleep 30 &\necho $! > '" + (dir / "grandchild").string() +
                                                "'\necho started >&2\nexec sleep 30\n");
  video_trim::SpawnOptions options;
  // 300 ms against sleeps of 30 s: a run that ends within the 5 s below can only have been cut
  // short.
  options.time_limit = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto run = run_capture(script.string(), Args{}, video_trim::kNoLimit, options);
  ASSERT_TRUE(run.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.signal, SIGKILL);
  // What was written before the kill is kept.
  EXPECT_EQ(run->stderr_bytes, "started\n");
  pid_t grandchild = std::stoi(read_file(dir / "grandchild"));
  // The grandchild is not a child of this process, so it cannot be waited for here. Its id
  // disappears once its new parent reaps it, hence the polling for up to 100 times 20 ms, or 2 s.
  for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(grandchild, 0), 0);
  // One that ends in time is left alone.
  auto quick = run_capture(write_script(dir / "quick", "exit 3\n").string(), Args{}, video_trim::kNoLimit, options);
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->status.code, 3);
}

TEST(Subprocess, AStoppedGroupKillsItsChildrenAndStartsNoMore) {
  TempDir dir;
  auto script = write_script(dir / "sleeper", "exec sleep 30\n");
  video_trim::SpawnOptions options;
  // Both children share this one group, so a single stop reaches them together.
  options.group = std::make_shared<video_trim::ChildGroup>();
  auto a = Subprocess::spawn(script.string(), Args{}, options);
  auto b = Subprocess::spawn(script.string(), Args{}, options);
  ASSERT_TRUE(a && b);
  options.group->stop();
  for (auto* child : {&*a, &*b}) {
    // Stopping the group does not use up the handles: each child is still finished on its own and
    // shows the signal.
    auto done = child->finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status.signal, SIGKILL);
  }
  auto late = Subprocess::spawn(script.string(), Args{}, options);
  ASSERT_FALSE(late.has_value());
  // A stopped group stays stopped. This closes the gap in which a job being cancelled could start
  // one more child just after the others were killed.
  EXPECT_EQ(late.error().error_number, ECANCELED);
}

TEST(Subprocess, PassedDescriptorsArriveAsThreeOnward) {
  TempDir dir;
  write_file(dir / "a.txt", "first");
  write_file(dir / "b.txt", "second");
  // Opened low on purpose: numbers the child reassigns must not clash.
  shell::UniqueFd b(::open((dir / "b.txt").c_str(), O_RDONLY | O_CLOEXEC));
  shell::UniqueFd a(::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC));
  video_trim::SpawnOptions options;
  // The order in this list decides the child's numbers: a becomes 3 and b becomes 4. As b was
  // opened first, the parent may hold b as 3 and a as 4; copying a straight onto 3 would then
  // overwrite b before it was moved.
  options.pass_fds = {a.get(), b.get()};
  auto script = write_script(dir / "cat", "cat /proc/self/fd/3; echo; cat <&4; [ -e /proc/self/fd/5 ] && echo extra\n");
  auto run = run_capture(script.string(), Args{}, video_trim::kNoLimit, options);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "first\nsecond");
}

// An extra output comes after the passed descriptors; both pipes take what
// was asked of them, so a child writes far ahead of a busy reader.
TEST(Subprocess, ExtraOutputsFollowThePassedDescriptorsInLargePipes) {
  TempDir dir;
  write_file(dir / "a.txt", "input");
  shell::UniqueFd a(::open((dir / "a.txt").c_str(), O_RDONLY | O_CLOEXEC));
  video_trim::SpawnOptions options;
  options.pass_fds = {a.get()};
  // With one descriptor passed as 3, the extra output is 4 in the child. In the parent,
  // output_fd(0) is stdout, output_fd(1) this extra one, and a number past the last gives -1.
  options.extra_outputs = 1;
  // 1 << 20 is 1048576 bytes, enough for the 921600 zeros plus the 5 bytes of "input" without a
  // reader.
  options.pipe_size = 1 << 20;
  // 900 KiB to each output before anything is read: more than a default pipe holds.
  auto script = write_script(dir / "two",
                             "cat <&3 >&4; head -c 921600 /dev/zero >&4; head -c 921600 /dev/zero; "
                             "[ -e /proc/self/fd/5 ] && echo extra >&2; exit 0\n");
  auto child = Subprocess::spawn(script.string(), Args{}, options);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  EXPECT_EQ(::fcntl(child->output_fd(0), F_GETPIPE_SZ), 1 << 20);
  EXPECT_EQ(::fcntl(child->output_fd(1), F_GETPIPE_SZ), 1 << 20);
  EXPECT_EQ(child->output_fd(2), -1);
  // The child has written all of both before either is read.
  siginfo_t info{};
  // Returns only when the child has exited, which it could not do if a pipe were too small.
  // WNOWAIT leaves it unreaped, so finish can still collect its status.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
  std::string side;
  char chunk[65536];
  for (ssize_t n; (n = ::read(child->output_fd(1), chunk, sizeof chunk)) > 0;) side.append(chunk, n);
  EXPECT_EQ(side.substr(0, 5), "input");
  EXPECT_EQ(side.size(), 5u + 921600);
  auto done = child->finish();
  ASSERT_TRUE(done.has_value());
  // Nothing was read from stdout here, so all 921600 bytes count as unread.
  EXPECT_EQ(done->unread_stdout, 921600u);
  EXPECT_EQ(done->stderr_bytes, "");
  EXPECT_TRUE(done->status.success());
  EXPECT_EQ(child->output_fd(1), -1);
}

TEST(Subprocess, ChildrenDieWithTheHost) {
  TempDir dir;
  auto pid_file = dir / "child.pid";
  // $$ is the shell's id, and exec keeps it for sleep, so the file names the process that must
  // die.
  auto script = write_script(dir / "sleeper", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  // A stand-in host that starts a child and is then killed outright.
  pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    auto child = Subprocess::spawn(script.string(), Args{});
    // _exit runs no destructors or exit handlers, so the forked copy leaves the temporary folder
    // and the test framework's state to the real test.
    if (!child) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  // The redirection creates the file before echo fills it, so the loop waits for content and not
  // just for the file, up to 2 s.
  for (int i = 0; i < 200 && read_file(pid_file).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(read_file(pid_file).empty());
  pid_t child = std::stoi(read_file(pid_file));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  // The sleeper was the host's child, not ours, so its end can only be seen by polling its id.
  for (int i = 0; i < 200 && ::kill(child, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(::kill(child, 0), 0) << "the child outlived its host";
}

TEST(Subprocess, StderrKeepsItsTail) {
  TempDir dir;
  auto script = write_script(dir / "long", "head -c 5000 /dev/zero >&2\necho END >&2\n");
  // 5000 zeros and "END" with its line feed make 5004 bytes. The last 100 are kept, 96 zeros and
  // those 4, because an error message usually stands at the end.
  auto run = run_capture(script.string(), Args{}, video_trim::kNoLimit, 100);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stderr_bytes.size(), 100u);
  EXPECT_TRUE(run->stderr_bytes.ends_with("END\n"));
  EXPECT_TRUE(run->stderr_truncated);
}

// The tail is at most five lines, joined by line feeds and without a final one. In "empty lines
// count" there are six lines, so only "a" is dropped and four empty ones stay before "b". Each of
// the two invalid bytes becomes one replacement character of three bytes.
TEST(LastLines, Tails) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string tail;
  } cases[] = {
      {"empty", "", ""},
      {"eight lines, final line feed", "1\n2\n3\n4\n5\n6\n7\n8\n", "4\n5\n6\n7\n8"},
      {"carriage returns", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n", "4\n5\n6\n7\n8"},
      {"no final line feed", "a\nb", "a\nb"},
      {"empty lines count", "a\n\n\n\n\nb\n", "\n\n\n\nb"},
      {"lone carriage return kept", "x\ry\n", "x\ry"},
      {"invalid bytes", "ok\n\xff\xfe\n", "ok\n\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_lines(c.bytes), c.tail);
  }
}

}  // namespace
}  // namespace video_trim_test
