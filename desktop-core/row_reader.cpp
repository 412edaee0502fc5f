/*
 * Reads typed values from the current row of a stepped statement. Each read checks the type SQLite
 * stored before reading it, so a wrong-typed value becomes an error naming the column and what it
 * holds, with no silent conversion. Only column_optional_string accepts NULL; the other reads fail
 * on it.
 */
#include "desktop-core/row_reader.h"

#include <limits>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::library {

namespace {

// Wording for each stored type inside the wrong-type message; the return after the switch covers a
// value outside the enumeration.
std::string_view type_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::integer: return "an integer";
    case sqlite::ColumnType::real: return "a real number";
    case sqlite::ColumnType::text: return "text";
    case sqlite::ColumnType::blob: return "a blob";
    case sqlite::ColumnType::null: return "null";
  }
  return "an unknown value";
}

Error wrong_type(const sqlite::Statement& row, int index, std::string_view expected) {
  return Error(fill("column {} holds {}, expected {}", row.column_name(index), type_name(row.column_type(index)),
                    expected));
}

}  // namespace

Result<std::string> column_string(const sqlite::Statement& row, int index) {
  if (row.column_type(index) != sqlite::ColumnType::text) return fail(wrong_type(row, index, "text"));
  const std::string_view bytes = row.column_text(index);
  // Checked after the type, so a text column whose bytes are not UTF-8 still fails, with its own
  // message naming the column.
  if (!is_valid_utf8(bytes)) return fail(fill("column {} holds text that is not valid UTF-8", row.column_name(index)));
  return std::string(bytes);
}

Result<std::optional<std::string>> column_optional_string(const sqlite::Statement& row, int index) {
  if (row.column_type(index) == sqlite::ColumnType::null) return std::optional<std::string>();
  auto text = column_string(row, index);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<uint32_t> column_u32(const sqlite::Statement& row, int index) {
  if (row.column_type(index) != sqlite::ColumnType::integer) return fail(wrong_type(row, index, "an integer"));
  const int64_t value = row.column_int64(index);
  // Range check before the narrowing cast: for example -1 or 4294967296 fails with the column name
  // and value instead of wrapping.
  if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    return fail(fill("column {} holds {}, which does not fit an unsigned 32-bit integer", row.column_name(index), value));
  return static_cast<uint32_t>(value);
}

}  // namespace qv::library
