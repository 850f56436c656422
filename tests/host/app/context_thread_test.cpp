/*
 * Checks that the context builder runs on a thread with a large enough stack and hands its result
 * back, and that a builder that throws ends the process with a fixed code and message. The failing
 * case runs in a forked child, whose standard error reaches the test through a pipe.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "app/run.hpp"

namespace {

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = app::create_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    shell::Context c;
    c.identifier = "built";
    return c;
  });
  EXPECT_EQ(context.identifier, "built");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, AFailedBuildExits101AfterOneLineOnStandardError) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    app::create_context_on_thread([]() -> shell::Context { throw std::runtime_error("no window config"); });
    _exit(0);  // not reached
  }
  // The parent must drop its own write end, or read would never see end of file after the child
  // exits.
  close(err[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(text, "the generated context panicked during creation: no window config\n");
}

}  // namespace
