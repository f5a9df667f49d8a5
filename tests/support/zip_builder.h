// Test archives written byte by byte, so that a test controls everything a hostile or
// damaged archive can hold: raw names, methods, CRCs, flags and attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test {

// ZIP compression methods.
enum : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kBzip2 = 12,
  kZstd = 93,
  kXz = 95,
};

struct ZipItem {
  ZipItem(std::string entry_name, std::string entry_content, std::uint16_t entry_method = kDeflate)
      : name(std::move(entry_name)), content(std::move(entry_content)), method(entry_method) {}
  // Chained adjustments for damaged or unusual entries.
  ZipItem &with_stored_data(std::string data) {
    stored_data = std::move(data);
    return *this;
  }
  ZipItem &with_crc(std::uint32_t value) {
    crc = value;
    return *this;
  }
  ZipItem &with_declared_size(std::uint32_t value) {
    declared_size = value;
    return *this;
  }
  ZipItem &with_flags(std::uint16_t value) {
    flags = value;
    return *this;
  }
  ZipItem &with_unix_mode(std::uint32_t value) {
    unix_mode = value;
    return *this;
  }
  // No local header or data of its own: the central record points `delta` bytes past the
  // local header of the earlier item `index`, as the records of an archive built to make a few
  // bytes expand many times over do. Sizes and CRC are this item's content's, or the owner's
  // when this item has no content.
  ZipItem &sharing_data_of(std::size_t index, std::uint32_t delta = 0) {
    shares_data_of = index;
    shared_offset_delta = delta;
    return *this;
  }

  std::string name; // stored as given, byte for byte
  std::string content;
  std::uint16_t method = kDeflate;
  // When set, stored as the entry's data instead of the compressed content.
  std::optional<std::string> stored_data;
  std::optional<std::uint32_t> crc;           // default: the content's CRC-32
  std::optional<std::uint32_t> declared_size; // default: the content's size
  std::uint16_t flags = 0;                    // general purpose bits
  std::uint32_t unix_mode = 0100644;          // high half of the external attributes
  std::optional<std::size_t> shares_data_of;
  std::uint32_t shared_offset_delta = 0;
};

// How the archive around the entries is laid out, for archives that other writers make and
// for damaged ones.
struct ZipLayout {
  // Bytes before the first entry, as a self-extracting archive's program stands there.
  std::string prefix;
  // Offsets counted from the start of the file, prefix included, as `zip -A` leaves them;
  // otherwise from the first entry, as after `cat program archive`.
  bool offsets_include_prefix = false;
  // A Zip64 end record and its locator, the end record's own fields all ones.
  bool zip64_end = false;
  // What the end records claim instead of the truth.
  std::optional<std::uint64_t> declared_count;
  std::int64_t directory_size_error = 0;
};

// A complete archive, without ZIP64 unless the layout asks for its end record.
std::string build_zip(const std::vector<ZipItem> &items);
std::string build_zip(const std::vector<ZipItem> &items, const ZipLayout &layout);
void write_zip(const std::filesystem::path &path, const std::vector<ZipItem> &items);

// The content compressed the way the method stores it (Deflate raw, XZ stream, Zstandard
// frame). BZip2 goes through libzip: see write_zip_with_libzip.
std::string compress_for(std::uint16_t method, const std::string &content);

// An XZ stream or a Zstandard frame of the content whose header asks for a larger window than
// its data was made with (and so than decoding it needs): an XZ dictionary of exactly
// `dictionary_size` (2^n or 3 * 2^(n-1) bytes), a Zstandard window of 2^window_log bytes.
std::string xz_claiming_dictionary(const std::string &content, std::uint64_t dictionary_size);
std::string zstd_claiming_window(const std::string &content, int window_log);

// An archive written by libzip with one method for every entry (for BZip2).
void write_zip_with_libzip(const std::filesystem::path &path,
                           const std::vector<std::pair<std::string, std::string>> &files,
                           std::int32_t method);

// The manifest of a "v2" backup with the given payload flags.
std::string manifest_text(bool has_plugins, bool has_shortcuts, bool has_env,
                          const std::optional<std::string> &default_template = std::nullopt);

// Entries of a "v2" backup in the writer's order: manifest.json (when the text is not empty),
// the two extracts (when not empty), then the files (name, content).
struct BackupContent {
  std::string manifest;
  std::string private_extract;
  std::string shared_extract;
  std::vector<std::pair<std::string, std::string>> files;
};
std::vector<ZipItem> backup_items(const BackupContent &content);

} // namespace tarn::test
