#pragma once
// The few questions the render engine asks of FFprobe's JSON answers and of export metadata files,
// over the studio's JSON layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"

namespace qv::render::probe {

using Node = json::Value;

// The whole text as one JSON value; the reader's failure text (with its position) on error.
Result<json::Value> parse(std::string_view text);

const Node* member(const Node* object, std::string_view key);  // null unless object has key
bool is_array(const Node* node);
size_t array_size(const Node* node);
const Node* array_at(const Node* node, size_t i);
std::optional<std::string> as_string(const Node* node);  // only a JSON string
std::optional<uint64_t> as_unsigned(const Node* node);   // only a non-negative integer number

}  // namespace qv::render::probe
