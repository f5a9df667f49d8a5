// The description reader and the whole-archive check on any file, as the page asks for them
// when an archive is chosen: a clear answer or a clear error, and an answer the page can be
// sent.
#include "fuzz_support.h"
#include "platform/fs.h"
#include "restore/inspect.h"
#include "restore/verify.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A few bytes can claim, and decompress to, gigabytes; the check reads every entry to its end,
// so an input whose entries claim more than this is left out to keep the run fast.
constexpr std::uint64_t max_claimed_bytes = 8ull << 20;

std::uint64_t claimed_bytes(const std::string &path) {
  std::error_code ec;
  tarn::platform::InputFile file = tarn::platform::InputFile::open(path, ec);
  tarn::Result<tarn::ZipArchive> archive = tarn::ZipArchive::open(std::move(file));
  std::uint64_t total = 0;
  for (std::uint64_t index = 0; archive && index < archive->entry_count(); ++index) {
    if (tarn::Result<tarn::ZipEntryReader> entry = archive->open_entry(index)) {
      total += std::min(entry->size(), max_claimed_bytes);
    }
  }
  return total;
}

void check_verify(const std::string &path, std::uint64_t file_size) {
  if (claimed_bytes(path) > max_claimed_bytes) {
    return;
  }
  std::uint64_t last_done = 0;
  const auto result = tarn::verify_backup(path, [&](const tarn::ProgressUpdate &update) {
    tarn::fuzz::check(update.bytes_done >= last_done && update.bytes_done <= update.bytes_total,
                      "progress only grows, up to its total");
    last_done = update.bytes_done;
  });
  if (!result.ok()) {
    tarn::fuzz::check(!result.error().empty(), "a failed check says why");
    return;
  }
  // Strict: every name and reason must already be UTF-8.
  const nlohmann::json answer = result.value().to_json();
  const std::string text = answer.dump();
  tarn::fuzz::check(last_done == file_size, "progress ends at the archive's size", text);
  for (const tarn::ArchiveProblem &problem : result.value().problems) {
    tarn::fuzz::check(!problem.reason.empty(), "every problem says what is wrong", text);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static tarn::fuzz::InputFile input("backup_info");
  const std::string path = input.write(data, size).string();
  check_verify(path, size);

  const auto result = tarn::read_backup_info(path);
  if (!result.ok()) {
    tarn::fuzz::check(!result.error().empty(), "a failure says why");
    return 0;
  }
  const nlohmann::json &answer = result.value();
  // As the bridge sends the answer to the page.
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  tarn::fuzz::check(answer.is_object() && answer.contains("data"), "the answer holds the data",
                    text);
  const nlohmann::json engine = answer.value("engine", nlohmann::json());
  tarn::fuzz::check(engine == "v2" || engine == "v1", "the engine is v1 or v2", text);
  return 0;
}
