#include "updater/zip-archive.h"
#include "updater/text.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace hm::updater {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDir = 0x06054b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalRecordSize = 30;
// What all entries together may inflate to: the sizes come from the archive,
// and each entry is made whole in memory.
constexpr std::uint64_t kMaxInflated = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1])
                                                                            << 8);
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}

Error bad(const std::string& what) { return err("invalid zip archive: " + what); }

Result<std::string> inflate_raw(std::string_view in, std::uint32_t size) {
  std::string out(size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return bad("the decompressor could not start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  if (!whole) return bad("a compressed entry is damaged");
  return out;
}

}  // namespace

Result<std::vector<ZipEntry>> read_zip(std::string_view a) {
  if (a.size() < kEndRecordSize) return bad("too short");
  // The end record sits at the end, followed by a comment of at most 65,535 bytes.
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = a.size() > kEndRecordSize + 0xffff ? a.size() - kEndRecordSize - 0xffff : 0;
  for (std::size_t at = a.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (u32(a, at) == kEndOfCentralDir && at + kEndRecordSize + u16(a, at + 20) == a.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return bad("no end of central directory record");
  const auto count = u16(a, end + 10);
  const auto dir_size = u32(a, end + 12);
  const auto dir_offset = u32(a, end + 16);
  if (u16(a, end + 4) != 0 || u16(a, end + 6) != 0 || u16(a, end + 8) != count) {
    return bad("archives spread over several disks are not supported");
  }
  if (count == 0xffff || dir_offset == 0xffffffff) return bad("zip64 archives are not supported");
  if (std::uint64_t{dir_offset} + dir_size > end) return bad("the central directory lies outside the file");

  std::vector<ZipEntry> entries;
  std::uint64_t inflated = 0;
  std::size_t at = dir_offset;
  for (unsigned i = 0; i < count; ++i) {
    if (at + kCentralRecordSize > end || u32(a, at) != kCentralHeader) return bad("broken central directory");
    const auto flags = u16(a, at + 8);
    const auto method = u16(a, at + 10);
    const auto crc = u32(a, at + 16);
    const auto packed_size = u32(a, at + 20);
    const auto size = u32(a, at + 24);
    const auto name_len = u16(a, at + 28);
    const auto extra_len = u16(a, at + 30);
    const auto comment_len = u16(a, at + 32);
    const auto local = u32(a, at + 42);
    if (at + kCentralRecordSize + name_len > end) return bad("broken central directory");
    std::string name(a.substr(at + kCentralRecordSize, name_len));
    at += kCentralRecordSize + name_len + extra_len + comment_len;

    if (flags & 1) return bad("encrypted entries are not supported");
    if (packed_size == 0xffffffff || size == 0xffffffff || local == 0xffffffff) {
      return bad("zip64 entries are not supported");
    }
    if (!name.empty() && name.back() == '/') continue;  // a folder

    if (std::uint64_t{local} + kLocalRecordSize > a.size() || u32(a, local) != kLocalHeader) {
      return bad("broken local header of `" + name + "`");
    }
    const std::uint64_t data_at =
        std::uint64_t{local} + kLocalRecordSize + u16(a, local + 26) + u16(a, local + 28);
    if (data_at + packed_size > a.size()) return bad("entry `" + name + "` runs past the end of the file");
    const auto packed = a.substr(static_cast<std::size_t>(data_at), packed_size);
    inflated += size;
    if (inflated > kMaxInflated) {
      return bad("entry `" + name + "` would take the unpacked contents past " + size_text(kMaxInflated));
    }

    ZipEntry e{std::move(name), {}};
    if (method == 0) {
      if (packed_size != size) return bad("stored entry `" + e.name + "` has two sizes");
      e.data = std::string(packed);
    } else if (method == 8) {
      // Deflate unpacks at most 1,032 bytes per packed byte: a larger claim is
      // refused before the buffer it asks for is made.
      if (size > std::uint64_t{packed_size} * kMaxDeflateRatio + kMaxDeflateRatio) {
        return bad("entry `" + e.name + "` claims more than its compressed bytes can hold");
      }
      auto data = inflate_raw(packed, size);
      if (!data) return data.take_error();
      e.data = std::move(*data);
    } else {
      return bad(cat("entry `", e.name, "` uses compression method ", std::to_string(method),
                     ", which is not supported"));
    }
    const auto actual =
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    if (actual != crc) return bad("entry `" + e.name + "` fails its CRC-32 check");
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace hm::updater
