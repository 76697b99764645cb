#pragma once
// Shared test fixtures: a sandbox folder that also holds the launcher's data
// folder and Program Files, file helpers, and a runner for launcher-cli.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace hm::test {

namespace fs = std::filesystem;

// A fresh temporary folder per test, removed afterwards. While the test runs,
// the launcher's data folder and Program Files base point inside it:
//   data_home()/Harrowmere        (XDG_DATA_HOME on Linux; LocalAppData on Windows is the real one)
//   program_files()/Harrowmere/game
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets (nullopt: removes) an environment variable until the test ends.
  void set_env(const std::string& name, std::optional<std::string> value);

  fs::path root;
  // The folder that holds the data folder: inside the sandbox on Linux; on
  // Windows the real local application data folder, which the Windows
  // sandbox empties of the launcher's folder (and restores at exit).
  fs::path data_home() const;
  fs::path program_files() const { return root / "ProgramFiles"; }
  // The launcher's data folder as the code under test sees it.
  fs::path data_folder() const;
  fs::path default_install_root() const { return program_files() / "Harrowmere" / "game"; }

 private:
  // Points the data folder and the Program Files variables into the sandbox
  // (per platform: support-posix.cpp, support-win32.cpp).
  void isolate_environment();
  std::vector<std::unique_ptr<class ScopedEnv>> envs_;
};

// Plays an unelevated or an elevated launcher for the object's life, whatever
// this process's token says (under Wine every process is elevated).
class ScopedElevation {
 public:
  explicit ScopedElevation(bool elevated);
  ~ScopedElevation();
  ScopedElevation(const ScopedElevation&) = delete;
  ScopedElevation& operator=(const ScopedElevation&) = delete;
};

// Sets (or, with nullopt, removes) an environment variable of this process
// for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The launcher's version as this build carries it (HM_VERSION), and versions
// around it, so that no test writes the product's version down.
struct BuildVersions {
  std::string running;     // "a.b.c"
  std::string next_patch;  // "a.b.(c+1)"
  std::string next_minor;  // "a.(b+1).0"
  std::string previous;    // any release before `running`
};
const BuildVersions& build_versions();

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view bytes);  // creates parent folders
void write_file_of_size(const fs::path& p, std::uintmax_t size);
// The SHA-256 of `bytes` in lower-case hex, as manifests give it.
std::string sha256_hex(std::string_view bytes);
// `text` handed out as a json::Pull in pieces of `size` bytes, the first of
// them `first` bytes when given. Each piece is a copy that the next call
// overwrites, so a reader that keeps a piece past its time reads garbage.
json::Pull pieces_of(std::string text, std::size_t size, std::optional<std::size_t> first = std::nullopt);
// Makes `folder` impossible to create or write by standing a regular file at
// its place (root ignores permission bits).
void block_folder(const fs::path& folder);

struct CliRun {
  int status = -1;
  std::string out;                 // raw standard output
  std::string err;                 // raw standard error
  std::vector<json::Value> lines;  // standard output, one parsed JSON value per line
  // The last line's "ok" or "err" value, for convenience.
  const json::Value* ok() const;
  std::optional<std::string> error() const;
  // Lines whose key is "event" (in order), "dialog" or "exit".
  std::vector<json::Value> events() const;
  std::vector<json::Value> dialogs() const;
  std::optional<int> exit_code() const;
};

// A file of JSON lines, one value a line, as the stand-in programs record
// what they were given; a last line still being written is left out.
std::vector<json::Value> read_json_lines(const fs::path& file);
// A record's text or whole-number field: empty or -1 where it is missing.
std::string text_of(const json::Value& v, std::string_view key);
std::int64_t number_of(const json::Value& v, std::string_view key);

// Runs launcher-cli with `args` and extra environment (nullopt removes a variable).
CliRun run_cli(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

// Splits CliRun::out into JSON lines.
void parse_lines(CliRun& run);

// Runs any program and captures its output (same shape as CliRun, lines parsed when they are JSON).
// A program still running after 60 seconds fails the test and is killed
// (on Linux with everything it started in its process group).
CliRun run_program(const fs::path& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

#ifdef _WIN32
// A file's or folder's access list as SDDL text; empty when it cannot be read.
std::string access_list(const fs::path& p);
// The test process's user as a SID string ("S-1-5-21-...").
std::string own_user_sid();
// Whether this system keeps the security descriptors it is given, tried on a
// new folder at `probe` (Wine 8 keeps none: it answers one made from the Unix
// mode), so that checks of access lists can skip where they mean nothing.
bool keeps_security_descriptors(const fs::path& probe);
// The system's own temporary folder (<Windows>\Temp), from the system.
fs::path system_temp();
// The launcher's update staging folders ("harrowmere-update-...") in it.
std::set<fs::path> update_staging_folders();
#endif

}  // namespace hm::test
