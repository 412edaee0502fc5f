/*
 * Drives one cloud job from its stored receipt to a final status, and counts the background runs
 * this process has going. ensure_cloud_conductor claims the job's lease and spawns
 * conduct_cloud_job. That function loads the receipt, HTTP client, API key and job token, runs
 * run_cloud_render's steps, and then deletes the Pod, by id or by name when a create may have gone
 * out. It then records whether the deletion was verified, saves the status and appends the ledger
 * line. A counter, raised before each spawn and lowered when the task ends, lets
 * wait_for_cloud_conductors block until none remain.
 */
#include "apps/desktop/runpod/conductor.h"

#include <condition_variable>
#include <mutex>

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/conductor_guard.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/output.h"
#include "apps/desktop/runpod/pod_lookup.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/worker_exchange.h"

namespace qv::runpod {

namespace {
// Guards running; running_changed is notified after every decrement so the waiter can check for
// zero again.
std::mutex running_mutex;
std::condition_variable running_changed;
int running = 0;

// Path F: certify the Pod's termination, then mark the job failed; outcomes are ignored.
void fail_conductor(const bridge::AppHandle& app, const std::string& fingerprint, const Error& error,
                    const ProviderEndpoints& endpoints, Clock& clock) {
  (void)certify_pod_termination(app, fingerprint, endpoints, clock);
  (void)mark_conductor_failed(app, fingerprint, error.text(), clock);
  // The token goes only when the saved job is settled; an unsettled job keeps it, since
  // conduct_cloud_job cannot run without reading it.
  if (Result<StoredJob> now = load_runpod_receipt(app, fingerprint); now && is_settled(now->job))
    delete_job_token(fingerprint);
}
}  // namespace

Result<void> run_cloud_render(RunContext& run, std::optional<std::string>& slot, StoredJob& receipt) {
  Result<std::string> base = acquire_cloud_pod(run, slot, receipt);
  if (!base) return fail(std::move(base.error()));
  // Set only after the Pod is acquired, from the receipt as acquisition left it.
  run.budget_origin = job_budget_origin(receipt);
  // Each step stops the run at its first error; the slot keeps whatever Pod was acquired so the
  // caller can still delete it.
  if (Result<void> ready = wait_for_worker(run, *base); !ready) return ready;
  if (Result<void> uploaded = upload_cloud_assets(run, *base, receipt); !uploaded) return uploaded;
  if (Result<void> armed = arm_cloud_worker(run, *base, receipt); !armed) return armed;
  Result<WorkerResult> result = poll_cloud_worker(run, *base, receipt);
  if (!result) return fail(std::move(result.error()));
  return download_cloud_output(run, *base, receipt, *result);
}

void conduct_cloud_job(const bridge::AppHandle& app, const std::string& fingerprint, Clock& clock,
                       const ProviderEndpoints& endpoints) {
  Result<StoredJob> loaded = load_runpod_receipt(app, fingerprint);
  if (!loaded) return fail_conductor(app, fingerprint, loaded.error(), endpoints, clock);
  StoredJob receipt = std::move(*loaded);
  // A job already in a final status is left untouched: no Pod deletion, no save, no ledger line.
  if (is_final_status(receipt.job.status)) return;
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return fail_conductor(app, fingerprint, client.error(), endpoints, clock);
  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return fail_conductor(app, fingerprint, key.error(), endpoints, clock);
  Result<std::string> token = read_job_token(fingerprint);
  if (!token) return fail_conductor(app, fingerprint, token.error(), endpoints, clock);

  RunContext run;
  run.app = app;
  run.fingerprint = fingerprint;
  run.client = &*client;
  run.api_key = *key;
  run.job_token = *token;
  run.endpoints = endpoints;
  run.clock = &clock;
  // Without a recorded Pod id, any status past preflighting means a create may have gone out.
  run.create_may_have_been_sent = !receipt.job.pod_id && receipt.job.status != RunpodJobStatus::preflighting;
  // A receipt saved at uploading, rendering or downloading records that an earlier run already saw
  // the worker ready.
  run.worker_was_ready = receipt.job.status == RunpodJobStatus::uploading ||
                         receipt.job.status == RunpodJobStatus::rendering ||
                         receipt.job.status == RunpodJobStatus::downloading;
  // The slot starts as the recorded Pod id; the run may fill it, and whatever it holds afterwards
  // is deleted.
  std::optional<std::string> slot = receipt.job.pod_id;
  const Result<void> outcome = run_cloud_render(run, slot, receipt);

  // Stays empty when no deletion was needed or the deletion was verified.
  std::optional<Error> cleanup;
  if (slot) {
    if (Result<void> deleted = delete_and_verify_pod(*client, *key, endpoints.rest_base, *slot, clock); !deleted)
      cleanup = deleted.error();
  } else if (!outcome && (outcome.error().text().find(kAmbiguousMarker) != std::string::npos ||
                          run.pod_may_exist_unknown || run.create_may_have_been_sent)) {
    // No Pod id, yet a Pod of the job may exist: only deleting every Pod of the job's name proves
    // it gone. Failing that, the job keeps the doubt and reconciliation tries again by name.
    if (Result<void> named = list_and_delete_pods_named(*client, *key, endpoints.rest_base, receipt.pod_name, clock);
        !named)
      cleanup = std::move(named.error()).context(std::string(kAmbiguousCleanup));
  }
  receipt.job.termination_verified = !cleanup.has_value();
  // The accrued cost is replaced only when the start time and rate both yield a number; otherwise
  // the saved estimate stays.
  if (std::optional<uint32_t> accrued = accrued_cost_cents(receipt.started_at, receipt.job.hourly_rate_cents, clock.now()))
    receipt.job.estimated_accrued_cost_cents = accrued;

  if (!outcome) {
    // A cancel request turns a failed run into cancelled; if reading the request itself fails, the
    // job is marked failed.
    const Result<bool> cancelled = is_cloud_cancel_requested(app, fingerprint);
    receipt.job.status = cancelled && *cancelled ? RunpodJobStatus::cancelled : RunpodJobStatus::failed;
    receipt.job.progress_message = "Cloud render stopped";
    // Example: run error "X" and cleanup error "Y" give "X; Pod cleanup also failed: Y".
    receipt.job.last_error = outcome.error().text() + (cleanup ? "; Pod cleanup also failed: " + cleanup->text() : "");
  } else if (cleanup) {
    receipt.job.status = RunpodJobStatus::failed;
    receipt.job.progress_message = "Output is valid but Pod deletion was not verified";
    receipt.job.last_error = cleanup->text();
  } else {
    receipt.job.status = RunpodJobStatus::completed;
    receipt.job.progress_message = "Cloud MP4 validated; Pod deletion verified";
    receipt.job.progress_percent = 100;
    receipt.job.last_error.reset();
    // On success the token and cancel marker are removed before the save. If the receipt directory
    // cannot be found, the job goes down the failure path instead of being saved as completed.
    delete_job_token(fingerprint);
    Result<std::filesystem::path> dir = runpod_receipt_dir(app);
    if (!dir) return fail_conductor(app, fingerprint, dir.error(), endpoints, clock);
    remove_cancel_marker(*dir, fingerprint);
  }
  receipt.job.updated_at = rfc3339_utc(clock.now());
  // A failed save or ledger append hands over to fail_conductor, which tries once more to certify
  // termination and mark the job failed.
  if (Result<void> saved = save_runpod_receipt(app, receipt); !saved)
    return fail_conductor(app, fingerprint, saved.error(), endpoints, clock);
  // A failed or cancelled job whose Pod is proven gone is settled: its token goes, as on success.
  if (receipt.job.termination_verified) delete_job_token(fingerprint);
  if (Result<void> logged = append_runpod_ledger(app, receipt.job, "finished", clock); !logged)
    return fail_conductor(app, fingerprint, logged.error(), endpoints, clock);
}

void ensure_cloud_conductor(const bridge::AppHandle& app, std::string_view fingerprint) {
  // Without a lease nothing is started and nothing is counted.
  std::shared_ptr<ConductorLease> lease = claim_conductor(app, fingerprint);
  if (!lease) return;
  {
    std::lock_guard lock(running_mutex);
    // Counted before spawning, so wait_for_cloud_conductors cannot miss a task that has not begun
    // yet.
    ++running;
  }
  spawn([app, lease, fingerprint = std::string(fingerprint)]() mutable {
    conduct_cloud_job(app, fingerprint, system_clock());
    // The lease is released before the count drops, so once the waiter sees zero, none of these
    // tasks still holds its lock file.
    lease.reset();  // release: leave the set, delete the lock file while holding it, close
    std::lock_guard lock(running_mutex);
    --running;
    running_changed.notify_all();
  }, [](const std::string&) {
    std::lock_guard lock(running_mutex);
    --running;
    running_changed.notify_all();
  });
}

void wait_for_cloud_conductors() {
  std::unique_lock lock(running_mutex);
  running_changed.wait(lock, [] { return running == 0; });
}

}  // namespace qv::runpod
