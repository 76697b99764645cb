// The JSON writer: pretty (two-space indent) for files, compact for the bridge.
#include <charconv>
#include <cmath>

#include "json/json.h"

namespace hm::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      case '\b':
        out += 'b';
        break;
      case '\f':
        out += 'f';
        break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

template <class T>
void write_integer(std::string& out, T v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest form that reads back as the same double; an integral value keeps
// a ".0" so it reads back as a float. JSON has no infinity or NaN: null.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
  // A point or an exponent already makes the reader produce a double. 3.0 comes out as "3" and
  // needs the suffix; 1e+30 does not, and adding it would break the number.
  for (const char* p = buf; p != r.ptr; ++p) {
    if (*p == '.' || *p == 'e') return;
  }
  out += ".0";
}

// Appends everything to one string owned by the caller. Pretty and compact output share the same
// walk and differ only in separator(), close() and the space after a colon.
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // `depth` is the level of this value, and its children are written one level deeper. Recursion
  // follows the nesting of the value, with no limit of its own.
  void value(const Value& v, int depth) {
    switch (v.type()) {
      case Type::Null:
        out_ += "null";
        break;
      case Type::Bool:
        out_ += v.as_bool() ? "true" : "false";
        break;
      case Type::Int:
        write_integer(out_, v.as_i64());
        break;
      case Type::UInt:
        write_integer(out_, v.as_u64());
        break;
      case Type::Float:
        write_double(out_, v.as_double());
        break;
      case Type::String:
        write_string(out_, v.as_string());
        break;
      case Type::Array:
        // Empty containers stay on one line in both modes, since separator() and close() would
        // otherwise put a line break between the brackets.
        if (v.items().empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        for (std::size_t i = 0; i < v.items().size(); ++i) {
          separator(i, depth + 1);
          value(v.items()[i], depth + 1);
        }
        close(depth, ']');
        break;
      case Type::Object:
        if (v.members().empty()) {
          out_ += "{}";
          break;
        }
        out_ += '{';
        for (std::size_t i = 0; i < v.members().size(); ++i) {
          const Member& m = v.members()[i];
          separator(i, depth + 1);
          write_string(out_, m.key);
          out_ += pretty_ ? ": " : ":";
          value(m.value, depth + 1);
        }
        close(depth, '}');
        break;
    }
  }

 private:
  std::string& out_;
  bool pretty_;

  void separator(std::size_t index, int depth) {
    // Called before each element, so the comma precedes all but the first and none trails. At
    // index 1 and depth 1, pretty output gets a comma, a line break and two spaces.
    if (index > 0) out_ += ',';
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
  }

  // Takes the container's own depth, which lines the bracket up with the line that opened it.
  void close(int depth, char bracket) {
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    out_ += bracket;
  }
};

}  // namespace

// The result has no line break at its end.
std::string write_pretty(const Value& v) {
  std::string out;
  Writer(out, true).value(v, 0);
  return out;
}

std::string write_compact(const Value& v) {
  std::string out;
  Writer(out, false).value(v, 0);
  return out;
}

void append_string(std::string& out, std::string_view s) { write_string(out, s); }

}  // namespace hm::json
