#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "utf8.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

std::string last_errno_text() {
  const int e = errno;
  return platform::error_text(std::error_code(e ? e : EIO, std::generic_category()));
}

fs::path temp_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto name = target.filename();
  name += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);
  return target.parent_path() / name;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, WriteOptions options) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    return err(platform::error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  const fs::path tmp = temp_beside(target);
  {
    errno = 0;
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return err(last_errno_text());
    if (options.owner_only) platform::make_private(tmp);
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::string text = last_errno_text();
      out.close();
      fs::remove(tmp, ec);
      return err(std::move(text));
    }
  }
  if (auto rc = platform::replace_file(tmp, target)) {
    fs::remove(tmp, ec);
    return err(platform::error_text(rc));
  }
  return {};
}

Result<std::string> read_text_file(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    return err(platform::error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) return err(last_errno_text());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err(last_errno_text());
  if (!utf8::valid(text)) return err("stream did not contain valid UTF-8");
  return text;
}

Result<void> create_folders(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return err(platform::error_text(ec));
  // create_directories reports success for an existing non-folder on some
  // library versions; a file in the way is an error.
  if (!fs::is_directory(p, ec)) {
    return err(platform::error_text(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

}  // namespace hm
