/*
 * Wraps every request this app sends to the GPU provider's REST and GraphQL endpoints. Each call
 * builds a bounded_request, adds the bearer header, sends it through a client made by
 * runpod_http_client, and reads the body with read_runpod_body before it looks at the status and
 * parses JSON, picking values out with json_pointer. No state is kept between calls, and the Pod
 * id rule guards both the proxy address and deletion.
 */
#include "apps/desktop/runpod/provider_client.h"

#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/net/endpoints/runpod.h"

namespace qv::runpod {

using namespace std::chrono_literals;

namespace {
// Turns a JSON read failure into the shared Error type, so callers can add their own context
// through QV_TRY.
Result<json::Value> parse_json(std::string_view body) {
  auto parsed = json::read_from_json_text<json::Value>(body);
  if (!parsed) return fail(json::to_error(parsed.error()));
  return std::move(*parsed);
}

std::string status_message(std::string_view prefix, int status) {
  return std::string(prefix) + " with HTTP status " + http_status_text(status);
}
}  // namespace

Result<net::HttpClient> runpod_http_client() {
  net::ClientOptions options;
  // Connecting may take 15 seconds and a whole exchange 100 seconds. A client that cannot be built
  // fails with the context "initialize Runpod HTTP client".
  options.connect_timeout = 15s;
  options.total_timeout = 100s;
  options.user_agent = std::string(kUserAgent);
  Result<net::HttpClient> client = net::HttpClient::create(options);
  if (!client) return fail(std::move(client.error()).context("initialize Runpod HTTP client"));
  return client;
}

net::Request bounded_request(std::string method, std::string url) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  // kResponseLimit is 2,097,152 bytes (2 MiB). The client's over-limit flag is what
  // read_runpod_body checks.
  request.max_body = kResponseLimit;
  return request;
}

net::Header bearer(std::string_view key) { return net::Header{"Authorization", "Bearer " + std::string(key), true}; }

Result<std::string> read_runpod_body(const net::Response& response) {
  // Both the client's flag and the size are checked, so a body is refused whether the client
  // stopped at the limit or handed back more. Callers read the body before they judge the status,
  // so an oversized error answer fails as too large.
  if (response.body_over_limit || response.body.size() > kResponseLimit) return fail(std::string(kResponseTooLarge));
  return response.body;
}

bool is_capacity_error(std::string_view body) {
  auto parsed = json::read_from_json_text<json::Value>(body);
  // A body that is not JSON is never a capacity error.
  if (!parsed) return false;
  // The pointers are tried in this order and only string values count. An "error" that is an
  // object is skipped here, while its code and message are still seen through "/error/code" and
  // "/error/message".
  static constexpr std::string_view kPointers[] = {"/code", "/error/code", "/message", "/error/message", "/error"};
  static constexpr std::string_view kPhrases[] = {"no capacity", "insufficient capacity", "no available",
                                                  "no instances", "out of stock"};
  for (std::string_view pointer : kPointers) {
    const json::Value* v = json_pointer(*parsed, pointer);
    if (v == nullptr || !v->is_string()) continue;
    // Matching is a case-insensitive substring search. For example, {"error":"No Capacity in
    // zone"} lowers to "no capacity in zone", which contains "no capacity", so the answer is true.
    const std::string lower = ascii_lower(v->as_string());
    for (std::string_view phrase : kPhrases)
      if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_valid_pod_id(std::string_view text) {
  // The id must be 1 to 128 bytes of ASCII letters, digits, "_" and "-". An accepted id therefore
  // holds no "/" or "." to add to the URL path or host built from it.
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> pod_proxy_url(std::string_view pod_id) {
  if (!is_valid_pod_id(pod_id)) return fail(std::string(kInvalidPodId));
  // The id passed the rule (letters, digits, "_", "-"), so the host name it makes always parses.
  return "https://" + std::string(pod_id) + "-8080." + std::string(net::runpod::kProxyDomain) + "/v1/";
}

// Descends one object member per "/"-separated token. An empty pointer returns the root, a pointer
// that does not start with "/" returns nullptr, and a member that is missing at any level also
// gives nullptr.
const json::Value* json_pointer(const json::Value& root, std::string_view pointer) {
  const json::Value* at = &root;
  size_t pos = 0;
  while (pos < pointer.size()) {
    if (pointer[pos] != '/') return nullptr;
    const size_t next = pointer.find('/', pos + 1);
    // In "/data/myself", pos 0 and next 5 give substr(1, 4), which is "data". At the last token
    // next is npos, so the rest of the string is taken.
    const std::string_view token = pointer.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    at = at->find(token);
    if (at == nullptr) return nullptr;
    if (next == std::string_view::npos) break;
    pos = next;
  }
  return at;
}

Result<std::vector<json::Value>> list_runpod_pods(const net::HttpClient& client, std::string_view key,
                                                  std::string_view rest_base) {
  net::Request request = bounded_request("GET", std::string(rest_base) + "/pods");
  request.headers.push_back(bearer(key));
  QV_TRY(response, client.send(request), "list Runpod Pods");
  Result<std::string> body = read_runpod_body(response);
  if (!body) return fail(std::move(body.error()));
  if (response.status != 200) return fail(status_message("Runpod Pod listing failed", response.status));
  QV_TRY(value, parse_json(*body), "parse Runpod Pod list");
  // The list is accepted either as a bare array or as an object with a "pods" array. Any other
  // shape fails.
  if (value.is_array()) return value.as_array();
  if (const json::Value* pods = value.find("pods"); pods != nullptr && pods->is_array()) return pods->as_array();
  return fail("Runpod Pod list had an unexpected shape");
}

Result<void> delete_and_verify_pod(const net::HttpClient& client, std::string_view key, std::string_view rest_base,
                                   std::string_view pod_id, Clock& clock) {
  // The id is checked before the address is built, so the DELETE can only name a single Pod under
  // /pods.
  if (!is_valid_pod_id(pod_id)) return fail("Refusing to delete invalid Runpod Pod id");
  const std::string address = std::string(rest_base) + "/pods/" + std::string(pod_id);
  net::Request deletion = bounded_request("DELETE", address);
  deletion.headers.push_back(bearer(key));
  QV_TRY(deleted, client.send(deletion), "delete Runpod Pod");
  // 404 is accepted alongside 200 and 204, so a Pod that is already gone still goes on to
  // verification.
  if (deleted.status != 200 && deleted.status != 204 && deleted.status != 404)
    return fail(status_message("Runpod Pod deletion failed", deleted.status));
  // At most 12 reads, each followed by a 5-second sleep when it did not confirm, so an unconfirmed
  // deletion fails after about a minute of waiting.
  for (int check = 0; check < kDeletionChecks; ++check) {
    net::Request read = bounded_request("GET", address);
    read.headers.push_back(bearer(key));
    QV_TRY(response, client.send(read), "verify Runpod Pod deletion");
    if (response.status == 404) return {};
    // On a 200, only a desiredStatus of "EXITED" or "TERMINATED" verifies the deletion. Any other
    // status, 5xx included, just waits and reads again, while a send failure or an oversized body
    // ends the check at once.
    if (response.status == 200) {
      Result<std::string> body = read_runpod_body(response);
      if (!body) return fail(std::move(body.error()));
      QV_TRY(state, parse_json(*body), "parse deleted Pod state");
      const json::Value* desired = state.find("desiredStatus");
      if (desired != nullptr && desired->is_string() &&
          (desired->as_string() == "EXITED" || desired->as_string() == "TERMINATED"))
        return {};
    }
    clock.sleep_for(kDeletionCheckInterval);
  }
  return fail("Runpod Pod deletion was not verified");
}

Result<double> query_runpod_balance(const net::HttpClient& client, std::string_view key, std::string_view graphql_url) {
  net::Request request = bounded_request("POST", std::string(graphql_url));
  request.headers.push_back(bearer(key));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = R"({"query":"query { myself { clientBalance } }"})";
  QV_TRY(response, client.send(request), "query Runpod balance");
  Result<std::string> body = read_runpod_body(response);
  if (!body) return fail(std::move(body.error()));
  if (response.status != 200) return fail(status_message("Runpod balance check failed", response.status));
  QV_TRY(value, parse_json(*body), "parse Runpod balance");
  // The query is fixed. The balance must be a JSON number at data.myself.clientBalance and is
  // handed back as a double.
  const json::Value* balance = json_pointer(value, "/data/myself/clientBalance");
  if (balance == nullptr || !balance->is_number()) return fail("Runpod did not report account balance");
  return balance->number_as_float();
}

}  // namespace qv::runpod
