#pragma once
// Child processes on POSIX: fork and exec without a shell, every argument one element, standard
// input always the null device, standard output and error each the null device or a pipe. A child
// never outlives the studio: the kernel sends it SIGKILL when the studio ends, however it ends
// (strictly, when the thread that started it ends: callers wait for their children).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/core/error.h"

namespace qv::process {

enum class Stream { null, pipe };

struct SpawnSpec {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // argv[1..], each passed unchanged
  Stream out = Stream::null;
  Stream err = Stream::null;
  bool own_process_group = false;  // lets kill() reach the child's own children too
  // SIGKILL from the kernel when the studio ends. Off only for a child that hands over to a
  // program of the creator's own (a URL opener may exec the browser itself).
  bool ends_with_studio = true;
};

// How a child ended.
struct ExitStatus {
  bool signaled = false;
  int code = 0;    // exit code when !signaled
  int signal = 0;  // terminating signal when signaled
  bool success() const { return !signaled && code == 0; }
};

// A started child. Owns its pipe ends until taken; the destructor closes them and, if the child
// was never waited for, waits for it so that no zombie is left.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd, bool group) : pid_(pid), out_(out_fd), err_(err_fd), group_(group) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The read ends of the pipes; -1 when there is none or it was taken already.
  int take_stdout();
  int take_stderr();
  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // The status when the child has ended, none while it runs; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Sends SIGKILL (to the whole group when the child leads its own).
  void kill();

 private:
  pid_t pid_;
  int out_;
  int err_;
  bool group_;
  bool reaped_ = false;
};

// Starts the child. The error is the operating system's text (e.g. "No such file or directory").
Result<Child> spawn(const SpawnSpec& spec);

// Drains `fd` (ownership taken, closed on every outcome) and returns the last `limit` bytes of the
// stream, reading through one 4 KiB block.
Result<std::string> read_pipe_tail(int fd, size_t limit);

// What a capture keeps of a child's output: never more than a fixed amount, whatever the child
// writes. The rest is read and dropped, so a child that floods its output never blocks on a full
// pipe and never grows the studio.
inline constexpr size_t kCaptureBytes = 65536;

struct CaptureOptions {
  // With a time limit the child runs in its own process group and is killed when the limit
  // passes; `timed_out` then tells so.
  std::optional<std::chrono::milliseconds> time_limit;
  size_t out_head_limit = kCaptureBytes;  // the first bytes of standard output that are kept
  size_t err_tail_limit = kCaptureBytes;  // the last bytes of standard error that are kept
  // When not empty: the child is killed as soon as its standard output can no longer begin with
  // this text (`stopped` then tells so); what it printed so far is the answer.
  std::string out_must_begin_with;
};

struct Captured {
  ExitStatus status;
  std::string out;  // at most out_head_limit bytes: the start of standard output
  std::string err;  // at most err_tail_limit bytes: the end of standard error
  bool timed_out = false;
  bool stopped = false;
};

Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             const CaptureOptions& options);
// The same with a time limit and a tail limit for standard error; standard output keeps its
// first kCaptureBytes.
Result<Captured> run_capture(const std::string& program, const std::vector<std::string>& args,
                             std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                             size_t err_tail_limit = kCaptureBytes);

// Children started since the studio started (the render benchmark reports it).
uint64_t children_started();

// "exit code: 1", "exit code: 0x80000003" for a code with the high bit set, "terminated by signal 9".
std::string exit_status_text(const ExitStatus& status);

}  // namespace qv::process
