/*
 * Creates a throw-away CA and a server certificate by running the openssl tool through the shell,
 * leaving ca.pem, server.pem and server-key.pem plus working files in the given folder. The steps
 * run in order, since the server certificate is signed with the CA made first.
 */
#include "tests/kit/test_pki.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qv::testkit {
namespace fs = std::filesystem;

std::vector<std::string> provider_host_names() {
  return {"api.openai.com",  "api.runware.ai",        "rest.runpod.io",    "api.runpod.io",
          "*.proxy.runpod.net", "accounts.google.com", "oauth2.googleapis.com", "www.googleapis.com",
          "ghcr.io",         "auth.docker.io",     "registry-1.docker.io", "downloads.quorvane.studio",
          "localhost"};
}

namespace {
void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  // Output is silenced, so a nonzero exit is reported only as a runtime_error naming the failed
  // command.
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
}  // namespace

TestPki make_test_pki(const fs::path& folder, const std::vector<std::string>& hosts) {
  fs::create_directories(folder);
  TestPki pki{folder, folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  const fs::path ca_key = folder / "ca-key.pem";
  const fs::path csr = folder / "server.csr";
  const fs::path ext = folder / "server.ext";
  {
    std::ofstream out(ext);
    out << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1";
    for (const auto& h : hosts) out << ",DNS:" << h;
    out << "\n";
  }
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Quorvane Test CA' "
      "-keyout " + q(ca_key) + " -out " + q(pki.ca_cert));
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=quorvane-fake-provider' "
      "-keyout " + q(pki.server_key) + " -out " + q(csr));
  // -CAcreateserial also writes a serial file beside the CA certificate.
  run("openssl x509 -req -in " + q(csr) + " -CA " + q(pki.ca_cert) + " -CAkey " + q(ca_key) +
      " -CAcreateserial -days 2 -extfile " + q(ext) + " -out " + q(pki.server_cert));
  return pki;
}

}  // namespace qv::testkit
