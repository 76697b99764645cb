#pragma once
// The WebView2 runtime's registration as the runtime's updater writes it (the
// 32-bit registry view), set by a test for its own duration: the values the
// prefix held before are put back when the object goes, so a registration
// other tests rely on survives.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm::test {

class RuntimeRegistration {
 public:
  static constexpr const wchar_t* kClients =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* kClientState =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

  // Starts with nothing registered in either hive.
  RuntimeRegistration() {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (auto [key, name] : kValues) saved_.push_back({hive, key, name, read(hive, key, name)});
    }
    clear();
  }
  ~RuntimeRegistration() {
    for (const Saved& s : saved_) {
      if (s.value) {
        put(s.hive, s.key, s.name, *s.value);
      } else {
        clear(s.hive, s.key, s.name);
      }
    }
  }
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;

  // The updater's usual form: the version under Clients, the runtime's
  // folder as `EBWebView` under ClientState.
  void installed(HKEY hive, const std::wstring& version, const std::filesystem::path& folder) {
    put(hive, kClients, L"pv", version);
    put(hive, kClientState, L"EBWebView", folder.wstring());
  }
  // The other form: the version and `location` (the folder above the
  // version's folder) under Clients.
  void located(HKEY hive, const std::wstring& version, const std::filesystem::path& location) {
    put(hive, kClients, L"pv", version);
    put(hive, kClients, L"location", location.wstring());
  }

  // Nothing registered in either hive.
  void clear() {
    for (const Saved& s : saved_) clear(s.hive, s.key, s.name);
  }

  static void put(HKEY hive, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    if (::RegCreateKeyExW(hive, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return;
    ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }

 private:
  struct Saved {
    HKEY hive;
    const wchar_t* key;
    const wchar_t* name;
    std::optional<std::wstring> value;
  };
  static constexpr std::pair<const wchar_t*, const wchar_t*> kValues[] = {
      {kClients, L"pv"}, {kClients, L"location"}, {kClientState, L"EBWebView"}};

  static std::optional<std::wstring> read(HKEY hive, const wchar_t* key, const wchar_t* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS)
      return std::nullopt;
    wchar_t buffer[2048] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS got = ::RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    ::RegCloseKey(k);
    if (got != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::wstring(buffer);
  }
  static void clear(HKEY hive, const wchar_t* key, const wchar_t* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(hive, key, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(k, name);
    ::RegCloseKey(k);
  }

  std::vector<Saved> saved_;
};

}  // namespace hm::test
