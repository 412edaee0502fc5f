#pragma once
// JSON writer: compact (no white space) or pretty (two spaces per level, ": "), into a growing
// byte buffer or piece by piece into a ByteSink (an open file). Both give the same bytes.
// Only '"', '\\' and bytes below 0x20 are escaped; '/', U+007F and non-ASCII stay raw.
// Floats: shortest round-trip digits; positional with at least one digit after the point when
// the decimal exponent lies in [-5, 15], else exponent form with a signed exponent; non-finite
// values write null.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/error.h"

namespace qv::json {

class Value;

// Receives each piece of the text (a bracket, a comma, a key, a value) as its own write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
};

// Writes straight to a file descriptor (write(2), retried on EINTR and short writes). Does not
// own the descriptor.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Result<void> write(std::string_view bytes) override;

 private:
  int fd_;
};

enum class Layout : uint8_t { compact, pretty };

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Streaming writer. Commas, colons and (in pretty layout) line breaks are placed by the writer.
// The first failure (an invalid path, a refused sink write) is kept and later calls do nothing.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, Layout layout = Layout::compact);
  explicit JsonWriter(ByteSink& sink, Layout layout = Layout::compact);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // An object key; the next call writes its value.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void unsigned_integer(uint64_t n);
  void signed_integer(int64_t n);
  void f64(double d);
  void string(std::string_view utf8);
  // A path as its text; a path that is not valid UTF-8 fails the writer with kInvalidPathText.
  void path(const std::filesystem::path& p);
  // A value tree, object keys in the tree's (ascending) order.
  void value(const Value& v);

  void fail(Error error);
  bool ok() const { return ok_; }
  // The first failure, if any.
  Result<void> finish();

 private:
  void put(std::string_view piece);
  void before_value();
  void newline_indent();

  std::string* out_ = nullptr;
  ByteSink* sink_ = nullptr;
  Layout layout_;
  bool ok_ = true;
  bool after_key_ = false;
  std::vector<uint8_t> has_items_;  // one entry per open container
  std::string piece_;               // scratch for sink pieces
  Error error_;
};

// The float text form described above ("24.0", "1e+16", "-0.0", "null" for NaN/inf).
std::string f64_text(double d);
void append_f64(std::string& out, double d);
// Appends `utf8` as a JSON string (quotes included).
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace qv::json
