#include "apps/desktop/runware_media/runware_command.h"

#include "apps/desktop/bridge/bodies.h"

namespace qv::runware {

Result<bridge::RunwareImageResult> generate_runware_image(const bridge::AppHandle&, bridge::RunwareImageRequest) {
  return std::unexpected(bridge::not_available("generate_runware_image"));
}

}  // namespace qv::runware
