#pragma once
// The window's fixed configuration, the same for every web view.
#include <string>

#include "base/result.h"
#include "host/config.h"

namespace hm::shell {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Harrowmere";
  int width = 960;  // inner size, logical pixels
  int height = 540;
  int min_width = 640;
  int min_height = 360;
  std::string entry = "/index.html";
  // The page's own background (0xRRGGBB), shown before its first paint.
  unsigned background = 0x0D1117;
  // The web view's developer tools and default context menu: only in a
  // developer's build (HM_DEVELOPER_TOOLS), never in a player's.
  bool developer_tools = false;
};

struct ShellConfig {
  LauncherConfig launcher;
  WindowSettings window;
};

// The built-in configuration, checked: the page's entry is embedded and the
// launcher's identity is complete.
Result<ShellConfig> build_shell_config();

// The setup step's check of the updater's settings before it is registered.
Result<void> check_updater_settings(const LauncherConfig& c);

}  // namespace hm::shell
