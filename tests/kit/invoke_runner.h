#pragma once
// Runs qv-invoke as a child process with extra environment variables and gives back its one output
// line, for command-level tests against the fakes. Test support only.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace qv::testkit {

// The argument and environment lists of a child running `program args...`: this process's
// environment with the names in `env` replaced by its values. Both lists end with a null pointer and
// point into strings this object owns, so it stays in place while the child is started.
class ChildLists {
 public:
  ChildLists(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text_.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text_.push_back(name + "=" + value);
    for (auto& e : env_text_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    argv_text_.push_back(program);
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    for (auto& a : argv_text_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  ChildLists(const ChildLists&) = delete;
  ChildLists& operator=(const ChildLists&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> env_text_;
  std::vector<std::string> argv_text_;
  std::vector<char*> envp_;
  std::vector<char*> argv_;
};

// Standard output of `program args...` (the trailing line feed removed), or "EXIT <status>" when
// it did not exit with 0.
inline std::string run_qv_invoke(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  const ChildLists lists(program, args, env);

  int out[2];
  if (::pipe(out) != 0) return "EXIT pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, lists.argv(), lists.envp());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (rc != 0) return "EXIT spawn";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "EXIT " + std::to_string(status);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qv::testkit

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace qv::testkit {

// How a started qv-invoke meets a file that grows past `file_size_limit` bytes: the kernel ends it
// at once (as a kill -9 would, no clean-up runs) or refuses the write (as a full disk would).
struct InvokeLimits {
  std::optional<uint64_t> file_size_limit;
  bool killed_at_limit = true;
};

// qv-invoke started in the background; finish() gives its output line (as run_qv_invoke does),
// kill9() ends it as a crash would.
class InvokeChild {
 public:
  InvokeChild(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const InvokeLimits& limits = {}) {
    const ChildLists lists(program, args, env);
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (limits.file_size_limit) {
        const rlimit size{*limits.file_size_limit, *limits.file_size_limit};
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, limits.killed_at_limit ? SIG_DFL : SIG_IGN);
      }
      ::execve(program.c_str(), lists.argv(), lists.envp());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~InvokeChild() {
    if (pid_ > 0 && !reaped_) {
      kill9();
    }
    if (out_ >= 0) ::close(out_);
  }
  InvokeChild(const InvokeChild&) = delete;
  InvokeChild& operator=(const InvokeChild&) = delete;

  pid_t pid() const { return pid_; }
  void kill9() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
  // The output line, or "EXIT <status>" when it did not exit with 0 (a kill shows as its signal).
  std::string finish() {
    if (pid_ <= 0) return "EXIT spawn";
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    if (!reaped_) ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "EXIT " + std::to_string(status);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// The processes that /proc/locks shows waiting for an flock (its "->" lines).
inline std::set<pid_t> flock_waiters() {
  std::set<pid_t> out;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode;
    pid_t pid = 0;
    if (words >> number >> arrow >> kind >> advisory >> mode >> pid && arrow == "->" && kind == "FLOCK") out.insert(pid);
  }
  return out;
}

// Waits until one of `pids` waits for an flock; false after `limit` (looks once when it is 0).
inline bool wait_for_flock_waiter(const std::set<pid_t>& pids, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (pid_t p : flock_waiters())
      if (pids.contains(p)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qv::testkit
