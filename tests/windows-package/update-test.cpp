// The whole Windows update, through the window: an installed launcher, its
// page played through the test runtime, checks the loopback https channel,
// downloads and verifies the signed package, hands it to Wine's msiexec and
// ends; msiexec upgrades and starts the new launcher with the old arguments,
// which removes what the hand-over left behind.
#include "package-support.h"

#include <algorithm>
#include <random>

#include "base/utf16.h"
#include "platform/platform.h"

namespace hm::test {
namespace {

using utf16::widen;

const fs::path kE2eCurrent = HM_E2E_CURRENT;  // the test's launcher at the project's version
const fs::path kE2eNewer = HM_E2E_NEWER;      // the same launcher, higher version, marked
const fs::path kKeys = HM_E2E_KEYS;           // pubkey.b64 and signature.b64 of kE2eNewer
const fs::path kHttpState = HM_HTTP_STATE;    // the loopback server (tests/windows/http-server.py)

TEST_F(Package, UpdatesThroughTheWindowAndStartsTheNewLauncherWithTheOldArguments) {
  const std::string port = read_file(kHttpState / "tls-port");
  ASSERT_FALSE(port.empty()) << "the loopback server is not running (CTest starts it)";

  // The channel offers the newer package, signed.
  const std::string id = "update-" + std::to_string(std::random_device()());
  const fs::path www = kHttpState / "www" / id;
  const std::string base = "https://127.0.0.1:" + port + "/files/" + id;
  const std::string name = kE2eNewer.filename().string();
  fs::create_directories(www);
  fs::copy_file(kE2eNewer, www / name);
  const std::string newer_version = HM_PACKAGE_NEWER_VERSION;
  write_file(www / "latest.json", R"({"version":")" + newer_version +
                                      R"(","platforms":{"windows-x86_64-msi":{"url":")" + base + "/" + name +
                                      R"(","signature":")" + read_file(kKeys / "signature.b64") + R"("}}})");
  set_env("HM_E2E_UPDATER_ENDPOINT", base + "/latest.json");
  set_env("HM_E2E_UPDATER_PUBKEY", read_file(kKeys / "pubkey.b64"));
  set_env("HM_E2E_EXTRA_CA_FILE", platform::path_to_text(kHttpState / "ca.pem"));
  // The browser process ends a while after the launcher closed its view.
  set_env("HM_FAKE_WV2_EXIT_DELAY_MS", "1500");

  ASSERT_EQ(install(kE2eCurrent), std::optional<DWORD>(0));

  // The player starts the installed launcher (here with the elevated
  // relaunch's marker), and its page checks, then updates.
  std::wstring line = L"\"" + installed_exe().wstring() + L"\" --install-game";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ::CloseHandle(pi.hThread);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto pids = launcher_pids(record);
        return std::find(pids.begin(), pids.end(), pi.dwProcessId) != pids.end();
      },
      kWait));
  PageDriver page(record, pi.dwProcessId);
  ASSERT_TRUE(page.ready(kLoad));
  page.invoke(kLoad, 1, "plugin:updater|check");
  auto check = page.answer(1, kWait);
  ASSERT_TRUE(check);
  const json::Value* update = check->find("ok");
  ASSERT_TRUE(update && update->is_object()) << json::write_compact(*check);
  EXPECT_EQ(text_of(*update, "version"), newer_version);
  page.invoke(kLoad, 2, "plugin:updater|download_and_install",
              R"({"rid":)" + std::to_string(number_of(*update, "rid")) + R"(,"onEvent":7})");

  // The launcher hands over and ends with status 0.
  DWORD status = 1;
  const bool ended = ::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
  if (ended) ::GetExitCodeProcess(pi.hProcess, &status);
  if (!ended) ::TerminateProcess(pi.hProcess, 1);
  ::CloseHandle(pi.hProcess);
  ASSERT_TRUE(ended) << json::write_compact(page.answer(2, 1s).value_or(json::Value()));
  EXPECT_EQ(status, 0u);
  // It ended only once its browser had let go of the data folder.
  const auto lines = read_json_lines(record);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const json::Value& r) {
    return text_of(r, "event") == "browser-exited" && number_of(r, "pid") == pi.dwProcessId;
  })) << "the launcher handed over before its browser had ended";

  // msiexec upgraded and started the new launcher with the old arguments.
  EXPECT_EQ(relaunched_arguments({pi.dwProcessId}),
            std::optional(std::vector<std::string>{"--install-game"}));
  // Started in the install folder.
  const auto folder = working_folder(relaunched);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->wstring(), (install_folder() / "").wstring()) << platform::path_to_text(*folder);
  // Registered once: the older product's removal may still be finishing.
  std::vector<std::wstring> products;
  wait_until([&] { return (products = installed_products()).size() == 1; }, kWait);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(product_info(products.front(), L"VersionString"), newer_version);
  // The newer launcher's version resource and mark.
  EXPECT_EQ(file_version(installed_exe()), newer_version + ".0");
  EXPECT_NE(read_file(installed_exe()).find(HM_PACKAGE_NEWER_MARK), std::string::npos);
  // The newer launcher replaced the one that handed over (the package waits
  // for it to end), and nothing waits for a restart.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_folder()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"harrowmere-launcher.exe"});
  // The new launcher removed the folder the package was staged in, once the
  // installer had let go of it.
  std::set<fs::path> staged;
  EXPECT_TRUE(wait_until([&] { return (staged = update_staging_folders()).empty(); }, kWait))
      << platform::path_to_text(*staged.begin());
  std::error_code ec;
  fs::remove_all(www, ec);
}

}  // namespace
}  // namespace hm::test
