#pragma once
// The opaque JSON documents of projects and library items: value trees in memory, compact JSON
// text (object members in ascending byte order of their keys) in the database.
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"

namespace qv::library {

using Payload = json::Value;

// The compact text stored in a payload column.
Result<std::string> write_payload(const Payload& payload);
// Parses a stored payload text: exactly one JSON value, white space around it allowed.
Result<Payload> parse_payload(std::string_view text);

}  // namespace qv::library
