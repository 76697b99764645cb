#include "game/install-progress.h"

namespace hm {

json::Value progress_payload(std::string_view phase, std::string_view message, const InstallCounts& counts) {
  json::Value v = json::Value::object();
  v.members().reserve(6);
  v.set("phase", json::Value(phase));
  v.set("message", json::Value(message));
  v.set("downloadedBytes", json::Value(counts.received_bytes));
  v.set("totalBytes", json::Value(counts.total_bytes));
  v.set("fileIndex", json::Value(static_cast<std::uint64_t>(counts.file_index)));
  v.set("fileCount", json::Value(static_cast<std::uint64_t>(counts.file_count)));
  return v;
}

void emit_progress(AppHandle& app, std::string_view phase, std::string_view message,
                   const InstallCounts& counts) {
  app.emit(kInstallProgressEvent, progress_payload(phase, message, counts));
}

}  // namespace hm
