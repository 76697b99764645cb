#pragma once
// A restart: a new copy of this launcher, started before this one ends.
#include <string>
#include <vector>

#include "base/result.h"

namespace hm::shell {

// Starts a new copy of this launcher with `args`, telling it the processes it
// must outlive (AppHandle::replaced_processes).
Result<void> start_own_copy(const std::vector<std::string>& args, const std::string& replaced);

}  // namespace hm::shell
