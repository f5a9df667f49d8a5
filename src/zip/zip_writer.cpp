#include "zip/zip_writer.h"

#include "platform/clock.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <span>

namespace tarn {

namespace {

// Regular file, owner read/write, others read: what archives made on Unix record.
constexpr zip_uint32_t kRegularFileMode = 0100644;
constexpr zip_uint32_t kDeflateLevel = 2;

// A zip_error_t that cleans up after itself.
class ZipError {
public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError &) = delete;
  ZipError &operator=(const ZipError &) = delete;
  zip_error_t *get() { return &error_; }
  std::string text() { return zip_error_strerror(&error_); }

private:
  zip_error_t error_;
};

// Owns a source until libzip takes it over.
struct SourceFreer {
  void operator()(zip_source_t *source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFreer>;

} // namespace

DosDateTime dos_date_time_utc(std::chrono::system_clock::time_point moment) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  std::optional<platform::CalendarTime> utc = platform::utc_time(seconds);
  if (!utc) {
    return {};
  }
  int year = utc->year;
  if (year < 1980 || year > 2107) {
    return {};
  }
  DosDateTime result;
  result.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (utc->month << 5) | utc->day);
  result.time =
      static_cast<std::uint16_t>((utc->hour << 11) | (utc->minute << 5) | (utc->second / 2));
  return result;
}

EntryOptions make_entry_options(bool use_compression) {
  EntryOptions options;
  options.compress = use_compression;
  options.modified = dos_date_time_utc(std::chrono::system_clock::now());
  return options;
}

// ---- the archive file, as a libzip source that libzip writes into ----

struct ZipWriter::ArchiveSink {
  explicit ArchiveSink(platform::OutputFile out) : file(std::move(out)) {}

  zip_int64_t fail(int zip_code, const std::error_code &ec) {
    zip_error_set(error.get(), zip_code, ec.value());
    return -1;
  }

  platform::OutputFile file;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  ZipError error;
};

namespace {

zip_int64_t archive_sink_callback(void *userdata, void *data, zip_uint64_t length,
                                  zip_source_cmd_t command) {
  auto &sink = *static_cast<ZipWriter::ArchiveSink *>(userdata);
  std::error_code ec;
  switch (command) {
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_WRITABLE;
  case ZIP_SOURCE_STAT:
    // The file is new and empty: saying it does not exist yet makes libzip start a fresh
    // archive instead of trying to read one.
    zip_error_set(sink.error.get(), ZIP_ER_READ, ENOENT);
    return -1;
  case ZIP_SOURCE_BEGIN_WRITE:
    sink.position = 0;
    sink.length = 0;
    return 0;
  case ZIP_SOURCE_WRITE:
    sink.file.write(std::span(static_cast<const std::byte *>(data), length), ec);
    if (ec) {
      return sink.fail(ZIP_ER_WRITE, ec);
    }
    sink.position += length;
    sink.length = std::max(sink.length, sink.position);
    return static_cast<zip_int64_t>(length);
  case ZIP_SOURCE_SEEK_WRITE: {
    zip_int64_t target =
        zip_source_seek_compute_offset(sink.position, sink.length, data, length, sink.error.get());
    if (target < 0) {
      return -1;
    }
    sink.file.seek(static_cast<std::uint64_t>(target), ec);
    if (ec) {
      return sink.fail(ZIP_ER_SEEK, ec);
    }
    sink.position = static_cast<std::uint64_t>(target);
    return 0;
  }
  case ZIP_SOURCE_TELL_WRITE:
    return static_cast<zip_int64_t>(sink.position);
  case ZIP_SOURCE_COMMIT_WRITE:
    // The archive replaces the user's earlier one by name, so its bytes must be on the disk
    // first; closing here also reports what a network file system says only at close.
    sink.file.sync(ec);
    if (!ec) {
      sink.file.close(ec);
    }
    return ec ? sink.fail(ZIP_ER_WRITE, ec) : 0;
  case ZIP_SOURCE_ROLLBACK_WRITE:
  case ZIP_SOURCE_REMOVE:
  case ZIP_SOURCE_FREE:
    // The caller deletes the unfinished file; the sink itself belongs to the writer.
    return 0;
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(sink.error.get(), data, length);
  default:
    zip_error_set(sink.error.get(), ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

} // namespace

// ---- one file's content, opened only while libzip copies it ----

struct ZipWriter::FileSource {
  FileSource(const std::filesystem::path &source, std::optional<std::error_code> &failure_slot)
      : path(source.native()), failure(failure_slot) {}

  zip_int64_t fail(int zip_code, const std::error_code &ec) {
    // libzip stops at the first failing source; keep its system error for the user.
    if (!failure) {
      failure = ec;
    }
    zip_error_set(error.get(), zip_code, ec.value());
    return -1;
  }

  // Kept as the system's plain string: a std::filesystem::path also holds its parsed
  // components, which for archives of many thousands of files costs more than everything else
  // per entry.
  std::filesystem::path::string_type path;
  std::optional<std::error_code> &failure;
  platform::InputFile file;
  ZipError error;
};

namespace {

zip_int64_t file_source_callback(void *userdata, void *data, zip_uint64_t length,
                                 zip_source_cmd_t command) {
  auto &source = *static_cast<ZipWriter::FileSource *>(userdata);
  std::error_code ec;
  switch (command) {
  case ZIP_SOURCE_SUPPORTS:
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                          ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
  case ZIP_SOURCE_STAT: {
    auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, source.error.get());
    if (stat == nullptr) {
      return -1;
    }
    // Without a size libzip would give every entry ZIP64 fields; with it, only entries that
    // need them get them. A file that cannot be read fails when it is opened.
    zip_stat_init(stat);
    stat->valid |= ZIP_STAT_SIZE;
    stat->size = platform::file_size_or_zero(source.path);
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_OPEN:
    source.file = platform::InputFile::open(source.path, ec);
    return ec ? source.fail(ZIP_ER_OPEN, ec) : 0;
  case ZIP_SOURCE_READ: {
    std::size_t got = source.file.read(std::span(static_cast<std::byte *>(data), length), ec);
    return ec ? source.fail(ZIP_ER_READ, ec) : static_cast<zip_int64_t>(got);
  }
  case ZIP_SOURCE_CLOSE:
    source.file = platform::InputFile();
    return 0;
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(source.error.get(), data, length);
  case ZIP_SOURCE_FREE:
    return 0; // owned by the writer
  default:
    zip_error_set(source.error.get(), ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

} // namespace

// ---- the writer ----

void ZipWriter::ArchiveCloser::operator()(zip *archive) const { zip_discard(archive); }

ZipWriter::ZipWriter() = default;
ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(platform::OutputFile file) {
  std::unique_ptr<ZipWriter> writer(new ZipWriter());
  writer->sink_ = std::make_unique<ArchiveSink>(std::move(file));
  ZipError zip_error;
  SourceHandle source(
      zip_source_function_create(archive_sink_callback, writer->sink_.get(), zip_error.get()));
  if (!source) {
    return fail(zip_error.text());
  }
  zip_t *archive = zip_open_from_source(source.get(), ZIP_CREATE | ZIP_TRUNCATE, zip_error.get());
  if (archive == nullptr) {
    return fail(zip_error.text());
  }
  source.release(); // the archive owns it now
  writer->archive_.reset(archive);
  return writer;
}

std::string ZipWriter::archive_error_text() { return zip_strerror(archive_.get()); }

Status ZipWriter::configure_entry(std::int64_t index, const EntryOptions &options) {
  auto entry = static_cast<zip_uint64_t>(index);
  zip_int32_t method = options.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  zip_uint32_t level = options.compress ? kDeflateLevel : 0;
  if (zip_set_file_compression(archive_.get(), entry, method, level) != 0 ||
      zip_file_set_dostime(archive_.get(), entry, options.modified.time, options.modified.date,
                           0) != 0 ||
      zip_file_set_external_attributes(archive_.get(), entry, 0, ZIP_OPSYS_UNIX,
                                       kRegularFileMode << 16) != 0) {
    return fail(archive_error_text());
  }
  return {};
}

namespace {

// ZIP_FL_ENC_UTF_8 makes libzip set the language-encoding flag for names with non-ASCII
// characters and leave it clear for plain ASCII ones; guessing would leave it clear always.
constexpr zip_flags_t kNameFlags = ZIP_FL_ENC_UTF_8;

} // namespace

Status ZipWriter::add_text(std::string_view name, std::string text, const EntryOptions &options) {
  const std::string &stored = texts_.emplace_back(std::move(text));
  SourceHandle source(zip_source_buffer(archive_.get(), stored.data(), stored.size(), 0));
  if (!source) {
    return fail(archive_error_text());
  }
  zip_int64_t index =
      zip_file_add(archive_.get(), std::string(name).c_str(), source.get(), kNameFlags);
  if (index < 0) {
    return fail(archive_error_text());
  }
  source.release();
  return configure_entry(index, options);
}

Status ZipWriter::add_file(std::string_view name, const std::filesystem::path &path,
                           const EntryOptions &options) {
  FileSource &state = *files_.emplace_back(std::make_unique<FileSource>(path, source_failure_));
  SourceHandle source(zip_source_function(archive_.get(), file_source_callback, &state));
  if (!source) {
    return fail(archive_error_text());
  }
  zip_int64_t index =
      zip_file_add(archive_.get(), std::string(name).c_str(), source.get(), kNameFlags);
  if (index < 0) {
    return fail(archive_error_text());
  }
  source.release();
  return configure_entry(index, options);
}

Status ZipWriter::finish(std::string_view cannot_write_archive) {
  if (zip_close(archive_.get()) == 0) {
    archive_.release(); // zip_close has freed it
    return {};
  }
  // The handle stays valid after a failed close; the destructor discards it.
  if (source_failure_) {
    return fail(platform::error_text(*source_failure_));
  }
  return fail(std::string(cannot_write_archive) + archive_error_text());
}

} // namespace tarn
