#pragma once
// The local render engine's command bodies for the dispatcher: argument records in, reply records
// out, blocking work on the blocking pool, failure texts as each command shows them.
#include <memory>

#include "apps/desktop/bridge/bodies.h"

namespace qv::render {

std::shared_ptr<bridge::RenderCommands> make_render_commands();

}  // namespace qv::render
