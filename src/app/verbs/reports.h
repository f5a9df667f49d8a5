// What the verbs print for people, made from the commands' answers (the same answers --json
// prints as they are).
#pragma once

#include "app/verbs/verb_support.h"
#include "platform/message.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tarn::verbs {

// A backup's answer as the backup verb completes it (su_version, path, bytes): what was written,
// or that nothing changed; for a kept history also each older archive removed, and each one
// that was to go but stays, with the system's reason.
std::string backup_report(const nlohmann::json &answer);

// read_backup_info's answer as the restore panel describes the archive, a line per field.
std::string info_report(const nlohmann::json &info);

// Extensions a row each (name, version, creator, files, size), as list_extensions and
// read_backup_info answer them; then the files that belong to none, when `others` counts any.
std::string extensions_report(const nlohmann::json &extensions, const nlohmann::json &others);

// The parts an archive holds, from read_backup_info's answer.
Parts parts_held(const nlohmann::json &info);

// verify_backup's answer: that the archive is sound, or each problem on its entry; then the
// warnings.
std::string verify_report(const nlohmann::json &check);

// preview_restore's answer, part by part, as the preview dialog lists it.
std::string preview_report(const nlohmann::json &preview, const std::string &version);

// A line saying how many extensions a restore brings may not work on the target, from
// preview_restore's answer; empty when none may fail or the archive comes from the same version.
std::string incompatibility_warning(const nlohmann::json &preview);

// A part's name in a sentence ("插件" / "extensions"): the message, and its words in the chosen
// language.
const Message &part_word(std::string_view part);
std::string part_name(std::string_view part);

} // namespace tarn::verbs
