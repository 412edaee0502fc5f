/*
 * Declares the argument record of each page command, each with a constexpr json_record() table.
 * The table names each JSON key, the member it fills, and whether the key is required, defaulted
 * or optional; it also says whether unknown keys are refused or skipped. The generic reader behind
 * from_json walks these tables; the array form takes values in declaration order, which here
 * matches the order of the table entries. A defaulted member keeps its initializer or the given
 * default when its key is absent. Records nest: the render requests hold RenderSceneInput and
 * ProjectExportMetadata, and StartRequest holds the shared RunpodRenderRequest.
 */
#pragma once
// The argument records of the page commands. Each is read from the value tree that the page sent
// under the argument's key by X::from_json, which checks JSON form only (shape, JSON types, integer
// width); every limit on the values belongs to the command's body. A reader returns the whole
// record or one failure text, which the dispatcher puts into "invalid args `{}` for command `{}`: {}".
//
// Object form: keys matched exactly, visited in ascending byte order; unknown keys refused except
// by StartRequest and YouTubeUploadRequest. Array form: the values in declaration order.
// read_argument<X>(value) reads any of them, the records layer's RunpodRenderRequest included.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/bridge/json_adapter.h"
#include "apps/desktop/records/cloud_request.h"

namespace qv::bridge {

// ---- Project and library ----

struct ProjectInput {
  // Taken as sent; an empty id is not refused at this layer.
  std::string id;
  std::string name;
  // Read as an unsigned 32-bit integer, so a negative value or one above 4294967295 fails the form
  // check instead of wrapping; which versions are allowed is the body's decision.
  uint32_t schema_version = 0;
  json::Value payload;  // any JSON value, JSON null included
  // Any string; no timestamp format is checked at this layer.
  std::string updated_at;
  static ArgResult<ProjectInput> from_json(const json::Value& value);
  // Defaulted member-wise equality, payload tree included; every record here declares the same, so
  // a read record can be compared whole with an expected one.
  bool operator==(const ProjectInput&) const = default;
  static constexpr auto json_record() {
    using R = ProjectInput;
    namespace j = qv::json;
    // All five keys are required and refuse is set, so an object fails if it lacks any of them or
    // carries a sixth.
    return j::record<R>("ProjectInput", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("payload", &R::payload),
                        j::required("updatedAt", &R::updated_at));
  }
};

struct LibraryItemInput {
  std::string id;
  std::string kind;
  // Defaulted without a given value, so an absent parentId leaves the optional empty rather than
  // failing the read.
  std::optional<std::string> parent_id;
  std::string name;
  uint32_t schema_version = 0;
  json::Value payload;
  std::string updated_at;
  static ArgResult<LibraryItemInput> from_json(const json::Value& value);
  bool operator==(const LibraryItemInput&) const = default;
  static constexpr auto json_record() {
    using R = LibraryItemInput;
    namespace j = qv::json;
    // Same keys as ProjectInput plus kind and parentId; only parentId may be left out.
    return j::record<R>("LibraryItemInput", j::UnknownKeys::refuse,
                        j::required("id", &R::id),
                        j::required("kind", &R::kind),
                        j::defaulted("parentId", &R::parent_id),
                        j::required("name", &R::name),
                        j::required("schemaVersion", &R::schema_version),
                        j::required("payload", &R::payload),
                        j::required("updatedAt", &R::updated_at));
  }
};

// ---- Local render ----

struct RenderSceneInput {
  // Taken as sent; whether the file exists or can be read is checked by the body, not here.
  std::filesystem::path source_path;
  // Unsigned 32-bit seconds; zero is valid form, and any minimum is for the body.
  uint32_t duration_seconds = 0;
  // Defaulted to push_in, the same as the initializer, so a scene sent with only sourcePath and
  // durationSeconds reads as a push-in.
  CameraMotion motion = CameraMotion::push_in;
  static ArgResult<RenderSceneInput> from_json(const json::Value& value);
  bool operator==(const RenderSceneInput&) const = default;
  static constexpr auto json_record() {
    using R = RenderSceneInput;
    namespace j = qv::json;
    return j::record<R>("RenderSceneInput", j::UnknownKeys::refuse,
                        j::required("sourcePath", &R::source_path),
                        j::required("durationSeconds", &R::duration_seconds),
                        j::defaulted("motion", &R::motion, CameraMotion::push_in));
  }
};

struct ProjectExportMetadata {
  std::string project_id;
  std::string project_title;
  std::string description;  // "" when absent; null refused
  static ArgResult<ProjectExportMetadata> from_json(const json::Value& value);
  bool operator==(const ProjectExportMetadata&) const = default;
  static constexpr auto json_record() {
    using R = ProjectExportMetadata;
    namespace j = qv::json;
    return j::record<R>("ProjectExportMetadata", j::UnknownKeys::refuse,
                        j::required("projectId", &R::project_id),
                        j::required("projectTitle", &R::project_title),
                        j::defaulted("description", &R::description));
  }
};

struct RenderExportRequest {
  // An empty array passes the form check; any minimum scene count is the body's to enforce.
  std::vector<RenderSceneInput> scenes;
  std::optional<std::filesystem::path> audio_path;
  std::filesystem::path output_path;
  // Value-initialized only so the record can be built before reading; preset is required, so a
  // successfully read record always holds the sent value.
  RenderPresetId preset{};
  // Required nested object; within it only description may be left out.
  ProjectExportMetadata project;
  // Absent leaves the optional empty; audioPath above behaves the same.
  std::optional<std::filesystem::path> ffmpeg_path;
  // Absent overwrite reads as false, the initializer's value.
  bool overwrite = false;
  static ArgResult<RenderExportRequest> from_json(const json::Value& value);
  bool operator==(const RenderExportRequest&) const = default;
  static constexpr auto json_record() {
    using R = RenderExportRequest;
    namespace j = qv::json;
    return j::record<R>("RenderExportRequest", j::UnknownKeys::refuse,
                        j::required("scenes", &R::scenes),
                        j::defaulted("audioPath", &R::audio_path),
                        j::required("outputPath", &R::output_path),
                        j::required("preset", &R::preset),
                        j::required("project", &R::project),
                        j::defaulted("ffmpegPath", &R::ffmpeg_path),
                        j::defaulted("overwrite", &R::overwrite));
  }
};

// Shares scenes, audioPath, preset, project and ffmpegPath with RenderExportRequest, but has no
// outputPath or overwrite and adds episodeId and sourceRevision.
struct AutomaticEditRequest {
  std::string episode_id;
  std::string source_revision;
  std::vector<RenderSceneInput> scenes;
  std::optional<std::filesystem::path> audio_path;
  RenderPresetId preset{};
  ProjectExportMetadata project;
  std::optional<std::filesystem::path> ffmpeg_path;
  static ArgResult<AutomaticEditRequest> from_json(const json::Value& value);
  bool operator==(const AutomaticEditRequest&) const = default;
  static constexpr auto json_record() {
    using R = AutomaticEditRequest;
    namespace j = qv::json;
    return j::record<R>("AutomaticEditRequest", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("sourceRevision", &R::source_revision),
                        j::required("scenes", &R::scenes),
                        j::defaulted("audioPath", &R::audio_path),
                        j::required("preset", &R::preset),
                        j::required("project", &R::project),
                        j::defaulted("ffmpegPath", &R::ffmpeg_path));
  }
};

// Only outputPath and preset are required; ffmpegPath may be left out.
struct RenderValidationRequest {
  std::filesystem::path output_path;
  RenderPresetId preset{};
  std::optional<std::filesystem::path> ffmpeg_path;
  static ArgResult<RenderValidationRequest> from_json(const json::Value& value);
  bool operator==(const RenderValidationRequest&) const = default;
  static constexpr auto json_record() {
    using R = RenderValidationRequest;
    namespace j = qv::json;
    return j::record<R>("RenderValidationRequest", j::UnknownKeys::refuse,
                        j::required("outputPath", &R::output_path),
                        j::required("preset", &R::preset),
                        j::defaulted("ffmpegPath", &R::ffmpeg_path));
  }
};

struct ThumbnailRequest {
  // Together with sourceRevision this is required, plain text with no format check here.
  std::string episode_id;
  std::string source_revision;
  // Each element is read as a path; an empty list passes the form check.
  std::vector<std::filesystem::path> source_paths;
  // Any text; aspect ratio values are not checked at this layer.
  std::string aspect_ratio;
  std::optional<std::filesystem::path> ffmpeg_path;
  static ArgResult<ThumbnailRequest> from_json(const json::Value& value);
  bool operator==(const ThumbnailRequest&) const = default;
  static constexpr auto json_record() {
    using R = ThumbnailRequest;
    namespace j = qv::json;
    return j::record<R>("ThumbnailRequest", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("sourceRevision", &R::source_revision),
                        j::required("sourcePaths", &R::source_paths),
                        j::required("aspectRatio", &R::aspect_ratio),
                        j::defaulted("ffmpegPath", &R::ffmpeg_path));
  }
};

// ---- Cloud render ----

// The cloud render request and its scenes are the stored records' own (the same keys, kinds,
// defaults and refusal of unknown keys as the receipt's request).
using ::qv::RunpodRenderRequest;
using ::qv::RunpodSceneInput;

struct StartRequest {  // unknown keys ignored
  // Skipping applies to this outer object only; the nested request is read by its own record's
  // rules, so a stray key inside it is judged there.
  RunpodRenderRequest request;
  // Required, so the page must send costAcknowledged every time, false included; the form check
  // does not insist on true.
  bool cost_acknowledged = false;
  static ArgResult<StartRequest> from_json(const json::Value& value);
  bool operator==(const StartRequest&) const = default;
  static constexpr auto json_record() {
    using R = StartRequest;
    namespace j = qv::json;
    return j::record<R>("StartRequest", j::UnknownKeys::skip,
                        j::required("request", &R::request),
                        j::required("costAcknowledged", &R::cost_acknowledged));
  }
};

// The key that poll_runpod_render and cancel_runpod_render take; both fields are required and
// extra keys are refused.
struct RunpodJobKey {
  std::string episode_id;
  std::string source_fingerprint;
  static ArgResult<RunpodJobKey> from_json(const json::Value& value);
  bool operator==(const RunpodJobKey&) const = default;
  static constexpr auto json_record() {
    using R = RunpodJobKey;
    namespace j = qv::json;
    return j::record<R>("RunpodJobKey", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("sourceFingerprint", &R::source_fingerprint));
  }
};

// ---- Story ----

struct ExistingCharacter {
  std::string name;
  std::string role;
  std::string appearance;
  std::string personality;
  // Required like the four texts, so each existing character must state locked explicitly.
  bool locked = false;
  static ArgResult<ExistingCharacter> from_json(const json::Value& value);
  bool operator==(const ExistingCharacter&) const = default;
  static constexpr auto json_record() {
    using R = ExistingCharacter;
    namespace j = qv::json;
    return j::record<R>("ExistingCharacter", j::UnknownKeys::refuse,
                        j::required("name", &R::name),
                        j::required("role", &R::role),
                        j::required("appearance", &R::appearance),
                        j::required("personality", &R::personality),
                        j::required("locked", &R::locked));
  }
};

struct StoryDirectorRequest {
  // The four descriptive texts are required but may be empty at this layer.
  std::string creative_brief;
  std::string audience;
  std::string tone;
  std::string aspect_ratio;
  // Zero passes here; the target duration's range belongs to the body.
  uint32_t target_duration_seconds = 0;
  // Required key; the braces only value-initialize it before the read fills it.
  StoryModelMode model_mode{};
  bool cost_acknowledged = false;
  std::optional<std::string> series_context;          // the only field that accepts null
  std::vector<ExistingCharacter> existing_characters;  // [] when absent
  static ArgResult<StoryDirectorRequest> from_json(const json::Value& value);
  bool operator==(const StoryDirectorRequest&) const = default;
  static constexpr auto json_record() {
    using R = StoryDirectorRequest;
    namespace j = qv::json;
    // Seven of the nine keys are required; seriesContext and existingCharacters may be left out.
    return j::record<R>("StoryDirectorRequest", j::UnknownKeys::refuse,
                        j::required("creativeBrief", &R::creative_brief),
                        j::required("audience", &R::audience),
                        j::required("tone", &R::tone),
                        j::required("aspectRatio", &R::aspect_ratio),
                        j::required("targetDurationSeconds", &R::target_duration_seconds),
                        j::required("modelMode", &R::model_mode),
                        j::required("costAcknowledged", &R::cost_acknowledged),
                        j::defaulted("seriesContext", &R::series_context),
                        j::defaulted("existingCharacters", &R::existing_characters));
  }
};

// ---- Media and upload ----

struct OpenAIImageGenerationRequest {
  std::string prompt;
  // Absent leaves no negative prompt, whereas an empty string is read as a present, empty one.
  std::optional<std::string> negative_prompt;
  std::filesystem::path output_path;
  OpenAIImageSize size{};
  bool transparent_background = false;
  bool overwrite = false;
  // Required on every call, together with authorizedMaximumCents below. The form check only needs
  // a boolean and an unsigned 32-bit cent count, so false or 0 still read, and the body decides
  // whether to spend.
  bool spend_approved = false;
  uint32_t authorized_maximum_cents = 0;
  static ArgResult<OpenAIImageGenerationRequest> from_json(const json::Value& value);
  bool operator==(const OpenAIImageGenerationRequest&) const = default;
  static constexpr auto json_record() {
    using R = OpenAIImageGenerationRequest;
    namespace j = qv::json;
    return j::record<R>("OpenAIImageGenerationRequest", j::UnknownKeys::refuse,
                        j::required("prompt", &R::prompt),
                        j::defaulted("negativePrompt", &R::negative_prompt),
                        j::required("outputPath", &R::output_path),
                        j::required("size", &R::size),
                        j::defaulted("transparentBackground", &R::transparent_background),
                        j::defaulted("overwrite", &R::overwrite),
                        j::required("spendApproved", &R::spend_approved),
                        j::required("authorizedMaximumCents", &R::authorized_maximum_cents));
  }
};

struct RunwareImageRequest {
  std::string episode_id;
  std::string source_revision;
  // assetName and prompt are free text; their limits lie with the body.
  std::string asset_name;
  std::string prompt;
  // Width and height are read as unsigned 32-bit integers; zero or any large value within that
  // width passes here and is the body's to refuse.
  uint32_t width = 0;
  uint32_t height = 0;
  // Required; a budget of 0 cents is valid form.
  uint32_t remaining_budget_cents = 0;
  static ArgResult<RunwareImageRequest> from_json(const json::Value& value);
  bool operator==(const RunwareImageRequest&) const = default;
  static constexpr auto json_record() {
    using R = RunwareImageRequest;
    namespace j = qv::json;
    return j::record<R>("RunwareImageRequest", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("sourceRevision", &R::source_revision),
                        j::required("assetName", &R::asset_name),
                        j::required("prompt", &R::prompt),
                        j::required("width", &R::width),
                        j::required("height", &R::height),
                        j::required("remainingBudgetCents", &R::remaining_budget_cents));
  }
};

struct VoiceSegment {
  // Any text, empty included; length limits belong to the body.
  std::string text;
  std::string voice;  // any text here; the body checks the voice names
  static ArgResult<VoiceSegment> from_json(const json::Value& value);
  bool operator==(const VoiceSegment&) const = default;
  static constexpr auto json_record() {
    using R = VoiceSegment;
    namespace j = qv::json;
    return j::record<R>("VoiceSegment", j::UnknownKeys::refuse,
                        j::required("text", &R::text),
                        j::required("voice", &R::voice));
  }
};

struct VoiceRequest {
  std::string episode_id;
  std::string source_revision;
  // Each element is a VoiceSegment; an empty list passes the form check.
  std::vector<VoiceSegment> segments;
  uint32_t remaining_budget_cents = 0;
  static ArgResult<VoiceRequest> from_json(const json::Value& value);
  bool operator==(const VoiceRequest&) const = default;
  static constexpr auto json_record() {
    using R = VoiceRequest;
    namespace j = qv::json;
    return j::record<R>("VoiceRequest", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("sourceRevision", &R::source_revision),
                        j::required("segments", &R::segments),
                        j::required("remainingBudgetCents", &R::remaining_budget_cents));
  }
};

struct YouTubeUploadRequest {  // unknown keys ignored
  std::filesystem::path final_video_path;
  std::string title;
  std::string description;
  // Any text at this layer; allowed privacy values are the body's concern.
  std::string privacy;
  // Required boolean with no default, unlike the optional path and channel below.
  bool made_for_kids = false;
  std::optional<std::filesystem::path> thumbnail_path;  // optional, but the array form needs its element
  std::optional<std::string> expected_channel_id;       // likewise
  static ArgResult<YouTubeUploadRequest> from_json(const json::Value& value);
  bool operator==(const YouTubeUploadRequest&) const = default;
  static constexpr auto json_record() {
    using R = YouTubeUploadRequest;
    namespace j = qv::json;
    // skip lets the page send keys beyond these seven without failing the read; StartRequest is
    // the only other record set this way.
    return j::record<R>("YouTubeUploadRequest", j::UnknownKeys::skip,
                        j::required("finalVideoPath", &R::final_video_path),
                        j::required("title", &R::title),
                        j::required("description", &R::description),
                        j::required("privacy", &R::privacy),
                        j::required("madeForKids", &R::made_for_kids),
                        j::optional("thumbnailPath", &R::thumbnail_path),
                        j::optional("expectedChannelId", &R::expected_channel_id));
  }
};

}  // namespace qv::bridge
