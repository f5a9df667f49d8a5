// Merging a backup's preference extracts into a SketchUp version's preference files.
#pragma once

#include "platform/result.h"
#include "restore/failure_texts.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// A target preference file as loaded: always an object, with a mark set by every merge
// that changes it, so that an unchanged file is not written back.
struct PreferenceTarget {
  nlohmann::json object = nlohmann::json::object();
  bool changed = false;
};

// Loads a preference file leniently. A missing file, or valid JSON that is not an object,
// gives an empty object. The failure begins with the texts' words for reading or parsing.
Status load_preference_target(const std::filesystem::path &file,
                              const failure_texts::PreferenceFile &texts, PreferenceTarget &target);

// Of the private extract's "This Computer Only", what a backup puts there
// (portable_machine_settings) goes into the target's: the "Extensions" member replaces the
// target's whole; a preference section's language members are set one by one into the
// target's section of that name, whose other members stay. Anything else in the extract is
// ignored. Marks the target changed whenever the extract has the section.
void merge_extension_settings(PreferenceTarget &private_target, std::string_view private_extract);

// "Windows Only" → "Settings" from the shared extract, replacing the target's whole. Answers
// whether the extract had them.
bool merge_shortcuts(PreferenceTarget &shared_target, std::string_view shared_extract);
// The same with the settings themselves, as the older format stores them.
void set_shortcut_settings(PreferenceTarget &shared_target, nlohmann::json settings);

// "Shared for All Computers" → "Preferences" from the shared extract, replacing the target's
// whole.
void merge_environment_preferences(PreferenceTarget &shared_target,
                                   std::string_view shared_extract);

// Sets "This Computer Only" → "Preferences" → "DefaultTemplate" + the version's last two
// characters to the template's path in the Templates folder, written with "/" throughout.
void set_default_template(PreferenceTarget &private_target, std::string_view su_version,
                          const std::filesystem::path &templates_folder,
                          std::string_view template_file_name);

// Writes a preference file in the program's JSON text form, through a temporary file in the
// same folder renamed over it, so that the file never stands half written. The failure begins
// with the texts' words for writing.
Status write_preference_file(const std::filesystem::path &file, const nlohmann::json &object,
                             const failure_texts::PreferenceFile &texts);
// Writes the target back when a merge changed it.
Status save_preference_target(const std::filesystem::path &file, const PreferenceTarget &target,
                              const failure_texts::PreferenceFile &texts);

} // namespace tarn
