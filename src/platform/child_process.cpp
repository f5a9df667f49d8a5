#include "platform/child_process.h"

#include <cstddef>
#include <string_view>

namespace tarn::platform {

namespace {

void append_quoted(std::string &line, std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is escaped, and so is
    // the quote.
    line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  // The closing quote follows these, so they are escaped too.
  line.append(2 * backslashes, '\\');
  line += '"';
}

} // namespace

std::string windows_command_line(const std::vector<std::string> &argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program name is read up to the next quote, with no escapes.
      line += '"' + argv[0] + '"';
    } else {
      line += ' ';
      append_quoted(line, argv[i]);
    }
  }
  return line;
}

} // namespace tarn::platform
