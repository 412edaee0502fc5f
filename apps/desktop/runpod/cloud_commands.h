#pragma once
// The cloud render's command bodies for the dispatcher.
#include <memory>

#include "apps/desktop/bridge/bodies.h"

namespace qv::runpod {

std::shared_ptr<bridge::CloudRenderCommands> make_cloud_render_commands();

}  // namespace qv::runpod
