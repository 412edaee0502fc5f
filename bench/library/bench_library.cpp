// Library store latencies on a library of 10,000 items, next to the sqlite3 command-line tool
// running the same statements on the same file in the same run.
//
// Our figures are whole command calls (argument checks, one connection opened with the schema
// batch, the statement, rows read into records, connection closed); the store-only figures reuse
// one connection. The sqlite3 tool runs every statement on one connection in one process; its
// per-statement time is (time of a script with N statements - time of the same script without
// them) / N, medians of five runs. The ratio compares our median call with that figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/core/crypto.h"
#include "desktop-core/library_commands.h"
#include "desktop-core/library_item_store.h"
#include "desktop-core/library_sql.h"

// Passed to posix_spawnp so sqlite3 inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::library;
using Steady = std::chrono::steady_clock;

namespace {

// The list checks below depend on these counts: 99 rows for one series, 100 series rows and 9,900
// episode rows.
constexpr int kSeries = 100;
constexpr int kEpisodesPerSeries = 99;  // 100 + 100 * 99 = 10,000 items

struct Stats {
  double mean_us = 0, median_us = 0, p95_us = 0;
};

// Times each call(i), for i from 0 to n - 1, on its own, then sorts the times. The median is
// element n / 2 and p95 is element n * 95 / 100, clamped to the last; n = 300 gives 150 and 285,
// and n = 20 gives 10 and 19.
Stats time_calls(int n, const std::function<void(int)>& call) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto t0 = Steady::now();
    call(i);
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  Stats s;
  for (double v : us) s.mean_us += v;
  s.mean_us /= n;
  std::sort(us.begin(), us.end());
  s.median_us = us[us.size() / 2];
  s.p95_us = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  return s;
}

// Any failed step prints what and exits with status 1, so no figures are reported for a run in
// which a call failed.
void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_library: %s\n", what.c_str());
    std::exit(1);
  }
}

// The episode's JSON text with six identical scenes. The save benchmark passes it through
// parse_payload and write_payload, so sqlite3 receives the payload in written form rather than
// this raw text.
std::string episode_payload(int s, int e) {
  std::string text = R"({"id":"episode-)" + std::to_string(s) + "-" + std::to_string(e) +
                     R"(","stage":"editing","title":"Episode )" + std::to_string(e) +
                     R"(","scenes":[)";
  for (int k = 0; k < 6; ++k) {
    if (k) text += ",";
    text += R"({"index":)" + std::to_string(k) + R"(,"narration":"The stick figure walks across the scene and waves.","seconds":6})";
  }
  return text + "]}";
}

// The item id episode-s-e and the parent series-s match the ids inside episode_payload and the
// series rows. The parse_payload result is dereferenced, so the payload text must parse.
LibraryItemInput episode_item(int s, int e, const std::string& updated_at) {
  return LibraryItemInput{"episode-" + std::to_string(s) + "-" + std::to_string(e), "episode",
                          "series-" + std::to_string(s), "Episode " + std::to_string(e), 1,
                          *parse_payload(episode_payload(s, e)), updated_at};
}

// Reads n as seconds: the day is 1 + n / 86400 wrapped to 28 days, then hour, minute and second;
// e.g. n = 3725 gives day 01 at 01:02:05. The fill uses 0 to 9,999 and the saves use 20000, 30000
// and 40000 plus i, so each phase writes its own stamps.
std::string stamp(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-%02dT%02d:%02d:%02d.000Z", 1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60,
                n % 60);
  return text;
}

// Runs `sqlite3 <db>` with `script` on standard input, output discarded; returns seconds.
double run_cli(const fs::path& db, const fs::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input becomes the script and standard output /dev/null, so listed rows are written
  // nowhere.
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string db_text = db.string();
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), const_cast<char*>(db_text.c_str()),
                  nullptr};
  pid_t pid = 0;
  // The clock covers process start, opening the file and exit as well as the script. cli_mean_us
  // subtracts a setup-only run to remove that cost.
  const auto t0 = Steady::now();
  const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  must(rc == 0, "cannot start sqlite3 (install the sqlite3 package)");
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  must(WIFEXITED(status) && WEXITSTATUS(status) == 0, "sqlite3 failed on " + script.string());
  return seconds;
}

// Doubles each single quote inside and wraps the text in quotes, e.g. it's becomes 'it''s', so a
// payload can appear as a literal on a .parameter set line.
std::string sql_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Mean microseconds per statement of the sqlite3 tool: `setup` once, then `statement(i)` n times.
double cli_mean_us(const fs::path& db, const fs::path& dir, const std::string& name, const std::string& setup,
                   int n, const std::function<std::string(int)>& statement) {
  // The empty script holds only setup; the full one holds setup followed by n statements, each
  // ended by a semicolon and a newline.
  const fs::path empty = dir / (name + "-empty.sql"), full = dir / (name + ".sql");
  std::ofstream(empty) << setup;
  {
    // The stream closes at the end of this block, so the script is flushed before sqlite3 reads
    // it.
    std::ofstream out(full);
    out << setup;
    for (int i = 0; i < n; ++i) out << statement(i) << ";\n";
  }
  // Median of five runs of each script, the empty and the full one taken in turn.
  std::vector<double> empty_s, full_s;
  for (int round = 0; round < 5; ++round) {
    empty_s.push_back(run_cli(db, empty));
    full_s.push_back(run_cli(db, full));
  }
  std::sort(empty_s.begin(), empty_s.end());
  std::sort(full_s.begin(), full_s.end());
  // Element 2 of five sorted times is the median. The difference per statement is clamped at zero
  // when noise makes the full script faster; e.g. medians of 0.050 s and 0.020 s with n = 300 give
  // 100 microseconds.
  return std::max(0.0, full_s[2] - empty_s[2]) / n * 1e6;
}

void report(const char* what, const Stats& ours, const Stats& store_only, double cli_us) {
  std::printf("%-42s %9.1f %9.1f %9.1f %11.1f %9.1f %7.2f %7.2f\n", what, ours.median_us, ours.p95_us, ours.mean_us,
              store_only.median_us, cli_us, cli_us > 0 ? ours.median_us / cli_us : 0.0,
              cli_us > 0 ? store_only.median_us / cli_us : 0.0);
}

}  // namespace

int main() {
  auto id = random_uuid_v4();
  // A random UUID keeps the directory apart from other runs; "x" is used when random_uuid_v4
  // returns no value.
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-library-" + id.value_or("x"));
  const fs::path data = dir / "com.quorvane.studio";
  fs::create_directories(data);
  // The resolver always returns data, so every command call opens the library file in this scratch
  // directory.
  const AppDataResolver app = [data] { return Result<fs::path>(data); };
  const fs::path db_file = data / std::string(kLibraryFileName);

  // Fill the library: 100 series of 99 episodes, in one transaction.
  {
    // The fill runs on one connection inside one explicit transaction, and the connection's scope
    // ends before any timing starts.
    auto opened = open_library_database(app);
    must(opened.has_value(), "open");
    auto& db = opened->connection;
    must(db.execute("BEGIN").has_value(), "begin");
    int n = 0;
    for (int s = 0; s < kSeries; ++s) {
      // Series rows have no parent; episodes name series-s as their parent, which the list calls
      // filter on.
      LibraryItemInput series{"series-" + std::to_string(s), "series", std::nullopt, "Series " + std::to_string(s), 1,
                              *parse_payload(R"({"title":"A series","characters":["Ada","Bo"]})"), stamp(n++)};
      must(store_save_library_item(db, series).has_value(), "fill series");
      for (int e = 0; e < kEpisodesPerSeries; ++e)
        must(store_save_library_item(db, episode_item(s, e, stamp(n++))).has_value(), "fill episode");
    }
    must(db.execute("COMMIT").has_value(), "commit");
  }
  std::printf("library: %d items in %s (%ju bytes)\n", kSeries * (1 + kEpisodesPerSeries), db_file.c_str(),
              static_cast<uintmax_t>(fs::file_size(db_file)));
  std::printf("%-42s %9s %9s %9s %11s %9s %7s %7s\n", "operation (microseconds)", "median", "p95", "mean",
              "store med.", "sqlite3", "ratio", "store/");

  // Copies of the store's own statement texts, so the sqlite3 tool runs the same SQL as the store.
  const std::string list_sql(kListLibraryItems);
  const std::string upsert_sql(kUpsertLibraryItem);
  constexpr int kListCalls = 300, kSaveCalls = 200;

  // One series' episodes (99 rows).
  {
    // i % kSeries cycles through all 100 series, so the 300 calls read each series three times.
    auto ours = time_calls(kListCalls, [&](int i) {
      auto listed = list_library_items(app, "episode", "series-" + std::to_string(i % kSeries));
      must(listed && listed->size() == kEpisodesPerSeries, "list episodes");
    });
    auto db = open_store(db_file);
    auto store_only = time_calls(kListCalls, [&](int i) {
      must(store_list_library_items(*db, "episode", "series-" + std::to_string(i % kSeries)).has_value(), "store list");
    });
    // ?1 is set once in setup; each statement first sets ?2 to that call's series, then runs the
    // list SQL.
    const double cli = cli_mean_us(db_file, dir, "list-episodes", ".parameter set ?1 'episode'\n", kListCalls, [&](int i) {
      return ".parameter set ?2 'series-" + std::to_string(i % kSeries) + "'\n" + list_sql;
    });
    report("list_library_items episode of one series", ours, store_only, cli);
  }
  // Every series (100 rows).
  {
    auto ours = time_calls(kListCalls, [&](int) {
      auto listed = list_library_items(app, "series", std::nullopt);
      must(listed && listed->size() == kSeries, "list series");
    });
    auto db = open_store(db_file);
    auto store_only = time_calls(kListCalls, [&](int) {
      must(store_list_library_items(*db, "series", std::nullopt).has_value(), "store list");
    });
    const double cli = cli_mean_us(db_file, dir, "list-series", ".parameter set ?1 'series'\n.parameter set ?2 NULL\n",
                                   kListCalls, [&](int) { return list_sql; });
    report("list_library_items series", ours, store_only, cli);
  }
  // Every episode (9,900 rows).
  {
    // Only 20 calls are made because each reads 9,900 rows; the median is then element 10 and p95
    // element 19.
    constexpr int n = 20;
    auto ours = time_calls(n, [&](int) {
      auto listed = list_library_items(app, "episode", std::nullopt);
      must(listed && listed->size() == kSeries * kEpisodesPerSeries, "list all episodes");
    });
    auto db = open_store(db_file);
    auto store_only = time_calls(n, [&](int) {
      must(store_list_library_items(*db, "episode", std::nullopt).has_value(), "store list");
    });
    const double cli = cli_mean_us(db_file, dir, "list-all", ".parameter set ?1 'episode'\n.parameter set ?2 NULL\n", n,
                                   [&](int) { return list_sql; });
    report("list_library_items episode, all series", ours, store_only, cli);
  }
  // Saves replacing existing episodes (each its own committed statement).
  {
    // The modulos always name an existing episode, e.g. i = 150 gives episode-50-51, so every save
    // replaces a row.
    auto ours = time_calls(kSaveCalls, [&](int i) {
      must(save_library_item(app, episode_item(i % kSeries, i % kEpisodesPerSeries, stamp(20000 + i))).has_value(),
           "save");
    });
    auto db = open_store(db_file);
    auto store_only = time_calls(kSaveCalls, [&](int i) {
      // The stamps 30000 + i differ from the command calls' 20000 + i, so the second save of an
      // item still writes a new time.
      must(store_save_library_item(*db, episode_item(i % kSeries, i % kEpisodesPerSeries, stamp(30000 + i))).has_value(),
           "store save");
    });
    // There is no setup: each statement sets all seven parameters, with the payload quoted by
    // sql_quote, before the upsert.
    const double cli = cli_mean_us(db_file, dir, "save", "", kSaveCalls, [&](int i) {
      const int s = i % kSeries, e = i % kEpisodesPerSeries;
      const std::string payload = *write_payload(*parse_payload(episode_payload(s, e)));
      return ".parameter set ?1 'episode-" + std::to_string(s) + "-" + std::to_string(e) + "'\n" +
             ".parameter set ?2 'episode'\n.parameter set ?3 'series-" + std::to_string(s) + "'\n" +
             ".parameter set ?4 'Episode " + std::to_string(e) + "'\n.parameter set ?5 1\n" +
             ".parameter set ?6 " + sql_quote(payload) + "\n" +
             ".parameter set ?7 '" + stamp(40000 + i) + "'\n" + upsert_sql;
    });
    report("save_library_item replacing an episode", ours, store_only, cli);
  }
  std::printf("ratio = our median command call / sqlite3 per statement (each call opens and closes its own\n"
              "connection, which checkpoints the write-ahead log); store/ = the same on one open connection.\n");

  // The error_code overload reports a failed cleanup in ec instead of throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
