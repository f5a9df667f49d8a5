// Writes the command line it was started with, then each argument that CommandLineToArgvW
// splits from it (its own name left out), one per line, as UTF-8: to the file named by
// ARGV_ECHO_FILE when set (for programs started without output, like Explorer), else to
// stdout. Then it fills more than a pipe's buffer on stderr, which a parent that reads only
// one pipe at a time would never drain, and exits with status 3.
#include "stand_in.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <string>

int main() {
  std::string report = stand_in::utf8(::GetCommandLineW()) + "\n";
  int count = 0;
  std::unique_ptr<wchar_t *, stand_in::LocalFreeDeleter> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  for (int i = 1; arguments && i < count; ++i) {
    report += stand_in::utf8(arguments.get()[i]) + "\n";
  }

  wchar_t file_name[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"ARGV_ECHO_FILE", file_name, MAX_PATH) > 0) {
    // Written whole under a temporary name and renamed, so a reader never sees half of it.
    std::wstring partial = std::wstring(file_name) + L".partial";
    {
      std::unique_ptr<FILE, stand_in::FileCloser> out(::_wfopen(partial.c_str(), L"wb"));
      if (!out || std::fwrite(report.data(), 1, report.size(), out.get()) != report.size()) {
        return 1;
      }
    }
    ::MoveFileExW(partial.c_str(), file_name, MOVEFILE_REPLACE_EXISTING);
  } else {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    std::fwrite(report.data(), 1, report.size(), stdout);
  }
  const std::string filler(1024, 'e');
  for (int i = 0; i < 512; ++i) {
    std::fwrite(filler.data(), 1, filler.size(), stderr);
  }
  std::fflush(nullptr);
  return 3;
}
