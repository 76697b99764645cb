#pragma once
// Strict JSON: one reader and one writer for every JSON value the back end
// reads or writes. The reader keeps object members in document order (duplicates
// included, so record readers can reject them) and remembers where each value
// sits in its source text, so record errors can name a line and column.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::json {

enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

struct Member;

class Value {
 public:
  // Defined where Member is complete: a constructor may have to destroy the
  // members vector, which clang's library checks want a complete type for.
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(int v);
  Value(std::int64_t v);  // stored as UInt when not negative
  Value(unsigned v);
  Value(std::uint64_t v);
  Value(double v);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value array(std::vector<Value> items = {});
  static Value object();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_integer() const { return type_ == Type::Int || type_ == Type::UInt; }

  bool as_bool() const { return b_; }
  // Integers as either width (wrapping outside its range; use read_i64 and
  // read_u64 where the range matters).
  std::int64_t as_i64() const { return type_ == Type::UInt ? static_cast<std::int64_t>(u_) : i_; }
  std::uint64_t as_u64() const { return type_ == Type::Int ? static_cast<std::uint64_t>(i_) : u_; }
  double as_double() const { return d_; }
  const std::string& as_string() const { return s_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // Builders. set() appends, so keys are written in the order they were set.
  Value& set(std::string key, Value v);
  Value& push(Value v);
  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;

  // Byte offsets in the source text: `begin` of the value's first character,
  // `end` just past its last. Both 0 for values built in memory.
  std::size_t begin = 0;
  std::size_t end = 0;

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  std::size_t key_end = 0;  // offset just past the key's closing quote
};

bool operator==(const Value& a, const Value& b);

// Parses one value surrounded by nothing but JSON white space. Errors read
// "{message} at line {L} column {C}" (for example "trailing characters at line 1 column 3").
Result<Value> parse(std::string_view text);

// Like parse, but every element of an array that is the value of a top-level
// member named `key` goes to the sink as soon as it is read, with the
// member's index in the top-level object, instead of into the document (the
// array stays empty there). A reader of a long list can keep its own compact
// records without the whole document's values ever being in memory at once.
using ItemSink = std::function<void(std::size_t member_index, Value&& item)>;
Result<Value> parse_streaming(std::string_view text, std::string_view key, const ItemSink& sink);

// Two-space indent, `"key": value`, no final line break.
std::string write_pretty(const Value& v);
// One line, no spaces: for the bridge and the harness.
std::string write_compact(const Value& v);
// Appends `s` as a JSON string, quoted and escaped as both writers write it:
// for writers that stream a long document instead of building its values.
void append_string(std::string& out, std::string_view s);

// Where a byte of a text read as it arrived lies, kept for values whose
// bytes are gone: `line` counts from 1, `line_start` is the offset of that
// line's first byte.
struct LineMark {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
};

// A Source says where a value came from: parsed text (errors get " at line L
// column C") or a value with no text, such as command arguments (no position).
// Of a text read as it arrived only part may be left: `text` is then the
// whole text's bytes from `text_offset` on, the first of them on line `line`,
// which starts at offset `line_start`; `marks` place values outside it.
struct Source {
  std::string_view text;  // empty, with no marks: no positions
  std::size_t text_offset = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::span<const LineMark> marks = {};  // ascending offsets; consulted before `text`
};

// ---- Reading a text as it arrives -----------------------------------------
// The next piece of the text, valid until the next call; empty at its end.
using Pull = std::function<std::string_view()>;
// `window` places the item's values (it holds the text from the item's start on).
using WindowSink = std::function<void(const Source& window, std::size_t member_index, Value&& item)>;

struct StreamedDocument {
  Value value;                  // the streamed arrays left empty
  std::vector<LineMark> marks;  // the document's, its top-level keys' ends, its top-level values'
};

// parse_streaming for a text that arrives piece by piece, with the same
// values and the same errors, holding only the bytes from the start of the
// current element of a streamed array on (elsewhere, of the current top-level
// member). The document's top-level values are placed by source_of.
Result<StreamedDocument> parse_streaming(const Pull& pull, std::string_view key, const WindowSink& sink);
inline Source source_of(const StreamedDocument& doc) { return Source{{}, 0, 1, 0, doc.marks}; }

// ---- Record reading -------------------------------------------------------
// Scalar readers. Texts: "invalid type: {found}, expected {what}" and
// "invalid value: {found}, expected {what}", positioned like the reader's.
Result<std::string> read_string(const Source& src, const Value& v);
Result<bool> read_bool(const Source& src, const Value& v);
Result<std::uint16_t> read_u16(const Source& src, const Value& v);
Result<std::uint32_t> read_u32(const Source& src, const Value& v);
Result<std::int64_t> read_i64(const Source& src, const Value& v);
Result<std::uint64_t> read_u64(const Source& src, const Value& v);

// How a value is named in "invalid type" texts: "null", "boolean `true`",
// "integer `70000`", "floating point `1.5`", "string \"abc\"", "map", "sequence".
std::string describe(const Value& v);

// An error about `v` placed as the reader would place it (after a scalar,
// at the start of a map or sequence).
Error error_at(const Source& src, const Value& v, std::string message);

struct Field {
  std::string_view name;
  bool required = false;
  std::string_view alias = {};  // second accepted name; a field given under both is a duplicate
};

// Reads a record. `v` must be an object ("invalid type: {found}, expected
// struct {record_name}" otherwise). Members are visited in document order:
// known fields go to `on_field(index into fields, value)`, unknown keys are
// skipped, a field seen twice fails with "duplicate field `{name}`". Then
// every required field not seen fails with "missing field `{name}`", in table order.
Result<void> read_record(const Source& src, const Value& v, std::string_view record_name,
                         std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& on_field);

}  // namespace hm::json
