#include "apps/desktop/bridge/resolver.h"

namespace qv::bridge {

Resolver::Resolver() : state_(std::make_shared<State>()) {}

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool Resolver::answer(AnswerKind kind, std::string text) const {
  if (state_->answered.exchange(true, std::memory_order_acq_rel)) return false;
  if (state_->deliver) {
    // The deliver function runs once; release it afterwards so that what it holds (the shell's
    // reply handle) is freed with the answer, not with the last copy of the resolver.
    Deliver deliver = std::move(state_->deliver);
    state_->deliver = nullptr;
    deliver(kind, std::move(text));
  }
  return true;
}

}  // namespace qv::bridge
