/*
 * Runs submitted functions on two separate ElasticPool instances, one for tasks and one for
 * blocking work. Each pool is a mutex-guarded queue served by detached threads. spawn wraps a task
 * so that its exceptions reach on_panic instead of the worker, and describe_exception turns a
 * caught exception into text.
 */
#include "apps/desktop/core/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv {
namespace detail {
namespace {

// A pool that grows when no worker is idle and shrinks when workers stay idle.
class ElasticPool {
 public:
  void submit(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    // An idle worker is woken to take the job; otherwise a new detached thread is started, so a
    // pool has no upper size.
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        // A worker exits after 30 s with nothing queued; the predicate re-checks the queue, so
        // spurious wake-ups and jobs taken by other workers are handled.
        const bool got = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
        --idle_;
        if (!got) return;
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while the job runs, so submitters and other workers are not held up.
      lock.unlock();
      fn();  // submitters wrap their work; nothing throws out of here
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

ElasticPool& task_pool() {
  // Never deleted, so detached workers still running during static destruction still find their
  // pool.
  static auto* pool = new ElasticPool();  // lives until the process ends; workers are detached
  return *pool;
}

ElasticPool& blocking_pool() {
  static auto* pool = new ElasticPool();
  return *pool;
}

}  // namespace

void submit_task(std::function<void()> fn) { task_pool().submit(std::move(fn)); }
void submit_blocking(std::function<void()> fn) { blocking_pool().submit(std::move(fn)); }

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    // A standard exception gives its what() text; anything else thrown gets a fixed text.
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

void spawn(std::function<void()> task, std::function<void(const std::string&)> on_panic) {
  detail::submit_task([task = std::move(task), on_panic = std::move(on_panic)]() mutable {
    try {
      task();
    } catch (...) {
      if (on_panic) {
        try {
          // An exception from on_panic itself is dropped, so nothing leaves the worker.
          on_panic(detail::describe_exception(std::current_exception()));
        } catch (...) {
        }
      }
    }
  });
}

}  // namespace qv
