// Two studio processes writing the same library at once: each has its own connections, SQLite's
// file locks and the busy time-out keep them apart, and the file stays whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "desktop-core/library_commands.h"
#include "desktop-core/tests/library_fixture.h"

namespace qv::library {
namespace {

using testing::json;

constexpr int kWriters = 2;
constexpr int kRounds = 40;

struct WriterReport {
  int items_saved = 0;
  int projects_saved = 0;          // saves of the project both writers share
  int own_projects_saved = 0;
  std::map<std::string, int> failures;  // page text -> count
};

std::string encode(const WriterReport& r) {
  std::ostringstream out;
  out << r.items_saved << "\n" << r.projects_saved << "\n" << r.own_projects_saved << "\n";
  for (const auto& [text, count] : r.failures) out << count << " " << text << "\n";
  return out.str();
}

WriterReport decode(const std::string& text) {
  WriterReport r;
  std::istringstream in(text);
  in >> r.items_saved >> r.projects_saved >> r.own_projects_saved;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) r.failures[line.substr(blank + 1)] += std::stoi(line.substr(0, blank));
  }
  return r;
}

WriterReport run_writer(const AppDataResolver& app, int writer) {
  WriterReport report;
  const std::string me = std::to_string(writer);
  for (int i = 0; i < kRounds; ++i) {
    const std::string round = std::to_string(i);
    auto note = [&](const Result<std::string>& r, int& counter) {
      if (r) ++counter; else ++report.failures[r.error().text()];
    };
    LibraryItemInput own{"episode-" + me + "-" + round, "episode", "series-" + me, "Episode " + round, 1,
                         json(R"({"writer":)" + me + R"(,"round":)" + round + "}"), "2026-12-17T01:00:" + round};
    note(save_library_item(app, own), report.items_saved);
    LibraryItemInput shared{"shared-series", "series", std::nullopt, "Shared by " + me, 1,
                            json(R"({"writer":)" + me + "}"), "t" + round};
    note(save_library_item(app, shared), report.items_saved);
    ProjectInput project{"shared-project", "Project", 1, json(R"({"writer":)" + me + R"(,"round":)" + round + "}"),
                         "t" + round};
    note(save_project(app, project), report.projects_saved);
    ProjectInput own_project{"project-" + me, "Mine", 1, json(R"({"round":)" + round + "}"), "t" + round};
    note(save_project(app, own_project), report.own_projects_saved);
  }
  return report;
}

class ConcurrencyTest : public testing::LibraryTest {};

TEST_F(ConcurrencyTest, TwoProcessesSavingAtOnceKeepTheLibraryWhole) {
  // The library exists (in WAL mode) before the writers start: two processes creating a brand-new
  // file at the same instant can see one of them refused while the other switches it to WAL.
  ASSERT_TRUE(list_projects(app).has_value());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  std::vector<int> result_fds;
  for (int w = 0; w < kWriters; ++w) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      ::close(go[1]);
      char start;
      if (::read(go[0], &start, 1) != 1) ::_exit(3);
      const std::string report = encode(run_writer(app, w));
      const bool written = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
      ::_exit(written ? 0 : 4);
    }
    ::close(out[1]);
    children.push_back(pid);
    result_fds.push_back(out[0]);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "gg", kWriters), kWriters);
  ::close(go[1]);

  std::vector<WriterReport> reports;
  for (int w = 0; w < kWriters; ++w) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(result_fds[w], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(result_fds[w]);
    int status = 0;
    ASSERT_EQ(::waitpid(children[w], &status, 0), children[w]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " status " << status;
    reports.push_back(decode(text));
  }

  EXPECT_EQ(rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows("PRAGMA foreign_key_check").size(), 0u);
  int shared_saved = 0;
  for (int w = 0; w < kWriters; ++w) {
    const auto& r = reports[w];
    // Single-statement saves wait for the other writer's lock (busy time-out) and always land.
    EXPECT_EQ(r.items_saved, 2 * kRounds) << "writer " << w;
    for (const auto& [text, count] : r.failures)
      ADD_FAILURE() << "writer " << w << ": " << count << " x " << text;
    EXPECT_EQ(r.own_projects_saved, kRounds);
    shared_saved += r.projects_saved;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM library_items"), std::vector<std::string>{std::to_string(kWriters * kRounds + 1)});
  // Every save of a project but its first left exactly one backup: no save half-applied.
  EXPECT_EQ(rows("SELECT count(*) FROM project_backups WHERE project_id='shared-project'"),
            std::vector<std::string>{std::to_string(shared_saved - 1)});
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(rows("SELECT count(*) FROM project_backups WHERE project_id='project-" + std::to_string(w) + "'"),
              std::vector<std::string>{std::to_string(kRounds - 1)});
  EXPECT_EQ(rows("SELECT count(*) FROM schema_migrations"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace qv::library
