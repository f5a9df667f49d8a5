// What the stand-ins share: UTF-8 from the wide text Windows hands them, and owners for what
// they must give back.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace stand_in {

inline std::string utf8(const wchar_t *wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

// For CommandLineToArgvW's list.
struct LocalFreeDeleter {
  void operator()(wchar_t **list) const { ::LocalFree(list); }
};

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

} // namespace stand_in
