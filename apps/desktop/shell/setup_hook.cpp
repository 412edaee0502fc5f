#include "apps/desktop/core/runtime.h"
#include "apps/desktop/shell/startup.h"

namespace qv::shell {
namespace {

void startup_reconcile_task(const bridge::AppHandle& app, const std::shared_ptr<bridge::CloudRenderCommands>& cloud) {
  // The outcome is dropped: the pages reconcile again when they start and show that call's error.
  if (cloud) (void)cloud->reconcile_runpod_jobs(app);
}

}  // namespace

void setup_hook(const bridge::AppHandle& app, std::shared_ptr<bridge::CloudRenderCommands> cloud) {
  bridge::AppHandle clone = app;
  qv::spawn([clone, cloud = std::move(cloud)] { startup_reconcile_task(clone, cloud); });
}

}  // namespace qv::shell
