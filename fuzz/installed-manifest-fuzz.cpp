// The installed manifest reader (a file in the game folder, which the
// player's own programs can change): whatever it accepts is written and read
// back to the same manifest, and the streamed writer writes what the
// document writer writes for the same values.
#include <cstdint>

#include "fuzz-support.h"
#include "game/installed-manifest.h"
#include "json/json.h"

namespace {

std::string document_text(const hm::InstalledManifest& m) {
  using hm::json::Value;
  Value files = Value::array();
  for (const auto& f : m.files)
    files.push(Value::object().set("path", f.path).set("size", f.size).set("sha256", f.sha256));
  Value v = Value::object().set("version", m.version).set("executable", m.executable);
  if (m.install_dir) v.set("installDir", *m.install_dir);
  v.set("files", std::move(files));
  return hm::json::write_pretty(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace hm;
  auto m = parse_installed_manifest(fuzz::text_of(data, size));
  if (!m) return 0;
  const std::string text = write_installed_manifest_text(*m);
  fuzz::require(text == document_text(*m), "streamed text is the document writer's");
  auto again = parse_installed_manifest(text);
  fuzz::require(again.has_value(), "written manifest reads back");
  fuzz::require(write_installed_manifest_text(*again) == text, "manifest survives a round trip");
  return 0;
}
