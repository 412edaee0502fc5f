// Record descriptions read by the two drivers: from JSON text (stored records, with positions and
// duplicate keys) and from a value tree (command arguments, no positions).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv::json {
namespace {

namespace fs = std::filesystem;

// ---- Records shaped like the product's, kept small -------------------------------------------

struct ScriptSection {
  // The record name "StoryScriptSection" differs from the C++ type name. Failure texts such as
  // "expected struct StoryScriptSection with 3 elements" use the record name.
  std::string kind, title, content;
  static constexpr auto json_record() {
    using R = ScriptSection;
    return record<R>("StoryScriptSection", UnknownKeys::refuse, required("kind", &R::kind),
                     required("title", &R::title), required("content", &R::content));
  }
};

// The same keys, skipping unknown ones (as provider answers do).
struct LenientSection {
  // Same keys as ScriptSection, but unknown keys are skipped, so the tests can check how
  // skip_json_value behaves inside a record.
  std::string kind, title, content;
  static constexpr auto json_record() {
    using R = LenientSection;
    return record<R>("LenientSection", UnknownKeys::skip, required("kind", &R::kind),
                     required("title", &R::title), required("content", &R::content));
  }
};

// Nests a list of records and a list of strings, so the tests can show that failures deep inside
// keep their own positions.
struct Plan {
  std::string title;
  std::vector<ScriptSection> script;
  std::vector<std::string> notes;
  static constexpr auto json_record() {
    using R = Plan;
    return record<R>("StoryPlan", UnknownKeys::refuse, required("title", &R::title),
                     required("script", &R::script), required("notes", &R::notes));
  }
};

// A single key, which gives the singular form "with 1 element" in length failures.
struct UploadResponse {
  std::string id;
  static constexpr auto json_record() {
    return record<UploadResponse>("UploadResponse", UnknownKeys::skip,
                                  required("id", &UploadResponse::id));
  }
};

struct Preset {
  uint32_t width = 0, height = 0, fps = 0;
  // crf is uint8_t, so its codec takes 0..255 and reports "expected u8" above that range.
  uint8_t crf = 0;
  static constexpr auto json_record() {
    using R = Preset;
    return record<R>("PresetManifest", UnknownKeys::refuse, required("width", &R::width),
                     required("height", &R::height), required("fps", &R::fps),
                     required("crf", &R::crf));
  }
};

// Every key is optional, one for each scalar kind plus a raw Value. The JSON key "signed" differs
// from the member name signed_value.
struct Kinds {
  std::optional<uint64_t> big;
  std::optional<int64_t> signed_value;
  std::optional<double> ratio;
  std::optional<bool> flag;
  std::optional<Value> any;
  static constexpr auto json_record() {
    using R = Kinds;
    return record<R>("Kinds", UnknownKeys::refuse, optional("big", &R::big),
                     optional("signed", &R::signed_value), optional("ratio", &R::ratio),
                     optional("flag", &R::flag), optional("any", &R::any));
  }
};

// Optional without default, then defaulted keys (array-form rules).
struct Tail {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::string> extra;
  uint32_t count = 7;
  static constexpr auto json_record() {
    using R = Tail;
    // extra is defaulted with no value, so an absent extra becomes a value-initialized optional,
    // which is none. count's declared default 3u replaces the member initializer 7 when the key is
    // absent; the tests expect 3.
    return record<R>("Tail", UnknownKeys::refuse, required("name", &R::name),
                     optional("note", &R::note), defaulted("extra", &R::extra),
                     defaulted("count", &R::count, 3u));
  }
};

struct SceneInput {
  fs::path sourcePath;
  uint32_t durationSeconds = 0;
  // The member starts as still, but the description's default push_in is what an absent "motion"
  // key produces (see the tests at 1137 and 1175).
  CameraMotion motion = CameraMotion::still;
  static constexpr auto json_record() {
    using R = SceneInput;
    return record<R>("RenderSceneInput", UnknownKeys::refuse, required("sourcePath", &R::sourcePath),
                     required("durationSeconds", &R::durationSeconds),
                     defaulted("motion", &R::motion, CameraMotion::push_in));
  }
};

struct ProjectMetadata {
  // description starts as "x", but it is defaulted with no value, so an absent key gives M{}, the
  // empty string. The test at 1139 expects "".
  std::string projectId, projectTitle, description = "x";
  static constexpr auto json_record() {
    using R = ProjectMetadata;
    return record<R>("ProjectExportMetadata", UnknownKeys::refuse,
                     required("projectId", &R::projectId),
                     required("projectTitle", &R::projectTitle),
                     defaulted("description", &R::description));
  }
};

// Required keys sit at declaration indices 0, 2, 3 and 4, between defaulted ones. The array-form
// length tests depend on this order. overwrite starts as true, but an absent key gives bool{} =
// false.
struct ExportRequest {
  std::vector<SceneInput> scenes;
  std::optional<fs::path> audioPath;
  fs::path outputPath;
  RenderPresetId preset = RenderPresetId::delivery1080p24;
  ProjectMetadata project;
  std::optional<fs::path> ffmpegPath;
  bool overwrite = true;
  static constexpr auto json_record() {
    using R = ExportRequest;
    return record<R>("RenderExportRequest", UnknownKeys::refuse, required("scenes", &R::scenes),
                     defaulted("audioPath", &R::audioPath), required("outputPath", &R::outputPath),
                     required("preset", &R::preset), required("project", &R::project),
                     defaulted("ffmpegPath", &R::ffmpegPath), defaulted("overwrite", &R::overwrite));
  }
};

// With exactly two keys, the unknown-field text reads "`episodeId` or `sourceFingerprint`" instead
// of "one of ...".
struct JobKey {
  std::string episodeId, sourceFingerprint;
  static constexpr auto json_record() {
    using R = JobKey;
    return record<R>("RunpodJobKey", UnknownKeys::refuse, required("episodeId", &R::episodeId),
                     required("sourceFingerprint", &R::sourceFingerprint));
  }
};

struct StartRequest {
  std::string episodeId;
  static constexpr auto json_record() {
    return record<StartRequest>("StartRequest", UnknownKeys::skip,
                                required("episodeId", &StartRequest::episodeId));
  }
};

// A required enum member, so null, arrays and malformed objects all reach the enum codec's own
// value-tree messages.
struct MotionHolder {
  CameraMotion motion = CameraMotion::still;
  static constexpr auto json_record() {
    return record<MotionHolder>("MotionHolder", UnknownKeys::refuse,
                                required("motion", &MotionHolder::motion));
  }
};

// ---- Helpers -----------------------------------------------------------------------------------

template <class T>
JsonReadError text_failure(std::string_view text) {
  // When the read unexpectedly succeeds, a default JsonReadError is returned, so the caller's
  // comparison fails as well as the EXPECT here.
  ReadResult<T> r = read_from_json_text<T>(text);
  EXPECT_FALSE(r.has_value()) << "read unexpectedly: " << text;
  return r ? JsonReadError{} : r.error();
}

template <class T>
std::string value_failure(std::string_view tree_text) {
  // The argument is first parsed into a Value tree, mimicking a command argument, and then read
  // with from_value. "<tree>" and "<read>" mark the two unexpected outcomes, so they never equal a
  // real message.
  ReadResult<Value> tree = read_from_json_text<Value>(tree_text);
  EXPECT_TRUE(tree.has_value()) << tree_text;
  if (!tree) return "<tree>";
  ReadResult<T> r = from_value<T>(*tree);
  EXPECT_FALSE(r.has_value()) << "read unexpectedly: " << tree_text;
  if (r) return "<read>";
  EXPECT_EQ(r.error().line, 0u) << "value-tree failures carry no position";
  return r.error().text();
}

template <class T>
T value_read(std::string_view tree_text) {
  ReadResult<Value> tree = read_from_json_text<Value>(tree_text);
  EXPECT_TRUE(tree.has_value()) << tree_text;
  ReadResult<T> r = tree ? from_value<T>(*tree) : ReadResult<T>(T{});
  EXPECT_TRUE(r.has_value()) << tree_text << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

// The expected-keys list follows declaration order, not alphabetical order.
const char kSectionKeys[] = "one of `kind`, `title`, `content`";

// ---- Text driver: record failures and positions ------------------------------------------------

TEST(JsonRecordText, RecordFailuresAndPositions) {
  struct Case {
    std::string input;
    JsonReadError expected;
  };
  const std::string unknown_mood = std::string("unknown field `mood`, expected ") + kSectionKeys;
  // Positions worked from the cases: an unknown or duplicate key is reported at its closing quote,
  // so {"kind":"a","kind":"b"} fails at column 18. A missing key is reported at the closing }
  // (column 2 for {}). A short array is reported at its ] (column 9 for ["a","b"]). A scalar of
  // the wrong type is reported at its last byte, and a container at its opening bracket.
  const Case cases[] = {
      {R"({"mood":1})", {unknown_mood, 1, 7}},
      {"{\"mood\" \n :1}", {unknown_mood, 2, 1}},
      {R"({"mood"})", {unknown_mood, 1, 8}},
      {R"({"kind":"a","kind":"b"})", {"duplicate field `kind`", 1, 18}},
      {R"({})", {"missing field `kind`", 1, 2}},
      {"{\"kind\":\"a\",\"title\":\"b\" }", {"missing field `content`", 1, 25}},
      {R"(["a","b"])", {"invalid length 2, expected struct StoryScriptSection with 3 elements", 1, 9}},
      {R"([])", {"invalid length 0, expected struct StoryScriptSection with 3 elements", 1, 2}},
      {R"(["a","b","c","d"])", {"trailing characters", 1, 14}},
      {R"(["a","b","c",])", {"trailing comma", 1, 14}},
      {R"(["a","b","c",)", {"trailing characters", 1, 13}},
      {R"(["a","b","c" x])", {"trailing characters", 1, 14}},
      {R"(["a","b","c")", {"EOF while parsing a list", 1, 12}},
      {R"(["a","b",])", {"trailing comma", 1, 10}},
      {R"(["a" "b"])", {"expected `,` or `]`", 1, 6}},
      {R"({"kind":5})", {"invalid type: integer `5`, expected a string", 1, 9}},
      {R"({"kind":null})", {"invalid type: null, expected a string", 1, 12}},
      {R"({"kind":[1]})", {"invalid type: sequence, expected a string", 1, 8}},
      {R"({"kind": {"a":1}})", {"invalid type: map, expected a string", 1, 9}},
      {R"(5)", {"invalid type: integer `5`, expected struct StoryScriptSection", 1, 1}},
      {R"("x")", {"invalid type: string \"x\", expected struct StoryScriptSection", 1, 3}},
      {R"(null)", {"invalid type: null, expected struct StoryScriptSection", 1, 4}},
      {R"()", {"EOF while parsing a value", 1, 0}},
      {R"({"kind":"a",})", {"trailing comma", 1, 13}},
      {R"({"kind":"a")", {"EOF while parsing an object", 1, 11}},
      {R"({"kind")", {"EOF while parsing an object", 1, 7}},
      {R"({"kind" "a"})", {"expected `:`", 1, 9}},
      {R"({"kind":"a" "title":"b"})", {"expected `,` or `}`", 1, 13}},
      {R"({"kind":"a",5})", {"key must be a string", 1, 13}},
      // Keys match exactly after unescaping.
      {R"({"Kind":"a"})", {"unknown field `Kind`, expected one of `kind`, `title`, `content`", 1, 7}},
      {R"({"kind ":"a"})", {"unknown field `kind `, expected one of `kind`, `title`, `content`", 1, 8}},
  };
  // Each case fails on its own, so one failure does not hide the rest.
  for (const Case& c : cases) {
    EXPECT_EQ(text_failure<ScriptSection>(c.input), c.expected) << c.input;
  }
}

TEST(JsonRecordText, DuplicateKeyInStoryPlanAtTheSecondKeysClosingQuote) {
  // {"title":"a","title":"b"} is 25 bytes; the second key closes at column 20.
  EXPECT_EQ(text_failure<Plan>(R"({"title":"a","title":"b"})"),
            (JsonReadError{"duplicate field `title`", 1, 20}));
  EXPECT_EQ(text_failure<Plan>("{}"), (JsonReadError{"missing field `title`", 1, 2}));
  // title, the first declared key, passes, so the first missing key in declaration order is
  // script. Here script is present, so notes is reported, at the closing } in column 25.
  EXPECT_EQ(text_failure<Plan>(R"({"title":"t","script":[]})"),
            (JsonReadError{"missing field `notes`", 1, 25}));
}

TEST(JsonRecordText, EscapedKeyMatchesAndNestedFailureKeepsItsPosition) {
  ReadResult<ScriptSection> s =
      read_from_json_text<ScriptSection>(R"({"\u0074itle":"T","kind":"k","content":"c"})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->title, "T");

  // A failure deep inside a list of records keeps its own position through the enclosing readers.
  const std::string text = "{\"title\":\"t\",\"notes\":[],\"script\":[\n[\"a\",\"b\",\"c\"],\n{\"kind\":1}]}";
  // The failing byte is the 1 on the third line, at column 9, counted from the last line feed.
  EXPECT_EQ(text_failure<Plan>(text),
            (JsonReadError{"invalid type: integer `1`, expected a string", 3, 9}));
  // A record failure inside a list: the nested record's own end step gives the position.
  EXPECT_EQ(text_failure<Plan>("{\"script\":[{\"kind\":\"a\"} ]}"),
            (JsonReadError{"missing field `title`", 1, 23}));
  EXPECT_EQ(text_failure<Plan>(R"({"notes":["a",2]})"),
            (JsonReadError{"invalid type: integer `2`, expected a string", 1, 15}));
  EXPECT_EQ(text_failure<Plan>(R"({"notes":"a"})"),
            (JsonReadError{"invalid type: string \"a\", expected a sequence", 1, 12}));
}

TEST(JsonRecordText, ArrayFormReadsKeysInDeclarationOrder) {
  // Whitespace around elements is allowed. The nested record in script is itself in array form,
  // filled in declaration order.
  ReadResult<Plan> p = read_from_json_text<Plan>(R"([ "t" , [["k","t","c"]] , ["n"] ])");
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->title, "t");
  ASSERT_EQ(p->script.size(), 1u);
  EXPECT_EQ(p->script[0].content, "c");
  EXPECT_EQ(p->notes, std::vector<std::string>{"n"});
  EXPECT_EQ(text_failure<UploadResponse>("[]"),
            (JsonReadError{"invalid length 0, expected struct UploadResponse with 1 element", 1, 2}));
}

TEST(JsonRecordText, OptionalAndDefaultedKeys) {
  // Absent optional and defaulted keys take none, none and the declared 3.
  ReadResult<Tail> t = read_from_json_text<Tail>(R"({"name":"n"})");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->note.has_value());
  EXPECT_FALSE(t->extra.has_value());
  EXPECT_EQ(t->count, 3u);
  t = read_from_json_text<Tail>(R"({"name":"n","note":null,"extra":null,"count":9})");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->note.has_value());
  EXPECT_EQ(t->count, 9u);
  // A defaulted key whose member is not an optional still rejects null; the failure points at the
  // last byte of null, column 24.
  EXPECT_EQ(text_failure<Tail>(R"({"name":"n","count":null})"),
            (JsonReadError{"invalid type: null, expected u32", 1, 24}));
  // Array form: the optional key without default still needs its element; null is none.
  t = read_from_json_text<Tail>(R"(["n",null])");
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->note.has_value());
  EXPECT_EQ(t->count, 3u);
  EXPECT_EQ(text_failure<Tail>(R"(["n"])"),
            (JsonReadError{"invalid length 1, expected struct Tail with 4 elements", 1, 5}));
  t = read_from_json_text<Tail>(R"(["n","x","y",4])");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->extra, "y");
  EXPECT_EQ(t->count, 4u);
  // A repeated key fails even when its first value was null.
  EXPECT_EQ(text_failure<Tail>(R"({"name":"n","note":null,"note":null})"),
            (JsonReadError{"duplicate field `note`", 1, 30}));
}

TEST(JsonRecordText, SkipsUnknownKeysOfLenientRecords) {
  // 200 nested lists under the unknown key "z" are skipped even though tree reads stop at 128. The
  // repeated unknown "mood" is not a duplicate, because only known keys get a seen bit.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string text = R"({"mood":1,"kind":"k","mood":{"x":[1,2,{"y":null}]},"title":"t","z":)" +
                           deep + R"(,"content":"c"})";
  ReadResult<LenientSection> s = read_from_json_text<LenientSection>(text);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->content, "c");
  EXPECT_EQ(text_failure<LenientSection>(R"({"mood" 1})"), (JsonReadError{"expected `:`", 1, 9}));
  EXPECT_EQ(text_failure<LenientSection>(R"({"mood")"),
            (JsonReadError{"EOF while parsing an object", 1, 7}));
  // A failure inside a skipped value keeps the skipper's message: "expected value" here, not the
  // "trailing comma" the tree reader would give.
  EXPECT_EQ(text_failure<LenientSection>(R"({"mood":[1,]})"),
            (JsonReadError{"expected value", 1, 12}));
}

TEST(JsonRecordText, IntegerKinds) {
  struct Case {
    std::string input;
    std::string message;
  };
  // Float text is never taken for an integer kind, even 1.0. The message shows the parsed double,
  // with ".0" added for integral values (100.0, -0.0), and exponent form for large values. "01"
  // fails as syntax before any kind check.
  const Case cases[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {"01", "invalid number"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"[5]", "invalid type: sequence, expected u32"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_failure<uint32_t>(c.input).message, c.message) << c.input;
  EXPECT_EQ(*read_from_json_text<uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(*read_from_json_text<uint32_t>(" 0 "), 0u);
  EXPECT_EQ(text_failure<uint32_t>("4294967296"),
            (JsonReadError{"invalid value: integer `4294967296`, expected u32", 1, 10}));
  EXPECT_EQ(*read_from_json_text<uint8_t>("255"), 255);
  EXPECT_EQ(text_failure<uint8_t>("256").message, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(*read_from_json_text<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*read_from_json_text<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(text_failure<int64_t>("9223372036854775808").message,
            "invalid value: integer `9223372036854775808`, expected i64");
  // Integer text is accepted for a double, with either sign.
  EXPECT_EQ(*read_from_json_text<double>("3"), 3.0);
  EXPECT_EQ(*read_from_json_text<double>("-3"), -3.0);
  EXPECT_EQ(text_failure<double>("null").message, "invalid type: null, expected f64");
  EXPECT_EQ(text_failure<bool>("1").message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(text_failure<fs::path>("1").message, "invalid type: integer `1`, expected path string");
  EXPECT_EQ(text_failure<std::vector<uint32_t>>("{}").message, "invalid type: map, expected a sequence");
  EXPECT_EQ(text_failure<Preset>(R"({"width":1,"height":2,"fps":29.97,"crf":1})").message,
            "invalid type: floating point `29.97`, expected u32");
  // With fewer than four elements, width and height are read and the failure points at the ] in
  // column 5.
  EXPECT_EQ(text_failure<Preset>("[1,2]"),
            (JsonReadError{"invalid length 2, expected struct PresetManifest with 4 elements", 1, 5}));
}

TEST(JsonRecordText, StringDescriptionEscapesQuotesAndBackslashes) {
  // The string shown in the message re-escapes the quote and the backslash, so the message
  // contains the text as JSON would write it.
  EXPECT_EQ(text_failure<uint32_t>(R"("a\"b\\c")").message,
            R"(invalid type: string "a\"b\\c", expected u32)");
}

TEST(JsonRecordText, EnumerationForms) {
  // An enum reads from a bare string, or from an object with exactly one key whose value is null.
  // Whitespace inside the object is allowed.
  EXPECT_EQ(*read_from_json_text<CameraMotion>(R"("pan_left")"), CameraMotion::pan_left);
  EXPECT_EQ(*read_from_json_text<CameraMotion>(R"( { "still" : null } )"), CameraMotion::still);
  EXPECT_EQ(*read_from_json_text<CloudPreset>(R"({"master4k30":null})"), CloudPreset::master4k30);
  const std::string five = "one of `still`, `push_in`, `pull_out`, `pan_left`, `pan_right`";
  struct Case {
    std::string input;
    JsonReadError expected;
  };
  // In text form, a second key fails with "expected value" at the comma (column 14), and an empty
  // object fails at its } in column 2. A non-null value gives "expected unit". With two variants
  // the list reads "`a` or `b`"; with three or more it reads "one of".
  const Case cases[] = {
      {R"("Push_In")", {"unknown variant `Push_In`, expected " + five, 1, 9}},
      {R"({"zoom":null})", {"unknown variant `zoom`, expected " + five, 1, 7}},
      {R"({"still":1})", {"invalid type: integer `1`, expected unit", 1, 10}},
      {R"({"still":null,"push_in":null})", {"expected value", 1, 14}},
      {R"({"still":null)", {"EOF while parsing an object", 1, 13}},
      {R"({})", {"expected value", 1, 2}},
      {R"(5)", {"expected value", 1, 1}},
      {R"(null)", {"expected value", 1, 1}},
      {R"()", {"EOF while parsing a value", 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_failure<CameraMotion>(c.input), c.expected) << c.input;
  EXPECT_EQ(text_failure<StoryModelMode>(R"("fast")").message,
            "unknown variant `fast`, expected `quality` or `balanced`");
  EXPECT_EQ(text_failure<OpenAIImageSize>(R"("512x512")").message,
            "unknown variant `512x512`, expected one of `1024x1024`, `1536x1024`, `1024x1536`");
  EXPECT_EQ(*read_from_json_text<OpenAIImageSize>(R"("1024x1536")"), OpenAIImageSize::size1024x1536);
}

TEST(JsonRecordText, NestingCountsRecordsListsAndEnumObjects) {
  // 127 levels of lists inside a record are allowed; 128 fail at the 128th bracket.
  auto nested = [](size_t depth) {
    std::string s = "{\"any\":";
    for (size_t i = 1; i < depth; ++i) s += "[";
    for (size_t i = 1; i < depth; ++i) s += "]";
    return s + "}";
  };
  EXPECT_TRUE(read_from_json_text<Kinds>(nested(127)).has_value());
  EXPECT_EQ(text_failure<Kinds>(nested(128)), (JsonReadError{"recursion limit exceeded", 1, 7 + 127}));
}

TEST(JsonRecordText, RecordWithoutKeys) {
  // A record with no keys reads from {} or [], and its unknown-key text reads "there are no
  // fields".
  struct Empty {
    static constexpr auto json_record() { return record<Empty>("Empty", UnknownKeys::refuse); }
  };
  EXPECT_TRUE(read_from_json_text<Empty>("{}").has_value());
  EXPECT_TRUE(read_from_json_text<Empty>("[]").has_value());
  EXPECT_EQ(text_failure<Empty>(R"({"a":1})"), (JsonReadError{"unknown field `a`, there are no fields", 1, 4}));
  // With no keys to read, the array driver moves straight to finish_array_form, which meets the 1
  // at column 2.
  EXPECT_EQ(text_failure<Empty>("[1]"), (JsonReadError{"trailing characters", 1, 2}));
  EXPECT_EQ(*to_json_text(Empty{}), "{}");
}

// A member read and written by its own codec instead of its type's.
struct SecondsAsText {
  // A read must be a text ending in 's'. The digits before the suffix are converted, so "12s"
  // gives 12. A text without the suffix fails at the reader's position after the closing quote.
  static bool read_text(JsonTextReader& r, uint32_t& out) {
    std::string_view text;
    if (!r.read_text_view(text)) return false;
    if (text.empty() || text.back() != 's') return r.fail_here("expected seconds");
    out = static_cast<uint32_t>(std::stoul(std::string(text.substr(0, text.size() - 1))));
    return true;
  }
  // In value-tree form the whole string goes to std::stoul, which stops at the first non-digit.
  static bool read_value(const Value& v, uint32_t& out, std::string& failure) {
    if (!v.is_string()) {
      failure = invalid_type_text(describe(v), "a string");
      return false;
    }
    out = static_cast<uint32_t>(std::stoul(v.as_string()));
    return true;
  }
  // Writes the number with the 's' suffix, so the value read from "12s" writes back to the same
  // bytes.
  static void write(JsonWriter& w, uint32_t seconds) { w.string(std::to_string(seconds) + "s"); }
};

struct Timed {
  uint32_t seconds = 0;
  static constexpr auto json_record() {
    // The codec given here replaces the default Codec<uint32_t> for this one member only.
    return record<Timed>("Timed", UnknownKeys::refuse, required<SecondsAsText>("seconds", &Timed::seconds));
  }
};

TEST(JsonRecordText, MemberWithItsOwnCodec) {
  ReadResult<Timed> t = read_from_json_text<Timed>(R"({"seconds":"12s"})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->seconds, 12u);
  EXPECT_EQ(*to_json_text(*t), R"({"seconds":"12s"})");
  // fail_here reports the position after the text, which is its closing quote in column 15.
  EXPECT_EQ(text_failure<Timed>(R"({"seconds":"12"})"), (JsonReadError{"expected seconds", 1, 15}));
}

// ---- Value-tree driver (command arguments) -------------------------------------------------------

TEST(JsonRecordValue, KindFailures) {
  // 4294967295 is UINT32_MAX, the largest value u32 takes. The failure texts match the text
  // driver's but carry no position.
  EXPECT_EQ(value_read<SceneInput>(R"({"sourcePath":"a.png","durationSeconds":4294967295})").durationSeconds,
            4294967295u);
  EXPECT_EQ(value_failure<SceneInput>(R"({"sourcePath":"a","durationSeconds":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_failure<SceneInput>(R"({"sourcePath":"a","durationSeconds":-1})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_failure<SceneInput>(R"({"sourcePath":"a","durationSeconds":2.5})"),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(value_failure<SceneInput>(R"({"sourcePath":"a","durationSeconds":"5"})"),
            "invalid type: string \"5\", expected u32");
  EXPECT_EQ(value_failure<SceneInput>(R"({"sourcePath":5,"durationSeconds":1})"),
            "invalid type: integer `5`, expected path string");
  EXPECT_EQ(value_failure<Kinds>(R"({"big":-5})"), "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(value_failure<Kinds>(R"({"signed":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(value_failure<Kinds>(R"({"ratio":"1"})"), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(value_failure<Kinds>(R"({"flag":1})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(value_failure<Plan>(R"({"notes":{}})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(value_failure<ExportRequest>("null"), "invalid type: null, expected struct RenderExportRequest");
  EXPECT_EQ(value_failure<ExportRequest>("\"x\""),
            "invalid type: string \"x\", expected struct RenderExportRequest");
  EXPECT_EQ(value_failure<ExportRequest>("true"),
            "invalid type: boolean `true`, expected struct RenderExportRequest");
  EXPECT_EQ(value_failure<ExportRequest>("-2"), "invalid type: integer `-2`, expected struct RenderExportRequest");
}

TEST(JsonRecordValue, KeyOrderAndPresence) {
  const std::string all_keys =
      "one of `scenes`, `audioPath`, `outputPath`, `preset`, `project`, `ffmpegPath`, `overwrite`";
  // Unknown keys are compared exactly; case differences are unknown.
  EXPECT_EQ(value_failure<ExportRequest>(R"({"Scenes":[]})"),
            "unknown field `Scenes`, expected " + all_keys);
  // With exactly two keys the list is joined with "or".
  EXPECT_EQ(value_failure<JobKey>(R"({"episodeId":"e","sourceFingerprint":"f","jobId":"j"})"),
            "unknown field `jobId`, expected `episodeId` or `sourceFingerprint`");
  // Entries are visited in ascending key order; missing keys are checked last, in declaration order.
  EXPECT_EQ(value_failure<ExportRequest>(R"({"zzz":1})"), "unknown field `zzz`, expected " + all_keys);
  EXPECT_EQ(value_failure<ExportRequest>(R"({"audioPath":5,"aaa":1})"),
            "unknown field `aaa`, expected " + all_keys);
  EXPECT_EQ(value_failure<ExportRequest>(R"({"audioPath":5,"zzz":1})"),
            "invalid type: integer `5`, expected path string");
  // Missing keys are checked only after every member, and the first missing one in declaration
  // order is reported: scenes before anything else, and preset before project.
  EXPECT_EQ(value_failure<ExportRequest>(R"({})"), "missing field `scenes`");
  EXPECT_EQ(value_failure<ExportRequest>(R"({"scenes":[],"outputPath":"o"})"), "missing field `preset`");
  EXPECT_EQ(value_failure<ExportRequest>(
                R"({"scenes":[{"sourcePath":"a","durationSeconds":1},{"sourcePath":"b","durationSeconds":-3}]})"),
            "invalid value: integer `-3`, expected u32");

  const std::string base =
      R"("scenes":[{"sourcePath":"a.png","durationSeconds":2}],"outputPath":"/o.mp4","preset":"master4k24","project":{"projectId":"p","projectTitle":"T"})";
  // Absent defaulted keys give value-initialized members: none for both paths and false for
  // overwrite, not the initializer true. The nested scene's motion takes push_in, and the
  // project's description is "".
  ExportRequest r = value_read<ExportRequest>("{" + base + "}");
  EXPECT_FALSE(r.audioPath.has_value());
  EXPECT_FALSE(r.ffmpegPath.has_value());
  EXPECT_FALSE(r.overwrite);
  EXPECT_EQ(r.preset, RenderPresetId::master4k24);
  EXPECT_EQ(r.scenes.at(0).motion, CameraMotion::push_in);
  EXPECT_EQ(r.scenes.at(0).sourcePath, fs::path("a.png"));
  EXPECT_EQ(r.project.description, "");
  // null fills an optional-typed defaulted member with none, but a bool or string member rejects
  // null.
  r = value_read<ExportRequest>("{" + base + R"(,"audioPath":null,"ffmpegPath":null})");
  EXPECT_FALSE(r.audioPath.has_value());
  EXPECT_EQ(value_failure<ExportRequest>("{" + base + R"(,"overwrite":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(value_failure<ProjectMetadata>(R"({"projectId":"p","projectTitle":"t","description":null})"),
            "invalid type: null, expected a string");
  // An ignoring record skips unknown keys whatever their value.
  EXPECT_EQ(value_read<StartRequest>(R"({"EpisodeId":[1,{}],"episodeId":"e"})").episodeId, "e");
}

TEST(JsonRecordValue, ArrayFormLengths) {
  const std::string scene = R"({"sourcePath":"a","durationSeconds":1})";
  const std::string project = R"({"projectId":"p","projectTitle":"t"})";
  // Elements in declaration order. Indices 1 and 5 (the two paths) are null, and index 6 is
  // overwrite = true. The eighth element is one too many.
  const std::string elements[] = {"[" + scene + "]", "null", "\"/out.mp4\"", "\"delivery1080p30\"",
                                  project,           "null", "true",          "1"};
  const std::string length = "struct RenderExportRequest with 7 elements";
  // In the length failures the number is the index of the first missing required element, not the
  // count given. With one element, audioPath at index 1 has a default, so the failure names
  // outputPath's index 2. From five elements on, everything left is defaulted. Eight elements give
  // "fewer elements in array".
  const std::string expected[] = {
      "invalid length 0, expected " + length, "invalid length 2, expected " + length,
      "invalid length 2, expected " + length, "invalid length 3, expected " + length,
      "invalid length 4, expected " + length, "",
      "",                                     "",
      "invalid length 8, expected fewer elements in array"};
  for (size_t n = 0; n <= 8; ++n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + elements[i];
    text += "]";
    if (expected[n].empty()) {
      ExportRequest r = value_read<ExportRequest>(text);
      EXPECT_EQ(r.preset, RenderPresetId::delivery1080p30);
      // overwrite is true only when the seventh element is present; shorter arrays leave it at its
      // default, false.
      EXPECT_EQ(r.overwrite, n == 7) << n;
      EXPECT_FALSE(r.ffmpegPath.has_value());
    } else {
      EXPECT_EQ(value_failure<ExportRequest>(text), expected[n]) << n;
    }
  }
  // motion, the third element, is defaulted, so two elements are enough. Without durationSeconds,
  // the second element, the read fails with length 1.
  EXPECT_EQ(value_read<SceneInput>(R"(["a",4])").motion, CameraMotion::push_in);
  EXPECT_EQ(value_failure<SceneInput>(R"(["a"])"),
            "invalid length 1, expected struct RenderSceneInput with 3 elements");
  EXPECT_EQ(value_failure<Tail>(R"(["n"])"), "invalid length 1, expected struct Tail with 4 elements");
  EXPECT_FALSE(value_read<Tail>(R"(["n",null])").note.has_value());
}

TEST(JsonRecordValue, EnumerationForms) {
  const std::string five = "one of `still`, `push_in`, `pull_out`, `pan_left`, `pan_right`";
  EXPECT_EQ(value_read<MotionHolder>(R"({"motion":{"push_in":null}})").motion, CameraMotion::push_in);
  EXPECT_EQ(value_read<MotionHolder>(R"({"motion":"pan_right"})").motion, CameraMotion::pan_right);
  // Value-tree enum failures use their own texts: an object with zero or two keys gives "map with
  // a single key", and null or an array gives "string or map". The text driver reports these cases
  // as "expected value".
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":{"push_in":1}})"),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":{}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":{"still":null,"push_in":null}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":null})"), "invalid type: null, expected string or map");
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":[]})"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":"Push_In"})"), "unknown variant `Push_In`, expected " + five);
  EXPECT_EQ(value_failure<MotionHolder>(R"({"motion":{"Push_In":null}})"),
            "unknown variant `Push_In`, expected " + five);
  // from_value also works on a bare enum Value with no enclosing record.
  ReadResult<StoryModelMode> mode = from_value<StoryModelMode>(Value("fast"));
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().text(), "unknown variant `fast`, expected `quality` or `balanced`");
  EXPECT_EQ(*from_value<StoryModelMode>(Value("balanced")), StoryModelMode::balanced);
  // Wire names match exactly: a case difference finds no variant.
  EXPECT_EQ(wire_name(CloudPreset::vertical1080p30), "vertical1080p30");
  EXPECT_EQ(from_wire_name<RenderPresetId>("master4k30"), RenderPresetId::master4k30);
  EXPECT_FALSE(from_wire_name<RenderPresetId>("Master4k30").has_value());
}

// A raw Value member is required: null counts as present and is stored as a null Value, and only
// an absent key fails.
TEST(JsonRecordValue, AnyValueIsRequiredAndNullCountsAsPresent) {
  struct Payload {
    std::string id;
    Value payload;
    static constexpr auto json_record() {
      return record<Payload>("ProjectInput", UnknownKeys::refuse, required("id", &Payload::id),
                             required("payload", &Payload::payload));
    }
  };
  EXPECT_TRUE(value_read<Payload>(R"({"id":"x","payload":null})").payload.is_null());
  // The payload object was sorted when the tree was read, so "a" is first even though "b" came
  // first in the text.
  EXPECT_EQ(value_read<Payload>(R"({"id":"x","payload":{"b":1,"a":[2]}})").payload.as_object()[0].key, "a");
  EXPECT_EQ(value_failure<Payload>(R"({"id":"x"})"), "missing field `payload`");
}

}  // namespace
}  // namespace qv::json
