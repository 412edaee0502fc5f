/*
 * Gives one holder at a time a lock file, using flock, across threads and processes. acquire opens
 * or creates the file, locks it (blocking if it is held), checks that the locked file is still the
 * one named by the path, clears it, and returns a WorkLock. A holder may leave a note, which a
 * caller that was waiting reads once that holder is gone. Release unlinks the file before closing
 * it. remove_stale_temporaries uses the same non-blocking flock test to tell abandoned temporaries
 * from ones still being written.
 */
#include "apps/desktop/core/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"

namespace qv {

namespace {

// The same cap limits what leave_note accepts and how much read_note reads.
constexpr size_t kMaxNoteBytes = 64 * 1024;

// A signal can interrupt flock, above all a blocking one, so EINTR retries instead of failing.
int flock_retrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// pread from explicit offsets starting at 0 ignores the descriptor's own offset; reading stops at
// end of file, on an error, or once the cap is reached.
std::string read_note(int fd) {
  std::string note;
  char buffer[4096];
  for (off_t at = 0; note.size() < kMaxNoteBytes;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    note.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return note;
}

}  // namespace

bool lock_file_still_named(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  // Matching device and inode mean the open descriptor is the file the path names now; false means
  // the holder unlinked it, or another file has taken its name.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

WorkLock::WorkLock(std::filesystem::path path, int fd, bool waited, std::string previous_note)
    : path_(std::move(path)), fd_(fd), waited_(waited), previous_note_(std::move(previous_note)) {}

// The moved-from object gets fd -1, so its destructor neither unlinks nor closes.
WorkLock::WorkLock(WorkLock&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      waited_(other.waited_),
      previous_note_(std::move(other.previous_note_)) {}

WorkLock::~WorkLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());  // still locked: nobody else can hold this file meanwhile
  ::close(fd_);
}

Result<WorkLock> WorkLock::acquire(const std::filesystem::path& path) {
  bool waited = false;
  std::string previous_note;
  for (;;) {
    // O_CREAT makes the file if no holder has it; 0600 keeps it to the owner.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error(errno_text(errno)).context(fill("could not open the lock file {}", path.string())));
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        const int err = errno;
        ::close(fd);
        return fail(Error(errno_text(err)).context(fill("could not lock {}", path.string())));
      }
      // waited and the note stay set across loop turns, so they survive the retry after a released
      // holder's file is gone.
      waited = true;
      if (flock_retrying(fd, LOCK_EX) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Error(errno_text(err)).context(fill("could not lock {}", path.string())));
      }
      // The holder this call waited for is done; its note is in the file it held.
      previous_note = read_note(fd);
    }
    // A waiter wakes up holding the released, unlinked file, so this check fails and the loop
    // opens the file that stands at the path now.
    if (lock_file_still_named(fd, path)) {
      // A note belongs to its holder only: one left by a killed holder is not passed on again.
      if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(Error(errno_text(err)).context(fill("could not clear the lock file {}", path.string())));
      }
      return WorkLock(path, fd, waited, std::move(previous_note));
    }
    ::close(fd);  // the holder removed this file on release: lock the one that stands there now
  }
}

Result<void> WorkLock::leave_note(std::string_view text) {
  if (text.size() > kMaxNoteBytes) return fail("the note is too long");
  // Truncating first means a shorter note leaves no tail of the last one.
  if (::ftruncate(fd_, 0) != 0) return fail(errno_text(errno));
  size_t done = 0;
  while (done < text.size()) {
    // Writing at explicit offsets continues after a partial write, and EINTR retries at the same
    // point.
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& is_own_temporary,
                              SystemTime call_started) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  // A folder that cannot be listed is skipped quietly.
  if (ec) return;
  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(call_started.time_since_epoch()).count();
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_own_temporary(name)) continue;
    // O_NOFOLLOW makes a symlink fail to open, so links are skipped; O_NONBLOCK keeps the open of
    // a FIFO from hanging.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The checks run in order, so flock is tried only on old regular files; a writer holding a
    // flock makes the non-blocking lock fail and keeps the file.
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec < started &&
                       flock_retrying(fd, LOCK_EX | LOCK_NB) == 0;
    // The lock taken here is dropped by the close below.
    if (stale) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

}  // namespace qv
