#pragma once
// A throw-away certificate authority and one server certificate for the given host names, made
// with the openssl command-line tool in a fresh folder. Test support only.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::testkit {

struct TestPki {
  std::filesystem::path folder;
  std::filesystem::path ca_cert;      // PEM
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
};

// The host names of every provider the studio talks to.
std::vector<std::string> provider_host_names();

// Makes the CA and a server certificate whose names are `hosts` (wildcards allowed) plus
// 127.0.0.1. Throws std::runtime_error when openssl fails.
TestPki make_test_pki(const std::filesystem::path& folder, const std::vector<std::string>& hosts);

}  // namespace qv::testkit
