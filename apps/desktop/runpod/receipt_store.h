#pragma once
// The durable receipts of cloud jobs under <app data>/runpod-jobs: "<fingerprint>.json" (one
// StoredJob), the cancel marker "<fingerprint>.cancel", and the key checks of the commands.
//
// Every read-check-write of one fingerprint's receipt runs under that fingerprint's in-process
// lock (lock_receipt), so two savers of this studio never interleave a check with the other's
// write. The lock is recursive: a holder may call the store's functions, which take it again.
// A receipt is replaced with one rename(2), so a reader never finds the final name empty.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/cloud_job.h"

namespace qv::runpod {

inline constexpr std::string_view kReceiptFolder = "runpod-jobs";
inline constexpr std::string_view kJobNotFound = "RUNPOD_JOB_NOT_FOUND";
inline constexpr std::string_view kFingerprintInvalid = "Runpod source fingerprint is invalid";
inline constexpr std::string_view kEpisodeIdInvalid = "episode id is invalid";
inline constexpr std::string_view kReceiptNotFound = "Runpod job receipt was not found";
inline constexpr std::string_view kCancelledRefusal = "cloud render was cancelled";

// Exactly 64 hexadecimal digits, either case.
bool is_fingerprint(std::string_view text);
// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_cloud_episode_id(std::string_view text);

// Held while one fingerprint's receipt is read, checked and written.
std::unique_lock<std::recursive_mutex> lock_receipt(std::string_view fingerprint);

Result<std::filesystem::path> runpod_receipt_dir(const bridge::AppHandle& app);
std::filesystem::path runpod_receipt_path(const std::filesystem::path& dir, std::string_view fingerprint);
std::filesystem::path cancel_marker_path(const std::filesystem::path& dir, std::string_view fingerprint);

// The one way to store a changed receipt: refuses an active status over a recorded cancel.
Result<void> save_runpod_receipt(const bridge::AppHandle& app, const StoredJob& receipt);
// None when the file (or its folder) does not exist.
Result<std::optional<StoredJob>> read_runpod_receipt(const std::filesystem::path& path);
// Every "*.json" regular file of the folder, in listing order; one bad receipt fails the listing.
Result<std::vector<StoredJob>> list_runpod_receipts(const bridge::AppHandle& app);
Result<StoredJob> load_runpod_receipt(const bridge::AppHandle& app, std::string_view fingerprint);
// The commands' form: "Runpod source fingerprint is invalid", "RUNPOD_JOB_NOT_FOUND" or the
// bounded text of a read failure.
std::expected<StoredJob, std::string> load_runpod_job_by_key(const bridge::AppHandle& app,
                                                              std::string_view fingerprint);
// None, "episode id is invalid" or "Runpod source fingerprint is invalid".
std::optional<std::string> validate_runpod_job_key(std::string_view episode_id, std::string_view fingerprint);

Result<void> write_cancel_marker(const bridge::AppHandle& app, std::string_view fingerprint,
                                 Clock& clock = system_clock());
void remove_cancel_marker(const std::filesystem::path& dir, std::string_view fingerprint);
Result<bool> is_cloud_cancel_requested(const bridge::AppHandle& app, std::string_view fingerprint);

// The first receipt of the episode, other than `fingerprint`'s, that is not settled.
const StoredJob* find_unsettled_episode_receipt(const std::vector<StoredJob>& receipts,
                                                std::string_view episode_id, std::string_view fingerprint);

}  // namespace qv::runpod
