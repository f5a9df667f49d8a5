#include "archive/archive_format.h"

#include <string>
#include <utility>

namespace tarn::archive_format {

const nlohmann::json *find_part(const nlohmann::json &prefs, PreferencePart part) {
  if (!prefs.is_object()) {
    return nullptr;
  }
  auto section = prefs.find(part.section);
  if (section == prefs.end() || !section->is_object()) {
    return nullptr;
  }
  auto member = section->find(part.member);
  return member == section->end() ? nullptr : &*member;
}

void put_part(nlohmann::json &prefs, PreferencePart part, nlohmann::json value) {
  nlohmann::json &section = prefs[std::string(part.section)];
  if (!section.is_object()) {
    section = nlohmann::json::object();
  }
  section[std::string(part.member)] = std::move(value);
}

std::optional<FormatRecord> find_format_record(ZipArchive &archive, ProbeOrder order) {
  std::pair<Engine, std::string_view> probes[] = {{Engine::Current, manifest_entry},
                                                  {Engine::Legacy, legacy_metadata_entry}};
  if (order == ProbeOrder::MetadataFirst) {
    std::swap(probes[0], probes[1]);
  }
  for (const auto &[engine, name] : probes) {
    if (Result<ZipEntryReader> entry = archive.open_entry(name)) {
      return FormatRecord{engine, std::move(*entry)};
    }
  }
  return std::nullopt;
}

} // namespace tarn::archive_format
