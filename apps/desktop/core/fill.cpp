/*
 * Replaces each "{}" in turn with the next argument and copies every other character, so "{}-{}"
 * with the single argument "a" gives "a-{}".
 */
#include "apps/desktop/core/fill.h"

namespace qv::detail {

std::string fill_strings(std::string_view tmpl, const std::string* args, size_t count) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next < count) {
      out += args[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace qv::detail
