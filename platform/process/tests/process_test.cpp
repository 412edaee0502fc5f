#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace qv::process {
namespace {

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  auto r = run_capture("printf", {"[%s]", "a b", "$HOME", "'q'", "*", ""});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, "[a b][$HOME]['q'][*][]");
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = run_capture("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(exit_status_text(r->status), "exit code: 3");
}

TEST(Process, StandardInputIsTheNullDevice) {
  auto r = run_capture("sh", {"-c", "cat; echo done"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Process, MissingProgramFailsToStart) {
  auto r = run_capture("/nonexistent/qv-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No such file or directory");
  auto bare = run_capture("qv-no-such-program-on-path", {});
  ASSERT_FALSE(bare);
}

TEST(Process, TimeLimitKillsTheChildAndItsChildren) {
  auto start = std::chrono::steady_clock::now();
  // The inner sleep holds the pipes open: only killing the whole group ends the wait.
  auto r = run_capture("sh", {"-c", "sleep 30 & sleep 30"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_TRUE(r->status.signaled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Process, ExitStatusTexts) {
  EXPECT_EQ(exit_status_text({false, 1, 0}), "exit code: 1");
  EXPECT_EQ(exit_status_text({false, static_cast<int>(0xC0000005u), 0}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text({true, 0, 9}), "terminated by signal 9");
}

struct TailCase {
  size_t stream_bytes;
  size_t limit;
};

class PipeTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(PipeTail, KeepsTheLastBytesInOrder) {
  const auto [total, limit] = GetParam();
  std::string stream;
  for (size_t i = 0; i < total; ++i) stream.push_back(static_cast<char>('a' + (i * 7) % 26));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    size_t off = 0;
    while (off < stream.size()) {
      // Uneven writes exercise every branch of the tail buffer.
      size_t chunk = std::min<size_t>(stream.size() - off, 1 + (off % 5000));
      ssize_t n = ::write(fds[1], stream.data() + off, chunk);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  auto tail = read_pipe_tail(fds[0], limit);
  writer.join();
  ASSERT_TRUE(tail);
  size_t keep = std::min(total, limit);
  EXPECT_EQ(*tail, stream.substr(total - keep));
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the pipe is closed";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipeTail,
                         ::testing::Values(TailCase{0, 16384}, TailCase{100, 16384}, TailCase{16384, 16384},
                                           TailCase{16385, 16384}, TailCase{200000, 16384}, TailCase{10000, 100},
                                           TailCase{10000, 4096}));

}  // namespace
}  // namespace qv::process

namespace qv::process {
namespace {
TEST(Process, ErrorTailLimitKeepsTheLastBytes) {
  auto r = run_capture("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a >&2; printf END >&2; printf out"},
                       std::nullopt, 16384);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out");
  ASSERT_EQ(r->err.size(), 16384u);
  EXPECT_EQ(r->err, std::string(16381, 'a') + "END");
}
}  // namespace
}  // namespace qv::process
