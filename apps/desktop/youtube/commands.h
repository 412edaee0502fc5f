#pragma once
// The YouTube commands as the command bridge calls them.
#include <memory>

#include "apps/desktop/bridge/bodies.h"

namespace qv::youtube {

// Bodies over the current vault (looked up at every call) and the process clock.
std::shared_ptr<bridge::YouTubeCommands> make_youtube_commands();

}  // namespace qv::youtube
