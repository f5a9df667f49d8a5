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

std::string build_zip(const std::vector<ZipItem> &items) {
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
                                                  : static_cast<std::uint32_t>(body.size());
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
  std::string out = body + directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(items.size()));
  put16(out, static_cast<std::uint32_t>(items.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

void write_zip(const std::filesystem::path &path, const std::vector<ZipItem> &items) {
  write_file(path, build_zip(items));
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
