/*
 * Turns single values of a command's arguments into typed results, and failures into texts naming
 * the command and key. The readers look a value up through find and pass it to a json reader. An
 * absent required key ends in missing, a value the reader refuses in invalid.
 */
#include "app/args.h"

#include <utility>

namespace hm {

namespace {

// Passes a good result through; a failed one has its bare reason wrapped with the key and command.
template <class T>
Result<T> checked(const Args& args, std::string_view key, Result<T> r) {
  if (!r) return args.invalid(key, r.error());
  return r;
}

}  // namespace

Result<std::string> Args::required_text(std::string_view key) const {
  const json::Value* v = find(key);
  // Only an absent key is missing: a JSON null is found and goes to the reader.
  if (v == nullptr) return missing(key);
  return checked(*this, key, json::read_string({}, *v));
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto s = checked(*this, key, json::read_string({}, *v));
  if (!s) return s.take_error();
  return std::optional<std::string>(std::move(*s));
}

Result<bool> Args::optional_bool(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr || v->is_null()) return false;
  return checked(*this, key, json::read_bool({}, *v));
}

Result<std::uint64_t> Args::required_u64(std::string_view key) const {
  const json::Value* v = find(key);
  if (v == nullptr) return missing(key);
  return checked(*this, key, json::read_u64({}, *v));
}

const json::Value* Args::find(std::string_view key) const {
  // Arguments that are no object act like an empty one, so required keys come out missing and
  // optional ones take their default.
  return args_.is_object() ? args_.find(key) : nullptr;
}

Error Args::missing(std::string_view key) const {
  return err("command " + std::string(name_) + " missing required key " + std::string(key));
}

Error Args::invalid(std::string_view key, std::string_view why) const {
  return err("invalid args `" + std::string(key) + "` for command `" + std::string(name_) +
             "`: " + std::string(why));
}

}  // namespace hm
