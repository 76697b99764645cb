#include "state/files.h"

#include <atomic>
#include <charconv>

#include "base/utf8.h"
#include "platform/platform.h"
#include "state/path-probe.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

// Temporary files are named "<target>.tmp-<process id>-<n>", so that the next
// save can tell its own target's leftovers and whose they were.
std::string temp_prefix(const fs::path& target) {
  return platform::path_to_text(target.filename()) + ".tmp-";
}

fs::path temp_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name =
      temp_prefix(target) + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++);
  return target.parent_path() / platform::path_from_text(name);
}

// Removes the temporary files of `target` that a process which no longer
// runs left behind (a crash between creating and renaming). Those of running
// processes are saves in progress.
void remove_stale_temps(const fs::path& target) {
  const fs::path folder = target.parent_path();
  auto names = platform::list_folder(folder.empty() ? fs::path(".") : folder);
  if (!names) return;
  const std::string prefix = temp_prefix(target);
  for (const fs::path& name : *names) {
    const std::string text = platform::path_to_text(name);
    if (!std::string_view(text).starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    unsigned long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == platform::current_process_id() || platform::process_running(pid)) continue;
    (void)platform::remove_file(target.parent_path() / name);
  }
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, WriteOptions options) {
  if (probe::is_folder(target))
    return err(platform::error_text(std::make_error_code(std::errc::is_a_directory)));
  remove_stale_temps(target);
  const fs::path tmp = temp_beside(target);
  if (auto ec = platform::write_new_file(tmp, bytes, options.owner_only)) {
    (void)platform::remove_file(tmp);
    return err(platform::error_text(ec));
  }
  if (auto ec = platform::replace_file(tmp, target)) {
    (void)platform::remove_file(tmp);
    return err(platform::error_text(ec));
  }
  return {};
}

Result<std::string> read_text_file(const fs::path& p) {
  auto text = platform::read_file(p);
  if (!text) return text.take_error();
  if (!utf8::valid(*text)) return err("stream did not contain valid UTF-8");
  return text;
}

}  // namespace hm
