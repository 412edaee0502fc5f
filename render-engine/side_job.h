#pragma once
// Work that runs beside the calling thread: read-only steps of one render job (version tests,
// probes, decode checks, hashing) that do not depend on each other run at the same time, and
// their answers are taken in the order the job would have made them one after another.
#include <optional>
#include <thread>
#include <utility>

namespace qv::render {

template <typename T>
class SideJob {
 public:
  // Starts `work` on its own thread; when no thread can be started it runs here and now.
  template <typename F>
  explicit SideJob(F work) {
    try {
      thread_ = std::thread([this, work]() mutable { value_.emplace(work()); });
    } catch (...) {
      value_.emplace(work());
    }
  }
  // A job whose answer is not wanted is still waited for: nothing it started outlives the job.
  ~SideJob() {
    if (thread_.joinable()) thread_.join();
  }
  SideJob(const SideJob&) = delete;
  SideJob& operator=(const SideJob&) = delete;

  T& get() {
    if (thread_.joinable()) thread_.join();
    return *value_;
  }

 private:
  std::optional<T> value_;
  std::thread thread_;
};

}  // namespace qv::render
