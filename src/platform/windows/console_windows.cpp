#include "platform/console.h"

#include <windows.h>

namespace tarn::platform {

namespace {

HANDLE handle(StandardStream stream) {
  switch (stream) {
  case StandardStream::Input:
    return ::GetStdHandle(STD_INPUT_HANDLE);
  case StandardStream::Output:
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
  case StandardStream::Error:
    break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

} // namespace

// A console answers GetConsoleMode; a file, a pipe or nothing at all does not.
bool is_terminal(StandardStream stream) {
  DWORD mode = 0;
  HANDLE h = handle(stream);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handle(StandardStream::Error), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool system_language_is_chinese() {
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE;
}

} // namespace tarn::platform
