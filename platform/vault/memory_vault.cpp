/*
 * Implements the test vault in memory. Each operation takes the mutex, logs the call and consults
 * the injections through enter, and only then touches the map, so an injected failure or throw
 * leaves the entry as it was. Injections are matched in the order they were added; counted ones
 * run out, while negative counts never do.
 */
#include "platform/vault/memory_vault.h"

#include <stdexcept>

namespace qv::vault {
namespace {
// "?" only for a value outside the enum.
const char* op_name(MemoryVault::Op op) {
  switch (op) {
    case MemoryVault::Op::read: return "read";
    case MemoryVault::Op::store: return "store";
    case MemoryVault::Op::remove: return "remove";
  }
  return "?";
}
}  // namespace

MemoryVault::MemoryVault(std::string service) : service_(std::move(service)) {}

void MemoryVault::fail(Op op, std::string account, Failure failure, int times) {
  std::lock_guard lock(mutex_);
  // Appended, so an earlier injection for the same op and account takes precedence until it runs
  // out.
  injections_.push_back({op, std::move(account), std::move(failure), times});
}

void MemoryVault::throw_on(Op op, std::string account, int times) {
  std::lock_guard lock(mutex_);
  injections_.push_back({op, std::move(account), std::nullopt, times});
}

void MemoryVault::clear_injections() {
  std::lock_guard lock(mutex_);
  injections_.clear();
}

void MemoryVault::set_raw(std::string account, std::string bytes) {
  std::lock_guard lock(mutex_);
  entries_[std::move(account)] = std::move(bytes);
}

std::optional<std::string> MemoryVault::raw(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

size_t MemoryVault::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::string> MemoryVault::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<Failure> MemoryVault::enter(Op op, std::string_view account) {
  // Logged before the injections, so a failing or throwing call still appears in calls().
  calls_.push_back(std::string(op_name(op)) + " " + std::string(account));
  for (auto it = injections_.begin(); it != injections_.end(); ++it) {
    // The first live match wins; one whose count reached 0 is skipped, letting a later injection
    // apply.
    if (it->op != op || it->account != account || it->times == 0) continue;
    if (it->times > 0) --it->times;
    // The count drops before the throw, so a counted throw is used up even though the call never
    // returns.
    if (!it->failure) throw std::runtime_error("injected vault panic");
    return it->failure;
  }
  return std::nullopt;
}

Outcome<std::string> MemoryVault::read_entry(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(Op::read, account)) return std::unexpected(*failure);
  // std::less<> lets find take the string_view without building a string.
  auto it = entries_.find(account);
  // A missing account is reported as no_entry(), not as an empty secret.
  if (it == entries_.end()) return std::unexpected(no_entry());
  return it->second;
}

Outcome<void> MemoryVault::store_entry(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(Op::store, account)) return std::unexpected(*failure);
  // Overwrites any existing entry for the account.
  entries_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

Outcome<void> MemoryVault::remove_entry(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto failure = enter(Op::remove, account)) return std::unexpected(*failure);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::unexpected(no_entry());
  entries_.erase(it);
  return {};
}

}  // namespace qv::vault
