#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/staging.h"

namespace hm::platform {

namespace fs = std::filesystem;

Result<fs::path> create_staging_folder(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return err("failed to create temporary directory");
  // mkdtemp makes the folder 0700 from the start and never reuses one.
  std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return err("failed to create temporary directory");
  return fs::path(pattern);
}

std::optional<fs::path> staging_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return base;
}

HeldFile::~HeldFile() = default;

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  handles_ = std::move(other.handles_);
  other.handles_.clear();
  return *this;
}

void HeldFile::hold_until_exit() {}

Result<HeldFile> stage_file(const fs::path& folder, const fs::path& relative, std::string_view bytes,
                            bool executable) {
  const fs::path p = folder / relative;
  if (auto made = create_folders(p.parent_path(), true); !made) return made.take_error();
  if (auto ec = write_new_file(p, bytes, true)) return err(error_text(ec));
  // Systems with permission bits start only executable files.
  if (executable && ::chmod(p.c_str(), 0700) != 0) return err(error_text({errno, std::generic_category()}));
  return HeldFile();
}

StagingSweep remove_left_staging_folders(std::string_view) { return {}; }

}  // namespace hm::platform
