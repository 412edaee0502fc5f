#pragma once
// An in-memory vault for tests: entries in a map, every call logged, and failures or a throwing
// call injectable per operation and account. Thread-safe.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/vault/vault.h"

namespace qv::vault {

class MemoryVault final : public Vault {
 public:
  enum class Op { read, store, remove };

  explicit MemoryVault(std::string service = "com.quorvane.studio.memory");

  std::string_view service() const override { return service_; }

  // The next `times` calls of `op` on `account` fail with `failure` (times < 0: every call). The
  // entry is left as it was.
  void fail(Op op, std::string account, Failure failure, int times = -1);
  // The next `times` calls of `op` on `account` throw, as a job that ends without a result.
  void throw_on(Op op, std::string account, int times = -1);
  void clear_injections();

  // Plants bytes as another tool may have left them (not checked for UTF-8).
  void set_raw(std::string account, std::string bytes);
  // The bytes held for `account`, if any.
  std::optional<std::string> raw(const std::string& account) const;
  size_t size() const;
  // Every call that reached the store, in order: "read provider:openai", "store ...", "remove ...".
  std::vector<std::string> calls() const;

 protected:
  Outcome<std::string> read_entry(std::string_view account) override;
  Outcome<void> store_entry(std::string_view account, std::string_view secret) override;
  Outcome<void> remove_entry(std::string_view account) override;

 private:
  struct Injection {
    Op op;
    std::string account;
    std::optional<Failure> failure;  // none: throw
    int times;
  };
  // Records the call and applies an injection; returns the failure to give, if any. Throws for a
  // throwing injection. Requires mutex_.
  std::optional<Failure> enter(Op op, std::string_view account);

  const std::string service_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<Injection> injections_;
  std::vector<std::string> calls_;
};

}  // namespace qv::vault
