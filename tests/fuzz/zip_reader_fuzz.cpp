// The archive reader on any file: every entry's name and whole content are read as a restore
// reads them, as a stream and copied into a file, and an entry that reads to its end without
// an error has the size its record claims.
#include "fuzz_support.h"
#include "platform/fs.h"
#include "restore/entry_path.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// A few bytes can claim, and decompress to, gigabytes; past this an entry is left unfinished
// so that the run stays fast.
constexpr std::uint64_t max_bytes_per_entry = 8ull << 20;
constexpr std::uint64_t max_entries = 4096;

void read_whole(tarn::ZipEntryReader &entry) {
  static std::array<std::byte, 1 << 16> buffer;
  std::uint64_t total = 0;
  while (total <= max_bytes_per_entry) {
    const tarn::Result<std::size_t> n = entry.read(buffer);
    if (!n) {
      tarn::fuzz::check(!n.error().empty(), "a failed read says why");
      return;
    }
    if (*n == 0) {
      tarn::fuzz::check(total == entry.size(), "a read to the end gives the recorded size",
                        std::to_string(total) + " read, " + std::to_string(entry.size()) +
                            " recorded");
      return;
    }
    total += *n;
  }
}

// Copied into a file as a restore writes it, through buffers kept from entry to entry.
void copy_whole(tarn::ZipEntryReader &entry, const std::filesystem::path &path) {
  static tarn::EntryCopyBuffers buffers;
  if (entry.size() > max_bytes_per_entry) {
    return;
  }
  std::error_code ec;
  tarn::platform::OutputFile out = tarn::platform::OutputFile::create(path, false, ec);
  tarn::fuzz::check(!ec, "the output file can be created", ec.message());
  const tarn::Status copied = tarn::copy_entry_to_file(entry, out, buffers);
  out.close(ec);
  if (!copied) {
    tarn::fuzz::check(!copied.error().empty(), "a failed copy says why");
    return;
  }
  const std::uint64_t written = tarn::platform::file_size_or_zero(path);
  tarn::fuzz::check(written == entry.size(), "a copied entry has the recorded size",
                    std::to_string(written) + " written, " + std::to_string(entry.size()) +
                        " recorded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static tarn::fuzz::InputFile input("zip_reader");
  static tarn::fuzz::InputFile output("zip_reader_copy");
  const std::filesystem::path &path = input.write(data, size);
  const std::filesystem::path &copy_path = output.write(nullptr, 0);

  std::error_code ec;
  tarn::platform::InputFile file = tarn::platform::InputFile::open(path, ec);
  tarn::fuzz::check(!ec, "the input file can be opened", ec.message());
  tarn::Result<tarn::ZipArchive> archive = tarn::ZipArchive::open(std::move(file));
  if (!archive) {
    tarn::fuzz::check(!archive.error().empty(), "a refused archive says why");
    return 0;
  }
  const std::uint64_t count = std::min(archive->entry_count(), max_entries);
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string name = archive->raw_name(index);
    tarn::fuzz::check_entry_path(name, tarn::entry_relative_path(name));
    tarn::Result<tarn::ZipEntryReader> entry = archive->open_entry(index);
    if (!entry) {
      tarn::fuzz::check(!entry.error().empty(), "an entry that cannot be opened says why");
      continue;
    }
    read_whole(*entry);
    if (tarn::Result<tarn::ZipEntryReader> again = archive->open_entry(index)) {
      copy_whole(*again, copy_path);
    }
  }
  // By name too, as the description and the preference extracts are opened.
  if (count > 0) {
    tarn::Result<tarn::ZipEntryReader> first = archive->open_entry(archive->raw_name(0));
    if (first) {
      read_whole(*first);
    }
  }
  return 0;
}
