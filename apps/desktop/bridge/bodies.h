#pragma once
// The command bodies, one interface per subsystem. The dispatcher reads a command's arguments into
// the records of args.h, calls the body named after the command with them (in the order of the
// command table) and writes its reply record (replies.h) or rejects with the error's text().
//
// Each subsystem implements its interface and the application context (apps/desktop/app/context.cpp)
// creates the implementation. Until then the placeholder of that subsystem answers every command
// with the failure "{command} is not available in this build".
//
// Threads: quick commands (check_ffmpeg, the library commands, read_season_outline,
// open_youtube_setup_page, poll_runpod_render) run on the window's main thread; every other body
// runs on a task-runtime worker and sends its blocking work to qv::run_blocking. Implementations
// must therefore be safe to call from several threads at once. A body must not throw: the
// dispatcher turns a stray exception into "{command} failed unexpectedly", but that is a last resort.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"

namespace qv::bridge {

// Project and library store (desktop-core). All quick.
class LibraryStoreCommands {
 public:
  virtual ~LibraryStoreCommands() = default;
  // Reply: the path of the library database file, as text.
  virtual Result<std::string> save_project(const AppHandle& app, ProjectInput project) = 0;
  virtual Result<StoredProject> load_project(const AppHandle& app, std::string id) = 0;
  virtual Result<std::vector<ProjectSummary>> list_projects(const AppHandle& app) = 0;
  // Reply: "Saved to the private Quorvane library".
  virtual Result<std::string> save_library_item(const AppHandle& app, LibraryItemInput item) = 0;
  virtual Result<StoredLibraryItem> load_library_item(const AppHandle& app, std::string id) = 0;
  virtual Result<std::vector<LibraryItemSummary>> list_library_items(const AppHandle& app, std::string kind,
                                                                     std::optional<std::string> parent_id) = 0;
  // Reply: the whole file as text.
  virtual Result<std::string> read_season_outline(std::filesystem::path path) = 0;
};

// Provider credential vault (apps/desktop/provider_credentials). All tasks.
class VaultCommands {
 public:
  virtual ~VaultCommands() = default;
  virtual Result<void> import_youtube_oauth_json(std::filesystem::path path) = 0;
  virtual Result<void> store_youtube_oauth_client(std::string client_id, std::string client_secret) = 0;
  virtual Result<CredentialStatus> check_youtube_oauth_client() = 0;
  virtual Result<void> delete_youtube_oauth_client() = 0;
  virtual Result<void> store_openai_api_key(std::string api_key) = 0;
  virtual Result<CredentialStatus> check_openai_api_key() = 0;
  virtual Result<void> delete_openai_api_key() = 0;
  virtual Result<void> store_runware_api_key(std::string api_key) = 0;
  virtual Result<CredentialStatus> check_runware_api_key() = 0;
  virtual Result<void> delete_runware_api_key() = 0;
  virtual Result<void> store_runpod_api_key(std::string api_key) = 0;
  virtual Result<RunpodCredentialStatus> check_runpod_api_key() = 0;
  virtual Result<void> delete_runpod_api_key() = 0;
  virtual Result<void> import_canonical_runpod_api_key() = 0;
};

// Local render engine (render-engine, apps/desktop/thumbnail). check_ffmpeg is quick, the rest tasks.
class RenderCommands {
 public:
  virtual ~RenderCommands() = default;
  // Reply: the path of the FFmpeg program found, as text.
  virtual Result<std::string> check_ffmpeg() = 0;
  virtual Result<RenderResult> render_export(RenderExportRequest request) = 0;
  virtual Result<RenderResult> render_episode_edit(const AppHandle& app, AutomaticEditRequest request) = 0;
  virtual Result<RenderValidationResult> validate_episode_render(RenderValidationRequest request) = 0;
  virtual Result<ThumbnailResult> create_episode_thumbnail(const AppHandle& app, ThumbnailRequest request) = 0;
};

// Story director (apps/desktop/story_director). Task.
class StoryCommands {
 public:
  virtual ~StoryCommands() = default;
  virtual Result<StoryPlanResult> generate_story_plan(const AppHandle& app, StoryDirectorRequest request) = 0;
};

// Media generation (apps/desktop/openai_images, openai_voice, runware_media). Tasks.
class MediaCommands {
 public:
  virtual ~MediaCommands() = default;
  virtual Result<GeneratedImageResult> generate_openai_image(OpenAIImageGenerationRequest request) = 0;
  virtual Result<VoiceGenerationResult> generate_openai_voice(const AppHandle& app, VoiceRequest request) = 0;
  virtual Result<RunwareImageResult> generate_runware_image(const AppHandle& app, RunwareImageRequest request) = 0;
};

// Cloud render (apps/desktop/runpod). poll_runpod_render is quick, the rest tasks.
class CloudRenderCommands {
 public:
  virtual ~CloudRenderCommands() = default;
  virtual Result<RunpodJobReply> poll_runpod_render(const AppHandle& app, RunpodJobKey key) = 0;
  virtual Result<RunpodPreflightResult> preflight_runpod_render(const AppHandle& app,
                                                                RunpodRenderRequest request) = 0;
  virtual Result<RunpodJobReply> start_runpod_render(const AppHandle& app, StartRequest input) = 0;
  virtual Result<RunpodJobReply> cancel_runpod_render(const AppHandle& app, RunpodJobKey key) = 0;
  // Also the start-up reconciliation, which the window shell's set-up hook runs once and ignores.
  virtual Result<std::vector<RunpodJobReply>> reconcile_runpod_jobs(const AppHandle& app) = 0;
};

// YouTube publishing (apps/desktop/youtube). open_youtube_setup_page is quick, the rest tasks.
class YouTubeCommands {
 public:
  virtual ~YouTubeCommands() = default;
  virtual Result<void> open_youtube_setup_page(std::string page) = 0;
  virtual Result<YouTubeUploadPreflight> preflight_youtube_upload(const AppHandle& app,
                                                                  YouTubeUploadRequest request) = 0;
  virtual Result<YouTubeUploadResult> upload_youtube_video(const AppHandle& app, YouTubeUploadRequest request) = 0;
  virtual Result<YouTubeChannelIdentity> authorize_youtube() = 0;
  virtual Result<YouTubeAuthorizationStatus> check_youtube_authorization() = 0;
  virtual Result<void> disconnect_youtube() = 0;
};

// The bodies of one running studio. Shared with the tasks that outlive a dispatch, so held by
// shared_ptr; every member is set (a placeholder at least).
struct CommandBodies {
  std::shared_ptr<LibraryStoreCommands> library;
  std::shared_ptr<VaultCommands> vault;
  std::shared_ptr<RenderCommands> render;
  std::shared_ptr<StoryCommands> story;
  std::shared_ptr<MediaCommands> media;
  std::shared_ptr<CloudRenderCommands> cloud;
  std::shared_ptr<YouTubeCommands> youtube;
};

// "{command} is not available in this build": the failure of every placeholder body.
Error not_available(std::string_view command);

// Placeholders that answer every command of their subsystem with not_available(command).
std::shared_ptr<LibraryStoreCommands> unavailable_library_store();
std::shared_ptr<VaultCommands> unavailable_vault();
std::shared_ptr<RenderCommands> unavailable_render_engine();
std::shared_ptr<StoryCommands> unavailable_story_director();
std::shared_ptr<MediaCommands> unavailable_media();
std::shared_ptr<CloudRenderCommands> unavailable_cloud_render();
std::shared_ptr<YouTubeCommands> unavailable_youtube();
// All seven placeholders.
CommandBodies unavailable_bodies();

}  // namespace qv::bridge
