#include "apps/desktop/runpod/cloud_commands.h"

#include "apps/desktop/bridge/unavailable.h"
#include "apps/desktop/runpod/cancel.h"
#include "apps/desktop/runpod/preflight.h"
#include "apps/desktop/runpod/reconcile.h"

namespace qv::runpod {

namespace {
// Start, poll, cancel and reconciliation keep answering "not available in this build" until
// their bodies land.
class CloudRenderBody final : public bridge::UnavailableCloudRender {
 public:
  Result<bridge::RunpodPreflightResult> preflight_runpod_render(const bridge::AppHandle& app,
                                                                bridge::RunpodRenderRequest request) override {
    auto reply = runpod::preflight_runpod_render(app, request);
    if (!reply) return fail(std::move(reply.error()));
    return std::move(*reply);
  }

  Result<bridge::RunpodJobReply> cancel_runpod_render(const bridge::AppHandle& app, bridge::RunpodJobKey key) override {
    auto reply = runpod::cancel_runpod_render(app, key, resume_conductor());
    if (!reply) return fail(std::move(reply.error()));
    return bridge::RunpodJobReply(std::move(*reply));
  }

  Result<std::vector<bridge::RunpodJobReply>> reconcile_runpod_jobs(const bridge::AppHandle& app) override {
    auto jobs = runpod::reconcile_cloud_jobs(app, resume_conductor());
    if (!jobs) return fail(std::move(jobs.error()));
    std::vector<bridge::RunpodJobReply> replies;
    replies.reserve(jobs->size());
    for (RunpodJob& job : *jobs) replies.emplace_back(std::move(job));
    return replies;
  }

 private:
  // The conductor guard that resumes an unfinished job; none in this build yet, so cancel and
  // reconciliation leave unfinished jobs to the next pass.
  static ConductorStarter resume_conductor() { return {}; }
};
}  // namespace

std::shared_ptr<bridge::CloudRenderCommands> make_cloud_render_commands() {
  return std::make_shared<CloudRenderBody>();
}

}  // namespace qv::runpod
