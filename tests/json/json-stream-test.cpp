// The reader of a text that arrives in pieces against the whole-text reader,
// which is the reference: the same document, the same streamed elements at the
// same offsets, the same error texts and the same record-error positions,
// wherever the pieces split the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "support.h"

namespace hm::json {
namespace {

using test::pieces_of;

// What a read gives, as text: every streamed element (member, offsets, value,
// and an error placed at it as the window places it), then the document and
// errors placed at each of its top-level values, or the error.
std::string whole_outcome(const std::string& text) {
  const Source src{text};
  std::string out;
  auto doc = parse_streaming(text, "files", [&](std::size_t member, Value&& item) {
    out += std::to_string(member) + " " + std::to_string(item.begin) + "-" + std::to_string(item.end) + " " +
           write_compact(item) + " " + error_at(src, item, "here").text + "\n";
  });
  if (!doc) return out + "error: " + doc.error();
  out += write_compact(*doc) + "\n" + error_at(src, *doc, "doc").text + "\n";
  for (const Member& m : doc->members()) {
    out += error_at(src, m.value, m.key).text + " / " + error_at(src, Value(m.key), "key").text.substr(0, 3) +
           "\n";
  }
  return out;
}

std::string streamed_outcome(const Pull& pull) {
  std::string out;
  auto doc = parse_streaming(pull, "files", [&](const Source& window, std::size_t member, Value&& item) {
    out += std::to_string(member) + " " + std::to_string(item.begin) + "-" + std::to_string(item.end) + " " +
           write_compact(item) + " " + error_at(window, item, "here").text + "\n";
  });
  if (!doc) return out + "error: " + doc.error();
  const Source src = source_of(*doc);
  out += write_compact(doc->value) + "\n" + error_at(src, doc->value, "doc").text + "\n";
  for (const Member& m : doc->value.members()) {
    out += error_at(src, m.value, m.key).text + " / " + error_at(src, Value(m.key), "key").text.substr(0, 3) +
           "\n";
  }
  return out;
}

// Keys' ends are placed as duplicates are: through a record with every key a field.
std::string key_positions(const Source& src, const Value& doc) {
  if (!doc.is_object()) return {};
  std::string out;
  for (const Member& m : doc.members()) {
    Value twice = Value::object();
    twice.members().push_back(m);
    twice.members().push_back(m);
    const Field field{m.key};
    auto r = read_record(src, twice, "R", std::span<const Field>(&field, 1),
                         [](std::size_t, const Value&) -> Result<void> { return {}; });
    out += r ? "ok\n" : r.error() + "\n";
  }
  return out;
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

const std::vector<std::string>& documents() {
  static const std::vector<std::string> docs = [] {
    std::vector<std::string> d = {
        R"({"files": [1, {"a": "b"}], "x": {"files": [2]}, "files": [3], "more": [4]})",
        "{\r\n  \"v\": \"1\",\r\n  \"files\": [\r\n    {\"p\": \"a\\u00e9\\ud83d\\ude00\", \"n\": "
        "-12.5e3},\r\n"
        "    {\"p\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", \"n\": 18446744073709551615}\r\n  ],\r\n"
        "  \"t\": [true, false, null]\r\n}\r\n",
        "\n\n  {\"files\": [], \"files\": [\n{}\n,\n[]\n]}\n\n",
        R"([{"files": [1]}])",
        R"("just a string")",
        " 12345 ",
        "-0",
        "1e400",
        "{}",
        // Errors before, inside and after the streamed list.
        R"({"v": "a)",
        "{\"v\": \"a\x01\", \"files\": []}",
        R"({"files": [{"p": "\u12"}]})",
        R"({"files": [{"p": "\udc00"}]})",
        R"({"files": [{"p": "\ud800\u0041"}]})",
        R"({"files": [{"p": "\ud800x"}]})",
        R"({"files": [{"p": "\x"}]})",
        "{\"files\": [{\"p\": \"\xed\xa0\x80\"}]}",
        "{\"files\": [{\"p\": \"\xc0\xaf\"}]}",
        "{\"files\": [{\"p\": \"\xe2\x82\"}]}",
        "{\"files\": [{\"p\": \"\xf5\"}]}",
        R"({"files": [1,]})",
        R"({"files": [1 2]})",
        R"({"files": [1])",
        R"({"files": [)",
        R"({"files": "a"} x)",
        R"({"files": [nul]})",
        R"({"files": [tru]})",
        R"({"files": [01]})",
        R"({"files": [1.]})",
        R"({"files": [-]})",
        R"({"files": [1e+]})",
        R"({"files": [{"a" 1}]})",
        R"({"files": [{1: 1}]})",
        R"({"files": [{"a": 1,}]})",
        R"({"files": [{"a": 1 "b": 2}]})",
        "{\"files\": [\n\n  {\"a\": [1, 2}\n]}",
        R"({"files": [], "after": x})",
        R"({"files": [], "after": )",
        R"({"files": [], })",
        R"({"files": [] "x": 1})",
        R"({"files")",
        R"({"files" [])",
        "",
        "   \n ",
        "{\"files\": [" + nested(126) + "]}",
        "{\"files\": [" + nested(127) + "]}",
        "{\"x\": " + nested(127) + "}",
        nested(127),
        nested(128),
    };
    // Long enough for the window to be dropped from many times.
    std::string long_doc = "{\n  \"version\": \"9\",\n  \"files\": [\n";
    for (int i = 0; i < 1000; ++i) {
      long_doc += std::string(i ? ",\n" : "") + "    {\"path\": \"folder/file-" + std::to_string(i) +
                  ".pak\",\r\n     \"size\": " + std::to_string(i * 7) + "}";
    }
    d.push_back(long_doc + "\n  ],\n  \"executable\": 5\n}");
    d.push_back(long_doc + "\n  ],\n  \"executable\": \"g\"\n} x");
    d.push_back(long_doc + ",\n    {\"path\": \"\\q\"}\n]}");
    return d;
  }();
  return docs;
}

TEST(JsonStreamReader, GivesWhatTheWholeTextGivesWhereverThePiecesSplitIt) {
  for (const std::string& text : documents()) {
    SCOPED_TRACE("document: " + text.substr(0, 80));
    const std::string expected = whole_outcome(text);
    const bool is_short = text.size() < 400;
    // Every split into two pieces, for short documents; pieces of a few
    // sizes (one byte: every byte boundary is a split) for all.
    if (is_short) {
      for (std::size_t first = 1; first < text.size(); ++first) {
        ASSERT_EQ(streamed_outcome(pieces_of(text, text.size(), first)), expected) << "split at " << first;
      }
    }
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{100},
                             std::size_t{4096}, std::size_t{1} << 20}) {
      ASSERT_EQ(streamed_outcome(pieces_of(text, size)), expected) << "pieces of " << size;
    }
    auto whole = parse(text);
    std::string streamed_keys;
    auto doc = parse_streaming(pieces_of(text, 5), "none", [](const Source&, std::size_t, Value&&) {});
    if (whole) {
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(key_positions(source_of(*doc), doc->value), key_positions(Source{text}, *whole));
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error(), whole.error());
    }
  }
}

// The window holds the current element and the piece being read, not the
// text before them.
TEST(JsonStreamReader, HoldsOnlyAWindowOfTheText) {
  std::string text = "{\"files\": [";
  for (int i = 0; i < 20000; ++i)
    text += std::string(i ? "," : "") + "{\"path\": \"file-" + std::to_string(i) + "\"}";
  text += "]}";
  std::size_t largest = 0, items = 0;
  auto doc =
      parse_streaming(pieces_of(text, 4096), "files", [&](const Source& window, std::size_t, Value&& item) {
        largest = std::max(largest, window.text.size());
        // The window starts at or before the element and holds it.
        EXPECT_LE(window.text_offset, item.begin);
        EXPECT_LE(item.end, window.text_offset + window.text.size());
        ++items;
      });
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(items, 20000u);
  EXPECT_GT(text.size(), 400'000u);
  EXPECT_LE(largest, 3 * 4096u);
}

}  // namespace
}  // namespace hm::json
