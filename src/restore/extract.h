// Writing an archive's entries into a folder: the one routine behind every folder a restore
// writes, in either archive format.
#pragma once

#include "platform/result.h"
#include "restore/failure_texts.h"
#include "zip/zip_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One archive entry whose safe path (entry_relative_path) lies below a prefix.
struct EntryBelow {
  std::uint64_t index = 0;
  std::string stored_name;
  std::string relative; // the safe path with the prefix taken off
  bool is_folder = false;
};

// The entries whose safe path starts with `prefix` ("" for all, else a top folder and "/"), in
// the archive's order.
std::vector<EntryBelow> entries_below(ZipArchive &archive, std::string_view prefix);

// Writes the entries below `prefix` into `destination`, each under its path with the prefix
// taken off; missing folders are made. Only entries that are written get opened, so an
// unreadable entry elsewhere in the archive does not stop the run. Nothing is set aside or
// rolled back here. Answers whether anything, a file or a folder, was written; a failure
// begins with the texts' words.
Result<bool> extract_entries(ZipArchive &archive, std::string_view prefix,
                             const std::filesystem::path &destination,
                             const failure_texts::Extraction &texts);

// The uncompressed size of the files below `prefix`, as the archive records it (an entry that
// cannot be opened counts nothing).
std::uint64_t size_below(ZipArchive &archive, std::string_view prefix);

} // namespace tarn
