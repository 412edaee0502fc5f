#pragma once
// The records the library store keeps and answers. Payloads are opaque JSON documents: stored as
// compact JSON text (object members in ascending byte order of their keys) and parsed back into
// value trees when loaded.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop-core/payload.h"

namespace qv::library {

struct ProjectInput {
  std::string id;
  std::string name;
  uint32_t schema_version = 0;
  Payload payload;
  std::string updated_at;
};

struct ProjectSummary {
  std::string id;
  std::string name;
  uint32_t schema_version = 0;
  std::string updated_at;
  bool operator==(const ProjectSummary&) const = default;
};

struct StoredProject {
  std::string id;
  std::string name;
  uint32_t schema_version = 0;
  Payload payload;
  std::string updated_at;
};

struct LibraryItemInput {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  Payload payload;
  std::string updated_at;
};

struct LibraryItemSummary {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  std::string updated_at;
  bool operator==(const LibraryItemSummary&) const = default;
};

struct StoredLibraryItem {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  Payload payload;
  std::string updated_at;
};

}  // namespace qv::library
