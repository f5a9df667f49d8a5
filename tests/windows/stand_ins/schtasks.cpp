// Stands in for schtasks.exe (TARN_SCHTASKS): adds the arguments it got to the file named by
// SCHTASKS_LOG, one a line, each call ended by an empty line, and copies the file given after
// /XML, byte for byte, to the file named by SCHTASKS_XML. Exits with SCHTASKS_EXIT (default 0),
// saying so on stderr when it is not 0.
#include "stand_in.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::wstring variable(const wchar_t *name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

} // namespace

int main() {
  int count = 0;
  std::unique_ptr<wchar_t *, stand_in::LocalFreeDeleter> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  const std::wstring xml_copy = variable(L"SCHTASKS_XML");
  std::string report;
  for (int i = 1; arguments && i < count; ++i) {
    report += stand_in::utf8(arguments.get()[i]) + "\n";
    if (i + 1 < count && std::wstring(arguments.get()[i]) == L"/XML" && !xml_copy.empty() &&
        !::CopyFileW(arguments.get()[i + 1], xml_copy.c_str(), FALSE)) {
      return 1;
    }
  }
  const std::wstring log = variable(L"SCHTASKS_LOG");
  if (!log.empty()) {
    std::unique_ptr<FILE, stand_in::FileCloser> out(::_wfopen(log.c_str(), L"ab"));
    report += "\n";
    if (!out || std::fwrite(report.data(), 1, report.size(), out.get()) != report.size()) {
      return 1;
    }
  }
  const int status = std::atoi(stand_in::utf8(variable(L"SCHTASKS_EXIT").c_str()).c_str());
  if (status != 0) {
    std::fprintf(stderr, "ERROR: the stand-in was told to fail\n");
  }
  return status;
}
