#pragma once
// The answer channel of one page call. Answered at most once: the first resolve() or reject()
// is delivered, later ones are ignored and return false. Copies share the same call; any copy may
// answer from any thread (the window shell marshals the delivery to its own main thread).
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace qv::bridge {

enum class AnswerKind {
  reply,      // text: one compact JSON value, the reply
  rejection,  // text: the error text; the page receives it as a JSON string
};

class Resolver {
 public:
  using Deliver = std::function<void(AnswerKind kind, std::string text)>;

  // A resolver whose answers go nowhere (a call that nobody listens to).
  Resolver();
  explicit Resolver(Deliver deliver);

  bool resolve(std::string json_text) const { return answer(AnswerKind::reply, std::move(json_text)); }
  bool reject(std::string text) const { return answer(AnswerKind::rejection, std::move(text)); }
  bool answer(AnswerKind kind, std::string text) const;
  bool answered() const { return state_->answered.load(std::memory_order_acquire); }

 private:
  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::bridge
