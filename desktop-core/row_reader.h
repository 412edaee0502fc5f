#pragma once
// Typed reads of one result column, failing on a stored value of the wrong type: texts must be
// SQLite text holding valid UTF-8, versions integers that fit an unsigned 32-bit integer.
#include <cstdint>
#include <optional>
#include <string>

#include "apps/desktop/core/error.h"
#include "desktop-core/sqlite.h"

// TRY without a context message: the store's errors are SQLite's or the reader's own messages.
#define QV_LIBRARY_TRY(var, expr)                                          \
  auto QV_CONCAT(qv_lib_try_, __LINE__) = (expr);                          \
  if (!QV_CONCAT(qv_lib_try_, __LINE__))                                   \
    return ::qv::fail(std::move(QV_CONCAT(qv_lib_try_, __LINE__).error())); \
  auto var = std::move(*QV_CONCAT(qv_lib_try_, __LINE__))

namespace qv::library {

Result<std::string> column_string(const sqlite::Statement& row, int index);
Result<std::optional<std::string>> column_optional_string(const sqlite::Statement& row, int index);
Result<uint32_t> column_u32(const sqlite::Statement& row, int index);

}  // namespace qv::library
