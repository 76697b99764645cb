#pragma once
// Running one piece of work on a short-lived thread with a stack of a given
// size, the calling thread waiting for it.
#include <cstddef>
#include <functional>

#include "base/result.h"

namespace hm::platform {

// Runs `work` on a new thread whose stack holds `bytes` and returns once it
// has finished; an error when no such thread can be made.
Result<void> run_with_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace hm::platform
