#pragma once
// The task runtime.
//
// Threads:
// - spawn(): every task (a command task, the set-up task, a cloud conductor, a voice segment task)
//   runs on a worker thread of an elastic set: an idle worker takes it, otherwise a new worker is
//   started, so a job that runs for hours never starves the others. Idle workers exit after 30 s.
// - run_blocking(): blocking work (vault access, rendering, hashing, the OAuth listener) runs on a
//   second elastic pool; the caller waits for the value. An exception inside becomes a join
//   failure (an Error), never a crash.
// Both pools are created on first use and live until the process ends.
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "apps/desktop/core/error.h"

namespace qv {

namespace detail {
void submit_task(std::function<void()> fn);
void submit_blocking(std::function<void()> fn);
std::string describe_exception(std::exception_ptr e);
}  // namespace detail

// Starts a task and drops its handle. An exception escaping the task is swallowed after
// `on_panic` (if given) has been called with its description.
void spawn(std::function<void()> task, std::function<void(const std::string&)> on_panic = {});

// Runs `fn` on the blocking pool and waits for it. Returns its value, or an Error whose text is
// the panic description ("blocking job panicked: {what}") when it threw.
template <typename F>
auto run_blocking(F fn) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  detail::submit_blocking([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (...) {
    return fail("blocking job panicked: " + detail::describe_exception(std::current_exception()));
  }
}

}  // namespace qv
