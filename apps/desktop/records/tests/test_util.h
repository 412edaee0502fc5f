#pragma once
// Helpers shared by the record tests.
#include <stdexcept>
#include <string>
#include <string_view>

#include "apps/desktop/json/json.h"

namespace qv::testing_records {

// The whole-text read of T: "<ok>" on success, else the failure's text with its position.
template <class T>
std::string read_error(std::string_view text) {
  auto result = json::read_from_json_text<T>(text);
  if (result) return "<ok>";
  return result.error().text();
}

template <class T>
T read_ok(std::string_view text) {
  auto result = json::read_from_json_text<T>(text);
  if (!result) throw std::runtime_error("unexpected failure: " + result.error().text());
  return std::move(*result);
}

// An open file stand-in that records each piece it is handed; it can refuse the n-th write.
class PieceSink final : public json::ByteSink {
 public:
  explicit PieceSink(size_t refuse_at = 0) : refuse_at_(refuse_at) {}
  Result<void> write(std::string_view bytes) override {
    ++writes;
    if (refuse_at_ != 0 && writes == refuse_at_) return fail("No space left on device");
    text += bytes;
    return {};
  }
  std::string text;
  size_t writes = 0;

 private:
  size_t refuse_at_;
};

}  // namespace qv::testing_records
