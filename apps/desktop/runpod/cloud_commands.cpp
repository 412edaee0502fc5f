/*
 * Binds the cloud render commands to the runpod functions. One object, handed out by
 * make_cloud_render_commands, replaces the dispatcher's unavailable defaults with bodies that
 * forward each call, turn a runpod error into a failed Result through fail, and wrap each job in a
 * RunpodJobReply.
 */
#include "apps/desktop/runpod/cloud_commands.h"

#include "apps/desktop/bridge/unavailable.h"
#include "apps/desktop/runpod/cancel.h"
#include "apps/desktop/runpod/conductor.h"
#include "apps/desktop/runpod/preflight.h"
#include "apps/desktop/runpod/reconcile.h"
#include "apps/desktop/runpod/start.h"

namespace qv::runpod {

namespace {
// Any method not overridden here keeps the behaviour of UnavailableCloudRender.
class CloudRenderBody final : public bridge::UnavailableCloudRender {
 public:
  Result<bridge::RunpodPreflightResult> preflight_runpod_render(const bridge::AppHandle& app,
                                                                bridge::RunpodRenderRequest request) override {
    auto reply = runpod::preflight_runpod_render(app, request);
    if (!reply) return fail(std::move(reply.error()));
    return std::move(*reply);
  }

  Result<bridge::RunpodJobReply> cancel_runpod_render(const bridge::AppHandle& app, bridge::RunpodJobKey key) override {
    // Cancel and reconcile get ensure_cloud_conductor so they can set a job's conductor running
    // again.
    auto reply = runpod::cancel_runpod_render(app, key, &ensure_cloud_conductor);
    if (!reply) return fail(std::move(reply.error()));
    return bridge::RunpodJobReply(std::move(*reply));
  }

  Result<std::vector<bridge::RunpodJobReply>> reconcile_runpod_jobs(const bridge::AppHandle& app) override {
    auto jobs = runpod::reconcile_cloud_jobs(app, &ensure_cloud_conductor);
    if (!jobs) return fail(std::move(jobs.error()));
    std::vector<bridge::RunpodJobReply> replies;
    replies.reserve(jobs->size());
    // Jobs are moved into the replies one by one, in the order reconcile returned them.
    for (RunpodJob& job : *jobs) replies.emplace_back(std::move(job));
    return replies;
  }
  Result<bridge::RunpodJobReply> start_runpod_render(const bridge::AppHandle& app, bridge::StartRequest input) override {
    auto job = runpod::start_runpod_render(app, input.request, input.cost_acknowledged);
    if (!job) return fail(std::move(job.error()));
    return bridge::RunpodJobReply(std::move(*job));
  }
  Result<bridge::RunpodJobReply> poll_runpod_render(const bridge::AppHandle& app, bridge::RunpodJobKey key) override {
    // The job is looked up by the key's episode id and source fingerprint, passed separately.
    auto job = runpod::poll_runpod_render(app, key.episode_id, key.source_fingerprint);
    if (!job) return fail(std::move(job.error()));
    return bridge::RunpodJobReply(std::move(*job));
  }
};
}  // namespace

std::shared_ptr<bridge::CloudRenderCommands> make_cloud_render_commands() {
  return std::make_shared<CloudRenderBody>();
}

}  // namespace qv::runpod
