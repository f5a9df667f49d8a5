// Writing an archive's entries into a folder: the one routine behind every folder a restore
// writes, in either archive format.
#pragma once

#include "platform/progress.h"
#include "platform/result.h"
#include "restore/failure_texts.h"
#include "zip/zip_reader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarn {

// Calls `visit` for each archive entry whose safe path (entry_relative_path) starts with
// `prefix` ("" for all, else a top folder and "/"), in the archive's order, with the entry's
// index, its safe path with the prefix taken off, and whether it stands for a folder. Nothing
// is kept from one entry to the next, so that an archive of many entries costs no memory
// here.
void for_each_entry_below(const ZipArchive &archive, std::string_view prefix,
                          const std::function<void(std::uint64_t index, std::string_view relative,
                                                   bool is_folder)> &visit);

// Writes the entries below `prefix` into `destination`, each under its path with the prefix
// taken off; missing folders are made. Only entries that are written get opened, so an
// unreadable entry elsewhere in the archive does not stop the run. Nothing is set aside or
// rolled back here. Answers whether anything, a file or a folder, was written; a failure
// begins with the texts' words.
//
// The files are written by a few threads at once (extraction_threads()), from the one open
// archive. The first failure stops the others from starting another file, and once every
// thread has stopped, the failure of the entry that comes first in the archive is answered:
// files may then stand half written, for the caller to remove.
//
// progress, when given, advances by each file's size once it is written, with the file's path
// below the prefix.
Result<bool> extract_entries(ZipArchive &archive, std::string_view prefix,
                             const std::filesystem::path &destination,
                             const failure_texts::Extraction &texts,
                             ProgressMeter *progress = nullptr);

// The uncompressed size of the files below `prefix`, as the archive records it (an entry that
// cannot be opened counts nothing).
std::uint64_t size_below(const ZipArchive &archive, std::string_view prefix);

// How many threads write files: one per processor, at least one and at most 8.
unsigned extraction_threads();

} // namespace tarn
