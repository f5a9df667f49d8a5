// Reading ZIP archives handed to the program: the central directory, entries by name or by
// index, and their decompressed content as a stream.
#pragma once

#include "platform/fs.h"
#include "platform/result.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class ZipEntryReader;

// One archive opened for reading over an already opened file. Move-only.
class ZipArchive {
public:
  // Reads the central directory. A file that is not a readable ZIP archive (empty, truncated,
  // another format), or whose entries share data, fails with the reader's description.
  static Result<ZipArchive> open(platform::InputFile file);

  ZipArchive(ZipArchive &&) noexcept;
  ZipArchive &operator=(ZipArchive &&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // The entry's name exactly as stored (no conversion from another encoding), NUL bytes
  // included when the stored name holds any.
  std::string raw_name(std::uint64_t index) const;

  // Opens the entry stored under exactly this name. Fails when there is none, or when it
  // cannot be read (encrypted, an unknown method, a damaged header).
  Result<ZipEntryReader> open_entry(std::string_view name);
  Result<ZipEntryReader> open_entry(std::uint64_t index);

private:
  struct Source;
  struct ArchiveCloser {
    void operator()(zip_t *archive) const;
  };
  ZipArchive() = default;

  // Declared first so it outlives the archive that reads through it.
  std::unique_ptr<Source> source_;
  std::unique_ptr<zip_t, ArchiveCloser> archive_;
  // The central directory's names byte for byte (see raw_name).
  std::vector<std::string> stored_names_;
};

// The decompressed content of one entry. Move-only; must not outlive its archive.
class ZipEntryReader {
public:
  ZipEntryReader(ZipEntryReader &&) noexcept;
  ZipEntryReader &operator=(ZipEntryReader &&) noexcept;
  ~ZipEntryReader();

  // Fills up to buffer.size() bytes. Answers 0 only at the end of the content, once its size
  // and CRC-32 have been found right. Fails on damaged data, or a size or CRC that does not
  // match the archive's record, and on every later call.
  Result<std::size_t> read(std::span<std::byte> buffer);

  // The uncompressed size the archive records for the entry.
  std::uint64_t size() const;

private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The caller's words for the two ways opening an archive file fails.
struct ArchiveOpenTexts {
  std::string_view cannot_open;    // followed by the system's text
  std::string_view not_an_archive; // followed by the reader's text
};

// Opens the archive file at `path`; a failure begins with the caller's words for the case.
Result<ZipArchive> open_archive_file(const std::filesystem::path &path,
                                     const ArchiveOpenTexts &texts);

// Copies an entry's whole content into an opened file. Fails with a description (a read or
// decode failure of the entry, or a write failure of the file).
Status copy_entry_to_file(ZipEntryReader &entry, platform::OutputFile &file);

// An entry's whole content. On failure `error` is set and `text` holds what was read before.
struct EntryContent {
  std::string text;
  std::string error;
};
// Description and preference entries are small; a larger one (a hostile archive can claim
// gigabytes) fails at once rather than filling the memory.
constexpr std::uint64_t max_text_entry_size = 64ull << 20;
EntryContent read_entry_content(ZipEntryReader &entry,
                                std::uint64_t max_size = max_text_entry_size);

} // namespace tarn
