#pragma once
// The answer of the OpenAI image generation endpoint. Read only, from the reply body (bytes);
// unknown keys are skipped. The reader takes any number of images; the caller wants exactly one.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/json.h"

namespace qv {

struct OpenAIImageData {
  std::string b64_json;  // the image file as base64 text

  static constexpr auto json_record() {
    using R = OpenAIImageData;
    namespace j = json;
    return j::record<R>("OpenAIImageData", j::UnknownKeys::skip,
                        j::required("b64_json", &R::b64_json));
  }
  bool operator==(const OpenAIImageData&) const = default;
};

struct OpenAIImageResponse {
  std::vector<OpenAIImageData> data;

  static constexpr auto json_record() {
    using R = OpenAIImageResponse;
    namespace j = json;
    return j::record<R>("OpenAIImageResponse", j::UnknownKeys::skip, j::required("data", &R::data));
  }
  bool operator==(const OpenAIImageResponse&) const = default;
};

bool deserialize_openai_image_response(json::JsonTextReader& reader, OpenAIImageResponse& out);
bool deserialize_openai_image_data(json::JsonTextReader& reader, OpenAIImageData& out);
json::ReadResult<OpenAIImageResponse> read_openai_image_response_body(std::string_view body);

}  // namespace qv
