/*
 * Reports not elevated unless an override has stored 1; the initial -1 and a forced 0 read alike.
 */
#include <atomic>

#include "platform/elevation.h"

namespace hm::platform {

namespace {

std::atomic<int> g_override{-1};

}  // namespace

bool process_elevated() { return g_override.load() == 1; }

void override_process_elevated(std::optional<bool> elevated) {
  g_override.store(elevated ? (*elevated ? 1 : 0) : -1);
}

}  // namespace hm::platform
