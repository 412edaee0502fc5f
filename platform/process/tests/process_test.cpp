/*
 * Tests the process layer against real programs such as printf, sh, sleep and yes. They cover
 * arguments passed without a shell, captured streams and exit codes, standard input as the null
 * device, the system's text on a failed start, and time limits or a prefix mismatch ending the
 * child and its group. read_pipe_tail is checked over stream sizes around its limit and its read
 * block. The parent-death tests fork a copy of the test process to act as the studio, let it spawn
 * a child and end in different ways, then watch the child through /proc.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qv::process {
namespace {

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // printf reuses its format for each argument; the empty last argument still gives "[]", so empty
  // elements are passed rather than dropped.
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
  // cat reads end-of-file at once from the null device, so the script goes on to echo instead of
  // waiting.
  auto r = run_capture("sh", {"-c", "cat; echo done"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Process, MissingProgramFailsToStart) {
  auto r = run_capture("/nonexistent/qv-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No such file or directory");
  // The bare name goes through the PATH lookup, where every candidate is missing.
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
  // A generous bound: a missed kill would take the 30 s of the sleeps.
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
  // Each case names a stream length and the tail limit to keep.
  const auto [total, limit] = GetParam();
  std::string stream;
  // A repeating letter pattern, so any lost, doubled or shifted byte shows in the comparison.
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
  // Runs while the writer thread is still writing; a pipe holds only a limited amount, so writing
  // everything first would block.
  auto tail = read_pipe_tail(fds[0], limit);
  writer.join();
  ASSERT_TRUE(tail);
  size_t keep = std::min(total, limit);
  EXPECT_EQ(*tail, stream.substr(total - keep));
  // F_GETFD failing shows that read_pipe_tail closed the descriptor.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the pipe is closed";
}

// Cases: an empty stream, one shorter than the limit, exactly the limit, one byte over, far
// longer, and limits below and equal to the read block.
INSTANTIATE_TEST_SUITE_P(Sizes, PipeTail,
                         ::testing::Values(TailCase{0, 16384}, TailCase{100, 16384}, TailCase{16384, 16384},
                                           TailCase{16385, 16384}, TailCase{200000, 16384}, TailCase{10000, 100},
                                           TailCase{10000, 4096}));

}  // namespace
}  // namespace qv::process

namespace qv::process {
namespace {
TEST(Process, ErrorTailLimitKeepsTheLastBytes) {
  // Writes 300000 'a' bytes then END to standard error; only the last 16384 bytes stay, 16381 'a'
  // bytes and "END".
  auto r = run_capture("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a >&2; printf END >&2; printf out"},
                       std::nullopt, 16384);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out");
  ASSERT_EQ(r->err.size(), 16384u);
  EXPECT_EQ(r->err, std::string(16381, 'a') + "END");
}
}  // namespace
}  // namespace qv::process

namespace qv::process {
namespace {

// Reads the state letter after the command name in /proc/<pid>/stat; a missing entry means the
// process is already reaped.
bool gone(pid_t pid) {
  // A reaped or zombie process counts as gone: it runs no more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // rfind because the command name in parentheses may itself contain ')'; the state follows the
  // closing parenthesis after one space.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
  // Checks every 20 ms until the limit, then once more.
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return gone(pid);
}

// A stand-in studio (a forked copy of this test) starts a child that ignores SIGTERM, reports its
// pid, then ends as `end` says. The child must not outlive it.
pid_t orphan_after(void (*end)()) {
  // The pipe carries the spawned child's pid from the forked studio to the test.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t studio = ::fork();
  if (studio == 0) {
    ::close(fds[0]);
    // The shell ignores SIGTERM, so only SIGKILL ends it.
    auto child = spawn({"sh", {"-c", "trap '' TERM; while :; do sleep 1; done"}});
    pid_t pid = child ? child->pid() : -1;
    ssize_t ignored = ::write(fds[1], &pid, sizeof pid);
    (void)ignored;
    // end never returns normally, so the Child is never waited for and the forked studio ends
    // while its child still runs.
    end();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  if (::read(fds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  ::close(fds[0]);
  // Waiting for the forked studio makes sure it has ended before the child is watched.
  if (studio > 0) {
    int status = 0;
    ::waitpid(studio, &status, 0);
  }
  return pid;
}

TEST(Process, NoChildOutlivesTheStudioHoweverItEnds) {
  struct Case {
    const char* how;
    void (*end)();
  };
  // Lambdas without captures convert to the plain function pointers that orphan_after takes.
  const Case cases[] = {
      {"SIGKILL", [] { ::kill(::getpid(), SIGKILL); }},
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }},
      {"normal exit", [] { std::_Exit(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    pid_t pid = orphan_after(c.end);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_within(pid, std::chrono::seconds(60)));
    // If the check failed, the looping shell is killed so that it is not left behind.
    if (!gone(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(Process, AChildHandedToTheCreatorMayOutliveTheStudio) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t studio = ::fork();
  ASSERT_GE(studio, 0);
  if (studio == 0) {
    SpawnSpec spec{"sleep", {"30"}};
    // Without the parent-death request the sleep is left running after the forked studio dies.
    spec.ends_with_studio = false;
    auto child = spawn(spec);
    pid_t pid = child ? child->pid() : -1;
    ssize_t ignored = ::write(fds[1], &pid, sizeof pid);
    (void)ignored;
    ::kill(::getpid(), SIGKILL);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  ASSERT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ::waitpid(studio, nullptr, 0);
  ASSERT_GT(pid, 0);
  // Gives any death signal time to arrive; the sleep must still be running afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(gone(pid));
  ::kill(pid, SIGKILL);
}

TEST(Process, ProgramsAreFoundOnPathAndAFailedStartIsTheSystemsText) {
  auto r = run_capture("sh", {"-c", "printf ok"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "ok");
  EXPECT_EQ(run_capture("qv-no-such-program-anywhere", {}).error().text(), "No such file or directory");
  auto dir = std::filesystem::temp_directory_path() / ("qv-noexec-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  ::chmod((dir / "tool").c_str(), 0644);
  EXPECT_EQ(run_capture((dir / "tool").string(), {}).error().text(), "Permission denied");
  std::filesystem::remove_all(dir);
}

TEST(Process, TryWaitTellsARunningChildFromAnEndedOne) {
  // This shell does not end on its own, so the first try_wait gives none.
  auto child = spawn({"sh", {"-c", "read x < /dev/zero; exit 4"}});
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  auto quick = spawn({"sh", {"-c", "exit 4"}});
  ASSERT_TRUE(quick);
  std::optional<ExitStatus> ended;
  // Polls until the quick child ends; each empty answer leaves it unreaped for the next call.
  while (!ended) {
    auto r = quick->try_wait();
    ASSERT_TRUE(r);
    ended = *r;
  }
  EXPECT_EQ(ended->code, 4);
  child->kill();
  // Killed and waited for here, so the destructor has nothing left to reap.
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace qv::process

namespace qv::process {
namespace {

// A child that floods both streams keeps the studio small: the start of its output and the end of
// its errors are kept, the rest is read and dropped, so the child never blocks on a full pipe.
TEST(Process, CapturedOutputIsBoundedWhateverTheChildWrites) {
  // 3,000,000 bytes on each stream, far more than a pipe holds or kCaptureBytes keeps; a
  // successful exit shows the child never blocked.
  auto r = run_capture("sh", {"-c", "printf BEGIN; head -c 3000000 /dev/zero | tr '\\0' o; "
                                    "head -c 3000000 /dev/zero | tr '\\0' e >&2; printf LAST >&2"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->status.success()) << "the child ran to its end";
  ASSERT_EQ(r->out.size(), kCaptureBytes);
  EXPECT_EQ(r->out.substr(0, 6), "BEGINo");
  ASSERT_EQ(r->err.size(), kCaptureBytes);
  EXPECT_EQ(r->err.substr(r->err.size() - 5), "eLAST");
}

TEST(Process, AnOutputThatCannotBeginWithTheWantedTextEndsTheChild) {
  struct Case {
    const char* script;
    bool stopped;
    const char* out;
  };
  const Case cases[] = {
      // Endless output of the wrong kind: ended at once, long before any time limit.
      {"yes 'not what was asked'", true, "n"},
      // The wanted start, then endless output: runs until the time limit, bounded meanwhile.
      {"printf 'ffmpeg version x\\n'; exec yes", false, "ffmpeg version"},
      // The wanted start and an end of its own.
      {"printf 'ffmpeg version 5\\n'; exit 0", false, "ffmpeg version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    CaptureOptions options;
    options.time_limit = std::chrono::milliseconds(1500);
    // Equal to the length of "ffmpeg version", so once the prefix is read nothing more is kept or
    // compared.
    options.out_head_limit = 14;
    options.out_must_begin_with = "ffmpeg version";
    auto r = run_capture("sh", {"-c", c.script}, options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->stopped, c.stopped);
    EXPECT_TRUE(r->out.starts_with(c.out)) << r->out;
    EXPECT_LE(r->out.size(), 14u);
    if (c.stopped) {
      // A stopped child is killed on the prefix check, before its deadline.
      EXPECT_FALSE(r->timed_out);
    }
  }
}

}  // namespace
}  // namespace qv::process
