// The small decisions the verbs share: which parts a list names, the names of the files they
// write, and dates as people read them.
#pragma once

#include "platform/message.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::verbs {

// The parts of an environment a backup or a restore covers.
struct Parts {
  bool plugins = false;
  bool shortcuts = false;
  bool env = false; // settings, templates and styles

  bool any() const { return plugins || shortcuts || env; }
  bool operator==(const Parts &) const = default;
};

// "plugins,shortcuts,env" in any order and number; "prefs" is another name for env. Nothing
// for an empty list or an unknown name.
std::optional<Parts> parse_parts(std::string_view list);
// The names of the parts included, in the page's order: "plugins", "shortcuts", "env".
std::vector<std::string_view> part_names(const Parts &parts);
// The list that parse_parts reads back as these parts.
std::string parts_list(const Parts &parts);
// What --parts accepts, for help texts and errors.
inline constexpr std::string_view kPartNames = "plugins, shortcuts, env (or prefs)";
// A list parse_parts refuses: the list, then kPartNames.
inline constexpr Message kUnknownParts{"无法识别的内容：{}（可选：{}）",
                                       "unknown parts: {} (choose from {})"};

// Today's local date as YYMMDD, as the page stamps the names it proposes.
std::string date_stamp_today();

// folder/stem.tarn, or folder/stem_2.tarn, stem_3.tarn… : the first that does not exist, so
// that a name the user did not choose never replaces a file.
std::filesystem::path unused_archive_path(const std::filesystem::path &folder,
                                          const std::string &stem);

// The local calendar date (YYYY-MM-DD) of an RFC 3339 date and time; the text itself when it
// is not one, "-" when it is empty.
std::string local_date_text(std::string_view rfc3339);

} // namespace tarn::verbs
