#pragma once
// Wine makes no Windows links (its CreateSymbolicLinkW does nothing): a
// symbolic link made on the build machine stands in for one, made by the
// loopback server that runs there (http-server.py). Wine shows such a link
// as the place it points at.
#include <filesystem>
#include <string>

namespace hm::test {

// The build machine's name for a path, as Wine maps it; empty outside Wine.
std::string unix_path(const std::filesystem::path& p);

// Makes `link` point at `target`; "made", or what went wrong.
std::string make_build_machine_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes the link `link` itself; "removed", or what went wrong.
std::string remove_build_machine_link(const std::filesystem::path& link);

}  // namespace hm::test
