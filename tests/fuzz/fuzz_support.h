// What the fuzz targets share: the input as a file for readers that take a path, and the
// way a broken promise ends the run.
#pragma once

#include "restore/entry_path.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn::fuzz {

// One file per process, in memory (/dev/shm) where there is one, rewritten for every input
// and removed at exit.
class InputFile {
public:
  explicit InputFile(std::string_view target_name);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  const std::filesystem::path &write(const std::uint8_t *data, std::size_t size);

private:
  std::filesystem::path path_;
};

// Ends the process with the promise's text when `holds` is false, so that libFuzzer keeps
// the input as a crash.
void check(bool holds, std::string_view promise, std::string_view detail = {});

// entry_relative_path's promise, read by the Windows path rules it follows: a stored name
// that holds a NUL gives nothing; any result is valid UTF-8 and a relative path of non-empty
// components joined by "/", none of them "." or "..", the first not a drive ("C:").
void check_entry_path(std::string_view stored_name, const std::optional<EntryPath> &path);

} // namespace tarn::fuzz
