#pragma once
// Every SQL text of the library database. Values are always bound as positional parameters
// (?1, ?2, ...); nothing is ever spliced into these texts.
#include <string_view>

namespace qv::library {

// Runs on every open: idempotent (tables and index only when absent, the migration row only once).
inline constexpr std::string_view kSchemaBatch =
    "PRAGMA foreign_keys=ON;\n"
    "             PRAGMA journal_mode=WAL;\n"
    "             CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);\n"
    "             INSERT OR IGNORE INTO schema_migrations(version, applied_at) VALUES(1, datetime('now'));\n"
    "             CREATE TABLE IF NOT EXISTS projects(\n"
    "               id TEXT PRIMARY KEY, name TEXT NOT NULL, schema_version INTEGER NOT NULL,\n"
    "               payload TEXT NOT NULL, updated_at TEXT NOT NULL\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS project_backups(\n"
    "               id INTEGER PRIMARY KEY AUTOINCREMENT, project_id TEXT NOT NULL, payload TEXT NOT NULL,\n"
    "               created_at TEXT NOT NULL, FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS jobs(\n"
    "               id TEXT PRIMARY KEY, project_id TEXT NOT NULL, stage TEXT NOT NULL, status TEXT NOT NULL,\n"
    "               payload TEXT NOT NULL, updated_at TEXT NOT NULL\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS library_items(\n"
    "               id TEXT PRIMARY KEY, kind TEXT NOT NULL, parent_id TEXT, name TEXT NOT NULL,\n"
    "               schema_version INTEGER NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS library_items_kind_parent\n"
    "               ON library_items(kind, parent_id, updated_at DESC);";

// Projects.
// A project save reads the payload it replaces, then writes. Begun DEFERRED, the read would take a
// snapshot first and the later upgrade to a writer fails at once with "database is locked" when
// another studio process writes meanwhile: SQLite never runs the busy handler for that upgrade.
// IMMEDIATE takes the write lock at BEGIN, where the 5000 ms busy time-out applies.
inline constexpr std::string_view kBeginProjectSave = "BEGIN IMMEDIATE";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";
inline constexpr std::string_view kSelectProjectPayload = "SELECT payload FROM projects WHERE id=?1";
inline constexpr std::string_view kInsertProjectBackup =
    "INSERT INTO project_backups(project_id,payload,created_at) VALUES(?1,?2,?3)";
inline constexpr std::string_view kUpsertProject =
    "INSERT INTO projects(id,name,schema_version,payload,updated_at) VALUES(?1,?2,?3,?4,?5)\n"
    "             ON CONFLICT(id) DO UPDATE SET name=excluded.name,schema_version=excluded.schema_version,"
    "payload=excluded.payload,updated_at=excluded.updated_at";
inline constexpr std::string_view kSelectProject =
    "SELECT id,name,schema_version,payload,updated_at FROM projects WHERE id=?1";
inline constexpr std::string_view kListProjects =
    "SELECT id,name,schema_version,updated_at FROM projects ORDER BY updated_at DESC, name ASC";

// Library items (series and episodes).
inline constexpr std::string_view kUpsertLibraryItem =
    "INSERT INTO library_items(id,kind,parent_id,name,schema_version,payload,updated_at)\n"
    "             VALUES(?1,?2,?3,?4,?5,?6,?7)\n"
    "             ON CONFLICT(id) DO UPDATE SET kind=excluded.kind,parent_id=excluded.parent_id,\n"
    "             name=excluded.name,schema_version=excluded.schema_version,payload=excluded.payload,\n"
    "             updated_at=excluded.updated_at";
inline constexpr std::string_view kListLibraryItems =
    "SELECT id,kind,parent_id,name,schema_version,updated_at FROM library_items\n"
    "             WHERE kind=?1 AND (?2 IS NULL OR parent_id=?2)\n"
    "             ORDER BY updated_at DESC, name ASC";
inline constexpr std::string_view kSelectLibraryItem =
    "SELECT id,kind,parent_id,name,schema_version,payload,updated_at\n"
    "             FROM library_items WHERE id=?1";

}  // namespace qv::library
