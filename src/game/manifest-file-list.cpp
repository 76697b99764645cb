/*
 * Packs manifest entries into large blocks of bytes, with an index that holds each entry's block
 * and offset, so that a long list needs few allocations. Adding writes path, URL, size, digest
 * kind and digest in that order, and the index operator decodes the same sequence, so the two must
 * change together. Entries come back as views into the blocks and are valid only as long as those
 * blocks are.
 */
#include "game/manifest-file-list.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"

namespace hm {

namespace {

// Most entries are a path and a URL of a few dozen bytes each: a block holds
// several hundred, and its unused end is at most one entry.
constexpr std::size_t kTextBlockBytes = 64 * 1024;
constexpr std::size_t kIndexBlockEntries = 4096;
constexpr std::size_t kDigestBytes = 32;
// Must agree with put_varint, because the room for an entry is reserved from this count: 127 takes
// one byte, 128 takes two.
std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

char* put_varint(char* p, std::uint64_t v) {
  // Seven bits a byte, lowest first, with the top bit set while more follow. 300 becomes 0xAC,
  // then 0x02.
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

std::uint64_t get_varint(const char*& p) {
  std::uint64_t v = 0;
  // Ends at the first byte without the top bit, so `p` must stand at the start of a number
  // put_varint wrote. It is left just after it.
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return v;
  }
}

char* put_text(char* p, std::string_view s) {
  p = put_varint(p, s.size());
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

std::string_view get_text(const char*& p) {
  const auto n = static_cast<std::size_t>(get_varint(p));
  std::string_view s(p, n);
  p += n;
  return s;
}

}  // namespace

std::optional<std::string> GameManifestEntry::sha256() const {
  if (digest_ == Digest::None) return std::nullopt;
  if (digest_ == Digest::Text) return std::string(digest_data_);
  return hex::lower(reinterpret_cast<const unsigned char*>(digest_data_.data()), kDigestBytes);
}

std::optional<std::string> GameManifestEntry::sha256_lower() const {
  auto s = sha256();
  // Digests kept as bytes are already spelled in lower case.
  if (s && digest_ == Digest::Text) {
    for (char& c : *s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

GameManifestFiles::GameManifestFiles(const GameManifestFiles& other) { *this = other; }

GameManifestFiles& GameManifestFiles::operator=(const GameManifestFiles& other) {
  if (this == &other) return *this;
  // Built aside and moved in at the end, so a failed allocation midway leaves this list as it was.
  GameManifestFiles copy;
  for (const GameManifestEntry& e : other) {
    auto digest = e.sha256();
    copy.add(e.path, e.url, e.size, digest ? std::optional<std::string_view>(*digest) : std::nullopt);
  }
  *this = std::move(copy);
  return *this;
}

char* GameManifestFiles::room_for(std::size_t n, std::uint64_t& at) {
  // Only the last block is ever filled, and whatever is left at its end is given up when an entry
  // does not fit.
  if (text_.empty() || text_.back().capacity - text_.back().used < n) {
    // An entry longer than a block gets a block of its own.
    Block b;
    b.capacity = std::max(n, kTextBlockBytes);
    b.bytes = std::make_unique_for_overwrite<char[]>(b.capacity);
    text_.push_back(std::move(b));
  }
  Block& b = text_.back();
  // Block number in the high 32 bits, offset in the low 32: block 2 at offset 100 gives
  // 8589934692. Taken before `used` moves on.
  at = static_cast<std::uint64_t>(text_.size() - 1) << 32 | b.used;
  char* p = b.bytes.get() + b.used;
  b.used += n;
  return p;
}

void GameManifestFiles::add(std::string_view path, std::string_view url, std::uint64_t size,
                            std::optional<std::string_view> sha256) {
  unsigned char digest[kDigestBytes];
  // Only the exact lower-case spelling: any other reads back as it was written.
  const bool as_bytes = sha256 && hex::read_lower(*sha256, digest, kDigestBytes);
  // Must equal the bytes written below, the final 1 being the digest kind. A 10-byte path, a
  // 40-byte URL, size 300 and a digest kept as bytes take 11 + 41 + 2 + 1 + 32 = 87.
  std::size_t n =
      varint_size(path.size()) + path.size() + varint_size(url.size()) + url.size() + varint_size(size) + 1;
  if (as_bytes) {
    n += kDigestBytes;
  } else if (sha256) {
    n += varint_size(sha256->size()) + sha256->size();
  }
  // True for the first entry as well. Entry 4096 opens the second index block, and full ones are
  // never moved.
  if (count_ % kIndexBlockEntries == 0) {
    index_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockEntries));
  }
  std::uint64_t at = 0;
  char* p = room_for(n, at);
  p = put_text(p, path);
  p = put_text(p, url);
  p = put_varint(p, size);
  if (as_bytes) {
    *p++ = static_cast<char>(GameManifestEntry::Digest::Bytes);
    std::memcpy(p, digest, kDigestBytes);
  } else if (sha256) {
    *p++ = static_cast<char>(GameManifestEntry::Digest::Text);
    put_text(p, *sha256);
  } else {
    *p++ = static_cast<char>(GameManifestEntry::Digest::None);
  }
  index_.back()[count_ % kIndexBlockEntries] = at;
  ++count_;
}

GameManifestEntry GameManifestFiles::operator[](std::size_t i) const {
  // `i` must be below the count. Entry 4097 is slot 1 of index block 1.
  const std::uint64_t at = index_[i / kIndexBlockEntries][i % kIndexBlockEntries];
  const char* p = text_[static_cast<std::size_t>(at >> 32)].bytes.get() + (at & 0xFFFFFFFFu);
  GameManifestEntry e;
  e.path = get_text(p);
  e.url = get_text(p);
  e.size = get_varint(p);
  e.digest_ = static_cast<GameManifestEntry::Digest>(*p++);
  if (e.digest_ == GameManifestEntry::Digest::Bytes) {
    e.digest_data_ = std::string_view(p, kDigestBytes);
  } else if (e.digest_ == GameManifestEntry::Digest::Text) {
    e.digest_data_ = get_text(p);
  }
  return e;
}

void GameManifestFiles::clear() { *this = GameManifestFiles(); }

void GameManifestFiles::shrink_to_fit() {
  if (text_.empty() || text_.back().used == text_.back().capacity) return;
  // Offsets stay the same in the smaller copy, so the index needs no change, but views taken
  // earlier from this block dangle. The block is then full, so the next entry opens a new one.
  Block& b = text_.back();
  auto bytes = std::make_unique_for_overwrite<char[]>(b.used);
  if (b.used) std::memcpy(bytes.get(), b.bytes.get(), b.used);
  b.bytes = std::move(bytes);
  b.capacity = b.used;
}

std::size_t GameManifestFiles::bytes_held() const {
  // Index blocks count whole, even when partly filled, and text blocks by capacity rather than
  // use.
  std::size_t n = index_.size() * kIndexBlockEntries * sizeof(std::uint64_t);
  for (const Block& b : text_) n += b.capacity;
  return n;
}

}  // namespace hm
