#pragma once
// Failures are values: an Error holds a chain of context messages, innermost cause first in
// storage, shown outermost first joined by ": ".
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds an outer message: Error("disk full").context("save receipt").text() == "save receipt: disk full".
  Error& context(std::string message) & {
    chain_.push_back(std::move(message));
    return *this;
  }
  Error&& context(std::string message) && {
    chain_.push_back(std::move(message));
    return std::move(*this);
  }

  // The whole chain, outermost first, joined by ": ".
  std::string text() const;
  // The outermost message alone (what the provider error filters look at).
  const std::string& outermost() const;
  // Messages outermost first.
  std::vector<std::string> messages() const { return {chain_.rbegin(), chain_.rend()}; }

 private:
  std::vector<std::string> chain_;  // innermost first
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace qv

// QV_TRY(var, expr, "context"): evaluates expr (a Result); on failure returns it with the context
// added; on success moves the value into a new variable `var`.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY(var, expr, ctx)                                                       \
  auto QV_CONCAT(qv_try_, __LINE__) = (expr);                                        \
  if (!QV_CONCAT(qv_try_, __LINE__))                                                 \
    return std::unexpected(std::move(QV_CONCAT(qv_try_, __LINE__).error()).context(ctx)); \
  auto var = std::move(*QV_CONCAT(qv_try_, __LINE__))
// QV_TRY_VOID(expr, "context") for a Result<void>.
#define QV_TRY_VOID(expr, ctx)                                                       \
  do {                                                                               \
    auto qv_try_void_ = (expr);                                                      \
    if (!qv_try_void_) return std::unexpected(std::move(qv_try_void_.error()).context(ctx)); \
  } while (0)
