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

// Reads one value from a whole text (Streamed false) or from a text pulled
// piece by piece (Streamed true). Offsets (`i_`, values' begin and end) count
// from the start of the whole text either way; a streamed read holds its bytes
// from `base_` on in `window_`, and drops those before `keep_` when it needs room.
template <bool Streamed>
class Reader {
 public:
  explicit Reader(std::string_view text, std::string_view stream_key = {},
                  const ItemSink* sink = nullptr) requires(!Streamed)
      : s_(text.data()), n_(text.size()), stream_key_(stream_key), sink_(sink) {}

  Reader(const Pull& pull, std::string_view stream_key, const WindowSink& sink,
         std::vector<LineMark>& marks) requires Streamed : stream_key_(stream_key),
                                                           pull_(&pull),
                                                           window_sink_(&sink),
                                                           marks_(&marks) {}

  Result<Value> run() {
    Value v;
    skip_ws();
    mark(i_);
    if (value(v)) {
      mark(v.end);
      skip_ws();
      if (!avail()) return v;
      at("trailing characters", i_);
    }
    return err(std::move(error_));
  }

 private:
  const char* s_ = nullptr;  // the byte at offset base_
  std::size_t n_ = 0;        // the end of the bytes read so far
  std::size_t i_ = 0;
  // Arrays and objects open at the cursor. A failed parse leaves it raised, which is harmless
  // because nothing is read after a failure.
  int depth_ = 0;
  std::string error_;
  std::string_view stream_key_;
  const ItemSink* sink_ = nullptr;

  // Streamed only.
  const Pull* pull_ = nullptr;
  const WindowSink* window_sink_ = nullptr;
  std::vector<LineMark>* marks_ = nullptr;
  std::string window_;
  std::size_t base_ = 0;  // the offset of window_[0]
  std::size_t keep_ = 0;  // bytes from here on stay in the window
  bool ended_ = false;
  LineMark base_line_;  // where base_ lies
  LineMark cursor_;     // where the latest mark lies, at or after base_

  char ch(std::size_t k) const {
    if constexpr (Streamed) return s_[k - base_];
    return s_[k];
  }
  const char* ptr(std::size_t k) const {
    if constexpr (Streamed) return s_ + (k - base_);
    return s_ + k;
  }
  bool streaming() const {
    if constexpr (Streamed) return true;
    return sink_ != nullptr;
  }

  // True when the byte at `i_` is there, pulling more of the text if need be.
  bool avail() { return i_ < n_ || refill(); }
  // The same for the byte at `k`.
  bool have(std::size_t k) {
    while (k >= n_) {
      if (!refill()) return false;
    }
    return true;
  }

  bool refill() {
    if constexpr (Streamed) {
      if (ended_) return false;
      std::string_view piece = (*pull_)();
      if (piece.empty()) {
        ended_ = true;
        return false;
      }
      // Dropping the front only once it is half the window keeps the moves
      // linear in the text's length.
      const std::size_t drop = keep_ - base_;
      if (drop > 0 && drop >= window_.size() / 2) {
        base_line_ = advance(base_line_, keep_);
        if (cursor_.offset < keep_) cursor_ = base_line_;
        window_.erase(0, drop);
        base_ = keep_;
      }
      window_.append(piece);
      s_ = window_.data();
      n_ = base_ + window_.size();
      return true;
    }
    return false;
  }

  // `from` moved on to `offset` (at or after it, within the window).
  LineMark advance(LineMark from, std::size_t offset) const {
    for (std::size_t k = from.offset; k < offset; ++k) {
      if (ch(k) == '\n') {
        ++from.line;
        from.line_start = k + 1;
      }
    }
    from.offset = offset;
    return from;
  }

  // Where `offset` lies: counted from the latest mark when it is no further
  // back, else from the window's start.
  LineMark locate(std::size_t offset) {
    if constexpr (Streamed) {
      if (offset >= cursor_.offset) return cursor_ = advance(cursor_, offset);
      return advance(base_line_, offset);
    }
    return advance(LineMark{}, offset);
  }

  // Marks the place of a top-level value (or key end), whose bytes may be gone
  // by the time a record reader asks.
  void mark(std::size_t offset) {
    if constexpr (Streamed) marks_->push_back(locate(offset));
  }

  // A top-level member or an element of a streamed array starts at `i_`:
  // nothing before it is needed any more.
  void keep_from_here() {
    if constexpr (Streamed) keep_ = i_;
  }

  // An error caused by the byte at `offset`: its line, and its column counted from 1.
  bool at(const char* message, std::size_t offset) { return fail(message, offset, offset + 1); }
  // An error where the text ended too early: the column is the last line's length.
  bool eof(const char* message) { return fail(message, n_, n_); }

  bool fail(const char* message, std::size_t line_of, std::size_t column_end) {
    const LineMark where = locate(line_of);
    error_ = message;
    error_ +=
        " at line " + std::to_string(where.line) + " column " + std::to_string(column_end - where.line_start);
    return false;
  }

  void skip_ws() {
    while (avail()) {
      char c = ch(i_);
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++i_;
    }
  }

  bool value(Value& out) {
    skip_ws();
    if (!avail()) return eof("EOF while parsing a value");
    std::size_t start = i_;
    switch (ch(i_)) {
      case 'n':
        if (!ident("null")) return false;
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
    out.begin = start;
    out.end = i_;
    return true;
  }

  bool ident(const char* word) {
    for (++i_, ++word; *word; ++i_, ++word) {
      if (!avail()) return eof("EOF while parsing a value");
      if (ch(i_) != *word) return at("expected ident", i_);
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
      if (!avail()) return eof("EOF while parsing a list");
      char c = ch(i_);
      if (c == ']') break;
      if (!first) {
        if (c != ',') return at("expected `,` or `]`", i_);
        ++i_;
        skip_ws();
        if (!avail()) return eof("EOF while parsing a value");
        if (ch(i_) == ']') return at("trailing comma", i_);
      }
      if (stream_member) {
        keep_from_here();
        Value item;
        if (!value(item)) return false;
        if constexpr (Streamed) {
          const Source window{std::string_view(s_, n_ - base_), base_, base_line_.line,
                              base_line_.line_start};
          (*window_sink_)(window, *stream_member, std::move(item));
        } else {
          (*sink_)(*stream_member, std::move(item));
        }
        continue;
      }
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
    const bool top = depth_ == 1;
    for (bool first = true;; first = false) {
      skip_ws();
      if (!avail()) return eof("EOF while parsing an object");
      char c = ch(i_);
      if (c == '}') break;
      if (!first) {
        if (c != ',') return at("expected `,` or `}`", i_);
        ++i_;
        skip_ws();
        if (!avail()) return eof("EOF while parsing a value");
        c = ch(i_);
        if (c == '}') return at("trailing comma", i_);
      }
      if (c != '"') return at("key must be a string", i_);
      if (top) keep_from_here();
      Member& m = members.emplace_back();
      if (!string(m.key)) return false;
      m.key_end = i_;
      if (top) mark(i_);
      skip_ws();
      if (!avail()) return eof("EOF while parsing an object");
      if (ch(i_) != ':') return at("expected `:`", i_);
      ++i_;
      if (top) {
        skip_ws();
        if (avail()) mark(i_);
      }
      if (top && streaming() && m.key == stream_key_) {
        skip_ws();
        if (avail() && ch(i_) == '[') {
          // An array is placed by its start: its end needs no mark.
          if (!array(m.value, members.size() - 1)) return false;
          continue;
        }
      }
      if (!value(m.value)) return false;
      if (top) mark(m.value.end);
    }
    ++i_;
    --depth_;
    out.begin = start;
    out.end = i_;
    return true;
  }

  // Reads from the opening quote to just past the closing one.
  bool string(std::string& out) {
    std::size_t run = ++i_;
    for (;;) {
      while (i_ < n_ && kPlain.plain[static_cast<unsigned char>(ch(i_))]) ++i_;
      if (!avail()) return eof("EOF while parsing a string");
      // The run went on into the piece just pulled.
      if (kPlain.plain[static_cast<unsigned char>(ch(i_))]) continue;
      auto c = static_cast<unsigned char>(ch(i_));
      if (c == '"') {
        out.append(ptr(run), i_ - run);
        ++i_;
        return true;
      }
      if (c < 0x20) return at(kControlCharacter, i_);
      if (c >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      out.append(ptr(run), i_ - run);
      if (!escape(out)) return false;
      run = i_;
    }
  }

  // Checks one multi-byte UTF-8 sequence (no overlong forms, no surrogates,
  // nothing above U+10FFFF) and steps past it.
  bool utf8_sequence() {
    auto lead = static_cast<unsigned char>(ch(i_));
    std::size_t length;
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
      return at("invalid unicode code point", i_);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (!have(i_ + k)) return eof("EOF while parsing a string");
      auto b = static_cast<unsigned char>(ch(i_ + k));
      if (b < low || b > high) return at("invalid unicode code point", i_ + k);
      low = 0x80;
      high = 0xBF;
    }
    i_ += length;
    return true;
  }

  // At a backslash: decodes one escape and steps past it.
  bool escape(std::string& out) {
    ++i_;
    if (!avail()) return eof("EOF while parsing a string");
    char c = ch(i_++);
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
        return at("invalid escape", i_ - 1);
    }
  }

  bool hex4(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (!avail()) return eof("EOF while parsing a string");
      int d = hex_digit(ch(i_));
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
      for (char expected : {'\\', 'u'}) {
        if (!avail()) return eof("EOF while parsing a string");
        if (ch(i_) != expected) return at(kLoneSurrogate, i_);
        ++i_;
      }
      std::uint32_t trail;
      if (!hex4(trail)) return false;
      if (trail < 0xDC00 || trail > 0xDFFF) return at(kLoneSurrogate, i_ - 1);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    }
    utf8::append(out, static_cast<char32_t>(unit));
    return true;
  }

  // Steps over a run of digits; false when there was none (the error is set).
  bool digits() {
    if (!avail()) return eof("EOF while parsing a value");
    if (ch(i_) < '0' || ch(i_) > '9') return at("invalid number", i_);
    while (avail() && ch(i_) >= '0' && ch(i_) <= '9') ++i_;
    return true;
  }

  // Integers that fit stay exact (UInt, or Int when negative); anything
  // else, -0 included, becomes a double.
  bool number(Value& out) {
    std::size_t start = i_;
    bool negative = ch(i_) == '-';
    if (negative) ++i_;
    std::size_t int_start = i_;
    if (avail() && ch(i_) == '0') {
      ++i_;
      if (avail() && ch(i_) >= '0' && ch(i_) <= '9') return at("invalid number", i_);
    } else if (!digits()) {
      return false;
    }
    std::size_t int_end = i_;
    bool integral = true;
    if (avail() && ch(i_) == '.') {
      integral = false;
      ++i_;
      if (!digits()) return false;
    }
    if (avail() && (ch(i_) == 'e' || ch(i_) == 'E')) {
      integral = false;
      ++i_;
      if (avail() && (ch(i_) == '+' || ch(i_) == '-')) ++i_;
      if (!digits()) return false;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(ptr(int_start), ptr(int_end), magnitude);
      if (ec == std::errc()) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out = Value(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    out = Value(to_double(start, int_start, int_end));
    return true;
  }

  double to_double(std::size_t start, std::size_t int_start, std::size_t int_end) const {
    double d = 0;
    auto [end, ec] = std::from_chars(ptr(start), ptr(i_), d);
    if (ec != std::errc::result_out_of_range) return d;
    // Beyond the double range: infinity when the magnitude is huge, zero when
    // it is tiny. Which one follows from the leading digit's decimal exponent.
    long long exponent = 0;
    std::size_t k = int_start;
    while (k < int_end && ch(k) == '0') ++k;
    if (k < int_end) {
      exponent = static_cast<long long>(int_end - k) - 1;
    } else if (int_end < i_ && ch(int_end) == '.') {
      k = int_end + 1;
      while (k < i_ && ch(k) == '0') ++k;
      exponent = -static_cast<long long>(k - int_end);
    }
    while (k < i_ && ch(k) != 'e' && ch(k) != 'E') ++k;
    if (k < i_) {
      bool minus = ch(++k) == '-';
      if (ch(k) == '-' || ch(k) == '+') ++k;
      long long e = 0;
      for (; k < i_ && e < 1'000'000'000; ++k) e = e * 10 + (ch(k) - '0');
      exponent += minus ? -e : e;
    }
    double magnitude = exponent < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return ch(start) == '-' ? -magnitude : magnitude;
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Reader<false>(text).run(); }

Result<Value> parse_streaming(std::string_view text, std::string_view key, const ItemSink& sink) {
  return Reader<false>(text, key, &sink).run();
}

Result<StreamedDocument> parse_streaming(const Pull& pull, std::string_view key, const WindowSink& sink) {
  StreamedDocument doc;
  auto v = Reader<true>(pull, key, sink, doc.marks).run();
  if (!v) return v.take_error();
  doc.value = std::move(*v);
  return doc;
}

}  // namespace hm::json
