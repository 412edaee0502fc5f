#pragma once
// One paid piece of work at a time across processes, and the clearing of what a killed call left.
//
// WorkLock holds an exclusive flock on a lock file beside the work's checkpoints. A second call for
// the same work blocks until the first is done and then sees its checkpoints; a killed holder never
// blocks anyone, because the lock ends with its process. The lock file is removed on release while
// still locked, and a waiter that wakes on a removed file takes the lock again on the current one.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/core/time.h"

namespace qv {

class WorkLock {
 public:
  // Blocks the calling thread until this process holds `path` (created when missing).
  static Result<WorkLock> acquire(const std::filesystem::path& path);

  WorkLock(WorkLock&& other) noexcept;
  WorkLock& operator=(WorkLock&&) = delete;
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  ~WorkLock();  // removes the lock file, then lets it go

  // True when another holder had the work when this call asked for it.
  bool waited() const { return waited_; }
  // What the holder this call waited for left with leave_note (empty when it left none).
  const std::string& note_of_holder_waited_for() const { return previous_note_; }
  // Leaves a short text in the lock file for the calls that are waiting now.
  Result<void> leave_note(std::string_view text);

 private:
  WorkLock(std::filesystem::path path, int fd, bool waited, std::string previous_note);
  std::filesystem::path path_;
  int fd_ = -1;
  bool waited_ = false;
  std::string previous_note_;
};

// True while `path` still names the file open on `fd`: a lock taken on a lock file that its holder
// removed meanwhile guards nothing, and the taker must open the current file again.
bool lock_file_still_named(int fd, const std::filesystem::path& path);

// Removes the regular files in `folder` whose names `is_own_temporary` accepts and that were last
// written before `call_started`: the temporaries a killed call of the same kind left behind. A file
// that another process holds an flock on is being written now and is left alone, so writers of
// temporaries that several pieces of work share hold one while they write. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& is_own_temporary,
                              SystemTime call_started);

}  // namespace qv
