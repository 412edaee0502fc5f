#pragma once
// The application context of the studio: the command bodies of every subsystem, built once at
// start-up (the window shell builds it on its start-up thread; qv-invoke builds the same one
// without a window).
#include "apps/desktop/bridge/bodies.h"

namespace qv::app {

// Creates the concrete body of each subsystem (a placeholder where this build has none yet).
bridge::CommandBodies build_command_bodies();

}  // namespace qv::app
