#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "build-config.h"
#include "platform/elevation.h"
#include "platform/sha256.h"
#include "state/settings.h"

namespace hm::test {

const BuildVersions& build_versions() {
  static const BuildVersions v = [] {
    int a = 0, b = 0, c = 0;
    std::sscanf(HM_VERSION, "%d.%d.%d", &a, &b, &c);
    const auto text = [](int x, int y, int z) {
      return std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z);
    };
    return BuildVersions{text(a, b, c), text(a, b, c + 1), text(a, b + 1, 0),
                         c > 0   ? text(a, b, c - 1)
                         : b > 0 ? text(a, b - 1, 999)
                                 : text(a > 0 ? a - 1 : 0, 999, 999)};
  }();
  return v;
}

void Sandbox::SetUp() {
  std::random_device rd;
  root = fs::temp_directory_path() /
         ("hm-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
          std::to_string(rd()));
  fs::create_directories(root);
  fs::create_directories(data_home());
  fs::create_directories(program_files());
  // The launcher as it runs unelevated unless a test says otherwise: Wine
  // reports every process elevated, and an elevated launcher reads neither
  // the Program Files variables nor a runtime the variable names.
  platform::override_process_elevated(false);
  isolate_environment();
}

ScopedElevation::ScopedElevation(bool elevated) { platform::override_process_elevated(elevated); }
ScopedElevation::~ScopedElevation() { platform::override_process_elevated(std::nullopt); }

void Sandbox::TearDown() {
  platform::override_process_elevated(std::nullopt);
  // Last set, first restored: a variable set twice gets its first value back.
  while (!envs_.empty()) envs_.pop_back();
  std::error_code ec;
  fs::remove_all(root, ec);
}

void Sandbox::set_env(const std::string& name, std::optional<std::string> value) {
  envs_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

fs::path Sandbox::data_folder() const {
  auto folder = launcher_data_folder();
  return folder ? *folder : fs::path();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<json::Value> read_json_lines(const fs::path& file) {
  std::vector<json::Value> out;
  const std::string text = read_file(file);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    if (auto v = json::parse(std::string_view(text).substr(at, end - at))) out.push_back(std::move(*v));
    at = end + 1;
  }
  return out;
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : std::string();
}

std::int64_t number_of(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_integer() ? f->as_i64() : -1;
}

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file_of_size(const fs::path& p, std::uintmax_t size) {
  write_file(p, "");
  fs::resize_file(p, size);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

json::Pull pieces_of(std::string text, std::size_t size, std::optional<std::size_t> first) {
  struct State {
    std::string text;
    std::size_t at = 0;
    std::string piece;
  };
  auto state = std::make_shared<State>();
  state->text = std::move(text);
  return [state, size, first]() -> std::string_view {
    std::fill(state->piece.begin(), state->piece.end(), '#');
    const std::size_t want = state->at == 0 && first ? *first : size;
    state->piece.assign(state->text, state->at, want);
    state->at += state->piece.size();
    return state->piece;
  };
}

void block_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  write_file(folder, "not a folder");
}

const json::Value* CliRun::ok() const {
  if (lines.empty()) return nullptr;
  return lines.back().find("ok");
}

std::optional<std::string> CliRun::error() const {
  if (lines.empty()) return std::nullopt;
  const json::Value* e = lines.back().find("err");
  if (!e || !e->is_string()) return std::nullopt;
  return e->as_string();
}

namespace {
std::vector<json::Value> with_key(const std::vector<json::Value>& lines, std::string_view key) {
  std::vector<json::Value> out;
  for (const auto& l : lines) {
    if (l.is_object() && l.find(key)) out.push_back(l);
  }
  return out;
}
}  // namespace

std::vector<json::Value> CliRun::events() const { return with_key(lines, "event"); }
std::vector<json::Value> CliRun::dialogs() const {
  std::vector<json::Value> out;
  for (const auto& l : with_key(lines, "dialog")) out.push_back(*l.find("dialog"));
  return out;
}
std::optional<int> CliRun::exit_code() const {
  for (const auto& l : lines) {
    if (const json::Value* e = l.is_object() ? l.find("exit") : nullptr) {
      return static_cast<int>(e->as_u64());
    }
  }
  return std::nullopt;
}

void parse_lines(CliRun& run) {
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto v = json::parse(line);
    if (v) run.lines.push_back(std::move(*v));
  }
}

CliRun run_cli(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  return run_program(HM_LAUNCHER_CLI, args, env);
}

}  // namespace hm::test
