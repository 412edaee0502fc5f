// Writers: float text, escaping, compact and pretty layouts, buffer and sink giving the same
// bytes, path failures, and the compact round trip of value trees.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv::json {
namespace {

namespace fs = std::filesystem;

// Each case pins the exact text f64_text gives. Integral values keep a trailing ".0", the cases
// from 0.00001 up to 1e15 stay in plain decimal, and 1e-6 and 1e16 switch to exponent form with a
// "+" on positive exponents. -0.0 keeps its sign, and NaN and both infinities become null.
// 1234567890123456.7 is stored as ...456.75 and prints as ...456.8, the shortest digits that read
// back to that double.
TEST(JsonFloat, ShortestDigitsInTheTwoLayouts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {24.0, "24.0"},
      {0.25, "0.25"},
      {12.75, "12.75"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1000000000000000.0, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {2.5e-7, "2.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {-1e100, "-1e+100"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Streaming the expected text names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

// Random 64-bit patterns reach subnormals, huge exponents and both signs. Non-finite patterns are
// skipped because they are written as null, which cannot read back as a double. Comparing with
// memcmp instead of == also tells -0.0 apart from 0.0.
TEST(JsonFloat, EveryWrittenFloatReadsBackToTheSameValue) {
  // The fixed seed makes any failing bit pattern reproducible.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = f64_text(d);
    ReadResult<double> back = read_from_json_text<double>(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << text;
  }
}

// The input is every byte below 0x20, then quote, backslash, slash, 0x7f and two non-ASCII bytes.
TEST(JsonString, EscapesOnlyQuoteBackslashAndControlBytes) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls.push_back(static_cast<char>(c));
  const std::string text = all_controls + "\"\\/\x7f\xc3\xa9";
  std::string out;
  append_json_string(out, text);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\\\"\\\\/\x7f\xc3\xa9\"");
  // Reading the escaped text back must give the original bytes, so every escape the writer emits
  // is one the reader decodes.
  ReadResult<std::string> back = read_from_json_text<std::string>(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, text);
  // A raw tab is refused by the reader; the writer turns it into \t.
  EXPECT_FALSE(read_from_json_text<std::string>("\"a\tb\"").has_value());
  EXPECT_EQ(*to_json_text(std::string("a\tb")), "\"a\\tb\"");
}

// A Value Object writes its keys in byte order (crf, fps, height, list, width), not in the order
// they were inserted.
TEST(JsonValueWriter, WritesKeysInAscendingByteOrder) {
  Object o{{"width", 1920}, {"height", 1080}, {"fps", 30}, {"crf", 18}};
  // The array holds one of each Value kind, so the check covers null, bool, negative integer, 2.0
  // with its ".0", string and empty containers.
  o.set("list", Array{Value(), true, -5, 2.0, "x", Object{}, Array{}});
  EXPECT_EQ(*to_json_text(Value(o)),
            R"({"crf":18,"fps":30,"height":1080,"list":[null,true,-5,2.0,"x",{},[]],"width":1920})");
  // The last value of a repeated key wins when building.
  Object repeated = Object::from_members({{"b", 1}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(*to_json_text(Value(repeated)), R"({"a":2,"b":3})");
}

// Retiming skips unknown keys when read, while Scene and Metadata refuse them. All four fields are
// required, so the writer emits each one.
struct Retiming {
  uint32_t originalDurationSeconds = 0;
  uint64_t narrationDurationMilliseconds = 0;
  std::vector<uint32_t> sceneDurationsSeconds;
  std::string message;
  static constexpr auto json_record() {
    using R = Retiming;
    return record<R>("AutomaticRetiming", UnknownKeys::skip,
                     required("originalDurationSeconds", &R::originalDurationSeconds),
                     required("narrationDurationMilliseconds", &R::narrationDurationMilliseconds),
                     required("sceneDurationsSeconds", &R::sceneDurationsSeconds),
                     required("message", &R::message));
  }
};

// The tests below show the fs::path field written as a JSON string and the CameraMotion enum
// written by name, such as "still" or "pan_left".
struct Scene {
  uint32_t order = 0;
  fs::path sourceFile;
  double seconds = 0;
  CameraMotion motion = CameraMotion::push_in;
  static constexpr auto json_record() {
    using R = Scene;
    return record<R>("Scene", UnknownKeys::refuse, required("order", &R::order),
                     required("sourceFile", &R::sourceFile), required("seconds", &R::seconds),
                     required("motion", &R::motion));
  }
};

// Both optional fields differ in output. An empty audioFile is written as null, while an empty
// automaticRetiming, marked omitted_when_none, is left out entirely.
struct Metadata {
  uint32_t schemaVersion = 3;
  std::optional<std::string> audioFile;
  std::vector<Scene> scenes;
  std::vector<std::string> tags;
  std::optional<Retiming> automaticRetiming;
  static constexpr auto json_record() {
    using R = Metadata;
    return record<R>("Metadata", UnknownKeys::refuse, required("schemaVersion", &R::schemaVersion),
                     optional("audioFile", &R::audioFile), required("scenes", &R::scenes),
                     required("tags", &R::tags),
                     optional("automaticRetiming", &R::automaticRetiming).omitted_when_none());
  }
};

// audioFile and tags stay empty. The retiming message holds quotes, so escaping inside nested
// records is covered.
Metadata sample_metadata() {
  Metadata m;
  m.scenes = {Scene{1, "/a/one.png", 4.5, CameraMotion::still}, Scene{2, "/a/two.png", 24.0, CameraMotion::pan_left}};
  m.automaticRetiming = Retiming{30, 27500, {4, 5}, "Shortened \"to\" narration"};
  return m;
}

// A record writes its keys in declaration order, unlike a Value Object.
TEST(JsonRecordWriter, CompactKeysInDeclarationOrderNullAndLeftOut) {
  Metadata m = sample_metadata();
  EXPECT_EQ(*to_json_text(m),
            R"({"schemaVersion":3,"audioFile":null,"scenes":[{"order":1,"sourceFile":"/a/one.png","seconds":4.5,"motion":"still"},{"order":2,"sourceFile":"/a/two.png","seconds":24.0,"motion":"pan_left"}],"tags":[],"automaticRetiming":{"originalDurationSeconds":30,"narrationDurationMilliseconds":27500,"sceneDurationsSeconds":[4,5],"message":"Shortened \"to\" narration"}})");
  // After reset the automaticRetiming key vanishes rather than becoming null. The cleared vector
  // is written as [].
  m.automaticRetiming.reset();
  m.scenes.clear();
  m.audioFile = "voice.mp3";
  EXPECT_EQ(*to_json_text(m), R"({"schemaVersion":3,"audioFile":"voice.mp3","scenes":[],"tags":[]})");
  // What is written reads back.
  ReadResult<Metadata> back = read_from_json_text<Metadata>(*to_json_text(sample_metadata()));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->automaticRetiming->message, "Shortened \"to\" narration");
  EXPECT_EQ(back->scenes.at(1).motion, CameraMotion::pan_left);
}

// In pretty form each level indents two spaces, a key is followed by ": ", and each member or
// element gets its own line. A closing bracket returns to its parent's indent. resize(1) keeps
// only the first scene.
TEST(JsonRecordWriter, PrettyForm) {
  Metadata m = sample_metadata();
  m.scenes.resize(1);
  EXPECT_EQ(*to_json_text(m, Layout::pretty),
            "{\n"
            "  \"schemaVersion\": 3,\n"
            "  \"audioFile\": null,\n"
            "  \"scenes\": [\n"
            "    {\n"
            "      \"order\": 1,\n"
            "      \"sourceFile\": \"/a/one.png\",\n"
            "      \"seconds\": 4.5,\n"
            "      \"motion\": \"still\"\n"
            "    }\n"
            "  ],\n"
            "  \"tags\": [],\n"
            "  \"automaticRetiming\": {\n"
            "    \"originalDurationSeconds\": 30,\n"
            "    \"narrationDurationMilliseconds\": 27500,\n"
            "    \"sceneDurationsSeconds\": [\n"
            "      4,\n"
            "      5\n"
            "    ],\n"
            "    \"message\": \"Shortened \\\"to\\\" narration\"\n"
            "  }\n"
            "}");
  // Empty containers stay as {} and [] on one line even in pretty form.
  EXPECT_EQ(*to_json_text(Value(Object{{"a", Object{}}, {"b", Array{}}}), Layout::pretty),
            "{\n  \"a\": {},\n  \"b\": []\n}");
}

// Records every piece handed to the sink, to compare with the buffer writer.
class PieceSink : public ByteSink {
 public:
  // With fail_after_ at 3, the first three pieces are stored and the fourth call returns the
  // error. A negative fail_after_ never fails.
  Result<void> write(std::string_view bytes) override {
    if (fail_after_ >= 0 && static_cast<int>(pieces.size()) >= fail_after_) return fail("No space left on device");
    pieces.emplace_back(bytes);
    return {};
  }
  std::string joined() const {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
  }
  std::vector<std::string> pieces;
  // The default of -1 turns failure off.
  int fail_after_ = -1;
};

// Prefixing the buffer checks that append_json adds after the existing text instead of replacing
// it. The piece count shows that write_json streams many small writes rather than one large one.
TEST(JsonRecordWriter, SinkAndBufferGiveIdenticalBytes) {
  const Metadata m = sample_metadata();
  for (Layout layout : {Layout::compact, Layout::pretty}) {
    PieceSink sink;
    ASSERT_TRUE(write_json(sink, m, layout).has_value());
    std::string buffer = "prefix";
    ASSERT_TRUE(append_json(buffer, m, layout).has_value());
    EXPECT_EQ("prefix" + sink.joined(), buffer);
    EXPECT_GT(sink.pieces.size(), 20u);  // handed over piece by piece
  }
  // Through a real file descriptor.
  char name[] = "/tmp/qv-json-sink-XXXXXX";
  // mkstemp fills in the XXXXXX and returns an open descriptor, or -1 on failure.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Written with the default layout, the file must match to_json_text's compact output.
  FdSink file(fd);
  ASSERT_TRUE(write_json(file, m).has_value());
  ::close(fd);
  std::FILE* f = std::fopen(name, "rb");
  // The read takes at most 4096 bytes and then shrinks to the count actually read. The sample's
  // compact text is far shorter than that.
  std::string on_disk(4096, '\0');
  on_disk.resize(std::fread(on_disk.data(), 1, on_disk.size(), f));
  std::fclose(f);
  // The file is removed before the comparison, so a failing expectation does not leave it behind.
  std::remove(name);
  EXPECT_EQ(on_disk, *to_json_text(m));
}

// The sink's error comes back unchanged, and no write is tried after it, so exactly three pieces
// are kept.
TEST(JsonRecordWriter, FirstRefusedWriteEndsTheWriter) {
  PieceSink sink;
  sink.fail_after_ = 3;
  Result<void> r = write_json(sink, sample_metadata());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "No space left on device");
  EXPECT_EQ(sink.pieces.size(), 3u);
}

// One invalid byte in the second scene's path fails the whole conversion. append_json then leaves
// the buffer at "kept", with no partial output.
TEST(JsonRecordWriter, PathThatIsNotUtf8FailsTheWholeText) {
  Metadata m = sample_metadata();
  m.scenes[1].sourceFile = fs::path("/a/\xff.png");
  Result<std::string> text = to_json_text(m);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  std::string buffer = "kept";
  EXPECT_FALSE(append_json(buffer, m).has_value());
  EXPECT_EQ(buffer, "kept");
}

// JsonWriter appends into the caller's string, and finish reports whether the run succeeded. Here
// write_member writes an empty optional as null and the enum by name.
TEST(JsonWriterPieces, HandWrittenObjectWithWriteMember) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  write_member(w, "outputPath", fs::path("/o.mp4"));
  write_member(w, "sceneDurationsSeconds", std::vector<uint32_t>{});
  write_member(w, "preset", RenderPresetId::vertical1080p30);
  write_member(w, "actualCostCents", std::optional<uint32_t>{});
  write_member(w, "retimed", false);
  w.end_object();
  ASSERT_TRUE(w.finish().has_value());
  EXPECT_EQ(out,
            R"({"outputPath":"/o.mp4","sceneDurationsSeconds":[],"preset":"vertical1080p30","actualCostCents":null,"retimed":false})");
}

// ---- Round trip --------------------------------------------------------------------------------

Value random_tree(std::mt19937_64& rng, int depth) {
  // Past depth 4 only kinds 0 to 5 are drawn, which are all scalars. So containers nest at most
  // five deep and the recursion ends.
  const int kind = static_cast<int>(rng() % (depth > 4 ? 6 : 8));
  auto random_text = [&] {
    // The pieces force escapes for quote, backslash, newline and a control byte. They also include
    // 0x7f and non-ASCII bytes, which pass through unchanged.
    static const std::vector<std::string> pieces = {"a", "Z", "\"", "\\", "/", "\n", "\x01", "\x7f",
                                                    "\xc3\xa9", "\xf0\x9f\x98\x80", " ", "key"};
    std::string s;
    const size_t n = rng() % 5;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  switch (kind) {
    case 0:
      return Value();
    case 1:
      return Value(rng() % 2 == 0);
    case 2:
      // Shifting right by 0 to 63 bits spreads magnitudes from 0 up to the full uint64 range,
      // including values above the int64 maximum.
      return Value(static_cast<uint64_t>(rng() >> (rng() % 64)));
    case 3:
      // (rng() >> 1) is at most 2^63-1. After the shift, negating and subtracting 1 gives -1 down
      // to exactly -2^63 with no overflow. For example, a shifted value of 1 gives -2.
      return Value(-static_cast<int64_t>((rng() >> 1) >> (rng() % 63)) - 1);
    case 4: {
      uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // A non-finite double would be written as null and not read back equal, so it is replaced.
      if (!std::isfinite(d)) d = 0.5;
      return Value(d);
    }
    case 5:
      return Value(random_text());
    case 6: {
      Array a;
      const size_t n = rng() % 5;
      for (size_t i = 0; i < n; ++i) a.push_back(random_tree(rng, depth + 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      const size_t n = rng() % 5;
      // set replaces the value of a repeated random key, so an object may end up with fewer than n
      // members.
      for (size_t i = 0; i < n; ++i) o.set(random_text(), random_tree(rng, depth + 1));
      return Value(std::move(o));
    }
  }
}

// Besides value equality, writing the read-back tree must give identical text, so compact output
// is stable across a round trip.
TEST(JsonRoundTrip, AnyTreeWrittenCompactReadsBackEqual) {
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 2000; ++i) {
    const Value tree = random_tree(rng, 0);
    Result<std::string> text = to_json_text(tree);
    ASSERT_TRUE(text.has_value());
    ReadResult<Value> back = read_from_json_text<Value>(*text);
    ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().text();
    EXPECT_EQ(*back, tree) << *text;
    EXPECT_EQ(*to_json_text(*back), *text);
  }
}

// to_value turns the record into an Object, which loses declaration order. The written keys come
// out in byte order.
TEST(JsonRoundTrip, ToValueSortsARecordsKeys) {
  Result<Value> v = to_value(sample_metadata().scenes[0]);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*to_json_text(*v), R"({"motion":"still","order":1,"seconds":4.5,"sourceFile":"/a/one.png"})");
}

}  // namespace
}  // namespace qv::json
