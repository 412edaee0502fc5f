/*
 * Writes the bridge's reply types as JSON text for the dispatcher's answer step. Most record types
 * serialize through json::to_json_text via write_record. List replies are joined element by
 * element by write_list, RunpodJobReply carries its own writer closure, and text replies are
 * checked for UTF-8 before they are quoted. Every writer returns Result<std::string>, so a failure
 * reaches the page as a "JSON error" rejection.
 */
#include "apps/desktop/bridge/replies.h"

#include <utility>

#include "apps/desktop/core/text.h"

namespace qv::bridge {

namespace {

template <typename T>
Result<std::string> write_record(const T& value) {
  return json::to_json_text(value);
}

// "[", each element by its writer, ",", "]"; the first failing element fails the list.
template <typename T, typename WriteOne>
Result<std::string> write_list(std::vector<T> list, WriteOne&& write_one) {
  // Two elements give "[" a "," b "]", and an empty list gives "[]". Elements are moved out of the
  // by-value list one at a time.
  std::string out = "[";
  bool first = true;
  for (T& element : list) {
    if (!first) out += ',';
    first = false;
    Result<std::string> written = write_one(std::move(element));
    // The partly built text is dropped, and only the failing element's error is returned.
    if (!written) return std::unexpected(std::move(written.error()));
    out += *written;
  }
  out += ']';
  return out;
}

Error missing_writer_error() { return Error("record writer missing"); }

}  // namespace

Result<std::string> RenderResult::to_json(RenderResult value) { return write_record(value); }
Result<std::string> RenderValidationResult::to_json(RenderValidationResult value) { return write_record(value); }
Result<std::string> ThumbnailResult::to_json(ThumbnailResult value) { return write_record(value); }

Result<std::string> StoryPlanResult::to_json(StoryPlanResult value) { return write_record(value); }

// Appends to the caller's buffer instead of returning text, and discards append_json's result.
void ImageProvenance::to_json(const ImageProvenance& value, std::string& out) {
  // Holds no path, so writing cannot fail.
  (void)json::append_json(out, value);
}

Result<std::string> GeneratedImageResult::to_json(GeneratedImageResult value) { return write_record(value); }
Result<std::string> VoiceGenerationResult::to_json(VoiceGenerationResult value) { return write_record(value); }
Result<std::string> RunwareImageResult::to_json(RunwareImageResult value) { return write_record(value); }
Result<std::string> CredentialStatus::to_json(CredentialStatus value) { return write_record(value); }
Result<std::string> RunpodCredentialStatus::to_json(RunpodCredentialStatus value) { return write_record(value); }
Result<std::string> RunpodPreflightResult::to_json(RunpodPreflightResult value) { return write_record(value); }

// Stores the job inside the writer closure, so the reply can be moved around and written later by
// write_runpod_job_buffer.
RunpodJobReply::RunpodJobReply(RunpodJob job)
    : write([job = std::move(job)](std::string& out) { return write_runpod_job_buffer(out, job); }) {}

Result<std::string> RunpodJobReply::to_json(RunpodJobReply value) {
  // An empty writer fails with "record writer missing" rather than writing nothing.
  if (!value.write) return std::unexpected(missing_writer_error());
  std::string out;
  Result<void> written = value.write(out);
  if (!written) return std::unexpected(std::move(written.error()));
  return out;
}

Result<std::string> YouTubeUploadPreflight::to_json(YouTubeUploadPreflight value) { return write_record(value); }
Result<std::string> YouTubeAuthorizationStatus::to_json(YouTubeAuthorizationStatus value) {
  return write_record(value);
}
Result<std::string> YouTubeChannelIdentity::to_json(YouTubeChannelIdentity value) { return write_record(value); }
Result<std::string> YouTubeUploadResult::to_json(YouTubeUploadResult value) { return write_record(value); }

// Parses JSON text back into a YouTubeUploadResult, converting the JSON read error into the
// bridge's Error.
Result<YouTubeUploadResult> deserialize_youtube_upload_result(std::string_view bytes) {
  json::ReadResult<YouTubeUploadResult> read = json::read_from_json_text<YouTubeUploadResult>(bytes);
  if (!read) return std::unexpected(json::to_error(read.error()));
  return std::move(*read);
}

Result<std::string> ProjectSummary::to_json(ProjectSummary value) { return write_record(value); }
Result<std::string> LibraryItemSummary::to_json(LibraryItemSummary value) { return write_record(value); }
Result<std::string> StoredProject::to_json(StoredProject value) { return write_record(value); }
Result<std::string> StoredLibraryItem::to_json(StoredLibraryItem value) { return write_record(value); }

// These overloads are what write_reply's last branch reaches for list replies.
Result<std::string> to_json(std::vector<ProjectSummary> list) {
  return write_list(std::move(list), [](ProjectSummary e) { return ProjectSummary::to_json(std::move(e)); });
}
Result<std::string> to_json(std::vector<LibraryItemSummary> list) {
  return write_list(std::move(list), [](LibraryItemSummary e) { return LibraryItemSummary::to_json(std::move(e)); });
}
Result<std::string> to_json(std::vector<RunpodJobReply> list) {
  return write_list(std::move(list), [](RunpodJobReply e) { return RunpodJobReply::to_json(std::move(e)); });
}

Result<std::string> text_reply_json(std::string_view text) {
  // Text replies that could hold anything but UTF-8 are paths (the library file, FFmpeg's path).
  if (!is_valid_utf8(text)) return fail(std::string(json::kInvalidPathText));
  std::string out;
  json::append_json_string(out, text);
  return out;
}

}  // namespace qv::bridge
