// The studio's publishing tool: writes the game manifest of a build folder
// and the launcher's signed update manifest, exactly as the launcher reads them.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game-manifest-writer.h"
#include "minisign-sign.h"
#include "platform/platform.h"
#include "platform/secret-input.h"
#include "update-manifest-writer.h"

namespace fs = std::filesystem;
using namespace hm;

namespace {

constexpr const char* kUsage = R"(Usage:
  hm-publish game BUILD_FOLDER --version VERSION --url-base URL_OR_PREFIX
             [--executable PATH] [--install-dir PATH] [--out FILE]
             [--key SECRET_KEY_FILE [--password-file FILE] [--expires YYYY-MM-DD]]
  hm-publish launcher PACKAGE --version VERSION --url URL --key SECRET_KEY_FILE
             [--password-file FILE] [--notes TEXT] [--date RFC3339]
             [--out FILE] [--signature-out FILE]
  hm-publish --help

game      Writes the game manifest (manifest.json) of a packaged build: every
          file with its address (URL_OR_PREFIX, then the file's path), size and
          SHA-256, sorted by path. The executable is found as the launcher finds
          it (<Project>\Binaries\Win64\*.exe larger than 1,000,000 bytes) unless
          --executable names it. Refuses paths the launcher would refuse.
          With --key (and --out) it also signs the manifest, writing FILE.minisig
          beside it; the trusted comment names VERSION and, with --expires, the
          last day (UTC) a launcher accepts the manifest. Launchers built with
          the game key install only a manifest so signed, with a digest for
          every file.
launcher  Signs an MSI package (or a zip holding one) with a minisign secret key
          that `minisign -G` wrote and writes the update manifest (latest.json)
          offering it to Windows and Linux launchers. The signature's trusted
          comment names VERSION; launchers refuse the package as any other.
          A password-protected key (for either command) reads its password from
          --password-file, else from standard input (not echoed on a terminal).

Without --out the manifest goes to standard output. Exit status: 0 done,
1 refused or failed (the reason on standard error), 2 wrong usage.
)";

struct Args {
  std::string command;
  std::string subject;
  std::map<std::string, std::string> options;
};

const std::vector<std::string> kGameOptions = {"--version", "--url-base", "--executable",    "--install-dir",
                                               "--out",     "--key",      "--password-file", "--expires"};
const std::vector<std::string> kLauncherOptions = {"--version", "--url",  "--key", "--password-file",
                                                   "--notes",   "--date", "--out", "--signature-out"};

int usage(const std::string& why) {
  std::cerr << "hm-publish: " << why << "\n\n" << kUsage;
  return 2;
}

int fail(const std::string& why) {
  std::cerr << "hm-publish: " << why << "\n";
  return 1;
}

Result<std::string> read_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return err("File not found:\n  " + platform::path_to_text(p));
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) return err("Cannot read the file:\n  " + platform::path_to_text(p));
  if (!in) {
    // An empty file reads as a failure of rdbuf; only a real read error counts.
    std::error_code size_ec;
    if (fs::file_size(p, size_ec) != 0 || size_ec)
      return err("Cannot read the file:\n  " + platform::path_to_text(p));
  }
  return s.str();
}

// A file that holds a secret: read straight into one buffer (no stream
// buffer keeps a copy), which the caller wipes.
Result<std::string> read_secret_file(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || !fs::is_regular_file(p, ec)) return err("File not found:\n  " + platform::path_to_text(p));
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(p, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in || static_cast<std::uintmax_t>(in.gcount()) != size) {
    sodium_memzero(text.data(), text.size());
    return err("Cannot read the file:\n  " + platform::path_to_text(p));
  }
  return text;
}

// Wipes a secret's bytes when it goes out of scope, whatever way it leaves.
struct Wiped {
  std::string& text;
  ~Wiped() { sodium_memzero(text.data(), text.size()); }
};

int write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("Cannot write the file:\n  " + path);
  return 0;
}

int write_out(const std::map<std::string, std::string>& options, const char* key, const std::string& text) {
  auto it = options.find(key);
  if (it == options.end()) {
    std::cout << text << "\n";
    return 0;
  }
  return write_file(it->second, text);
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The secret key named by --key, its password from --password-file or the
// terminal; the key file's text and the password are wiped once it is read.
Result<publish::SecretKey> load_key(const Args& a) {
  auto key_text = read_secret_file(a.options.at("--key"));
  if (!key_text) return err("The secret key cannot be read. " + key_text.error());
  Wiped key_text_wiped{*key_text};
  auto encrypted = publish::secret_key_is_encrypted(*key_text);
  if (!encrypted) return encrypted.take_error();
  std::optional<std::string> password;
  if (*encrypted) {
    if (auto it = a.options.find("--password-file"); it != a.options.end()) {
      auto file = read_secret_file(it->second);
      if (!file) return err("The password file cannot be read. " + file.error());
      Wiped file_wiped{*file};
      password.emplace();
      password->reserve(file->size());
      password->append(*file, 0, file->find('\n'));
      if (!password->empty() && password->back() == '\r') password->pop_back();
    } else {
      password = platform::read_secret_line("Password: ");
    }
  }
  std::string none;
  Wiped password_wiped{password ? *password : none};
  return publish::read_secret_key(*key_text, password);
}

int publish_game(const Args& a) {
  publish::GameBuild build;
  build.folder = a.subject;
  build.version = a.options.at("--version");
  build.url_base = a.options.at("--url-base");
  if (auto it = a.options.find("--executable"); it != a.options.end()) build.executable = it->second;
  if (auto it = a.options.find("--install-dir"); it != a.options.end()) build.install_dir = it->second;
  build.progress = [](const std::string& line) { std::cerr << line << "\n"; };
  std::optional<std::string> expires;
  if (auto it = a.options.find("--expires"); it != a.options.end()) {
    if (auto checked = publish::check_expiry_date(it->second, std::time(nullptr)); !checked)
      return fail(checked.error());
    expires = it->second;
  }
  // The key first: a wrong password should not wait for the whole build's hashing.
  std::optional<publish::SecretKey> key;
  if (a.options.contains("--key")) {
    auto read = load_key(a);
    if (!read) return fail(read.error());
    key.emplace(*read);
  }
  auto text = publish::game_manifest_text(build);
  if (!text) return fail(text.error());
  if (!key) return write_out(a.options, "--out", *text);
  const std::string out = a.options.at("--out");
  const std::string signature =
      publish::game_manifest_signature(*key, *text, platform::path_to_text(fs::path(out).filename()),
                                       build.version, expires, std::time(nullptr));
  key.reset();
  if (auto written = write_file(out + ".minisig", signature); written != 0) return written;
  return write_file(out, *text);
}

int publish_launcher(const Args& a) {
  std::optional<publish::SecretKey> key;
  {
    auto read = load_key(a);
    if (!read) return fail(read.error());
    key.emplace(*read);
  }

  auto package = read_file(a.subject);
  if (!package) return fail("The launcher package cannot be read. " + package.error());
  publish::LauncherRelease release;
  release.version = a.options.at("--version");
  release.url = a.options.at("--url");
  release.file_name = platform::path_to_text(fs::path(a.subject).filename());
  release.notes = a.options.contains("--notes") ? a.options.at("--notes") : "";
  release.pub_date = a.options.contains("--date") ? a.options.at("--date") : utc_now();
  auto signed_release = publish::update_manifest(release, *package, *key, std::time(nullptr));
  key.reset();
  if (!signed_release) return fail(signed_release.error());
  if (auto it = a.options.find("--signature-out"); it != a.options.end()) {
    std::ofstream out(it->second, std::ios::binary | std::ios::trunc);
    out << signed_release->signature;
    out.close();
    if (!out) return fail("Cannot write the file:\n  " + it->second);
  }
  return write_out(a.options, "--out", signed_release->manifest);
}

}  // namespace

int main(int argc, char** argv) {
  // It holds a secret key: a crash must not write it to a core file.
  platform::disable_core_dumps();
  if (sodium_init() < 0) return fail("The signature library could not be initialised.");
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (args.size() < 2) return usage("a command and what it publishes are needed");
  Args a{args[0], args[1], {}};
  const std::vector<std::string>* allowed = nullptr;
  std::vector<std::string> required;
  if (a.command == "game") {
    allowed = &kGameOptions;
    required = {"--version", "--url-base"};
  } else if (a.command == "launcher") {
    allowed = &kLauncherOptions;
    required = {"--version", "--url", "--key"};
  } else {
    return usage("unknown command \"" + a.command + "\"");
  }
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (std::find(allowed->begin(), allowed->end(), args[i]) == allowed->end())
      return usage("unknown option \"" + args[i] + "\" for " + a.command);
    if (i + 1 >= args.size()) return usage(args[i] + " needs a value");
    a.options[args[i]] = args[i + 1];
  }
  for (const auto& r : required) {
    if (!a.options.contains(r)) return usage(a.command + " needs " + r);
  }
  if (a.command == "game") {
    // The signature is written beside the manifest's file.
    if (a.options.contains("--key") && !a.options.contains("--out")) return usage("game --key needs --out");
    for (const char* signing : {"--password-file", "--expires"}) {
      if (a.options.contains(signing) && !a.options.contains("--key"))
        return usage(std::string("game ") + signing + " needs --key");
    }
  }
  return a.command == "game" ? publish_game(a) : publish_launcher(a);
}
