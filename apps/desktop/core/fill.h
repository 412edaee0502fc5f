#pragma once
// Fills the "{}" placeholders of a message template in order, so that product texts can be kept
// exactly as written ("invalid args `{}` for command `{}`: {}"). Braces other than "{}" stay as
// they are; surplus placeholders stay "{}"; surplus arguments are ignored.
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace qv {

namespace detail {
std::string fill_strings(std::string_view tmpl, const std::string* args, size_t count);
template <typename T>
std::string fill_arg(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    return fmt::to_string(value);
  }
}
}  // namespace detail

template <typename... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(tmpl);
  } else {
    const std::string values[] = {detail::fill_arg(args)...};
    return detail::fill_strings(tmpl, values, sizeof...(Args));
  }
}

}  // namespace qv
