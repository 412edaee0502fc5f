/*
 * Routes each page call by name to one of 42 runners and answers its resolver. find_row scans
 * kRows, whose description column is copied into kInfos for command_table and find_command. Each
 * Row pairs a CommandInfo with a runner: the runner reads its parameters through QV_PARAM, calls
 * one member of CommandBodies and hands the Result to answer, which writes the reply as JSON or
 * rejects with the error text. dispatch_command runs quick rows on the calling thread and moves
 * task rows, with a copy of the bodies, into a runtime task. Both paths go through run_guarded,
 * which turns a throw or a runner that never answers into a rejection. make_command_handler fills
 * unset subsystems with placeholders before any dispatch, because runners call the bodies' members
 * without checking them.
 */
#include "apps/desktop/bridge/dispatcher.h"

#include <array>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "apps/desktop/bridge/params.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/runtime.h"

namespace qv::bridge {

namespace {

// ---- Answering ----

void answer_reply(const PageCall& call, Result<std::string> written) {
  // written holds the JSON text on success. A write failure is prefixed with "JSON error: ", which
  // sets it apart from a body's own failure text, since answer passes that on unchanged.
  if (written) {
    call.resolver.resolve(std::move(*written));
  } else {
    call.resolver.reject("JSON error: " + written.error().text());
  }
}

// Picks the writer at compile time from the reply type. A std::string (a text or path reply) goes
// to text_reply_json. A type with a static to_json (RenderResult, StoredProject and the like) goes
// to that. Anything else goes to a free to_json, such as the overload for
// std::vector<ProjectSummary>. A reply type with neither writer does not compile here.
template <typename T>
Result<std::string> write_reply(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::string>) {
    return text_reply_json(value);
  } else if constexpr (requires { V::to_json(std::move(value)); }) {
    return V::to_json(std::move(value));
  } else {
    return to_json(std::move(value));  // the list replies
  }
}

// Answers with the body's reply written as JSON, or with its error text unchanged.
template <typename T>
void answer(const PageCall& call, Result<T> result) {
  // An error from the body is rejected with its own text, with no prefix, and no reply is written
  // in that case.
  if (!result) {
    call.resolver.reject(result.error().text());
    return;
  }
  // A Result<void> body has nothing to write, so it is answered with kNullReply; every other T is
  // moved into the writer.
  if constexpr (std::is_void_v<T>) {
    call.resolver.resolve(std::string(kNullReply));
  } else {
    answer_reply(call, write_reply(std::move(*result)));
  }
}

// Reads one parameter into `var`, or rejects the call and ends the runner.
#define QV_PARAM(var, expr)                    \
  auto var##_read = (expr);                    \
  if (!var##_read) {                           \
    call.resolver.reject(std::move(var##_read.error())); \
    return;                                    \
  }                                            \
  auto var = std::move(*var##_read)

using Runner = void (*)(const CommandBodies&, const PageCall&);

// ---- The 42 runners, in table order ----

void run_health(const CommandBodies&, const PageCall& call) {
  // Uses no body and no parameter, so it answers even when every subsystem is a placeholder. The
  // fixed text goes through the same writer as other text replies.
  answer_reply(call, text_reply_json("Quorvane native core ready"));
}
void run_check_ffmpeg(const CommandBodies& b, const PageCall& call) { answer(call, b.render->check_ffmpeg()); }
void run_save_project(const CommandBodies& b, const PageCall& call) {
  // On a bad or missing "project" argument, QV_PARAM has already rejected the call and returned,
  // so save_project is never reached and answer never runs.
  QV_PARAM(project, read_record_param<ProjectInput>(call, "project"));
  answer(call, b.library->save_project(call.app, std::move(project)));
}
void run_load_project(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(id, read_text_param(call, "id"));
  answer(call, b.library->load_project(call.app, std::move(id)));
}
void run_list_projects(const CommandBodies& b, const PageCall& call) {
  answer(call, b.library->list_projects(call.app));
}
void run_save_library_item(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(item, read_record_param<LibraryItemInput>(call, "item"));
  answer(call, b.library->save_library_item(call.app, std::move(item)));
}
void run_load_library_item(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(id, read_text_param(call, "id"));
  answer(call, b.library->load_library_item(call.app, std::move(id)));
}
void run_list_library_items(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(kind, read_text_param(call, "kind"));
  // parentId may be absent or null; both give an empty optional. kind is read first, so a call
  // that lacks both is rejected naming kind.
  QV_PARAM(parent_id, read_optional_text_param(call, "parentId"));
  answer(call, b.library->list_library_items(call.app, std::move(kind), std::move(parent_id)));
}
void run_read_season_outline(const CommandBodies& b, const PageCall& call) {
  // The path is taken as sent. read_season_outline gets no app handle, which matches takes_app
  // being false in its row.
  QV_PARAM(path, read_path_param(call, "path"));
  answer(call, b.library->read_season_outline(std::move(path)));
}
void run_open_youtube_setup_page(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(page, read_text_param(call, "page"));
  answer(call, b.youtube->open_youtube_setup_page(std::move(page)));
}
void run_poll_runpod_render(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(key, read_record_param<RunpodJobKey>(call, "key"));
  answer(call, b.cloud->poll_runpod_render(call.app, std::move(key)));
}
void run_render_export(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<RenderExportRequest>(call, "request"));
  answer(call, b.render->render_export(std::move(request)));
}
void run_render_episode_edit(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<AutomaticEditRequest>(call, "request"));
  answer(call, b.render->render_episode_edit(call.app, std::move(request)));
}
void run_validate_episode_render(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<RenderValidationRequest>(call, "request"));
  answer(call, b.render->validate_episode_render(std::move(request)));
}
void run_create_episode_thumbnail(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<ThumbnailRequest>(call, "request"));
  answer(call, b.render->create_episode_thumbnail(call.app, std::move(request)));
}
void run_generate_story_plan(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<StoryDirectorRequest>(call, "request"));
  answer(call, b.story->generate_story_plan(call.app, std::move(request)));
}
void run_generate_openai_image(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<OpenAIImageGenerationRequest>(call, "request"));
  answer(call, b.media->generate_openai_image(std::move(request)));
}
void run_generate_openai_voice(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<VoiceRequest>(call, "request"));
  answer(call, b.media->generate_openai_voice(call.app, std::move(request)));
}
void run_generate_runware_image(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<RunwareImageRequest>(call, "request"));
  answer(call, b.media->generate_runware_image(call.app, std::move(request)));
}
void run_preflight_runpod_render(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<RunpodRenderRequest>(call, "request"));
  answer(call, b.cloud->preflight_runpod_render(call.app, std::move(request)));
}
void run_start_runpod_render(const CommandBodies& b, const PageCall& call) {
  // This record is read under "input", not "request", and its row lists kInput to match.
  QV_PARAM(input, read_record_param<StartRequest>(call, "input"));
  answer(call, b.cloud->start_runpod_render(call.app, std::move(input)));
}
void run_cancel_runpod_render(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(key, read_record_param<RunpodJobKey>(call, "key"));
  answer(call, b.cloud->cancel_runpod_render(call.app, std::move(key)));
}
void run_reconcile_runpod_jobs(const CommandBodies& b, const PageCall& call) {
  answer(call, b.cloud->reconcile_runpod_jobs(call.app));
}
void run_preflight_youtube_upload(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<YouTubeUploadRequest>(call, "request"));
  answer(call, b.youtube->preflight_youtube_upload(call.app, std::move(request)));
}
void run_upload_youtube_video(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(request, read_record_param<YouTubeUploadRequest>(call, "request"));
  answer(call, b.youtube->upload_youtube_video(call.app, std::move(request)));
}
void run_authorize_youtube(const CommandBodies& b, const PageCall& call) {
  answer(call, b.youtube->authorize_youtube());
}
void run_check_youtube_authorization(const CommandBodies& b, const PageCall& call) {
  answer(call, b.youtube->check_youtube_authorization());
}
void run_disconnect_youtube(const CommandBodies& b, const PageCall& call) {
  answer(call, b.youtube->disconnect_youtube());
}
void run_import_youtube_oauth_json(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(path, read_path_param(call, "path"));
  answer(call, b.vault->import_youtube_oauth_json(std::move(path)));
}
void run_store_youtube_oauth_client(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(client_id, read_text_param(call, "clientId"));
  QV_PARAM(client_secret, read_text_param(call, "clientSecret"));
  // clientId is read before clientSecret, matching kClient, so when both are bad the rejection
  // names clientId only.
  answer(call, b.vault->store_youtube_oauth_client(std::move(client_id), std::move(client_secret)));
}
void run_check_youtube_oauth_client(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->check_youtube_oauth_client());
}
void run_delete_youtube_oauth_client(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->delete_youtube_oauth_client());
}
void run_store_openai_api_key(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(api_key, read_text_param(call, "apiKey"));
  answer(call, b.vault->store_openai_api_key(std::move(api_key)));
}
void run_check_openai_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->check_openai_api_key());
}
void run_delete_openai_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->delete_openai_api_key());
}
void run_store_runware_api_key(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(api_key, read_text_param(call, "apiKey"));
  answer(call, b.vault->store_runware_api_key(std::move(api_key)));
}
void run_check_runware_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->check_runware_api_key());
}
void run_delete_runware_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->delete_runware_api_key());
}
void run_store_runpod_api_key(const CommandBodies& b, const PageCall& call) {
  QV_PARAM(api_key, read_text_param(call, "apiKey"));
  answer(call, b.vault->store_runpod_api_key(std::move(api_key)));
}
void run_check_runpod_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->check_runpod_api_key());
}
void run_delete_runpod_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->delete_runpod_api_key());
}
void run_import_canonical_runpod_api_key(const CommandBodies& b, const PageCall& call) {
  answer(call, b.vault->import_canonical_runpod_api_key());
}

#undef QV_PARAM

// ---- The table ----

constexpr std::string_view kNoKeys[] = {""};
constexpr std::string_view kProject[] = {"project"};
constexpr std::string_view kId[] = {"id"};
constexpr std::string_view kItem[] = {"item"};
constexpr std::string_view kKindParent[] = {"kind", "parentId"};
constexpr std::string_view kPath[] = {"path"};
constexpr std::string_view kPage[] = {"page"};
constexpr std::string_view kKey[] = {"key"};
constexpr std::string_view kRequest[] = {"request"};
constexpr std::string_view kInput[] = {"input"};
constexpr std::string_view kClient[] = {"clientId", "clientSecret"};
constexpr std::string_view kApiKey[] = {"apiKey"};

// A zero-length span for commands that read no page parameter. kNoKeys only gives it an address,
// and none of its entries is ever read.
constexpr std::span<const std::string_view> none() { return std::span<const std::string_view>(kNoKeys, 0); }

// One command: its description and the runner that executes it, kept side by side so a single name
// lookup yields both.
struct Row {
  CommandInfo info;
  Runner run;
};

// Short names for the two modes, so each table row fits on one line. Rows 0 to 10 are quick and
// the rest are tasks.
constexpr CommandMode Q = CommandMode::quick;
constexpr CommandMode T = CommandMode::task;

// Each row gives the name, mode, takes_app and parameter keys. keys must list the keys in the
// order the row's runner reads them, and takes_app is true exactly when the runner passes
// call.app. A duplicate name would never be reached, since find_row returns the first match.
const std::array<Row, 42> kRows = {{
    {{"health", Q, false, none()}, run_health},
    {{"check_ffmpeg", Q, false, none()}, run_check_ffmpeg},
    {{"save_project", Q, true, kProject}, run_save_project},
    {{"load_project", Q, true, kId}, run_load_project},
    {{"list_projects", Q, true, none()}, run_list_projects},
    {{"save_library_item", Q, true, kItem}, run_save_library_item},
    {{"load_library_item", Q, true, kId}, run_load_library_item},
    {{"list_library_items", Q, true, kKindParent}, run_list_library_items},
    {{"read_season_outline", Q, false, kPath}, run_read_season_outline},
    {{"open_youtube_setup_page", Q, false, kPage}, run_open_youtube_setup_page},
    {{"poll_runpod_render", Q, true, kKey}, run_poll_runpod_render},
    {{"render_export", T, false, kRequest}, run_render_export},
    {{"render_episode_edit", T, true, kRequest}, run_render_episode_edit},
    {{"validate_episode_render", T, false, kRequest}, run_validate_episode_render},
    {{"create_episode_thumbnail", T, true, kRequest}, run_create_episode_thumbnail},
    {{"generate_story_plan", T, true, kRequest}, run_generate_story_plan},
    {{"generate_openai_image", T, false, kRequest}, run_generate_openai_image},
    {{"generate_openai_voice", T, true, kRequest}, run_generate_openai_voice},
    {{"generate_runware_image", T, true, kRequest}, run_generate_runware_image},
    {{"preflight_runpod_render", T, true, kRequest}, run_preflight_runpod_render},
    {{"start_runpod_render", T, true, kInput}, run_start_runpod_render},
    {{"cancel_runpod_render", T, true, kKey}, run_cancel_runpod_render},
    {{"reconcile_runpod_jobs", T, true, none()}, run_reconcile_runpod_jobs},
    {{"preflight_youtube_upload", T, true, kRequest}, run_preflight_youtube_upload},
    {{"upload_youtube_video", T, true, kRequest}, run_upload_youtube_video},
    {{"authorize_youtube", T, false, none()}, run_authorize_youtube},
    {{"check_youtube_authorization", T, false, none()}, run_check_youtube_authorization},
    {{"disconnect_youtube", T, false, none()}, run_disconnect_youtube},
    {{"import_youtube_oauth_json", T, false, kPath}, run_import_youtube_oauth_json},
    {{"store_youtube_oauth_client", T, false, kClient}, run_store_youtube_oauth_client},
    {{"check_youtube_oauth_client", T, false, none()}, run_check_youtube_oauth_client},
    {{"delete_youtube_oauth_client", T, false, none()}, run_delete_youtube_oauth_client},
    {{"store_openai_api_key", T, false, kApiKey}, run_store_openai_api_key},
    {{"check_openai_api_key", T, false, none()}, run_check_openai_api_key},
    {{"delete_openai_api_key", T, false, none()}, run_delete_openai_api_key},
    {{"store_runware_api_key", T, false, kApiKey}, run_store_runware_api_key},
    {{"check_runware_api_key", T, false, none()}, run_check_runware_api_key},
    {{"delete_runware_api_key", T, false, none()}, run_delete_runware_api_key},
    {{"store_runpod_api_key", T, false, kApiKey}, run_store_runpod_api_key},
    {{"check_runpod_api_key", T, false, none()}, run_check_runpod_api_key},
    {{"delete_runpod_api_key", T, false, none()}, run_delete_runpod_api_key},
    {{"import_canonical_runpod_api_key", T, false, none()}, run_import_canonical_runpod_api_key},
}};

// The description column of kRows, copied in the same order, so kInfos[i] and kRows[i] describe
// the same command. command_table exposes this array, and find_command maps a row back to it by
// index.
const std::array<CommandInfo, 42> kInfos = [] {
  std::array<CommandInfo, 42> infos{};
  for (size_t i = 0; i < kRows.size(); ++i) infos[i] = kRows[i].info;
  return infos;
}();

// Command names are 6 to 31 bytes long; any other length is refused without comparing bytes.
constexpr size_t kShortestName = 6;
// "health" is the 6-byte name and "import_canonical_runpod_api_key" is the 31-byte one. A new name
// outside this range must widen the bounds, or find_row will never find it.
constexpr size_t kLongestName = 31;

const Row* find_row(std::string_view name) {
  // For example, "run" (3 bytes) or an empty name returns nullptr at once. Any other name gets a
  // linear scan of all 42 rows with an exact, case-sensitive comparison.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Row& row : kRows) {
    if (row.info.name == name) return &row;
  }
  return nullptr;
}

// For example, "save_project failed unexpectedly". The same text is used for a throw, for a runner
// that never answers and for a task the runtime could not take.
std::string unexpected_failure_text(std::string_view command) { return fill("{} failed unexpectedly", command); }

// Runs a command on this thread. A body that throws is answered with a rejection; so is a runner
// that returns without answering (which would otherwise leave the page waiting for ever).
void run_guarded(const Row& row, const CommandBodies& bodies, const PageCall& call) {
  // Catches every exception, including those from parameter reading and JSON writing, since both
  // happen inside the runner.
  try {
    row.run(bodies, call);
  } catch (...) {
    call.resolver.reject(unexpected_failure_text(row.info.name));
    return;
  }
  // Reached only when the runner returned normally. answered() catches a runner path that returns
  // without touching the resolver.
  if (!call.resolver.answered()) call.resolver.reject(unexpected_failure_text(row.info.name));
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

const CommandInfo* find_command(std::string_view name) {
  const Row* row = find_row(name);
  // row - kRows.data() is the row's index, for example 0 for "health". Because kInfos mirrors
  // kRows, the returned pointer points into kInfos, which lives for the whole program.
  return row == nullptr ? nullptr : &kInfos[static_cast<size_t>(row - kRows.data())];
}

bool dispatch_command(const CommandBodies& bodies, PageCall&& call) {
  const Row* row = find_row(call.name);
  // The call has not been moved on this path, so the caller can still read call.name and answer
  // it.
  if (row == nullptr) return false;
  // Quick rows run here and are answered before this returns. The runner only reads the call,
  // which stays with the caller.
  if (row->info.mode == CommandMode::quick) {
    run_guarded(*row, bodies, call);
    return true;
  }
  // The task owns the call (and its own copy of the body handles) from here on.
  auto owned = std::make_shared<PageCall>(std::move(call));
  // The task works on its own copy of the bodies, so it does not depend on the caller's
  // CommandBodies outliving it.
  auto task_bodies = std::make_shared<CommandBodies>(bodies);
  try {
    // Both lambdas share owned. row points into the static kRows, so capturing it by pointer stays
    // valid for the task's life. The second lambda ignores its string argument and answers with
    // the generic failure text.
    spawn([row, owned, task_bodies] { run_guarded(*row, *task_bodies, *owned); },
          [owned, row](const std::string&) { owned->resolver.reject(unexpected_failure_text(row->info.name)); });
  } catch (...) {
    // The runtime could not take the task (no thread could be started).
    owned->resolver.reject(unexpected_failure_text(row->info.name));
  }
  // Returns true in every case once the row is found: the call has been answered or is owned by a
  // task, so the caller must not answer it again.
  return true;
}

std::string command_not_found_text(std::string_view name) { return fill("Command {} not found", name); }

void handle_page_call(const CommandBodies& bodies, PageCall call) {
  // dispatch_command moves from call only after a row is found, so on false call.name still holds
  // the name as sent.
  if (!dispatch_command(bodies, std::move(call))) call.resolver.reject(command_not_found_text(call.name));
}

// Takes bodies by value and fills every unset member with its placeholder, which meets
// dispatch_command's rule that each member is set.
CommandHandler make_command_handler(CommandBodies bodies) {
  // A subsystem left unset answers like one that this build does not carry.
  if (!bodies.library) bodies.library = unavailable_library_store();
  if (!bodies.vault) bodies.vault = unavailable_vault();
  if (!bodies.render) bodies.render = unavailable_render_engine();
  if (!bodies.story) bodies.story = unavailable_story_director();
  if (!bodies.media) bodies.media = unavailable_media();
  if (!bodies.cloud) bodies.cloud = unavailable_cloud_render();
  if (!bodies.youtube) bodies.youtube = unavailable_youtube();
  // The handler owns its bodies. Its bool is dispatch_command's, so on false the shell must answer
  // the call itself, for example with command_not_found_text.
  return [bodies = std::move(bodies)](PageCall&& call) { return dispatch_command(bodies, std::move(call)); };
}

}  // namespace qv::bridge
