// bench_cloud_download: the studio's ranged output download of a 1 GiB file from the kit's fake
// worker on loopback (8 MiB ranges, each written to the partial file while it arrives, then read
// back into the SHA-256 and flushed to the disk while the next one downloads), beside curl
// fetching the same file from the same server in the same run, in alternating rounds (5, or
// QV_BENCH_ROUNDS). Prints each round's times and the median of the rounds' ratios (goal: at most
// 1.1).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/runpod/output.h"
#include "apps/desktop/runpod/plan.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/worker_exchange.h"
#include "tests/kit/fake_runpod.h"
#include "tests/kit/test_pki.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
  const uint64_t size = 1ull << 30;
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-cloud-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "worker.mp4";
  {
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    for (uint64_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
  }
  const auto pki = qv::testkit::make_test_pki(dir / "pki", qv::testkit::provider_host_names());
  qv::testkit::FakeProviderServer server(pki);
  qv::testkit::FakeRunpod fake(server);
  fake.set_worker_output(source);
  ::setenv("QUORVANE_TEST_CONNECT_TO", server.connect_to().c_str(), 1);
  ::setenv("QUORVANE_TEST_CA_FILE", pki.ca_cert.c_str(), 1);
  qv::net::reload_test_hooks();

  auto client = qv::runpod::runpod_http_client();
  if (!client) return 1;
  // A Pod gives the worker its token.
  qv::net::Request create = qv::runpod::bounded_request("POST", "https://rest.runpod.io/v1/pods");
  create.body = R"({"env":{"QUORVANE_JOB_TOKEN":"bench-token"},"name":"bench"})";
  create.headers.push_back({"Content-Type", "application/json"});
  if (!client->send(create)) return 1;

  qv::runpod::RunContext run;
  run.client = &*client;
  run.job_token = "bench-token";
  const std::string url = "https://fakepod1-8080.proxy.runpod.net/v1/jobs/bench/output";
  const fs::path partial = dir / "partial.mp4";
  const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };

  const auto studio_round = [&]() -> double {
    fs::remove(partial);
    const auto start = Clock::now();
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    auto hasher = std::make_unique<qv::runpod::GrowingFileHasher>(partial);
    auto fetched = qv::runpod::fetch_output_ranges(run, url, size, 0, fd, hasher.get());
    const auto ranges_end = Clock::now();
    ::fsync(fd);
    ::close(fd);
    const auto flush_end = Clock::now();
    auto digest = hasher->finish();
    const auto end = Clock::now();
    if (!fetched || !digest || fs::file_size(partial) != size) {
      std::fprintf(stderr, "download failed: %s\n", fetched ? "size or hash" : fetched.error().text().c_str());
      return -1;
    }
    std::printf("  studio %.2f s (ranges and writes %.2f s, flush %.2f s, rest of SHA-256 %.2f s)", seconds(start, end),
                seconds(start, ranges_end), seconds(ranges_end, flush_end), seconds(flush_end, end));
    return seconds(start, end);
  };
  const std::string curl = "curl -s --fail --cacert '" + pki.ca_cert.string() + "' --connect-to '" +
                           server.connect_to() + "' -H 'Authorization: Bearer bench-token' -H 'Range: bytes=0-" +
                           std::to_string(size - 1) + "' -o '" + (dir / "curl.mp4").string() + "' '" + url + "'";
  const auto curl_round = [&]() -> double {
    fs::remove(dir / "curl.mp4");
    const auto start = Clock::now();
    if (std::system(curl.c_str()) != 0) return -1;
    const double took = seconds(start, Clock::now());
    std::printf("  curl %.2f s", took);
    return took;
  };

  // Rounds alternate which of the two goes first, so a machine that gets busier or quieter during
  // the run weighs on both alike; the verdict is the median of the rounds' ratios.
  const int rounds = std::getenv("QV_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("QV_BENCH_ROUNDS"))) : 5;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d:", r + 1);
    double studio = 0, reference = 0;
    if (r % 2 == 0) {
      studio = studio_round();
      reference = curl_round();
    } else {
      reference = curl_round();
      studio = studio_round();
    }
    if (studio < 0 || reference < 0) return 1;
    ratios.push_back(studio / reference);
    std::printf(", ratio %.2f\n", ratios.back());
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("cloud output download, 1 GiB: median ratio to curl %.2f over %d rounds (goal: at most 1.1)\n",
              ratios[ratios.size() / 2], rounds);
  fs::remove_all(dir);
  return 0;
}
