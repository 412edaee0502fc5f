/*
 * Parses absolute http and https URLs into a Url and writes them back out. parse_url strips
 * surrounding controls and embedded tabs and line breaks, then reads the scheme and skips any run
 * of slashes and backslashes. It splits the authority into user information, host and port, then
 * resolves dot segments in the path and percent-encodes path, query and fragment, each with its
 * own byte set. Host parsing percent-decodes, lower-cases and rejects forbidden or non-ASCII
 * bytes, and it rewrites a host whose last label is numeric as dotted IPv4. Form parsing and
 * serialising sit beside it for query strings and token bodies.
 */
#include "apps/desktop/youtube/url.h"

#include <array>
#include <cstdint>

#include "apps/desktop/core/text.h"
#include "apps/desktop/net/http_client.h"

namespace qv::youtube {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Gives the byte's value as a hex digit, or -1; parse_ipv4_number also uses it for bases 8 and 10
// by comparing the value with the radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-encode sets, each a test on one byte.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range '[' to '^' adds '[', '\', ']' and '^' to the path set.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Appends to out so callers build a field in place; a byte in the set becomes "%" and two
// upper-case hex digits, so a space (0x20) becomes "%20" and 0xE9 becomes "%E9".
template <typename InSet>
void percent_encode_into(std::string& out, std::string_view text, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after "%": "%41" becomes "A", while "%zz" or a trailing "a%2"
    // is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  // parse_host runs this after percent-decoding, so an escaped "%2F" is refused like a raw "/",
  // and a "%" left over from an escape that did not decode is refused too.
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|':
      return true;
    default:
      return false;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; none when invalid.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  // The prefix picks the base: "0x1F" reads as 31, "017" as 15 in base 8 and "17" as 17; a bare
  // "0x" leaves an empty part, which reads as 0.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull * 256) return value;  // already too large; stays too large
  }
  return value;
}

// Empty pieces are kept, so "a..b" gives three parts and "a." gives "a" and an empty last part;
// the result holds at least one part.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// One trailing dot is ignored, so "example.1." counts; the last label is numeric when it is all
// decimal digits, or "0x" followed only by hex digits (including "0x" alone).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t ipv4 = numbers.back();
  if (ipv4 >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((ipv4 >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty() || input.front() == '[') return std::nullopt;  // IPv6 hosts are not used here
  // Decoding comes before lower-casing and the checks, so "%41" is read as "a", and a decoded byte
  // of 0x80 or above is refused like a raw one.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // internationalised names are not used here
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (domain.empty()) return std::nullopt;
  for (unsigned char c : domain) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Dot segments are also recognised in escaped form in any case, so "%2E" and ".%2e" count.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

}  // namespace

std::string Url::serialize() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::string_view in = input;

  Url url;
  // The scheme starts with a letter and runs over letters, digits, "+", "-" and "." up to the
  // first ":"; it is lower-cased, so "HTTPS:" is accepted.
  if (in.empty() || !is_alpha(in.front())) return std::nullopt;
  size_t i = 0;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  url.scheme = ascii_lower(in.substr(0, i));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  in.remove_prefix(i + 1);
  while (!in.empty() && (in.front() == '/' || in.front() == '\\')) in.remove_prefix(1);

  // Authority: up to the first "/", "\", "?" or "#".
  const size_t auth_end = in.find_first_of("/\\?#");
  std::string_view authority = in.substr(0, auth_end);
  in.remove_prefix(auth_end == std::string_view::npos ? in.size() : auth_end);
  // The last "@" splits user information from the host, so in "a@b@host" the user information
  // "a@b" is kept as "a%40b"; an empty host after it refuses the URL.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    std::string info;  // earlier "@" signs belong to the user information, escaped
    for (char c : userinfo) {
      if (c == '@') info += "%40";
      else info += c;
    }
    // The first colon separates name from password, so any later colons stay in the password and
    // are encoded as "%3A".
    const size_t colon = info.find(':');
    percent_encode_into(url.username, std::string_view(info).substr(0, colon), in_userinfo_set);
    if (colon != std::string::npos)
      percent_encode_into(url.password, std::string_view(info).substr(colon + 1), in_userinfo_set);
  }
  std::string_view host_text = authority;
  // An empty port, as in "host:", is accepted and leaves none.
  if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    const std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        // The limit is checked after every digit, so "99999" fails before the value can grow
        // further; leading zeros are allowed, and "0443" is 443.
        port = port * 10 + (c - '0');
        if (port > 65535) return std::nullopt;
      }
      const uint32_t default_port = url.scheme == "https" ? 443 : 80;
      if (port != default_port) url.port = static_cast<uint16_t>(port);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);

  // Path: segments at "/" or "\", dot segments resolved.
  const size_t path_end = in.find_first_of("?#");
  std::string_view path = in.substr(0, path_end);
  in.remove_prefix(path_end == std::string_view::npos ? in.size() : path_end);
  std::vector<std::string> segments;
  if (!path.empty()) path.remove_prefix(1);  // the leading separator
  while (true) {
    const size_t sep = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, sep);
    const bool last = sep == std::string_view::npos;
    // ".." removes the previous segment if there is one, and at the end of the path it leaves an
    // empty segment so the trailing slash stays: "/a/b/.." gives "/a/", and "/a/." gives "/a/" as
    // well.
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode_into(encoded, segment, in_path_set);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path.remove_prefix(sep + 1);
  }
  for (const auto& s : segments) url.path += "/" + s;
  if (url.path.empty()) url.path = "/";

  if (!in.empty() && in.front() == '?') {
    in.remove_prefix(1);
    const size_t hash = in.find('#');
    url.query.emplace();
    // The special-query set is the query set with "'" added.
    percent_encode_into(*url.query, in.substr(0, hash), in_special_query_set);
    in.remove_prefix(hash == std::string_view::npos ? in.size() : hash);
  }
  if (!in.empty() && in.front() == '#') {
    url.fragment.emplace();
    // The fragment runs to the end of the input, and a further "#" in it is not in the fragment
    // set, so it stays as is.
    percent_encode_into(*url.fragment, in.substr(1), in_fragment_set);
  }
  return url;
}

// Each piece splits at its first "=", so "a=b=c" gives "a" and "b=c", and a piece "a" alone gives
// an empty value; "+" turns into a space before decoding, so "%2B" still yields a literal "+".
FormPairs parse_form(std::string_view input) {
  FormPairs pairs;
  for (std::string_view piece : split(input, '&')) {
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    for (char& c : name) if (c == '+') c = ' ';
    for (char& c : value) if (c == '+') c = ' ';
    pairs.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
  }
  return pairs;
}

std::string serialize_form(const FormPairs& pairs) { return net::form_urlencode(pairs); }

}  // namespace qv::youtube
