#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

int descriptor(StandardStream stream) {
  switch (stream) {
  case StandardStream::Input:
    return STDIN_FILENO;
  case StandardStream::Output:
    return STDOUT_FILENO;
  case StandardStream::Error:
    break;
  }
  return STDERR_FILENO;
}

} // namespace

bool is_terminal(StandardStream stream) { return ::isatty(descriptor(stream)) == 1; }

int terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

// Without a locale variable a Linux program runs in the C locale, whose messages are English.
bool system_language_is_chinese() { return false; }

} // namespace tarn::platform
