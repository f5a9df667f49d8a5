#include "zip/zip_reader.h"

#include "platform/text.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tarn {

namespace {

// Methods that the system's libzip does not decode; their raw data is decoded here.
constexpr std::uint16_t method_zstd = 93;
constexpr std::uint16_t method_xz = 95;

// A hostile XZ header may ask for a dictionary of gigabytes; the presets use at most 64 MiB.
constexpr std::uint64_t xz_memory_limit = 256ull << 20;

constexpr std::size_t raw_chunk_size = 1 << 16;

std::string zip_error_text(zip_error_t *error) { return zip_error_strerror(error); }

std::uint16_t get16(const unsigned char *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const unsigned char *p) {
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
std::uint64_t get64(const unsigned char *p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

bool read_exactly(platform::InputFile &file, std::uint64_t offset, std::size_t length,
                  std::string &out) {
  out.assign(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    std::error_code ec;
    std::size_t n = file.read_at(
        std::as_writable_bytes(std::span(out.data() + done, length - done)), offset + done, ec);
    if (ec || n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// What the program needs of one central directory record beyond what libzip answers.
struct CentralRecord {
  std::string name; // byte for byte
  std::uint64_t local_offset = 0;
  std::uint64_t compressed_size = 0;
};

// The ZIP64 extended information field of a central record fills in, in this order, the
// fields that hold all ones.
void apply_zip64_extra(const unsigned char *extra, std::size_t length, std::uint32_t size_field,
                       CentralRecord &record) {
  for (std::size_t pos = 0; pos + 4 <= length;) {
    const std::uint16_t id = get16(extra + pos);
    const std::size_t field_length = get16(extra + pos + 2);
    if (pos + 4 + field_length > length) {
      return;
    }
    if (id == 0x0001) {
      const unsigned char *field = extra + pos + 4;
      std::size_t at = 0;
      auto next = [&](std::uint64_t &value) {
        if (value == 0xFFFFFFFF && at + 8 <= field_length) {
          value = get64(field + at);
          at += 8;
        }
      };
      std::uint64_t size = size_field;
      next(size);
      next(record.compressed_size);
      next(record.local_offset);
      return;
    }
    pos += 4 + field_length;
  }
}

// The central directory read here as well as by libzip: libzip turns a NUL inside a name into
// a blank, which would hide a name that must be refused, and it does not say where an entry's
// data lies. Nothing when the directory cannot be found this simple way.
std::optional<std::vector<CentralRecord>> read_central_directory(platform::InputFile &file,
                                                                 std::uint64_t file_size) {
  constexpr std::size_t eocd_size = 22;
  if (file_size < eocd_size) {
    return std::nullopt;
  }
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 0xFFFF + eocd_size);
  const std::uint64_t tail_start = file_size - tail_size;
  std::string tail;
  if (!read_exactly(file, tail_start, tail_size, tail)) {
    return std::nullopt;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(tail.data());
  for (std::size_t at = tail_size - eocd_size + 1; at-- > 0;) {
    if (get32(bytes + at) != 0x06054b50) {
      continue;
    }
    std::uint64_t count = get16(bytes + at + 10);
    std::uint64_t cd_size = get32(bytes + at + 12);
    std::uint64_t cd_offset = get32(bytes + at + 16);
    const std::uint64_t eocd_offset = tail_start + at;
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) &&
        eocd_offset >= 20) {
      std::string locator;
      std::string record;
      if (read_exactly(file, eocd_offset - 20, 20, locator) &&
          get32(reinterpret_cast<const unsigned char *>(locator.data())) == 0x07064b50) {
        std::uint64_t record_offset =
            get64(reinterpret_cast<const unsigned char *>(locator.data()) + 8);
        if (record_offset < file_size && read_exactly(file, record_offset, 56, record) &&
            get32(reinterpret_cast<const unsigned char *>(record.data())) == 0x06064b50) {
          const auto *r = reinterpret_cast<const unsigned char *>(record.data());
          count = get64(r + 32);
          cd_size = get64(r + 40);
          cd_offset = get64(r + 48);
        }
      }
    }
    if (cd_offset > file_size || cd_size > file_size - cd_offset || count > cd_size / 46) {
      continue;
    }
    std::string directory;
    if (!read_exactly(file, cd_offset, cd_size, directory)) {
      return std::nullopt;
    }
    const auto *cd = reinterpret_cast<const unsigned char *>(directory.data());
    std::vector<CentralRecord> records;
    records.reserve(count);
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (cd_size - pos < 46 || get32(cd + pos) != 0x02014b50) {
        break;
      }
      const std::size_t name_length = get16(cd + pos + 28);
      const std::size_t extra_length = get16(cd + pos + 30);
      const std::size_t record_length = 46 + name_length + extra_length + get16(cd + pos + 32);
      if (cd_size - pos < record_length) {
        break;
      }
      CentralRecord record;
      record.name.assign(directory.data() + pos + 46, name_length);
      record.compressed_size = get32(cd + pos + 20);
      record.local_offset = get32(cd + pos + 42);
      apply_zip64_extra(cd + pos + 46 + name_length, extra_length, get32(cd + pos + 24), record);
      records.push_back(std::move(record));
      pos += record_length;
    }
    if (records.size() == count) {
      return records;
    }
  }
  return std::nullopt;
}

// An archive whose entries share data makes a few bytes of it expand into as many files as it
// has records (a 32 KB archive can ask for 500 MiB); no archive a ZIP writer makes does that.
// Answers the refusal, naming two of the entries, or nothing.
constexpr std::uint64_t unbounded_end = std::numeric_limits<std::uint64_t>::max();

std::optional<std::string> find_shared_data(platform::InputFile &file, std::uint64_t file_size,
                                            const std::vector<CentralRecord> &records) {
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CentralRecord &record = records[i];
    // The local header's own name and extra field lengths decide where the data is read from,
    // whatever else in that header is wrong; a header that cannot be read at all fails its own
    // entry later, and covers its fixed part here.
    std::uint64_t header_length = 30;
    std::string header;
    if (record.local_offset < file_size && read_exactly(file, record.local_offset, 30, header)) {
      const auto *h = reinterpret_cast<const unsigned char *>(header.data());
      header_length += std::uint64_t{get16(h + 26)} + get16(h + 28);
    }
    const std::uint64_t begin = record.local_offset;
    const std::uint64_t length = header_length + record.compressed_size;
    const std::uint64_t end = length > unbounded_end - begin ? unbounded_end : begin + length;
    spans.push_back({begin, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span &a, const Span &b) { return a.begin < b.begin; });
  for (std::size_t i = 1, reaching = 0; i < spans.size(); ++i) {
    if (spans[i].begin < spans[reaching].end) {
      return "条目 " + platform::utf8_or_replacement(records[spans[reaching].index].name) + " 与 " +
             platform::utf8_or_replacement(records[spans[i].index].name) +
             " 的数据相互重叠，这不是正常的压缩包";
    }
    if (spans[i].end > spans[reaching].end) {
      reaching = i;
    }
  }
  return std::nullopt;
}

// lzma_stream is a plain C struct that owns memory until lzma_end.
struct XzStream {
  lzma_stream stream = LZMA_STREAM_INIT;
  XzStream() = default;
  XzStream(const XzStream &) = delete;
  XzStream &operator=(const XzStream &) = delete;
  ~XzStream() { lzma_end(&stream); }
};

struct ZstdStreamFree {
  void operator()(ZSTD_DStream *stream) const { ZSTD_freeDStream(stream); }
};

struct ZipFileClose {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};

std::string xz_error_text(lzma_ret ret) {
  switch (ret) {
  case LZMA_MEM_ERROR:
    return "XZ 解压内存不足";
  case LZMA_MEMLIMIT_ERROR:
    return "XZ 数据所需内存超出限制";
  case LZMA_FORMAT_ERROR:
    return "不是 XZ 格式的数据";
  case LZMA_OPTIONS_ERROR:
    return "XZ 数据使用了不支持的选项";
  case LZMA_DATA_ERROR:
    return "XZ 数据已损坏";
  case LZMA_BUF_ERROR:
    return "XZ 数据不完整";
  default:
    return "XZ 解压失败 (" + std::to_string(static_cast<int>(ret)) + ")";
  }
}

} // namespace

// ---- the archive file as a libzip source ----

struct ZipArchive::Source {
  platform::InputFile file;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  zip_error_t error{};

  Source() { zip_error_init(&error); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ~Source() { zip_error_fini(&error); }

  static zip_int64_t callback(void *user, void *data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return static_cast<Source *>(user)->handle(data, length, cmd);
  }

  zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
      position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (position >= size) {
        return 0;
      }
      std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(length, size - position));
      std::error_code ec;
      std::size_t n = file.read_at(std::span(static_cast<std::byte *>(data), wanted), position, ec);
      if (ec) {
        zip_error_set(&error, ZIP_ER_READ, ec.value());
        return -1;
      }
      position += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto *st = static_cast<zip_stat_t *>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_SEEK: {
      zip_int64_t target = zip_source_seek_compute_offset(position, size, data, length, &error);
      if (target < 0) {
        return -1;
      }
      position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(position);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0; // an empty file is not an empty archive
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            ZIP_SOURCE_ACCEPT_EMPTY, -1);
    default:
      zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    }
  }
};

void ZipArchive::ArchiveCloser::operator()(zip_t *archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(ZipArchive &&) noexcept = default;
ZipArchive &ZipArchive::operator=(ZipArchive &&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(platform::InputFile file) {
  auto source = std::make_unique<Source>();
  std::error_code ec;
  source->size = file.size(ec);
  if (ec) {
    return fail(platform::error_text(ec));
  }
  if (source->size == 0) {
    return fail("文件为空，不是 ZIP 压缩包");
  }
  source->file = std::move(file);

  zip_error_t open_error;
  zip_error_init(&open_error);
  zip_source_t *zip_source =
      zip_source_function_create(&Source::callback, source.get(), &open_error);
  if (zip_source == nullptr) {
    Failure failure = fail(zip_error_text(&open_error));
    zip_error_fini(&open_error);
    return failure;
  }
  // No ZIP_CHECKCONS: it refuses a whole archive for two entries of one name, or for one
  // damaged local header. Each entry's header and data are checked when it is read instead.
  zip_t *archive = zip_open_from_source(zip_source, ZIP_RDONLY, &open_error);
  if (archive == nullptr) {
    Failure failure = fail(zip_error_text(&open_error));
    zip_error_fini(&open_error);
    zip_source_free(zip_source);
    return failure;
  }
  zip_error_fini(&open_error);

  std::optional<std::vector<CentralRecord>> records =
      read_central_directory(source->file, source->size);
  if (!records || records->size() != static_cast<std::uint64_t>(zip_get_num_entries(archive, 0))) {
    zip_discard(archive);
    return fail("无法核对压缩包的中央目录");
  }
  if (std::optional<std::string> shared = find_shared_data(source->file, source->size, *records)) {
    zip_discard(archive);
    return fail(*shared);
  }

  ZipArchive result;
  result.source_ = std::move(source);
  result.archive_.reset(archive);
  result.stored_names_.reserve(records->size());
  for (CentralRecord &record : *records) {
    result.stored_names_.push_back(std::move(record.name));
  }
  return result;
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string ZipArchive::raw_name(std::uint64_t index) const {
  const char *name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  std::string reported = name != nullptr ? name : "";
  if (index < stored_names_.size()) {
    std::string blanked = stored_names_[index];
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    if (blanked == reported) {
      return stored_names_[index];
    }
  }
  return reported;
}

// ---- entries ----

struct ZipEntryReader::State {
  enum class Decoder { Library, Xz, Zstd };

  std::unique_ptr<zip_file_t, ZipFileClose> file;
  Decoder decoder = Decoder::Library;
  std::uint64_t expected_size = 0;
  std::uint32_t expected_crc = 0;
  std::uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool finished = false;
  std::string failure; // once set, every later read fails the same way

  // Raw compressed data for the decoders run here.
  std::vector<unsigned char> raw;
  std::size_t raw_pos = 0;
  std::size_t raw_len = 0;
  bool raw_eof = false;
  XzStream xz;
  bool xz_ended = false;
  std::unique_ptr<ZSTD_DStream, ZstdStreamFree> zstd;
  bool zstd_frame_open = false;

  bool fill_raw(std::string &error) {
    if (raw_pos < raw_len || raw_eof) {
      return true;
    }
    zip_int64_t n = zip_fread(file.get(), raw.data(), raw.size());
    if (n < 0) {
      error = zip_file_strerror(file.get());
      return false;
    }
    raw_pos = 0;
    raw_len = static_cast<std::size_t>(n);
    raw_eof = n == 0;
    return true;
  }

  // Decoded bytes into out; 0 at the end of the data (error empty) or on failure.
  std::size_t decode(std::span<std::byte> out, std::string &error) {
    switch (decoder) {
    case Decoder::Library: {
      zip_int64_t n = zip_fread(file.get(), out.data(), out.size());
      if (n < 0) {
        error = zip_file_strerror(file.get());
        return 0;
      }
      return static_cast<std::size_t>(n);
    }
    case Decoder::Xz:
      return decode_xz(out, error);
    case Decoder::Zstd:
      return decode_zstd(out, error);
    }
    return 0;
  }

  std::size_t decode_xz(std::span<std::byte> out, std::string &error) {
    if (xz_ended) {
      return 0;
    }
    lzma_stream &s = xz.stream;
    s.next_out = reinterpret_cast<std::uint8_t *>(out.data());
    s.avail_out = out.size();
    while (s.avail_out == out.size()) {
      if (!fill_raw(error)) {
        return 0;
      }
      s.next_in = raw.data() + raw_pos;
      s.avail_in = raw_len - raw_pos;
      lzma_ret ret = lzma_code(&s, raw_eof ? LZMA_FINISH : LZMA_RUN);
      raw_pos = raw_len - s.avail_in;
      if (ret == LZMA_STREAM_END) {
        xz_ended = true;
        // The entry holds exactly one stream; anything after it means damage.
        if (!fill_raw(error)) {
          return 0;
        }
        if (!raw_eof) {
          error = "XZ 数据之后还有多余的数据";
          return 0;
        }
        break;
      }
      if (ret != LZMA_OK) {
        error = xz_error_text(ret);
        return 0;
      }
    }
    return out.size() - s.avail_out;
  }

  std::size_t decode_zstd(std::span<std::byte> out, std::string &error) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos == 0) {
      if (!fill_raw(error)) {
        return 0;
      }
      if (raw_eof && !zstd_frame_open) {
        return 0;
      }
      // At the end of the input, a call with nothing to read still flushes what the
      // decoder holds back.
      ZSTD_inBuffer input{raw.data() + raw_pos, raw_len - raw_pos, 0};
      std::size_t ret = ZSTD_decompressStream(zstd.get(), &output, &input);
      raw_pos += input.pos;
      if (ZSTD_isError(ret)) {
        error = std::string("Zstandard 数据已损坏: ") + ZSTD_getErrorName(ret);
        return 0;
      }
      zstd_frame_open = ret != 0;
      if (raw_eof && output.pos == 0) {
        error = "Zstandard 数据不完整";
        return 0;
      }
    }
    return output.pos;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader &&) noexcept = default;
ZipEntryReader &ZipEntryReader::operator=(ZipEntryReader &&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::uint64_t ZipEntryReader::size() const { return state_->expected_size; }

Result<std::size_t> ZipEntryReader::read(std::span<std::byte> buffer) {
  State &s = *state_;
  if (!s.failure.empty()) {
    return fail(s.failure);
  }
  if (s.finished || buffer.empty()) {
    return std::size_t{0};
  }
  std::string decode_error;
  std::size_t n = s.decode(buffer, decode_error);
  if (!decode_error.empty()) {
    s.failure = decode_error;
  } else if (n > s.expected_size - s.produced) {
    s.failure = "解压后的数据比档案记录的大小 (" + std::to_string(s.expected_size) + " 字节) 多";
  } else if (n > 0) {
    s.produced += n;
    s.crc = crc32(s.crc, reinterpret_cast<const Bytef *>(buffer.data()), static_cast<uInt>(n));
    return n;
  } else if (s.produced != s.expected_size) {
    s.failure = "数据不完整: 解压得到 " + std::to_string(s.produced) + " 字节，档案记录为 " +
                std::to_string(s.expected_size) + " 字节";
  } else if (s.crc != s.expected_crc) {
    s.failure = "CRC 校验失败，数据已损坏";
  } else {
    s.finished = true;
    return std::size_t{0};
  }
  return fail(s.failure);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::string_view name) {
  zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    return fail("档案中没有 " + std::string(name));
  }
  return open_entry(static_cast<std::uint64_t>(index));
}

Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0) {
    return fail(zip_strerror(archive_.get()));
  }
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if ((st.valid & needed) != needed) {
    return fail("档案条目的记录不完整");
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return fail("档案条目已加密，无法读取");
  }

  auto state = std::make_unique<ZipEntryReader::State>();
  using Decoder = ZipEntryReader::State::Decoder;
  zip_flags_t open_flags = 0;
  if (st.comp_method == method_xz) {
    state->decoder = Decoder::Xz;
    lzma_ret ret = lzma_stream_decoder(&state->xz.stream, xz_memory_limit, 0);
    if (ret != LZMA_OK) {
      return fail(xz_error_text(ret));
    }
  } else if (st.comp_method == method_zstd) {
    state->decoder = Decoder::Zstd;
    state->zstd.reset(ZSTD_createDStream());
    if (!state->zstd || ZSTD_isError(ZSTD_initDStream(state->zstd.get()))) {
      return fail("Zstandard 解压器无法创建");
    }
  } else if (!zip_compression_method_supported(st.comp_method, 0)) {
    return fail("不支持的压缩方法 (" + std::to_string(st.comp_method) + ")");
  }
  if (state->decoder != Decoder::Library) {
    open_flags = ZIP_FL_COMPRESSED;
    state->raw.resize(raw_chunk_size);
  }

  zip_file_t *file = zip_fopen_index(archive_.get(), index, open_flags);
  if (file == nullptr) {
    return fail(zip_strerror(archive_.get()));
  }
  state->file.reset(file);
  state->expected_size = st.size;
  state->expected_crc = st.crc;
  return ZipEntryReader(std::move(state));
}

Result<ZipArchive> open_archive_file(const std::filesystem::path &path,
                                     const ArchiveOpenTexts &texts) {
  std::error_code ec;
  platform::InputFile file = platform::InputFile::open(path, ec);
  if (ec) {
    return fail(std::string(texts.cannot_open) + platform::error_text(ec));
  }
  Result<ZipArchive> archive = ZipArchive::open(std::move(file));
  if (!archive) {
    return fail(std::string(texts.not_an_archive) + archive.error());
  }
  return archive;
}

Status copy_entry_to_file(ZipEntryReader &entry, platform::OutputFile &file) {
  std::vector<std::byte> buffer(1 << 17);
  for (;;) {
    Result<std::size_t> n = entry.read(buffer);
    if (!n) {
      return n.failure();
    }
    if (*n == 0) {
      return {};
    }
    std::error_code ec;
    file.write(std::span<const std::byte>(buffer.data(), *n), ec);
    if (ec) {
      // The system's own words ("No space left on device"), which callers show as they are.
      return fail(platform::error_text(ec));
    }
  }
}

EntryContent read_entry_content(ZipEntryReader &entry, std::uint64_t max_size) {
  EntryContent content;
  if (entry.size() > max_size) {
    content.error = "档案条目过大 (" + std::to_string(entry.size()) + " 字节)，不是描述或配置文件";
    return content;
  }
  std::array<std::byte, 1 << 16> buffer;
  for (;;) {
    Result<std::size_t> n = entry.read(buffer);
    if (!n) {
      content.error = n.error();
      return content;
    }
    if (*n == 0) {
      return content;
    }
    content.text.append(reinterpret_cast<const char *>(buffer.data()), *n);
  }
}

} // namespace tarn
