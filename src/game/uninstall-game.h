#pragma once
// Uninstalling: exactly the files the installed manifest lists go, with the
// folders they leave empty and the launcher's own files; everything else in
// the game folder (saves, configs, mods) stays.
#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

// Command; runs on a background task. Answers null when the player cancels,
// else {"removedFiles": N, "keptFiles": [paths]}.
Result<json::Value> uninstall_game(AppHandle& app);

}  // namespace hm
