// The resources linked into the Windows executables, read back through the
// same APIs Windows uses for them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace hm::test {
namespace {

struct Module {
  HMODULE h;
  explicit Module(const fs::path& exe)
      : h(::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
  }
  ~Module() {
    if (h) ::FreeLibrary(h);
  }
  std::string resource(const wchar_t* type, const wchar_t* name) const {
    HRSRC r = ::FindResourceW(h, name, type);
    if (!r) return {};
    HGLOBAL g = ::LoadResource(h, r);
    const char* data = static_cast<const char*>(::LockResource(g));
    return data ? std::string(data, ::SizeofResource(h, r)) : std::string();
  }
};

// The resource types, by number: the headers' RT_* names are the ANSI forms.
const wchar_t* const kIcon = MAKEINTRESOURCEW(3);
const wchar_t* const kGroupIcon = MAKEINTRESOURCEW(14);
const wchar_t* const kManifest = MAKEINTRESOURCEW(24);

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  wchar_t* value = nullptr;
  UINT len = 0;
  if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) || !value)
    return {};
  return std::wstring(value);
}

struct Case {
  const char* exe;
  const char* execution_level;
  bool window;  // the launcher's window: DPI and long-path awareness too
};

class Resources : public ::testing::TestWithParam<Case> {};

TEST_P(Resources, ManifestIconGroupAndVersion) {
  const fs::path exe = GetParam().exe;
  Module module(exe);
  ASSERT_TRUE(module.h) << exe;

  std::string manifest = module.resource(kManifest, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find(std::string("level=\"") + GetParam().execution_level + "\" uiAccess=\"false\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  if (GetParam().window) {
    // A windowed program: no console opens with it.
    const std::string image = read_file(exe);
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    ASSERT_GT(image.size(), sizeof dos);
    std::memcpy(&dos, image.data(), sizeof dos);
    ASSERT_GT(image.size(), dos.e_lfanew + sizeof nt);
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_NE(manifest.find(">PerMonitorV2</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  }

  std::string group = module.resource(kGroupIcon, MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, sizeof count);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry e;
    std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    sizes.push_back(e.width == 0 ? 256 : e.width);
    std::string image = module.resource(kIcon, MAKEINTRESOURCEW(e.id));
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << "icon " << sizes.back() << " is not a PNG image";
    EXPECT_EQ(image.size(), e.bytes);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The build's version, a.b.c, as a.b.c.0.
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(std::sscanf(build_versions().running.c_str(), "%d.%d.%d", &a, &b, &c), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(b, a)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, c)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(version_string(info, L"ProductName"), L"Harrowmere");
  EXPECT_EQ(version_string(info, L"FileDescription"), L"Harrowmere");
  EXPECT_EQ(version_string(info, L"CompanyName"), L"harrowmere");
  const std::string four = build_versions().running + ".0";
  const std::wstring wide(four.begin(), four.end());
  EXPECT_EQ(version_string(info, L"FileVersion"), wide);
  EXPECT_EQ(version_string(info, L"ProductVersion"), wide);
}

const Case kCases[] = {
#ifdef HM_LAUNCHER_EXE
    {HM_LAUNCHER_EXE, "asInvoker", true},
#endif
    {HM_LAUNCHER_CLI, "asInvoker", false}};
INSTANTIATE_TEST_SUITE_P(Executables, Resources, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace hm::test
