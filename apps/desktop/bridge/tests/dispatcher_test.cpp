/*
 * Tests for the bridge dispatcher and its helpers. They cover the fixed command table (order,
 * quick or task mode, whether the application handle is passed, and argument keys) and exact-name
 * lookup. They also cover how dispatch_command answers each call through the Call helper: argument
 * rejection texts, parameters reaching recording or scripted bodies, task timing, thrown
 * exceptions, non-UTF-8 replies and many concurrent tasks. Separate groups check AppHandle's
 * data-directory creation and that a Resolver, even when copied or raced across threads, delivers
 * only one answer.
 */
#include "apps/desktop/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apps/desktop/bridge/tests/test_support.h"
#include "apps/desktop/bridge/unavailable.h"

namespace qv::bridge {
namespace {

using testing::Answer;
using testing::Call;
using testing::rejection;
using testing::reply;

// ---- The table ----

TEST(bridge_table, HoldsTheFortyTwoCommandsWithTheirModesAndKeys) {
  // One expected row: the command name, whether its body receives the AppHandle, and its argument
  // keys in the order the table lists them.
  struct Expected {
    std::string_view name;
    bool takes_app;
    std::vector<std::string_view> keys;
  };
  // Rows must stay in table order, because the loop below compares by index and derives the mode
  // from the position.
  const std::vector<Expected> rows = {
      {"health", false, {}},
      {"check_ffmpeg", false, {}},
      {"save_project", true, {"project"}},
      {"load_project", true, {"id"}},
      {"list_projects", true, {}},
      {"save_library_item", true, {"item"}},
      {"load_library_item", true, {"id"}},
      {"list_library_items", true, {"kind", "parentId"}},
      {"read_season_outline", false, {"path"}},
      {"open_youtube_setup_page", false, {"page"}},
      {"poll_runpod_render", true, {"key"}},
      {"render_export", false, {"request"}},
      {"render_episode_edit", true, {"request"}},
      {"validate_episode_render", false, {"request"}},
      {"create_episode_thumbnail", true, {"request"}},
      {"generate_story_plan", true, {"request"}},
      {"generate_openai_image", false, {"request"}},
      {"generate_openai_voice", true, {"request"}},
      {"generate_runware_image", true, {"request"}},
      {"preflight_runpod_render", true, {"request"}},
      {"start_runpod_render", true, {"input"}},
      {"cancel_runpod_render", true, {"key"}},
      {"reconcile_runpod_jobs", true, {}},
      {"preflight_youtube_upload", true, {"request"}},
      {"upload_youtube_video", true, {"request"}},
      {"authorize_youtube", false, {}},
      {"check_youtube_authorization", false, {}},
      {"disconnect_youtube", false, {}},
      {"import_youtube_oauth_json", false, {"path"}},
      {"store_youtube_oauth_client", false, {"clientId", "clientSecret"}},
      {"check_youtube_oauth_client", false, {}},
      {"delete_youtube_oauth_client", false, {}},
      {"store_openai_api_key", false, {"apiKey"}},
      {"check_openai_api_key", false, {}},
      {"delete_openai_api_key", false, {}},
      {"store_runware_api_key", false, {"apiKey"}},
      {"check_runware_api_key", false, {}},
      {"delete_runware_api_key", false, {}},
      {"store_runpod_api_key", false, {"apiKey"}},
      {"check_runpod_api_key", false, {}},
      {"delete_runpod_api_key", false, {}},
      {"import_canonical_runpod_api_key", false, {}},
  };
  const auto table = command_table();
  // Both sizes are asserted first so rows[i] stays in range for every table index.
  ASSERT_EQ(table.size(), 42u);
  ASSERT_EQ(rows.size(), 42u);
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(table[i].name, rows[i].name);
    // The mode comes from the position alone. Indices 0 to 10 (health through poll_runpod_render)
    // must be quick and the rest task, so index 11, render_export, is the first task command.
    EXPECT_EQ(table[i].mode, i < 11 ? CommandMode::quick : CommandMode::task);
    EXPECT_EQ(table[i].takes_app, rows[i].takes_app);
    // The keys are copied into a vector so they can be compared with the expected row whatever
    // range type the table uses.
    EXPECT_EQ(std::vector<std::string_view>(table[i].keys.begin(), table[i].keys.end()), rows[i].keys);
    // The address comparison requires find_command to point into the same storage that
    // command_table exposes, not into a copy.
    EXPECT_EQ(find_command(rows[i].name), &table[i]);
  }
}

TEST(bridge_table, EighteenCommandsTakeTheApplicationHandle) {
  size_t with_app = 0;
  // An independent count cross-checks the takes_app flags. The true rows above run from
  // save_project through upload_youtube_video, 18 in all.
  for (const CommandInfo& info : command_table()) with_app += info.takes_app ? 1 : 0;
  EXPECT_EQ(with_app, 18u);
}

TEST(bridge_table, MatchesWholeNamesExactly) {
  // Near misses: changed case, leading or trailing space, a truncated name, an extra suffix, and
  // the empty string.
  for (std::string_view name : {"Health", "health ", " health", "healthx", "HEALTH", "", "healt",
                                "import_canonical_runpod_api_keys"}) {
    EXPECT_EQ(find_command(name), nullptr) << "[" << name << "]";
  }
  // A 7-byte view holding "health" plus a NUL must not match, so lookup must compare the view's
  // full length rather than stop at a terminator.
  EXPECT_EQ(find_command(std::string_view("health\0", 7)), nullptr);
}

// ---- Answers ----

CommandBodies placeholders() { return unavailable_bodies(); }

// Takes the PageCall out of the Call, requires dispatch to claim it, then blocks for the answer. A
// missing answer records a failure and returns a default Answer, so the caller's comparison fails
// instead of dereferencing an empty optional.
Answer dispatch_and_wait(const CommandBodies& bodies, Call& call) {
  PageCall page_call = call.take();
  // The name is copied before page_call is moved into dispatch so the failure message can still
  // print it.
  const std::string name = page_call.name;
  EXPECT_TRUE(dispatch_command(bodies, std::move(page_call))) << name;
  auto answer = call.wait();
  if (!answer) {
    ADD_FAILURE() << name << " was never answered";
    return {};
  }
  return *answer;
}

TEST(bridge_dispatch, HealthAnswersWhateverThePayload) {
  // Object, array, nested, null and raw-bytes payloads all get the same reply, because health
  // declares no keys.
  for (Payload payload : {Payload(testing::tree("{}")), Payload(testing::tree("[1,2]")),
                          Payload(testing::tree(R"({"zzz":{"a":[null]}})")), Payload(testing::tree("null")),
                          Payload(RawBytes{"\x01\x02"})}) {
    Call call("health", std::move(payload));
    ASSERT_TRUE(dispatch_command(placeholders(), call.take()));
    // Checked before wait(): a quick command must already be answered when dispatch_command
    // returns.
    ASSERT_TRUE(call.ready()) << "a quick command answers before the dispatcher returns";
    EXPECT_EQ(call.wait(), reply("\"Quorvane native core ready\""));
  }
}

TEST(bridge_dispatch, UnknownNamesAreLeftToTheCaller) {
  for (std::string name : {"Health", "health ", "healthy", "no_such_command"}) {
    Call call(name, "{}");
    PageCall page_call = call.take();
    // page_call is read again after the std::move, which relies on a false return leaving the call
    // and its resolver untouched for the caller.
    EXPECT_FALSE(dispatch_command(placeholders(), std::move(page_call)));
    EXPECT_FALSE(page_call.resolver.answered()) << "an unmatched call is not answered by the dispatcher";
    EXPECT_EQ(page_call.name, name);

    Call shell_call(name, "{}");
    // handle_page_call is the path that answers unmatched names, rejecting them with "Command
    // <name> not found".
    handle_page_call(placeholders(), shell_call.take());
    EXPECT_EQ(shell_call.wait(), rejection("Command " + name + " not found"));
  }
}

struct ArgumentCase {
  std::string name;
  // The literal "BYTES" is a sentinel; the loop turns it into a RawBytes payload instead of
  // parsing it as JSON.
  std::string args;  // JSON text, or "BYTES" for a raw-bytes payload
  Answer expected;
};

TEST(bridge_dispatch, RejectsArgumentsWithTheExactTexts) {
  // The prefix names the first key that failed, checked in row order. With only clientId present,
  // clientSecret is reported; with a null clientId, clientId is reported even though clientSecret
  // is fine. An array payload counts as missing every key, and a bytes payload fails any command
  // that has keys.
  const std::vector<ArgumentCase> cases = {
      {"save_project", "{}",
       rejection("invalid args `project` for command `save_project`: command save_project missing required key project")},
      {"save_project", "[1]",
       rejection("invalid args `project` for command `save_project`: command save_project missing required key project")},
      {"save_project", "BYTES",
       rejection("invalid args `project` for command `save_project`: command save_project expected a value for key "
                 "project but the IPC call used a bytes payload")},
      {"save_project", R"({"project":"x"})",
       rejection("invalid args `project` for command `save_project`: invalid type: string \"x\", expected struct "
                 "ProjectInput")},
      {"store_youtube_oauth_client", "{}",
       rejection("invalid args `clientId` for command `store_youtube_oauth_client`: command "
                 "store_youtube_oauth_client missing required key clientId")},
      {"store_youtube_oauth_client", R"({"clientId":"x"})",
       rejection("invalid args `clientSecret` for command `store_youtube_oauth_client`: command "
                 "store_youtube_oauth_client missing required key clientSecret")},
      {"store_youtube_oauth_client", R"({"clientId":null,"clientSecret":"y"})",
       rejection("invalid args `clientId` for command `store_youtube_oauth_client`: invalid type: null, expected a "
                 "string")},
      {"list_library_items", R"({"kind":"series","parentId":5})",
       rejection("invalid args `parentId` for command `list_library_items`: invalid type: integer `5`, expected a "
                 "string")},
      {"list_library_items", R"({"parentId":"s"})",
       rejection("invalid args `kind` for command `list_library_items`: command list_library_items missing required "
                 "key kind")},
      {"read_season_outline", R"({"path":7})",
       rejection("invalid args `path` for command `read_season_outline`: invalid type: integer `7`, expected path "
                 "string")},
      {"import_youtube_oauth_json", R"({"path":["a"]})",
       rejection("invalid args `path` for command `import_youtube_oauth_json`: invalid type: sequence, expected path "
                 "string")},
      {"render_export", R"({"request":{"scenes":[{"sourcePath":"/a.png","durationSeconds":-3}],"outputPath":"/o.mp4","preset":"delivery1080p24","project":{"projectId":"p","projectTitle":"t"}}})",
       rejection("invalid args `request` for command `render_export`: invalid value: integer `-3`, expected u32")},
      {"poll_runpod_render", R"({"key":{"episodeId":"e","sourceFingerprint":"f","jobId":"j"}})",
       rejection("invalid args `key` for command `poll_runpod_render`: unknown field `jobId`, expected `episodeId` "
                 "or `sourceFingerprint`")},
      {"open_youtube_setup_page", "BYTES",
       rejection("invalid args `page` for command `open_youtube_setup_page`: command open_youtube_setup_page expected "
                 "a value for key page but the IPC call used a bytes payload")},
      // Commands without page parameters never look at the payload.
      {"check_openai_api_key", "BYTES", rejection("check_openai_api_key is not available in this build")},
      {"reconcile_runpod_jobs", R"({"anything":[1]})", rejection("reconcile_runpod_jobs is not available in this build")},
      {"list_projects", "BYTES", rejection("list_projects is not available in this build")},
      // Well-formed arguments reach the (placeholder) body.
      {"list_library_items", R"({"kind":"series","parentId":null})",
       rejection("list_library_items is not available in this build")},
      {"store_youtube_oauth_client", R"({"clientId":"x","clientSecret":"y","extra":1})",
       rejection("store_youtube_oauth_client is not available in this build")},
  };
  // Each case also asserts exactly one delivery, so a rejection must not be followed by a second
  // answer from the body.
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    // Each case builds a fresh Call because take() hands over that Call's PageCall.
    Call call(c.name, c.args == "BYTES" ? Payload(RawBytes{"raw"}) : Payload(testing::tree(c.args)));
    EXPECT_EQ(dispatch_and_wait(placeholders(), call), c.expected);
    EXPECT_EQ(call.deliveries(), 1);
  }
}

// An empty object is sent to every command. Commands without keys must never answer "invalid
// args", even for a raw byte 0xFF payload, while commands with keys must reject on their first
// key.
TEST(bridge_dispatch, EveryCommandReadsTheKeysOfItsRow) {
  for (const CommandInfo& info : command_table()) {
    SCOPED_TRACE(std::string(info.name));
    const std::string name(info.name);
    Call empty(name, "{}");
    ASSERT_TRUE(dispatch_command(placeholders(), empty.take()));
    if (info.mode == CommandMode::quick) {
      EXPECT_TRUE(empty.ready()) << "quick commands answer before returning";
    }
    auto answer = empty.wait();
    ASSERT_TRUE(answer);
    if (info.keys.empty()) {
      EXPECT_FALSE(answer->text.starts_with("invalid args")) << answer->text;
      Call bytes(name, Payload(RawBytes{"\xFF"}));
      ASSERT_TRUE(dispatch_command(placeholders(), bytes.take()));
      auto bytes_answer = bytes.wait();
      ASSERT_TRUE(bytes_answer);
      EXPECT_FALSE(bytes_answer->text.starts_with("invalid args")) << bytes_answer->text;
    } else {
      // Only the first key is expected, because reading stops at the first missing required key.
      const std::string key(info.keys[0]);
      EXPECT_EQ(*answer, rejection("invalid args `" + key + "` for command `" + name + "`: command " + name +
                                   " missing required key " + key));
    }
  }
}

// A library store that records what it was given.
class RecordingLibrary : public UnavailableLibraryStore {
 public:
  // Records exactly what the body received and echoes kind and parent_id back in one summary, so
  // the serialized reply shows whether whitespace or null survived the trip.
  Result<std::vector<LibraryItemSummary>> list_library_items(const AppHandle&, std::string kind,
                                                             std::optional<std::string> parent_id) override {
    kinds.push_back(kind);
    parents.push_back(parent_id);
    return std::vector<LibraryItemSummary>{{"s1", kind, parent_id, "Name", 1, "t"}};
  }
  // Joins the project id with the handle's data directory, so the reply proves which AppHandle the
  // body was given. An app_data_dir error is passed through unchanged.
  Result<std::string> save_project(const AppHandle& app, ProjectInput project) override {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return project.id + "@" + dir->string();
  }
  std::vector<std::string> kinds;
  std::vector<std::optional<std::string>> parents;
};

TEST(bridge_dispatch, HandsParametersToTheBodyUnchanged) {
  auto library = std::make_shared<RecordingLibrary>();
  CommandBodies bodies = placeholders();
  bodies.library = library;

  // parentId is omitted here and set to null in the next call; both must reach the body as
  // std::nullopt, and "  series " keeps its spaces.
  Call absent("list_library_items", R"({"kind":"  series "})");
  EXPECT_EQ(dispatch_and_wait(bodies, absent),
            reply(R"([{"id":"s1","kind":"  series ","parentId":null,"name":"Name","schemaVersion":1,"updatedAt":"t"}])"));
  Call null_parent("list_library_items", R"({"kind":"episode","parentId":null})");
  dispatch_and_wait(bodies, null_parent);
  Call given("list_library_items", R"({"kind":"episode","parentId":" s1"})");
  dispatch_and_wait(bodies, given);
  EXPECT_EQ(library->kinds, (std::vector<std::string>{"  series ", "episode", "episode"}));
  EXPECT_EQ(library->parents, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, " s1"}));

  // The application handle comes from the call, not from the arguments.
  Call save("save_project", R"({"project":{"id":" p ","name":"n","schemaVersion":1,"payload":null,"updatedAt":"u"}})",
            AppHandle::with_data_dir(::testing::TempDir() + "bridge-app"));
  EXPECT_EQ(dispatch_and_wait(bodies, save), reply("\" p @" + ::testing::TempDir() + "bridge-app\""));
}

// A render engine whose behaviour each test sets.
class ScriptedRender : public UnavailableRenderEngine {
 public:
  // Each test sets only the functions it triggers; calling an unset std::function would throw
  // std::bad_function_call.
  std::function<Result<RenderResult>()> export_body;
  std::function<Result<std::string>()> ffmpeg_body;
  Result<RenderResult> render_export(RenderExportRequest) override { return export_body(); }
  Result<std::string> check_ffmpeg() override { return ffmpeg_body(); }
};

// The smallest render_export arguments that decode: an empty scene list with a valid preset and
// project.
constexpr const char* kExportArgs =
    R"({"request":{"scenes":[],"outputPath":"/o.mp4","preset":"delivery1080p24","project":{"projectId":"p","projectTitle":"t"}}})";

TEST(bridge_dispatch, TaskCommandsReturnBeforeTheirAnswer) {
  auto render = std::make_shared<ScriptedRender>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The body blocks on the shared future, so the task cannot answer until the test calls
  // set_value.
  render->export_body = [released]() -> Result<RenderResult> {
    released.wait();
    return std::unexpected(Error("Could not render: disk full"));
  };
  CommandBodies bodies = placeholders();
  bodies.render = render;

  Call call("render_export", kExportArgs);
  ASSERT_TRUE(dispatch_command(bodies, call.take()));
  // This check must come before set_value. Releasing first could let the task finish and make
  // ready() true regardless of how dispatch behaves.
  EXPECT_FALSE(call.ready()) << "the dispatcher must not wait for a task";
  release.set_value();
  EXPECT_EQ(call.wait(), rejection("Could not render: disk full"));
}

TEST(bridge_dispatch, TaskArgumentFailuresComeFromTheTask) {
  // A null request for a task command is decoded inside the task, so its rejection arrives as the
  // asynchronous answer rather than before dispatch returns.
  Call call("render_export", R"({"request":null})");
  EXPECT_EQ(dispatch_and_wait(placeholders(), call),
            rejection("invalid args `request` for command `render_export`: invalid type: null, expected struct "
                      "RenderExportRequest"));
}

TEST(bridge_dispatch, ABodyThatThrowsIsStillAnswered) {
  auto render = std::make_shared<ScriptedRender>();
  // One body throws a std::exception and the other an int. Both the task and the quick path must
  // turn any thrown value into "<name> failed unexpectedly".
  render->export_body = []() -> Result<RenderResult> { throw std::runtime_error("boom"); };
  render->ffmpeg_body = []() -> Result<std::string> { throw 42; };
  CommandBodies bodies = placeholders();
  bodies.render = render;

  Call task("render_export", kExportArgs);
  EXPECT_EQ(dispatch_and_wait(bodies, task), rejection("render_export failed unexpectedly"));
  Call quick("check_ffmpeg", "{}");
  EXPECT_EQ(dispatch_and_wait(bodies, quick), rejection("check_ffmpeg failed unexpectedly"));
}

TEST(bridge_dispatch, AReplyWithANonUtf8PathIsRejected) {
  auto render = std::make_shared<ScriptedRender>();
  render->export_body = []() -> Result<RenderResult> {
    RenderResult result;
    // Only output_path holds the 0xFF byte; metadata_path is valid, so that one field alone must
    // cause the rejection.
    result.output_path = "/videos/bad-\xFF.mp4";
    result.metadata_path = "/videos/bad.export.json";
    return result;
  };
  // A plain string reply from check_ffmpeg gets the same UTF-8 check and the same error text as a
  // path inside a struct.
  render->ffmpeg_body = []() -> Result<std::string> { return std::string("/usr/bin/ffmpeg-\xFF"); };
  CommandBodies bodies = placeholders();
  bodies.render = render;

  Call call("render_export", kExportArgs);
  EXPECT_EQ(dispatch_and_wait(bodies, call), rejection("JSON error: path contains invalid UTF-8 characters"));
  Call text("check_ffmpeg", "{}");
  EXPECT_EQ(dispatch_and_wait(bodies, text), rejection("JSON error: path contains invalid UTF-8 characters"));
}

TEST(bridge_dispatch, ManyTasksAreEachAnsweredOnce) {
  std::vector<std::unique_ptr<Call>> calls;
  // Odd i sends check_runpod_api_key with no arguments and even i sends store_openai_api_key with
  // a key. Both are task commands, so all 64 can run at once.
  for (int i = 0; i < 64; ++i) {
    calls.push_back(std::make_unique<Call>(i % 2 ? "check_runpod_api_key" : "store_openai_api_key",
                                           i % 2 ? "{}" : R"({"apiKey":"k"})"));
    // Every call is dispatched before any is awaited, so the tasks overlap rather than run one
    // after another.
    ASSERT_TRUE(dispatch_command(placeholders(), calls.back()->take()));
  }
  for (auto& call : calls) {
    auto answer = call->wait();
    ASSERT_TRUE(answer);
    // With placeholder bodies every answer is a rejection; the point is that each call gets
    // exactly one.
    EXPECT_EQ(answer->kind, AnswerKind::rejection);
    EXPECT_EQ(call->deliveries(), 1);
  }
}

TEST(bridge_dispatch, TheShellHandlerDispatches) {
  // The handler returns true when it claims a known name and false for an unknown one, matching
  // dispatch_command.
  CommandHandler handler = make_command_handler(placeholders());
  Call known("health", "{}");
  EXPECT_TRUE(handler(known.take()));
  EXPECT_EQ(known.wait(), reply("\"Quorvane native core ready\""));
  Call unknown("nope", "{}");
  EXPECT_FALSE(handler(unknown.take()));

  // An empty CommandBodies still answers a known command with the "not available in this build"
  // rejection instead of failing on the unset body.
  CommandHandler partial = make_command_handler(CommandBodies{});
  Call unset("check_runpod_api_key", "{}");
  EXPECT_TRUE(partial(unset.take()));
  EXPECT_EQ(unset.wait(), rejection("check_runpod_api_key is not available in this build"));
}

// ---- The application handle ----

TEST(bridge_app_handle, GivesTheDataDirectoryCreatingIt) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "bridge-xdg";
  // Clears leftovers from earlier runs so the directory check below proves app_data_dir created
  // the directory itself.
  std::filesystem::remove_all(root);
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto dir = AppHandle().app_data_dir();
  // The environment is restored before any ASSERT, because a failed ASSERT returns early and would
  // leave XDG_DATA_HOME pointing at the temp root.
  if (saved) ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(dir) << dir.error().text();
  // The default handle puts its directory under XDG_DATA_HOME, in a subdirectory with a fixed
  // name.
  EXPECT_EQ(*dir, root / "com.quorvane.studio");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));

  // Two missing levels show that with_data_dir uses the path as given and creates all missing
  // parents.
  const std::filesystem::path fixed = root / "fixed" / "deeper";
  auto fixed_dir = AppHandle::with_data_dir(fixed).app_data_dir();
  ASSERT_TRUE(fixed_dir);
  EXPECT_EQ(*fixed_dir, fixed);
  EXPECT_TRUE(std::filesystem::is_directory(fixed));
  std::filesystem::remove_all(root);
}

// ---- The resolver ----

TEST(bridge_resolver, AnswersExactlyOnce) {
  std::atomic<int> delivered{0};
  Resolver resolver([&](AnswerKind, std::string) { ++delivered; });
  // The copy shares answer state with the original, so answering through either one settles both.
  Resolver copy = resolver;
  EXPECT_FALSE(resolver.answered());
  EXPECT_TRUE(copy.resolve("1"));
  // Later calls return false and deliver nothing, whether they resolve or reject.
  EXPECT_FALSE(resolver.reject("late"));
  EXPECT_FALSE(copy.resolve("2"));
  EXPECT_TRUE(resolver.answered());
  EXPECT_EQ(delivered.load(), 1);

  // A default Resolver has no sink. Its first answer still returns true and is dropped, and later
  // answers return false.
  Resolver nowhere;
  EXPECT_TRUE(nowhere.reject("dropped"));
  EXPECT_FALSE(nowhere.resolve("x"));
}

TEST(bridge_resolver, RacingAnswersDeliverOne) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> delivered{0};
    Resolver resolver([&](AnswerKind, std::string) { ++delivered; });
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread captures its own copy of the resolver. Odd threads resolve and even ones
      // reject, and over 20 rounds exactly one of the 8 may win and deliver.
      threads.emplace_back([resolver, &won, t] {
        if (t % 2 ? resolver.resolve("null") : resolver.reject("no")) ++won;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(won.load(), 1);
  }
}

}  // namespace
}  // namespace qv::bridge
