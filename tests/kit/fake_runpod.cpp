/*
 * Fakes the GPU provider's REST and GraphQL endpoints, the registry token and manifest lookups,
 * the bundle download and the per-Pod worker, all as handlers that the constructor registers on
 * one FakeProviderServer. Every handler and setter takes mu_, so HTTP threads and /__fake/runpod
 * control posts share one state: the Pod list, the list, create and delete modes, the worker's
 * token, its armed job and the served MP4. create_pod and delete_pod can park a request on
 * hang_released_ with mu_ released. list_pods, set_create_mode and each create wake them by
 * bumping hang_generation_ or pod_creates_. The worker accepts only the job token of the most
 * recently created Pod, so a Pod must be created before worker calls succeed.
 */
#include "tests/kit/fake_runpod.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <fstream>

namespace qv::testkit {

namespace {
// Bundle requests are routed by this prefix. In normal mode only prefix + the bundle's SHA-256 hex
// + ".tar.gz" is served.
constexpr char kBundlePath[] = "/downloads/quorvane/runpod-render/";
// 256 MiB, that is 268,435,456 bytes: the length announced by the huge bundle mode.
constexpr uint64_t kHugeBundle = 256ull * 1024 * 1024;

// Lowercase hex of the SHA-256 of `bytes`, always 64 characters. buf holds one byte's two digits
// plus the NUL that snprintf writes.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char buf[3];
  for (unsigned char c : digest) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  return hex;
}

// The parent's environment, handed unchanged to the spawned ffprobe.
extern "C" char** environ;

// What ffprobe prints on its standard output for `args` (run directly, no shell), or "" when it
// is not installed or fails.
std::string run_ffprobe(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the dup2'ed standard output, which the
  // dup leaves without the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Diagnostics go to /dev/null, so only ffprobe's flat key=value output reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end at once; otherwise the read loop would never see end-of-file
  // after ffprobe exits.
  close(fds[1]);
  std::string out;
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    // Reads until end-of-file and retries on EINTR. Once 64 KiB are kept, further reads are still
    // drained but dropped, so the child never blocks on a full pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0 && out.size() < 65536) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // A failed spawn has no child to reap, so it returns before waitpid.
  if (spawned != 0) return "";
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output counts only on a normal exit with status 0. A crash or a non-zero exit gives "", and
  // the caller keeps its defaults.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// The value of `key=` on its own line of ffprobe's flat output, or "".
std::string probe_value(const std::string& out, const std::string& key) {
  // Returns the value from the first line that starts with `key=`. For example,
  // "width=1920\nheight=1080" with key "height" gives "1080".
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

// Current UTC time moved `back` seconds into the past, in ISO 8601 form with a Z. For example,
// 7200 gives a time two hours before now.
std::string utc_now(std::chrono::seconds back = std::chrono::seconds(0)) {
  const std::time_t now = std::time(nullptr) - back.count();
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Sets only the status and body; callers that need a content type or headers set them on the
// result.
ScriptedAnswer json_answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The text of a JSON string member `"key":"value"` in a flat request body, or "".
std::string string_member(const std::string& body, const std::string& key) {
  // A plain text search with no JSON parsing. It takes the first occurrence with no spaces around
  // the colon and stops at the next quote.
  const std::string needle = "\"" + key + "\":\"";
  const size_t at = body.find(needle);
  if (at == std::string::npos) return "";
  const size_t start = at + needle.size();
  const size_t end = body.find('"', start);
  // A value with no closing quote gives "", not the rest of the body.
  return end == std::string::npos ? "" : body.substr(start, end - start);
}
}  // namespace

// Every handler captures `this`, so this object must outlive the server's use of them;
// install_fake_runpod keeps it alive for that reason.
FakeRunpod::FakeRunpod(FakeProviderServer& server) {
  // Fixed text, so the SHA-256 written to bundle.sha256 at install is the same on every run.
  bundle_ = "quorvane fake worker bundle: served by the test kit, never run\n";
  server.handle("GET", "/v1/pods", [this](const RecordedRequest&) { return list_pods(); });
  server.handle("POST", "/v1/pods", [this](const RecordedRequest& r) { return create_pod(r); });
  // substr(9) cuts the 9-character "/v1/pods/" prefix and leaves the Pod id; DELETE below uses the
  // same cut.
  server.handle_prefix("GET", "/v1/pods/", [this](const RecordedRequest& r) { return read_pod(r.path.substr(9)); });
  server.handle_prefix("DELETE", "/v1/pods/", [this](const RecordedRequest& r) { return delete_pod(r.path.substr(9)); });
  server.handle("POST", "/graphql", [this](const RecordedRequest& r) { return graphql(r); });
  server.handle("GET", "/token", [](const RecordedRequest&) { return json_answer(200, R"({"token":"fake-pull-token"})"); });
  server.handle_prefix("GET", "/v2/", [](const RecordedRequest& r) {
    // Any manifest asked by digest is there, and says so.
    ScriptedAnswer a = json_answer(200, R"({"schemaVersion":2})");
    // The digest is the path's last segment, so /v2/x/manifests/sha256:abc echoes sha256:abc and
    // any pinned digest resolves to itself.
    const size_t at = r.path.rfind('/');
    a.headers.emplace_back("Docker-Content-Digest", r.path.substr(at + 1));
    a.content_type = "application/vnd.oci.image.index.v1+json";
    return a;
  });
  server.handle_prefix("GET", kBundlePath, [this](const RecordedRequest& r) { return bundle_answer(r); });

  // The control posts below change state under mu_ and answer {}. Numeric bodies go through
  // std::stoi or std::stoull, which throw on non-numeric text.
  server.handle("POST", "/__fake/runpod/balance", [this](const RecordedRequest& r) {
    if (r.body == "oversize") set_balance_oversize();
    else set_balance_json(r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod", [this](const RecordedRequest& r) {
    // The id comes from the posted object's own "id" member, so only objects that carry one can be
    // read or deleted by id.
    add_pod(string_member(r.body, "id"), r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/bundle", [this](const RecordedRequest& r) {
    // Any body other than "redirect" or "huge" selects normal.
    set_bundle_mode(r.body == "redirect" ? BundleMode::redirect : r.body == "huge" ? BundleMode::huge : BundleMode::normal);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod-list", [this](const RecordedRequest& r) {
    set_pod_list_status(std::stoi(r.body));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod-list-next", [this](const RecordedRequest& r) {
    // Any body other than "html" queues a 500 fault; each post queues one more.
    add_list_fault(r.body == "html" ? ListFault::html : ListFault::status_500);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/list-late", [this](const RecordedRequest& r) {
    set_list_late(std::stoi(r.body));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod-age", [this](const RecordedRequest& r) {
    set_pod_age(std::chrono::seconds(std::stoi(r.body)));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/stubborn", [this](const RecordedRequest& r) {
    add_stubborn_pod(r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/hold-delete", [this](const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    held_deletes_.push_back(r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/create", [this](const RecordedRequest& r) {
    set_create_mode(r.body == "capacity"      ? CreateMode::capacity
                    : r.body == "500-appears" ? CreateMode::error_pod_appears
                    : r.body == "500-none"    ? CreateMode::error_no_pod
                    : r.body == "hang"        ? CreateMode::hang
                                              : CreateMode::normal);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/delete", [this](const RecordedRequest& r) {
    set_deleted_pods_stay_running(r.body == "stays");
    // Every post sets both settings. "stays" sets linger to 0. "linger 1500" (a 7-character prefix
    // is cut off) gives 1500 ms with stays off. Any other body resets both.
    set_deleted_pods_linger(std::chrono::milliseconds(r.body.starts_with("linger ") ? std::stoi(r.body.substr(7)) : 0));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/worker", [this](const RecordedRequest& r) {
    set_worker_mode(r.body == "vidar"           ? WorkerMode::vidar
                    : r.body == "wrong-sha"     ? WorkerMode::wrong_sha
                    : r.body == "never-healthy" ? WorkerMode::never_healthy
                                                : WorkerMode::normal);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/render", [this](const RecordedRequest& r) {
    set_render_polls(std::stoi(r.body));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/ranges", [this](const RecordedRequest& r) {
    const size_t comma = r.body.find(',');
    // The body is "MAX,HOLD", for example "4096,200". With no comma the hold is 0; a MAX of 0
    // means no cap.
    set_ranges(std::stoull(r.body.substr(0, comma)), comma == std::string::npos ? 0 : std::stoi(r.body.substr(comma + 1)));
    return json_answer(200, "{}");
  });
  server.handle("GET", "/__fake/runpod/state", [this](const RecordedRequest&) {
    // Counters are read under mu_. bundleBytesSent comes from the shared atomic that is handed to
    // the huge bundle answer.
    std::lock_guard lock(mu_);
    return json_answer(200, "{\"bundleBytesSent\":" + std::to_string(bundle_sent_->load()) +
                                ",\"podCreates\":" + std::to_string(pod_creates_) +
                                ",\"pods\":" + std::to_string(pods_.size()) +
                                ",\"alive\":" + std::to_string(std::count_if(pods_.begin(), pods_.end(),
                                                                              [](const FakePod& p) { return !p.deleted; })) +
                                ",\"arms\":" + std::to_string(arms_) +
                                ",\"completes\":" + std::to_string(completes_) + ",\"puts\":" + std::to_string(puts_) +
                                ",\"badTokens\":" + std::to_string(bad_tokens_) + ",\"rangeStarts\":[" + [this] {
                                  std::string list;
                                  for (uint64_t start : range_starts_) list += (list.empty() ? "" : ",") + std::to_string(start);
                                  return list;
                                }() + "]}");
  });
  // Twelve registrations, four methods times three prefixes, all go to worker(), which sorts by
  // path and method itself. The "/v1/jobs" prefix also matches "/v1/jobs/...".
  for (const char* method : {"GET", "HEAD", "PUT", "POST"}) {
    for (const char* prefix : {"/v1/health", "/v1/assets/", "/v1/jobs"})
      server.handle_prefix(method, prefix, [this](const RecordedRequest& r) { return worker(r); });
  }
}

// Hashes the fixed bundle text again on each call.
std::string FakeRunpod::bundle_sha256() const { return sha256_hex(bundle_); }

void FakeRunpod::set_balance_json(std::string text) {
  std::lock_guard lock(mu_);
  balance_json_ = std::move(text);
  // Setting a JSON text turns oversize off again, so the two setters switch between the modes.
  balance_oversize_ = false;
}
void FakeRunpod::set_balance_oversize() {
  std::lock_guard lock(mu_);
  balance_oversize_ = true;
}
void FakeRunpod::add_pod(std::string id, std::string object_json) {
  std::lock_guard lock(mu_);
  pods_.push_back(FakePod{std::move(id), std::move(object_json)});
  // A Pod added by hand is hidden from the next list_late_ lists, just like a created one.
  pods_.back().hidden_lists = list_late_;
}
void FakeRunpod::set_bundle_mode(BundleMode mode) {
  std::lock_guard lock(mu_);
  bundle_mode_ = mode;
}
// Reads and probes the file outside mu_, then swaps output_ and its metadata under the lock.
// Answers that already hold the old shared_ptr keep the old bytes.
void FakeRunpod::set_worker_output(const std::filesystem::path& mp4) {
  std::ifstream in(mp4, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The completed answer reports the served file's own details, probed once; the fixed values
  // stay when ffprobe is missing or cannot read it.
  std::string metadata = kDefaultOutputMetadata;
  // Asks for the first video stream's width, height, frame rate and duration, one key=value per
  // line.
  const std::string out =
      run_ffprobe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                   "stream=width,height,r_frame_rate,duration", "-of",
                   "default=noprint_wrappers=1", "-i", mp4.string()});
  int width = 0, height = 0;
  long num = 0, den = 0;
  double duration = 0;
  const std::string stream_duration = probe_value(out, "duration");
  // All four values must parse and be positive and finite. Otherwise the default metadata stays,
  // for example when the stream has no duration line.
  if (std::sscanf(probe_value(out, "width").c_str(), "%d", &width) == 1 &&
      std::sscanf(probe_value(out, "height").c_str(), "%d", &height) == 1 &&
      std::sscanf(probe_value(out, "r_frame_rate").c_str(), "%ld/%ld", &num, &den) == 2 &&
      std::sscanf(stream_duration.c_str(), "%lf", &duration) == 1 && width > 0 && height > 0 && num > 0 &&
      den > 0 && duration > 0 && std::isfinite(duration)) {
    char fps[32];
    // Whole rates print as integers and others with three decimals: 24/1 gives "24", and
    // 30000/1001 gives "29.970".
    if (num % den == 0) std::snprintf(fps, sizeof fps, "%ld", num / den);
    else std::snprintf(fps, sizeof fps, "%.3f", static_cast<double>(num) / static_cast<double>(den));
    char text[160];
    // A JSON member list without braces, spliced into the output object of the completed status
    // answer.
    std::snprintf(text, sizeof text, "\"durationSeconds\":%.3f,\"width\":%d,\"height\":%d,\"fps\":%s", duration,
                  width, height, fps);
    metadata = text;
  }
  std::lock_guard lock(mu_);
  output_ = std::make_shared<const std::string>(std::move(bytes));
  output_metadata_ = std::move(metadata);
}
void FakeRunpod::set_worker_mode(WorkerMode mode) {
  std::lock_guard lock(mu_);
  worker_mode_ = mode;
}
void FakeRunpod::set_render_polls(int polls) {
  std::lock_guard lock(mu_);
  render_polls_ = polls;
}
void FakeRunpod::set_ranges(uint64_t max_bytes, int hold_ms) {
  std::lock_guard lock(mu_);
  // 0 is stored as UINT64_MAX, which the output handler treats as no cap; it then serves from the
  // shared file.
  range_max_ = max_bytes == 0 ? UINT64_MAX : max_bytes;
  range_hold_ms_ = hold_ms;
  // Resetting ranges_served_ makes the next range count as the first again, and the first range is
  // never held.
  ranges_served_ = 0;
  range_starts_.clear();
}
void FakeRunpod::set_deleted_pods_stay_running(bool stay) {
  std::lock_guard lock(mu_);
  deleted_stay_running_ = stay;
}
void FakeRunpod::set_deleted_pods_linger(std::chrono::milliseconds linger) {
  std::lock_guard lock(mu_);
  deleted_linger_ = linger;
}
void FakeRunpod::set_pod_list_status(int status) {
  std::lock_guard lock(mu_);
  pod_list_status_ = status;
}
void FakeRunpod::set_create_mode(CreateMode mode) {
  std::lock_guard lock(mu_);
  create_mode_ = mode;
  // A mode change also bumps the generation, which releases any create held in hang mode.
  ++hang_generation_;
  hang_released_.notify_all();
}
int FakeRunpod::pod_creates() const {
  std::lock_guard lock(mu_);
  return pod_creates_;
}
int FakeRunpod::alive_pods() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(pods_.begin(), pods_.end(), [](const FakePod& p) { return !p.deleted; }));
}
void FakeRunpod::add_list_fault(ListFault fault) {
  std::lock_guard lock(mu_);
  list_faults_.push_back(fault);
}
void FakeRunpod::set_list_late(int lists) {
  std::lock_guard lock(mu_);
  list_late_ = lists;
}
void FakeRunpod::set_pod_age(std::chrono::seconds age) {
  std::lock_guard lock(mu_);
  pod_age_ = age;
}
void FakeRunpod::add_stubborn_pod(std::string id) {
  std::lock_guard lock(mu_);
  stubborn_.push_back(std::move(id));
}

ScriptedAnswer FakeRunpod::list_pods() {
  std::lock_guard lock(mu_);
  // Every list bumps the generation first, faulty or not, and so releases a create held in hang
  // mode.
  ++hang_generation_;
  hang_released_.notify_all();
  // Queued faults go first, one per list in posting order, ahead of pod_list_status_.
  if (!list_faults_.empty()) {
    const ListFault fault = list_faults_.front();
    list_faults_.erase(list_faults_.begin());
    if (fault == ListFault::html) {
      ScriptedAnswer a = json_answer(200, "<!DOCTYPE html><html><body>Service temporarily unavailable</body></html>");
      a.content_type = "text/html";
      return a;
    }
    return json_answer(500, R"({"error":"internal"})");
  }
  // A non-200 status answers every list until it is reset. Hidden Pods do not count down on these
  // answers.
  if (pod_list_status_ != 200) return json_answer(pod_list_status_, R"({"error":"pod list unavailable"})");
  std::string body = "[";
  for (FakePod& pod : pods_) {
    if (pod.deleted) continue;
    // Counts down only on successful lists. With list-late 2, a new Pod is missing from two 200
    // lists and appears in the third.
    if (pod.hidden_lists > 0) {
      --pod.hidden_lists;
      continue;
    }
    if (body.size() > 1) body += ",";
    body += pod.object_json;
  }
  return json_answer(200, body + "]");
}

ScriptedAnswer FakeRunpod::read_pod(const std::string& id) const {
  std::lock_guard lock(mu_);
  // A deleted Pod still reads back if deleted Pods stay running or if it was deleted less than
  // deleted_linger_ ago. With the default linger of 0 it is gone at once.
  for (const FakePod& pod : pods_)
    if (pod.id == id && (!pod.deleted || deleted_stay_running_ ||
                         std::chrono::steady_clock::now() - pod.deleted_at < deleted_linger_))
      return json_answer(200, pod.object_json);
  return json_answer(404, R"({"error":"pod not found"})");
}

ScriptedAnswer FakeRunpod::delete_pod(const std::string& id) {
  std::unique_lock lock(mu_);
  // A held id waits, with mu_ released, until pod_creates_ changes or 30 s pass; the delete then
  // goes on either way. The id stays held for every later DELETE.
  if (std::find(held_deletes_.begin(), held_deletes_.end(), id) != held_deletes_.end()) {
    const int creates = pod_creates_;
    hang_released_.wait_for(lock, std::chrono::seconds(30), [&] { return pod_creates_ != creates; });
  }
  // Stubborn ids are refused even after a hold, and the Pod stays alive.
  if (std::find(stubborn_.begin(), stubborn_.end(), id) != stubborn_.end())
    return json_answer(500, R"({"error":"pod could not be terminated"})");
  // Only a Pod not yet deleted is marked, so a second DELETE of the same id gets 404.
  for (FakePod& pod : pods_)
    if (pod.id == id && !pod.deleted) {
      pod.deleted = true;
      pod.deleted_at = std::chrono::steady_clock::now();
      return json_answer(200, "{}");
    }
  return json_answer(404, R"({"error":"pod not found"})");
}

ScriptedAnswer FakeRunpod::create_pod(const RecordedRequest& request) {
  std::unique_lock lock(mu_);
  // Every attempt counts and wakes held deletes, even one refused for capacity. The counter also
  // names the Pod, so after two refused attempts the third makes fakepod3.
  ++pod_creates_;
  hang_released_.notify_all();
  if (create_mode_ == CreateMode::capacity)
    return json_answer(400, R"({"error":"There are no instances currently available"})");
  if (create_mode_ == CreateMode::error_no_pod) return json_answer(500, R"({"error":"internal"})");
  const std::string id = "fakepod" + std::to_string(pod_creates_);
  const std::string name = string_member(request.body, "name");
  // The first gpuTypeIds entry becomes the display name. 15 is the needle's length, so start lands
  // on the name's first character. Without the member, the default name stays.
  const size_t gpus = request.body.find("\"gpuTypeIds\":[\"");
  std::string gpu = "NVIDIA RTX A5000";
  if (gpus != std::string::npos) {
    const size_t start = gpus + 15;
    gpu = request.body.substr(start, request.body.find('"', start) - start);
  }
  const std::string object = "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"desiredStatus\":\"RUNNING\"," +
                             "\"costPerHr\":0.19,\"gpu\":{\"displayName\":\"" + gpu + "\"}," +
                             "\"createdAt\":\"" + utc_now(pod_age_) + "\"}";
  pods_.push_back(FakePod{id, object});
  pods_.back().hidden_lists = list_late_;
  // The latest create's job token replaces any earlier one. An absent token leaves it empty, and
  // then every worker request gets 401.
  pod_token_ = string_member(request.body, "QUORVANE_JOB_TOKEN");
  polls_since_arm_ = 0;
  // The Pod is already recorded, so it shows in lists even though this answer is an error.
  if (create_mode_ == CreateMode::error_pod_appears) return json_answer(500, R"({"error":"internal"})");
  if (create_mode_ == CreateMode::hang) {
    // Held until the next Pod list (a restarted studio's) or a change of mode, 30 s at most, so a
    // studio killed meanwhile leaves no server thread waiting long.
    const uint64_t generation = hang_generation_;
    // wait_for releases mu_, so the releasing list and every other handler can run in the
    // meantime.
    hang_released_.wait_for(lock, std::chrono::seconds(30), [&] { return hang_generation_ != generation; });
  }
  return json_answer(201, object);
}

ScriptedAnswer FakeRunpod::graphql(const RecordedRequest& request) const {
  std::lock_guard lock(mu_);
  // Queries are told apart by a substring of the body, with balance checked first; any other query
  // gets 400.
  if (request.body.find("clientBalance") != std::string::npos) {
    if (balance_oversize_) {
      std::string body = R"({"data":{"myself":{"clientBalance":25}},"padding":")";
      // Pads the body to exactly 2,097,153 bytes (2 MiB + 1), counting the closing two characters.
      body.append(2'097'153 - body.size() - 2, 'x');
      body += "\"}";
      return json_answer(200, body);
    }
    // balance_json_ is spliced in as raw JSON, so "25" gives a number and "\"25\"" gives a string.
    return json_answer(200, R"({"data":{"myself":{"clientBalance":)" + balance_json_ + "}}}");
  }
  if (request.body.find("PodGpu") != std::string::npos)
    return json_answer(200, R"({"data":{"pod":{"machine":{"gpuTypeId":"NVIDIA RTX A5000"}}}})");
  return json_answer(400, R"({"errors":[{"message":"unknown query"}]})");
}

ScriptedAnswer FakeRunpod::bundle_answer(const RecordedRequest& request) const {
  std::lock_guard lock(mu_);
  ScriptedAnswer a;
  a.content_type = "application/gzip";
  switch (bundle_mode_) {
    case BundleMode::redirect:
      a.status = 302;
      // A 302 to the asked path with "x" appended, on a fixed https host.
      a.headers.emplace_back("Location", "https://downloads.quorvane.studio" + request.path + "x");
      return a;
    case BundleMode::huge:
      // No body is set; the answer carries the announced length and bundle_sent_, the counter the
      // state reports as bundleBytesSent.
      a.fault = Fault::chunked_stream;
      a.announced_length = kHugeBundle;
      a.bytes_sent = bundle_sent_;
      return a;
    case BundleMode::normal:
      break;
  }
  // Normal mode serves only the digest-named path; any other digest gets 404.
  if (request.path != kBundlePath + sha256_hex(bundle_) + ".tar.gz") return json_answer(404, R"({"error":"no bundle"})");
  a.body = bundle_;
  return a;
}

ScriptedAnswer FakeRunpod::worker(const RecordedRequest& r) {
  std::unique_lock lock(mu_);
  // Checked before any path. A wrong or missing Bearer token, or an empty job token, counts a bad
  // token and answers 401.
  if (r.header("authorization") != "Bearer " + pod_token_ || pod_token_.empty()) {
    ++bad_tokens_;
    return json_answer(401, R"({"error":"bad token"})");
  }
  const std::string& path = r.path;
  if (path == "/v1/health") {
    return worker_mode_ == WorkerMode::never_healthy ? json_answer(503, "{}") : json_answer(200, R"({"ok":true})");
  }
  if (path.starts_with("/v1/assets/")) {
    const std::string sha = path.substr(11);
    // operator[] creates an empty entry for an unknown digest, so a first HEAD reports
    // Upload-Offset 0.
    auto& [bytes, total] = assets_[sha];
    if (r.method == "HEAD") {
      ScriptedAnswer a = json_answer(200, "");
      a.headers.emplace_back("Upload-Offset", std::to_string(bytes.size()));
      // Complete only once a PUT has announced a total and that many bytes have arrived.
      if (total > 0 && bytes.size() == total) a.headers.emplace_back("Upload-Complete", "true");
      return a;
    }
    if (r.method == "PUT") {
      ++puts_;
      const std::string range = r.header("content-range").value_or("");
      unsigned long long first = 0, last = 0, size = 0;
      // A chunk needs a "bytes FIRST-LAST/SIZE" Content-Range and no Content-Type; otherwise it
      // gets 400.
      if (std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) != 3 || r.header("content-type"))
        return json_answer(400, R"({"error":"bad chunk"})");
      total = size;
      // Chunks must continue at the current offset. With 100 bytes stored, "bytes 100-199/500"
      // appends and answers offset 200. "bytes 0-99/500" gets 409 with offset 100.
      if (first != bytes.size()) return json_answer(409, "{\"offset\":" + std::to_string(bytes.size()) + "}");
      bytes += r.body;
      return json_answer(200, "{\"offset\":" + std::to_string(bytes.size()) + "}");
    }
  }
  // Arming stores the manifest and restarts the poll count.
  if (path == "/v1/jobs" && r.method == "POST") {
    ++arms_;
    armed_manifest_ = r.body;
    polls_since_arm_ = 0;
    return json_answer(202, "{}");
  }
  if (path.starts_with("/v1/jobs/") && path.ends_with("/output")) {
    const std::string range = r.header("range").value_or("");
    unsigned long long first = 0, last = 0;
    // Only "bytes=FIRST-LAST" is served. An open-ended range, a missing header or a FIRST past the
    // end gets 416.
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first >= output_->size())
      return json_answer(416, "{}");
    range_starts_.push_back(first);
    // The first range since set_ranges is never held. Later ones sleep with mu_ released so other
    // requests keep flowing; the hold is copied first because the setting may change meanwhile.
    if (ranges_served_++ > 0 && range_hold_ms_ > 0) {
      const int hold = range_hold_ms_;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      lock.lock();
    }
    // Example: a 1000-byte output, "bytes=200-5000" and a 300-byte cap. min(5000, 999) - 200 + 1 =
    // 800, which is cut to 300, so the body is bytes 0-499.
    uint64_t length = std::min<uint64_t>(last, output_->size() - 1) - first + 1;
    length = std::min<uint64_t>(length, range_max_);
    // The server cuts the asked range out of what is served. Whole ranges come from the shared
    // file without a copy; a short range serves the file only up to the range's shortened end.
    ScriptedAnswer a;
    a.status = 206;
    a.content_type = "video/mp4";
    // Without a cap, length goes unused: the whole file is shared.
    if (range_max_ == UINT64_MAX) {
      a.fault = Fault::shared_prefix;
      a.shared_body = output_;
      a.announced_length = output_->size();
    } else {
      a.body = output_->substr(0, first + length);
    }
    return a;
  }
  // Checked before the generic GET below; a /complete POST only adds to the count.
  if (path.starts_with("/v1/jobs/") && path.ends_with("/complete") && r.method == "POST") {
    ++completes_;
    return json_answer(202, "{}");
  }
  // Any other GET under /v1/jobs/ is a status poll, whatever job id it names.
  if (path.starts_with("/v1/jobs/") && r.method == "GET") {
    if (armed_manifest_.empty()) return json_answer(404, R"({"error":"no job"})");
    if (worker_mode_ == WorkerMode::vidar)
      return json_answer(200, R"({"status":"failed","progress":"stopped","error":"VIDAR_OZAD: range policy refused"})");
    // With render_polls_ 2, the first two polls answer rendering and the third completed; the
    // count keeps rising after that.
    if (polls_since_arm_++ < render_polls_)
      return json_answer(200, R"({"status":"rendering","progress":"frame=24 fps=29.5 q=23.0"})");
    // The fingerprint is echoed from the armed manifest, so the studio gets its own value back.
    const std::string fingerprint = string_member(armed_manifest_, "sourceFingerprint");
    // wrong-sha reports 64 '0' characters instead of the served output's digest.
    const std::string sha = worker_mode_ == WorkerMode::wrong_sha ? std::string(64, '0') : sha256_hex(*output_);
    return json_answer(200, "{\"status\":\"completed\",\"progress\":\"frame=72 fps=31.25 done\",\"result\":{"
                            "\"sourceFingerprint\":\"" + fingerprint + "\",\"output\":{\"sha256\":\"" + sha +
                            "\",\"sizeBytes\":" + std::to_string(output_->size()) +
                            "," + output_metadata_ + ",\"videoCodec\":\"h264\",\"pixelFormat\":\"yuv420p\","
                            "\"colorRange\":\"tv\","
                            "\"colorPrimaries\":\"bt709\",\"colorTransfer\":\"bt709\",\"colorSpace\":\"bt709\","
                            "\"audioCodec\":\"aac\"}}}");
  }
  return json_answer(404, R"({"error":"unknown worker path"})");
}

void install_fake_runpod(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir) {
  // Static, so every fake, whose handlers capture it, lives until the program exits.
  static std::vector<std::unique_ptr<FakeRunpod>> fakes;  // live as long as the server program
  fakes.push_back(std::make_unique<FakeRunpod>(server));
  // A non-empty argument is the MP4 path the worker serves; without one the output stays empty.
  if (!arg.empty()) fakes.back()->set_worker_output(arg);
  std::ofstream(state_dir / "bundle.sha256") << fakes.back()->bundle_sha256();
}

}  // namespace qv::testkit
