#pragma once
// The test CA the fake provider servers present, and the seam variables that send the network
// layer to a fake server and make it trust that CA: as a child process's environment (qv-invoke)
// or set in this process for the time a test runs. Test support only.
#include <stdlib.h>

#include <map>
#include <string>

#include "apps/desktop/net/test_hooks.h"
#include "tests/kit/fake_server.h"
#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_pki.h"

namespace qv::testkit {

// One throw-away CA and server certificate for every provider host, made at first use and kept
// for the whole test program; its folder is removed when the program ends.
inline const TestPki& shared_test_pki() {
  static const ScratchFolder folder;
  static const TestPki pki = make_test_pki(folder.path() / "pki", provider_host_names());
  return pki;
}

// QUORVANE_TEST_CONNECT_TO and QUORVANE_TEST_CA_FILE for `server`, which serves with `pki`.
inline std::map<std::string, std::string> seam_variables(const FakeProviderServer& server,
                                                         const TestPki& pki = shared_test_pki()) {
  return {{"QUORVANE_TEST_CONNECT_TO", server.connect_to()}, {"QUORVANE_TEST_CA_FILE", pki.ca_cert.string()}};
}

// Sets the seam variables in this process and makes the network layer read them again; the
// destructor removes them and makes it read them again.
class NetworkSeam {
 public:
  explicit NetworkSeam(const FakeProviderServer& server, const TestPki& pki = shared_test_pki()) {
    point_at(server.connect_to(), pki);
  }
  ~NetworkSeam() {
    ::unsetenv("QUORVANE_TEST_CONNECT_TO");
    ::unsetenv("QUORVANE_TEST_CA_FILE");
    net::reload_test_hooks();
  }
  NetworkSeam(const NetworkSeam&) = delete;
  NetworkSeam& operator=(const NetworkSeam&) = delete;

  // Sends the network layer to another connect-to entry, trusting `pki`'s CA.
  static void point_at(const std::string& connect_to, const TestPki& pki = shared_test_pki()) {
    ::setenv("QUORVANE_TEST_CONNECT_TO", connect_to.c_str(), 1);
    ::setenv("QUORVANE_TEST_CA_FILE", pki.ca_cert.c_str(), 1);
    net::reload_test_hooks();
  }
};

}  // namespace qv::testkit
