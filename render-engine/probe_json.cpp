#include "render-engine/probe_json.h"

#include <charconv>
#include <map>
#include <variant>
#include <vector>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::render::probe {

// A plain tree: FFprobe's answers are small, and only a handful of members are read.
class Node {
 public:
  enum class Kind { null, boolean, unsigned_int, other_number, string, array, object };
  Kind kind = Kind::null;
  uint64_t number = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;  // in document order; the last duplicate wins
};

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Node> document() {
    Node root;
    if (auto r = value(root, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (pos_ != s_.size()) return error("trailing characters");
    return root;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;

  std::unexpected<Error> error(std::string_view what) const {
    return fail(fill("{} at byte {}", what, pos_ + 1));
  }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<void> value(Node& out, int depth) {
    skip_ws();
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (depth >= 127) return error("recursion limit exceeded");
      return c == '{' ? object(out, depth + 1) : array(out, depth + 1);
    }
    if (c == '"') {
      out.kind = Node::Kind::string;
      return string(out.text);
    }
    if (c == 't' || c == 'f' || c == 'n') {
      if (literal("true") || literal("false")) {
        out.kind = Node::Kind::boolean;
        return {};
      }
      if (literal("null")) return {};
      return error("expected ident");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    return error("expected value");
  }

  Result<void> number(Node& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return error("invalid number");
    if (s_[digits] == '0' && pos_ - digits > 1) return error("invalid number");
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      size_t f = ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) return error("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t e = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == e) return error("invalid number");
    }
    out.kind = Node::Kind::other_number;
    if (integral && s_[start] != '-') {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, v);
      if (ec == std::errc() && p == s_.data() + pos_) {
        out.kind = Node::Kind::unsigned_int;
        out.number = v;
      }
    }
    return {};
  }

  Result<uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return error("unexpected end of hex escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return error("invalid escape");
    }
    return v;
  }

  Result<void> string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        if (!is_valid_utf8(out)) return error("invalid unicode code point");
        return {};
      }
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (++pos_ >= s_.size()) return error("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          char32_t cp = *hi;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return error("lone leading surrogate in hex escape");
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return error("invalid unicode code point");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  Result<void> array(Node& out, int depth) {
    out.kind = Node::Kind::array;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      Node item;
      if (auto r = value(item, depth); !r) return r;
      out.items.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return error("expected `,` or `]`");
    }
  }

  Result<void> object(Node& out, int depth) {
    out.kind = Node::Kind::object;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] != '"') return error("key must be a string");
      std::string key;
      if (auto r = string(key); !r) return r;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return error("expected `:`");
      ++pos_;
      Node item;
      if (auto r = value(item, depth); !r) return r;
      out.members.emplace_back(std::move(key), std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return error("expected `,` or `}`");
    }
  }
};

}  // namespace

struct Document::Impl {
  Node root;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document::~Document() = default;
const Node* Document::root() const { return &impl_->root; }

Result<Document> Document::parse(std::string_view text) {
  auto root = Parser(text).document();
  if (!root) return std::unexpected(root.error());
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(*root);
  return Document(std::move(impl));
}

const Node* member(const Node* object, std::string_view key) {
  if (!object || object->kind != Node::Kind::object) return nullptr;
  for (auto it = object->members.rbegin(); it != object->members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}
bool is_array(const Node* node) { return node && node->kind == Node::Kind::array; }
size_t array_size(const Node* node) { return is_array(node) ? node->items.size() : 0; }
const Node* array_at(const Node* node, size_t i) { return i < array_size(node) ? &node->items[i] : nullptr; }
std::optional<std::string> as_string(const Node* node) {
  if (node && node->kind == Node::Kind::string) return node->text;
  return std::nullopt;
}
std::optional<uint64_t> as_unsigned(const Node* node) {
  if (node && node->kind == Node::Kind::unsigned_int) return node->number;
  return std::nullopt;
}

}  // namespace qv::render::probe
