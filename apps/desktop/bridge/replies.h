/*
 * Declares the reply records that page commands send back, most of them plain structs paired with
 * a constexpr json_record descriptor. The descriptor ties each member to its camelCase key, marks
 * the key required or optional, and sets how a reader treats keys it does not list. The to_json
 * functions turn a finished record into the reply text. RunpodJobReply instead holds a
 * RecordWriter closure that produces the whole object when it is run. The list writers join
 * element objects, text_reply_json quotes a bare string, and kNullReply stands for a command with
 * nothing to return. YouTubeUploadResult also travels the other way: its written form is the
 * receipt file, which deserialize_youtube_upload_result reads back.
 */
#pragma once
// The reply records of the page commands. Each X::to_json consumes the value and writes one
// compact JSON object, keys in the order declared here; an absent value is written as null except
// `retimingMessage` of RenderResult, which is then left out. Writing fails only for a path that is
// not valid UTF-8 ("path contains invalid UTF-8 characters"); the dispatcher then rejects the call
// with "JSON error: {}".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/bridge/json_adapter.h"
#include "apps/desktop/records/cloud_job.h"
#include "apps/desktop/records/story_plan.h"
#include "apps/desktop/core/error.h"

namespace qv::bridge {

// Appends a record's compact JSON to `out`, or fails with the writer's message (a path that is not
// valid UTF-8). The bridge calls it once, when the reply is written.
using RecordWriter = std::function<Result<void>(std::string& out)>;

// ---- Render, story and media ----

struct RenderResult {
  // output_path and metadata_path are the only members whose writing can fail, so a RenderResult
  // reply fails only when one of them is not valid UTF-8.
  std::filesystem::path output_path;
  std::filesystem::path metadata_path;
  // bytes_written is 64-bit, so sizes above 4294967295 bytes are written exactly; the pixel,
  // frame-rate and second counts below are 32-bit.
  uint64_t bytes_written = 0;
  std::string preset_name;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  std::string video_range_policy;
  uint32_t duration_seconds = 0;
  uint32_t original_duration_seconds = 0;
  std::vector<uint32_t> scene_durations_seconds;
  uint64_t scene_count = 0;
  // cached and retimed are independent stored flags; nothing here requires retiming_message to be
  // set when retimed is true, or to be absent when it is false.
  bool cached = false;
  bool retimed = false;
  std::optional<std::string> retiming_message;  // left out when absent
  // Because the record is taken by value, a caller that no longer needs it should pass it with
  // std::move; otherwise the vector and strings are copied.
  static Result<std::string> to_json(RenderResult value);
  // Defaulted equality compares all fifteen members, retiming_message included, so two results
  // that differ only in that optional compare unequal.
  bool operator==(const RenderResult&) const = default;
  // The struct and this list name the members in the same order, which is the order the keys are
  // written in; keep the two in step when adding a member.
  static constexpr auto json_record() {
    using R = RenderResult;
    namespace j = qv::json;
    // Each wire key is spelled out by hand as the camelCase of its member, for example
    // original_duration_seconds becomes originalDurationSeconds. Renaming a member therefore
    // leaves the key unchanged, but renaming a key changes what the page reads.
    // UnknownKeys::refuse is used here, whereas YouTubeUploadResult is the only record in this
    // file that chooses skip.
    return j::record<R>("RenderResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("metadataPath", &R::metadata_path),
                        j::required("bytesWritten", &R::bytes_written),
                        j::required("presetName", &R::preset_name),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("fps", &R::fps),
                        j::required("videoRangePolicy", &R::video_range_policy),
                        j::required("durationSeconds", &R::duration_seconds),
                        j::required("originalDurationSeconds", &R::original_duration_seconds),
                        j::required("sceneDurationsSeconds", &R::scene_durations_seconds),
                        j::required("sceneCount", &R::scene_count),
                        j::required("cached", &R::cached),
                        j::required("retimed", &R::retimed),
                        j::optional("retimingMessage", &R::retiming_message).omitted_when_none());
  }
};

// Uses a subset of RenderResult's keys with the same spellings; output_path is its only member
// whose writing can fail.
struct RenderValidationResult {
  std::filesystem::path output_path;
  uint64_t bytes_written = 0;
  std::string preset_name;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  static Result<std::string> to_json(RenderValidationResult value);
  bool operator==(const RenderValidationResult&) const = default;
  static constexpr auto json_record() {
    using R = RenderValidationResult;
    namespace j = qv::json;
    return j::record<R>("RenderValidationResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("bytesWritten", &R::bytes_written),
                        j::required("presetName", &R::preset_name),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("fps", &R::fps));
  }
};

// Has two path members, output_path and source_path, so if either is not valid UTF-8 the whole
// reply fails.
struct ThumbnailResult {
  std::filesystem::path output_path;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t bytes_written = 0;
  bool cached = false;
  std::filesystem::path source_path;
  static Result<std::string> to_json(ThumbnailResult value);
  bool operator==(const ThumbnailResult&) const = default;
  static constexpr auto json_record() {
    using R = ThumbnailResult;
    namespace j = qv::json;
    return j::record<R>("ThumbnailResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("bytesWritten", &R::bytes_written),
                        j::required("cached", &R::cached),
                        j::required("sourcePath", &R::source_path));
  }
};

// The plan nests as an object under "plan", ahead of the provider fields. The token counts are
// 64-bit while actualCostCents is 32-bit, which caps it at 4294967295 cents.
struct StoryPlanResult {
  StoryPlan plan;  // the records layer's plan, written with its keys in declaration order
  std::string provider;
  std::string model;
  std::string request_id;
  std::string generated_at;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<uint32_t> actual_cost_cents;
  static Result<std::string> to_json(StoryPlanResult value);
  bool operator==(const StoryPlanResult&) const = default;
  static constexpr auto json_record() {
    using R = StoryPlanResult;
    namespace j = qv::json;
    return j::record<R>("StoryPlanResult", j::UnknownKeys::refuse,
                        j::required("plan", &R::plan),
                        j::required("provider", &R::provider),
                        j::required("model", &R::model),
                        j::required("requestId", &R::request_id),
                        j::required("generatedAt", &R::generated_at),
                        j::optional("inputTokens", &R::input_tokens),
                        j::optional("outputTokens", &R::output_tokens),
                        j::optional("actualCostCents", &R::actual_cost_cents));
  }
};

// Holds no path member, and since only paths can make writing fail, its to_json returns nothing
// instead of a Result.
struct ImageProvenance {
  std::string provider;
  std::string model;
  std::string request_id;
  std::string execution_mode;
  std::string generated_at;
  std::string prompt;
  std::optional<std::string> negative_prompt;
  // size, quality and output_format are plain strings rather than enums, so the writer passes
  // through whatever text they hold.
  std::string size;
  std::string quality;
  std::string output_format;
  bool transparent_background = false;
  // authorized_maximum_cents is always written as a number, 0 included, while actual_cost_cents
  // beside it is written as null when unset.
  uint32_t authorized_maximum_cents = 0;
  std::optional<uint32_t> actual_cost_cents;
  // Appends the nested object to a reply being written; cannot fail.
  static void to_json(const ImageProvenance& value, std::string& out);
  bool operator==(const ImageProvenance&) const = default;
  static constexpr auto json_record() {
    using R = ImageProvenance;
    namespace j = qv::json;
    return j::record<R>("ImageProvenance", j::UnknownKeys::refuse,
                        j::required("provider", &R::provider),
                        j::required("model", &R::model),
                        j::required("requestId", &R::request_id),
                        j::required("executionMode", &R::execution_mode),
                        j::required("generatedAt", &R::generated_at),
                        j::required("prompt", &R::prompt),
                        j::optional("negativePrompt", &R::negative_prompt),
                        j::required("size", &R::size),
                        j::required("quality", &R::quality),
                        j::required("outputFormat", &R::output_format),
                        j::required("transparentBackground", &R::transparent_background),
                        j::required("authorizedMaximumCents", &R::authorized_maximum_cents),
                        j::optional("actualCostCents", &R::actual_cost_cents));
  }
};

// Nests an ImageProvenance under "provenance". Because the nested writer cannot fail, output_path
// is the only member that can fail this reply.
struct GeneratedImageResult {
  std::filesystem::path output_path;
  // Written as an ordinary JSON string however long it is; it is not a path, so it cannot fail the
  // reply.
  std::string preview_data_url;
  uint64_t bytes_written = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string mime_type;
  ImageProvenance provenance;
  static Result<std::string> to_json(GeneratedImageResult value);
  bool operator==(const GeneratedImageResult&) const = default;
  static constexpr auto json_record() {
    using R = GeneratedImageResult;
    namespace j = qv::json;
    return j::record<R>("GeneratedImageResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("previewDataUrl", &R::preview_data_url),
                        j::required("bytesWritten", &R::bytes_written),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("mimeType", &R::mime_type),
                        j::required("provenance", &R::provenance));
  }
};

// segment_count and cached_segments are both stored 64-bit counts; nothing here checks that
// cached_segments does not exceed segment_count.
struct VoiceGenerationResult {
  std::filesystem::path output_path;
  std::string model;
  std::string voice_profile;
  uint64_t segment_count = 0;
  uint64_t cached_segments = 0;
  std::optional<uint32_t> actual_cost_cents;
  static Result<std::string> to_json(VoiceGenerationResult value);
  bool operator==(const VoiceGenerationResult&) const = default;
  static constexpr auto json_record() {
    using R = VoiceGenerationResult;
    namespace j = qv::json;
    return j::record<R>("VoiceGenerationResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("model", &R::model),
                        j::required("voiceProfile", &R::voice_profile),
                        j::required("segmentCount", &R::segment_count),
                        j::required("cachedSegments", &R::cached_segments),
                        j::optional("actualCostCents", &R::actual_cost_cents));
  }
};

// Unlike the cost fields of StoryPlanResult, ImageProvenance and VoiceGenerationResult,
// actual_cost_cents here is not optional: it is always written as a number, 0 when the caller left
// it unset.
struct RunwareImageResult {
  std::filesystem::path output_path;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string provider;
  std::string model;
  std::string request_id;
  uint32_t actual_cost_cents = 0;
  // budget_exceeded is a stored flag; this record does not compute it from actual_cost_cents.
  bool budget_exceeded = false;
  bool cached = false;
  static Result<std::string> to_json(RunwareImageResult value);
  bool operator==(const RunwareImageResult&) const = default;
  static constexpr auto json_record() {
    using R = RunwareImageResult;
    namespace j = qv::json;
    return j::record<R>("RunwareImageResult", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("provider", &R::provider),
                        j::required("model", &R::model),
                        j::required("requestId", &R::request_id),
                        j::required("actualCostCents", &R::actual_cost_cents),
                        j::required("budgetExceeded", &R::budget_exceeded),
                        j::required("cached", &R::cached));
  }
};

// ---- Credentials ----

struct CredentialStatus {
  // Carries only a bool, so the reply reports whether a credential is configured and never its
  // value, under the single key configured.
  bool configured = false;
  static Result<std::string> to_json(CredentialStatus value);
  bool operator==(const CredentialStatus&) const = default;
  static constexpr auto json_record() {
    using R = CredentialStatus;
    namespace j = qv::json;
    return j::record<R>("CredentialStatus", j::UnknownKeys::refuse,
                        j::required("configured", &R::configured));
  }
};

// Has the same shape as CredentialStatus but uses the key apiKeyConfigured, so the page reads a
// different key for this status.
struct RunpodCredentialStatus {
  bool api_key_configured = false;
  static Result<std::string> to_json(RunpodCredentialStatus value);
  bool operator==(const RunpodCredentialStatus&) const = default;
  static constexpr auto json_record() {
    using R = RunpodCredentialStatus;
    namespace j = qv::json;
    return j::record<R>("RunpodCredentialStatus", j::UnknownKeys::refuse,
                        j::required("apiKeyConfigured", &R::api_key_configured));
  }
};

// ---- Cloud render ----

struct RunpodPreflightResult {
  // balance_usd is the only floating-point member in this file; estimated_maximum_cents is a whole
  // number of cents, so 1.25 dollars travels as 125.
  bool ready = false;
  std::optional<double> balance_usd;  // null when unknown or not finite
  uint32_t estimated_maximum_cents = 0;
  std::string source_fingerprint;
  // job_id and source_fingerprint are required strings, written even when empty.
  std::string job_id;
  std::string message;
  // gpu_ladder is written as an array of strings in vector order.
  std::vector<std::string> gpu_ladder;
  bool safe_to_fallback = false;
  bool retimed = false;
  std::optional<std::string> retiming_message;  // null when absent
  static Result<std::string> to_json(RunpodPreflightResult value);
  bool operator==(const RunpodPreflightResult&) const = default;
  static constexpr auto json_record() {
    using R = RunpodPreflightResult;
    namespace j = qv::json;
    return j::record<R>("RunpodPreflightResult", j::UnknownKeys::refuse,
                        j::required("ready", &R::ready),
                        j::optional("balanceUsd", &R::balance_usd),
                        j::required("estimatedMaximumCents", &R::estimated_maximum_cents),
                        j::required("sourceFingerprint", &R::source_fingerprint),
                        j::required("jobId", &R::job_id),
                        j::required("message", &R::message),
                        j::required("gpuLadder", &R::gpu_ladder),
                        j::required("safeToFallback", &R::safe_to_fallback),
                        j::required("retimed", &R::retimed),
                        j::optional("retimingMessage", &R::retiming_message));
  }
};

// One RunpodJob reply: the records layer's job, written by write_runpod_job_buffer (its 21 keys,
// every absent value null; an output path that is not valid UTF-8 fails the reply). A body may
// return a RunpodJob where a RunpodJobReply is expected.
struct RunpodJobReply {
  // Holds the whole reply as a writer rather than as fields, which is why this type has no
  // json_record and no operator==.
  RecordWriter write;
  // A default-constructed reply holds an empty std::function as its writer.
  RunpodJobReply() = default;
  RunpodJobReply(RunpodJob job);  // NOLINT: implicit on purpose
  // Marked explicit so that only a deliberately wrapped RecordWriter becomes a reply and a bare
  // lambda is never converted by accident.
  explicit RunpodJobReply(RecordWriter writer) : write(std::move(writer)) {}
  static Result<std::string> to_json(RunpodJobReply value);
};

// ---- YouTube ----

struct YouTubeUploadPreflight {
  // None of its members is a path, so by the writing rule above this reply cannot fail.
  std::string channel_id;
  std::string channel_title;
  std::string privacy;
  uint64_t video_bytes = 0;
  bool thumbnail_ready = false;
  bool existing_receipt = false;
  static Result<std::string> to_json(YouTubeUploadPreflight value);
  bool operator==(const YouTubeUploadPreflight&) const = default;
  static constexpr auto json_record() {
    using R = YouTubeUploadPreflight;
    namespace j = qv::json;
    return j::record<R>("YouTubeUploadPreflight", j::UnknownKeys::refuse,
                        j::required("channelId", &R::channel_id),
                        j::required("channelTitle", &R::channel_title),
                        j::required("privacy", &R::privacy),
                        j::required("videoBytes", &R::video_bytes),
                        j::required("thumbnailReady", &R::thumbnail_ready),
                        j::required("existingReceipt", &R::existing_receipt));
  }
};

// The two flags and the two optional channel fields are not checked against one another, so an
// authorized status may carry either, both or neither channel field.
struct YouTubeAuthorizationStatus {
  bool client_configured = false;
  bool authorized = false;
  std::optional<std::string> channel_id;
  std::optional<std::string> channel_title;
  static Result<std::string> to_json(YouTubeAuthorizationStatus value);
  bool operator==(const YouTubeAuthorizationStatus&) const = default;
  static constexpr auto json_record() {
    using R = YouTubeAuthorizationStatus;
    namespace j = qv::json;
    return j::record<R>("YouTubeAuthorizationStatus", j::UnknownKeys::refuse,
                        j::required("clientConfigured", &R::client_configured),
                        j::required("authorized", &R::authorized),
                        j::optional("channelId", &R::channel_id),
                        j::optional("channelTitle", &R::channel_title));
  }
};

// The non-optional counterpart of the channel fields above: both are always written as strings.
struct YouTubeChannelIdentity {
  std::string channel_id;
  std::string channel_title;
  static Result<std::string> to_json(YouTubeChannelIdentity value);
  bool operator==(const YouTubeChannelIdentity&) const = default;
  static constexpr auto json_record() {
    using R = YouTubeChannelIdentity;
    namespace j = qv::json;
    return j::record<R>("YouTubeChannelIdentity", j::UnknownKeys::refuse,
                        j::required("channelId", &R::channel_id),
                        j::required("channelTitle", &R::channel_title));
  }
};

// The reply of upload_youtube_video and, byte for byte, the content of its upload receipt file.
struct YouTubeUploadResult {
  std::string video_id;
  std::string youtube_url;
  std::string privacy;
  uint64_t bytes_uploaded = 0;
  bool thumbnail_uploaded = false;
  bool cached = false;
  static Result<std::string> to_json(YouTubeUploadResult value);
  static constexpr auto json_record() {
    using R = YouTubeUploadResult;
    namespace j = qv::json;
    // Because this object is also the receipt file, renaming a key or adding a required one makes
    // receipts already on disk fail to read with a missing field. UnknownKeys::skip means that
    // keys a reader does not know are ignored rather than refused.
    return j::record<R>("YouTubeUploadResult", j::UnknownKeys::skip,
                        j::required("videoId", &R::video_id),
                        j::required("youtubeUrl", &R::youtube_url),
                        j::required("privacy", &R::privacy),
                        j::required("bytesUploaded", &R::bytes_uploaded),
                        j::required("thumbnailUploaded", &R::thumbnail_uploaded),
                        j::required("cached", &R::cached));
  }
  // Defaulted equality over all six members lets a receipt that is read back be compared with the
  // reply that wrote it.
  bool operator==(const YouTubeUploadResult&) const = default;
};

// Reads a receipt's bytes: object or array form, unknown keys skipped, repeated keys refused, all six
// keys required, only white space after the value. The error text carries " at line {} column {}".
Result<YouTubeUploadResult> deserialize_youtube_upload_result(std::string_view bytes);

// ---- Library ----

struct ProjectSummary {
  // The listing form of a project: it uses the same id, name, schemaVersion and updatedAt keys as
  // StoredProject but has no payload.
  std::string id;
  std::string name;
  uint32_t schema_version = 0;
  std::string updated_at;
  static Result<std::string> to_json(ProjectSummary value);
  bool operator==(const ProjectSummary&) const = default;
  static constexpr auto json_record() {
    using R = ProjectSummary;
    namespace j = qv::json;
    return j::record<R>("ProjectSummary", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("updatedAt", &R::updated_at));
  }
};

// The listing form of a library item: StoredLibraryItem's keys without payload, in the same
// relative order.
struct LibraryItemSummary {
  std::string id;
  std::string kind;
  // An empty-string parent is present and is written as "", which is distinct from an absent
  // parent, written as null.
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  std::string updated_at;
  static Result<std::string> to_json(LibraryItemSummary value);
  bool operator==(const LibraryItemSummary&) const = default;
  static constexpr auto json_record() {
    using R = LibraryItemSummary;
    namespace j = qv::json;
    return j::record<R>("LibraryItemSummary", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("kind", &R::kind),
                        j::optional("parentId", &R::parent_id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("updatedAt", &R::updated_at));
  }
};

// Equality compares payload as a JSON value, and payload is written with sorted keys, so two equal
// payloads write the same bytes whatever order their keys arrived in.
struct StoredProject {
  std::string id;
  std::string name;
  uint32_t schema_version = 0;
  json::Value payload;  // written with every object's keys in ascending byte order
  std::string updated_at;
  static Result<std::string> to_json(StoredProject value);
  bool operator==(const StoredProject&) const = default;
  static constexpr auto json_record() {
    using R = StoredProject;
    namespace j = qv::json;
    return j::record<R>("StoredProject", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("payload", &R::payload),
                        j::required("updatedAt", &R::updated_at));
  }
};

// Has StoredProject's keys plus kind and parentId, with the shared keys in the same relative
// order.
struct StoredLibraryItem {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  // Uses the same json::Value type as StoredProject::payload, so it may hold any JSON value, null
  // included.
  json::Value payload;
  std::string updated_at;
  static Result<std::string> to_json(StoredLibraryItem value);
  bool operator==(const StoredLibraryItem&) const = default;
  static constexpr auto json_record() {
    using R = StoredLibraryItem;
    namespace j = qv::json;
    return j::record<R>("StoredLibraryItem", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("kind", &R::kind),
                        j::optional("parentId", &R::parent_id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("payload", &R::payload),
                        j::required("updatedAt", &R::updated_at));
  }
};

// The list replies: "[", the elements by their writer separated by ",", "]".
Result<std::string> to_json(std::vector<ProjectSummary> list);
// An empty vector writes [], and two elements write [A,B], where A and B are each element's own
// object.
Result<std::string> to_json(std::vector<LibraryItemSummary> list);
// Each element's RecordWriter is run in vector order to produce its object in the array.
Result<std::string> to_json(std::vector<RunpodJobReply> list);

// A text reply is one JSON string (text that is not valid UTF-8 fails like a path); a reply of
// nothing is null.
Result<std::string> text_reply_json(std::string_view text);
// The literal JSON null, used to resolve a call with no value; since no writing step is involved,
// it cannot fail.
inline constexpr std::string_view kNullReply = "null";

}  // namespace qv::bridge
