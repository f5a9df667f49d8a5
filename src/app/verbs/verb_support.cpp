#include "app/verbs/verb_support.h"

#include "platform/clock.h"
#include "platform/fs.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

namespace tarn::verbs {

namespace {

constexpr std::string_view kArchiveExtension = ".tarn";

std::string two_digits(int n) {
  std::string text = std::to_string(n % 100);
  return text.size() < 2 ? "0" + text : text;
}

} // namespace

std::optional<Parts> parse_parts(std::string_view list) {
  Parts parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = list.substr(start, comma - start);
    if (name == "plugins") {
      parts.plugins = true;
    } else if (name == "shortcuts") {
      parts.shortcuts = true;
    } else if (name == "env" || name == "prefs") {
      parts.env = true;
    } else {
      return std::nullopt;
    }
    start = comma + 1;
  }
  return parts;
}

std::vector<std::string_view> part_names(const Parts &parts) {
  std::vector<std::string_view> names;
  for (auto [included, name] :
       {std::pair{parts.plugins, "plugins"}, std::pair{parts.shortcuts, "shortcuts"},
        std::pair{parts.env, "env"}}) {
    if (included) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::string parts_list(const Parts &parts) {
  std::string list;
  for (std::string_view name : part_names(parts)) {
    if (!list.empty()) {
      list += ',';
    }
    list += name;
  }
  return list;
}

std::string date_stamp_today() {
  const auto today = platform::local_time(std::time(nullptr));
  if (!today) {
    return "000000";
  }
  return two_digits(today->year) + two_digits(today->month) + two_digits(today->day);
}

std::filesystem::path unused_archive_path(const std::filesystem::path &folder,
                                          const std::string &stem) {
  std::filesystem::path candidate =
      folder / platform::path_from_utf8(stem + std::string(kArchiveExtension));
  for (int number = 2; platform::path_exists(candidate) || platform::is_folder(candidate);
       ++number) {
    candidate = folder / platform::path_from_utf8(stem + "_" + std::to_string(number) +
                                                  std::string(kArchiveExtension));
  }
  return candidate;
}

std::string local_date_text(std::string_view rfc3339) {
  if (rfc3339.empty()) {
    return "-";
  }
  static const std::regex kForm(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$)");
  const std::string text(rfc3339);
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) {
    return text;
  }
  using namespace std::chrono;
  const year_month_day date{year(std::stoi(m[1])), month(static_cast<unsigned>(std::stoi(m[2]))),
                            day(static_cast<unsigned>(std::stoi(m[3])))};
  if (!date.ok()) {
    return text;
  }
  seconds offset{0};
  if (m[9].matched) {
    offset = hours(std::stoi(m[10])) + minutes(std::stoi(m[11]));
    if (m[9] == "-") {
      offset = -offset;
    }
  }
  const sys_seconds moment = sys_days(date) + hours(std::stoi(m[4])) + minutes(std::stoi(m[5])) +
                             seconds(std::stoi(m[6])) - offset;
  const auto local =
      platform::local_time(static_cast<std::time_t>(moment.time_since_epoch().count()));
  if (!local) {
    return text;
  }
  return std::to_string(local->year) + "-" + two_digits(local->month) + "-" +
         two_digits(local->day);
}

} // namespace tarn::verbs
