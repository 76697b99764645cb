// POSIX implementation of the platform layer (Linux).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "utf8.h"

extern char** environ;

namespace hm::platform {

std::optional<fs::path> local_app_data() {
  auto absolute = [](const std::optional<std::string>& v) -> std::optional<fs::path> {
    if (v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
    return std::nullopt;
  };
  if (auto xdg = absolute(env_var("XDG_DATA_HOME"))) return xdg;
  if (auto home = absolute(env_var("HOME"))) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::string path_to_text(const fs::path& p) { return utf8::lossy(p.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

Result<void> start_process(const ProcessSpec& process) {
  std::vector<std::string> argv_store;
  argv_store.push_back(process.program.native());
  argv_store.insert(argv_store.end(), process.args.begin(), process.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    if (process.extra_env &&
        std::strncmp(*e, (process.extra_env->first + "=").c_str(), process.extra_env->first.size() + 1) == 0)
      continue;
    env_store.emplace_back(*e);
  }
  if (process.extra_env) env_store.push_back(process.extra_env->first + "=" + process.extra_env->second);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (process.working_dir) posix_spawn_file_actions_addchdir_np(&actions, process.working_dir->c_str());
  // The child is not waited for: a double fork would hide it from us entirely,
  // but a zombie until we exit is harmless for a launcher that is about to close.
  pid_t pid = 0;
  const bool search = process.program.native().find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                  : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err(error_text(std::error_code(rc, std::generic_category())));
  return {};
}

Result<fs::path> current_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(error_text(ec));
  return p;
}

std::error_code replace_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  return ec;
}

void make_private(const fs::path& p) { ::chmod(p.c_str(), 0600); }

}  // namespace hm::platform
