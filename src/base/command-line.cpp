// The quoting the Windows C runtime undoes when it splits a command line.
#include <cstddef>
#include <string>
#include <vector>

#include "base/command-line.h"

namespace hm {

namespace {

void append_argument(std::string& line, const std::string& arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes are literal except right before a double quote: double
      // them there, and escape the quote itself.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  if (quote) line.append(backslashes, '\\').append(1, '"');
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace hm
