#pragma once
// The window's fixed configuration, the same for every web view.
#include <string>

#include "config.h"

namespace hm::shell {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Harrowmere";
  int width = 960;  // inner size, logical pixels
  int height = 540;
  int min_width = 640;
  int min_height = 360;
  std::string entry = "/index.html";
};

struct ShellConfig {
  LauncherConfig launcher;
  WindowSettings window;
};

}  // namespace hm::shell
