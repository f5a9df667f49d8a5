#include "platform/program_start.h"

#include "platform/windows/win32_util.h"

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <memory>

namespace tarn::platform {

namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t **list) const { ::LocalFree(list); }
};

} // namespace

std::vector<std::string> program_arguments(int argc, char **argv) {
  int count = 0;
  std::unique_ptr<wchar_t *, LocalFreeDeleter> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) {
    return std::vector<std::string>(argv, argv + argc); // no memory: the ANSI ones, as given
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(win32::utf8_from_wide(wide.get()[i]));
  }
  return arguments;
}

StandardStreams::StandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // Without a console (started from Explorer, or output redirected) there is nothing to set.
  const UINT previous = ::GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    previous_console_code_page_ = previous;
  }
}

StandardStreams::~StandardStreams() {
  if (previous_console_code_page_ != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(previous_console_code_page_);
  }
}

bool has_desktop() { return true; }

} // namespace tarn::platform
