#pragma once
// The bodies of the library commands: argument checks in their fixed order, then one connection
// to the library database for the call, closed before the answer. Every error is already the
// page's text (a single message).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "desktop-core/library_database.h"
#include "desktop-core/library_records.h"

namespace qv::library {

inline constexpr std::string_view kLibraryItemSaved = "Saved to the private Quorvane library";

// Answers the library file's path (invalid UTF-8 shown as U+FFFD). `clock` dates the backup row.
Result<std::string> save_project(const AppDataResolver& app, const ProjectInput& project,
                                 const Clock& clock = system_clock());
Result<StoredProject> load_project(const AppDataResolver& app, std::string_view id);
Result<std::vector<ProjectSummary>> list_projects(const AppDataResolver& app);

// Answers kLibraryItemSaved.
Result<std::string> save_library_item(const AppDataResolver& app, const LibraryItemInput& item);
Result<std::vector<LibraryItemSummary>> list_library_items(const AppDataResolver& app, std::string_view kind,
                                                           const std::optional<std::string>& parent_id);
Result<StoredLibraryItem> load_library_item(const AppDataResolver& app, std::string_view id);

// The checks of save_library_item alone, in their order; the first failing one's text.
Result<void> check_library_item(const LibraryItemInput& item);

}  // namespace qv::library
