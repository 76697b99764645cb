// The strict JSON reader. Errors name the byte that made the text invalid
// ("{message} at line L column C"), or the end of the text when it stopped early.
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/utf8.h"
#include "json/json.h"

namespace hm::json {
namespace {

// Nesting of 128 arrays or objects is refused, so hostile input cannot
// exhaust the stack.
constexpr int kDepthLimit = 128;

constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";

// Bytes a string can hold without further thought: printable ASCII other
// than the quote and the backslash.
struct PlainTable {
  // Bytes from 0x80 up stay false, so string() stops at them and checks them as UTF-8.
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

// Returns -1 for anything that is not a hex digit, since 0 is a valid result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive descent parser around one cursor, `i_`. A parsing method returns false at the first
// failure, after at() or eof() has put the text into `error_`; callers only pass that false up
// until run() returns the error. The input is not copied, so the text, the key and the sink must
// outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text, std::string_view stream_key = {}, const ItemSink* sink = nullptr)
      : s_(text.data()), n_(text.size()), stream_key_(stream_key), sink_(sink) {}

  Result<Value> run() {
    Value v;
    if (value(v)) {
      skip_ws();
      // Only whitespace may follow the value. Anything else sets the error and falls through to
      // the failure return.
      if (i_ >= n_) return v;
      at("trailing characters", i_);
    }
    return err(std::move(error_));
  }

 private:
  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  // Arrays and objects open at the cursor. A failed parse leaves it raised, which is harmless
  // because nothing is read after a failure.
  int depth_ = 0;
  std::string error_;
  std::string_view stream_key_;
  const ItemSink* sink_ = nullptr;

  // An error caused by the byte at `offset`: its line, and its column counted from 1.
  bool at(const char* message, std::size_t offset) { return fail(message, offset, offset + 1); }
  // An error where the text ended too early: the column is the last line's length.
  bool eof(const char* message) { return fail(message, n_, n_); }

  bool fail(const char* message, std::size_t line_of, std::size_t column_end) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < line_of; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    error_ = message;
    error_ += " at line " + std::to_string(line) + " column " + std::to_string(column_end - line_start);
    return false;
  }

  void skip_ws() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++i_;
    }
  }

  bool value(Value& out) {
    skip_ws();
    if (i_ >= n_) return eof("EOF while parsing a value");
    std::size_t start = i_;
    switch (s_[i_]) {
      case 'n':
        if (!ident("null")) return false;
        // `out` is left as it came, so callers must pass a freshly constructed value; a reused one
        // would keep its old content.
        break;
      case 't':
        if (!ident("true")) return false;
        out = Value(true);
        break;
      case 'f':
        if (!ident("false")) return false;
        out = Value(false);
        break;
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Value(std::move(text));
        break;
      }
      case '[':
        // Containers record their own begin and end, so both cases return directly.
        return array(out);
      case '{':
        return object(out);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!number(out)) return false;
        break;
      default:
        return at("expected value", i_);
    }
    // Byte offsets into the text: `begin` is the first byte of the value, `end` the one just past
    // it. The typed readers turn them into error positions.
    out.begin = start;
    out.end = i_;
    return true;
  }

  // The caller has already matched the first letter, so the comparison starts at the second. What
  // follows the word is not looked at: in "nullx" the word passes and the caller then refuses the
  // x.
  bool ident(const char* word) {
    for (++i_, ++word; *word; ++i_, ++word) {
      if (i_ >= n_) return eof("EOF while parsing a value");
      if (s_[i_] != *word) return at("expected ident", i_);
    }
    return true;
  }

  bool enter() {
    // The count goes up before the test, so 127 nested containers pass and the 128th is refused.
    // The cursor still stands on the bracket, which is the byte the error names.
    if (++depth_ >= kDepthLimit) return at("recursion limit exceeded", i_);
    return true;
  }

  // `stream_member`: this array is the value of that top-level member, and
  // its elements go to the sink instead of into `out`.
  bool array(Value& out, std::optional<std::size_t> stream_member = std::nullopt) {
    if (!enter()) return false;
    std::size_t start = i_++;
    out = Value::array();
    auto& items = out.items();
    for (bool first = true;; first = false) {
      skip_ws();
      if (i_ >= n_) return eof("EOF while parsing a list");
      char c = s_[i_];
      if (c == ']') break;
      // Before the first element no comma is expected, so "[,1]" goes on to value() and fails
      // there with "expected value". After a comma the closing bracket is tested separately to
      // give "[1,]" its own message.
      if (!first) {
        if (c != ',') return at("expected `,` or `]`", i_);
        ++i_;
        skip_ws();
        if (i_ >= n_) return eof("EOF while parsing a value");
        if (s_[i_] == ']') return at("trailing comma", i_);
      }
      // Each element reaches the sink as soon as it is complete, so the sink may already hold
      // elements when a later error fails the whole parse. `out` stays an empty array.
      if (stream_member) {
        Value item;
        if (!value(item)) return false;
        (*sink_)(*stream_member, std::move(item));
        continue;
      }
      // The element is parsed in place. The vector does not grow again until value() returns, so
      // the reference stays valid throughout the nested call.
      items.emplace_back();
      if (!value(items.back())) return false;
    }
    ++i_;
    --depth_;
    out.begin = start;
    out.end = i_;
    return true;
  }

  bool object(Value& out) {
    if (!enter()) return false;
    std::size_t start = i_++;
    out = Value::object();
    auto& members = out.members();
    for (bool first = true;; first = false) {
      skip_ws();
      if (i_ >= n_) return eof("EOF while parsing an object");
      char c = s_[i_];
      if (c == '}') break;
      if (!first) {
        if (c != ',') return at("expected `,` or `}`", i_);
        ++i_;
        skip_ws();
        if (i_ >= n_) return eof("EOF while parsing a value");
        c = s_[i_];
        if (c == '}') return at("trailing comma", i_);
      }
      if (c != '"') return at("key must be a string", i_);
      // Members keep their text order and repeated keys are all kept; refusing duplicates is left
      // to read_record().
      Member& m = members.emplace_back();
      if (!string(m.key)) return false;
      // Just past the key's closing quote, where a duplicate field is reported.
      m.key_end = i_;
      skip_ws();
      if (i_ >= n_) return eof("EOF while parsing an object");
      if (s_[i_] != ':') return at("expected `:`", i_);
      ++i_;
      // enter() has already counted this object, so depth 1 means the outermost one; an equal key
      // deeper down is read normally. A value that is not an array also takes the normal path. The
      // index passed on is that of the member just added.
      if (sink_ && depth_ == 1 && m.key == stream_key_) {
        skip_ws();
        if (i_ < n_ && s_[i_] == '[') {
          if (!array(m.value, members.size() - 1)) return false;
          continue;
        }
      }
      if (!value(m.value)) return false;
    }
    ++i_;
    --depth_;
    out.begin = start;
    out.end = i_;
    return true;
  }

  // Reads from the opening quote to just past the closing one.
  bool string(std::string& out) {
    // `run` marks the first byte not yet copied. Ordinary characters are only stepped over, and
    // the stretch is copied in one piece at an escape or at the closing quote. For ab\tcd, "ab" is
    // copied, escape() adds the tab, and `run` restarts at the c.
    std::size_t run = ++i_;
    for (;;) {
      while (i_ < n_ && kPlain.plain[static_cast<unsigned char>(s_[i_])]) ++i_;
      if (i_ >= n_) return eof("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_ + run, i_ - run);
        ++i_;
        return true;
      }
      if (c < 0x20) return at(kControlCharacter, i_);
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      out.append(s_ + run, i_ - run);
      if (!escape(out)) return false;
      run = i_;
    }
  }

  // Checks one multi-byte UTF-8 sequence (no overlong forms, no surrogates,
  // nothing above U+10FFFF) and steps past it.
  bool utf8_sequence() {
    auto lead = static_cast<unsigned char>(s_[i_]);
    std::size_t length;
    // These bounds apply to the second byte, where a narrower range is what rules out bad code
    // points. ED A0 80 would encode the surrogate U+D800, but after ED the upper bound is 9F, so
    // A0 is refused.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong forms,
      // and by F5 and above.
      return at("invalid unicode code point", i_);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i_ + k >= n_) return eof("EOF while parsing a string");
      auto b = static_cast<unsigned char>(s_[i_ + k]);
      if (b < low || b > high) return at("invalid unicode code point", i_ + k);
      // From the third byte on, the full continuation range applies.
      low = 0x80;
      high = 0xBF;
    }
    i_ += length;
    return true;
  }

  // At a backslash: decodes one escape and steps past it.
  bool escape(std::string& out) {
    ++i_;
    if (i_ >= n_) return eof("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return unicode_escape(out);
      default:
        // The cursor is already past the escape letter, so the error steps back to it.
        return at("invalid escape", i_ - 1);
    }
  }

  // Reads exactly four hex digits and leaves the cursor after the last: 00e9 gives 0xE9. The
  // surrogate errors that use `i_ - 1` therefore point at the fourth digit.
  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (i_ >= n_) return eof("EOF while parsing a string");
      int d = hex_digit(s_[i_]);
      if (d < 0) return at("invalid escape", i_);
      unit = unit * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  bool unicode_escape(std::string& out) {
    std::uint32_t unit;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return at(kLoneSurrogate, i_ - 1);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A leading surrogate is meaningless alone, so the next two bytes must open a second escape.
      for (char expected : {'\\', 'u'}) {
        if (i_ >= n_) return eof("EOF while parsing a string");
        if (s_[i_] != expected) return at(kLoneSurrogate, i_);
        ++i_;
      }
      std::uint32_t trail;
      if (!hex4(trail)) return false;
      if (trail < 0xDC00 || trail > 0xDFFF) return at(kLoneSurrogate, i_ - 1);
      // Each half carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    }
    utf8::append(out, static_cast<char32_t>(unit));
    return true;
  }

  // Steps over a run of digits; false when there was none (the error is set).
  bool digits() {
    if (i_ >= n_) return eof("EOF while parsing a value");
    if (s_[i_] < '0' || s_[i_] > '9') return at("invalid number", i_);
    while (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return true;
  }

  // Integers that fit stay exact (UInt, or Int when negative); anything
  // else, -0 included, becomes a double.
  bool number(Value& out) {
    std::size_t start = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    std::size_t int_start = i_;
    if (i_ < n_ && s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone: "0" and "0.5" pass, while "01" is refused at the 1.
      if (i_ < n_ && s_[i_] >= '0' && s_[i_] <= '9') return at("invalid number", i_);
    } else if (!digits()) {
      return false;
    }
    std::size_t int_end = i_;
    bool integral = true;
    if (i_ < n_ && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(s_ + int_start, s_ + int_end, magnitude);
      // Fails only for integers above 2^64 - 1, which then fall through to the double conversion.
      if (ec == std::errc()) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        // The negative side reaches one further than the positive, so 2^63 itself is allowed. Zero
        // is excluded because an integer could not keep the sign of -0.
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          // Subtracting in unsigned arithmetic wraps instead of overflowing: 5 becomes 2^64 - 5,
          // which converts to -5. Negating a signed value would overflow for 2^63.
          out = Value(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    out = Value(to_double(start, int_start, int_end));
    return true;
  }

  // `int_start` and `int_end` enclose the digits before any point or exponent; the number itself
  // ends at the cursor.
  double to_double(std::size_t start, std::size_t int_start, std::size_t int_end) const {
    double d = 0;
    auto [end, ec] = std::from_chars(s_ + start, s_ + i_, d);
    if (ec != std::errc::result_out_of_range) return d;
    // Beyond the double range: infinity when the magnitude is huge, zero when
    // it is tiny. Which one follows from the leading digit's decimal exponent.
    long long exponent = 0;
    std::size_t k = int_start;
    while (k < int_end && s_[k] == '0') ++k;
    // With a nonzero integer part, the exponent is the digits after the leading one: 123 gives 2.
    // Otherwise the zeros after the point are counted: in 0.001, k - int_end is 3, giving -3.
    if (k < int_end) {
      exponent = static_cast<long long>(int_end - k) - 1;
    } else if (int_end < i_ && s_[int_end] == '.') {
      k = int_end + 1;
      while (k < i_ && s_[k] == '0') ++k;
      exponent = -static_cast<long long>(k - int_end);
    }
    while (k < i_ && s_[k] != 'e' && s_[k] != 'E') ++k;
    if (k < i_) {
      bool minus = s_[++k] == '-';
      if (s_[k] == '-' || s_[k] == '+') ++k;
      long long e = 0;
      // Stops adding digits once e reaches a billion, so a very long exponent cannot overflow.
      // 1e400 ends with exponent 400 and becomes infinity; 0.001e-400 ends with -403 and becomes
      // zero.
      for (; k < i_ && e < 1'000'000'000; ++k) e = e * 10 + (s_[k] - '0');
      exponent += minus ? -e : e;
    }
    double magnitude = exponent < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return s_[start] == '-' ? -magnitude : magnitude;
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Reader(text).run(); }

// The sink is called before this returns and never afterwards, so a pointer to it is enough.
Result<Value> parse_streaming(std::string_view text, std::string_view key, const ItemSink& sink) {
  return Reader(text, key, &sink).run();
}

}  // namespace hm::json
