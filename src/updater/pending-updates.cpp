#include "updater/pending-updates.h"

#include <map>
#include <mutex>

namespace hm::updater {
namespace {

// Checks and downloads run on background tasks, so the table is shared.
struct Store {
  std::mutex mutex;
  std::map<std::uint64_t, PendingUpdate> updates;
  std::uint64_t next = 1;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::uint64_t keep_update(PendingUpdate update) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  const auto rid = s.next++;
  s.updates.emplace(rid, std::move(update));
  return rid;
}

std::optional<PendingUpdate> find_update(std::uint64_t rid) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  const auto it = s.updates.find(rid);
  if (it == s.updates.end()) return std::nullopt;
  return it->second;
}

bool store_verified_bytes(std::uint64_t rid, std::string bytes) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  const auto it = s.updates.find(rid);
  if (it == s.updates.end()) return false;
  it->second.verified_bytes = std::move(bytes);
  return true;
}

std::optional<std::uint64_t> latest_rid() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  if (s.updates.empty()) return std::nullopt;
  return s.updates.rbegin()->first;
}

}  // namespace hm::updater
