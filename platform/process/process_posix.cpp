#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "apps/desktop/core/fill.h"

extern char** environ;

namespace qv::process {
namespace {

std::string os_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns the spawn attribute objects for the length of one spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      group_(other.group_),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

Result<ExitStatus> Child::wait() {
  if (reaped_) return fail("child process was already waited for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(os_text(errno));
  }
  reaped_ = true;
  ExitStatus out;
  if (WIFSIGNALED(status)) {
    out.signaled = true;
    out.signal = WTERMSIG(status);
  } else {
    out.code = WEXITSTATUS(status);
  }
  return out;
}

void Child::kill() {
  if (pid_ <= 0 || reaped_) return;
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<Child> spawn(const SpawnSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[0]);
    close_fd(err_pipe[1]);
  };
  if (spec.out == Stream::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_text(errno));
  if (spec.err == Stream::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return fail(os_text(e));
  }

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc == 0) setup.actions_ok = true;
  if (rc == 0) rc = posix_spawnattr_init(&setup.attr);
  if (rc == 0) setup.attr_ok = true;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = spec.out == Stream::pipe ? posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1)
                                  : posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = spec.err == Stream::pipe ? posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2)
                                  : posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with default signal dispositions and an empty mask whatever the studio set
  // for itself (an ignored SIGPIPE would otherwise be inherited across exec).
  sigset_t defaults;
  sigset_t empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0 && spec.own_process_group) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
  if (rc != 0) {
    close_all();
    return fail(os_text(rc));
  }

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return fail(os_text(rc));
  }
  return Child(pid, out_pipe[0], err_pipe[0], spec.own_process_group);
}

Result<std::string> read_pipe_tail(int fd, size_t limit) {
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
    if (got >= limit) {
      tail.assign(block + (got - limit), limit);
      continue;
    }
    if (tail.size() + got > limit) tail.erase(0, tail.size() + got - limit);
    tail.append(block, got);
  }
}

Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             std::optional<std::chrono::milliseconds> time_limit, size_t err_tail_limit) {
  SpawnSpec spec{program, args, Stream::pipe, Stream::pipe, time_limit.has_value()};
  auto started = spawn(spec);
  if (!started) return std::unexpected(std::move(started.error()));
  Child child = std::move(*started);
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  Captured captured;
  std::string* sinks[2] = {&captured.out, &captured.err};
  const auto deadline = time_limit ? std::chrono::steady_clock::now() + *time_limit
                                   : std::chrono::steady_clock::time_point::max();
  char block[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2];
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
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
    }
    int r = ::poll(pfds, count, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      for (int& f : fds) close_fd(f);
      child.kill();
      return fail(os_text(e));
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (pfds[k].revents == 0) continue;
      int i = which[k];
      ssize_t n = ::read(fds[i], block, sizeof block);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close_fd(fds[i]);
        continue;
      }
      sinks[i]->append(block, static_cast<size_t>(n));
      if (i == 1 && captured.err.size() > err_tail_limit) captured.err.erase(0, captured.err.size() - err_tail_limit);
    }
  }
  for (int& f : fds) close_fd(f);
  if (captured.timed_out) child.kill();
  auto status = child.wait();
  if (!status) return std::unexpected(std::move(status.error()));
  captured.status = *status;
  return captured;
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.signaled) return qv::fill("terminated by signal {}", status.signal);
  uint32_t code = static_cast<uint32_t>(status.code);
  if (code & 0x80000000u) return qv::fill("exit code: 0x{}", fmt::format("{:x}", code));
  return qv::fill("exit code: {}", status.code);
}

}  // namespace qv::process
