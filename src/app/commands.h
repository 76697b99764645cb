#pragma once
// The command boundary between the page and the back end: ten names, their
// arguments, and where each runs (in the dispatcher, or as a background task).
#include <functional>
#include <string_view>

#include "app-handle.h"
#include "json.h"
#include "result.h"

namespace hm {

// Takes exactly one answer: the success value or the error text.
using Reply = std::function<void(Result<json::Value>)>;

// Runs the command `name` with `args` (a JSON object). Returns false, and
// sends nothing, when `name` is not a command; the caller then answers
// not_found_text(name). Commands that run in the dispatcher have replied
// before this returns; background commands reply later from their task.
bool dispatch(AppHandle& app, std::string_view name, const json::Value& args, Reply reply);

std::string not_found_text(std::string_view name);  // "Command {name} not found"

// Runs `work`, which answers through the reply it is given, at most once.
// Whatever it throws (the core throws nothing of its own, but memory can run
// out) is answered as a failure text instead of ending the launcher.
void answer_guarded(const Reply& reply, const std::function<void(const Reply&)>& work);

// The same as a background task on the application's executor.
void spawn_answering(AppHandle& app, Reply reply, std::function<void(const Reply&)> work);

}  // namespace hm
