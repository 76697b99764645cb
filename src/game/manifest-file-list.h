#pragma once
// The game manifest's file list, held compactly: a build lists a hundred
// thousand files, and an install keeps the list from the first request to the
// last record. The texts of all entries share one store grown in fixed
// blocks, so the list never needs a second copy of itself while it grows; a
// digest spelled as 64 lower-case hexadecimal digits is kept as its 32 bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

// One entry as the manifest gives it; what the list takes.
struct GameManifestFile {
  std::string path;        // relative to the install root, as written (Windows or POSIX separators)
  std::string url;         // absolute http(s) URL, or relative to the content server's base URL
  std::uint64_t size = 0;  // declared; feeds the progress total only
  std::optional<std::string> sha256;
};

// One entry of the list, read in place: valid while the list is unchanged.
class GameManifestEntry {
 public:
  std::string_view path;
  std::string_view url;
  std::uint64_t size = 0;

  // The digest exactly as the manifest spells it.
  std::optional<std::string> sha256() const;
  // The digest in lower case, the way an installed file's digest is written;
  // nothing when the manifest gives none.
  std::optional<std::string> sha256_lower() const;

 private:
  friend class GameManifestFiles;
  enum class Digest : std::uint8_t { None, Bytes, Text };
  Digest digest_ = Digest::None;
  std::string_view digest_data_;  // 32 bytes, or the spelling
};

class GameManifestFiles {
 public:
  class Iterator {
   public:
    using value_type = GameManifestEntry;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const GameManifestFiles* list, std::size_t index) : list_(list), index_(index) {}
    GameManifestEntry operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const GameManifestFiles* list_ = nullptr;
    std::size_t index_ = 0;
  };

  GameManifestFiles() = default;
  GameManifestFiles(const GameManifestFiles& other);
  GameManifestFiles& operator=(const GameManifestFiles& other);
  GameManifestFiles(GameManifestFiles&&) noexcept = default;
  GameManifestFiles& operator=(GameManifestFiles&&) noexcept = default;
  ~GameManifestFiles() = default;

  void add(std::string_view path, std::string_view url, std::uint64_t size,
           std::optional<std::string_view> sha256);
  void push_back(const GameManifestFile& f) { add(f.path, f.url, f.size, f.sha256); }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  GameManifestEntry operator[](std::size_t i) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }
  void clear();
  // Gives back the unused end of the last block of texts.
  void shrink_to_fit();

  // Bytes held, for the benchmarks.
  std::size_t bytes_held() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  char* room_for(std::size_t n, std::uint64_t& at);

  std::vector<Block> text_;
  // Where each entry's texts start: (block << 32) | offset, in blocks of a
  // fixed count of entries.
  std::vector<std::unique_ptr<std::uint64_t[]>> index_;
  std::size_t count_ = 0;
};

}  // namespace hm
