#include "app/schedule_definition.h"

#include "platform/child_process.h"
#include "platform/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tarn {

namespace {

using nlohmann::json;

std::string two_digits(int n) {
  char text[12];
  std::snprintf(text, sizeof text, "%02d", n % 100);
  return text;
}

bool has_control(std::string_view word) {
  return std::ranges::any_of(
      word, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

std::string_view frequency_word(Frequency frequency) {
  return frequency == Frequency::Weekly ? "weekly" : "daily";
}

std::optional<Frequency> frequency_of(std::string_view word) {
  for (Frequency frequency : {Frequency::Daily, Frequency::Weekly}) {
    if (word == frequency_word(frequency)) {
      return frequency;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> time_of_day(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') {
    return std::nullopt;
  }
  for (std::size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
  }
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  if (hour > 23 || minute > 59) {
    return std::nullopt;
  }
  return std::pair{hour, minute};
}

std::string time_of_day_text(const Schedule &schedule) {
  return two_digits(schedule.hour) + ":" + two_digits(schedule.minute);
}

std::vector<std::string> backup_arguments(const Schedule &schedule) {
  std::vector<std::string> args{"backup",
                                "--version",
                                schedule.version,
                                "--to-folder",
                                schedule.folder,
                                "--keep",
                                std::to_string(schedule.keep)};
  if (!schedule.parts.empty()) {
    args.insert(args.end(), {"--parts", schedule.parts});
  }
  args.insert(args.end(), {"--yes", "--log"});
  return args;
}

std::string schedule_record(const Schedule &schedule) {
  const json record{{"version", schedule.version},
                    {"frequency", std::string(frequency_word(schedule.frequency))},
                    {"at", time_of_day_text(schedule)},
                    {"folder", schedule.folder},
                    {"keep", schedule.keep},
                    {"parts", schedule.parts}};
  // Escaped to ASCII, so that the line holds nothing a unit file or XML could read otherwise.
  return record.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::optional<Schedule> schedule_from_record(std::string_view record) {
  const json value = json::parse(record, nullptr, false);
  if (!value.is_object()) {
    return std::nullopt;
  }
  try {
    Schedule schedule;
    schedule.version = value.at("version").get<std::string>();
    const auto frequency = frequency_of(value.at("frequency").get<std::string>());
    if (!frequency) {
      return std::nullopt;
    }
    schedule.frequency = *frequency;
    const auto at = time_of_day(value.at("at").get<std::string>());
    if (!at) {
      return std::nullopt;
    }
    std::tie(schedule.hour, schedule.minute) = *at;
    schedule.folder = value.at("folder").get<std::string>();
    schedule.keep = value.at("keep").get<std::uint64_t>();
    schedule.parts = value.at("parts").get<std::string>();
    return schedule;
  } catch (const json::exception &) {
    return std::nullopt;
  }
}

std::string unit_stem(std::string_view version) {
  std::string stem = "tarn-backup-";
  for (char c : version) {
    stem += c == ' ' ? '-' : c;
  }
  return stem;
}

std::string systemd_quoted(std::string_view word) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '%':
      out += "%%";
      break;
    case '$':
      out += "$$";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

std::string service_unit(const Schedule &schedule, const std::string &program) {
  std::string exec = systemd_quoted(program);
  for (const std::string &arg : backup_arguments(schedule)) {
    exec += ' ' + systemd_quoted(arg);
  }
  return std::string(kUnitMarker) + schedule_record(schedule) +
         "\n"
         "[Unit]\n"
         "Description=tarn: back up SketchUp " +
         schedule.version +
         "\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         exec + "\n";
}

std::string timer_unit(const Schedule &schedule) {
  const std::string day = schedule.frequency == Frequency::Weekly ? "Mon " : "";
  return std::string(kUnitMarker) + schedule_record(schedule) +
         "\n"
         "[Unit]\n"
         "Description=tarn: back up SketchUp " +
         schedule.version + " " + std::string(frequency_word(schedule.frequency)) + " at " +
         time_of_day_text(schedule) +
         "\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=" +
         day + "*-*-* " + time_of_day_text(schedule) +
         ":00\n"
         // A run missed while the computer was off happens as soon as it is on again.
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::optional<Schedule> schedule_of_unit(std::string_view unit_text) {
  if (!unit_text.starts_with(kUnitMarker)) {
    return std::nullopt;
  }
  unit_text.remove_prefix(kUnitMarker.size());
  return schedule_from_record(unit_text.substr(0, unit_text.find('\n')));
}

std::string sh_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::optional<std::string> crontab_line(const Schedule &schedule, const std::string &program) {
  std::string command = sh_quoted(program);
  for (const std::string &arg : backup_arguments(schedule)) {
    command += ' ' + sh_quoted(arg);
  }
  if (platform::escape_unprintable(command) != command) {
    return std::nullopt;
  }
  std::string line = std::to_string(schedule.minute) + " " + std::to_string(schedule.hour) +
                     (schedule.frequency == Frequency::Weekly ? " * * 1 " : " * * * ");
  for (char c : command) {
    if (c == '%') {
      line += '\\';
    }
    line += c;
  }
  return line;
}

std::string task_name(std::string_view version) {
  return "tarn\\Backup SketchUp " + std::string(version);
}

std::optional<std::string> task_xml(const Schedule &schedule, const std::string &program) {
  const std::vector<std::string> args = backup_arguments(schedule);
  for (std::string_view word : args) {
    if (word.find('%') != word.npos || has_control(word)) {
      return std::nullopt;
    }
  }
  if (program.find('%') != program.npos || has_control(program)) {
    return std::nullopt;
  }
  std::vector<std::string> argv{""};
  argv.insert(argv.end(), args.begin(), args.end());
  // The line after the program's (empty, quoted) name.
  const std::string arguments = platform::windows_command_line(argv).substr(3);
  const std::string by_day = schedule.frequency == Frequency::Weekly
                                 ? "      <ScheduleByWeek>\n"
                                   "        <DaysOfWeek>\n"
                                   "          <Monday />\n"
                                   "        </DaysOfWeek>\n"
                                   "        <WeeksInterval>1</WeeksInterval>\n"
                                   "      </ScheduleByWeek>\n"
                                 : "      <ScheduleByDay>\n"
                                   "        <DaysInterval>1</DaysInterval>\n"
                                   "      </ScheduleByDay>\n";
  // 1 January 2024 was a Monday: the first weekly run falls on the right day.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" "
         "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n"
         "    <Description>" +
         xml_escaped(schedule_record(schedule)) +
         "</Description>\n"
         "  </RegistrationInfo>\n"
         "  <Triggers>\n"
         "    <CalendarTrigger>\n"
         "      <StartBoundary>2024-01-01T" +
         time_of_day_text(schedule) +
         ":00</StartBoundary>\n"
         "      <Enabled>true</Enabled>\n" +
         by_day +
         "    </CalendarTrigger>\n"
         "  </Triggers>\n"
         "  <Principals>\n"
         "    <Principal id=\"Author\">\n"
         "      <LogonType>InteractiveToken</LogonType>\n"
         "      <RunLevel>LeastPrivilege</RunLevel>\n"
         "    </Principal>\n"
         "  </Principals>\n"
         "  <Settings>\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n"
         "    <Enabled>true</Enabled>\n"
         "  </Settings>\n"
         "  <Actions Context=\"Author\">\n"
         "    <Exec>\n"
         "      <Command>" +
         xml_escaped(program) +
         "</Command>\n"
         "      <Arguments>" +
         xml_escaped(arguments) +
         "</Arguments>\n"
         "    </Exec>\n"
         "  </Actions>\n"
         "</Task>\n";
}

} // namespace tarn
