/*
 * Converts payloads between value trees and stored JSON text through the json library, passing any
 * json failure on as an error.
 */
#include "desktop-core/payload.h"

#include "apps/desktop/json/json.h"

namespace qv::library {

Result<std::string> write_payload(const Payload& payload) { return json::to_json_text(payload); }

Result<Payload> parse_payload(std::string_view text) {
  auto value = json::read_from_json_text<json::Value>(text);
  if (!value) return fail(json::to_error(value.error()));
  return std::move(*value);
}

}  // namespace qv::library
