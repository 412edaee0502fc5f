/*
 * Command bodies for projects and library items. Each call checks its arguments first, then opens
 * the library database through open_library_database, makes one store call, and turns a store
 * failure into the page's text with page_error. That text keeps only the cause's outermost
 * message. Errors from open_library_database are already page text and pass through unchanged. The
 * connection lives in the local `library`, so it is closed when the function returns.
 */
#include "desktop-core/library_commands.h"

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "desktop-core/library_item_store.h"
#include "desktop-core/project_store.h"

namespace qv::library {

namespace {

// Templates with "{}" are filled by page_error with the store error's outermost message; the
// others are returned as they are.
constexpr std::string_view kProjectIdNameRequired = "Project id and name are required";
constexpr std::string_view kUnsupportedProjectVersion = "Unsupported project schema version";
constexpr std::string_view kCouldNotSaveProject = "Could not save project: {}";
constexpr std::string_view kCouldNotLoadProject = "Could not load project: {}";
constexpr std::string_view kProjectNotFound = "Project was not found";
constexpr std::string_view kCouldNotListProjects = "Could not list projects: {}";

constexpr std::string_view kItemIdLength = "Library item id must contain between 1 and 128 characters";
constexpr std::string_view kItemKind = "Library item kind must be series or episode";
constexpr std::string_view kItemNameLength = "Library item name must contain between 1 and 200 characters";
constexpr std::string_view kUnsupportedItemVersion = "Unsupported library item schema version";
constexpr std::string_view kEpisodeNeedsSeries = "Episode requires a series id";
constexpr std::string_view kSeriesHasNoParent = "Series must not have a parent id";
constexpr std::string_view kCouldNotSaveItem = "Could not save library item: {}";
constexpr std::string_view kCouldNotListItems = "Could not list library items: {}";
constexpr std::string_view kCouldNotLoadItem = "Could not load library item: {}";
constexpr std::string_view kItemNotFound = "Library item was not found";

// Empty text, or text made only of Unicode blanks, counts as blank.
bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Not blank once trimmed, and at most `limit` code points as sent (surrounding blanks count).
bool fits(std::string_view text, size_t limit) { return !is_blank(text) && count_scalars(text) <= limit; }

// Exact byte comparison, so "Series" or "episode " is rejected.
bool is_item_kind(std::string_view kind) { return kind == "series" || kind == "episode"; }

// Inner contexts of `cause` are dropped; only its outermost message fills the template.
std::unexpected<Error> page_error(std::string_view tmpl, const Error& cause) {
  return fail(fill(tmpl, cause.outermost()));
}

}  // namespace

// The id and name checks, then the version check, run before anything touches the disk, so a
// rejected project never creates the data directory or the database.
Result<std::string> save_project(const AppDataResolver& app, const ProjectInput& project, const Clock& clock) {
  if (is_blank(project.id) || is_blank(project.name)) return fail(std::string(kProjectIdNameRequired));
  // Only version 1 is accepted; the default 0 of a ProjectInput fails here.
  if (project.schema_version != 1) return fail(std::string(kUnsupportedProjectVersion));
  auto library = open_library_database(app);
  // Already the page's text, so it is passed on without a template.
  if (!library) return fail(std::move(library.error()));
  if (auto saved = store_save_project(library->connection, project, clock); !saved)
    return page_error(kCouldNotSaveProject, saved.error());
  // The native path is converted lossily, so a non-UTF-8 byte in it shows as U+FFFD instead of
  // failing a save that already succeeded.
  return utf8_lossy(library->path.native());
}

Result<StoredProject> load_project(const AppDataResolver& app, std::string_view id) {
  auto library = open_library_database(app);
  if (!library) return fail(std::move(library.error()));
  auto loaded = store_load_project(library->connection, id);
  if (!loaded) return page_error(kCouldNotLoadProject, loaded.error());
  // A store that succeeded but found no row gives an empty optional; that is reported as "not
  // found", apart from a store failure.
  if (!*loaded) return fail(std::string(kProjectNotFound));
  return std::move(**loaded);
}

Result<std::vector<ProjectSummary>> list_projects(const AppDataResolver& app) {
  auto library = open_library_database(app);
  if (!library) return fail(std::move(library.error()));
  auto listed = store_list_projects(library->connection);
  if (!listed) return page_error(kCouldNotListProjects, listed.error());
  return std::move(*listed);
}

// The first failing check wins. For example, a 129-character id with kind "clip" reports only the
// id length message.
Result<void> check_library_item(const LibraryItemInput& item) {
  // Limits count code points, not bytes: 128 two-byte characters pass at 256 bytes. Surrounding
  // blanks count too, so "  a  " is 5.
  if (!fits(item.id, 128)) return fail(std::string(kItemIdLength));
  if (!is_item_kind(item.kind)) return fail(std::string(kItemKind));
  if (!fits(item.name, 200)) return fail(std::string(kItemNameLength));
  if (item.schema_version != 1) return fail(std::string(kUnsupportedItemVersion));
  // An episode needs a present, non-empty parent id. A series fails with any present parent id,
  // even an empty string.
  if (item.kind == "episode") {
    // Not trimmed: a parent id of blanks passes.
    if (!item.parent_id || item.parent_id->empty()) return fail(std::string(kEpisodeNeedsSeries));
  } else if (item.parent_id) {
    return fail(std::string(kSeriesHasNoParent));
  }
  return {};
}

Result<std::string> save_library_item(const AppDataResolver& app, const LibraryItemInput& item) {
  // Validation runs before the database is opened, so invalid items never reach the disk.
  if (auto checked = check_library_item(item); !checked) return fail(std::move(checked.error()));
  auto library = open_library_database(app);
  if (!library) return fail(std::move(library.error()));
  if (auto saved = store_save_library_item(library->connection, item); !saved)
    return page_error(kCouldNotSaveItem, saved.error());
  return std::string(kLibraryItemSaved);
}

Result<std::vector<LibraryItemSummary>> list_library_items(const AppDataResolver& app, std::string_view kind,
                                                           const std::optional<std::string>& parent_id) {
  // Only `kind` is checked; `parent_id` goes to the store as given, and when it is absent every
  // item of that kind is listed.
  if (!is_item_kind(kind)) return fail(std::string(kItemKind));
  auto library = open_library_database(app);
  if (!library) return fail(std::move(library.error()));
  auto listed = store_list_library_items(library->connection, kind, parent_id);
  if (!listed) return page_error(kCouldNotListItems, listed.error());
  return std::move(*listed);
}

Result<StoredLibraryItem> load_library_item(const AppDataResolver& app, std::string_view id) {
  auto library = open_library_database(app);
  if (!library) return fail(std::move(library.error()));
  auto loaded = store_load_library_item(library->connection, id);
  if (!loaded) return page_error(kCouldNotLoadItem, loaded.error());
  if (!*loaded) return fail(std::string(kItemNotFound));
  return std::move(**loaded);
}

}  // namespace qv::library
