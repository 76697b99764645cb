#pragma once
// Files compiled into the launcher by cmake/embed-files.cmake: the page's
// build output and the services' page scripts.
#include <cstddef>
#include <span>
#include <string_view>

namespace hm::shell {

struct EmbeddedFile {
  std::string_view path;  // page files: the URL path ("/index.html"); scripts: the script's name
  std::string_view content_type;
  const unsigned char* data;
  std::size_t size;

  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Sorted by path.
std::span<const EmbeddedFile> page_files();
std::span<const EmbeddedFile> service_scripts();

const EmbeddedFile* find_page_file(std::string_view path);
const EmbeddedFile* find_service_script(std::string_view name);

}  // namespace hm::shell
