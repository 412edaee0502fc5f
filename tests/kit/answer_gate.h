#pragma once
// A gate a fake holds an answer at until the test opens it: the fake calls pass() where it would
// answer (or in the middle of a body), which counts the arrival and waits while the gate is shut.
// Tests wait for arrivals through wait_for_arrivals, never for a time. Test support only.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qv::testkit {

class AnswerGate {
 public:
  explicit AnswerGate(bool shut = true) : shut_(shut) {}

  void pass() {
    std::unique_lock lock(mu_);
    ++arrivals_;
    cv_.notify_all();
    // A wide bound only keeps a broken test from holding the server for ever.
    cv_.wait_for(lock, std::chrono::minutes(2), [this] { return !shut_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    shut_ = false;
    cv_.notify_all();
  }
  uint64_t arrivals() const {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  // False when fewer than `n` arrived within `limit`.
  bool wait_for_arrivals(uint64_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrivals_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool shut_;
  uint64_t arrivals_ = 0;
};

}  // namespace qv::testkit
