/*
 * Adapts the bridge's library-store command interface to the library functions. Each override
 * moves the bridge record's fields into a library record, calls the matching library:: function
 * with a resolver built from the app handle, and moves the answer's fields back into a bridge
 * record. Errors are returned unchanged. The clock is held by reference and passed only to project
 * saves.
 */
#include "desktop-core/library_store_commands.h"

#include <utility>

#include "desktop-core/library_commands.h"
#include "desktop-core/season_outline.h"

namespace qv::library {

namespace {

// The lambda captures the handle by reference, so it must not be kept past the command call that
// received `app`.
AppDataResolver resolver_of(const bridge::AppHandle& app) {
  // The library creates the folder itself, so that a failure gets its own text.
  return [&app] { return app.app_data_location(); };
}

class LibraryStoreBodies final : public bridge::LibraryStoreCommands {
 public:
  // Only a reference is kept: the clock must outlive this object and every shared_ptr handed out
  // for it.
  explicit LibraryStoreBodies(const Clock& clock) : clock_(clock) {}

  Result<std::string> save_project(const bridge::AppHandle& app, bridge::ProjectInput project) override {
    // Aggregate initialisation follows field order, so these arguments must stay in ProjectInput's
    // declared order: id, name, schema_version, payload, updated_at.
    return library::save_project(resolver_of(app),
                                 ProjectInput{std::move(project.id), std::move(project.name), project.schema_version,
                                              std::move(project.payload), std::move(project.updated_at)},
                                 clock_);
  }

  Result<bridge::StoredProject> load_project(const bridge::AppHandle& app, std::string id) override {
    // The by-value `id` outlives the call, so the string_view taken from it stays valid
    // throughout.
    auto loaded = library::load_project(resolver_of(app), id);
    if (!loaded) return fail(std::move(loaded.error()));
    return bridge::StoredProject{std::move(loaded->id), std::move(loaded->name), loaded->schema_version,
                                 std::move(loaded->payload), std::move(loaded->updated_at)};
  }

  Result<std::vector<bridge::ProjectSummary>> list_projects(const bridge::AppHandle& app) override {
    auto listed = library::list_projects(resolver_of(app));
    if (!listed) return fail(std::move(listed.error()));
    std::vector<bridge::ProjectSummary> out;
    // Reserved once, then each summary's strings are moved rather than copied.
    out.reserve(listed->size());
    for (auto& s : *listed)
      out.push_back({std::move(s.id), std::move(s.name), s.schema_version, std::move(s.updated_at)});
    return out;
  }

  Result<std::string> save_library_item(const bridge::AppHandle& app, bridge::LibraryItemInput item) override {
    // The braced list follows LibraryItemInput's field order, the same as the bridge record's.
    return library::save_library_item(
        resolver_of(app), LibraryItemInput{std::move(item.id), std::move(item.kind), std::move(item.parent_id),
                                           std::move(item.name), item.schema_version, std::move(item.payload),
                                           std::move(item.updated_at)});
  }

  Result<bridge::StoredLibraryItem> load_library_item(const bridge::AppHandle& app, std::string id) override {
    auto loaded = library::load_library_item(resolver_of(app), id);
    if (!loaded) return fail(std::move(loaded.error()));
    return bridge::StoredLibraryItem{std::move(loaded->id),        std::move(loaded->kind),
                                     std::move(loaded->parent_id), std::move(loaded->name),
                                     loaded->schema_version,       std::move(loaded->payload),
                                     std::move(loaded->updated_at)};
  }

  Result<std::vector<bridge::LibraryItemSummary>> list_library_items(const bridge::AppHandle& app, std::string kind,
                                                                     std::optional<std::string> parent_id) override {
    // An absent `parent_id` lists every item of the kind; a present one keeps only exact matches.
    auto listed = library::list_library_items(resolver_of(app), kind, parent_id);
    if (!listed) return fail(std::move(listed.error()));
    std::vector<bridge::LibraryItemSummary> out;
    out.reserve(listed->size());
    for (auto& s : *listed)
      out.push_back({std::move(s.id), std::move(s.kind), std::move(s.parent_id), std::move(s.name), s.schema_version,
                     std::move(s.updated_at)});
    return out;
  }

  // Needs no database or app handle; it only forwards the path.
  Result<std::string> read_season_outline(std::filesystem::path path) override {
    return library::read_season_outline(path);
  }

 private:
  const Clock& clock_;
};

}  // namespace

// The returned object refers to `clock` and does not own it.
std::shared_ptr<bridge::LibraryStoreCommands> make_library_store_commands(const Clock& clock) {
  return std::make_shared<LibraryStoreBodies>(clock);
}

}  // namespace qv::library
