// The parts of tests/support that the platform tests use, for Windows: folders are made and
// files written with the Win32 calls themselves, not with the code under test.
#include "support/test_support.h"

#include "platform/fs.h"

#include <random>
#include <stdexcept>
#include <string>

#include <windows.h>

namespace tarn::test {

namespace {

std::wstring wide(const fs::path &path) { return L"\\\\?\\" + fs::absolute(path).native(); }

} // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, base) == 0) {
    throw std::runtime_error("GetTempPathW failed");
  }
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::path(base) / (L"tarn-test-" + std::to_wstring(device()));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("CreateDirectoryW failed");
}

TempDir::~TempDir() {
  // The tree may hold long paths and junctions: removed without following them.
  std::error_code ignored;
  platform::remove_tree(path_, ignored);
}

void write_file(const fs::path &path, std::string_view content) {
  fs::path folder = path.parent_path();
  std::vector<fs::path> missing;
  for (; !folder.empty() && ::GetFileAttributesW(wide(folder).c_str()) == INVALID_FILE_ATTRIBUTES;
       folder = folder.parent_path()) {
    missing.push_back(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    ::CreateDirectoryW(wide(*it).c_str(), nullptr);
  }
  HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create a test file");
  }
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != content.size()) {
    throw std::runtime_error("cannot write a test file");
  }
}

std::string read_file(const fs::path &path) {
  HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open a test file");
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  ::CloseHandle(file);
  return content;
}

} // namespace tarn::test
