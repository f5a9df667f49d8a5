/*
 * Builds the preference extracts a backup stores. From the private file it takes the machine
 * section, cut down to its extension list and language settings. From the shared file it takes
 * only the parts asked for. A file that does not parse as strict JSON yields no extract at all.
 */
#include "archive/prefs_snapshot.h"

#include "archive/archive_format.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "json/json_parse.h"

#include <array>
#include <string_view>

namespace tarn {

namespace {

namespace format = archive_format;

// Members of "This Computer Only" that are never copied as sections: machine-specific
// locations, history and window layout, and the extension list (copied whole instead).
constexpr std::array<std::string_view, 5> kNotSections = {
    "Extensions", "File Locations", "RecentFiles", "MainWindow", "Workspace\\Trays"};

// An unreadable file and one that is not strict JSON both give nothing, and callers cannot tell
// them apart.
std::optional<nlohmann::json> read_strict(const std::filesystem::path &file) {
  std::error_code ec;
  auto text = platform::read_file(file, ec);
  if (!text) {
    return std::nullopt;
  }
  Result<nlohmann::json> parsed = parse_json_strict(*text);
  return parsed ? std::optional<nlohmann::json>(std::move(*parsed)) : std::nullopt;
}

bool is_language_key(std::string_view key) {
  // Keys come from parsed JSON, so they are valid UTF-8; "language" contains "lang".
  std::string lower = platform::unicode_lower(key);
  // After folding, any key merely containing either word counts, so "UILanguage" and
  // "DefaultLocaleId" both match.
  return lower.find("lang") != std::string::npos || lower.find("locale") != std::string::npos;
}

// The match against kNotSections is exact and case-sensitive, so a differently cased name is
// treated as an ordinary section.
bool is_excluded_section(std::string_view key) {
  for (std::string_view name : kNotSections) {
    if (key == name) {
      return true;
    }
  }
  return false;
}

} // namespace

nlohmann::json portable_machine_settings(const nlohmann::json &this_computer_only) {
  nlohmann::json kept = nlohmann::json::object();
  if (!this_computer_only.is_object()) {
    return kept;
  }
  // Kept whole whatever its type. Since "Extensions" is also in kNotSections, the loop below never
  // replaces it.
  if (auto extensions = this_computer_only.find("Extensions");
      extensions != this_computer_only.end()) {
    kept["Extensions"] = *extensions;
  }
  // Each other object section is cut down to its language keys and dropped if none remain; members
  // that are not objects are skipped.
  for (const auto &[name, section] : this_computer_only.items()) {
    if (is_excluded_section(name) || !section.is_object()) {
      continue;
    }
    nlohmann::json languages = nlohmann::json::object();
    for (const auto &[key, value] : section.items()) {
      if (is_language_key(key)) {
        languages[key] = value;
      }
    }
    if (!languages.empty()) {
      kept[name] = std::move(languages);
    }
  }
  return kept;
}

std::optional<nlohmann::json> snapshot_private_prefs(const std::filesystem::path &local_folder) {
  auto source = read_strict(local_folder / "PrivatePreferences.json");
  if (!source) {
    return std::nullopt;
  }
  // A parsed file that is no object, or lacks the machine section, still gives an extract holding
  // an empty section; only a missing or bad file gives nothing.
  nlohmann::json kept = nlohmann::json::object();
  if (source->is_object()) {
    if (auto machine = source->find(format::machine_section); machine != source->end()) {
      kept = portable_machine_settings(*machine);
    }
  }
  nlohmann::json extract = nlohmann::json::object();
  extract[std::string(format::machine_section)] = std::move(kept);
  return extract;
}

std::optional<nlohmann::json> snapshot_shared_prefs(const std::filesystem::path &roaming_folder,
                                                    bool shortcuts, bool env_prefs) {
  auto source = read_strict(roaming_folder / "SharedPreferences.json");
  if (!source) {
    return std::nullopt;
  }
  // A part is copied only when asked for and present, so the result may be an empty object.
  nlohmann::json extract = nlohmann::json::object();
  if (shortcuts) {
    if (const nlohmann::json *settings = format::find_part(*source, format::shortcut_settings)) {
      format::put_part(extract, format::shortcut_settings, *settings);
    }
  }
  if (env_prefs) {
    if (const nlohmann::json *prefs = format::find_part(*source, format::environment_preferences)) {
      format::put_part(extract, format::environment_preferences, *prefs);
    }
  }
  return extract;
}

} // namespace tarn
