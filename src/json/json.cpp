// The in-memory JSON value: construction, builders and equality.
#include "json.h"

namespace hm::json {

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : type_(Type::Bool), b_(b) {}
// Goes through the 64-bit constructor, so the sign decides between Int and UInt.
Value::Value(int v) : Value(static_cast<std::int64_t>(v)) {}
Value::Value(unsigned v) : Value(static_cast<std::uint64_t>(v)) {}
Value::Value(std::uint64_t v) : type_(Type::UInt), u_(v) {}
Value::Value(double v) : type_(Type::Float), d_(v) {}
Value::Value(std::string s) : type_(Type::String), s_(std::move(s)) {}
Value::Value(std::string_view s) : Value(std::string(s)) {}
// Needed for string literals: without it, a pointer would convert to bool in preference to a
// string. The pointer must not be null.
Value::Value(const char* s) : Value(std::string(s)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Keeps one form for each integer: 5 is a UInt whether it was built from a signed value or parsed,
// and -5 is an Int. Equality and the typed readers rely on this.
Value::Value(std::int64_t v) {
  if (v < 0) {
    type_ = Type::Int;
    i_ = v;
  } else {
    type_ = Type::UInt;
    u_ = static_cast<std::uint64_t>(v);
  }
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.type_ = Type::Object;
  return v;
}

// A null value becomes an empty object (or array) on its first set (or push),
// so builders can start from a default-constructed Value.
Value& Value::set(std::string key, Value v) {
  if (type_ == Type::Null) type_ = Type::Object;
  // Appends without looking for the key, so setting it twice keeps both members and find() still
  // returns the first. The 0 stands in for a text position, which a built member does not have.
  members_.push_back(Member{std::move(key), std::move(v), 0});
  return *this;
}

Value& Value::push(Value v) {
  if (type_ == Type::Null) type_ = Type::Array;
  items_.push_back(std::move(v));
  return *this;
}

// The pointer leads into the member list, so adding a member can invalidate it. A missing key
// gives null.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Structural equality: positions in the source text do not count.
bool operator==(const Value& a, const Value& b) {
  // Numbers of different types never match, so the integer 1 differs from 1.0.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
      return a.as_i64() == b.as_i64();
    case Type::UInt:
      return a.as_u64() == b.as_u64();
    case Type::Float:
      // Plain floating-point comparison: NaN is unequal even to itself, and 0.0 equals -0.0.
      return a.as_double() == b.as_double();
    case Type::String:
      return a.as_string() == b.as_string();
    case Type::Array:
      return a.items() == b.items();
    case Type::Object: {
      const auto& am = a.members();
      const auto& bm = b.members();
      if (am.size() != bm.size()) return false;
      // Members are compared by place, so the same pairs in another order are not equal.
      for (std::size_t i = 0; i < am.size(); ++i) {
        if (am[i].key != bm[i].key || !(am[i].value == bm[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace hm::json
