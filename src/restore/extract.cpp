#include "restore/extract.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "restore/entry_path.h"

#include <limits>

namespace tarn {

namespace fs = std::filesystem;

std::vector<EntryBelow> entries_below(ZipArchive &archive, std::string_view prefix) {
  std::vector<EntryBelow> entries;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    std::string stored_name = archive.raw_name(index);
    std::optional<EntryPath> path = entry_relative_path(stored_name);
    if (!path || !path->relative.starts_with(prefix)) {
      continue;
    }
    entries.push_back(
        {index, std::move(stored_name), path->relative.substr(prefix.size()), path->is_folder});
  }
  return entries;
}

Result<bool> extract_entries(ZipArchive &archive, std::string_view prefix,
                             const fs::path &destination, const failure_texts::Extraction &texts) {
  std::error_code ec;
  bool wrote_any = false;
  for (const EntryBelow &item : entries_below(archive, prefix)) {
    const fs::path target = entry_destination(destination, item.relative);
    if (item.is_folder) {
      platform::make_directories(target, ec);
      wrote_any = true;
      continue;
    }
    Result<ZipEntryReader> entry = archive.open_entry(item.index);
    if (!entry) {
      return fail(std::string(texts.cannot_read_entry) +
                  platform::utf8_or_replacement(item.stored_name) + ": " + entry.error());
    }
    if (!platform::is_folder(target.parent_path())) {
      platform::make_directories(target.parent_path(), ec);
    }
    const std::string where = texts.names_file ? platform::path_text(target) + ": " : "";
    platform::OutputFile out = platform::OutputFile::create(target, false, ec);
    if (ec) {
      return fail(std::string(texts.cannot_create) + where + platform::error_text(ec));
    }
    if (Status copied = copy_entry_to_file(*entry, out); !copied) {
      return fail(std::string(texts.cannot_copy) + where + copied.error());
    }
    out.close(ec);
    if (ec) {
      return fail(std::string(texts.cannot_copy) + where + platform::error_text(ec));
    }
    wrote_any = true;
  }
  return wrote_any;
}

std::uint64_t size_below(ZipArchive &archive, std::string_view prefix) {
  std::uint64_t total = 0;
  for (const EntryBelow &item : entries_below(archive, prefix)) {
    if (item.is_folder) {
      continue;
    }
    if (Result<ZipEntryReader> entry = archive.open_entry(item.index)) {
      // A hostile archive may claim sizes that add up past the counter's range.
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      total = entry->size() > most - total ? most : total + entry->size();
    }
  }
  return total;
}

} // namespace tarn
