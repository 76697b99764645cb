#pragma once
// The launcher's own files in a game root: the installed manifest, and the
// update folder that holds an update's staged files and its commit intent.
// Each is reached through the root's confined folder, never through a link.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/confined-folder.h"

namespace hm {

inline constexpr const char* kInstalledManifestName = ".installed-manifest.json";
inline constexpr const char* kUpdateFolderName = ".hm-update";
// Below the update folder.
inline constexpr const char* kStagedFolderName = "files";
inline constexpr const char* kCommitIntentName = "commit.json";

std::filesystem::path update_folder();  // relative to the root
std::filesystem::path staged_path(const std::filesystem::path& relative);
std::filesystem::path commit_intent_path();  // relative to the root

// Whether a manifest path names one of the files above (letter case and
// separators as Windows reads them): a build may not ship them.
bool is_launcher_file(std::string_view manifest_path);

// The whole text of a small file; nothing when it is missing or cannot be read.
std::optional<std::string> read_root_text(platform::ConfinedFolder& root,
                                          const std::filesystem::path& relative);

// Replaces the file with `text` in one step: written beside it, flushed to the
// disk, then moved over it. The error is the system's text (or the link's).
Result<void> replace_root_text(platform::ConfinedFolder& root, const std::filesystem::path& relative,
                               std::string_view text);
// The same for a text made piece by piece: `produce` hands each piece to the
// writer it is given, which writes it to the file at once.
using RootFileWriter = std::function<std::error_code(std::string_view)>;
Result<void> replace_root_file(platform::ConfinedFolder& root, const std::filesystem::path& relative,
                               const std::function<std::error_code(const RootFileWriter&)>& produce);

// Whether an update's commit has begun under `root` and not yet ended.
bool commit_intent_stands(const std::filesystem::path& root);

}  // namespace hm
