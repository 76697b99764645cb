#include "shell/embedded.h"

#include <algorithm>

namespace hm::shell {

namespace {

const EmbeddedFile* find_in(std::span<const EmbeddedFile> files, std::string_view name) {
  const auto it =
      std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.path == name; });
  return it == files.end() ? nullptr : &*it;
}

}  // namespace

const EmbeddedFile* find_page_file(std::string_view path) { return find_in(page_files(), path); }
const EmbeddedFile* find_service_script(std::string_view name) { return find_in(service_scripts(), name); }

}  // namespace hm::shell
