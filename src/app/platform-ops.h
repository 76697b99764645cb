#pragma once
// The platform operations the page may call by "plugin:{service}|{operation}",
// checked against the page's grants before anything runs.
#include <string>
#include <string_view>
#include <vector>

#include "host/app-handle.h"
#include "host/reply.h"
#include "json/json.h"

namespace hm {

// True when the link opener may hand `address` to the system: an http, https,
// mailto or tel address with a word character after the scheme and at least one
// more character. Linear in the address, whatever its length.
bool link_address_allowed(std::string_view address);

// True when `name` is a platform operation the page is granted.
bool platform_op_granted(std::string_view name);

// Every granted operation's full name ("plugin:{service}|{operation}"), in
// the grants' order: what the page may call, as one list to review.
std::vector<std::string> platform_op_grants();

// Runs a "plugin:…" call. Always replies exactly once: refused operations get
// an error text naming the operation.
void dispatch_platform_op(AppHandle& app, std::string_view name, const json::Value& args, Reply reply);

}  // namespace hm
