#pragma once
// The cloud worker's protocol and the middle phases of a run: wait until the worker answers,
// upload the job's assets resumably (8 MiB chunks from the worker's offset), arm the worker with
// the job's manifest and poll it until it reports the render finished. Every request carries the
// job's one-job token.
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/records/worker_answers.h"
#include "apps/desktop/runpod/acquisition.h"

namespace qv::runpod {

inline constexpr uint64_t kUploadChunkBytes = 8'388'608;
inline constexpr std::chrono::seconds kReadinessWindow{900};
inline constexpr std::chrono::seconds kPollWindow{1920};
inline constexpr std::chrono::seconds kWorkerRetryInterval{5};
inline constexpr std::string_view kRenderWindowSpent = "Cloud render exceeded its bounded execution window";

// A frame rate from the "fps=" of a worker progress line, when it has a positive finite one.
std::optional<double> parse_worker_fps(std::string_view progress);
// The Upload-Offset header's value: an optional "+" and digits that fit 64 bits, else 0.
uint64_t parse_upload_offset(const std::optional<std::string>& header);

// The worker's address of `endpoint` under the Pod's base address ("https://<pod>-8080.../v1/").
std::string worker_url(std::string_view base, std::string_view endpoint);
net::Request worker_request(std::string method, std::string url, std::string_view token);

Result<void> wait_for_worker(const RunContext& run, std::string_view base);
Result<void> upload_cloud_assets(RunContext& run, std::string_view base, StoredJob& receipt);
Result<void> arm_cloud_worker(RunContext& run, std::string_view base, StoredJob& receipt);
// The result of the completed render.
Result<WorkerResult> poll_cloud_worker(RunContext& run, std::string_view base, StoredJob& receipt);

}  // namespace qv::runpod
