/*
 * Reads and writes library_items rows with the SQL texts of library_sql.h. Values are bound by
 * position, ?1 onwards, and columns are read by index in the order of each SELECT list, so a
 * change to a query's column list needs the matching index change here.
 */
#include "desktop-core/library_item_store.h"

#include "desktop-core/library_sql.h"
#include "desktop-core/row_reader.h"

namespace qv::library {

// The payload is turned into text before the statement is prepared, so a payload that cannot be
// written fails before any SQL runs.
Result<void> store_save_library_item(sqlite::Connection& db, const LibraryItemInput& item) {
  QV_LIBRARY_TRY(payload, write_payload(item.payload));
  QV_LIBRARY_TRY(upsert, db.prepare(kUpsertLibraryItem));
  // Every element of the braced list is evaluated, in order, before the loop checks any, so all
  // seven binds run even when an earlier one failed; the loop then returns the first failure in
  // list order.
  for (auto bound : {upsert.bind_text(1, item.id), upsert.bind_text(2, item.kind),
                     upsert.bind_optional_text(3, item.parent_id), upsert.bind_text(4, item.name),
                     upsert.bind_int64(5, item.schema_version), upsert.bind_text(6, payload),
                     upsert.bind_text(7, item.updated_at)})
    if (!bound) return bound;
  return upsert.run();
}

// Indices 0 to 5 follow kListLibraryItems: id, kind, parent_id, name, schema_version, updated_at.
Result<LibraryItemSummary> library_item_summary_from_row(const sqlite::Statement& row) {
  QV_LIBRARY_TRY(id, column_string(row, 0));
  QV_LIBRARY_TRY(kind, column_string(row, 1));
  QV_LIBRARY_TRY(parent_id, column_optional_string(row, 2));
  QV_LIBRARY_TRY(name, column_string(row, 3));
  QV_LIBRARY_TRY(version, column_u32(row, 4));
  QV_LIBRARY_TRY(updated_at, column_string(row, 5));
  return LibraryItemSummary{std::move(id),   std::move(kind), std::move(parent_id),
                            std::move(name), version,         std::move(updated_at)};
}

Result<std::vector<LibraryItemSummary>> store_list_library_items(sqlite::Connection& db, std::string_view kind,
                                                                 const std::optional<std::string>& parent_id) {
  QV_LIBRARY_TRY(stmt, db.prepare(kListLibraryItems));
  // When `parent_id` is absent and bound as NULL, the query's "?2 IS NULL" clause matches every
  // parent.
  for (auto bound : {stmt.bind_text(1, kind), stmt.bind_optional_text(2, parent_id)})
    if (!bound) return fail(std::move(bound.error()));
  std::vector<LibraryItemSummary> out;
  // A step that succeeds with no row ends the listing; an empty table gives an empty vector, not
  // an error.
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(std::move(row.error()).context("list library items"));
    if (!*row) return out;
    auto summary = library_item_summary_from_row(stmt);
    if (!summary) return fail(std::move(summary.error()).context("list library items"));
    out.push_back(std::move(*summary));
  }
}

Result<std::optional<StoredLibraryItem>> store_load_library_item(sqlite::Connection& db, std::string_view id) {
  QV_LIBRARY_TRY(stmt, db.prepare(kSelectLibraryItem));
  if (auto bound = stmt.bind_text(1, id); !bound) return fail(std::move(bound.error()));
  QV_LIBRARY_TRY(row, stmt.step());
  // No matching row is an empty optional, not an error; the caller turns it into "not found".
  if (!row) return std::optional<StoredLibraryItem>();
  QV_LIBRARY_TRY(stored_id, column_string(stmt, 0));
  QV_LIBRARY_TRY(kind, column_string(stmt, 1));
  QV_LIBRARY_TRY(parent_id, column_optional_string(stmt, 2));
  QV_LIBRARY_TRY(name, column_string(stmt, 3));
  QV_LIBRARY_TRY(version, column_u32(stmt, 4));
  // Index 5 is the payload text and index 6 is updated_at, following kSelectLibraryItem. The
  // payload is parsed last, so malformed stored JSON fails the whole load.
  QV_LIBRARY_TRY(text, column_string(stmt, 5));
  QV_LIBRARY_TRY(updated_at, column_string(stmt, 6));
  QV_LIBRARY_TRY(payload, parse_payload(text));
  return std::optional<StoredLibraryItem>(StoredLibraryItem{std::move(stored_id), std::move(kind),
                                                            std::move(parent_id), std::move(name), version,
                                                            std::move(payload), std::move(updated_at)});
}

}  // namespace qv::library
