// Typed reading of parsed values: scalars and records, with the error texts
// and positions a strict typed deserializer gives.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/json.h"

namespace hm::json {
namespace {

// " at line L column C" for a byte offset: the column counts the bytes of
// that line before the offset. Nothing when the source cannot place it.
std::string position(const Source& src, std::size_t offset) {
  std::size_t line = src.line, line_start = src.line_start;
  // The binary search needs the marks in ascending offset order, which is how the streaming reader
  // records them. Only an exact match counts, and it still works when the bytes around it have
  // left the window.
  auto mark = std::lower_bound(src.marks.begin(), src.marks.end(), offset,
                               [](const LineMark& m, std::size_t o) { return m.offset < o; });
  if (mark != src.marks.end() && mark->offset == offset) {
    line = mark->line;
    line_start = mark->line_start;
  } else if (!src.text.empty() && offset >= src.text_offset) {
    // Clamped so the scan below stays inside the text. With text_offset 100 and a newline at 104,
    // offset 110 gives the next line, line_start 105 and column 5.
    offset = std::min(offset, src.text_offset + src.text.size());
    for (std::size_t k = src.text_offset; k < offset; ++k) {
      if (src.text[k - src.text_offset] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
  } else {
    return {};
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

Error placed(const Source& src, std::size_t offset, std::string message) {
  message += position(src, offset);
  return err(std::move(message));
}

// The shortest digits that read back as `d`, laid out in plain decimal with
// no exponent: 1e20 reads "100000000000000000000.0", 2^64 "18446744073709552000.0".
std::string describe_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[32];
  // Without a precision argument to_chars writes the shortest form that round-trips; the longest
  // such double takes 24 characters, so the buffer suffices.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars rejects a leading plus, which would leave the exponent at 0.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // `digits` is d.ddd scaled by 10^exponent: the point goes after digit exponent + 1.
  int point = exponent + 1;
  // The number is below 1: 1.5e-07 gives digits "15" and point -6, so six zeros go in between and
  // the text is 0.00000015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // No digit lies after the point: 1e+20 has one digit and point 21, so 20 zeros are added.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls among the digits: 1.2345e+03 has point 4 and reads 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// For a value of the wrong kind; invalid_value is for an integer that the target type cannot hold.
Error invalid_type(const Source& src, const Value& v, std::string_view expected) {
  return error_at(src, v, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_value(const Source& src, const Value& v, std::string_view expected) {
  return error_at(src, v, "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

template <class T>
Result<T> read_unsigned(const Source& src, const Value& v, std::string_view name) {
  // The reader makes an Int only from a negative number, so it is an integer out of range rather
  // than a wrong type. A float is refused as a type even when whole, such as 3.0.
  if (v.type() == Type::Int) return invalid_value(src, v, name);
  if (v.type() != Type::UInt) return invalid_type(src, v, name);
  // Checked before the cast, which would otherwise wrap: 70000 read as u16 would become 4464.
  if (v.as_u64() > std::numeric_limits<T>::max()) return invalid_value(src, v, name);
  return static_cast<T>(v.as_u64());
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int:
      return "integer `" + std::to_string(v.as_i64()) + "`";
    case Type::UInt:
      return "integer `" + std::to_string(v.as_u64()) + "`";
    case Type::Float:
      return "floating point `" + describe_double(v.as_double()) + "`";
    case Type::String:
      return "string \"" + v.as_string() + "\"";
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "null";
}

// A typed reader decides about a scalar once it has read all of it, but
// refuses a map or sequence on seeing its opening bracket.
Error error_at(const Source& src, const Value& v, std::string message) {
  // A scalar's end is just past its last byte, so the column is that of this byte counted from 1:
  // in {"a":true} it is 9. For {"a":[1]} the bracket's offset gives column 5, the byte before it.
  bool container = v.is_array() || v.is_object();
  return placed(src, container ? v.begin : v.end, std::move(message));
}

Result<std::string> read_string(const Source& src, const Value& v) {
  if (!v.is_string()) return invalid_type(src, v, "a string");
  return v.as_string();
}

Result<bool> read_bool(const Source& src, const Value& v) {
  if (!v.is_bool()) return invalid_type(src, v, "a boolean");
  return v.as_bool();
}

Result<std::uint16_t> read_u16(const Source& src, const Value& v) {
  return read_unsigned<std::uint16_t>(src, v, "u16");
}

Result<std::uint32_t> read_u32(const Source& src, const Value& v) {
  return read_unsigned<std::uint32_t>(src, v, "u32");
}

Result<std::uint64_t> read_u64(const Source& src, const Value& v) {
  return read_unsigned<std::uint64_t>(src, v, "u64");
}

Result<std::int64_t> read_i64(const Source& src, const Value& v) {
  // The reader stores non-negative integers as UInt, so both types must be accepted here; only the
  // UInt branch can exceed the range.
  if (v.type() == Type::Int) return v.as_i64();
  if (v.type() != Type::UInt) return invalid_type(src, v, "i64");
  if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid_value(src, v, "i64");
  }
  return static_cast<std::int64_t>(v.as_u64());
}

// Handles members in document order, passing on_field the index into `fields`, and stops at the
// first error. Fields already handed over stay handled when a later one fails, so a caller must
// not rely on partial results.
Result<void> read_record(const Source& src, const Value& v, std::string_view record_name,
                         std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& on_field) {
  if (!v.is_object()) return invalid_type(src, v, "struct " + std::string(record_name));
  std::vector<bool> seen(fields.size());
  for (const Member& m : v.members()) {
    std::size_t index = 0;
    // An empty alias means the field has none; without that test a member with an empty key would
    // match it.
    while (index < fields.size() && fields[index].name != m.key &&
           (fields[index].alias.empty() || fields[index].alias != m.key)) {
      ++index;
    }
    // Unknown members are skipped without an error, even when repeated.
    if (index == fields.size()) continue;
    // Name and alias share one index, so giving both is a duplicate too, reported under the name.
    if (seen[index]) {
      return placed(src, m.key_end, "duplicate field `" + std::string(fields[index].name) + "`");
    }
    seen[index] = true;
    if (auto r = on_field(index, m.value); !r.ok()) return r;
  }
  // Runs after all members, so an error in a present field wins over a missing one. A member whose
  // value is null still counts as seen; judging it is left to on_field.
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (fields[index].required && !seen[index]) {
      return placed(src, v.end, "missing field `" + std::string(fields[index].name) + "`");
    }
  }
  return {};
}

}  // namespace hm::json
