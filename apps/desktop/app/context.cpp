// Where each subsystem's command bodies are created. One line per subsystem: each subsystem
// replaces its own line (and adds its include and its library in CMakeLists.txt's list) and
// touches nothing else here.
#include "apps/desktop/app/context.h"
#include "apps/desktop/openai_images/image_command.h"
#include "apps/desktop/openai_voice/voice_command.h"
#include "apps/desktop/runware_media/runware_command.h"
#include "apps/desktop/provider_credentials/commands.h"
#include "apps/desktop/story_director/story_command.h"
#include "apps/desktop/runpod/cloud_commands.h"
#include "desktop-core/library_store_commands.h"
#include "render-engine/render_commands.h"
#include "apps/desktop/youtube/commands.h"

namespace qv::app {
namespace {

// The media body joins the three media modules, each of which owns one command.
class MediaBody final : public bridge::MediaCommands {
 public:
  Result<bridge::GeneratedImageResult> generate_openai_image(bridge::OpenAIImageGenerationRequest request) override {
    return images::generate_openai_image(std::move(request));
  }
  Result<bridge::VoiceGenerationResult> generate_openai_voice(const bridge::AppHandle& app,
                                                              bridge::VoiceRequest request) override {
    return voice::generate_openai_voice(app, std::move(request));
  }
  Result<bridge::RunwareImageResult> generate_runware_image(const bridge::AppHandle& app,
                                                            bridge::RunwareImageRequest request) override {
    return runware::generate_runware_image(app, std::move(request));
  }
};

}  // namespace

bridge::CommandBodies build_command_bodies() {
  bridge::CommandBodies bodies;
  bodies.library = library::make_library_store_commands();  // LIBRARY STORE (desktop-core)
  bodies.vault = credentials::make_vault_commands();     // CREDENTIAL VAULT (apps/desktop/provider_credentials)
  bodies.render = render::make_render_commands();         // RENDER ENGINE (render-engine, apps/desktop/thumbnail)
  bodies.story = story::make_story_commands();            // STORY DIRECTOR (apps/desktop/story_director)
  bodies.media = std::make_shared<MediaBody>();          // MEDIA (apps/desktop/openai_images, openai_voice, runware_media)
  bodies.cloud = runpod::make_cloud_render_commands();    // CLOUD RENDER (apps/desktop/runpod)
  bodies.youtube = youtube::make_youtube_commands();       // YOUTUBE (apps/desktop/youtube)
  return bodies;
}

}  // namespace qv::app
