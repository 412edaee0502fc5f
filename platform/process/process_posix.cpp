/*
 * Implements the child-process API on Linux with fork and execve. spawn builds the PATH candidates
 * and argv before forking. The child then resets its signals, puts the null device or pipes on
 * descriptors 0–2, asks for SIGKILL on parent death and tries each candidate in turn; a failed
 * exec's errno comes back through a close-on-exec pipe. Child owns the pid and the pipe read ends,
 * and reaps the process at most once, through wait, try_wait or its destructor. run_capture pipes
 * both streams and polls them together, keeping the head of standard output and the tail of
 * standard error; it kills the child on a deadline or a mismatched prefix, then waits for it.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "apps/desktop/core/fill.h"

// Handed to execve so the child inherits the studio's environment as it stands.
extern char** environ;

namespace qv::process {
namespace {

// Turns an errno into the system's message, the text that callers and tests compare against.
std::string os_text(int err) { return std::strerror(err); }

// Resets the variable to -1 after closing, so a second call on it does nothing; close_all and the
// destructor rely on that.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

// The moved-from Child is left with pid -1 and reaped true, so its destructor neither closes
// anything nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      group_(other.group_),
      reaped_(std::exchange(other.reaped_, true)) {}

// The read ends are closed before waiting, so a child still writing gets SIGPIPE (its default
// disposition was restored) instead of blocking on a full pipe while the destructor waits.
Child::~Child() {
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    // Retries only on EINTR; any other error is dropped, since a destructor has no way to report
    // it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The caller then owns the descriptor and must close it; the Child no longer will.
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

namespace {
// A status that is not a termination by signal is read as a normal exit code.
ExitStatus status_of(int status) {
  ExitStatus out;
  if (WIFSIGNALED(status)) {
    out.signaled = true;
    out.signal = WTERMSIG(status);
  } else {
    out.code = WEXITSTATUS(status);
  }
  return out;
}
}  // namespace

Result<ExitStatus> Child::wait() {
  // A second wait fails rather than calling waitpid on a pid the system may already have given to
  // another process.
  if (reaped_) return fail("child process was already waited for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(os_text(errno));
  }
  reaped_ = true;
  return status_of(status);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return fail("child process was already waited for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // WNOHANG makes waitpid return 0 while the child runs; reaped_ stays false, so a later wait or
    // try_wait still works.
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(os_text(errno));
  }
  reaped_ = true;
  return std::optional<ExitStatus>(status_of(status));
}

void Child::kill() {
  // Once the child is reaped, its pid may name another process, so no signal is sent.
  if (pid_ <= 0 || reaped_) return;
  // A negative pid signals the whole group led by the child (made by setpgid(0, 0) in exec_child);
  // the second call reaches the child itself in any case.
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

namespace {

// The files execve will try, in order, as execvp would: a name holding '/' is used as given,
// a bare name is looked up on PATH ("/bin:/usr/bin" when unset; an empty entry is the current folder).
std::vector<std::string> exec_candidates(const std::string& program) {
  // For example, "./tool" or "/usr/bin/sh" is the only candidate.
  if (program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  // Example: with PATH "/usr/bin::/bin", "sh" gives "/usr/bin/sh", "./sh", "/bin/sh" in that
  // order.
  std::string path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Runs in the forked child: only async-signal-safe calls until execve. Never returns.
[[noreturn]] void exec_child(const SpawnSpec& spec, pid_t parent, int out_w, int err_w, int report_w,
                             const std::vector<std::string>& candidates, char* const* argv) {
  // Sends the errno through the report pipe for spawn to read, then exits with 127; _exit runs
  // none of the studio's atexit handlers or stdio flushes in the child.
  auto die = [report_w](int e) {
    ssize_t ignored = ::write(report_w, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  };
  // The child becomes leader of a new group whose id is its own pid, which Child::kill then
  // addresses as -pid.
  if (spec.own_process_group && ::setpgid(0, 0) != 0) die(errno);
  // Default dispositions and an empty mask whatever the studio set for itself (an ignored SIGPIPE
  // would otherwise be inherited across exec).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) die(errno);
  for (auto [fd, target] : {std::pair{out_w, 1}, std::pair{err_w, 2}}) {
    // A stream without a pipe gets the null device, opened for writing.
    int source = fd >= 0 ? fd : ::open("/dev/null", O_WRONLY);
    if (source < 0 || ::dup2(source, target) < 0) die(errno);
  }
  // The kernel ends the child when the studio ends, however it ends (even by SIGKILL); SIGKILL
  // because FFmpeg stuck on a broken input ignores SIGTERM.
  if (spec.ends_with_studio) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    // If the parent died between fork and prctl, no death signal would ever come; comparing with
    // the pid taken before fork catches that case.
    if (::getppid() != parent) ::_exit(127);  // the studio ended before the request took hold
  }
  // last keeps the first errno other than ENOENT, ENOTDIR or EACCES, and only such an errno stops
  // the search. Example: candidates failing with ENOENT, EACCES, ENOENT leave denied set and last
  // at ENOENT, so EACCES is reported.
  int last = ENOENT;
  bool denied = false;
  for (const auto& file : candidates) {
    ::execve(file.c_str(), argv, environ);
    if (errno == EACCES) denied = true;
    else if (errno != ENOENT && errno != ENOTDIR) last = errno;
    if (last != ENOENT) break;
  }
  die(denied && last == ENOENT ? EACCES : last);
}

}  // namespace

namespace {
// A plain counter read by no one for ordering, so relaxed atomics are enough.
std::atomic<uint64_t> started_children{0};
}  // namespace

uint64_t children_started() { return started_children.load(std::memory_order_relaxed); }

Result<Child> spawn(const SpawnSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // O_CLOEXEC keeps the parent's ends out of any exec'd program; the child's dup2 copies on 0–2 do
  // not carry the flag and so survive exec.
  if (spec.out == Stream::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_text(errno));
  // The report pipe is always made: its write end closing at a successful exec is how the parent
  // tells success from failure.
  if ((spec.err == Stream::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return fail(os_text(e));
  }

  // Everything the child needs is made before fork: after it only async-signal-safe calls run.
  const std::vector<std::string> candidates = exec_candidates(spec.program);
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  // argv[0] is the program as given, not the candidate path that execve finally ran.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Taken before fork so the child can tell whether its parent has already ended.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    return fail(os_text(e));
  }
  if (pid == 0) exec_child(spec, parent, out_pipe[1], err_pipe[1], report[1], candidates, argv.data());
  // The parent drops its write ends; otherwise the read on report[0] would never see end-of-file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(report[1]);
  // The report pipe closes on a successful exec; an errno arrives when the exec failed.
  int child_errno = 0;
  ssize_t n;
  do {
    // Returns 0 when exec closed the pipe, or the errno the child wrote on failure.
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  // On a failed exec the child has already exited with 127, so it is reaped here and no Child is
  // returned.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return fail(os_text(child_errno));
  }
  // Counts only children whose exec succeeded.
  started_children.fetch_add(1, std::memory_order_relaxed);
  // The Child takes the parent-side read ends; each is -1 for a stream that was not piped.
  return Child(pid, out_pipe[0], err_pipe[0], spec.own_process_group);
}

Result<std::string> read_pipe_tail(int fd, size_t limit) {
  // Closer closes the descriptor on every return, the error return included.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  std::string tail;
  tail.reserve(limit);
  char block[4096] = {};
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_text(errno));
    }
    if (n == 0) return tail;
    size_t got = static_cast<size_t>(n);
    // Example: with limit 100 and a 4096-byte read, the block's last 100 bytes replace everything
    // kept, since all older bytes come before them.
    if (got >= limit) {
      tail.assign(block + (got - limit), limit);
      continue;
    }
    // Example: with limit 100, 80 bytes kept and 50 read, the first 30 kept bytes are dropped and
    // the 50 are appended, leaving 100 bytes in order.
    if (tail.size() + got > limit) tail.erase(0, tail.size() + got - limit);
    tail.append(block, got);
  }
}

// out_head_limit and out_must_begin_with keep their defaults here.
Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             std::optional<std::chrono::milliseconds> time_limit, size_t err_tail_limit) {
  CaptureOptions options;
  options.time_limit = time_limit;
  options.err_tail_limit = err_tail_limit;
  return run_capture(program, args, options);
}

Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             const CaptureOptions& options) {
  const auto& time_limit = options.time_limit;
  const std::string_view wanted = options.out_must_begin_with;
  // A child that may be ended early leads its own group, so that the kill reaches its children.
  SpawnSpec spec{program, args, Stream::pipe, Stream::pipe, time_limit.has_value() || !wanted.empty()};
  auto started = spawn(spec);
  if (!started) return std::unexpected(std::move(started.error()));
  Child child = std::move(*started);
  // From here run_capture owns both descriptors and closes them itself.
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  Captured captured;
  // Without a limit the deadline is never read and poll waits with -1.
  const auto deadline = time_limit ? std::chrono::steady_clock::now() + *time_limit
                                   : std::chrono::steady_clock::time_point::max();
  char block[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2];
    // which maps each poll slot back to its stream, because closed streams are left out and the
    // slots shift.
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfds[count] = {fds[i], POLLIN, 0};
        which[count++] = i;
      }
    }
    int wait_ms = -1;
    if (time_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        captured.timed_out = true;
        break;
      }
      // The +1 offsets duration_cast's truncation: with 2.7 ms left, left is 2 and poll waits 3
      // ms, waking at or after the deadline so the next pass sees left <= 0. The 60 s cap keeps
      // the value within int; the loop recomputes it on each pass.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
    }
    int r = ::poll(pfds, count, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // On a poll failure the child is killed and returned to its destructor, which reaps it.
      for (int& f : fds) close_fd(f);
      child.kill();
      return fail(os_text(e));
    }
    for (nfds_t k = 0; k < count; ++k) {
      // POLLHUP and POLLERR show up here too; the read then returns 0 or fails, and the stream is
      // closed.
      if (pfds[k].revents == 0) continue;
      int i = which[k];
      ssize_t n = ::read(fds[i], block, sizeof block);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close_fd(fds[i]);
        continue;
      }
      const size_t got = static_cast<size_t>(n);
      if (i == 0) {
        // Standard output: its start is kept, the rest read and dropped.
        if (captured.out.size() < options.out_head_limit)
          captured.out.append(block, std::min(got, options.out_head_limit - captured.out.size()));
      } else if (options.err_tail_limit > 0) {
        // Standard error: its end is kept.
        if (got >= options.err_tail_limit) {
          // The same tail rule as in read_pipe_tail.
          captured.err.assign(block + (got - options.err_tail_limit), options.err_tail_limit);
        } else {
          if (captured.err.size() + got > options.err_tail_limit)
            captured.err.erase(0, captured.err.size() + got - options.err_tail_limit);
          captured.err.append(block, got);
        }
      }
    }
    if (!wanted.empty()) {
      // Compares only as many bytes as both hold: "ffm" still fits "ffmpeg version" and reading
      // goes on, while a first byte "n" fails at once.
      const size_t n = std::min(captured.out.size(), wanted.size());
      if (captured.out.compare(0, n, wanted.substr(0, n)) != 0) {
        captured.stopped = true;
        break;
      }
    }
  }
  // Both ends are closed before the kill and wait, so a child still writing gets SIGPIPE rather
  // than blocking.
  for (int& f : fds) close_fd(f);
  // Only an early end kills the child; otherwise it is waited for as it is.
  if (captured.timed_out || captured.stopped) child.kill();
  auto status = child.wait();
  if (!status) return std::unexpected(std::move(status.error()));
  captured.status = *status;
  return captured;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.signaled) return qv::fill("terminated by signal {}", status.signal);
  uint32_t code = static_cast<uint32_t>(status.code);
  // Example: the code 0xC0000005, stored as a negative int, prints as "exit code: 0xc0000005".
  if (code & 0x80000000u) return qv::fill("exit code: 0x{}", fmt::format("{:x}", code));
  return qv::fill("exit code: {}", status.code);
}

}  // namespace qv::process
