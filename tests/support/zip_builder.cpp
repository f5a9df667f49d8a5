#include "support/zip_builder.h"

#include "support/test_support.h"

#include <lzma.h>
#include <nlohmann/json.hpp>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace tarn::test {

namespace {

void put16(std::string &out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string &out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put64(std::string &out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string deflate_raw(const std::string &content) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int ret = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (ret != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

std::string xz_stream(const std::string &content) {
  std::string out(lzma_stream_buffer_bound(content.size()), '\0');
  std::size_t written = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const std::uint8_t *>(content.data()),
                              content.size(), reinterpret_cast<std::uint8_t *>(out.data()),
                              &written, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode");
  }
  out.resize(written);
  return out;
}

std::string zstd_frame(const std::string &content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t written = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(written)) {
    throw std::runtime_error("ZSTD_compress");
  }
  out.resize(written);
  return out;
}

} // namespace

std::string compress_for(std::uint16_t method, const std::string &content) {
  switch (method) {
  case kStored:
    return content;
  case kDeflate:
    return deflate_raw(content);
  case kXz:
    return xz_stream(content);
  case kZstd:
    return zstd_frame(content);
  default:
    return content;
  }
}

std::string build_zip(const std::vector<ZipItem> &items) { return build_zip(items, {}); }

std::string build_zip(const std::vector<ZipItem> &items, const ZipLayout &layout) {
  const std::uint32_t base =
      layout.offsets_include_prefix ? static_cast<std::uint32_t>(layout.prefix.size()) : 0;
  std::string body;
  std::string directory;
  // Each item's local header offset and central record values, for items sharing its data.
  struct Record {
    std::uint32_t offset, crc, compressed_size, size;
  };
  std::vector<Record> records;
  for (const ZipItem &item : items) {
    // An item sharing data without content of its own takes the owner's record whole.
    const Record *owner = item.shares_data_of ? &records.at(*item.shares_data_of) : nullptr;
    const bool copies_owner = owner != nullptr && item.content.empty();
    const std::string data = copies_owner       ? std::string()
                             : item.stored_data ? *item.stored_data
                                                : compress_for(item.method, item.content);
    const std::uint32_t crc =
        copies_owner ? owner->crc
        : item.crc   ? *item.crc
                     : static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef *>(item.content.data()),
                                 static_cast<uInt>(item.content.size())));
    const std::uint32_t size = copies_owner ? owner->size
                               : item.declared_size
                                   ? *item.declared_size
                                   : static_cast<std::uint32_t>(item.content.size());
    const std::uint32_t compressed_size =
        copies_owner ? owner->compressed_size : static_cast<std::uint32_t>(data.size());
    const std::uint32_t offset = owner != nullptr ? owner->offset + item.shared_offset_delta
                                                  : base + static_cast<std::uint32_t>(body.size());
    records.push_back({offset, crc, compressed_size, size});
    const std::uint16_t version = item.method == kStored ? 10 : 63;
    const std::uint16_t time = 0;
    const std::uint16_t date = (45 << 9) | (1 << 5) | 1; // 2025-01-01

    if (!item.shares_data_of) {
      put32(body, 0x04034b50);
      put16(body, version);
      put16(body, item.flags);
      put16(body, item.method);
      put16(body, time);
      put16(body, date);
      put32(body, crc);
      put32(body, static_cast<std::uint32_t>(data.size()));
      put32(body, size);
      put16(body, static_cast<std::uint32_t>(item.name.size()));
      put16(body, 0);
      body += item.name;
      body += data;
    }

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 63); // made on Unix
    put16(directory, version);
    put16(directory, item.flags);
    put16(directory, item.method);
    put16(directory, time);
    put16(directory, date);
    put32(directory, crc);
    put32(directory, compressed_size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(item.name.size()));
    put16(directory, 0); // extra
    put16(directory, 0); // comment
    put16(directory, 0); // disk
    put16(directory, 0); // internal attributes
    put32(directory, item.unix_mode << 16);
    put32(directory, offset);
    directory += item.name;
  }
  const std::uint64_t count = layout.declared_count.value_or(items.size());
  const std::uint64_t directory_size = directory.size() + layout.directory_size_error;
  const std::uint64_t directory_offset = base + body.size();
  std::string out = layout.prefix + body + directory;
  if (layout.zip64_end) {
    const std::uint64_t record_offset = base + body.size() + directory.size();
    put32(out, 0x06064b50);
    put64(out, 44); // the record's size past this field
    put16(out, (3 << 8) | 63);
    put16(out, 45);
    put32(out, 0); // this disk
    put32(out, 0); // the directory's disk
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1); // disks
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(out, layout.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_size));
  put32(out, layout.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);
  return out;
}

void write_zip(const std::filesystem::path &path, const std::vector<ZipItem> &items) {
  write_file(path, build_zip(items));
}

std::string xz_claiming_dictionary(const std::string &content, std::uint64_t dictionary_size) {
  std::string stream = xz_stream(content); // a 8 MiB dictionary
  // LZMA2's dictionary byte: 2^(n/2 + 12) for even n, 3 * 2^(n/2 + 11) for odd n.
  std::uint8_t code = 0;
  while (code < 40 &&
         ((2u | (code & 1u)) * (std::uint64_t{1} << (code / 2 + 11))) != dictionary_size) {
    ++code;
  }
  if (code == 40) {
    throw std::runtime_error("no LZMA2 dictionary of that size");
  }
  // The block header follows the 12-byte stream header: its size, flags, the sizes the flags
  // announce (variable-length integers), then the filter: its id 0x21, 1, the dictionary byte.
  const std::size_t header = 12;
  const std::size_t header_size = (static_cast<std::uint8_t>(stream[header]) + 1u) * 4;
  const std::uint8_t flags = static_cast<std::uint8_t>(stream[header + 1]);
  std::size_t at = header + 2;
  for (int size_field : {0x40, 0x80}) {
    if ((flags & size_field) != 0) {
      while ((static_cast<std::uint8_t>(stream[at]) & 0x80) != 0) {
        ++at;
      }
      ++at;
    }
  }
  if ((flags & 0x03) != 0 || stream[at] != 0x21 || stream[at + 1] != 1) {
    throw std::runtime_error("unexpected XZ block header");
  }
  stream[at + 2] = static_cast<char>(code);
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(stream.data() + header),
                                       static_cast<uInt>(header_size - 4)));
  std::string crc_bytes;
  put32(crc_bytes, crc);
  stream.replace(header + header_size - 4, 4, crc_bytes);
  return stream;
}

std::string zstd_claiming_window(const std::string &content, int window_log) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Without the content's size the frame is not a single segment, so its header carries a
  // window descriptor: 2^(10 + its top five bits).
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, 20);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const std::size_t written =
      ZSTD_compress2(context.get(), out.data(), out.size(), content.data(), content.size());
  if (ZSTD_isError(written) || (static_cast<std::uint8_t>(out[4]) & 0x20) != 0) {
    throw std::runtime_error("ZSTD_compress2");
  }
  out.resize(written);
  out[5] = static_cast<char>((window_log - 10) << 3);
  return out;
}

void write_zip_with_libzip(const std::filesystem::path &path,
                           const std::vector<std::pair<std::string, std::string>> &files,
                           std::int32_t method) {
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    throw std::runtime_error("zip_open");
  }
  for (const auto &[name, content] : files) {
    zip_source_t *source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_set_file_compression(archive, index, method, 0) != 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add");
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close");
  }
}

std::string manifest_text(bool has_plugins, bool has_shortcuts, bool has_env,
                          const std::optional<std::string> &default_template) {
  nlohmann::json payload = {{"env_count", 0},
                            {"has_env", has_env},
                            {"has_plugins", has_plugins},
                            {"has_shortcuts", has_shortcuts},
                            {"plugins_count", 0},
                            {"shortcuts_count", 0}};
  if (default_template) {
    payload["default_template"] = *default_template;
  }
  nlohmann::json manifest = {{"created_at", "2025-03-05T14:07:31+08:00"},
                             {"creator", "Tallpine Sync"},
                             {"creator_version", "0.5.6"},
                             {"description", ""},
                             {"payload", payload},
                             {"su_version", "2024"},
                             {"version", "1.0"}};
  return manifest.dump(2);
}

std::vector<ZipItem> backup_items(const BackupContent &content) {
  std::vector<ZipItem> items;
  if (!content.manifest.empty()) {
    items.push_back(ZipItem("manifest.json", content.manifest));
  }
  if (!content.private_extract.empty()) {
    items.push_back(ZipItem("tarn_private_prefs.json", content.private_extract));
  }
  if (!content.shared_extract.empty()) {
    items.push_back(ZipItem("tarn_shared_prefs.json", content.shared_extract));
  }
  for (const auto &[name, data] : content.files) {
    items.push_back(ZipItem(name, data));
  }
  return items;
}

} // namespace tarn::test
