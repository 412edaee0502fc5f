/*
 * Parses FFprobe text once, then reads it through accessors that each accept a null node and
 * answer null, 0 or none when the node is absent or of the wrong kind, so lookups chain without
 * checks between them, as in as_string(member(array_at(member(root, "streams"), 0),
 * "codec_name")).
 */
#include "render-engine/probe_json.h"

#include "apps/desktop/json/json.h"

namespace qv::render::probe {

Result<json::Value> parse(std::string_view text) {
  auto value = json::read_from_json_text<json::Value>(text);
  if (!value) return fail(json::to_error(value.error()));
  return std::move(*value);
}

const Node* member(const Node* object, std::string_view key) { return object ? object->find(key) : nullptr; }
bool is_array(const Node* node) { return node && node->is_array(); }
size_t array_size(const Node* node) { return is_array(node) ? node->as_array().size() : 0; }
// array_size is 0 for a null or non-array node, so as_array is reached only on a real array.
const Node* array_at(const Node* node, size_t i) { return i < array_size(node) ? &node->as_array()[i] : nullptr; }
std::optional<std::string> as_string(const Node* node) {
  if (node && node->is_string()) return node->as_string();
  return std::nullopt;
}
std::optional<uint64_t> as_unsigned(const Node* node) {
  if (node && node->kind() == json::Value::Kind::unsigned_integer) return node->as_unsigned();
  return std::nullopt;
}

}  // namespace qv::render::probe
