#include "updater/signed-version.h"

#include "updater/text.h"

namespace hm::updater {
namespace {

std::string_view without_v(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

}  // namespace

std::vector<std::string_view> trusted_comment_fields(std::string_view trusted_comment, std::string_view key) {
  std::vector<std::string_view> values;
  while (!trusted_comment.empty()) {
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    trusted_comment.remove_prefix(end == std::string_view::npos ? trusted_comment.size() : end + 1);
    if (field.starts_with(key)) values.push_back(field.substr(key.size()));
  }
  return values;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view offered) {
  for (std::string_view signed_as : trusted_comment_fields(trusted_comment, "version:")) {
    if (without_v(signed_as) != without_v(offered)) {
      return err(cat("The update package is signed as version ", signed_as,
                     ", but the update manifest offers it as version ", offered, "."));
    }
  }
  return {};
}

}  // namespace hm::updater
