#pragma once
// The few questions the render engine asks of FFprobe's JSON answers, over the studio's JSON layer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::render::probe {

class Node;  // a value inside a parsed document; owned by the document

// A parsed FFprobe answer.
class Document {
 public:
  static Result<Document> parse(std::string_view text);  // the reader's error text on failure
  Document(Document&&) noexcept;
  ~Document();
  const Node* root() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

const Node* member(const Node* object, std::string_view key);  // null unless object has key
bool is_array(const Node* node);
size_t array_size(const Node* node);
const Node* array_at(const Node* node, size_t i);
std::optional<std::string> as_string(const Node* node);   // only a JSON string
std::optional<uint64_t> as_unsigned(const Node* node);    // only a non-negative integer number

}  // namespace qv::render::probe
