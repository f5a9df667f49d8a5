#include "support/zip_inspect.h"

#include "platform/fs.h"
#include "support/test_support.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace tarn::test {

namespace {

std::uint32_t le(const std::string &bytes, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > bytes.size()) {
    throw std::runtime_error("archive truncated");
  }
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

} // namespace

RawArchive read_raw_archive(const fs::path &path) {
  std::string bytes = read_file(path);
  std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    throw std::runtime_error("no end of central directory record");
  }
  RawArchive archive;
  std::size_t count = le(bytes, end + 10, 2);
  std::size_t at = le(bytes, end + 16, 4);
  archive.comment = bytes.substr(end + 22, le(bytes, end + 20, 2));
  for (std::size_t i = 0; i < count; ++i) {
    if (le(bytes, at, 4) != 0x02014b50) {
      throw std::runtime_error("bad central header");
    }
    RawEntry entry;
    entry.made_by = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
    entry.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
    entry.time = static_cast<std::uint16_t>(le(bytes, at + 12, 2));
    entry.date = static_cast<std::uint16_t>(le(bytes, at + 14, 2));
    entry.compressed_size = le(bytes, at + 20, 4);
    entry.size = le(bytes, at + 24, 4);
    std::size_t name_length = le(bytes, at + 28, 2);
    std::size_t extra_length = le(bytes, at + 30, 2);
    std::size_t comment_length = le(bytes, at + 32, 2);
    entry.external_attributes = le(bytes, at + 38, 4);
    std::size_t local = le(bytes, at + 42, 4);
    entry.name = bytes.substr(at + 46, name_length);
    entry.extra = bytes.substr(at + 46 + name_length, extra_length);
    entry.comment = bytes.substr(at + 46 + name_length + extra_length, comment_length);
    at += 46 + name_length + extra_length + comment_length;

    if (le(bytes, local, 4) != 0x04034b50) {
      throw std::runtime_error("bad local header");
    }
    entry.local_flags = static_cast<std::uint16_t>(le(bytes, local + 6, 2));
    entry.local_method = static_cast<std::uint16_t>(le(bytes, local + 8, 2));
    entry.local_time = static_cast<std::uint16_t>(le(bytes, local + 10, 2));
    entry.local_date = static_cast<std::uint16_t>(le(bytes, local + 12, 2));
    std::size_t local_name_length = le(bytes, local + 26, 2);
    std::size_t local_extra_length = le(bytes, local + 28, 2);
    entry.local_name = bytes.substr(local + 30, local_name_length);
    entry.local_extra = bytes.substr(local + 30 + local_name_length, local_extra_length);
    archive.entries.push_back(std::move(entry));
  }
  return archive;
}

std::vector<std::pair<std::string, std::string>> read_entries(const fs::path &path) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
  if (!archive) {
    throw std::runtime_error("libzip cannot open " + path.string());
  }
  std::vector<std::pair<std::string, std::string>> entries;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(archive.get(), index, 0), &zip_fclose);
    if (!file) {
      throw std::runtime_error("libzip cannot open an entry");
    }
    std::string content;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0) {
      throw std::runtime_error("libzip cannot read an entry");
    }
    entries.emplace_back(zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW), std::move(content));
  }
  return entries;
}

std::string standard_reader_complaints(const fs::path &archive) {
  std::string complaints;
  RunResult unzip = run_program({"/usr/bin/unzip", "-tq", archive.string()});
  if (unzip.exit_code != 0) {
    complaints += "unzip -t: " + unzip.out + unzip.err;
  }
  RunResult python = run_program({"/usr/bin/python3", "-c",
                                  "import sys, zipfile\n"
                                  "bad = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                                  "sys.exit('bad entry: %s' % bad if bad else 0)\n",
                                  archive.string()});
  if (python.exit_code != 0) {
    complaints += "python zipfile: " + python.out + python.err;
  }
  return complaints;
}

std::vector<std::string> walk_order(const fs::path &root, const std::string &prefix) {
  std::vector<std::string> names;
  platform::walk_tree(root, [&](const platform::DirEntry &entry) {
    if (!entry.is_directory) {
      names.push_back(prefix + "/" + entry.path.lexically_relative(root).string());
    }
    return platform::WalkStep::Continue;
  });
  return names;
}

} // namespace tarn::test
