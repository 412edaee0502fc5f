#pragma once
// The JSON layer's entry points. Include this one header.
//
//   read_from_json_text<T>(bytes)   whole-text read of T (described record, list, optional,
//                                   Value, enum, plain kind): white space only may follow.
//                                   Failures carry " at line {} column {}".
//   from_value<T>(tree)             reads T from an already parsed value tree (command arguments,
//                                   files parsed whole first). Failures carry no position.
//   to_json_text(v)                 compact text (or Layout::pretty: two spaces, ": ").
//   append_json(buffer, v)          appends the same bytes to a growing buffer.
//   write_json(sink, v)             hands the same bytes piece by piece to an open file.
//   to_value(v)                     the value tree of v (object keys in ascending order).
//   write_member(writer, key, v)    one member of an object being written by hand with a
//                                   JsonWriter (e.g. a reply assembled from several parts).
//
// Records are described in record.h; value trees in value.h; enumerations in codec.h; the five
// shared enumerations of the command records in enums.h.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/codec.h"
#include "apps/desktop/json/reader.h"
#include "apps/desktop/json/record.h"
#include "apps/desktop/json/value.h"
#include "apps/desktop/json/writer.h"

namespace qv::json {

template <class T>
using ReadResult = std::expected<T, JsonReadError>;

// A reader failure as an Error whose message is the failure's full text.
inline Error to_error(const JsonReadError& e) { return Error(e.text()); }

template <HasCodec T>
ReadResult<T> read_from_json_text(std::string_view input,
                                  InputEncoding encoding = InputEncoding::unknown_bytes) {
  JsonTextReader reader(input, encoding);
  T out{};
  if (!Codec<T>::read_text(reader, out) || !reader.finish())
    return std::unexpected(reader.take_error());
  return out;
}

// The same with a hand-written reader: `read(JsonTextReader&, T&) -> bool`.
template <class T, class ReadFn>
ReadResult<T> read_from_json_text(std::string_view input, ReadFn&& read,
                                  InputEncoding encoding = InputEncoding::unknown_bytes) {
  JsonTextReader reader(input, encoding);
  T out{};
  if (!std::forward<ReadFn>(read)(reader, out) || !reader.finish())
    return std::unexpected(reader.take_error());
  return out;
}

template <HasCodec T>
ReadResult<T> from_value(const Value& value) {
  T out{};
  std::string failure;
  if (!Codec<T>::read_value(value, out, failure))
    return std::unexpected(JsonReadError{std::move(failure), 0, 0});
  return out;
}

template <HasCodec T>
Result<void> write_json(ByteSink& sink, const T& value, Layout layout = Layout::compact) {
  JsonWriter writer(sink, layout);
  Codec<T>::write(writer, value);
  return writer.finish();
}

// On failure `out` is left as it was.
template <HasCodec T>
Result<void> append_json(std::string& out, const T& value, Layout layout = Layout::compact) {
  const size_t mark = out.size();
  JsonWriter writer(out, layout);
  Codec<T>::write(writer, value);
  Result<void> result = writer.finish();
  if (!result) out.resize(mark);
  return result;
}

template <HasCodec T>
Result<std::string> to_json_text(const T& value, Layout layout = Layout::compact) {
  std::string out;
  JsonWriter writer(out, layout);
  Codec<T>::write(writer, value);
  Result<void> result = writer.finish();
  if (!result) return std::unexpected(std::move(result.error()));
  return out;
}

// Pieces for objects written by hand with a JsonWriter.
template <HasCodec T>
void write_value(JsonWriter& writer, const T& value) {
  Codec<T>::write(writer, value);
}
template <HasCodec T>
void write_member(JsonWriter& writer, std::string_view key, const T& value) {
  writer.key(key);
  Codec<T>::write(writer, value);
}

template <HasCodec T>
Result<Value> to_value(const T& value) {
  Result<std::string> text = to_json_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  ReadResult<Value> tree = read_from_json_text<Value>(*text, InputEncoding::utf8_text);
  if (!tree) return std::unexpected(to_error(tree.error()));
  return std::move(*tree);
}

}  // namespace qv::json
