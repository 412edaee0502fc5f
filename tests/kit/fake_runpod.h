#pragma once
// A stateful fake of the GPU provider and of what the cloud render checks before it pays: the
// RunPod REST API (Pods created, listed, read, deleted), its GraphQL endpoint (balance, PodGpu),
// the two container registries and the studio maker's bundle host. Test support only.
//
// Control paths on the same server (any host, e.g. https://localhost):
//   POST /__fake/runpod/balance   body: the JSON text of clientBalance, or "oversize" (2 MiB + 1)
//   POST /__fake/runpod/pod       body: one Pod object to add to the list
//   POST /__fake/runpod/bundle    body: "normal", "redirect" or "huge" (256 MiB, chunked)
//   POST /__fake/runpod/pod-list  body: a status code to answer the Pod list with (200: normal)
//   POST /__fake/runpod/pod-list-next  body: "500" or "html" (status 200, an HTML page): the next Pod
//                                 list not yet scripted answers so (queued, one list each)
//   POST /__fake/runpod/list-late body: N: a Pod created from now on is missing from the first N Pod
//                                 lists after its creation (read by id it is there)
//   POST /__fake/runpod/pod-age   body: SECONDS: Pods created from now on are dated that far back
//   POST /__fake/runpod/stubborn  body: a Pod id whose DELETE is refused (500) from now on
//   POST /__fake/runpod/hold-delete  body: a Pod id whose DELETE is answered only once another Pod
//                                 has been created (30 s at most)
//   POST /__fake/runpod/create    body: "normal", "capacity" (400, no capacity), "500-appears" (the
//                                 Pod is made but the answer is 500), "500-none" or "hang" (the Pod
//                                 is made, the answer held back until the next Pod list or mode
//                                 change, 30 s at most)
//   POST /__fake/runpod/delete    body: "normal", "stays" (a deleted Pod keeps reading RUNNING) or
//                                 "linger MS" (it reads RUNNING for MS milliseconds after its DELETE)
//   POST /__fake/runpod/worker    body: "normal", "vidar" (fails with a VIDAR_OZAD error), "wrong-sha"
//                                 (reports another SHA-256) or "never-healthy"
//   POST /__fake/runpod/render    body: how many status polls answer "rendering" before "completed"
//   POST /__fake/runpod/ranges    body: "MAX_BYTES,HOLD_MS": ranges answer at most MAX_BYTES, and
//                                 every range after the first waits HOLD_MS first (counts restart,
//                                 and the list of range starts in the state is emptied)
//   GET  /__fake/runpod/state     {"bundleBytesSent":N,"podCreates":N,"pods":N,"alive":N,"arms":N,
//                                  "completes":N,"puts":N,"badTokens":N,"rangeStarts":[...]}
//
// The worker behind the per-Pod proxy host speaks the cloud worker protocol with the token of the
// Pod it was created with, and serves the MP4 named by the installer's argument.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/kit/fake_server.h"

namespace qv::testkit {

struct FakePod {
  std::string id;
  std::string object_json;  // the whole Pod object as the provider lists it
  std::string desired_status = "RUNNING";
  bool deleted = false;
  std::chrono::steady_clock::time_point deleted_at{};
  int hidden_lists = 0;  // Pod lists still to miss it
};

class FakeRunpod {
 public:
  // Installs every handler on `server`; the bundle is a small deterministic archive-like blob.
  explicit FakeRunpod(FakeProviderServer& server);

  std::string bundle_sha256() const;
  const std::string& bundle() const { return bundle_; }

  void set_balance_json(std::string text);
  void set_balance_oversize();
  void add_pod(std::string id, std::string object_json);
  enum class BundleMode { normal, redirect, huge };
  void set_bundle_mode(BundleMode mode);
  void set_pod_list_status(int status);
  enum class CreateMode { normal, capacity, error_pod_appears, error_no_pod, hang };
  void set_create_mode(CreateMode mode);
  uint64_t bundle_bytes_sent() const { return *bundle_sent_; }
  // The worker's rendered output (read now) and its behaviour.
  void set_worker_output(const std::filesystem::path& mp4);
  enum class WorkerMode { normal, vidar, wrong_sha, never_healthy };
  void set_worker_mode(WorkerMode mode);
  void set_render_polls(int polls);
  void set_ranges(uint64_t max_bytes, int hold_ms);
  void set_deleted_pods_stay_running(bool stay);
  void set_deleted_pods_linger(std::chrono::milliseconds linger);
  int pod_creates() const;
  // Pods not deleted.
  int alive_pods() const;
  enum class ListFault { status_500, html };
  void add_list_fault(ListFault fault);
  void set_list_late(int lists);
  void set_pod_age(std::chrono::seconds age);
  void add_stubborn_pod(std::string id);

 private:
  ScriptedAnswer list_pods();
  ScriptedAnswer read_pod(const std::string& id) const;
  ScriptedAnswer delete_pod(const std::string& id);
  ScriptedAnswer create_pod(const RecordedRequest& request);
  ScriptedAnswer graphql(const RecordedRequest& request) const;
  ScriptedAnswer bundle_answer(const RecordedRequest& request) const;
  ScriptedAnswer worker(const RecordedRequest& request);

  mutable std::mutex mu_;
  std::string balance_json_ = "25";
  bool balance_oversize_ = false;
  std::vector<FakePod> pods_;
  BundleMode bundle_mode_ = BundleMode::normal;
  int pod_list_status_ = 200;
  CreateMode create_mode_ = CreateMode::normal;
  int pod_creates_ = 0;
  std::vector<ListFault> list_faults_;
  std::condition_variable hang_released_;
  uint64_t hang_generation_ = 0;
  int list_late_ = 0;
  std::chrono::seconds pod_age_{0};
  std::vector<std::string> stubborn_;
  std::vector<std::string> held_deletes_;
  std::string bundle_;
  // The worker.
  std::string pod_token_;
  std::shared_ptr<const std::string> output_ = std::make_shared<const std::string>();
  static constexpr char kDefaultOutputMetadata[] = R"("durationSeconds":3.0,"width":1920,"height":1080,"fps":24)";
  std::string output_metadata_ = kDefaultOutputMetadata;
  WorkerMode worker_mode_ = WorkerMode::normal;
  int render_polls_ = 2;
  int polls_since_arm_ = 0;
  std::string armed_manifest_;
  uint64_t range_max_ = UINT64_MAX;
  int range_hold_ms_ = 0;
  int ranges_served_ = 0;
  std::vector<uint64_t> range_starts_;
  bool deleted_stay_running_ = false;
  std::chrono::milliseconds deleted_linger_{0};
  int arms_ = 0, completes_ = 0, puts_ = 0, bad_tokens_ = 0;
  std::map<std::string, std::pair<std::string, uint64_t>> assets_;  // sha -> bytes so far, total
  std::shared_ptr<std::atomic<uint64_t>> bundle_sent_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// The installer of qv-fake-providers (`--with runpod`): writes the bundle's SHA-256 to
// STATE_DIR/bundle.sha256 for the studio's test seam.
void install_fake_runpod(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir);

}  // namespace qv::testkit
