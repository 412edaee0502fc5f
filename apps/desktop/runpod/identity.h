#pragma once
// The run ledger ("runpod-ledger.jsonl", append only), the installation owner id
// ("runpod-owner-id"), the Pod name built from it and the one-job token kept in the vault.
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/cloud_job.h"

namespace qv::runpod {

inline constexpr std::string_view kLedgerFile = "runpod-ledger.jsonl";
inline constexpr std::string_view kOwnerIdFile = "runpod-owner-id";
inline constexpr std::string_view kOwnerIdCorrupt = "Runpod installation owner id is corrupt";

// The ledger line of an event ("created" or "finished"): compact, keys in ascending order, "\n".
std::string runpod_ledger_line(const RunpodJob& job, std::string_view event, Clock& clock = system_clock());
// Appends the line with one write(2) on an O_APPEND descriptor, so two lines never interleave.
Result<void> append_runpod_ledger(const bridge::AppHandle& app, const RunpodJob& job, std::string_view event,
                                  Clock& clock = system_clock());

// 12 lower-case hexadecimal digits, made once (6 random bytes) and never replaced.
Result<std::string> installation_owner_id(const bridge::AppHandle& app);
// "quorvane-<owner id>-<first 20 characters of the fingerprint>".
Result<std::string> cloud_pod_name(const bridge::AppHandle& app, std::string_view fingerprint);

// 32 random bytes as base64url without padding (43 characters).
Result<std::string> generate_job_token();
// Vault access for "provider:runpod:job:<fingerprint>"; blocking, run from a task.
Result<std::string> read_job_token(std::string_view fingerprint);
Result<void> store_job_token(std::string_view fingerprint, std::string_view token);
void delete_job_token(std::string_view fingerprint);

}  // namespace qv::runpod
