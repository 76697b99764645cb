// The game manifest read as it arrives against its whole text: the same
// manifest or the same error, and the same document from the JSON reader,
// wherever the pieces split the text. The input's first byte picks the piece
// size, its second the first piece's length; the rest is the text.
#include <cstdint>
#include <string>

#include "fuzz-support.h"
#include "game/game-manifest.h"
#include "json/json.h"

namespace {

using namespace hm;

std::string outcome(const Result<GameManifest>& m) {
  if (!m) return "error: " + m.error();
  std::string out = m->version + "|" + m->install_dir.value_or("(none)") + "|" + m->executable + "\n";
  for (const auto& f : m->files) {
    out += std::string(f.path) + "|" + std::string(f.url) + "|" + std::to_string(f.size) + "|" +
           f.sha256().value_or("(none)") + "\n";
  }
  return out;
}

// `text` in pieces of `size` bytes, the first `first` long (when not 0); each
// piece is a copy the next call overwrites.
json::Pull pieces(std::string_view text, std::size_t size, std::size_t first, std::string& piece) {
  return [text, size, first, &piece, at = std::size_t{0}]() mutable -> std::string_view {
    piece.assign(piece.size(), '#');
    const std::size_t want = at == 0 && first ? first : size;
    piece.assign(text.substr(std::min(at, text.size()), want));
    at += piece.size();
    return piece;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece_size = 1 + data[0] % 97, first = data[1];
  const auto text = fuzz::text_of(data + 2, size - 2);
  std::string piece;

  const std::string whole = outcome(parse_game_manifest(text));
  fuzz::require(outcome(read_game_manifest(pieces(text, piece_size, first, piece))) == whole,
                "the manifest read as it arrives is the whole text's");

  std::string whole_items, streamed_items;
  auto doc = json::parse_streaming(text, "files", [&](std::size_t member, json::Value&& item) {
    whole_items += std::to_string(member) + json::write_compact(item) + std::to_string(item.end) + "\n";
  });
  auto streamed = json::parse_streaming(pieces(text, piece_size, first, piece), "files",
                                        [&](const json::Source&, std::size_t member, json::Value&& item) {
                                          streamed_items += std::to_string(member) +
                                                            json::write_compact(item) +
                                                            std::to_string(item.end) + "\n";
                                        });
  fuzz::require(static_cast<bool>(doc) == static_cast<bool>(streamed), "both read, or neither");
  if (doc) {
    fuzz::require(json::write_compact(*doc) == json::write_compact(streamed->value), "the same document");
    fuzz::require(whole_items == streamed_items, "the same elements");
  } else {
    fuzz::require(doc.error() == streamed.error(), "the same error");
  }
  return 0;
}
