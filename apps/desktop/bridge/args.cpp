/*
 * Gives each argument record its from_json entry point by forwarding to read_argument for the same
 * type. Every record is therefore read by the one generic reader, driven by that record's
 * json_record table. The reader's result, either the whole record or one failure text, is returned
 * unchanged to the caller.
 */
#include "apps/desktop/bridge/args.h"

namespace qv::bridge {

ArgResult<ProjectInput> ProjectInput::from_json(const json::Value& value) { return read_argument<ProjectInput>(value); }
ArgResult<LibraryItemInput> LibraryItemInput::from_json(const json::Value& value) { return read_argument<LibraryItemInput>(value); }
ArgResult<RenderSceneInput> RenderSceneInput::from_json(const json::Value& value) { return read_argument<RenderSceneInput>(value); }
ArgResult<ProjectExportMetadata> ProjectExportMetadata::from_json(const json::Value& value) { return read_argument<ProjectExportMetadata>(value); }
ArgResult<RenderExportRequest> RenderExportRequest::from_json(const json::Value& value) { return read_argument<RenderExportRequest>(value); }
ArgResult<AutomaticEditRequest> AutomaticEditRequest::from_json(const json::Value& value) { return read_argument<AutomaticEditRequest>(value); }
ArgResult<RenderValidationRequest> RenderValidationRequest::from_json(const json::Value& value) { return read_argument<RenderValidationRequest>(value); }
ArgResult<ThumbnailRequest> ThumbnailRequest::from_json(const json::Value& value) { return read_argument<ThumbnailRequest>(value); }
// Same forwarding as the others: StartRequest skips unknown keys only because its own table says
// so, which is why this wrapper, like YouTubeUploadRequest's, needs no special case.
ArgResult<StartRequest> StartRequest::from_json(const json::Value& value) { return read_argument<StartRequest>(value); }
ArgResult<RunpodJobKey> RunpodJobKey::from_json(const json::Value& value) { return read_argument<RunpodJobKey>(value); }
ArgResult<ExistingCharacter> ExistingCharacter::from_json(const json::Value& value) { return read_argument<ExistingCharacter>(value); }
ArgResult<StoryDirectorRequest> StoryDirectorRequest::from_json(const json::Value& value) { return read_argument<StoryDirectorRequest>(value); }
ArgResult<OpenAIImageGenerationRequest> OpenAIImageGenerationRequest::from_json(const json::Value& value) { return read_argument<OpenAIImageGenerationRequest>(value); }
ArgResult<RunwareImageRequest> RunwareImageRequest::from_json(const json::Value& value) { return read_argument<RunwareImageRequest>(value); }
// VoiceSegment and ExistingCharacter get entry points of their own, although pages send them as
// list elements inside VoiceRequest and StoryDirectorRequest.
ArgResult<VoiceSegment> VoiceSegment::from_json(const json::Value& value) { return read_argument<VoiceSegment>(value); }
ArgResult<VoiceRequest> VoiceRequest::from_json(const json::Value& value) { return read_argument<VoiceRequest>(value); }
ArgResult<YouTubeUploadRequest> YouTubeUploadRequest::from_json(const json::Value& value) { return read_argument<YouTubeUploadRequest>(value); }

}  // namespace qv::bridge
