/*
 * Implements each command interface from bodies.h with a class whose every override returns
 * std::unexpected(not_available(...)) under the command's own name. No method reads its arguments,
 * so every call fails the same way whatever it is given. The helper macro is undefined at the end
 * of the header, so files that include it do not see it. A test can subclass one of these classes
 * and override just the methods it calls, and every other command still reports that it is
 * unavailable.
 */
#pragma once
// The placeholder bodies: every command of a subsystem that this build does not carry yet fails with
// "{command} is not available in this build", never with a made-up success. Public so that tests
// can derive a fake that overrides only the commands it exercises.
#include "apps/desktop/bridge/bodies.h"

namespace qv::bridge {

// #name turns the token into a string literal, so the error names exactly what is passed. Nothing
// checks that the token matches the method it sits in. The macro returns from the enclosing
// function and must form its whole body. std::unexpected converts to both Result<void> and
// Result<T>, so one macro serves every return type.
#define QV_UNAVAILABLE(name) return std::unexpected(not_available(#name))

// All seven library methods fail. read_season_outline takes only a path and no AppHandle.
class UnavailableLibraryStore : public LibraryStoreCommands {
 public:
  Result<std::string> save_project(const AppHandle&, ProjectInput) override { QV_UNAVAILABLE(save_project); }
  Result<StoredProject> load_project(const AppHandle&, std::string) override { QV_UNAVAILABLE(load_project); }
  Result<std::vector<ProjectSummary>> list_projects(const AppHandle&) override { QV_UNAVAILABLE(list_projects); }
  Result<std::string> save_library_item(const AppHandle&, LibraryItemInput) override {
    QV_UNAVAILABLE(save_library_item);
  }
  Result<StoredLibraryItem> load_library_item(const AppHandle&, std::string) override {
    QV_UNAVAILABLE(load_library_item);
  }
  Result<std::vector<LibraryItemSummary>> list_library_items(const AppHandle&, std::string,
                                                             std::optional<std::string>) override {
    QV_UNAVAILABLE(list_library_items);
  }
  Result<std::string> read_season_outline(std::filesystem::path) override { QV_UNAVAILABLE(read_season_outline); }
};

// The OpenAI, Runware and Runpod keys each get store, check and delete. The YouTube client is
// stored from two strings or imported from a file. The Runpod check returns RunpodCredentialStatus
// rather than CredentialStatus.
class UnavailableVault : public VaultCommands {
 public:
  Result<void> import_youtube_oauth_json(std::filesystem::path) override { QV_UNAVAILABLE(import_youtube_oauth_json); }
  Result<void> store_youtube_oauth_client(std::string, std::string) override {
    QV_UNAVAILABLE(store_youtube_oauth_client);
  }
  Result<CredentialStatus> check_youtube_oauth_client() override { QV_UNAVAILABLE(check_youtube_oauth_client); }
  Result<void> delete_youtube_oauth_client() override { QV_UNAVAILABLE(delete_youtube_oauth_client); }
  Result<void> store_openai_api_key(std::string) override { QV_UNAVAILABLE(store_openai_api_key); }
  Result<CredentialStatus> check_openai_api_key() override { QV_UNAVAILABLE(check_openai_api_key); }
  Result<void> delete_openai_api_key() override { QV_UNAVAILABLE(delete_openai_api_key); }
  Result<void> store_runware_api_key(std::string) override { QV_UNAVAILABLE(store_runware_api_key); }
  Result<CredentialStatus> check_runware_api_key() override { QV_UNAVAILABLE(check_runware_api_key); }
  Result<void> delete_runware_api_key() override { QV_UNAVAILABLE(delete_runware_api_key); }
  Result<void> store_runpod_api_key(std::string) override { QV_UNAVAILABLE(store_runpod_api_key); }
  Result<RunpodCredentialStatus> check_runpod_api_key() override { QV_UNAVAILABLE(check_runpod_api_key); }
  Result<void> delete_runpod_api_key() override { QV_UNAVAILABLE(delete_runpod_api_key); }
  // The Runpod import takes no argument and fails like the rest.
  Result<void> import_canonical_runpod_api_key() override { QV_UNAVAILABLE(import_canonical_runpod_api_key); }
};

// check_ffmpeg fails too, so even the tool check reports that the engine is unavailable rather
// than a version text.
class UnavailableRenderEngine : public RenderCommands {
 public:
  Result<std::string> check_ffmpeg() override { QV_UNAVAILABLE(check_ffmpeg); }
  Result<RenderResult> render_export(RenderExportRequest) override { QV_UNAVAILABLE(render_export); }
  Result<RenderResult> render_episode_edit(const AppHandle&, AutomaticEditRequest) override {
    QV_UNAVAILABLE(render_episode_edit);
  }
  Result<RenderValidationResult> validate_episode_render(RenderValidationRequest) override {
    QV_UNAVAILABLE(validate_episode_render);
  }
  Result<ThumbnailResult> create_episode_thumbnail(const AppHandle&, ThumbnailRequest) override {
    QV_UNAVAILABLE(create_episode_thumbnail);
  }
};

// The only story command, generate_story_plan, also fails here.
class UnavailableStoryDirector : public StoryCommands {
 public:
  Result<StoryPlanResult> generate_story_plan(const AppHandle&, StoryDirectorRequest) override {
    QV_UNAVAILABLE(generate_story_plan);
  }
};

// Image and voice generation from both providers fail.
class UnavailableMedia : public MediaCommands {
 public:
  Result<GeneratedImageResult> generate_openai_image(OpenAIImageGenerationRequest) override {
    QV_UNAVAILABLE(generate_openai_image);
  }
  Result<VoiceGenerationResult> generate_openai_voice(const AppHandle&, VoiceRequest) override {
    QV_UNAVAILABLE(generate_openai_voice);
  }
  Result<RunwareImageResult> generate_runware_image(const AppHandle&, RunwareImageRequest) override {
    QV_UNAVAILABLE(generate_runware_image);
  }
};

// The three single-job calls would return a RunpodJobReply. reconcile_runpod_jobs fails outright
// rather than returning an empty list, so callers cannot mistake this for having no jobs.
class UnavailableCloudRender : public CloudRenderCommands {
 public:
  Result<RunpodJobReply> poll_runpod_render(const AppHandle&, RunpodJobKey) override {
    QV_UNAVAILABLE(poll_runpod_render);
  }
  Result<RunpodPreflightResult> preflight_runpod_render(const AppHandle&, RunpodRenderRequest) override {
    QV_UNAVAILABLE(preflight_runpod_render);
  }
  Result<RunpodJobReply> start_runpod_render(const AppHandle&, StartRequest) override {
    QV_UNAVAILABLE(start_runpod_render);
  }
  Result<RunpodJobReply> cancel_runpod_render(const AppHandle&, RunpodJobKey) override {
    QV_UNAVAILABLE(cancel_runpod_render);
  }
  Result<std::vector<RunpodJobReply>> reconcile_runpod_jobs(const AppHandle&) override {
    QV_UNAVAILABLE(reconcile_runpod_jobs);
  }
};

// Opening the setup page fails too, as does every upload, authorization and disconnect call.
class UnavailableYouTube : public YouTubeCommands {
 public:
  Result<void> open_youtube_setup_page(std::string) override { QV_UNAVAILABLE(open_youtube_setup_page); }
  Result<YouTubeUploadPreflight> preflight_youtube_upload(const AppHandle&, YouTubeUploadRequest) override {
    QV_UNAVAILABLE(preflight_youtube_upload);
  }
  Result<YouTubeUploadResult> upload_youtube_video(const AppHandle&, YouTubeUploadRequest) override {
    QV_UNAVAILABLE(upload_youtube_video);
  }
  Result<YouTubeChannelIdentity> authorize_youtube() override { QV_UNAVAILABLE(authorize_youtube); }
  Result<YouTubeAuthorizationStatus> check_youtube_authorization() override {
    QV_UNAVAILABLE(check_youtube_authorization);
  }
  Result<void> disconnect_youtube() override { QV_UNAVAILABLE(disconnect_youtube); }
};

#undef QV_UNAVAILABLE

}  // namespace qv::bridge
