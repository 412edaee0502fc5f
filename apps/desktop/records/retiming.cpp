/*
 * Reads AutomaticRetiming from JSON text and writes the export metadata members into a pretty
 * JsonWriter owned by the caller. Each writer emits a key and then its value, so the caller must
 * already have an object open. It must call them in the order the export expects and close with
 * end_pretty_object.
 */
#include "apps/desktop/records/retiming.h"

namespace qv {

bool deserialize_automatic_retiming(json::JsonTextReader& reader, AutomaticRetiming& out) {
  return json::read_record_text(reader, out);
}

bool read_optional_automatic_retiming(json::JsonTextReader& reader,
                                      std::optional<AutomaticRetiming>& out) {
  return json::Codec<std::optional<AutomaticRetiming>>::read_text(reader, out);
}

void write_pretty_str_field(json::JsonWriter& writer, std::string_view key, std::string_view text) {
  writer.key(key);
  writer.string(text);
}

void write_pretty_u32_field(json::JsonWriter& writer, std::string_view key, uint32_t number) {
  writer.key(key);
  writer.unsigned_integer(number);
}

void write_export_scenes(json::JsonWriter& writer, std::span<const ExportSceneEntry> scenes) {
  writer.key("scenes");
  writer.begin_array();
  // Every entry's keys come out in this fixed order, with motion written as its wire name text.
  for (const ExportSceneEntry& scene : scenes) {
    writer.begin_object();
    writer.key("order");
    writer.unsigned_integer(scene.order);
    writer.key("sourceFile");
    writer.string(scene.source_file);
    writer.key("durationSeconds");
    writer.unsigned_integer(scene.duration_seconds);
    writer.key("motion");
    writer.string(json::wire_name(scene.motion));
    writer.end_object();
  }
  writer.end_array();
}

void write_export_audio_file(json::JsonWriter& writer,
                             const std::optional<std::string>& audio_file) {
  writer.key("audioFile");
  // Without audio the key is still written and holds null, so audioFile is present in every
  // export.
  if (audio_file) writer.string(*audio_file);
  else writer.null();
}

void write_export_automatic_retiming(json::JsonWriter& writer, const AutomaticRetiming& retiming) {
  writer.key("automaticRetiming");
  // Written from the same record description that the reader uses.
  json::write_record(writer, retiming);
}

void end_pretty_object(json::JsonWriter& writer) { writer.end_object(); }

}  // namespace qv
