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

std::optional<std::string> quote_for_shell(std::string_view text) {
  constexpr std::string_view plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-_./:\\";
  if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos) {
    return std::string(text);
  }
  // cmd expands %NAME% inside double quotes, PowerShell $… and `; a file name holds no " and
  // no control character, but a text may.
  for (unsigned char c : text) {
    if (c == '%' || c == '$' || c == '`' || c == '"' || c < 0x20 || c == 0x7f) {
      return std::nullopt;
    }
  }
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

} // namespace tarn::platform
