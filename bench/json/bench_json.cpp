// Reads and writes a 10 MB JSON document (an array of receipt-like records) with our JSON layer
// and with nlohmann-json, side by side in one run, and prints our time as a ratio of theirs
// (below 1.0 means faster). Each measurement is the best of several interleaved rounds.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace {

namespace j = qv::json;

// The nested record: its json_record pairs each key with the member it fills, all five required,
// and passes UnknownKeys::skip where Receipt passes refuse.
struct Manifest {
  uint32_t width = 0, height = 0, fps = 0;
  uint8_t crf = 0;
  std::string imageName;
  static constexpr auto json_record() {
    using R = Manifest;
    return j::record<R>("Manifest", j::UnknownKeys::skip, j::required("width", &R::width),
                        j::required("height", &R::height), j::required("fps", &R::fps),
                        j::required("crf", &R::crf), j::required("imageName", &R::imageName));
  }
};

// Covers strings, optional fields, integers of several widths, a double, an enum, an integer array
// and a nested record, so reading and writing both go through every kind of field.
struct Receipt {
  std::string jobId;
  std::string sourceFingerprint;
  std::string status;
  std::string createdAt;
  std::optional<std::string> podId;
  uint32_t estimatedCents = 0;
  std::optional<uint32_t> actualCents;
  uint64_t bytesWritten = 0;
  double progress = 0;
  qv::CloudPreset preset = qv::CloudPreset::delivery1080p24;
  std::vector<uint32_t> sceneDurationsSeconds;
  std::string message;
  Manifest manifest;
  static constexpr auto json_record() {
    using R = Receipt;
    return j::record<R>(
        "Receipt", j::UnknownKeys::refuse, j::required("jobId", &R::jobId),
        j::required("sourceFingerprint", &R::sourceFingerprint), j::required("status", &R::status),
        j::required("createdAt", &R::createdAt), j::optional("podId", &R::podId),
        j::required("estimatedCents", &R::estimatedCents), j::optional("actualCents", &R::actualCents),
        j::required("bytesWritten", &R::bytesWritten), j::required("progress", &R::progress),
        j::required("preset", &R::preset),
        j::required("sceneDurationsSeconds", &R::sceneDurationsSeconds),
        j::required("message", &R::message), j::required("manifest", &R::manifest));
  }
};

// The seed is fixed, so every run builds the same text. Every 256 records it serializes all
// receipts so far and returns once the text reaches target_bytes, so the result can exceed the
// target by up to 256 records. With 10,000,000 bytes it stops at the first multiple of 256 records
// whose text is long enough.
std::string make_document(size_t target_bytes) {
  std::mt19937_64 rng(42);
  static const char kHex[] = "0123456789abcdef";
  std::vector<Receipt> receipts;
  std::string text;
  while (true) {
    Receipt r;
    r.jobId = "job-" + std::to_string(receipts.size());
    for (int i = 0; i < 64; ++i) r.sourceFingerprint.push_back(kHex[rng() % 16]);
    // Records 0, 3, 6 and so on are "completed", all others "rendering".
    r.status = receipts.size() % 3 ? "rendering" : "completed";
    r.createdAt = "2026-12-17T01:05:00.123456+00:00";
    if (rng() % 2) r.podId = "pod-" + std::to_string(rng() % 100000);
    r.estimatedCents = static_cast<uint32_t>(rng() % 100000);
    if (rng() % 2) r.actualCents = static_cast<uint32_t>(rng() % 100000);
    r.bytesWritten = rng() % 10000000000ull;
    // Dividing by 7919 yields fractional doubles, e.g. 500000 / 7919 ≈ 63.139, so writing and
    // reading numbers includes fractions.
    r.progress = static_cast<double>(rng() % 1000000) / 7919.0;
    r.preset = static_cast<qv::CloudPreset>(rng() % 5);
    for (int i = 0; i < 12; ++i) r.sceneDurationsSeconds.push_back(static_cast<uint32_t>(2 + rng() % 28));
    // A quote, backslashes, non-ASCII bytes and a newline make the writer and reader handle string
    // escapes.
    r.message = "Render \"step\" finished on C:\\work\\scene.png \xc3\xa9 / done\n";
    r.manifest = Manifest{1920, 1080, 30, 18, "ghcr.io/quorvane/worker:2026.12"};
    receipts.push_back(std::move(r));
    if (receipts.size() % 256 == 0) {
      text = *j::to_json_text(receipts);
      if (text.size() >= target_bytes) return text;
    }
  }
}

// Returns the shortest of rounds wall-clock runs in seconds. main passes one round and keeps its
// own minimum, so the six measurements alternate within each outer round.
double best_seconds(int rounds, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// Times print in milliseconds, throughput as bytes per second of ours in units of 10^6, and the
// ratio as ours / theirs; e.g. 20 ms against 40 ms on 10,000,000 bytes prints 500.0 MB/s and
// 0.50x.
void report(const char* what, double ours, double theirs, size_t bytes) {
  std::printf("%-40s ours %8.2f ms (%7.1f MB/s)  nlohmann %8.2f ms  ratio %.2fx\n", what, ours * 1e3,
              bytes / ours / 1e6, theirs * 1e3, ours / theirs);
}

// Each timed lambda writes a size here; the volatile store keeps the result in use, so the parse
// or write cannot be dropped as dead code.
volatile size_t g_sink;

}  // namespace

int main() {
  const std::string text = make_document(10 * 1000 * 1000);
  std::printf("document: %zu bytes\n", text.size());
  const int rounds = 7;

  // Sanity: both sides read the same document.
  auto tree = j::read_from_json_text<j::Value>(text);
  // Parsed once before timing: both of our readers must accept the text, and tree and records
  // become the inputs of the write measurements.
  auto records = j::read_from_json_text<std::vector<Receipt>>(text);
  if (!tree || !records) {
    std::fprintf(stderr, "our reader failed: %s\n",
                 (!tree ? tree.error() : records.error()).text().c_str());
    return 1;
  }
  nlohmann::json reference = nlohmann::json::parse(text);
  // The element count of nlohmann's parse must equal our record count, or the run ends with status
  // 1.
  if (reference.size() != records->size()) return 1;

  double ours_tree = 1e300, ours_records = 1e300, theirs_parse = 1e300;
  double ours_tree_write = 1e300, ours_records_write = 1e300, theirs_dump = 1e300;
  for (int round = 0; round < rounds; ++round) {
    ours_tree = std::min(ours_tree, best_seconds(1, [&] {
      auto v = j::read_from_json_text<j::Value>(text);
      g_sink = v->as_array().size();
    }));
    ours_records = std::min(ours_records, best_seconds(1, [&] {
      auto v = j::read_from_json_text<std::vector<Receipt>>(text);
      g_sink = v->size();
    }));
    theirs_parse = std::min(theirs_parse, best_seconds(1, [&] {
      auto v = nlohmann::json::parse(text);
      g_sink = v.size();
    }));
    ours_tree_write = std::min(ours_tree_write, best_seconds(1, [&] {
      auto out = j::to_json_text(*tree);
      g_sink = out->size();
    }));
    ours_records_write = std::min(ours_records_write, best_seconds(1, [&] {
      auto out = j::to_json_text(*records);
      g_sink = out->size();
    }));
    theirs_dump = std::min(theirs_dump, best_seconds(1, [&] {
      std::string out = reference.dump();
      g_sink = out.size();
    }));
  }
  // Every MB/s figure divides by the input length, including the figures for the write rows.
  report("read: value tree vs parse", ours_tree, theirs_parse, text.size());
  report("read: record driver vs parse", ours_records, theirs_parse, text.size());
  report("write: value tree vs dump", ours_tree_write, theirs_dump, text.size());
  report("write: record writer vs dump", ours_records_write, theirs_dump, text.size());
  return 0;
}
