/*
 * Tests for checking, saving, loading and listing library items through the command functions, on
 * the temporary library fixture. series and episode build valid inputs whose defaults single tests
 * override, and rows reads back exactly what was stored with raw SQL. Validation is exercised both
 * directly through check_library_item and through the commands, which must refuse bad input before
 * the resolver is called. Faults in stored data are made by editing rows with exec and then
 * loading or listing them.
 */
#include <gtest/gtest.h>

#include "desktop-core/library_commands.h"
#include "desktop-core/library_item_store.h"
#include "desktop-core/tests/library_fixture.h"

namespace qv::library {
namespace {

using testing::compact;
using testing::json;

// Expected error texts, compared for equality with error().text().
constexpr std::string_view kIdText = "Library item id must contain between 1 and 128 characters";
constexpr std::string_view kKindText = "Library item kind must be series or episode";
constexpr std::string_view kNameText = "Library item name must contain between 1 and 200 characters";
constexpr std::string_view kVersionText = "Unsupported library item schema version";
constexpr std::string_view kEpisodeText = "Episode requires a series id";
constexpr std::string_view kSeriesText = "Series must not have a parent id";

// Builds a valid series: no parent, schema version 1 and a small object payload. updated_at and
// name have defaults, so most tests pass only an id.
LibraryItemInput series(std::string id, std::string updated_at = "2026-12-17T01:00:00Z", std::string name = "Series") {
  return LibraryItemInput{std::move(id), "series", std::nullopt, std::move(name), 1, json(R"({"kind":"series"})"),
                          std::move(updated_at)};
}

// Builds a valid episode when parent holds a value. Passing std::nullopt gives input that is
// refused with kEpisodeText.
LibraryItemInput episode(std::string id, std::optional<std::string> parent, std::string updated_at = "2026-12-17T01:00:00Z",
                         std::string name = "Episode") {
  return LibraryItemInput{std::move(id), "episode", std::move(parent), std::move(name), 1, json("{}"),
                          std::move(updated_at)};
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

class LibraryItemTest : public testing::LibraryTest {};

TEST_F(LibraryItemTest, ChecksRunInOrderAndTheFirstFailureWins) {
  // Every case uses an empty object payload and updated_at "t", so only the five checked fields
  // vary.
  auto item = [](std::string id, std::string kind, std::optional<std::string> parent, std::string name,
                 uint32_t version) {
    return LibraryItemInput{std::move(id), std::move(kind), std::move(parent), std::move(name), version, json("{}"), "t"};
  };
  struct Case {
    LibraryItemInput input;
    std::string_view text;  // empty: accepted
  };
  const Case cases[] = {
      // The five rules, each failing alone.
      {item("e1", "episode", std::nullopt, "Name", 1), kEpisodeText},
      {item("s1", "series", "", "Name", 1), kSeriesText},
      {item(std::string(129, 'a'), "series", std::nullopt, "Name", 1), kIdText},
      {item("m1", "movie", std::nullopt, "Name", 1), kKindText},
      {item("s1", "series", std::nullopt, "Name", 2), kVersionText},
      // Several faults: only the first in the order id, kind, name, version, parent.
      {item("", "movie", "x", "", 9), kIdText},
      {item("id", "movie", "x", "", 9), kKindText},
      {item("id", "series", "x", " ", 9), kNameText},
      {item("id", "series", "x", "n", 0), kVersionText},
      // Lengths count code points as sent, surrounding blanks included.
      {item(std::string(128, 'a'), "series", std::nullopt, "n", 1), ""},
      {item(repeat("\u00e9", 100), "series", std::nullopt, "n", 1), ""},
      {item(" " + std::string(127, 'a') + " ", "series", std::nullopt, "n", 1), kIdText},
      {item(" \u2003\t", "series", std::nullopt, "n", 1), kIdText},
      {item("id", "series", std::nullopt, repeat("\u4e16", 200), 1), ""},
      {item("id", "series", std::nullopt, repeat("\U0001F600", 201), 1), kNameText},
      // The kind is exact.
      {item("id", "Series", std::nullopt, "n", 1), kKindText},
      {item("id", " series", std::nullopt, "n", 1), kKindText},
      // Parents: an episode's is not trimmed, a series may have none at all.
      {item("id", "episode", "", "n", 1), kEpisodeText},
      {item("id", "episode", "   ", "n", 1), ""},
      {item("id", "episode", "no-such-series", "n", 1), ""},
  };
  for (const auto& c : cases) {
    auto checked = check_library_item(c.input);
    if (c.text.empty()) {
      // The id and kind are streamed so a failing case can be found among the loop's output.
      EXPECT_TRUE(checked.has_value()) << c.input.id << " " << c.input.kind << ": " << checked.error().text();
    } else {
      // ASSERT stops the test here, since the next line would read error() from a result that
      // holds a value.
      ASSERT_FALSE(checked.has_value()) << c.input.id << " " << c.input.kind;
      EXPECT_EQ(checked.error().text(), c.text);
    }
  }
}

TEST_F(LibraryItemTest, RefusedItemsNeverOpenTheLibrary) {
  int opened = 0;
  // The resolver counts its calls. opened stays 0 only if both commands return their check error
  // before asking for the data folder.
  AppDataResolver counting = [&] {
    ++opened;
    return Result<std::filesystem::path>(data_dir);
  };
  EXPECT_EQ(save_library_item(counting, episode("e1", std::nullopt)).error().text(), kEpisodeText);
  EXPECT_EQ(list_library_items(counting, "Series", std::nullopt).error().text(), kKindText);
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(std::filesystem::exists(data_dir));
}

TEST_F(LibraryItemTest, SavesAndLoadsItemsAsSent) {
  auto saved = save_library_item(app, series("s1"));
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(*saved, "Saved to the private Quorvane library");
  // Blanks around the id and name are stored and loaded unchanged, so " e1 " and "e1" are
  // different items.
  LibraryItemInput ep = episode(" e1 ", "s1", "2026-12-17T02:00:00Z", " Pilot ");
  ep.payload = json(R"({"title":"Pilot","beats":[{"b":2,"a":1}],"cost":1e2})");
  ASSERT_TRUE(save_library_item(app, ep).has_value());
  // The stored payload has its keys sorted at every depth and 1e2 written as 100.0, so payloads
  // are rewritten on save. A series is stored with a NULL parent_id.
  EXPECT_EQ(rows("SELECT id,kind,parent_id,name,schema_version,payload,updated_at FROM library_items ORDER BY id"),
            (std::vector<std::string>{
                R"( e1 |episode|s1| Pilot |1|{"beats":[{"a":1,"b":2}],"cost":100.0,"title":"Pilot"}|2026-12-17T02:00:00Z)",
                R"(s1|series|<null>|Series|1|{"kind":"series"}|2026-12-17T01:00:00Z)"}));

  auto loaded = load_library_item(app, " e1 ");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->id, " e1 ");
  EXPECT_EQ(loaded->kind, "episode");
  EXPECT_EQ(loaded->parent_id, std::optional<std::string>("s1"));
  EXPECT_EQ(loaded->name, " Pilot ");
  EXPECT_EQ(compact(loaded->payload), R"({"beats":[{"a":1,"b":2}],"cost":100.0,"title":"Pilot"})");
  auto loaded_series = load_library_item(app, "s1");
  ASSERT_TRUE(loaded_series.has_value());
  EXPECT_EQ(loaded_series->parent_id, std::nullopt);

  // Lookup is by exact id: "e1" without the blanks finds nothing.
  auto missing = load_library_item(app, "e1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Library item was not found");
  // Every command has closed its connection by now, including descriptors on the -wal or -shm
  // files.
  EXPECT_EQ(testing::open_descriptors_on(db_file()), 0);
}

TEST_F(LibraryItemTest, SaveReplacesEveryColumnOfTheSameId) {
  ASSERT_TRUE(save_library_item(app, series("x", "t1", "Was a series")).has_value());
  // A second save of id "x" overwrites kind, parent, name, payload and updated_at rather than
  // adding a row or merging fields.
  ASSERT_TRUE(save_library_item(app, episode("x", "other", "t2", "Now an episode")).has_value());
  EXPECT_EQ(rows("SELECT id,kind,parent_id,name,payload,updated_at FROM library_items"),
            std::vector<std::string>{"x|episode|other|Now an episode|{}|t2"});
}

TEST_F(LibraryItemTest, ListsByKindAndExactParentNewestFirst) {
  ASSERT_TRUE(save_library_item(app, series("s1", "2026-01-01", "First")).has_value());
  ASSERT_TRUE(save_library_item(app, series("s2", "2026-01-02", "Second")).has_value());
  ASSERT_TRUE(save_library_item(app, episode("e1", "s1", "2026-01-03", "b")).has_value());
  ASSERT_TRUE(save_library_item(app, episode("e2", "s1", "2026-01-03", "a")).has_value());
  ASSERT_TRUE(save_library_item(app, episode("e3", "s2", "2026-01-09", "c")).has_value());
  // The parent "S1" differs from "s1" only in case, which checks that parent matching is
  // case-sensitive.
  ASSERT_TRUE(save_library_item(app, episode("e4", "S1", "2026-01-09", "d")).has_value());

  using S = LibraryItemSummary;
  auto of_s1 = list_library_items(app, "episode", std::string("s1"));
  ASSERT_TRUE(of_s1.has_value()) << of_s1.error().text();
  // e1 and e2 share updated_at. The one named "a" (e2) comes first, which ascending id order would
  // not give.
  EXPECT_EQ(*of_s1, (std::vector<S>{{"e2", "episode", "s1", "a", 1, "2026-01-03"},
                                    {"e1", "episode", "s1", "b", 1, "2026-01-03"}}));
  auto all_episodes = list_library_items(app, "episode", std::nullopt);
  ASSERT_TRUE(all_episodes.has_value());
  // With no parent filter, all four episodes are listed, including the one under "S1", and the
  // newest comes first.
  ASSERT_EQ(all_episodes->size(), 4u);
  EXPECT_EQ(all_episodes->front().updated_at, "2026-01-09");
  auto all_series = list_library_items(app, "series", std::nullopt);
  ASSERT_TRUE(all_series.has_value());
  EXPECT_EQ(*all_series, (std::vector<S>{{"s2", "series", std::nullopt, "Second", 1, "2026-01-02"},
                                         {"s1", "series", std::nullopt, "First", 1, "2026-01-01"}}));
  // The parent filter applies to series too; no series has a parent, so none match.
  auto series_with_parent = list_library_items(app, "series", std::string("s1"));
  ASSERT_TRUE(series_with_parent.has_value());
  EXPECT_TRUE(series_with_parent->empty());
}

TEST_F(LibraryItemTest, StoredFaultsFailWithTheirTexts) {
  ASSERT_TRUE(save_library_item(app, series("s1")).has_value());
  ASSERT_TRUE(save_library_item(app, series("s2")).has_value());
  // Corrupts one row's payload and gives another row a text version, without going through the
  // store.
  exec("UPDATE library_items SET payload='not json' WHERE id='s1';"
       "UPDATE library_items SET schema_version='one' WHERE id='s2'");
  auto not_json = load_library_item(app, "s1");
  ASSERT_FALSE(not_json.has_value());
  // Only the prefix is checked, because the rest of the text comes from the JSON parser.
  EXPECT_TRUE(not_json.error().text().starts_with("Could not load library item: ")) << not_json.error().text();
  auto bad_version = load_library_item(app, "s2");
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_EQ(bad_version.error().text(), "Could not load library item: column schema_version holds text, expected an integer");
  auto listed = list_library_items(app, "series", std::nullopt);
  ASSERT_FALSE(listed.has_value());
  // A listing reports a fixed step name rather than the cause in the row, and one bad row fails
  // the whole listing.
  EXPECT_EQ(listed.error().text(), "Could not list library items: list library items");

  // A trigger aborts every insert, so a new id cannot be saved. The RAISE message becomes the tail
  // of the error.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON library_items BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  auto saved = save_library_item(app, series("s3"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "Could not save library item: insert refused");
}

}  // namespace
}  // namespace qv::library
