// The updater's Windows-facing parts under Wine: minisign signatures made on
// the build machine verified with the MinGW build of libsodium, and the
// installer hand-over through ShellExecuteW to a recording msiexec.exe.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/shell-open.h"
#include "support.h"
#include "updater/installer-command.h"
#include "updater/minisign.h"

namespace hm::test {
namespace {

// Encodes three input bytes at a time as one 24-bit number cut into four 6-bit indexes; missing
// bytes count as zero bits and their places become '='. The single byte "M" (77) gives indexes 19
// and 16, so "TQ==". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended, which would
    // set bits outside its own eight.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

TEST(UpdaterOnWindows, MinisignSignaturesVerifyAndTamperingIsRefused) {
  const fs::path dir = HM_SIGNATURES;
  const std::string data = read_file(dir / "package.bin");
  const std::string pub = base64(read_file(dir / "key.pub"));
  // The tampering below indexes the middle byte, so there has to be at least one.
  ASSERT_FALSE(data.empty());
  for (const char* sig : {"package.bin.minisig", "package.legacy.minisig"}) {
    const std::string signature = base64(read_file(dir / sig));
    auto ok = updater::verify_minisign(pub, signature, data);
    EXPECT_TRUE(ok) << sig << ": " << ok.error();
    std::string tampered = data;
    // Flips a single bit, the smallest possible change, and leaves the length as it was.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(updater::verify_minisign(pub, signature, tampered)) << sig;
  }
}

class InstallerHandOver : public Sandbox {};

TEST_F(InstallerHandOver, MsiexecFromTheSystemFolderGetsThePassiveCommandLine) {
  const fs::path system_folder = root / "Windows" / "System32";
  fs::create_directories(system_folder);
  fs::copy_file(HM_FAKE_PROGRAM, system_folder / "msiexec.exe");
  const fs::path record = root / "record.json";
  // Set before the launch, so that the child process inherits it and knows where to write its
  // record.
  set_env("HM_RECORD_FILE", platform::path_to_text(record));

  const std::string package = platform::path_to_text(root / "Temp Folder" / "launcher update.msi");
  // One argument holds a space and one a quote, the two characters that go wrong when arguments
  // are joined without quoting.
  const std::vector<std::string> launch = {"--install-game", "a b", "q\"x"};
  auto cmd = updater::installer_command(updater::PackageKind::Msi, package, "passive", launch,
                                        platform::path_to_text(system_folder));
  ASSERT_TRUE(cmd) << cmd.error();
  auto started = platform::shell_open(cmd->program, cmd->args);
  ASSERT_TRUE(started) << started.error();

  std::string line;
  // The child runs on its own, so its record is polled for: 250 tries 20 ms apart, about 5 seconds
  // in all.
  for (int i = 0; i < 250 && line.empty(); ++i) {
    line = read_file(record);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto rec = json::parse(line.substr(0, line.find('\n')));
  ASSERT_TRUE(rec) << "msiexec.exe was not started: " << line;
  std::vector<std::string> args;
  for (const auto& a : rec->find("args")->items()) args.push_back(a.as_string());
  // The parameters arrive exactly as joined: the child's own parsing of
  // them gives the same arguments as parsing the joined text here.
  std::string joined = "msiexec.exe";
  for (const auto& a : cmd->args) joined += " " + a;
  int count = 0;
  std::wstring wide = platform::path_from_text(joined).native();
  wchar_t** parsed = ::CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> expected;
  // Starts at 1 because entry 0 is the program name that was put in front of the joined text.
  for (int i = 1; i < count; ++i) expected.push_back(platform::path_to_text(fs::path(parsed[i])));
  ::LocalFree(parsed);
  EXPECT_EQ(args, expected);
  // The path holds two spaces, yet must arrive as one argument.
  EXPECT_EQ(args.at(1), package);
  EXPECT_EQ(args.at(2), "/passive");
}

}  // namespace
}  // namespace hm::test
