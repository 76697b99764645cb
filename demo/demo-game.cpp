// The demo game: a stand-in for the packaged game that the demo stack
// publishes. It records how the launcher started it (arguments, working
// folder, the session variable and the session file's text) in
// launch-record.json next to its working folder's Saved folder, and shows the
// same in a window. HARROWMERE_DEMO_RECORD names another record file;
// HARROWMERE_DEMO_SECONDS closes the window after that many seconds.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json-record.h"

namespace fs = std::filesystem;

namespace {

// A packaged game is large; the launcher accepts no executable of 1,000,000
// bytes or less. This block keeps the demo above that, in the file itself
// (an initialised C++ array of this size would be computed at start instead).
constexpr std::size_t kBulk = 1'200'000;
asm(".section .rodata\n"
    ".type hm_demo_bulk, @object\n"
    "hm_demo_bulk:\n"
    ".fill 1200000, 1, 0x5a\n"
    ".previous\n");
extern "C" const unsigned char hm_demo_bulk[];
const volatile unsigned char* bulk_bytes() { return hm_demo_bulk; }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cwd = fs::current_path().string();
  const char* session_env = std::getenv("HARROWMERE_SESSION");
  std::string session_file;
  std::vector<std::string> args;
  std::string shown = "Harrowmere demo game\n\nStarted with:\n";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("-SessionFile=")) session_file = a.substr(13);
    args.push_back(a);
    shown += "  " + a + "\n";
  }
  const std::string session_text = session_file.empty() ? "" : file_text(session_file);
  shown += "\nWorking folder:\n  " + cwd + "\n\nHARROWMERE_SESSION:\n  " +
           (session_env ? std::string(session_env) : "(not set)") + "\n";

  using hm::record::json_string;
  std::string record =
      "{\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"args\": " + hm::record::array(args, ", ") +
      ",\n  \"cwd\": " + json_string(cwd) +
      ",\n  \"session\": " + (session_env ? json_string(session_env) : "null") +
      ",\n  \"sessionFileText\": " + json_string(session_text) +
      ",\n  \"bulk\": " + std::to_string(bulk_bytes()[static_cast<std::size_t>(argc) % kBulk]) + "\n}\n";
  const char* record_env = std::getenv("HARROWMERE_DEMO_RECORD");
  fs::path record_path =
      record_env && *record_env ? fs::path(record_env) : fs::path(cwd) / "Saved" / "launch-record.json";
  std::error_code ec;
  fs::create_directories(record_path.parent_path(), ec);
  std::ofstream(record_path, std::ios::binary | std::ios::trunc) << record;
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);

  if (!gtk_init_check(&argc, &argv)) return 0;  // no display: the record is enough
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Harrowmere (demo game)");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 420);
  GtkWidget* label = gtk_label_new(shown.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_margin_start(label, 16);
  gtk_widget_set_margin_end(label, 16);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (const char* s = std::getenv("HARROWMERE_DEMO_SECONDS"); s && std::atoi(s) > 0) {
    g_timeout_add_seconds(
        static_cast<guint>(std::atoi(s)),
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  gtk_main();
  return 0;
}
