/*
 * Builds the unavailable implementation of each subsystem interface. Each factory makes a new
 * instance behind that interface, and unavailable_bodies fills every CommandBodies member with
 * one.
 */
#include <string_view>

#include "apps/desktop/bridge/bodies.h"
#include "apps/desktop/bridge/unavailable.h"
#include "apps/desktop/core/fill.h"

namespace qv::bridge {

// For example, "render_export is not available in this build" for the command name render_export.
Error not_available(std::string_view command) { return Error(fill("{} is not available in this build", command)); }


std::shared_ptr<LibraryStoreCommands> unavailable_library_store() { return std::make_shared<UnavailableLibraryStore>(); }
std::shared_ptr<VaultCommands> unavailable_vault() { return std::make_shared<UnavailableVault>(); }
std::shared_ptr<RenderCommands> unavailable_render_engine() { return std::make_shared<UnavailableRenderEngine>(); }
std::shared_ptr<StoryCommands> unavailable_story_director() { return std::make_shared<UnavailableStoryDirector>(); }
std::shared_ptr<MediaCommands> unavailable_media() { return std::make_shared<UnavailableMedia>(); }
std::shared_ptr<CloudRenderCommands> unavailable_cloud_render() { return std::make_shared<UnavailableCloudRender>(); }
std::shared_ptr<YouTubeCommands> unavailable_youtube() { return std::make_shared<UnavailableYouTube>(); }

// Each call builds seven new instances, listed in the order CommandBodies takes them.
// make_command_handler uses the same factories one member at a time.
CommandBodies unavailable_bodies() {
  return CommandBodies{unavailable_library_store(), unavailable_vault(),        unavailable_render_engine(),
                       unavailable_story_director(), unavailable_media(),       unavailable_cloud_render(),
                       unavailable_youtube()};
}

}  // namespace qv::bridge
