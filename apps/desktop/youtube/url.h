#pragma once
// The URL forms YouTube publishing meets, read and written as the WHATWG URL standard does: the
// authorisation address, the loopback callback target, the resumable session address and the
// application/x-www-form-urlencoded pairs of queries and token forms.
//
// Only the http and https schemes are parsed; any other scheme, an IPv6 host or a host that is not
// ASCII is refused (none of them is ever a valid address here).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::youtube {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::string host;                 // ASCII lower case, or the dotted IPv4 form
  std::optional<uint16_t> port;     // none for the scheme's default port
  std::string path;                 // begins with "/"
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string serialize() const;
};

// Parses an absolute URL; none when it does not parse.
std::optional<Url> parse_url(std::string_view input);

// application/x-www-form-urlencoded parsing: pairs at "&", name and value at the first "=", "+"
// read as a space, percent escapes decoded, invalid UTF-8 replaced by U+FFFD, empty pieces skipped.
FormPairs parse_form(std::string_view input);
// The serializer: letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string serialize_form(const FormPairs& pairs);

}  // namespace qv::youtube
