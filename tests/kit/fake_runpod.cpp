#include "tests/kit/fake_runpod.h"

#include <openssl/sha.h>

#include <cstdio>
#include <fstream>

namespace qv::testkit {

namespace {
constexpr char kBundlePath[] = "/downloads/quorvane/runpod-render/";
constexpr uint64_t kHugeBundle = 256ull * 1024 * 1024;

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  char buf[3];
  for (unsigned char c : digest) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    hex += buf;
  }
  return hex;
}

ScriptedAnswer json_answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The text of a JSON string member `"key":"value"` in a flat request body, or "".
std::string string_member(const std::string& body, const std::string& key) {
  const std::string needle = "\"" + key + "\":\"";
  const size_t at = body.find(needle);
  if (at == std::string::npos) return "";
  const size_t start = at + needle.size();
  const size_t end = body.find('"', start);
  return end == std::string::npos ? "" : body.substr(start, end - start);
}
}  // namespace

FakeRunpod::FakeRunpod(FakeProviderServer& server) {
  bundle_ = "quorvane fake worker bundle: served by the test kit, never run\n";
  server.handle("GET", "/v1/pods", [this](const RecordedRequest&) { return list_pods(); });
  server.handle("POST", "/v1/pods", [this](const RecordedRequest& r) { return create_pod(r); });
  server.handle_prefix("GET", "/v1/pods/", [this](const RecordedRequest& r) { return read_pod(r.path.substr(9)); });
  server.handle_prefix("DELETE", "/v1/pods/", [this](const RecordedRequest& r) { return delete_pod(r.path.substr(9)); });
  server.handle("POST", "/graphql", [this](const RecordedRequest& r) { return graphql(r); });
  server.handle("GET", "/token", [](const RecordedRequest&) { return json_answer(200, R"({"token":"fake-pull-token"})"); });
  server.handle_prefix("GET", "/v2/", [](const RecordedRequest& r) {
    // Any manifest asked by digest is there, and says so.
    ScriptedAnswer a = json_answer(200, R"({"schemaVersion":2})");
    const size_t at = r.path.rfind('/');
    a.headers.emplace_back("Docker-Content-Digest", r.path.substr(at + 1));
    a.content_type = "application/vnd.oci.image.index.v1+json";
    return a;
  });
  server.handle_prefix("GET", kBundlePath, [this](const RecordedRequest& r) { return bundle_answer(r); });

  server.handle("POST", "/__fake/runpod/balance", [this](const RecordedRequest& r) {
    if (r.body == "oversize") set_balance_oversize();
    else set_balance_json(r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod", [this](const RecordedRequest& r) {
    add_pod(string_member(r.body, "id"), r.body);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/bundle", [this](const RecordedRequest& r) {
    set_bundle_mode(r.body == "redirect" ? BundleMode::redirect : r.body == "huge" ? BundleMode::huge : BundleMode::normal);
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/pod-list", [this](const RecordedRequest& r) {
    set_pod_list_status(std::stoi(r.body));
    return json_answer(200, "{}");
  });
  server.handle("POST", "/__fake/runpod/create", [this](const RecordedRequest& r) {
    set_create_mode(r.body == "capacity"      ? CreateMode::capacity
                    : r.body == "500-appears" ? CreateMode::error_pod_appears
                    : r.body == "500-none"    ? CreateMode::error_no_pod
                                              : CreateMode::normal);
    return json_answer(200, "{}");
  });
  server.handle("GET", "/__fake/runpod/state", [this](const RecordedRequest&) {
    std::lock_guard lock(mu_);
    return json_answer(200, "{\"bundleBytesSent\":" + std::to_string(bundle_sent_->load()) +
                                ",\"podCreates\":" + std::to_string(pod_creates_) +
                                ",\"pods\":" + std::to_string(pods_.size()) + "}");
  });
}

std::string FakeRunpod::bundle_sha256() const { return sha256_hex(bundle_); }

void FakeRunpod::set_balance_json(std::string text) {
  std::lock_guard lock(mu_);
  balance_json_ = std::move(text);
  balance_oversize_ = false;
}
void FakeRunpod::set_balance_oversize() {
  std::lock_guard lock(mu_);
  balance_oversize_ = true;
}
void FakeRunpod::add_pod(std::string id, std::string object_json) {
  std::lock_guard lock(mu_);
  pods_.push_back(FakePod{std::move(id), std::move(object_json)});
}
void FakeRunpod::set_bundle_mode(BundleMode mode) {
  std::lock_guard lock(mu_);
  bundle_mode_ = mode;
}
void FakeRunpod::set_pod_list_status(int status) {
  std::lock_guard lock(mu_);
  pod_list_status_ = status;
}
void FakeRunpod::set_create_mode(CreateMode mode) {
  std::lock_guard lock(mu_);
  create_mode_ = mode;
}
int FakeRunpod::pod_creates() const {
  std::lock_guard lock(mu_);
  return pod_creates_;
}

ScriptedAnswer FakeRunpod::list_pods() const {
  std::lock_guard lock(mu_);
  if (pod_list_status_ != 200) return json_answer(pod_list_status_, R"({"error":"pod list unavailable"})");
  std::string body = "[";
  for (const FakePod& pod : pods_) {
    if (pod.deleted) continue;
    if (body.size() > 1) body += ",";
    body += pod.object_json;
  }
  return json_answer(200, body + "]");
}

ScriptedAnswer FakeRunpod::read_pod(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const FakePod& pod : pods_)
    if (pod.id == id && !pod.deleted) return json_answer(200, pod.object_json);
  return json_answer(404, R"({"error":"pod not found"})");
}

ScriptedAnswer FakeRunpod::delete_pod(const std::string& id) {
  std::lock_guard lock(mu_);
  for (FakePod& pod : pods_)
    if (pod.id == id && !pod.deleted) {
      pod.deleted = true;
      return json_answer(200, "{}");
    }
  return json_answer(404, R"({"error":"pod not found"})");
}

ScriptedAnswer FakeRunpod::create_pod(const RecordedRequest& request) {
  std::lock_guard lock(mu_);
  ++pod_creates_;
  if (create_mode_ == CreateMode::capacity)
    return json_answer(400, R"({"error":"There are no instances currently available"})");
  if (create_mode_ == CreateMode::error_no_pod) return json_answer(500, R"({"error":"internal"})");
  const std::string id = "fakepod" + std::to_string(pod_creates_);
  const std::string name = string_member(request.body, "name");
  const size_t gpus = request.body.find("\"gpuTypeIds\":[\"");
  std::string gpu = "NVIDIA RTX A5000";
  if (gpus != std::string::npos) {
    const size_t start = gpus + 15;
    gpu = request.body.substr(start, request.body.find('"', start) - start);
  }
  const std::string object = "{\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"desiredStatus\":\"RUNNING\"," +
                             "\"costPerHr\":0.19,\"gpu\":{\"displayName\":\"" + gpu + "\"}," +
                             "\"createdAt\":\"2026-12-17T00:00:00Z\"}";
  pods_.push_back(FakePod{id, object});
  if (create_mode_ == CreateMode::error_pod_appears) return json_answer(500, R"({"error":"internal"})");
  return json_answer(201, object);
}

ScriptedAnswer FakeRunpod::graphql(const RecordedRequest& request) const {
  std::lock_guard lock(mu_);
  if (request.body.find("clientBalance") != std::string::npos) {
    if (balance_oversize_) {
      std::string body = R"({"data":{"myself":{"clientBalance":25}},"padding":")";
      body.append(2'097'153 - body.size() - 2, 'x');
      body += "\"}";
      return json_answer(200, body);
    }
    return json_answer(200, R"({"data":{"myself":{"clientBalance":)" + balance_json_ + "}}}");
  }
  if (request.body.find("PodGpu") != std::string::npos)
    return json_answer(200, R"({"data":{"pod":{"machine":{"gpuTypeId":"NVIDIA RTX A5000"}}}})");
  return json_answer(400, R"({"errors":[{"message":"unknown query"}]})");
}

ScriptedAnswer FakeRunpod::bundle_answer(const RecordedRequest& request) const {
  std::lock_guard lock(mu_);
  ScriptedAnswer a;
  a.content_type = "application/gzip";
  switch (bundle_mode_) {
    case BundleMode::redirect:
      a.status = 302;
      a.headers.emplace_back("Location", "https://downloads.quorvane.studio" + request.path + "x");
      return a;
    case BundleMode::huge:
      a.fault = Fault::chunked_stream;
      a.announced_length = kHugeBundle;
      a.bytes_sent = bundle_sent_;
      return a;
    case BundleMode::normal:
      break;
  }
  if (request.path != kBundlePath + sha256_hex(bundle_) + ".tar.gz") return json_answer(404, R"({"error":"no bundle"})");
  a.body = bundle_;
  return a;
}

void install_fake_runpod(FakeProviderServer& server, const std::string&, const std::filesystem::path& state_dir) {
  static std::vector<std::unique_ptr<FakeRunpod>> fakes;  // live as long as the server program
  fakes.push_back(std::make_unique<FakeRunpod>(server));
  std::ofstream(state_dir / "bundle.sha256") << fakes.back()->bundle_sha256();
}

}  // namespace qv::testkit
