#pragma once
// The story checkpoints in <app data>/story-responses, both named after the request fingerprint:
// "<fp>.json" names the provider's pending response, "<fp>.completed.json" keeps the completed
// response itself. Each file is written once, whole (temporary, fsync, rename that never
// replaces): an existing file always wins. Thread-safe; holds no open files between calls.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"
#include "apps/desktop/records/story_plan.h"

namespace qv::story {

// SHA-256 of the canonical body text, 64 lower-case hexadecimal digits.
std::string fingerprint_story_request(std::string_view body_text);
// ".story-checkpoint-{uuid}.tmp": the temporary of one checkpoint write, which holds an flock on
// it while it exists.
bool is_story_checkpoint_temporary(std::string_view name);

// The response's `id` when it is "resp_" followed by ASCII letters, digits, "-" and "_" (5 to 200
// bytes); else "did not report a response ID" or "reported an invalid response ID".
Result<std::string> check_response_id(const json::Value& response);

// None when the file does not exist; its JSON value; or an error ("Could not read story response
// checkpoint", "Story response checkpoint was invalid").
Result<std::optional<json::Value>> read_story_checkpoint(const std::filesystem::path& path);

// The pending checkpoint at `path` when it exists, belongs to `fingerprint` and names a valid id.
Result<std::optional<ResponseCheckpoint>> match_response_checkpoint(const std::filesystem::path& path,
                                                                     std::string_view fingerprint);

// Write-once: when `path` exists (or another writer publishes it first) the existing file is kept,
// the temporary removed, and the write succeeds.
Result<void> write_response_checkpoint(const std::filesystem::path& path, const ResponseCheckpoint& checkpoint);
// The response re-serialized compact with every object's keys in ascending byte order.
Result<void> write_completed_response(const std::filesystem::path& path, const json::Value& response);

// The last step of both writes: moves the whole, synced temporary to `path` unless that name is
// taken by then, in which case the existing file wins, the temporary is removed and it succeeds.
Result<void> publish_checkpoint_file(const std::filesystem::path& temp, const std::filesystem::path& path);

}  // namespace qv::story
