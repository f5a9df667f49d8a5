// entry_relative_path on any stored name: whatever the name, the path it gives stays inside
// the destination folder. Then the rules of the names a restore can write, on that path: they
// answer on anything, and a path always clashes with its own spelling in other letter case.
#include "fuzz_support.h"
#include "platform/text.h"
#include "restore/entry_names.h"
#include "restore/entry_path.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

void check_names(const tarn::EntryPath &path) {
  const std::string &relative = path.relative;
  for (const tarn::NameLimits *limits : {&tarn::linux_name_limits, &tarn::windows_name_limits}) {
    const std::optional<std::string> reason =
        tarn::unwritable_entry_name_reason(relative, 0, *limits);
    tarn::fuzz::check(!reason || tarn::platform::is_valid_utf8(*reason), "a reason is valid UTF-8",
                      relative);
  }

  const std::string spellings[] = {relative, ascii_upper(relative)};
  tarn::CaseFoldedPaths paths([&](std::uint64_t index) { return spellings[index]; }, {});
  tarn::fuzz::check(!paths.add(0, spellings[0], path.is_folder), "a first path meets no clash",
                    relative);
  const std::optional<tarn::CaseFoldedPaths::Clash> clash = paths.add(1, spellings[1], false);
  // Two folders of one path are written as one; a file meets the path before it either way.
  tarn::fuzz::check(clash.has_value(), "a path clashes with its spelling in upper case", relative);
  tarn::fuzz::check(clash->same_spelling == (spellings[0] == spellings[1]),
                    "the clash tells whether the two are spelled alike", relative);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char *>(data), size);
  const std::optional<tarn::EntryPath> path = tarn::entry_relative_path(name);
  tarn::fuzz::check_entry_path(name, path);
  if (path) {
    check_names(*path);
  }
  return 0;
}
