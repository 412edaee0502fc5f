#include "desktop-core/project_store.h"

#include "apps/desktop/core/time.h"
#include "desktop-core/library_sql.h"
#include "desktop-core/row_reader.h"

namespace qv::library {

namespace {

// The payload text a save replaces, copied byte for byte as stored; none when the project is new
// or its stored payload is not text (a value no version of the studio could read back, so there is
// no version to keep and the save goes on). A lookup that fails fails the save, so a readable
// version is never replaced without its backup.
Result<std::optional<std::string>> previous_payload(sqlite::Connection& db, std::string_view id) {
  auto stmt = db.prepare(kSelectProjectPayload);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row || stmt->column_type(0) != sqlite::ColumnType::text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(stmt->column_text(0)));
}

Result<void> save_steps(sqlite::Connection& db, const ProjectInput& project, const Clock& clock) {
  auto previous = previous_payload(db, project.id);
  if (!previous) return fail(std::move(previous.error()));
  if (*previous) {
    auto insert = db.prepare(kInsertProjectBackup);
    if (!insert) return fail(std::move(insert.error()));
    const std::string created_at = rfc3339_utc(clock.now());
    for (auto bound : {insert->bind_text(1, project.id), insert->bind_text(2, **previous),
                       insert->bind_text(3, created_at)})
      if (!bound) return fail(std::move(bound.error()));
    if (auto done = insert->run(); !done) return fail(std::move(done.error()));
  }
  auto payload = write_payload(project.payload);
  if (!payload) return fail(std::move(payload.error()));
  auto upsert = db.prepare(kUpsertProject);
  if (!upsert) return fail(std::move(upsert.error()));
  for (auto bound : {upsert->bind_text(1, project.id), upsert->bind_text(2, project.name),
                     upsert->bind_int64(3, project.schema_version), upsert->bind_text(4, *payload),
                     upsert->bind_text(5, project.updated_at)})
    if (!bound) return fail(std::move(bound.error()));
  if (auto done = upsert->run(); !done) return fail(std::move(done.error()));
  return db.execute(kCommit);
}

}  // namespace

Result<void> store_save_project(sqlite::Connection& db, const ProjectInput& project, const Clock& clock) {
  if (auto begun = db.execute(kBeginProjectSave); !begun) return begun;
  auto saved = save_steps(db, project, clock);
  // Still inside the transaction when a step or the commit failed: undo it, keeping the first error.
  if (!db.autocommit()) (void)db.execute(kRollback);
  return saved;
}

Result<std::optional<StoredProject>> store_load_project(sqlite::Connection& db, std::string_view id) {
  auto stmt = db.prepare(kSelectProject);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return fail(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<StoredProject>();
  QV_LIBRARY_TRY(stored_id, column_string(*stmt, 0));
  QV_LIBRARY_TRY(name, column_string(*stmt, 1));
  QV_LIBRARY_TRY(version, column_u32(*stmt, 2));
  QV_LIBRARY_TRY(text, column_string(*stmt, 3));
  QV_LIBRARY_TRY(updated_at, column_string(*stmt, 4));
  auto payload = parse_payload(text);
  if (!payload) return fail(std::move(payload.error()));
  return std::optional<StoredProject>(
      StoredProject{std::move(stored_id), std::move(name), version, std::move(*payload), std::move(updated_at)});
}

Result<ProjectSummary> project_summary_from_row(const sqlite::Statement& row) {
  QV_LIBRARY_TRY(id, column_string(row, 0));
  QV_LIBRARY_TRY(name, column_string(row, 1));
  QV_LIBRARY_TRY(version, column_u32(row, 2));
  QV_LIBRARY_TRY(updated_at, column_string(row, 3));
  return ProjectSummary{std::move(id), std::move(name), version, std::move(updated_at)};
}

Result<std::vector<ProjectSummary>> store_list_projects(sqlite::Connection& db) {
  auto stmt = db.prepare(kListProjects);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<ProjectSummary> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()).context("list saved projects"));
    if (!*row) return out;
    auto summary = project_summary_from_row(*stmt);
    if (!summary) return fail(std::move(summary.error()).context("list saved projects"));
    out.push_back(std::move(*summary));
  }
}

}  // namespace qv::library
