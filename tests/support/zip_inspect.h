// Reading archives back in tests: raw header fields, entry contents, standard readers.
#pragma once

#include "support/test_support.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test {

// Sets the local time zone (TZ) for a scope.
class ScopedZone {
public:
  explicit ScopedZone(const char *zone) : env_("TZ", zone) { ::tzset(); }

private:
  // Destroyed after env_ has put TZ back, so the old zone is read again.
  struct Retzset {
    ~Retzset() { ::tzset(); }
  } retzset_;
  ScopedEnv env_;
};

// One entry as its central directory record and its local header state it.
struct RawEntry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::string extra;
  std::string comment;
  // The local header's own copies.
  std::string local_name;
  std::uint16_t local_flags = 0;
  std::uint16_t local_method = 0;
  std::uint16_t local_time = 0;
  std::uint16_t local_date = 0;
  std::string local_extra;
};

struct RawArchive {
  std::vector<RawEntry> entries;
  std::string comment;
};

// Parses the end record, the central directory and every local header (no ZIP64).
RawArchive read_raw_archive(const std::filesystem::path &archive);

// Names and contents in archive order, read through libzip.
std::vector<std::pair<std::string, std::string>> read_entries(const std::filesystem::path &archive);

// Runs `unzip -t` and Python's zipfile testzip(); an empty string when both accept it.
std::string standard_reader_complaints(const std::filesystem::path &archive);

// Files below root (any depth) in walk order, as "prefix/relative" names.
std::vector<std::string> walk_order(const std::filesystem::path &root, const std::string &prefix);

} // namespace tarn::test
