#pragma once
// A command-level test of one provider: qv-invoke in a keyring session of its own, against one
// stateful fake (`Fake`, built over a FakeProviderServer) shared by the suite, with a data folder
// of each test's own. Also the request text the commands take. Test support only.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/json/json.h"
#include "tests/kit/fake_server.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/keyring_invoke_test.h"
#include "tests/kit/provider_seam.h"
#include "tests/kit/scratch_folder.h"

namespace qv::testkit {

// `s` as a JSON string.
inline std::string json_text(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

// {"request":{...}} with the members `defaults` (key to JSON text), those in `overrides` taking
// their place; keys in byte order.
inline std::string request_args(std::map<std::string, std::string> defaults,
                                const std::map<std::string, std::string>& overrides = {}) {
  for (const auto& [key, value] : overrides) defaults[key] = value;
  std::string out = R"({"request":{)";
  for (const auto& [key, value] : defaults) out += (out.back() == '{' ? "" : ",") + json_text(key) + ":" + value;
  return out + "}}";
}

template <class Fake>
class FakeProviderInvokeTest : public KeyringInvokeTest {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("QV_TEST_KEYRING") == nullptr) return;
    server_ = std::make_unique<FakeProviderServer>(shared_test_pki());
    fake_ = std::make_unique<Fake>(*server_);
  }
  static void TearDownTestSuite() {
    fake_.reset();
    server_.reset();
  }

  // One qv-invoke run against the fake with the data folder root_/data: its output line, or
  // "EXIT <status>".
  std::string invoke(const std::string& command, const std::string& args) {
    auto env = seam_variables(*server_);
    env["XDG_DATA_HOME"] = (root_.path() / "data").string();
    return run_qv_invoke(program_, {command, args}, env);
  }

  static inline std::unique_ptr<FakeProviderServer> server_;
  static inline std::unique_ptr<Fake> fake_;
  ScratchFolder root_;
};

}  // namespace qv::testkit
