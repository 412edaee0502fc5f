#include "apps/desktop/openai_images/image_command.h"

#include "apps/desktop/bridge/bodies.h"

namespace qv::images {

Result<bridge::GeneratedImageResult> generate_openai_image(bridge::OpenAIImageGenerationRequest) {
  return std::unexpected(bridge::not_available("generate_openai_image"));
}

}  // namespace qv::images
