#include "game/install-prepare.h"

#include <algorithm>
#include <random>

#include "game/install-locations.h"
#include "platform/confined-folder.h"
#include "platform/desktop-user.h"
#include "platform/elevation.h"
#include "platform/output-file.h"
#include "platform/platform.h"
#include "state/files.h"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWriteTestPrefix = ".hm-write-test-";

// A name nobody can have placed a link at beforehand.
fs::path write_test_name() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = kWriteTestPrefix;
  for (int i = 0; i < 4; ++i) {
    const unsigned word = random();
    for (int shift = 0; shift < 32; shift += 4) name += kHex[(word >> shift) & 0xf];
  }
  return platform::path_from_text(name);
}

json::Value proceed(const fs::path& root) {
  json::Value v = json::Value::object();
  v.set("action", "proceed");
  v.set("install_root", platform::path_to_text(root));
  return v;
}

json::Value action(const char* name) {
  json::Value v = json::Value::object();
  v.set("action", name);
  return v;
}

}  // namespace

bool install_root_writable(const fs::path& folder) {
  if (!create_folders(folder)) return false;

  // The test file is created under a fresh name, exclusively and without
  // following a link: whatever stands in the folder is never written.
  platform::ConfinedFolder root;
  if (root.open(folder)) return false;
  const fs::path probe_file = write_test_name();
  platform::OutputFile out;
  if (root.open_file(probe_file, out, true)) return false;
  const bool written = !out.write_all("1") && !out.close();
  (void)root.remove_file(probe_file);  // a leftover test file does no harm
  return written;
}

Result<fs::path> user_install_root() {
  auto base = platform::local_app_data();
  if (!base) return err("Could not resolve local app data directory");
  return *base / "Harrowmere" / "game";
}

std::string powershell_quote(std::string_view text) {
  // PowerShell also closes a single-quoted string at the typographic single
  // quotes U+2018 to U+201B; doubling each kind keeps it literal.
  static constexpr std::string_view kTypographicQuotes[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    bool doubled = false;
    for (std::string_view q : kTypographicQuotes) {
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size() - 1;
        doubled = true;
        break;
      }
    }
    if (!doubled) out += text[i];
  }
  out += "'";
  return out;
}

Result<void> relaunch_elevated(AppHandle& app, const std::vector<std::string>& extra_args) {
  auto exe = platform::current_exe();
  if (!exe) return exe.take_error();

  std::vector<std::string> args;
  // Empty arguments are left out: Windows PowerShell 5.1 refuses '' in
  // -ArgumentList, and the player would get no prompt at all.
  for (const std::string& a : app.launch_args()) {
    if (a != kInstallMarker && !a.empty()) args.push_back(a);
  }
  for (const std::string& a : extra_args) {
    if (!a.empty() && std::find(args.begin(), args.end(), a) == args.end()) args.push_back(a);
  }

  std::string arg_list;
  for (const std::string& a : args) {
    if (!arg_list.empty()) arg_list += ", ";
    arg_list += powershell_quote(a);
  }
  const std::string command = "Start-Process -FilePath " + powershell_quote(platform::path_to_text(*exe)) +
                              " -ArgumentList " + arg_list + " -Verb RunAs";

  platform::ProcessSpec process;
  // Windows PowerShell from the system folder, as msiexec is: an elevated
  // launcher takes no program from PATH, which the player's account sets.
  if (auto system = platform::system_folder()) {
    process.program = *system / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  } else {
    process.program = "powershell";
  }
  process.args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command", command};
  process.no_window = true;
  // The elevated copy inherits PowerShell's environment: it waits for this
  // launcher and its web view's browser to let go of the data folder.
  process.extra_env = {{kRestartedFromVariable, app.replaced_processes()}};
  auto started = platform::start_process(process);
  if (!started) return err("Failed to request administrator access: " + started.error());
  return {};
}

Result<json::Value> prepare_game_install(AppHandle& app) {
  auto root = default_install_root();
  if (!root) return root.take_error();
  if (install_root_writable(*root)) return proceed(*root);

  auto product = program_files_dir();
  if (!product) return product.take_error();
  const std::string note = "\n\nLauncher location:\n  " + platform::path_to_text(*product / "launcher");

  const bool elevate = app.confirm(MessageDialog{
      "Administrator permission required",
      "Installing the game to:\n  " + platform::path_to_text(*root) +
          "\n\nrequires administrator permission." + note +
          "\n\nAllow Windows to show the UAC prompt and restart the launcher as administrator?"});
  if (elevate) {
    auto relaunched = relaunch_elevated(app, {kInstallMarker});
    if (!relaunched) return relaunched.take_error();
    app.request_exit(0);
    return action("relaunching");
  }

  auto user_root = user_install_root();
  if (!user_root) return user_root.take_error();
  const bool use_user_root = app.confirm(
      MessageDialog{"Alternative install location", "Install to your user folder instead?\n\n  " +
                                                        platform::path_to_text(*user_root) +
                                                        "\n\n(No administrator permission needed.)"});
  if (use_user_root) return proceed(*user_root);
  return action("cancelled");
}

json::Value get_launch_args(AppHandle& app) {
  json::Value list = json::Value::array();
  for (const std::string& a : app.launch_args()) list.push(a);
  return list;
}

void share_default_root_with_player(const fs::path& root) {
  if (!platform::process_elevated()) return;
  auto default_root = default_install_root();
  std::error_code ec;
  if (!default_root || !fs::equivalent(*default_root, root, ec) || ec) return;
  (void)platform::grant_desktop_user_modify(root);
}

}  // namespace hm
