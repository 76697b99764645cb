#pragma once
// The arguments of one command or platform operation, read with one set of
// texts: the missing key, or the key and the reader's reason. Values arrive
// already parsed, so record errors carry no position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

namespace hm {

class Args {
 public:
  // `name`: the command or operation, as the texts name it.
  Args(std::string_view name, const json::Value& args) : name_(name), args_(args) {}

  Result<std::string> required_text(std::string_view key) const;
  // Absent or null: none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Absent or null: false.
  Result<bool> optional_bool(std::string_view key) const;
  Result<std::uint64_t> required_u64(std::string_view key) const;

  // A record read by `read` (json::Source, json::Value) -> Result<T>.
  template <class Reader>
  auto record(std::string_view key, Reader read) const -> decltype(read(json::Source{}, json::Value{})) {
    const json::Value* v = find(key);
    if (v == nullptr) return missing(key);
    auto r = read(json::Source{}, *v);
    if (!r) return invalid(key, r.error());
    return r;
  }

  // The value at `key`; null when it is absent or the arguments are no object.
  const json::Value* find(std::string_view key) const;

  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view why) const;

 private:
  std::string_view name_;
  const json::Value& args_;
};

}  // namespace hm
