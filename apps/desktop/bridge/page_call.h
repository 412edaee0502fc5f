#pragma once
// One call of a page to a native command, as the window shell hands it to the dispatcher.
#include <string>
#include <variant>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/json_adapter.h"
#include "apps/desktop/bridge/resolver.h"

namespace qv::bridge {

// A payload that arrived as raw bytes instead of JSON. Any page parameter read from it fails.
struct RawBytes {
  std::string bytes;
};

// The page's arguments: normally one JSON object keyed by argument name, already parsed into a value
// tree (objects keep their keys once, in ascending byte order); or raw bytes.
using Payload = std::variant<json::Value, RawBytes>;

struct PageCall {
  std::string name;   // the command name exactly as the page sent it
  Payload payload;    // the arguments
  AppHandle app;      // the application handle of the calling window
  Resolver resolver;  // answered exactly once by whoever owns the call
};

}  // namespace qv::bridge
