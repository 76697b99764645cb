#pragma once
// How a capability answers the page: one reply per call, whatever happens.
#include <functional>

#include "base/result.h"
#include "host/app-handle.h"
#include "json/json.h"

namespace hm {

// Takes exactly one answer: the success value or the error text.
using Reply = std::function<void(Result<json::Value>)>;

// Runs `work`, which answers through the reply it is given, at most once.
// Whatever it throws (the core throws nothing of its own, but memory can run
// out) is answered as a failure text instead of ending the launcher.
void answer_guarded(const Reply& reply, const std::function<void(const Reply&)>& work);

// The same as a background task on the application's executor.
void spawn_answering(AppHandle& app, Reply reply, std::function<void(const Reply&)> work);

}  // namespace hm
