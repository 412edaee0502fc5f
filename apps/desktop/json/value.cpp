/*
 * Implements the sorted object and the out-of-line parts of Value. Object keeps members_ sorted by
 * key with no repeats. from_members sets that up once, and find, set and erase all binary-search
 * with key_less so that each keeps the order for the next call.
 */
#include "apps/desktop/json/value.h"

#include <algorithm>
#include <cassert>

namespace qv::json {

namespace {
// Heterogeneous comparison for lower_bound, so a string_view key is searched without building a
// std::string.
bool key_less(const Member& m, std::string_view key) { return std::string_view(m.key) < key; }
}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_members(std::vector<Member>(members))) {}

Object Object::from_members(std::vector<Member> members) {
  Object object;
  // Stable: equal keys keep their text order, so the last of a repeated key can win.
  if (!std::is_sorted(members.begin(), members.end(),
                      [](const Member& a, const Member& b) { return a.key < b.key; })) {
    // Example: b:1, a:2, b:3 sorts to a:2, b:1, b:3, and the loop below merges that to a:2, b:3.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
  }
  object.members_.reserve(members.size());
  for (Member& m : members) {
    // Sorted input puts repeated keys side by side, so comparing with the last kept member is
    // enough to merge them.
    if (!object.members_.empty() && object.members_.back().key == m.key) {
      object.members_.back().value = std::move(m.value);
    } else {
      object.members_.push_back(std::move(m));
    }
  }
  return object;
}

const Member& Object::operator[](size_t index) const { return members_[index]; }

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return nullptr;
  return &it->value;
}

Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  // Inserting at the lower_bound position keeps the keys ascending without a later sort.
  it = members_.insert(it, Member{std::move(key), std::move(value)});
  return it->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

// Both sides are sorted with unique keys, so the same contents compare equal whatever order they
// were built in.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

double Value::number_as_float() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      // Integers above 2^53 may round to the nearest double.
      return static_cast<double>(as_unsigned());
    case Kind::negative_integer:
      return static_cast<double>(as_negative());
    case Kind::floating:
      return as_float();
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace qv::json
