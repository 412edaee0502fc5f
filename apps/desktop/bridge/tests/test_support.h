#pragma once
// Helpers for the bridge tests: value trees from JSON text, and a page call whose answer can be
// awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/page_call.h"
#include "apps/desktop/json/json.h"

namespace qv::bridge::testing {

inline json::Value tree(std::string_view text) {
  auto parsed = json::read_from_json_text<json::Value>(text);
  if (!parsed) ADD_FAILURE() << "bad test JSON: " << parsed.error().text();
  return parsed ? std::move(*parsed) : json::Value();
}

struct Answer {
  AnswerKind kind = AnswerKind::rejection;
  std::string text;
  bool operator==(const Answer&) const = default;
};

inline Answer reply(std::string text) { return {AnswerKind::reply, std::move(text)}; }
inline Answer rejection(std::string text) { return {AnswerKind::rejection, std::move(text)}; }

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.kind == AnswerKind::reply ? "RESOLVE " : "REJECT ") << a.text;
}

// One page call and the future of its answer.
class Call {
 public:
  Call(std::string name, Payload payload, AppHandle app = AppHandle()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    future_ = promise->get_future();
    call_.name = std::move(name);
    call_.payload = std::move(payload);
    call_.app = std::move(app);
    call_.resolver = Resolver([promise, count = calls_](AnswerKind kind, std::string text) {
      ++*count;
      promise->set_value(Answer{kind, std::move(text)});
    });
  }
  Call(std::string name, const char* args_json, AppHandle app = AppHandle())
      : Call(std::move(name), Payload(tree(args_json)), std::move(app)) {}
  Call(std::string name, const std::string& args_json, AppHandle app = AppHandle())
      : Call(std::move(name), Payload(tree(args_json)), std::move(app)) {}

  PageCall& page_call() { return call_; }
  PageCall take() { return std::move(call_); }
  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Waits for the answer (bounded so that a lost answer fails the test instead of hanging it).
  std::optional<Answer> wait() {
    if (future_.wait_for(std::chrono::seconds(300)) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }
  int deliveries() const { return *calls_; }

 private:
  PageCall call_;
  std::future<Answer> future_;
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace qv::bridge::testing
