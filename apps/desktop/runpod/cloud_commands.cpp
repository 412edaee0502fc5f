#include "apps/desktop/runpod/cloud_commands.h"

#include "apps/desktop/bridge/unavailable.h"
#include "apps/desktop/runpod/preflight.h"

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
};
}  // namespace

std::shared_ptr<bridge::CloudRenderCommands> make_cloud_render_commands() {
  return std::make_shared<CloudRenderBody>();
}

}  // namespace qv::runpod
