#include "restore/archive_extensions.h"

#include "archive/archive_format.h"
#include "platform/text.h"
#include "restore/extract.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace tarn {

namespace {

// What a backward read may reach without decoding the entry again.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
// How often an entry is decoded again from its start. A library's import names lie near its
// import table, so one pass or two read it; a crafted one sending every read back to the
// start would otherwise decode a large entry thousands of times.
constexpr int kMostPasses = 8;

// Reads of one entry at any offset, over a reader that only goes forward.
class EntryBytes {
public:
  EntryBytes(const ZipArchive &archive, std::uint64_t index) : archive_(archive), index_(index) {}

  std::size_t read(std::uint64_t offset, std::span<std::byte> out) {
    if (offset < kept_from()) {
      reader_.reset();
    }
    if (!reader_) {
      if (passes_ == kMostPasses) {
        return 0;
      }
      ++passes_;
      Result<ZipEntryReader> opened = archive_.open_entry(index_);
      if (!opened) {
        return 0;
      }
      reader_.emplace(std::move(*opened));
      decoded_ = 0;
      kept_.clear();
      at_end_ = false;
    }
    while (!at_end_ && decoded_ < offset + out.size()) {
      std::array<std::byte, 64 * 1024> piece;
      Result<std::size_t> got = reader_->read(piece);
      if (!got) {
        // Damaged data stays damaged: no further pass.
        reader_.reset();
        passes_ = kMostPasses;
        return 0;
      }
      at_end_ = *got == 0;
      kept_.insert(kept_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
      decoded_ += *got;
      // Trimmed in steps of a whole window, so that the bytes are moved once per window.
      if (kept_.size() >= 2 * kKeptBytes) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(kKeptBytes));
      }
    }
    if (offset >= decoded_ || offset < kept_from()) {
      return 0;
    }
    const std::size_t start = static_cast<std::size_t>(offset - kept_from());
    const std::size_t count = std::min(out.size(), kept_.size() - start);
    std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>(start), count, out.begin());
    return count;
  }

private:
  std::uint64_t kept_from() const { return decoded_ - kept_.size(); }

  const ZipArchive &archive_;
  std::uint64_t index_;
  std::optional<ZipEntryReader> reader_;
  std::uint64_t decoded_ = 0;
  std::vector<std::byte> kept_; // the last bytes decoded, up to decoded_
  bool at_end_ = false;
  int passes_ = 0;
};

} // namespace

ArchivePlugins archive_plugins(const ZipArchive &archive) {
  ArchivePlugins plugins;
  auto index_of = std::make_shared<std::map<std::string, std::uint64_t, std::less<>>>();
  for_each_entry_below(
      archive, std::string(archive_format::plugins_folder) + "/",
      [&](std::uint64_t index, std::string_view relative, bool is_folder) {
        if (is_folder || relative.empty()) {
          return;
        }
        plugins.files.push_back({std::string(relative), archive.entry_size(index)});
        index_of->try_emplace(std::string(relative), index);
      });
  plugins.open = [&archive, index_of](const std::string &path) -> ByteSource {
    const auto found = index_of->find(path);
    if (found == index_of->end()) {
      return {};
    }
    auto bytes = std::make_shared<EntryBytes>(archive, found->second);
    return [bytes](std::uint64_t offset, std::span<std::byte> out) {
      return bytes->read(offset, out);
    };
  };
  plugins.read_loader = [&archive,
                         index_of](const std::string &path) -> std::optional<std::string> {
    const auto found = index_of->find(path);
    if (found == index_of->end()) {
      return std::nullopt;
    }
    Result<ZipEntryReader> entry = archive.open_entry(found->second);
    if (!entry) {
      return std::nullopt;
    }
    return read_loader_text([&](std::span<std::byte> piece) -> std::optional<std::size_t> {
      Result<std::size_t> got = entry->read(piece);
      return got ? std::optional(*got) : std::nullopt;
    });
  };
  return plugins;
}

ExtensionInventory archive_plugins_extensions(const ArchivePlugins &plugins) {
  return group_extensions(plugins.files, plugins.read_loader);
}

ExtensionInventory archive_plugins_extensions(const ZipArchive &archive) {
  return archive_plugins_extensions(archive_plugins(archive));
}

std::optional<std::vector<ExtensionRecord>> manifest_extensions(const nlohmann::json &manifest) {
  if (!manifest.is_object()) {
    return std::nullopt;
  }
  const auto member = manifest.find("extensions");
  if (member == manifest.end() || !member->is_array()) {
    return std::nullopt;
  }
  const auto text_of = [](const nlohmann::json &record,
                          const char *key) -> std::optional<std::string> {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? std::optional(found->get<std::string>())
                                                       : std::nullopt;
  };
  const auto count_of = [](const nlohmann::json &record,
                           const char *key) -> std::optional<std::uint64_t> {
    const auto found = record.find(key);
    return found != record.end() && found->is_number_unsigned()
               ? std::optional(found->get<std::uint64_t>())
               : std::nullopt;
  };
  const auto value_of = [](const nlohmann::json &record, const char *key) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) {
      return LoaderValue{LoaderValue::State::Unknown, {}};
    }
    return found->is_string() ? LoaderValue{LoaderValue::State::Known,
                                            platform::escape_unprintable(found->get<std::string>())}
                              : LoaderValue{LoaderValue::State::Unknown, {}};
  };
  std::vector<ExtensionRecord> records;
  for (const nlohmann::json &item : *member) {
    if (!item.is_object()) {
      return std::nullopt;
    }
    const std::optional<std::string> name = text_of(item, "name");
    const std::optional<std::string> loader = text_of(item, "loader");
    const std::optional<std::uint64_t> files = count_of(item, "files");
    const std::optional<std::uint64_t> bytes = count_of(item, "bytes");
    if (!name || !loader || !files || !bytes) {
      return std::nullopt;
    }
    // The archive is outside input: what it names is shown escaped, as the loader reader shows
    // what it reads.
    ExtensionRecord record;
    record.name = platform::escape_unprintable(*name);
    record.loader = platform::escape_unprintable(*loader);
    record.folder = platform::escape_unprintable(text_of(item, "folder").value_or(""));
    record.encrypted = is_encrypted_loader(*loader);
    record.version = value_of(item, "version");
    record.creator = value_of(item, "creator");
    record.files = *files;
    record.bytes = *bytes;
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace tarn
