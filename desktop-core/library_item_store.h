#pragma once
// The series and episode items of the library, one row each, replaced whole by every save (no
// backup). Each operation works on a connection opened for the one command call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/error.h"
#include "desktop-core/library_records.h"
#include "desktop-core/sqlite.h"

namespace qv::library {

// Inserts the item or replaces every column but id of the row with that id (one statement).
Result<void> store_save_library_item(sqlite::Connection& db, const LibraryItemInput& item);

// The items of `kind`, only those whose parent_id equals `parent_id` exactly when it is given;
// updated_at descending then name ascending (byte order).
Result<std::vector<LibraryItemSummary>> store_list_library_items(sqlite::Connection& db, std::string_view kind,
                                                                 const std::optional<std::string>& parent_id);

// The item with exactly this id, or none.
Result<std::optional<StoredLibraryItem>> store_load_library_item(sqlite::Connection& db, std::string_view id);

// Reads one listing row (id, kind, parent_id, name, schema_version, updated_at).
Result<LibraryItemSummary> library_item_summary_from_row(const sqlite::Statement& row);

}  // namespace qv::library
