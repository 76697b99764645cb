#pragma once
// The command boundary between the page and the back end: the command names,
// their arguments, and where each runs (in the dispatcher, or as a background task).
#include <string_view>

#include "host/app-handle.h"
#include "host/reply.h"
#include "json/json.h"

namespace hm {

// Runs the command `name` with `args` (a JSON object). Returns false, and
// sends nothing, when `name` is not a command; the caller then answers
// not_found_text(name). Commands that run in the dispatcher have replied
// before this returns; background commands reply later from their task.
bool dispatch(AppHandle& app, std::string_view name, const json::Value& args, Reply reply);

std::string not_found_text(std::string_view name);  // "Command {name} not found"

}  // namespace hm
