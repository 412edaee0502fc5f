/*
 * Renders an Error chain outermost first and gives the outermost message alone, or an empty string
 * when the chain is empty.
 */
#include "apps/desktop/core/error.h"

namespace qv {

std::string Error::text() const {
  std::string out;
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    if (it != chain_.rbegin()) out += ": ";
    out += *it;
  }
  return out;
}

const std::string& Error::outermost() const {
  static const std::string empty;
  return chain_.empty() ? empty : chain_.back();
}

}  // namespace qv
