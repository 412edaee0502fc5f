/*
 * Checks WorkLock's handoff between two threads of one process, recovery after a holder in a
 * forked child is killed, and which temporaries remove_stale_temporaries deletes. Each test runs
 * in its own ScratchFolder, so lock files and temporaries never collide between tests.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "apps/desktop/core/work_lock.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/scratch_folder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(WorkLock, ASecondCallWaitsForTheFirstAndReadsItsNote) {
  testkit::ScratchFolder folder;
  const fs::path path = folder.path() / "work.lock";
  auto first = WorkLock::acquire(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->waited());
  ASSERT_TRUE(first->leave_note("done: hero.png"));

  // The second acquire runs on another thread; the wait below returns once that thread is blocked
  // in flock, so the release happens only after it began waiting.
  auto second = std::async(std::launch::async, [&] { return WorkLock::acquire(path); });
  ASSERT_TRUE(testkit::wait_for_flock_waiter({::getpid()}));
  { WorkLock released = std::move(*first); }
  auto got = second.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->waited());
  EXPECT_EQ(got->note_of_holder_waited_for(), "done: hero.png");
  // The file exists again because the waiter created a new one after the old one was unlinked.
  EXPECT_TRUE(fs::exists(path));

  // The next call finds the work free, and no note of an earlier holder.
  { WorkLock released = std::move(*got); }
  // Releasing the last holder removes the file.
  EXPECT_FALSE(fs::exists(path));
  auto third = WorkLock::acquire(path);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->waited());
  EXPECT_EQ(third->note_of_holder_waited_for(), "");
}

TEST(WorkLock, AKilledHolderNeverBlocksAndItsNoteIsNotPassedOn) {
  testkit::ScratchFolder folder;
  const fs::path path = folder.path() / "work.lock";
  // The child takes the lock, writes a note and dies by SIGKILL, so no destructor runs and the
  // file stays with the note inside.
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = WorkLock::acquire(path);
    if (held) (void)held->leave_note("half done");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The kernel dropped the dead child's flock, so only the file itself is left.
  ASSERT_TRUE(fs::exists(path));  // left behind by the killed holder
  auto next = WorkLock::acquire(path);
  ASSERT_TRUE(next) << next.error().text();
  // The free lock is taken without waiting, and the leftover note is cleared rather than handed
  // on.
  EXPECT_FALSE(next->waited());
  EXPECT_EQ(next->note_of_holder_waited_for(), "");
}

TEST(WorkLock, OnlyOldUnlockedTemporariesOfTheOwnPatternAreRemoved) {
  testkit::ScratchFolder folder;
  // The cutoff is 5 minutes ago, so files backdated by 10 minutes are older than it.
  const auto old = std::chrono::system_clock::now() - std::chrono::minutes(5);
  auto write = [&](const std::string& name, bool make_old) {
    const fs::path p = folder.write(name, "part");
    if (make_old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    return p;
  };
  write(".own-1.tmp", true);
  // Each of the other entries is kept for one reason: too new, a name the predicate rejects, a
  // file with a flock held on it, or a folder.
  write(".own-2.tmp", false);  // written after the call started
  write(".other-1.tmp", true);
  const fs::path held = write(".own-3.tmp", true);
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a writer is at work on it
  fs::create_directory(folder.path() / ".own-dir.tmp");
  fs::last_write_time(folder.path() / ".own-dir.tmp", fs::file_time_type::clock::now() - std::chrono::minutes(10));

  remove_stale_temporaries(folder.path(), [](std::string_view n) { return n.starts_with(".own-"); }, old);
  // Only .own-1.tmp is gone: it is old, matches the pattern, is unlocked and is a regular file.
  EXPECT_EQ(testkit::folder_names(folder.path()),
            (std::vector<std::string>{".other-1.tmp", ".own-2.tmp", ".own-3.tmp", ".own-dir.tmp"}));
  ::close(fd);
}

}  // namespace
}  // namespace qv
