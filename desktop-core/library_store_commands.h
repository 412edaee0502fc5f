#pragma once
// The library store's bodies of the page commands (save/load/list projects and library items,
// read_season_outline), for the command dispatcher. Stateless: every call opens its own
// connection, so one instance serves every thread.
#include <memory>

#include "apps/desktop/bridge/bodies.h"
#include "apps/desktop/core/clock.h"

namespace qv::library {

// `clock` dates the backup rows of project saves and must outlive the bodies.
std::shared_ptr<bridge::LibraryStoreCommands> make_library_store_commands(const Clock& clock = system_clock());

}  // namespace qv::library
