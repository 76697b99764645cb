#pragma once
// Updates found by a check, kept for the life of the process under their
// handle (`rid`) until the page downloads or installs them.
#include <cstdint>
#include <optional>
#include <string>

#include "updater/manifest.h"

namespace hm::updater {

struct PendingUpdate {
  std::string version;
  UpdateTarget target;
  std::optional<std::string> verified_bytes;  // set by a separate download
};

std::uint64_t keep_update(PendingUpdate update);
std::optional<PendingUpdate> find_update(std::uint64_t rid);
// False when `rid` is unknown.
bool store_verified_bytes(std::uint64_t rid, std::string bytes);
std::optional<std::uint64_t> latest_rid();

}  // namespace hm::updater
