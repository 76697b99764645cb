/*
 * Pins down the JSON reader, writer and record readers by comparing exact output and exact error
 * text, so a changed word or column fails a case. Most tests walk a table of inputs and expected
 * strings through small helpers that turn a result, good or bad, into one string. A seeded
 * generator adds random documents that must survive writing and parsing. The record tests parse a
 * text first and then read the value twice, with and without the source text, because error
 * positions are worked out from that text and the offsets stored in each value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"

namespace hm::json {
namespace {

// A text that parses against expectation comes back as "parsed: " plus its value, so the failed
// comparison shows what the reader accepted.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? "parsed: " + write_compact(*r) : r.error();
}

// The counterpart of error_of for texts that should parse: the compact form makes member order and
// duplicates visible in one string.
std::string reparsed(std::string_view text) {
  auto r = parse(text);
  return r ? write_compact(*r) : "error: " + r.error();
}

// ---- Writer ---------------------------------------------------------------

TEST(JsonWriter, WritesScalarsAndEscapesStrings) {
  // Whole floats keep ".0" and negative zero keeps its sign, so they read back as floats. Infinity
  // and NaN have no JSON form and become null. Control characters below 0x20 are escaped, while
  // 0x7f, the slash and non-ASCII text go out as they are. The string that starts with a zero byte
  // needs its explicit length of 4, or it would end at once.
  struct Case {
    Value value;
    std::string expected;
  } cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(-1), "-1"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::uint32_t{4000000000}), "4000000000"},
      {Value(1.5), "1.5"},
      {Value(2.0), "2.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(1e20), "1e+20"},
      {Value(-1.25e-7), "-1.25e-07"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::nan("")), "null"},
      {Value(""), R"("")"},
      {Value("a\"b\\c"), R"("a\"b\\c")"},
      {Value("D:\\Games/Harrowmere"), R"("D:\\Games/Harrowmere")"},
      {Value("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
      {Value(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
      {Value("héllo 😀 \u2028"), "\"héllo 😀 \u2028\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(c.value), c.expected);
    // Scalars have no layout, so both writers must agree on them.
    EXPECT_EQ(write_pretty(c.value), c.expected);
  }
}

TEST(JsonWriter, PrettyAndCompactLayout) {
  EXPECT_EQ(write_pretty(Value::object().set("gameInstallPath", "D:\\Games\\Harrowmere")),
            "{\n  \"gameInstallPath\": \"D:\\\\Games\\\\Harrowmere\"\n}");

  // The second "zeta" is added after the first instead of replacing it: set appends, and the
  // expected texts below hold both members in the order they were set.
  Value doc = Value::object()
                  .set("zeta", 1)
                  .set("alpha", Value::array({Value(1), Value::array(), Value::object(),
                                              Value::object().set("k", Value::array({Value("v")}))}))
                  .set("zeta", Value())
                  .set("empty", Value::object());
  // Each level indents by two spaces, empty containers stay on one line as [] and {}, and no
  // newline follows the last brace.
  EXPECT_EQ(write_pretty(doc),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"k\": [\n"
            "        \"v\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"zeta\": null,\n"
            "  \"empty\": {}\n"
            "}");
  EXPECT_EQ(write_compact(doc), R"({"zeta":1,"alpha":[1,[],{},{"k":["v"]}],"zeta":null,"empty":{}})");
}

// ---- Round trips ----------------------------------------------------------

class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : rng_(seed) {}

  // Builds one random value, calling itself for the children of arrays and objects. The result
  // must be something the writer can express without loss, since the round trip test demands
  // equality.
  Value value(int depth) {
    // Cases 6 and 7 are the containers. From depth 4 on the draw is from 0 to 5, which leaves
    // scalars alone and so ends the recursion; nesting stays at four containers, far below the
    // reader's limit.
    switch (pick(depth < 4 ? 8 : 6)) {
      case 0:
        return Value();
      case 1:
        return Value(pick(2) == 0);
      case 2:
        // Setting the top bit makes the number negative, the range that the reader classifies as
        // Type::Int; non-negative integers are left to the next case.
        return Value(static_cast<std::int64_t>(rng_()) | std::numeric_limits<std::int64_t>::min());
      case 3:
        // The shift by 0 to 63 bits spreads the values over all magnitudes. Without it, small
        // numbers would hardly ever turn up.
        return Value(static_cast<std::uint64_t>(rng_()) >> pick(64));
      case 4: {
        double d;
        do {
          // Random bit patterns reach subnormals, huge exponents and both zeros, which a uniform
          // range would miss. Infinities and NaN are drawn again because the writer turns them
          // into null, which would not read back equal.
          std::uint64_t bits = rng_();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return Value(d);
      }
      case 5:
        return Value(text());
      case 6: {
        Value a = Value::array();
        for (int n = pick(5); n > 0; --n) a.push(value(depth + 1));
        return a;
      }
      default: {
        Value o = Value::object();
        // Random keys may be empty or repeat within an object. That is wanted, as set keeps
        // duplicates and the reader must return them in the same order.
        for (int n = pick(5); n > 0; --n) o.set(text(), value(depth + 1));
        return o;
      }
    }
  }

 private:
  std::mt19937_64 rng_;

  // Answers 0 to n - 1, so n must be above zero. The slight bias of the remainder does not matter
  // for test data.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Any scalar value, weighted towards the characters that need escapes.
  std::string text() {
    std::string s;
    // Draws 0 to 11 characters, so empty strings and empty keys occur too. Each code point is
    // chosen first and then encoded as UTF-8 by hand, independently of the library under test.
    for (int n = pick(12); n > 0; --n) {
      std::uint32_t cp;
      switch (pick(4)) {
        case 0:
          cp = static_cast<std::uint32_t>(pick(0x80));
          break;
        case 1:
          // The view holds exactly five characters, matching pick(5); adding one here means
          // raising that number as well.
          cp = std::string_view("\"\\/\n\x01")[static_cast<std::size_t>(pick(5))];
          break;
        case 2:
          // Covers 0x80 to 0xD7FF. The surrogates 0xD800 to 0xDFFF are left out here and in the
          // next branch, because the reader rejects them when encoded in UTF-8.
          cp = 0x80 + static_cast<std::uint32_t>(pick(0xD800 - 0x80));
          break;
        default:
          // Covers 0xE000 up to 0x10FFFF, the last Unicode code point.
          cp = 0xE000 + static_cast<std::uint32_t>(pick(0x110000 - 0xE000));
      }
      if (cp < 0x80) {
        s += static_cast<char>(cp);
      } else if (cp < 0x800) {
        // Two bytes carry 5 and 6 bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // Four bytes carry 3, 6, 6 and 6 bits: 0x1F600 becomes F0 9F 98 80.
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return s;
  }
};

TEST(JsonRoundTrip, WrittenValuesReadBackEqual) {
  // The fixed seed brings a failing document back on the next run of the same build.
  RandomValues random(20261216);
  for (int i = 0; i < 2000; ++i) {
    Value v = random.value(0);
    // Both layouts are parsed, so whitespace handling is exercised along with the values.
    for (const std::string& text : {write_compact(v), write_pretty(v)}) {
      auto back = parse(text);
      ASSERT_TRUE(back.ok()) << back.error() << "\n" << text;
      // One side was built in memory and the other parsed from text, so this equality must not
      // depend on the recorded positions.
      ASSERT_TRUE(*back == v) << text;
      // Comparing the texts as well catches differences that equality might let pass, such as the
      // sign of a zero.
      ASSERT_EQ(write_compact(*back), write_compact(v));
    }
  }
}

// ---- Reader ---------------------------------------------------------------

TEST(JsonReader, ClassifiesNumbers) {
  // Integers without a sign are UInt up to 2^64 - 1 and negative ones are Int down to -2^63. One
  // step beyond either end turns into Float and may lose digits: -9223372036854775809 is written
  // back as -9223372036854775808.0. "-0" is a Float because an integer could not keep its sign.
  // Too large a number is no syntax error but becomes infinity, written as null, and too small a
  // one becomes zero with its sign.
  struct Case {
    std::string_view text;
    Type type;
    std::string_view written;
  } cases[] = {
      {"0", Type::UInt, "0"},
      {"7", Type::UInt, "7"},
      {"-7", Type::Int, "-7"},
      {"18446744073709551615", Type::UInt, "18446744073709551615"},
      {"18446744073709551616", Type::Float, "18446744073709551616.0"},
      {"-9223372036854775808", Type::Int, "-9223372036854775808"},
      {"-9223372036854775809", Type::Float, "-9223372036854775808.0"},
      {"-0", Type::Float, "-0.0"},
      {"1.0", Type::Float, "1.0"},
      {"1e2", Type::Float, "100.0"},
      {"1E+2", Type::Float, "100.0"},
      {"-2.5e-3", Type::Float, "-0.0025"},
      {"0.1", Type::Float, "0.1"},
      {"1e400", Type::Float, "null"},
      {"-1e-400", Type::Float, "-0.0"},
      {"0.00001e400", Type::Float, "null"},
      {"123456e-400", Type::Float, "0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // The assertion comes before the value is used, since a failed result has none to look into.
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(write_compact(*v), c.written) << c.text;
  }
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
}

TEST(JsonReader, DecodesStrings) {
  struct Case {
    std::string_view text;
    std::string decoded;
  } cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "Aé€"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"é😀\x7f\"", "é😀\x7f"},
      {" \t\r\n\"x\" \t\r\n", "x"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->as_string(), c.decoded) << c.text;
  }
}

TEST(JsonReader, KeepsMembersInDocumentOrderWithDuplicates) {
  EXPECT_EQ(reparsed(R"({"b": 1, "a": 2, "b": [true, false, null]})"),
            R"({"b":1,"a":2,"b":[true,false,null]})");
  auto v = parse(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_TRUE(v.ok());
  // With duplicate names find answers the first one; the later ones can be reached through
  // members().
  EXPECT_EQ(v->find("b")->as_u64(), 1u);
  // An absent name gives a null pointer, so callers check before they dereference.
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(JsonReader, ReportsSyntaxErrorsWithLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      // The end of the text: column = bytes on the last line.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ud83d)", "EOF while parsing a string at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      // An offending byte: column = its offset in its line, plus one.
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\n\n   x", "expected value at line 3 column 4"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[,]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"1.5.3", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\n  ]", "trailing comma at line 2 column 3"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1]})", "expected `,` or `}` at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1, b:2})", "key must be a string at line 1 column 9"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"[1e-]", "invalid number at line 1 column 5"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"False", "expected value at line 1 column 1"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\n\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 3"},
      {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud83dx")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud83d\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83d\ud83d")", "lone leading surrogate in hex escape at line 1 column 13"},
  };
  // The input is added to the message because several cases share the same error wording.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "input: " << c.text;
}

TEST(JsonReader, RejectsInvalidUtf8InStrings) {
  // The column is that of the first byte that breaks the sequence, not of its start. C0 and F5 can
  // never begin one and are reported themselves at column 2. E0, ED and F4 may begin one, so their
  // wrong second byte is named at column 3. In the key case E9 asks for continuation bytes and the
  // y at column 5 is none. A sequence cut off by the end of the text is an EOF error instead.
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"\"a\x80\"", "invalid unicode code point at line 1 column 3"},             // stray continuation byte
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},          // overlong form
      {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 3"},      // overlong form
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // above U+10FFFF
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},  // sequence cut by the quote
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
      {"{\"k\xE9y\": 1}", "invalid unicode code point at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << "input: " << c.text;
}

TEST(JsonReader, RecordsWhereEachValueSits) {
  // The offsets are bytes into the parsed text, begin included and end excluded, without
  // surrounding whitespace. The record readers rely on them to turn a value into a line and
  // column.
  std::string_view text = "{\n  \"a\": [1, \"x\"],\n  \"b\": {\"c\": null}\n}";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  auto span = [&](const Value& x) { return std::string(text.substr(x.begin, x.end - x.begin)); };
  EXPECT_EQ(span(*v), text);
  const Member& a = v->members()[0];
  const Member& b = v->members()[1];
  // key_end lies just past the closing quote of the key. Here it is 7, so the three bytes from
  // offset 4 are the quoted a.
  EXPECT_EQ(text.substr(0, a.key_end).substr(a.key_end - 3), "\"a\"");
  EXPECT_EQ(span(a.value), "[1, \"x\"]");
  EXPECT_EQ(span(a.value.items()[0]), "1");
  EXPECT_EQ(span(a.value.items()[1]), "\"x\"");
  EXPECT_EQ(text.substr(0, b.key_end).substr(b.key_end - 3), "\"b\"");
  EXPECT_EQ(span(b.value), "{\"c\": null}");
  EXPECT_EQ(span(b.value.members()[0].value), "null");
}

TEST(JsonReader, LimitsNestingDepth) {
  // Arrays need no inner text to nest; the parameters allow other brackets and contents.
  auto nested = [](int depth, char open, std::string_view inner, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), close);
  };
  // 127 levels are the deepest that parse; the 128th opening bracket is refused at its own column.
  EXPECT_TRUE(parse(nested(127, '[', "", ']')).ok());
  EXPECT_EQ(error_of(nested(128, '[', "", ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  // Each opening takes 5 bytes, so the 128th brace stands at 127 * 5 + 1 = 636. The objects are
  // never closed, yet the limit is reported because it is met before the end of the text.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(error_of(nested(100000, '[', "", ']')), "recursion limit exceeded at line 1 column 128");
}

// The elements of a top-level member's array go to the sink one by one, in
// order, with their positions in the text; everything else reads as parse
// reads it, errors included.
TEST(JsonReader, StreamsTheElementsOfOneTopLevelList) {
  const std::string text = R"({"files": [1, {"a": "b"}], "x": {"files": [2]}, "files": [3], "more": [4]})";
  std::vector<std::pair<std::size_t, std::string>> seen;
  // The sink's first argument is the member's index among all top-level members, whatever their
  // names. That tells repeated lists apart: the second "files" has index 2, since "x" takes index
  // 1.
  auto doc = parse_streaming(text, "files", [&](std::size_t member, Value&& item) {
    // Cutting the item's text out of the source shows that its offsets count from the start of the
    // document, not of the list.
    seen.emplace_back(member, text.substr(item.begin, item.end - item.begin));
  });
  ASSERT_TRUE(doc) << doc.error();
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {0, "1"}, {0, R"({"a": "b"})"}, {2, "3"}};
  EXPECT_EQ(seen, expected);
  // Streamed lists stay in the document as empty arrays, so the member count and order do not
  // change. The "files" inside "x" is not at the top level and keeps its element.
  EXPECT_EQ(write_compact(*doc), R"({"files":[],"x":{"files":[2]},"files":[],"more":[4]})");
  // The emptied array still spans its original brackets, which keeps error positions usable.
  EXPECT_EQ(
      text.substr(doc->members()[0].value.begin, doc->members()[0].value.end - doc->members()[0].value.begin),
      R"([1, {"a": "b"}])");

  // The last case has a string where the list should be: it is read like any other value, and the
  // fault reported is the trailing x.
  for (std::string_view broken :
       {R"({"files": [1,]})", R"({"files": [1 2]})", R"({"files": [1])", R"({"files": "a"} x)"}) {
    auto streamed = parse_streaming(broken, "files", [](std::size_t, Value&&) {});
    ASSERT_FALSE(streamed) << broken;
    // Comparing with error_of instead of fixed texts ties both entry points together, so a change
    // to one must be matched in the other.
    EXPECT_EQ(streamed.error(), error_of(broken));
  }
}

// ---- Record reading -------------------------------------------------------

TEST(JsonRecord, DescribesValues) {
  // Describes a value for the "invalid type" and "invalid value" messages. Floats are spelled out
  // without an exponent here, unlike in the writer: 1e20 becomes a 1 with twenty zeros, and 1e-7
  // becomes 0.0000001. Arrays and objects are named by kind, without their contents.
  struct Case {
    Value value;
    std::string_view text;
  } cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(70000), "integer `70000`"},
      {Value(-1), "integer `-1`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(2.0), "floating point `2.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e20), "floating point `100000000000000000000.0`"},
      {Value(1e-7), "floating point `0.0000001`"},
      {Value("abc"), "string \"abc\""},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.text);
}

// The overloads for strings and bools are preferred to the template below. It could not compile
// for a string, and would print a bool as 1 or 0.
std::string outcome(const Result<std::string>& r) { return r ? "ok " + *r : r.error(); }
std::string outcome(const Result<bool>& r) { return r ? (*r ? "ok true" : "ok false") : r.error(); }
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok " + std::to_string(*r) : r.error();
}

// Reads `text` as a whole document with a positioned source, then the same
// value with no source text: the second error must be the first without its position.
void expect_read(std::string_view text, const std::function<std::string(const Source&, const Value&)>& read,
                 std::string_view expected) {
  // This assertion leaves just the helper, so the caller's loop goes on with its next case.
  auto v = parse(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(read(Source{text}, *v), expected) << "input: " << text;
  std::string bare(expected);
  if (auto at = bare.rfind(" at line "); at != std::string::npos) bare.erase(at);
  EXPECT_EQ(read(Source{}, *v), bare) << "input: " << text;
}

// An integer outside the range is an "invalid value", while anything that is not an integer is an
// "invalid type", even a whole float such as 80.0. This is why 18446744073709551616 fails for u64
// as a type: the reader has already made it a Float. A scalar is placed at its last byte and a
// container one column before its opening bracket, so a list at the start of the text is at column
// 0.
TEST(JsonRecord, ScalarReadersCheckTypeAndRange) {
  auto str = [](const Source& s, const Value& v) { return outcome(read_string(s, v)); };
  auto boolean = [](const Source& s, const Value& v) { return outcome(read_bool(s, v)); };
  auto u16 = [](const Source& s, const Value& v) { return outcome(read_u16(s, v)); };
  auto u32 = [](const Source& s, const Value& v) { return outcome(read_u32(s, v)); };
  auto i64 = [](const Source& s, const Value& v) { return outcome(read_i64(s, v)); };
  auto u64 = [](const Source& s, const Value& v) { return outcome(read_u64(s, v)); };
  struct Case {
    std::string_view text;
    std::function<std::string(const Source&, const Value&)> read;
    std::string_view expected;
  } cases[] = {
      {R"("abc")", str, "ok abc"},
      {"null", str, "invalid type: null, expected a string at line 1 column 4"},
      {" 12 ", str, "invalid type: integer `12`, expected a string at line 1 column 3"},
      {"[\"a\"]", str, "invalid type: sequence, expected a string at line 1 column 0"},
      {"\n  {}", str, "invalid type: map, expected a string at line 2 column 2"},
      {"true", boolean, "ok true"},
      {"1", boolean, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"65535", u16, "ok 65535"},
      {"70000", u16, "invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {"-1", u16, "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"80.0", u16, "invalid type: floating point `80.0`, expected u16 at line 1 column 4"},
      {"\"80\"", u16, "invalid type: string \"80\", expected u16 at line 1 column 4"},
      {"4294967295", u32, "ok 4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-9223372036854775808", i64, "ok -9223372036854775808"},
      {"9223372036854775807", i64, "ok 9223372036854775807"},
      {"9223372036854775808", i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"\"123\"", i64, "invalid type: string \"123\", expected i64 at line 1 column 5"},
      {"1.5", i64, "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
      {"1e20", i64,
       "invalid type: floating point `100000000000000000000.0`, expected i64 at line 1 column 4"},
      {"18446744073709551615", u64, "ok 18446744073709551615"},
      {"-1", u64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"18446744073709551616", u64,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
  };
  for (const auto& c : cases) expect_read(c.text, c.read, c.expected);
}

// The settings record: one text field with a second accepted name.
std::string read_settings(const Source& src, const Value& v) {
  // The third entry is the alias. Both names fill the same field, so using both counts as a
  // duplicate, and the error names the first spelling whichever came first.
  static constexpr Field fields[] = {{"gameInstallPath", false, "gameExePath"}};
  std::string path;
  // The table has one entry, so the index is not needed. The field is optional: when it is absent
  // the callback does not run and path stays empty, which gives "ok ".
  auto r = read_record(src, v, "LauncherSettings", fields, [&](std::size_t, const Value& f) -> Result<void> {
    auto s = read_string(src, f);
    if (!s) return s.take_error();
    path = *s;
    return {};
  });
  return r ? "ok " + path : r.error();
}

// The session payload: required and optional fields of several types.
std::string read_session(const Source& src, const Value& v) {
  // The order matters twice: the callback picks its reader by index, and the first missing
  // required field in this order is the one reported.
  static constexpr Field fields[] = {
      {"authToken", true}, {"uid", true}, {"email"}, {"serverPort"}, {"issuedAt", true}};
  std::string seen;
  auto r =
      read_record(src, v, "GameSessionPayload", fields, [&](std::size_t i, const Value& f) -> Result<void> {
        std::string got;
        // Index 3 is serverPort and index 4 is issuedAt; the rest are strings. Reordering the
        // table means changing these numbers too.
        if (i == 3) {
          auto n = read_u16(src, f);
          if (!n) return n.take_error();
          got = std::to_string(*n);
        } else if (i == 4) {
          auto n = read_i64(src, f);
          if (!n) return n.take_error();
          got = std::to_string(*n);
        } else {
          auto s = read_string(src, f);
          if (!s) return s.take_error();
          got = *s;
        }
        // Appending as the callback runs records the order of the visits, which the expected text
        // shows to be that of the document and not of the table.
        seen += " " + std::string(fields[i].name) + "=" + got;
        return {};
      });
  return r ? "ok" + seen : r.error();
}

// With an empty field table what remains is the check that the value is an object, and the struct
// name in its error.
std::string read_x(const Source& src, const Value& v) {
  auto r = read_record(src, v, "X", {}, [](std::size_t, const Value&) -> Result<void> { return {}; });
  return r ? "ok" : r.error();
}

// A duplicate is reported at the closing quote of the second key: "gameExePath" covers columns 26
// to 38, hence column 38. A missing field is reported at the object's closing brace, as it is
// known only there. Unknown members are skipped whatever they hold, and may even repeat.
TEST(JsonRecord, ReadsRecordsWithPositionedErrors) {
  struct Case {
    std::string_view text;
    std::string (*read)(const Source&, const Value&);
    std::string_view expected;
  } cases[] = {
      {R"({"gameInstallPath": "D:\\Games"})", read_settings, "ok D:\\Games"},
      {R"({"gameExePath": "b"})", read_settings, "ok b"},
      {"{}", read_settings, "ok "},
      {R"({"gameInstallPath": null})", read_settings,
       "invalid type: null, expected a string at line 1 column 24"},
      {R"({"gameInstallPath": "a", "gameExePath": "b"})", read_settings,
       "duplicate field `gameInstallPath` at line 1 column 38"},
      {R"({"gameExePath": "a", "gameInstallPath": "b"})", read_settings,
       "duplicate field `gameInstallPath` at line 1 column 38"},
      {R"({"gameInstallPath": "a", "gameInstallPath": "b"})", read_settings,
       "duplicate field `gameInstallPath` at line 1 column 42"},
      {R"({"x": 1, "x": {"deep": [null]}, "gameInstallPath": "kept"})", read_settings, "ok kept"},
      {R"("abc")", read_settings,
       "invalid type: string \"abc\", expected struct LauncherSettings at line 1 column 5"},
      {"[1]", read_x, "invalid type: sequence, expected struct X at line 1 column 0"},
      {"  null", read_x, "invalid type: null, expected struct X at line 1 column 6"},
      {"{}", read_session, "missing field `authToken` at line 1 column 2"},
      {R"({"authToken": "t", "issuedAt": 5})", read_session, "missing field `uid` at line 1 column 33"},
      {R"({"uid": "u", "authToken": "t", "email": "e", "issuedAt": -5, "serverPort": 7777, "extra": {}})",
       read_session, "ok uid=u authToken=t email=e issuedAt=-5 serverPort=7777"},
      {R"({"authToken": "t", "uid": "u", "serverPort": 70000, "issuedAt": 1})", read_session,
       "invalid value: integer `70000`, expected u16 at line 1 column 50"},
      {R"({"authToken": "t", "uid": "u", "issuedAt": "123"})", read_session,
       "invalid type: string \"123\", expected i64 at line 1 column 48"},
      // Members are visited in order: an early type error wins over a later duplicate or missing field.
      {R"({"uid": 1, "uid": "u"})", read_session,
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {"{\n  \"authToken\": \"t\",\n  \"uid\": 5\n}", read_session,
       "invalid type: integer `5`, expected a string at line 3 column 10"},
      {"{\n  \"authToken\": \"t\",\n  \"uid\": \"u\"\n}", read_session,
       "missing field `issuedAt` at line 4 column 1"},
      {"{\n  \"authToken\": \"t\",\n\n  \"authToken\": \"t\"\n}", read_session,
       "duplicate field `authToken` at line 4 column 13"},
  };
  for (const auto& c : cases) expect_read(c.text, c.read, c.expected);
}

TEST(JsonRecord, ErrorAtPlacesScalarsAfterAndContainersBefore) {
  std::string_view text = "[\n  \"a\",\n  {\"b\": 1}\n]";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(error_at(Source{text}, v->items()[0], "bad").text, "bad at line 2 column 5");
  // The object's brace stands at column 3, and containers are placed one before it.
  EXPECT_EQ(error_at(Source{text}, v->items()[1], "bad").text, "bad at line 3 column 2");
  // Without source text no line can be counted, so the message stays as it was given.
  EXPECT_EQ(error_at(Source{}, v->items()[1], "bad").text, "bad");
}

}  // namespace
}  // namespace hm::json
