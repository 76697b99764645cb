/*
 * Runs work behind a wrapper that passes on its first answer, drops later ones and turns an
 * exception into a failure answer; the background variant runs the same wrapper inside a spawned
 * task.
 */
#include "host/reply.h"

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace hm {

void answer_guarded(const Reply& reply, const std::function<void(const Reply&)>& work) {
  // Shared rather than local, because copies of `once` can outlive this call and must still agree
  // on one flag.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const Reply once = [reply, answered](Result<json::Value> r) {
    if (!answered->exchange(true)) reply(std::move(r));
  };
  try {
    work(once);
  } catch (const std::bad_alloc&) {
    once(err("The launcher ran out of memory."));
  } catch (const std::exception& e) {
    once(err(std::string("Unexpected failure: ") + e.what()));
  } catch (...) {
    once(err("Unexpected failure."));
  }
}

void spawn_answering(AppHandle& app, Reply reply, std::function<void(const Reply&)> work) {
  app.spawn([reply = std::move(reply), work = std::move(work)] { answer_guarded(reply, work); });
}

}  // namespace hm
