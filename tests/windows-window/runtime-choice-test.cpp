// Which WebView2 runtime the launcher loads, elevated and not, against the
// registry of the tests' Wine prefix: an elevated launcher takes only the
// machine-wide registration (either of its two forms); the variable and the
// per-user registration count only without elevation.
#include <windows.h>

#include <functional>

#include "platform/platform.h"
#include "runtime-registry.h"
#include "shell/wv2-runtime.h"
#include "support.h"

namespace hm::test {
namespace {

// One row of the table. An empty `chosen` sends the test down its error branch, where `error` must
// occur in the message; otherwise `error` is not looked at, so the rows that expect a runtime
// leave it empty.
struct Choice {
  const char* name;
  bool elevated;
  // Arranges the variable and the registry; the folders A (machine), B
  // (user) and C (variable) each hold a runtime.
  std::function<void(RuntimeRegistration&, const fs::path& root)> arrange;
  const char* chosen;  // "A", "B", "C", or "" for an error
  const char* error;   // part of the error text when nothing is chosen
};

// Has to equal the folder name in `runtime_in`: the location form registers the parent folder and
// this version apart, so `root / "A"` must lead to `root / "A" / "120.0.1150.1"`.
const std::wstring kVersion = L"120.0.1150.1";

fs::path runtime_in(const fs::path& root, const char* name) { return root / name / "120.0.1150.1"; }

class RuntimeChoice : public Sandbox, public ::testing::WithParamInterface<Choice> {};

TEST_P(RuntimeChoice, FollowsTheRightsOfTheProcess) {
  const Choice& c = GetParam();
  // A, B and C are filled whatever the row arranges, so a refusal comes from the registration or
  // the variable and not from a missing library. The file is plain text, so a row passes only
  // while the search finds the library without loading it.
  for (const char* name : {"A", "B", "C"}) {
    const fs::path dll = runtime_in(root, name) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    write_file(dll, "a runtime library");
  }
  // Cleared before `arrange`, so that a value inherited from the environment of the test run
  // cannot decide a row.
  set_env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
  // The constructor empties both hives, so it has to run before `arrange`. Its destructor restores
  // the old values even when an assertion returns early.
  RuntimeRegistration registration;
  c.arrange(registration, root);

  auto found = wv2::find_runtime(root, c.elevated);
  if (std::string(c.chosen).empty()) {
    ASSERT_FALSE(found) << platform::path_to_text(found->folder);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    return;
  }
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder, runtime_in(root, c.chosen));
  EXPECT_EQ(found->library, runtime_in(root, c.chosen) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  // The folder from the variable counts as a fixed folder; both registration forms, and both
  // hives, count as an installed runtime.
  EXPECT_EQ(found->kind,
            std::string(c.chosen) == "C" ? wv2::RuntimeKind::fixed_folder : wv2::RuntimeKind::installed);
}

void machine(RuntimeRegistration& r, const fs::path& root) {
  r.installed(HKEY_LOCAL_MACHINE, kVersion, runtime_in(root, "A"));
}
void user(RuntimeRegistration& r, const fs::path& root) {
  r.installed(HKEY_CURRENT_USER, kVersion, runtime_in(root, "B"));
}
void variable(const fs::path& root) {
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_in(root, "C").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeChoice,
    ::testing::Values(
        Choice{"ElevatedIgnoresTheVariable", true,
               [](RuntimeRegistration& r, const fs::path& root) {
                 machine(r, root);
                 variable(root);
               },
               "A", ""},
        Choice{"ElevatedWithOnlyTheVariableFindsNothing", true,
               [](RuntimeRegistration&, const fs::path& root) { variable(root); }, "",
               "the WebView2 runtime is not installed for all users"},
        Choice{"UnelevatedTakesTheVariableFirst", false,
               [](RuntimeRegistration& r, const fs::path& root) {
                 machine(r, root);
                 variable(root);
               },
               "C", ""},
        Choice{
            "ElevatedRefusesARuntimeOnlyForThisUser", true,
            [](RuntimeRegistration& r, const fs::path& root) { user(r, root); }, "",
            "the WebView2 runtime is installed only for this user, and the launcher runs as administrator, "
            "which loads only a runtime installed for all users"},
        Choice{"UnelevatedTakesTheUsersRuntime", false,
               [](RuntimeRegistration& r, const fs::path& root) { user(r, root); }, "B", ""},
        Choice{"ElevatedTakesTheMachinesOverTheUsers", true,
               [](RuntimeRegistration& r, const fs::path& root) {
                 // The two writes go to different hives, so their order does not matter; the
                 // rights of the process decide between them.
                 user(r, root);
                 machine(r, root);
               },
               "A", ""},
        Choice{"MachineByLocationAndVersion", true,
               [](RuntimeRegistration& r, const fs::path& root) {
                 r.located(HKEY_LOCAL_MACHINE, kVersion, root / "A");
               },
               "A", ""},
        Choice{"EBWebViewBeforeLocation", true,
               [](RuntimeRegistration& r, const fs::path& root) {
                 // Both forms end up in the machine hive: `location` points to B and `EBWebView`
                 // to A. They share one `pv` value, so the row shows which folder wins.
                 r.located(HKEY_LOCAL_MACHINE, kVersion, root / "B");
                 machine(r, root);
               },
               "A", ""},
        Choice{"NoVersionNoRuntime", true,
               [](RuntimeRegistration& r, const fs::path& root) {
                 machine(r, root);
                 RuntimeRegistration::put(HKEY_LOCAL_MACHINE, RuntimeRegistration::kClients, L"pv",
                                          L"0.0.0.0");
               },
               "", "the WebView2 runtime is not installed"},
        Choice{"NothingRegistered", true, [](RuntimeRegistration&, const fs::path&) {}, "",
               "the WebView2 runtime is not installed for all users"}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hm::test
