#pragma once
// The manual projects of the library: one row per project and a backup row for every version a
// save replaces. Each operation works on a connection opened for the one command call.
#include <optional>
#include <string_view>
#include <vector>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "desktop-core/library_records.h"
#include "desktop-core/sqlite.h"

namespace qv::library {

// Saves the project in one transaction (write lock taken at its start), first copying the payload it replaces into
// project_backups with the save's UTC time. All or nothing: any failure rolls the transaction back.
// The error is the failing step's own message.
Result<void> store_save_project(sqlite::Connection& db, const ProjectInput& project, const Clock& clock);

// The project with exactly this id, or none.
Result<std::optional<StoredProject>> store_load_project(sqlite::Connection& db, std::string_view id);

// Every project, updated_at descending then name ascending (byte order).
Result<std::vector<ProjectSummary>> store_list_projects(sqlite::Connection& db);

// Reads one listing row (id, name, schema_version, updated_at).
Result<ProjectSummary> project_summary_from_row(const sqlite::Statement& row);

}  // namespace qv::library
