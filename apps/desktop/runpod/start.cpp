/*
 * Starts a cloud render and answers polls of it. start_runpod_render runs its checks in a fixed
 * order: the acknowledgement and cost cap, then the per-fingerprint and folder locks, then the
 * local receipts, then the provider's Pods, worker verification and balance. Only when all of them
 * pass does it store a job token, write the first receipt, log "created" and hand the job to the
 * conductor. An existing receipt can end the start early, and poll_runpod_render only reads the
 * receipt and keeps the conductor going.
 */
#include "apps/desktop/runpod/start.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/conductor.h"
#include "apps/desktop/runpod/deployment.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/output.h"
#include "apps/desktop/runpod/plan.h"
#include "apps/desktop/runpod/pod_lookup.h"
#include "apps/desktop/runpod/preflight.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace fs = std::filesystem;

namespace {
using Answer = std::expected<RunpodJob, std::string>;

std::unique_lock<std::mutex> lock_start(const std::string& fingerprint) {
  // Same table shape as lock_receipt but with plain mutexes in a separate table, so holding a
  // start lock does not block receipt reads or saves of that fingerprint. Entries are never
  // removed.
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard guard(table_mutex);
    // operator[] inserts an empty slot the first time a fingerprint is seen, and a new mutex fills
    // it just below.
    auto& slot = table[fingerprint];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  return std::unique_lock<std::mutex>(*m);
}

// Starts of every studio on this computer take turns on the receipt folder, so two overlapping
// starts of one source write one receipt, one token and one "created" line and rent one Pod.
class FolderLock {
 public:
  // The flock is tied to this open of the folder, so any other open of it, in this process or
  // another, waits until this descriptor is closed in the destructor.
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // Waits for the exclusive lock and retries only when a signal interrupts the wait.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False only when the folder could not be opened.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Every error text handed back passes through bounded_error_text.
std::string reject(const Error& e) { return bounded_error_text(e); }
}  // namespace

Answer start_runpod_render(const bridge::AppHandle& app, const RunpodRenderRequest& request, bool cost_acknowledged) {
  // Checked before anything else, so no lock or file is touched without the acknowledgement.
  if (!cost_acknowledged) return std::unexpected("Explicit Runpod cost acknowledgement is required");
  Result<WorkerManifest> plan = plan_cloud_render(request);
  if (!plan) return std::unexpected(reject(plan.error()));
  const std::string& fp = plan->source_fingerprint;
  const uint32_t maximum = bounded_maximum_cents(request.max_hourly_rate_cents);
  // Example: a 100-cent hourly cap gives 84 cents for 50 minutes, so a cost cap of 80 is refused
  // and a cap of 84 or more passes.
  if (request.cost_cap_cents < maximum) return std::unexpected("Runpod cost cap is below the bounded maximum");

  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return std::unexpected(reject(dir.error()));
  // The in-process lock is taken before the folder lock, so threads of this process queue on the
  // mutex and at most one of them per fingerprint waits on flock.
  auto in_process = lock_start(fp);
  FolderLock across_processes(*dir);
  if (!across_processes.held()) return std::unexpected(reject(Error(errno_text(errno)).context("lock Runpod receipt directory")));

  Result<std::vector<StoredJob>> receipts = list_runpod_receipts(app);
  if (!receipts) return std::unexpected(reject(receipts.error()));
  // Another fingerprint of the same episode blocks the start while it is still active or its Pod
  // termination is unverified.
  if (find_unsettled_episode_receipt(*receipts, request.episode_id, fp) != nullptr)
    return std::unexpected(
        "RUNPOD_STATE_AMBIGUOUS: another cloud receipt for this episode is active or has unverified Pod termination");
  const fs::path receipt_path = runpod_receipt_path(*dir, fp);
  Result<std::optional<StoredJob>> own = read_runpod_receipt(receipt_path);
  if (!own) return std::unexpected(reject(own.error()));
  if (*own) {
    const StoredJob& stored = **own;
    if (stored.request.episode_id != request.episode_id)
      return std::unexpected("Render fingerprint is already bound to another episode");
    // A repeated start of a completed render returns that job. An unfinished one has its conductor
    // ensured and is returned as stored, so a second start does not make a second job.
    if (stored.job.status == RunpodJobStatus::completed) return stored.job;
    if (!is_final_status(stored.job.status)) {
      ensure_cloud_conductor(app, stored.manifest.source_fingerprint);
      return stored.job;
    }
    // A finished job whose Pod may still exist is not archived. Its receipt stays listed, so
    // reconciliation can still certify that Pod.
    if (!stored.job.termination_verified)
      return std::unexpected("RUNPOD_STATE_AMBIGUOUS: prior cloud job has unverified Pod termination");
    // Example: with ms equal to 1234, "<fp>.json" is renamed to "<fp>.retry-1234.bak", whose
    // ".bak" extension keeps it out of list_runpod_receipts.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock().now().time_since_epoch()).count();
    fs::path archive = receipt_path;
    archive.replace_extension("retry-" + std::to_string(ms) + ".bak");
    if (::rename(receipt_path.c_str(), archive.c_str()) != 0)
      return std::unexpected(fill("Could not archive prior cloud receipt: {}", errno_text(errno)));
    delete_job_token(fp);
  }
  // A leftover cancel marker would make save_runpod_receipt refuse every active update of the new
  // job, so it is removed before the new receipt exists.
  remove_cancel_marker(*dir, fp);

  Result<DeploymentIdentity> identity = deployment_identity(plan->deployment);
  if (!identity) return std::unexpected(reject(identity.error()));
  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return std::unexpected(key.error().text());
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return std::unexpected(reject(client.error()));
  Result<std::string> pod_name = cloud_pod_name(app, fp);
  if (!pod_name) return std::unexpected(reject(pod_name.error()));
  Result<std::vector<json::Value>> pods = list_runpod_pods(*client, *key, net::runpod::kRestBase);
  if (!pods) return std::unexpected(reject(pods.error()));
  Result<std::optional<json::Value>> match = match_pod_by_name(*pods, *pod_name);
  if (!match) return std::unexpected(reject(match.error()));
  // A Pod already carrying this fingerprint's name, with no receipt that led to an earlier return,
  // is reported as ambiguous rather than rented again.
  if (*match) return std::unexpected("RUNPOD_STATE_AMBIGUOUS: matching Pod exists without an active receipt");
  const bool custom = std::holds_alternative<CustomImage>(*identity);
  Result<bool> verified = custom ? verify_ghcr_image(std::get<CustomImage>(*identity).image_name, *client)
                                 : verify_bootstrap_deployment(std::get<BootstrapSpec>(*identity), *client);
  if (!verified) return std::unexpected(reject(verified.error()));
  // An error while checking the image or bundle fails with that error. A plain false fails as
  // unavailable, with no job.
  if (!*verified)
    return std::unexpected(
        "RUNPOD_UNAVAILABLE_NO_JOB: worker image or bootstrap bundle is not anonymously retrievable and integrity verified");
  Result<double> balance = query_runpod_balance(*client, *key, net::runpod::kGraphqlUrl);
  if (!balance) return std::unexpected(reject(balance.error()));
  // The bounded maximum is taken from the balance before the $10 buffer is checked, so an 84-cent
  // maximum needs the balance to cover $10.84.
  if (!balance_keeps_buffer(*balance, maximum))
    return std::unexpected("RUNPOD_UNAVAILABLE_NO_JOB: balance must retain the $10 production buffer");

  // The token is stored before the receipt is written, so a failure from here on leaves no receipt
  // behind.
  Result<std::string> token = generate_job_token();
  if (!token) return std::unexpected(reject(token.error()));
  if (Result<void> stored = store_job_token(fp, *token); !stored) return std::unexpected(reject(stored.error()));
  Result<fs::path> output = cloud_output_path(app, request.episode_id, fp);
  if (!output) return std::unexpected(reject(output.error()));
  // A partial download left by an earlier attempt holds another Pod's render: the new job's
  // download must not continue it.
  ::unlink(cloud_partial_path(*output, fp).c_str());

  const std::string now = rfc3339_utc(system_clock().now());
  StoredJob receipt;
  receipt.request = request;
  receipt.manifest = *plan;
  RunpodJob& job = receipt.job;
  job.job_id = plan->job_id;
  job.episode_id = request.episode_id;
  job.source_fingerprint = fp;
  job.status = RunpodJobStatus::preflighting;
  job.progress_message = "Cloud render receipt created";
  job.progress_percent = 0;
  // The job's estimate is the worst case, the same 50-minute maximum that the cost cap and balance
  // were checked against.
  job.estimated_cost_cents = maximum;
  job.original_duration_seconds = original_duration_seconds(*plan);
  for (const SceneManifest& scene : plan->scenes) job.scene_durations_seconds.push_back(scene.duration_seconds);
  job.retimed = plan->automatic_retiming.has_value();
  if (plan->automatic_retiming) job.retiming_message = plan->automatic_retiming->message;
  job.updated_at = now;
  receipt.pod_name = *pod_name;
  if (custom) {
    receipt.worker_image = std::get<CustomImage>(*identity).image_name;
  } else {
    receipt.worker_image = std::string(builtin_base_image());
    receipt.bootstrap = std::get<BootstrapSpec>(*identity);
  }
  receipt.created_at = now;
  receipt.output_path = *output;
  {
    // Written directly rather than through save_runpod_receipt: any earlier receipt was archived
    // and the marker removed, so its cancel check would find nothing.
    auto lock = lock_receipt(fp);
    if (Result<void> written = write_runpod_receipt(receipt_path, receipt); !written)
      return std::unexpected(reject(written.error()));
  }
  // The ledger line follows the receipt, so a failed write leaves no "created" line. A failed
  // append still returns an error, though the receipt already exists.
  if (Result<void> logged = append_runpod_ledger(app, job, "created"); !logged)
    return std::unexpected(reject(logged.error()));
  // This function itself creates no Pod. The job is handed to the conductor only after its receipt
  // and ledger line exist.
  ensure_cloud_conductor(app, fp);
  return job;
}

Answer poll_runpod_render(const bridge::AppHandle& app, const std::string& episode_id, const std::string& fingerprint) {
  // An invalid key is refused before any file is read.
  if (std::optional<std::string> invalid = validate_runpod_job_key(episode_id, fingerprint))
    return std::unexpected(*invalid);
  auto stored = load_runpod_job_by_key(app, fingerprint);
  if (!stored) return std::unexpected(stored.error());
  // The receipt must belong to the given episode, so one episode's poll cannot return another
  // episode's job.
  if (stored->request.episode_id != episode_id)
    return std::unexpected("Runpod receipt does not belong to this episode");
  // Each poll of an unfinished job ensures its conductor is running. No provider request is made
  // here.
  if (!is_final_status(stored->job.status)) ensure_cloud_conductor(app, stored->manifest.source_fingerprint);
  return stored->job;
}

}  // namespace qv::runpod
