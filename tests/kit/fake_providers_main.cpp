// qv-fake-providers: the fake provider server as a program, for end-to-end runs of the real studio.
//
//   qv-fake-providers --pki DIR --routes FILE [--log FILE] [--port-file FILE] [--with NAME[=ARG]]...
//
// Makes a test CA in DIR (ca.pem is what QUORVANE_TEST_CA_FILE should name), serves on an
// ephemeral port of 127.0.0.1 (written to --port-file), answers the routes in FILE and appends one
// line per request to --log ("METHOD PATH"). Each --with installs a stateful fake by name (its files
// live in DIR/NAME). Route lines: METHOD PATH STATUS BODY-FILE, where
// BODY-FILE is relative to the routes file, or "-" for an empty body. Runs until stopped.
// GET /__fake/log writes every request so far to the log before it answers (its own included),
// so a test reads a complete log without waiting for the next 100 ms round; GET /__fake/idle
// answers once every other answer (a held one too) has ended.
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/kit/fake_server.h"
#include "tests/kit/stateful_fakes.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string pki_dir, routes_file, log_file, port_file;
  std::vector<std::string> with;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--pki") pki_dir = argv[i + 1];
    else if (flag == "--routes") routes_file = argv[i + 1];
    else if (flag == "--log") log_file = argv[i + 1];
    else if (flag == "--port-file") port_file = argv[i + 1];
    else if (flag == "--with") with.push_back(argv[i + 1]);
  }
  if (pki_dir.empty() || routes_file.empty()) {
    std::cerr << "usage: qv-fake-providers --pki DIR --routes FILE [--log FILE] [--port-file FILE] [--with NAME[=ARG]]...\n";
    return 2;
  }
  std::mutex log_mu;  // the log's writers: the loop below and GET /__fake/log
  size_t logged = 0;
  try {
    const auto pki = qv::testkit::make_test_pki(pki_dir, qv::testkit::provider_host_names());
    qv::testkit::FakeProviderServer server(pki);
    const std::filesystem::path base = std::filesystem::path(routes_file).parent_path();
    std::ifstream routes(routes_file);
    std::string line;
    while (std::getline(routes, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::string method, path, body_file;
      int status = 200;
      in >> method >> path >> status >> body_file;
      qv::testkit::ScriptedAnswer answer;
      answer.status = status;
      if (!body_file.empty() && body_file != "-") {
        std::ifstream body(base / body_file, std::ios::binary);
        answer.body.assign(std::istreambuf_iterator<char>(body), {});
      }
      server.script(method, path, answer);
    }
    for (const std::string& entry : with) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      const std::string arg = eq == std::string::npos ? "" : entry.substr(eq + 1);
      const auto found = qv::testkit::stateful_fakes().find(name);
      if (found == qv::testkit::stateful_fakes().end()) {
        std::cerr << "qv-fake-providers: no stateful fake named " << name << "\n";
        return 2;
      }
      const std::filesystem::path state_dir = std::filesystem::path(pki_dir) / name;
      std::filesystem::create_directories(state_dir);
      found->second(server, arg, state_dir);
    }
    if (!port_file.empty()) std::ofstream(port_file) << server.port() << "\n";
    std::cout << server.connect_to() << std::endl;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    auto write_log = [&] {
      if (log_file.empty()) return;
      std::lock_guard lock(log_mu);
      const auto requests = server.requests();
      std::ofstream log(log_file, std::ios::app);
      for (; logged < requests.size(); ++logged) log << requests[logged].method << " " << requests[logged].path << "\n";
    };
    server.handle("GET", "/__fake/log", [write_log](const qv::testkit::RecordedRequest&) {
      write_log();
      return qv::testkit::ScriptedAnswer{.status = 200, .body = "written\n", .content_type = "text/plain"};
    });
    server.handle("GET", "/__fake/idle", [&server](const qv::testkit::RecordedRequest&) {
      server.wait_until_idle(1);  // every answer but this one has ended
      return qv::testkit::ScriptedAnswer{.status = 200, .body = "idle\n", .content_type = "text/plain"};
    });
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      write_log();
    }
  } catch (const std::exception& e) {
    std::cerr << "qv-fake-providers: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
